/*
 * Reads TrueType outlines: finds a glyph's bytes through loca, decodes them into absolute points,
 * resolves composite glyphs recursively, and replays the result on a pen. open() checks the table
 * sizes first, and the later lookups go through glyph_data, which checks the glyph's range. load()
 * does the decoding and appends to a point list, points() starts it with a fresh budget, and
 * draw() hands the finished list to draw_points. The object keeps views of glyf and loca, so the
 * font bytes must outlive it.
 */
#include "tables/glyf_source.h"

#include <cmath>

namespace cindral::outline {

namespace {

enum : std::uint16_t {
  kArgWords = 0x1,
  kArgsXY = 0x2,
  kScale = 0x8,
  kMore = 0x20,
  kXYScale = 0x40,
  kTwoByTwo = 0x80,
  kScaledOffset = 0x800,
  kUnscaledOffset = 0x1000,
};

// Signed fixed point with 14 fraction bits: 0x4000 is 1.0, and the range is -2 to just under 2.
double f2dot14(std::int16_t v) { return v / 16384.0; }

}  // namespace

Result<GlyfSource> GlyfSource::open(ByteSpan glyf, ByteSpan loca, ByteSpan head, ByteSpan maxp) {
  Reader h(head);
  h.seek(50);
  std::int16_t fmt = h.i16();
  if (!h.ok()) return corrupt_table("head");
  if (fmt != 0 && fmt != 1) return corrupt_table("head", "indexToLocFormat");
  Reader m(maxp);
  m.seek(4);
  std::uint16_t n = m.u16();
  if (!m.ok()) return corrupt_table("maxp");
  GlyfSource s;
  s.glyf_ = glyf;
  s.loca_ = loca;
  s.long_loca_ = fmt == 1;
  s.num_glyphs_ = n;
  // loca has one entry more than there are glyphs, because a glyph's end is the next one's start.
  // The sum is made in size_t so that 65535 glyphs do not wrap.
  std::size_t need = (std::size_t(n) + 1) * (s.long_loca_ ? 4 : 2);
  if (loca.size() < need) return corrupt_table("loca", "shorter than the glyph count");
  return s;
}

Result<GlyfSource> GlyfSource::open(const TableMap& t) {
  if (!has_table(t, tag("glyf")) || !has_table(t, tag("loca")))
    return Error{"missing_outlines", {}};
  return open(table_span(t, tag("glyf")), table_span(t, tag("loca")), table_span(t, tag("head")),
              table_span(t, tag("maxp")));
}

Result<ByteSpan> GlyfSource::glyph_data(std::uint32_t gid) const {
  if (gid >= num_glyphs_) return corrupt_table("glyf", "glyph index out of range");
  Reader r(loca_);
  std::size_t a, b;
  if (long_loca_) {
    r.seek(gid * 4u);
    a = r.u32();
    b = r.u32();
  } else {
    r.seek(gid * 2u);
    // The short format stores offsets halved.
    a = std::size_t(r.u16()) * 2;
    b = std::size_t(r.u16()) * 2;
  }
  if (!r.ok() || b < a) return corrupt_table("loca");
  // Some fonts pad the last glyph past glyf's end; take what is there.
  if (a > glyf_.size()) return corrupt_table("glyf", "glyph outside the table");
  // Since a is within the table, the clamped end is still not below it and the length cannot wrap.
  b = std::min(b, glyf_.size());
  return glyf_.subspan(a, b - a);
}

bool GlyfSource::is_composite(std::uint32_t gid) const {
  auto d = glyph_data(gid);
  // Empty or unreadable glyphs count as not composite; a negative contour count marks a composite.
  if (!d.ok() || d->size() < 2) return false;
  return Reader(*d).i16() < 0;
}

double GlyfSource::lsb_shift(std::uint32_t gid, std::int16_t lsb) const {
  auto d = glyph_data(gid);
  if (!d.ok() || d->size() < 10) return 0;
  Reader r(*d);
  r.skip(2);
  // The second header field is the glyph's xMin, so this is how far to move the outline to put its
  // left edge at lsb: 50 with an xMin of 40 gives 10. Glyphs without a header give 0.
  return double(lsb) - r.i16();
}

bool GlyfSource::has_instructions(std::uint32_t gid) const {
  auto d = glyph_data(gid);
  if (!d.ok() || d->size() < 10) return false;
  Reader r(*d);
  std::int16_t contours = r.i16();
  r.skip(8);
  if (contours >= 0) {
    // The instruction length follows the contour end indices.
    r.skip(2 * std::size_t(contours));
    return r.u16() != 0 && r.ok();
  }
  std::uint16_t flags;
  bool any = false;
  do {
    flags = r.u16();
    // Skips the child index, the arguments and the transform. With word arguments and a single
    // scale that is 2 + 4 + 2 = 8 bytes.
    r.skip(2 + ((flags & kArgWords) ? 4 : 2) +
           ((flags & kScale)      ? 2
            : (flags & kXYScale)  ? 4
            : (flags & kTwoByTwo) ? 8
                                  : 0));
    // Bit 0x100 announces instructions after the last component; it counts on whichever record
    // carries it.
    any |= (flags & 0x100) != 0;
  } while ((flags & kMore) && r.ok());
  return any && r.ok();
}

// Appends the glyph to out, calling itself for components. The depth limit stops a composite that
// contains itself, while the budget is shared by the whole tree and so bounds wide nesting, where
// repeated components would multiply at each level.
Status GlyfSource::load(std::uint32_t gid, int depth, GlyfPoints& out, std::size_t& budget) const {
  auto data = glyph_data(gid);
  if (!data.ok()) return data.error();
  // A glyph without data, such as a space, is valid and has no points.
  if (data->empty()) return {};
  Reader r(*data);
  std::int16_t contours = r.i16();
  r.skip(8);
  if (!r.ok()) return corrupt_table("glyf", "glyph header");
  if (contours >= 0) {
    std::size_t base = out.pts.size();
    std::vector<std::uint16_t> ends(contours);
    for (auto& e : ends) e = r.u16();
    if (!r.ok()) return corrupt_table("glyf", "contour ends");
    // Strictly rising ends make the last one the highest point index and give each contour at
    // least one point, which draw_points needs for its modulo.
    for (std::size_t i = 1; i < ends.size(); ++i)
      if (ends[i] <= ends[i - 1]) return corrupt_table("glyf", "contour ends not increasing");
    std::size_t n = contours ? std::size_t(ends.back()) + 1 : 0;
    if (base + n > kMaxPoints) return corrupt_table("glyf", "too many points");
    std::uint16_t ilen = r.u16();
    r.skip(ilen);
    std::vector<std::uint8_t> flags(n);
    for (std::size_t i = 0; i < n;) {
      std::uint8_t f = r.u8();
      flags[i++] = f;
      if (f & 0x08) {
        std::uint8_t rep = r.u8();
        // The repeat count is checked before it is used, so flags is not written past its end.
        if (rep > n - i) return corrupt_table("glyf", "flag repeat past the points");
        for (; rep; --rep) flags[i++] = f;
      }
      if (!r.ok()) return corrupt_table("glyf", "flags");
    }
    std::vector<std::int32_t> xs(n), ys(n);
    // Coordinates are stored as steps from the previous point, all x before all y. A step is one
    // byte with its sign in the flag, two signed bytes, or absent when the value does not change.
    std::int32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t f = flags[i];
      if (f & 0x02)
        v += (f & 0x10) ? r.u8() : -std::int32_t(r.u8());
      else if (!(f & 0x10))
        v += r.i16();
      xs[i] = v;
    }
    v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t f = flags[i];
      if (f & 0x04)
        v += (f & 0x20) ? r.u8() : -std::int32_t(r.u8());
      else if (!(f & 0x20))
        v += r.i16();
      ys[i] = v;
    }
    if (!r.ok()) return corrupt_table("glyf", "coordinates");
    for (std::size_t i = 0; i < n; ++i) {
      out.pts.push_back({double(xs[i]), double(ys[i])});
      out.on.push_back(flags[i] & 0x01);
    }
    for (auto e : ends) out.ends.push_back(static_cast<std::uint32_t>(base + e));
    return {};
  }
  // Tested after the simple case, so a simple glyph may still sit at the deepest level.
  if (depth >= kMaxDepth) return corrupt_table("glyf", "components nested too deep");
  std::uint16_t flags;
  do {
    flags = r.u16();
    std::uint16_t child = r.u16();
    std::int32_t a1, a2;
    if (flags & kArgWords) {
      // Offsets are signed, point numbers are not.
      if (flags & kArgsXY)
        a1 = r.i16(), a2 = r.i16();
      else
        a1 = r.u16(), a2 = r.u16();
    } else {
      if (flags & kArgsXY)
        a1 = r.i8(), a2 = r.i8();
      else
        a1 = r.u8(), a2 = r.u8();
    }
    double xx = 1, yx = 0, xy = 0, yy = 1;
    if (flags & kScale) {
      xx = yy = f2dot14(r.i16());
    } else if (flags & kXYScale) {
      xx = f2dot14(r.i16());
      yy = f2dot14(r.i16());
    } else if (flags & kTwoByTwo) {
      xx = f2dot14(r.i16());
      yx = f2dot14(r.i16());
      xy = f2dot14(r.i16());
      yy = f2dot14(r.i16());
    }
    if (!r.ok()) return corrupt_table("glyf", "component record");
    if (budget == 0) return corrupt_table("glyf", "too many components");
    --budget;
    // The child gets its own list, so that the transform and point matching see its points alone
    // and numbered from 0.
    GlyfPoints sub;
    if (Status s = load(child, depth + 1, sub, budget); !s.ok()) return s;
    // Both coordinates are computed from the old p before it is assigned. This must come before
    // point matching, which uses the transformed positions.
    for (Point& p : sub.pts) p = {xx * p.x + xy * p.y, yx * p.x + yy * p.y};
    double dx, dy;
    if (flags & kArgsXY) {
      dx = a1;
      dy = a2;
      // The offset goes through the component's transform too: (100, 0) under a scale of 0.5 moves
      // by 50. If both bits are set, the unscaled reading wins.
      if ((flags & kScaledOffset) && !(flags & kUnscaledOffset)) {
        dx = xx * a1 + xy * a2;
        dy = yx * a1 + yy * a2;
      }
    } else {
      // Point matching: the child's point a2 lands on the parent's point a1.
      if (std::size_t(a1) >= out.pts.size() || std::size_t(a2) >= sub.pts.size())
        return corrupt_table("glyf", "matched point out of range");
      // The parent's points are those of the components placed so far, so a component can attach
      // just to earlier ones.
      dx = out.pts[a1].x - sub.pts[a2].x;
      dy = out.pts[a1].y - sub.pts[a2].y;
    }
    std::size_t base = out.pts.size();
    if (base + sub.pts.size() > kMaxPoints) return corrupt_table("glyf", "too many points");
    for (std::size_t i = 0; i < sub.pts.size(); ++i) {
      out.pts.push_back({sub.pts[i].x + dx, sub.pts[i].y + dy});
      out.on.push_back(sub.on[i]);
    }
    for (auto e : sub.ends) out.ends.push_back(static_cast<std::uint32_t>(base + e));
  } while (flags & kMore);
  return {};
}

