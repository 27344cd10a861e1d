// The name table: records with their raw bytes, decoding of the platform encodings we read
// (Unicode, Windows Unicode BMP and full repertoire, Windows symbol, Mac Roman), and the choice
// of the best record for a name ID.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral {

struct NameRecord {
  std::uint16_t platform_id = 0, encoding_id = 0, language_id = 0, name_id = 0;
  ByteSpan bytes;
};

// Absent name table gives an empty list; a damaged one corrupt_table.
Result<std::vector<NameRecord>> read_names(const Face& face);

// UTF-8 text of a record, or none when its encoding is one we do not decode or the bytes are
// malformed.
std::optional<std::string> decode_name(const NameRecord& record);

// The best decodable string for a name ID: Windows English, then any Windows Unicode, then
// Unicode platform, then Mac Roman English.
std::optional<std::string> best_name(const std::vector<NameRecord>& names, std::uint16_t name_id);

std::string mac_roman_to_utf8(ByteSpan bytes);
// The Unicode value of a Mac Roman code.
std::uint32_t mac_roman_to_unicode(std::uint8_t code);
void append_utf8(std::string& out, std::uint32_t cp);
bool valid_utf8(ByteSpan bytes);

}  // namespace cindral
