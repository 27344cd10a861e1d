/*
 * Compares two outline sources glyph by glyph and counts differences in shape, advance and
 * sidebearing. Each compare_outlines overload opens its sources, gathers metrics and settles the
 * tolerance, then hands over to compare_sources, which draws each shared glyph through a
 * ContourPen per side. Shapes are matched by contour count, bounds and signed area, not by points,
 * so a different start point or curve type can still match; contours are paired by index, so their
 * order matters. A failed read or draw ends the comparison with an error, while a mismatch is only
 * counted.
 */
#include "outline/compare.h"

#include <cmath>

#include "outline/font_tables.h"
#include "outline/ft_source.h"
#include "outline/pen.h"
#include "outline/redraw.h"
#include "outline/source.h"
#include "tables/glyf_source.h"

namespace cindral::outline {

namespace {

double cross(Point a, Point b) { return a.x * b.y - b.x * a.y; }
double dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// area is signed by direction: a 10 by 10 square gives 100 counterclockwise and -100 clockwise.
// perimeter measures the control polygon, so for curves it is an upper bound on the true length.
struct Contour {
  Bounds bounds;
  double area = 0, perimeter = 0;
  int segments = 0;
};

// Per contour: exact bounds, signed area and control polygon length.
class ContourPen : public Pen {
 public:
  void move_to(Point p) override {
    // A new contour first stores one still open, so a source that omits close() between contours
    // loses nothing; after a close(), finish() does nothing.
    finish();
    cur_ = Contour{};
    bp_ = BoundsPen{};
    bp_.move_to(p);
    start_ = last_ = p;
    open_ = true;
  }
  void line_to(Point p) override {
    cur_.area += cross(last_, p) / 2;
    cur_.perimeter += dist(last_, p);
    bp_.line_to(p);
    last_ = p;
    ++cur_.segments;
  }
  void quad_to(Point c, Point p) override {
    // Exact area swept from the origin by the curve, the counterpart of the half cross product for
    // a line. From (0,0) by (3,0) to (3,3) it gives 18 / 6 = 3, two thirds of the control
    // triangle's 4.5.
    cur_.area += (2 * cross(last_, c) + 2 * cross(c, p) + cross(last_, p)) / 6;
    cur_.perimeter += dist(last_, c) + dist(c, p);
    bp_.quad_to(c, p);
    last_ = p;
    ++cur_.segments;
  }
  void cubic_to(Point c1, Point c2, Point p) override {
    Point p0 = last_;
    cur_.area += (6 * cross(p0, c1) + 3 * cross(p0, c2) + cross(p0, p) + 3 * cross(c1, c2) +
                  3 * cross(c1, p) + 6 * cross(c2, p)) /
                 20;
    cur_.perimeter += dist(p0, c1) + dist(c1, c2) + dist(c2, p);
    bp_.cubic_to(c1, c2, p);
    last_ = p;
    ++cur_.segments;
  }
  void close() override { finish(); }
  std::vector<Contour> contours;

