// The name table: records with their raw bytes, decoding of the platform encodings we read
// (Unicode, Windows Unicode BMP and full repertoire, Windows symbol, Mac Roman), and the choice
// of the best record for a name ID.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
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

// Whether a name says anything: it holds an ASCII letter or digit, or a character from U+00C0
// on outside general punctuation, the ideographic space, the byte order mark and the specials.
// Blanks, controls, ASCII and Latin-1 signs alone (".\x7f", "") say nothing.
bool name_has_text(std::string_view text);

// The best decodable string for a name ID that says anything: Windows English, then any Windows
// Unicode, then Unicode platform, then Mac Roman English.
std::optional<std::string> best_name(const std::vector<NameRecord>& names, std::uint16_t name_id);
// The text a face states for a name ID: its Windows English record when the face has Windows
// English records at all (a text found only on another platform is missing there), else
// best_name.
std::optional<std::string> stated_name(const std::vector<NameRecord>& names, std::uint16_t name_id);

// The code points of UTF-8 text; none when it is not valid UTF-8.
std::optional<std::vector<std::uint32_t>> utf8_code_points(std::string_view text);
// Name-record encodings of UTF-8 text: UTF-16BE (Unicode and Windows platforms), Mac Roman. None
// when the text is not valid UTF-8, or for Mac Roman when a character has no Mac Roman code.
std::optional<Bytes> encode_utf16be(std::string_view text);
std::optional<Bytes> encode_mac_roman(std::string_view text);
// The encoding of a record of this platform and encoding; none when we do not write it.
std::optional<Bytes> encode_name(std::uint16_t platform_id, std::uint16_t encoding_id,
                                 std::string_view text);

// Platform, encoding, language and name ID: the order of a name table's records.
using NameKey = std::tuple<std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t>;
// A name table with these records (in key order, shared strings stored once) and the language
// tags of `source` when it is a format 1 table. corrupt_table when `source` is damaged or the
// result does not fit.
Result<Bytes> write_name_table(ByteSpan source, const std::map<NameKey, Bytes>& records);

std::string mac_roman_to_utf8(ByteSpan bytes);
// The Unicode value of a Mac Roman code.
std::uint32_t mac_roman_to_unicode(std::uint8_t code);
void append_utf8(std::string& out, std::uint32_t cp);
bool valid_utf8(ByteSpan bytes);

}  // namespace cindral
