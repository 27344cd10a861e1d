// The fields of the tables a redraw writes (head, hhea, maxp, post), checked one by one: those
// computed from the outlines against the output's own outlines and metrics, every other field
// against the source.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "outline/result.h"
#include "outline/table_map.h"

namespace cindral::outline {

// The extents a redraw writes, from per-glyph bounds in font units (glyf: the glyph header;
// CFF: the exact outline bounds, floor and ceiling) and the hmtx metrics.
struct GlyphBox {
  bool empty = true;
  int x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};
struct Extents {
  bool any = false;
  int x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // head's bounding box
  int advance_max = 0, min_lsb = 0, min_rsb = 0, max_extent = 0;  // hhea's
};
Extents measure_extents(const std::vector<GlyphBox>& boxes, const std::vector<std::uint16_t>& adv,
                        const std::vector<std::int16_t>& lsb);

// Writes the hhea fields of `e` into an hhea table (at least 36 bytes).
void put_hhea_extents(Bytes& hhea, const Extents& e);

// Per-glyph boxes of a font's outlines, as the redraw measures them.
Result<std::vector<GlyphBox>> glyph_boxes(const TableMap& tables);

struct FieldMismatch {
  std::string table, field;
};
// The first field of head, hhea, maxp or post in `output` that does not hold what it should.
Result<std::optional<FieldMismatch>> check_written_fields(const TableMap& source,
                                                          const TableMap& output);

}  // namespace cindral::outline
