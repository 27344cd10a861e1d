// Small readers and writers of the tables a redraw touches besides the outlines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "outline/result.h"
#include "outline/table_map.h"

namespace cindral::outline {

// The 258 glyph names of the standard Macintosh order.
const std::vector<std::string>& mac_glyph_names();

// Glyph names from post format 1, 2 or 2.5; none for format 3 or a missing post.
Result<std::optional<std::vector<std::string>>> read_post_names(ByteSpan post,
                                                                std::uint32_t glyphs);

// post with the header fields of `old` (defaults when it is shorter), as format 3 or as
// format 2 with these names (standard names by index, the rest as strings of up to 255 bytes).
Bytes build_post3(ByteSpan old);
Bytes build_post2(ByteSpan old, const std::vector<std::string>& names);

struct Metrics {
  std::vector<std::uint16_t> advance;
  std::vector<std::int16_t> lsb;
  std::uint16_t long_count = 0;  // hhea.numberOfHMetrics
};
Result<Metrics> read_hmtx(const TableMap& t, std::uint32_t glyphs);
Bytes build_hmtx(const Metrics& m);

struct NameRecord {
  std::uint16_t platform, encoding, language, name_id;
  std::string text;  // UTF-8
};
// Decoded name records (Unicode and Windows as UTF-16, Macintosh Roman as Latin-1).
Result<std::vector<NameRecord>> read_names(ByteSpan name);

// meta data maps, tag to bytes; an absent table gives an empty map.
Result<std::vector<std::pair<std::uint32_t, Bytes>>> read_meta(ByteSpan meta);
Bytes build_meta(const std::vector<std::pair<std::uint32_t, Bytes>>& maps);

// Latin-1 text (as CFF strings are) to UTF-8; valid UTF-8 stays as it is.
std::string cff_text_to_utf8(const std::string& s);
bool valid_utf8(const std::string& s);

}  // namespace cindral::outline
