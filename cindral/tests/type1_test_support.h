// Helpers shared by the Type 1 and Mac tests: real fonts from the system and small builders.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "io/bytes.h"

namespace cindral::testing {

inline const char* kType1Dir = "/usr/share/fonts/X11/Type1";
inline const char* kAfmDir = "/usr/share/fonts/type1/urw-base35";

inline Bytes read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_all(const std::filesystem::path& p, ByteSpan data) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::filesystem::path pfb_path(const std::string& name) {
  return std::filesystem::path(kType1Dir) / (name + ".pfb");
}
inline std::filesystem::path afm_path(const std::string& name) {
  return std::filesystem::path(kAfmDir) / (name + ".afm");
}

// A fresh folder under the test's TMPDIR (or /tmp) for one test.
inline std::filesystem::path fresh_dir(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
  std::filesystem::path dir = base / ("cindral-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The PFB rewritten as PFA text with a hex eexec part.
inline Bytes pfb_to_pfa(ByteSpan pfb) {
  Bytes out;
  std::size_t pos = 0;
  const char* hex = "0123456789abcdef";
  while (pos + 2 <= pfb.size() && pfb[pos] == 0x80 && pfb[pos + 1] != 3) {
    std::uint32_t len = pfb[pos + 2] | (pfb[pos + 3] << 8) | (pfb[pos + 4] << 16) |
                        (std::uint32_t(pfb[pos + 5]) << 24);
    int type = pfb[pos + 1];
    pos += 6;
    for (std::uint32_t i = 0; i < len; ++i) {
      std::uint8_t c = pfb[pos + i];
      if (type == 1) {
        out.push_back(c == '\r' ? '\n' : c);
      } else {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
        if (i % 32 == 31) out.push_back('\n');
      }
    }
    if (type == 2) out.push_back('\n');
    pos += len;
  }
  return out;
}

}  // namespace cindral::testing
