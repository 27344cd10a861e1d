// Helpers shared by the Type 1 and Mac tests: real fonts from the system and small builders.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

namespace cindral::testing {

struct FixtureResource {
  std::string type;
  std::int16_t id;
  std::string name;  // empty for none
  Bytes data;
};

// A resource fork holding the resources, types in order of first appearance.
inline Bytes build_resource_fork(const std::vector<FixtureResource>& resources) {
  std::vector<std::string> types;
  for (const auto& r : resources)
    if (std::find(types.begin(), types.end(), r.type) == types.end()) types.push_back(r.type);
  Writer data;
  Writer names;
  std::vector<std::uint32_t> data_offsets;
  std::vector<int> name_offsets;
  for (const auto& r : resources) {
    data_offsets.push_back(static_cast<std::uint32_t>(data.size()));
    data.u32(static_cast<std::uint32_t>(r.data.size()));
    data.bytes(r.data);
    if (r.name.empty()) {
      name_offsets.push_back(-1);
    } else {
      name_offsets.push_back(static_cast<int>(names.size()));
      names.u8(static_cast<std::uint8_t>(r.name.size()));
      names.bytes(ByteSpan(reinterpret_cast<const std::uint8_t*>(r.name.data()), r.name.size()));
    }
  }
  const std::uint32_t data_offset = 256;
  const std::uint32_t map_offset = data_offset + static_cast<std::uint32_t>(data.size());
  Writer map;
  map.zeros(24);
  std::size_t type_list = 28;
  std::size_t refs_start = type_list + 2 + 8 * types.size();
  std::size_t name_list = refs_start + 12 * resources.size();
  map.u16(static_cast<std::uint16_t>(type_list));
  map.u16(static_cast<std::uint16_t>(name_list));
  map.u16(static_cast<std::uint16_t>(types.size() - 1));
  std::size_t ref_cursor = refs_start;
  std::vector<std::size_t> order;
  for (const auto& t : types) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < resources.size(); ++i)
      if (resources[i].type == t) order.push_back(i), ++count;
    map.tag(t);
    map.u16(static_cast<std::uint16_t>(count - 1));
    map.u16(static_cast<std::uint16_t>(ref_cursor - type_list));
    ref_cursor += 12 * count;
  }
  for (std::size_t i : order) {
    map.u16(static_cast<std::uint16_t>(resources[i].id));
    map.u16(name_offsets[i] < 0 ? 0xffff : static_cast<std::uint16_t>(name_offsets[i]));
    map.u8(0);
    map.u24(data_offsets[i]);
    map.u32(0);
  }
  map.bytes(names.data());
  Writer header;
  header.u32(data_offset);
  header.u32(map_offset);
  header.u32(static_cast<std::uint32_t>(data.size()));
  header.u32(static_cast<std::uint32_t>(map.size()));
  Bytes m = map.take();
  std::copy(header.data().begin(), header.data().end(), m.begin());
  Writer fork;
  fork.bytes(header.data());
  fork.zeros(data_offset - 16);
  fork.bytes(data.data());
  fork.bytes(m);
  Bytes out = fork.take();
  return out;
}

// An AppleDouble companion carrying a resource fork.
inline Bytes build_apple_double(ByteSpan fork) {
  Writer w;
  w.u32(0x00051607);
  w.u32(0x00020000);
  w.zeros(16);
  w.u16(1);
  w.u32(2);
  w.u32(26 + 12);
  w.u32(static_cast<std::uint32_t>(fork.size()));
  w.bytes(fork);
  return w.take();
}

// A PFB cut into 'POST' resources of at most `chunk` bytes, as Mac LWFN files hold it.
inline std::vector<FixtureResource> pfb_to_post_resources(ByteSpan pfb, std::size_t chunk) {
  std::vector<FixtureResource> out;
  std::int16_t id = 501;
  std::size_t pos = 0;
  while (pos + 2 <= pfb.size() && pfb[pos] == 0x80 && pfb[pos + 1] != 3) {
    std::uint8_t type = pfb[pos + 1];
    std::uint32_t len = pfb[pos + 2] | (pfb[pos + 3] << 8) | (pfb[pos + 4] << 16) |
                        (std::uint32_t(pfb[pos + 5]) << 24);
    pos += 6;
    for (std::size_t at = 0; at < len; at += chunk) {
      std::size_t n = std::min(chunk, len - at);
      Bytes body = {type, 0};
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t c = pfb[pos + at + i];
        body.push_back(type == 1 && c == '\n' ? '\r' : c);
      }
      out.push_back({"POST", id++, "", body});
    }
    pos += len;
  }
  out.push_back({"POST", id, "", Bytes{5, 0}});
  return out;
}

}  // namespace cindral::testing
