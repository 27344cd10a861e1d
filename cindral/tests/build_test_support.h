// Test helpers for built fonts: a minimal sfnt packer, tiny glyf outlines, and the oracles
// (fontTools through Debian's python3, and ots-sanitize).
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "io/bytes.h"

namespace cindral::testing {

// Adds up big-endian 32-bit words modulo 2^32, reading bytes past the end as zero. The sum is
// therefore the same with or without padding: 00 00 00 01 02 gives 1 + 0x02000000 = 0x02000001.
inline std::uint32_t table_checksum(ByteSpan b) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < b.size(); i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | (i + k < b.size() ? b[i + k] : 0);
    sum += v;
  }
  return sum;
}

// Takes the tables by value because it sorts them: the directory must be in tag order. The
// adjustment field in head has to be zero on entry, since the file sum is taken before that field
// is overwritten.
inline Bytes pack_sfnt(std::vector<std::pair<std::string, Bytes>> tables, std::uint32_t version) {
  std::sort(tables.begin(), tables.end());
  Writer w;
  std::uint16_t n = static_cast<std::uint16_t>(tables.size());
  // pow ends as the largest power of two not above n and log as its exponent. Ten tables give 8
  // and 3, so the search fields are 128, 3 and 32.
  std::uint16_t pow = 1, log = 0;
  while (pow * 2 <= n) pow *= 2, ++log;
  w.u32(version);
  w.u16(n);
  w.u16(pow * 16);
  w.u16(log);
  w.u16(n * 16 - pow * 16);
  std::size_t offset = 12 + 16 * n;
  std::size_t head_at = 0;
  for (auto& [tag, data] : tables) {
    w.tag(tag);
    w.u32(table_checksum(data));
    w.u32(static_cast<std::uint32_t>(offset));
    w.u32(static_cast<std::uint32_t>(data.size()));
    if (tag == "head") head_at = offset;
    // The directory keeps the unpadded length, but offsets advance by the padded one (5 becomes 8)
    // and must match pad4 below.
    offset += (data.size() + 3) & ~std::size_t(3);
  }
  for (auto& [tag, data] : tables) {
    w.bytes(data);
    w.pad4();
  }
  Bytes out = w.take();
  if (head_at) {
    // Makes the checksum of the finished file come out as 0xB1B0AFBA.
    std::uint32_t adjust = 0xB1B0AFBA - table_checksum(out);
    for (int i = 0; i < 4; ++i)
      out[head_at + 8 + i] = static_cast<std::uint8_t>(adjust >> (24 - 8 * i));
  }
  return out;
}

// glyf and loca (long) for glyphs that are rectangles, or empty where the box is all zero.
inline std::pair<Bytes, Bytes> rectangle_glyf(
    const std::vector<std::array<std::int16_t, 4>>& boxes) {
  Writer glyf, loca;
  for (const auto& b : boxes) {
    // Written before the empty check, so an empty glyph has the same start as its successor, which
    // is how loca expresses length zero.
    loca.u32(static_cast<std::uint32_t>(glyf.size()));
    if (b == std::array<std::int16_t, 4>{0, 0, 0, 0}) continue;
    glyf.i16(1);
    for (std::int16_t v : b) glyf.i16(v);
    glyf.u16(3);
    glyf.u16(0);
    // On-curve with the short and repeat bits clear, so each coordinate delta below takes a full
    // 16 bits.
    for (int i = 0; i < 4; ++i) glyf.u8(0x01);
    // Clockwise from the lower left, stored as differences: the box {50, 0, 450, 700} gives x 50,
    // 0, 400, 0 and y 0, 700, 0, -700.
    std::int16_t xs[] = {b[0], b[0], b[2], b[2]}, ys[] = {b[1], b[3], b[3], b[1]};
    std::int16_t px = 0, py = 0;
    for (std::int16_t x : xs) glyf.i16(static_cast<std::int16_t>(x - px)), px = x;
    for (std::int16_t y : ys) glyf.i16(static_cast<std::int16_t>(y - py)), py = y;
    glyf.pad4();
  }
  loca.u32(static_cast<std::uint32_t>(glyf.size()));
  return {glyf.take(), loca.take()};
}

inline std::string run_command(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

// Runs a fontTools script on the fonts; the script prints one JSON document.
inline nlohmann::json fonttools_json(const std::filesystem::path& dir, const std::string& script,
                                     const std::vector<std::filesystem::path>& fonts) {
  // The script and its error output have fixed names in dir, so a later call overwrites them.
  // Errors go to their own file so that warnings cannot spoil the JSON; they are joined to the
  // output only when parsing fails.
  std::filesystem::path py = dir / "oracle.py";
  {
    std::FILE* f = std::fopen(py.c_str(), "w");
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  std::string cmd = "/usr/bin/python3 '" + py.string() + "'";
  for (const auto& font : fonts) cmd += " '" + font.string() + "'";
  std::filesystem::path err = dir / "oracle.err";
  std::string out = run_command(cmd + " 2>'" + err.string() + "'");
  try {
    return nlohmann::json::parse(out);
  } catch (const std::exception&) {
    std::string text = out;
    if (std::FILE* f = std::fopen(err.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    return {{"error", text}};
  }
}

// Empty when ots-sanitize accepts the font, else its message.
inline std::string ots_problems(const std::filesystem::path& font) {
  int status = 0;
  std::string out = run_command("ots-sanitize '" + font.string() + "' 2>&1", &status);
  return status == 0 ? std::string() : (out.empty() ? "failed" : out);
}

}  // namespace cindral::testing
