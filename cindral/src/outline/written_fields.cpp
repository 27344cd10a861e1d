/*
 * Computes the bounds and sidebearing extents that head and hhea carry, and checks a converted
 * font against them. Boxes from glyph_boxes are combined with the hmtx metrics in measure_extents,
 * and the result is either stored in an hhea table or compared in check_written_fields. The check
 * measures the output's own tables again and stops at the first field that differs. A mismatch is
 * a successful result that holds a value; an Error means the outlines could not be read.
 */
#include "outline/written_fields.h"

#include <algorithm>
#include <cmath>

#include "outline/font_tables.h"
#include "outline/pen.h"
#include "outline/source.h"
#include "tables/glyf_source.h"

namespace cindral::outline {

namespace {

// Stores the low 16 bits, high byte first, so -2 becomes FF FE. The caller must have two bytes at
// `at`.
void put16(Bytes& b, std::size_t at, int v) {
  b[at] = static_cast<std::uint8_t>((v >> 8) & 0xff);
  b[at + 1] = static_cast<std::uint8_t>(v & 0xff);
}

int clamp16(long v) { return static_cast<int>(std::clamp<long>(v, -32768, 32767)); }

// The same table in the source (a) and the output (b). A table too short for the range counts as
// different, so an absent source table is a mismatch and not a read past its end.
struct Fields {
  ByteSpan a, b;
  // whether bytes [from, to) agree
  bool same(std::size_t from, std::size_t to) const {
    if (a.size() < to || b.size() < to) return false;
    return std::equal(a.begin() + from, a.begin() + to, b.begin() + from);
  }
};

// The cast restores the sign, so FF F6 reads as -10. Neither this reader nor the two below check
// bounds; callers test the length first.
std::int32_t s16(ByteSpan t, std::size_t at) {
  return static_cast<std::int16_t>((t[at] << 8) | t[at + 1]);
}
std::uint32_t u16(ByteSpan t, std::size_t at) { return (t[at] << 8) | t[at + 1]; }
std::uint32_t u32(ByteSpan t, std::size_t at) { return (u16(t, at) << 16) | u16(t, at + 2); }

}  // namespace

Extents measure_extents(const std::vector<GlyphBox>& boxes, const std::vector<std::uint16_t>& adv,
                        const std::vector<std::int16_t>& lsb) {
  Extents e;
  for (std::size_t g = 0; g < adv.size(); ++g) {
    // Taken before empty glyphs are skipped, so a space with the widest advance still sets the
    // maximum.
    e.advance_max = std::max<int>(e.advance_max, adv[g]);
    if (g >= boxes.size() || boxes[g].empty || g >= lsb.size()) continue;
    const GlyphBox& b = boxes[g];
    // The extent starts from the hmtx sidebearing, not from x_min: lsb 50, a box from 40 to 540
    // and advance 600 give extent 550 and rsb 50.
    int extent = lsb[g] + (b.x_max - b.x_min);
    int rsb = adv[g] - extent;
    // The first glyph with an outline seeds all the extremes. Starting from the zero defaults
    // would give a minimum of 0 to a font whose boxes all begin at 30.
    if (!e.any) {
      e.any = true;
      e.x_min = b.x_min, e.y_min = b.y_min, e.x_max = b.x_max, e.y_max = b.y_max;
      e.min_lsb = lsb[g], e.min_rsb = rsb, e.max_extent = extent;
      continue;
    }
    e.x_min = std::min(e.x_min, b.x_min), e.y_min = std::min(e.y_min, b.y_min);
    e.x_max = std::max(e.x_max, b.x_max), e.y_max = std::max(e.y_max, b.y_max);
    e.min_lsb = std::min<int>(e.min_lsb, lsb[g]);
    e.min_rsb = std::min(e.min_rsb, rsb);
    e.max_extent = std::max(e.max_extent, extent);
  }
  // Only these two are sums that can leave the signed 16-bit range: lsb 30000 plus width 10000 is
  // stored as 32767. The check uses the same function, so it expects the clamped value too.
  e.min_rsb = clamp16(e.min_rsb), e.max_extent = clamp16(e.max_extent);
  return e;
}

void put_hhea_extents(Bytes& hhea, const Extents& e) {
  // A table too short to hold the fields is left unchanged.
  if (hhea.size() < 36) return;
  put16(hhea, 10, e.advance_max);
  put16(hhea, 12, e.min_lsb), put16(hhea, 14, e.min_rsb), put16(hhea, 16, e.max_extent);
}

Result<std::vector<GlyphBox>> glyph_boxes(const TableMap& tables) {
  std::vector<GlyphBox> boxes;
  if (has_table(tables, tag("glyf"))) {
    auto glyf = GlyfSource::open(tables);
    if (!glyf.ok()) return glyf.error();
    boxes.resize(glyf->glyph_count());
    for (std::uint32_t g = 0; g < boxes.size(); ++g) {
      auto data = glyf->glyph_data(g);
      if (!data.ok()) return data.error();
      // A glyph without outlines has no data, and anything under the ten-byte glyph header has no
      // bounds to read, so the box stays empty.
      if (data->size() < 10) continue;
      boxes[g] = {false, s16(*data, 2), s16(*data, 4), s16(*data, 6), s16(*data, 8)};
    }
    return boxes;
  }
  auto src = open_outline_source(tables);
  if (!src.ok()) return src.error();
  boxes.resize((*src)->glyph_count());
  for (std::uint32_t g = 0; g < boxes.size(); ++g) {
    BoundsPen pen;
    if (Status s = (*src)->draw(g, pen); !s.ok()) return s.error();
    if (pen.exact.empty) continue;
    // Rounded outwards so that the integer box encloses the curve: 10.2 to 99.1 becomes 10 to 100,
    // and a minimum of -0.5 becomes -1.
    boxes[g] = {false, static_cast<int>(std::floor(pen.exact.x_min)),
                static_cast<int>(std::floor(pen.exact.y_min)),
                static_cast<int>(std::ceil(pen.exact.x_max)),
                static_cast<int>(std::ceil(pen.exact.y_max))};
  }
  return boxes;
}

Result<std::optional<FieldMismatch>> check_written_fields(const TableMap& source,
                                                          const TableMap& output) {
  using Found = std::optional<FieldMismatch>;
  auto bad = [](const char* table, const char* field) {
    return Found(FieldMismatch{table, field});
  };
  const bool glyf = has_table(output, tag("glyf"));
  ByteSpan head = table_span(output, tag("head")), hhea = table_span(output, tag("hhea"));
  ByteSpan maxp = table_span(output, tag("maxp")), post = table_span(output, tag("post"));
  // The lengths come first because the reads below use fixed offsets into these four tables.
  if (head.size() < 54) return bad("head", "length");
  if (hhea.size() < 36) return bad("hhea", "length");
  if (maxp.size() < 6) return bad("maxp", "length");
  if (post.size() < 32) return bad("post", "length");

  auto boxes = glyph_boxes(output);
  if (!boxes.ok()) return boxes.error();
  const std::uint32_t n = u16(maxp, 4);
  auto metrics = read_hmtx(output, n);
  if (!metrics.ok()) return bad("hmtx", "length");
  Extents e = measure_extents(*boxes, metrics->advance, metrics->lsb);

  // head: the bounding box and, for glyf, the loca format are the outlines'; the rest is kept
  Fields h{table_span(source, tag("head")), head};
  // Bytes 8 to 11, the checksum adjustment, are left out of the comparison because they depend on
  // the whole font file.
  if (!h.same(0, 8)) return bad("head", "fontRevision");
  if (!h.same(12, 16)) return bad("head", "magicNumber");
  // Bit 11 alone may differ: 0x000B against 0x080B passes, 0x000B against 0x0009 does not. The
  // source's length is tested here because only the output's was tested above.
  if (h.a.size() < 54 || ((u16(h.a, 16) ^ u16(h.b, 16)) & ~0x0800u)) return bad("head", "flags");
  if (!h.same(18, 36)) return bad("head", "unitsPerEm");
  // A font in which no glyph has an outline has no measured box, so its bounds are not compared.
  if (e.any && (s16(head, 36) != e.x_min || s16(head, 38) != e.y_min || s16(head, 40) != e.x_max ||
                s16(head, 42) != e.y_max))
    return bad("head", "xMin");
  if (!h.same(44, 50)) return bad("head", "macStyle");
  if (glyf) {
    std::size_t loca = table_span(output, tag("loca")).size();
    // loca holds one offset more than there are glyphs, so 100 glyphs need 202 bytes in the short
    // format and 404 in the long one.
    if (loca != (std::size_t(n) + 1) * (s16(head, 50) ? 4 : 2)) return bad("head", "indexToLocFormat");
    if (s16(head, 52) != 0) return bad("head", "glyphDataFormat");
  } else if (!h.same(50, 54)) {
    return bad("head", "indexToLocFormat");
  }

  // hhea: the extents are the outlines' and metrics'; the rest is kept
  Fields hh{table_span(source, tag("hhea")), hhea};
  if (!hh.same(0, 10)) return bad("hhea", "ascender");
  // Read unsigned, since an advance may reach 65535; the three extents after it are signed.
  if (static_cast<int>(u16(hhea, 10)) != e.advance_max) return bad("hhea", "advanceWidthMax");
  if (e.any && s16(hhea, 12) != e.min_lsb) return bad("hhea", "minLeftSideBearing");
  if (e.any && s16(hhea, 14) != e.min_rsb) return bad("hhea", "minRightSideBearing");
  if (e.any && s16(hhea, 16) != e.max_extent) return bad("hhea", "xMaxExtent");
  if (!hh.same(18, 24)) return bad("hhea", "caretSlopeRise");
  if (!hh.same(24, 26)) return bad("hhea", "caretOffset");
  if (!hh.same(26, 34)) return bad("hhea", "reserved");
  if (!hh.same(34, 36)) return bad("hhea", "numberOfHMetrics");

  // maxp: the glyph count is the source's; a glyf output's maxima are its glyphs'
  ByteSpan smaxp = table_span(source, tag("maxp"));
  if (smaxp.size() < 6 || u16(smaxp, 4) != n) return bad("maxp", "numGlyphs");
  if (!glyf) {
    if (u32(maxp, 0) != 0x00005000 || maxp.size() != 6) return bad("maxp", "version");
  } else {
    if (u32(maxp, 0) != 0x00010000 || maxp.size() < 32) return bad("maxp", "version");
    auto g = GlyfSource::open(output);
    if (!g.ok()) return g.error();
    // The maxima are counted again over all glyphs and must match exactly, so a value that is
    // merely large enough is also reported.
    std::uint32_t points = 0, contours = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      auto pts = g->points(i);
      if (!pts.ok()) return pts.error();
      points = std::max<std::uint32_t>(points, static_cast<std::uint32_t>(pts->pts.size()));
      contours = std::max<std::uint32_t>(contours, static_cast<std::uint32_t>(pts->ends.size()));
    }
    if (u16(maxp, 6) != points) return bad("maxp", "maxPoints");
    if (u16(maxp, 8) != contours) return bad("maxp", "maxContours");
  }

  // post: the header is the source's, the memory fields unknown; format 3 for CFF, 2 for glyf
  Fields p{table_span(source, tag("post")), post};
  if (u32(post, 0) != (glyf ? 0x00020000u : 0x00030000u)) return bad("post", "version");
  // A source post table under 16 bytes has no complete header to compare with, so this check is
  // skipped for it.
  if (p.a.size() >= 16 && !p.same(4, 16)) return bad("post", "italicAngle");
  for (std::size_t i = 16; i < 32; ++i)
    if (post[i]) return bad("post", "minMemType42");
  // The empty optional means that every check passed.
  return Found();
}

}  // namespace cindral::outline
