// Names for the glyphs of a font that stores none (post format 3, no post), derived from its
// Unicode map the way font tools name them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace cindral {

// The Adobe Glyph List For New Fonts name of a code point, or empty.
std::string agl_name(std::uint32_t code);

// One name per glyph, all different: ".notdef" for glyph 0; for a glyph the cmap maps to, the
// list's name of its lowest code point, else "uniXXXX" (BMP) or "uXXXXX"; else "glyph<index>".
// A name already given gets ".1", ".2", ... appended.
std::vector<std::string> derived_glyph_names(std::uint32_t glyphs,
                                             const std::map<std::uint32_t, std::uint32_t>& cmap);

}  // namespace cindral