 private:
  void finish() {
    if (!open_) return;
    open_ = false;
    // Adds the implied closing line, so contours closed explicitly and implicitly get the same
    // area and perimeter. The bounds need no update, as both ends of that line are already in
    // them.
    if (!(last_ == start_)) {
      cur_.area += cross(last_, start_) / 2;
      cur_.perimeter += dist(last_, start_);
      ++cur_.segments;
    }
    cur_.bounds = bp_.exact;
    // a single curve back to its start is a closed loop too
    if (cur_.segments >= 1 && cur_.perimeter > 0) contours.push_back(cur_);
  }
  Contour cur_;
  BoundsPen bp_;
  Point start_, last_;
  bool open_ = false;
};

double bounds_gap(const Bounds& a, const Bounds& b) {
  // Two empty boxes agree; one empty box against a filled one is infinitely far off and fails any
  // finite tolerance.
  if (a.empty || b.empty) return a.empty == b.empty ? 0 : INFINITY;
  return std::max({std::fabs(a.x_min - b.x_min), std::fabs(a.y_min - b.y_min),
                   std::fabs(a.x_max - b.x_max), std::fabs(a.y_max - b.y_max)});
}

Bounds glyph_bounds(const std::vector<Contour>& cs) {
  Bounds b;
  for (auto& c : cs) {
    if (c.bounds.empty) continue;
    b.add({c.bounds.x_min, c.bounds.y_min});
    b.add({c.bounds.x_max, c.bounds.y_max});
  }
  return b;
}

}  // namespace

nlohmann::json OutlineComparison::to_json() const {
  return {{"glyphs_before", glyphs_before},
          {"glyphs_after", glyphs_after},
          {"outline_mismatches", outline_mismatches},
          {"advance_mismatches", advance_mismatches},
          {"sidebearing_mismatches", sidebearing_mismatches},
          {"max_deviation", max_deviation},
          {"tolerance", tolerance},
          {"examples", examples}};
}

namespace {

std::uint16_t units_per_em(const TableMap& t) {
  Reader h(table_span(t, tag("head")));
  h.seek(18);
  std::uint16_t upem = h.u16();
  // 1000 stands in when head is too short to read; the value only feeds the default tolerance.
  return h.ok() ? upem : 1000;
}

Result<OutlineComparison> compare_sources(const OutlineSource& a, const Metrics& ma,
                                          const OutlineSource& b, const Metrics& mb_in,
                                          double tolerance, bool lsb_exact = true) {
  const Metrics* mb = &mb_in;
  OutlineComparison cmp;
  cmp.tolerance = tolerance;
  const double eps = 1e-6;
  cmp.glyphs_before = a.glyph_count();
  cmp.glyphs_after = b.glyph_count();
  // Glyphs beyond the shorter source are not drawn or counted as mismatches; a differing count
  // shows only in glyphs_before and glyphs_after.
  std::uint32_t n = std::min(cmp.glyphs_before, cmp.glyphs_after);
  // The before advances may be a caller's own list, so their length is checked before they are
  // indexed by glyph.
  if (ma.advance.size() < n || ma.lsb.size() < n) return corrupt_table("hmtx");
  // True when exactly one side is glyf. TrueType and PostScript outlines conventionally run in
  // opposite directions, so the area's sign is flipped for such a pair; between like kinds a
  // reversed contour is still a mismatch.
  bool reversed = a.kind() == "glyf" ? b.kind() != "glyf" : b.kind() == "glyf";
  bool after_glyf = b.kind() == "glyf";
  auto* glyf_a = dynamic_cast<const GlyfSource*>(&a);
  auto* glyf_b = dynamic_cast<const GlyfSource*>(&b);
  for (std::uint32_t g = 0; g < n; ++g) {
    ContourPen pa, pb;
    // glyf outlines as rasterizers place them (lsb against xMin)
    TransformPen ta(pa, 1, 0, 0, 1, glyf_a ? glyf_a->lsb_shift(g, ma.lsb[g]) : 0, 0);
    TransformPen tb(pb, 1, 0, 0, 1, glyf_b ? glyf_b->lsb_shift(g, mb->lsb[g]) : 0, 0);
    if (Status s = a.draw(g, ta); !s.ok()) return s.error();
    if (Status s = b.draw(g, tb); !s.ok()) return s.error();
    bool bad = pa.contours.size() != pb.contours.size();
    Bounds ga = glyph_bounds(pa.contours), gb = glyph_bounds(pb.contours);
    double gap = bounds_gap(ga, gb);
    // The infinite gap of a glyph that is empty on one side is kept out of the maximum but still
    // marks the glyph as bad below.
    if (std::isfinite(gap)) cmp.max_deviation = std::max(cmp.max_deviation, gap);
    bad |= gap > tolerance + eps;
    for (std::size_t c = 0; !bad && c < pa.contours.size(); ++c) {
      const Contour &x = pa.contours[c], &y = pb.contours[c];
      double cg = bounds_gap(x.bounds, y.bounds);
      double area_b = reversed ? -y.area : y.area;
      // Shifting an edge by the tolerance changes the area by about its length times the
      // tolerance. A 100 by 100 square grown by 0.5 on each side gains 201, within the 404 * 0.5 =
      // 202 allowed.
      double allowed = std::max(x.perimeter, y.perimeter) * tolerance + eps;
      bad |= cg > tolerance + eps || std::fabs(x.area - area_b) > allowed;
    }
    if (bad) {
      ++cmp.outline_mismatches;
      if (cmp.examples.size() < 20) cmp.examples.push_back(g);
    }
    bool advance_bad = ma.advance[g] != mb->advance[g];
    // The increment runs for each bad advance, while the list stops at the first 20.
    if (advance_bad && ++cmp.advance_mismatches <= 20) cmp.advance_examples.push_back(g);
    // sidebearings from the outlines; a glyf output must also have lsb at its points' xMin
    bool side_bad = !ga.empty && !gb.empty && std::fabs(ga.x_min - gb.x_min) > tolerance + eps;
    // Drawn again without the shift, because lsb is checked against the stored points. The control
    // box includes off-curve points, which can lie outside the exact bounds.
    if (after_glyf && !gb.empty && lsb_exact) {
      BoundsPen cb;
      b.draw(g, cb);
      side_bad |= std::fabs(mb->lsb[g] - cb.control.x_min) > eps;
    }
    // an instancer rounds its composites' lsb: within the tolerance of the outline drawn
    if (!lsb_exact && !ga.empty) {
      BoundsPen ca;
      a.draw(g, ca);
      side_bad |= std::fabs(mb->lsb[g] - ca.control.x_min) > tolerance + eps;
    }
    if (side_bad) ++cmp.sidebearing_mismatches;
    // A glyph with both a bad advance and a bad sidebearing is listed once.
    if ((side_bad || advance_bad) && cmp.metric_examples.size() < 20) cmp.metric_examples.push_back(g);
  }
  return cmp;
}

}  // namespace

Result<OutlineComparison> compare_outlines(const TableMap& before, const TableMap& after,
                                           double tolerance, const std::string& instance) {
  auto a = open_outline_source(before, instance);
  if (!a.ok()) return a.error();
  auto b = open_outline_source(after);
  if (!b.ok()) return b.error();
  auto ma = read_hmtx(before, (*a)->glyph_count());
  auto mb = read_hmtx(after, (*b)->glyph_count());
  if (!ma.ok()) return ma.error();
  if (!mb.ok()) return mb.error();
  // an instance's advances are those FreeType gives at the instance
  if (auto* ft = dynamic_cast<const FreeTypeSource*>(a->get()); ft && !instance.empty()) {
    for (std::uint32_t g = 0; g < ma->advance.size() && g < ft->glyph_count(); ++g) {
      auto adv = ft->advance(g);
      if (!adv.ok()) return adv.error();
      // hmtx advances are whole units, so a fractional one is rounded, halves away from zero:
      // 512.5 becomes 513.
      ma->advance[g] = static_cast<std::uint16_t>(std::lround(*adv));
    }
  }
  // Zero or a negative tolerance asks for the default for this em size.
  if (tolerance <= 0) tolerance = redraw_tolerance(units_per_em(before));
  // Naming an instance turns off the exact lsb check in favour of the one within tolerance.
  return compare_sources(**a, *ma, **b, *mb, tolerance, instance.empty());
}

Result<OutlineComparison> compare_outlines(const OutlineSource& before,
                                           const std::vector<std::uint16_t>& advances,
                                           const TableMap& after, double tolerance) {
  auto b = open_outline_source(after);
  if (!b.ok()) return b.error();
  auto mb = read_hmtx(after, (*b)->glyph_count());
  if (!mb.ok()) return mb.error();
  Metrics ma;
  ma.advance = advances;
  // The zeros satisfy the length check; the before side's lsb is otherwise read only to place a
  // glyf source.
  ma.lsb.assign(advances.size(), 0);
  // The before side has no head table here, so the em size comes from the after font.
  if (tolerance <= 0) tolerance = redraw_tolerance(units_per_em(after));
  return compare_sources(before, ma, **b, *mb, tolerance);
}

}  // namespace cindral::outline
