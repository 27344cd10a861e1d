/*
 * Feeds drawing calls into the outline pens and checks what comes out. Pens that convert or
 * reverse pass their result to a RecordingPen, whose segments are compared as text or as sampled
 * points; the bounds and digest pens are read directly. The curve and distance helpers do their
 * own arithmetic, independent of the pens.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "outline/pen.h"
#include "outline_fixtures.h"

using namespace cindral::outline;
using namespace cindral::outline::testing;

namespace {

Point quad_at(Point a, Point b, Point c, double t) {
  double u = 1 - t;
  return {u * u * a.x + 2 * u * t * b.x + t * t * c.x, u * u * a.y + 2 * u * t * b.y + t * t * c.y};
}
Point cubic_at(Point a, Point b, Point c, Point d, double t) {
  double u = 1 - t;
  auto f = [&](double p0, double p1, double p2, double p3) {
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
  };
  return {f(a.x, b.x, c.x, d.x), f(a.y, b.y, c.y, d.y)};
}

// Points along a recording's curves, `steps` per segment.
std::vector<Point> sample(const RecordingPen& r, int steps) {
  std::vector<Point> out;
  // A segment stores no start point, so it is carried over from the end of the one before.
  Point cur;
  for (const auto& s : r.segs) {
    for (int i = 1; i <= steps; ++i) {
      double t = double(i) / steps;
      if (s.kind == Segment::kQuad) out.push_back(quad_at(cur, s.pts[0], s.pts[1], t));
      if (s.kind == Segment::kCubic) out.push_back(cubic_at(cur, s.pts[0], s.pts[1], s.pts[2], t));
      if (s.kind == Segment::kLine) out.push_back(s.pts[0]);
    }
    if (s.kind != Segment::kClose) cur = s.pts[s.count() - 1];
  }
  return out;
}

// Projects p onto each edge and keeps the shortest distance. With fewer than two points there is
// no edge and 1e300 comes back, which fails a tolerance check.
double distance_to(const std::vector<Point>& poly, Point p) {
  double best = 1e300;
  for (std::size_t i = 0; i + 1 < poly.size(); ++i) {
    Point a = poly[i], b = poly[i + 1];
    double dx = b.x - a.x, dy = b.y - a.y, l = dx * dx + dy * dy;
    // A zero-length edge keeps t at 0 and measures to its start instead of dividing by zero.
    double t = l ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l, 0.0, 1.0) : 0;
    best = std::min(best, std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y));
  }
  return best;
}

}  // namespace

TEST(Pens, QuadToCubicIsExact) {
  RecordingPen cubic;
  QuadToCubicPen q(cubic);
  q.move_to({0, 0});
  q.quad_to({50, 100}, {100, 0});
  q.close();
  ASSERT_EQ(cubic.segs[1].kind, Segment::kCubic);
  for (double t = 0; t <= 1; t += 0.05) {
    // Raising the degree keeps the parameter, so both curves must meet at equal t. The handles
    // here are (33.3, 66.7) and (66.7, 66.7).
    Point a = quad_at({0, 0}, {50, 100}, {100, 0}, t);
    Point b = cubic_at({0, 0}, cubic.segs[1].pts[0], cubic.segs[1].pts[1], cubic.segs[1].pts[2], t);
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);
  }
}

TEST(Pens, CubicToQuadStaysWithinTolerance) {
  struct Case {
    Point p0, c1, c2, p3;
  };
  const Case cases[] = {
      {{0, 0}, {0, 552}, {448, 1000}, {1000, 1000}},  // quarter circle
      {{0, 0}, {1000, 1000}, {-1000, 1000}, {0, 0}},  // loop
      {{0, 0}, {300, 600}, {700, -600}, {1000, 0}},   // inflection
      {{0, 0}, {0, 0}, {1000, 1000}, {1000, 1000}},   // degenerate handles
      {{0, 0}, {333, 0}, {666, 0}, {1000, 0}},        // straight
  };
  for (double tol : {0.5, 0.05}) {
    for (const Case& c : cases) {
      RecordingPen exact, quads;
      exact.move_to(c.p0);
      exact.cubic_to(c.c1, c.c2, c.p3);
      CubicToQuadPen pen(quads, tol);
      pen.move_to(c.p0);
      pen.cubic_to(c.c1, c.c2, c.p3);
      for (const auto& s : quads.segs) ASSERT_NE(s.kind, Segment::kCubic);
      EXPECT_EQ(quads.segs.back().pts[quads.segs.back().count() - 1], c.p3);
      std::vector<Point> fine = sample(exact, 2000), approx = sample(quads, 200);
      // sample() leaves out the start of a curve, so the first edge would be missing without this.
      fine.insert(fine.begin(), c.p0);
      double worst = 0;
      for (Point p : approx) worst = std::max(worst, distance_to(fine, p));
      // The extra 1% leaves room for measuring against 2000 chords instead of the curve itself.
      EXPECT_LE(worst, tol * 1.01) << c.c1.x << " tol " << tol;
    }
  }
}

TEST(Pens, ReverseKeepsTheStartAndTwiceRestores) {
  RecordingPen once, twice;
  ReversePen rev(once);
  rev.move_to({0, 0});
  rev.line_to({0, 100});
  rev.quad_to({50, 150}, {100, 100});
  rev.cubic_to({120, 60}, {120, 30}, {100, 0});
  rev.close();
  // The old last point (100,0) becomes the first target, and the cubic's handles swap places.
  EXPECT_EQ(describe(once), "M0,0 L100,0 C120,30 120,60 100,100 Q50,150 0,100 Z");
  ReversePen back(twice);
  once.replay(back);
  EXPECT_EQ(describe(twice), "M0,0 L0,100 Q50,150 100,100 C120,60 120,30 100,0 Z");
}

TEST(Pens, BoundsIncludeCurveExtrema) {
  BoundsPen b;
  b.move_to({0, 0});
  b.quad_to({50, 100}, {100, 0});
  b.cubic_to({100, -100}, {0, -100}, {0, 0});
  b.close();
  // At t = 0.5 the quadratic reaches 0.5 * 100 = 50 and the cubic 0.75 * -100 = -75, while the
  // control box takes in the handles themselves.
  EXPECT_EQ(b.control.y_max, 100);
  EXPECT_EQ(b.control.y_min, -100);
  EXPECT_NEAR(b.exact.y_max, 50, 1e-9);
  EXPECT_NEAR(b.exact.y_min, -75, 1e-9);
  EXPECT_NEAR(b.exact.x_max, 100, 1e-9);
}

TEST(Pens, DigestIsStableAndSeesUnitChanges) {
  auto digest = [](double dx, double dy) {
    DigestPen d;
    d.move_to({0, 0});
    d.line_to({100 + dx, 0});
    d.quad_to({50, 50 + dy}, {0, 0});
    d.close();
    d.end_glyph();
    return d.hex();
  };
  EXPECT_EQ(digest(0, 0), digest(0, 0));
  // 100.2 and 49.7 round to 100 and 50, so the digest must not move.
  EXPECT_EQ(digest(0.2, -0.3), digest(0, 0));
  EXPECT_NE(digest(1, 0), digest(0, 0));
  EXPECT_NE(digest(0, 1), digest(0, 0));
  EXPECT_EQ(digest(0, 0).size(), 16u);
}