Result<GlyfPoints> GlyfSource::points(std::uint32_t gid) const {
  GlyfPoints g;
  std::size_t budget = kMaxComponents;
  if (Status s = load(gid, 0, g, budget); !s.ok()) return s.error();
  return g;
}

Status GlyfSource::draw(std::uint32_t gid, Pen& pen) const {
  // The glyph is decoded in full before the first pen call, so a corrupt one draws nothing.
  auto g = points(gid);
  if (!g.ok()) return g.error();
  draw_points(*g, pen);
  return {};
}

void draw_points(const GlyfPoints& g, Pen& pen) {
  std::size_t first = 0;
  for (std::uint32_t end : g.ends) {
    // Point numbers wrap within the contour, so the walk may start anywhere and run past the last
    // point.
    std::size_t n = end + 1 - first;
    auto P = [&](std::size_t k) { return g.pts[first + k % n]; };
    auto On = [&](std::size_t k) { return bool(g.on[first + k % n]); };
    auto mid = [](Point a, Point b) { return Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
    // Start at an on-curve point, or at the implied point before the first off-curve one.
    std::size_t s = 0;
    while (s < n && !On(s)) ++s;
    Point start;
    std::size_t k0;
    if (s < n) {
      start = P(s);
      k0 = s + 1;
    } else {
      // A contour with no on-curve point starts at the midpoint implied between its last and first
      // points.
      start = mid(P(n - 1), P(0));
      s = 0;
      k0 = 0;
    }
    pen.move_to(start);
    // The last step returns to the start. With four points and the first on-curve one at index 1,
    // k runs from 2 to 5: points 2, 3, 0, then the start. With none on-curve, k runs from 0 to 4.
    std::size_t stop = (s < n && On(s)) ? s + n : n;  // walk once around
    bool have_off = false;
    Point off;
    for (std::size_t k = k0; k <= stop; ++k) {
      bool closing = k == stop;
      Point p = closing ? start : P(k);
      bool on = closing ? true : On(k);
      if (on) {
        // A pending off-curve point still needs its curve back to the start, but a straight
        // closing edge is left to close().
        if (have_off)
          pen.quad_to(off, p);
        else if (!closing)
          pen.line_to(p);
        have_off = false;
      } else {
        // Two off-curve points in a row imply an on-curve point halfway: (0, 0) and (10, 0) end
        // the first curve at (5, 0).
        if (have_off) pen.quad_to(off, mid(off, p));
        off = p;
        have_off = true;
      }
    }
    pen.close();
    first = end + 1;
  }
}

}  // namespace cindral::outline
