// sfnt fonts and collections: reading the table directory, writing fonts with sorted
// directories, recommended table order, 4-byte padding, checksums and head.checkSumAdjustment.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "util/result.h"

namespace cindral {

inline constexpr std::uint32_t kTrueTypeFlavor = 0x00010000;
inline constexpr std::uint32_t kCffFlavor = 0x4F54544F;      // 'OTTO'
inline constexpr std::uint32_t kCollectionTag = 0x74746366;  // 'ttcf'

// A table map as the conversions pass it around: tag to the table's bytes.
using TableMap = std::map<std::uint32_t, Bytes>;

struct TableRecord {
  std::uint32_t tag = 0;
  std::uint32_t checksum = 0;
  ByteSpan data;
};

// One face: its flavor and tables, as views into bytes owned by the caller.
struct Face {
  std::uint32_t flavor = 0;
  std::vector<TableRecord> tables;  // in directory order

  const TableRecord* find(std::uint32_t tag) const;
  bool has(std::uint32_t tag) const { return find(tag) != nullptr; }
  // The table's bytes, empty when absent.
  ByteSpan table(std::uint32_t tag) const;
  ByteSpan table(const char* tag) const { return table(make_tag(tag)); }
  bool has(const char* tag) const { return has(make_tag(tag)); }
};

enum class OutlineKind { kTrueType, kCff, kNone };
OutlineKind outline_kind(const Face& face);

// Parses one sfnt at `offset` of `file` (offsets in its directory count from the file start).
Result<Face> parse_sfnt(ByteSpan file, std::size_t offset = 0);
// Parses a plain sfnt or every face of a collection.
Result<std::vector<Face>> parse_faces(ByteSpan file);

std::uint32_t table_checksum(ByteSpan data);

// Writes one sfnt: directory sorted by tag, table data in the recommended order, padded,
// checksummed, head.checkSumAdjustment set. head must be at least 12 bytes when present.
Bytes write_sfnt(std::uint32_t flavor,
                 const std::vector<std::pair<std::uint32_t, ByteSpan>>& tables);
Bytes write_sfnt(const Face& face);
// Writes a collection; tables with identical bytes are stored once.
Bytes write_collection(const std::vector<Face>& faces);

// A copy of head with checkSumAdjustment zeroed, for comparisons.
Bytes head_without_adjustment(ByteSpan head);

}  // namespace cindral
