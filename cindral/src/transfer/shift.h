// Moving glyph outlines horizontally, so that a glyph's left sidebearing can change while its
// shape stays: glyf simple glyphs get their first x delta moved, composites their component
// offsets (each component's own move taken back out, so the composite only moves by its own
// amount); CFF charstrings are rewritten with subroutines inlined, the first moveto and every
// vertical stem hint moved. Instructions and stem hints stay valid: they only see x-only moves
// of whole outlines, which keep every distance between points.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral::transfer {

// A glyph's horizontal extent in font units; none for a glyph without outline.
struct XBox {
  std::int32_t x_min = 0, x_max = 0;
};
using Boxes = std::vector<std::optional<XBox>>;

// Whether the face's outlines can be moved: a reason ("cff_cid_keyed", "cff_seac",
// "cff_charstring_operator", "cff_unreadable", "glyf_unreadable", ...) when not.
std::optional<std::string> shift_unsupported(const Face& face, std::uint16_t num_glyphs);

// The glyphs' x extents: glyf headers, or the CFF outlines' exact bounds (floor and ceiling).
Result<Boxes> glyph_boxes(const Face& face, std::uint16_t num_glyphs);

// The tables that change when glyph g moves right by shifts[g]: glyf and loca (head's
// indexToLocFormat to match) or CFF (FontBBox to `box`). Codes: transfer_write_failed {reason
// "composite_transform" {glyph_index}, "glyph_overflow", or one of shift_unsupported's}.
struct ShiftedTables {
  std::map<std::uint32_t, Bytes> tables;
  bool long_loca = false;
};
Result<ShiftedTables> shift_outlines(const Face& face, std::uint16_t num_glyphs,
                                     const std::vector<std::int32_t>& shifts,
                                     const std::optional<XBox>& font_box);

// Whether glyph g of `after` is glyph g of `before` moved right by shifts[g], for every glyph
// (glyf points with composites resolved; CFF through FreeType). Gives the first glyph that is not.
std::optional<std::uint32_t> first_unshifted_glyph(ByteSpan before, ByteSpan after, bool truetype,
                                                   const std::vector<std::int32_t>& shifts);

}  // namespace cindral::transfer
