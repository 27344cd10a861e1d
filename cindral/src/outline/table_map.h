// Fonts as maps from table tag to raw table bytes, the interface of the outline module.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "io/bytes.h"
#include "outline/result.h"

namespace cindral::outline {

using TableMap = std::map<std::uint32_t, Bytes>;

constexpr std::uint32_t tag(const char (&t)[5]) {
  return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
         (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// The table's bytes, or an empty span when it is absent.
inline ByteSpan table_span(const TableMap& m, std::uint32_t t) {
  auto it = m.find(t);
  return it == m.end() ? ByteSpan{} : ByteSpan(it->second);
}
inline bool has_table(const TableMap& m, std::uint32_t t) { return m.count(t) != 0; }

// Minimal sfnt container code for the outline module's own needs (FreeType wants whole font
// bytes; tests build fonts): reads the tables of a single-font sfnt, and writes a table map as
// an sfnt with sorted directory, padding, checksums and head.checkSumAdjustment.
Result<TableMap> read_sfnt_tables(ByteSpan font);
Bytes write_sfnt(const TableMap& tables);

}  // namespace cindral::outline
