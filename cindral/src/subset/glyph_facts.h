// Per-glyph facts of one font, to check a subset or an instance glyph by glyph: outlines as
// FreeType loads them (unscaled, unhinted, components resolved), names, metrics and the
// Unicode map.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "io/bytes.h"
#include "util/result.h"

namespace cindral::subset {

struct GlyphFacts {
  std::vector<std::string> outlines;  // per glyph: contours, points and on-curve flags
  std::vector<std::string> names;     // per glyph; empty when the font has no names
  std::vector<std::uint16_t> advances;
  std::vector<std::int16_t> lsbs;
  std::map<std::uint32_t, std::uint32_t> cmap;  // code point to glyph
};

// `font` is one sfnt. Fails with corrupt_table when FreeType or the metrics reader cannot
// read it.
Result<GlyphFacts> read_glyph_facts(ByteSpan font);

// The eight line metrics as FreeType gives them at these design coordinates (tag, value), with
// what MVAR varies applied: hhea ascender, descender, line gap; OS/2 typo ascender, descender,
// line gap, win ascent, win descent (zero without OS/2).
Result<std::vector<std::int32_t>> line_metrics_at(
    ByteSpan font, const std::vector<std::pair<std::uint32_t, double>>& coords);

}  // namespace cindral::subset
