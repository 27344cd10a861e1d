/*
 * Implements drawing pens that record, measure, hash, reverse, round or convert outline commands.
 * The converting pens pass their results to another pen, out_, so they can be chained. Curve
 * commands carry no start point, so pens that need one keep it in cur_, and a move has to come
 * before the first curve. The longest path turns a cubic into quadratics: splines with a growing
 * number of pieces are built and tested against it, and if none fits the cubic is halved and tried
 * again.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "outline/pen.h"

namespace cindral::outline {

void RecordingPen::replay(Pen& out) const {
  for (const Segment& s : segs) {
    switch (s.kind) {
      case Segment::kMove:
        out.move_to(s.pts[0]);
        break;
      case Segment::kLine:
        out.line_to(s.pts[0]);
        break;
      case Segment::kQuad:
        out.quad_to(s.pts[0], s.pts[1]);
        break;
      case Segment::kCubic:
        out.cubic_to(s.pts[0], s.pts[1], s.pts[2]);
        break;
      case Segment::kClose:
        out.close();
        break;
    }
  }
}

std::size_t RecordingPen::contour_count() const {
  return static_cast<std::size_t>(std::count_if(
      segs.begin(), segs.end(), [](const Segment& s) { return s.kind == Segment::kMove; }));
}

// The first point sets all four sides, so a shape far from the origin doesn't get a box stretched
// to zero.
void Bounds::add(Point p) {
  if (empty) {
    x_min = x_max = p.x;
    y_min = y_max = p.y;
    empty = false;
    return;
  }
  x_min = std::min(x_min, p.x);
  x_max = std::max(x_max, p.x);
  y_min = std::min(y_min, p.y);
  y_max = std::max(y_max, p.y);
}

void BoundsPen::move_to(Point p) {
  control.add(p);
  exact.add(p);
  cur_ = p;
}

// A straight line stays within the box of its two ends, and the start is already in, so adding the
// end is enough.
void BoundsPen::line_to(Point p) { move_to(p); }

namespace {

bool inside(const Bounds& b, Point p) {
  return !b.empty && p.x >= b.x_min && p.x <= b.x_max && p.y >= b.y_min && p.y <= b.y_max;
}

double quad_at(double a, double b, double c, double t) {
  double u = 1 - t;
  return u * u * a + 2 * u * t * b + t * t * c;
}

double cubic_at(double a, double b, double c, double d, double t) {
  double u = 1 - t;
  return u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d;
}

// Parameters in (0, 1) where the cubic's derivative in one axis is zero.
int cubic_extrema(double a, double b, double c, double d, double out[2]) {
  // derivative / 3: (b-a)(1-t)^2 + 2(c-b)(1-t)t + (d-c)t^2 = A t^2 + B t + C
  double A = (b - a) - 2 * (c - b) + (d - c);
  double B = 2 * ((c - b) - (b - a));
  double C = b - a;
  int n = 0;
  auto keep = [&](double t) {
    if (t > 0 && t < 1) out[n++] = t;
  };
  // With A near zero the derivative is linear, and dividing by 2A would blow up. For values 0, 1,
  // 1, 0, A is 0, B is -2 and C is 1, giving t = 0.5.
  if (std::fabs(A) < 1e-12) {
    if (std::fabs(B) > 1e-12) keep(-C / B);
    return n;
  }
  double disc = B * B - 4 * A * C;
  if (disc < 0) return 0;
  double s = std::sqrt(disc);
  keep((-B + s) / (2 * A));
  keep((-B - s) / (2 * A));
  return n;
}

}  // namespace

void BoundsPen::quad_to(Point c, Point p) {
  control.add(c);
  control.add(p);
  exact.add(p);
  // A curve stays in the hull of its control points, so if c is inside the box there is nothing to
  // add. Otherwise each axis is solved for its turning point: values 0, 10, 0 give den -20, t 0.5
  // and an extreme of 5, not 10.
  if (!inside(exact, c)) {
    for (int axis = 0; axis < 2; ++axis) {
      double a = axis ? cur_.y : cur_.x, b = axis ? c.y : c.x, e = axis ? p.y : p.x;
      double den = a - 2 * b + e;
      if (std::fabs(den) < 1e-12) continue;
      double t = (a - b) / den;
      if (t > 0 && t < 1) exact.add({quad_at(cur_.x, c.x, p.x, t), quad_at(cur_.y, c.y, p.y, t)});
    }
  }
  cur_ = p;
}

void BoundsPen::cubic_to(Point c1, Point c2, Point p) {
  control.add(c1);
  control.add(c2);
  control.add(p);
  exact.add(p);
  if (!inside(exact, c1) || !inside(exact, c2)) {
    for (int axis = 0; axis < 2; ++axis) {
      double ts[2];
      int n = axis ? cubic_extrema(cur_.y, c1.y, c2.y, p.y, ts)
                   : cubic_extrema(cur_.x, c1.x, c2.x, p.x, ts);
      for (int i = 0; i < n; ++i)
        exact.add(
            {cubic_at(cur_.x, c1.x, c2.x, p.x, ts[i]), cubic_at(cur_.y, c1.y, c2.y, p.y, ts[i])});
    }
  }
  cur_ = p;
}

void DigestPen::mix(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    hash_ ^= (v >> (8 * i)) & 0xff;
    hash_ *= 0x100000001b3ull;
  }
}

void DigestPen::op(std::uint8_t kind, std::initializer_list<Point> pts) {
  mix(kind);
  // Coordinates are hashed as whole multiples of quantum_, so differences that round away leave
  // the digest unchanged. quantum_ must not be zero.
  for (const Point& p : pts) {
    mix(static_cast<std::uint64_t>(std::llround(p.x / quantum_)));
    mix(static_cast<std::uint64_t>(std::llround(p.y / quantum_)));
  }
}

std::string DigestPen::hex() const {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(hash_));
  return buf;
}

Point RoundPen::r(Point p) { return {std::nearbyint(p.x), std::nearbyint(p.y)}; }

void QuadToCubicPen::quad_to(Point c, Point p) {
  // Raising the degree is exact: each new control point lies two thirds of the way from an end to
  // c. On one axis 0, 3, 6 becomes 0, 2, 4, 6. Both need the old cur_, which moves to p only in
  // the call below.
  Point c1{cur_.x + 2.0 / 3.0 * (c.x - cur_.x), cur_.y + 2.0 / 3.0 * (c.y - cur_.y)};
  Point c2{p.x + 2.0 / 3.0 * (c.x - p.x), p.y + 2.0 / 3.0 * (c.y - p.y)};
  out_.cubic_to(c1, c2, cur_ = p);
}

// Cubic to quadratic spline approximation.
namespace {

struct V {
  double x, y;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y}; }
V operator*(V a, double k) { return {a.x * k, a.y * k}; }
double len2(V a) { return a.x * a.x + a.y * a.y; }
V v(Point p) { return {p.x, p.y}; }
Point pt(V a) { return {a.x, a.y}; }

// Whether the cubic with these control points (an error curve) stays within tol of zero;
// tol2 is tol squared.
bool fits_inside(V p0, V p1, V p2, V p3, double tol2, int depth) {
  if (len2(p1) <= tol2 && len2(p2) <= tol2) return true;
  V mid = (p0 + (p1 + p2) * 3 + p3) * 0.125;
  // The midpoint lies on the curve, so one miss there is enough to reject it.
  if (len2(mid) > tol2) return false;
  if (depth >= 16) return true;  // the pieces are tiny; the midpoint check decides
  V d3 = (p3 + p2 - p1 - p0) * 0.125;
  return fits_inside(p0, (p0 + p1) * 0.5, mid - d3, mid, tol2, depth + 1) &&
         fits_inside(mid, mid + d3, (p2 + p3) * 0.5, p3, tol2, depth + 1);
}

constexpr int kMaxPieces = 16;
using Pieces = std::array<std::array<V, 4>, kMaxPieces>;
struct Offs {
  std::array<V, kMaxPieces> v;
  int n = 0;
};

// Splits a cubic into n pieces of equal parameter length.
void split_n(const V c[4], int n, Pieces& out) {
  // Goes to power form, substitutes t = t1 + dt * u so that u runs from 0 to 1 over each piece,
  // then converts back to control points.
  V a = c[3] - c[2] * 3 + c[1] * 3 - c[0];
  V b = (c[2] - c[1] * 2 + c[0]) * 3;
  V cc = (c[1] - c[0]) * 3;
  V d = c[0];
  double dt = 1.0 / n;
  for (int i = 0; i < n; ++i) {
    double t1 = i * dt, t1_2 = t1 * t1;
    V a1 = a * (dt * dt * dt);
    V b1 = (b + a * (3 * t1)) * (dt * dt);
    V c1 = (cc + b * (2 * t1) + a * (3 * t1_2)) * dt;
    V d1 = a * (t1 * t1_2) + b * t1_2 + cc * t1 + d;
    // power basis to Bezier
    V p0 = d1, p1 = c1 * (1.0 / 3) + d1, p2 = (b1 + c1) * (1.0 / 3) + p1, p3 = a1 + d1 + c1 + b1;
    out[i] = {p0, p1, p2, p3};
  }
}

V approx_control(double t, const std::array<V, 4>& c) {
  // Undoes a degree raise from each end and blends the two guesses by t. For a cubic that is
  // really a quadratic, such as 0, 2, 4, 6, both guesses are 3 and t makes no difference.
  V p1 = c[0] + (c[1] - c[0]) * 1.5;
  V p2 = c[3] + (c[2] - c[3]) * 1.5;
  return p1 + (p2 - p1) * t;
}

// The off-curve points of an n-piece quadratic spline for the cubic (its on-curve joins are
// the midpoints of neighbouring off-curve points); false when there is none.
bool make_offs(const V c[4], int n, Offs& offs, Pieces& pieces) {
  offs.n = n;
  if (n == 1) {
    pieces[0] = {c[0], c[1], c[2], c[3]};
    // A single piece must keep both end directions, so its control point is where the end tangents
    // cross. Parallel tangents make den near zero and have no answer. Handling this case apart
    // also keeps n - 1 below from being zero.
    V ab = c[1] - c[0], cd = c[3] - c[2];
    V perp{-ab.y, ab.x};
    double den = perp.x * cd.x + perp.y * cd.y;
    if (std::fabs(den) < 1e-12) return false;
    double h = (perp.x * (c[0].x - c[2].x) + perp.y * (c[0].y - c[2].y)) / den;
    V q = c[2] + cd * h;
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
    offs.v[0] = q;
    return true;
  }
  split_n(c, n, pieces);
  // The blend runs from 0 at the first piece to 1 at the last (0, 0.5, 1 for three), so the outer
  // off-curve points lie on the cubic's own end tangents.
  for (int i = 0; i < n; ++i) offs.v[i] = approx_control(double(i) / (n - 1), pieces[i]);
  return true;
}

// Whether each quadratic piece of the spline stays within tol of its cubic piece.
bool spline_fits(const V c[4], const Offs& offs, const Pieces& pieces, double tol) {
  const int n = offs.n;
  const double tol2 = tol * tol;
  V start = c[0];
  for (int i = 0; i < n; ++i) {
    V end = i + 1 < n ? (offs.v[i] + offs.v[i + 1]) * 0.5 : c[3];
    const auto& p = pieces[i];
    V q = offs.v[i];
    // Raises the quadratic to a cubic and subtracts the cubic piece; the four differences are the
    // control points of the error curve.
    if (!fits_inside(start - p[0], start + (q - start) * (2.0 / 3) - p[1],
                     end + (q - end) * (2.0 / 3) - p[2], end - p[3], tol2, 0))
      return false;
    start = end;
  }
  return true;
}

void emit_spline(Pen& out, const Offs& offs, V end) {
  for (int i = 0; i + 1 < offs.n; ++i)
    out.quad_to(pt(offs.v[i]), pt((offs.v[i] + offs.v[i + 1]) * 0.5));
  out.quad_to(pt(offs.v[offs.n - 1]), pt(end));
}

void cubic_to_quads(Pen& out, const V c[4], double tol, bool round, int depth) {
  Offs offs;
  Pieces pieces;
  if (round) {
    // The fewest pieces win. Rounding comes before the fit test so that the test sees the
    // off-curve points as emitted.
    for (int n = 1; n <= kMaxPieces; ++n) {
      if (!make_offs(c, n, offs, pieces)) continue;
      for (int i = 0; i < offs.n; ++i)
        offs.v[i] = {std::nearbyint(offs.v[i].x), std::nearbyint(offs.v[i].y)};
      if (spline_fits(c, offs, pieces, tol)) {
        emit_spline(out, offs, c[3]);
        return;
      }
    }
  }
  // Unrounded; when the points are rounded later, half the tolerance leaves room for it.
  double fit = round ? tol / 2 : tol;
  for (int n = 1; n <= kMaxPieces; ++n) {
    if (make_offs(c, n, offs, pieces) && spline_fits(c, offs, pieces, fit)) {
      emit_spline(out, offs, c[3]);
      return;
    }
  }
  // Six levels limit the split to 64 parts. The left half goes first because the output pen
  // receives the curves in drawing order.
  if (depth < 6) {
    // de Casteljau halves
    V ab = (c[0] + c[1]) * 0.5, bc = (c[1] + c[2]) * 0.5, cd = (c[2] + c[3]) * 0.5;
    V abc = (ab + bc) * 0.5, bcd = (bc + cd) * 0.5, m = (abc + bcd) * 0.5;
    V left[4] = {c[0], ab, abc, m}, right[4] = {m, bcd, cd, c[3]};
    cubic_to_quads(out, left, tol, round, depth + 1);
    cubic_to_quads(out, right, tol, round, depth + 1);
    return;
  }
  // Degenerate beyond help (not finite): a straight line keeps the contour closed.
  out.line_to(pt(c[3]));
}

}  // namespace

void CubicToQuadPen::cubic_to(Point c1, Point c2, Point p) {
  V c[4] = {v(cur_), v(c1), v(c2), v(p)};
  cubic_to_quads(out_, c, tol_, round_, 0);
  cur_ = p;
}

void ReversePen::move_to(Point p) {
  // Sends out a contour that was never closed before the next one is recorded.
  flush();
  rec_.move_to(p);
}

void ReversePen::close() {
  rec_.close();
  flush();
}

// Emits the recorded contour backwards from the same start point. A move to A with lines to B and
// C comes out as A, C, B: the first line goes to the old end C, then the loop draws to B, and the
// line back to A is left to close().
void ReversePen::flush() {
  if (rec_.segs.empty()) return;
  const auto& s = rec_.segs;
  // s[0] is the move; then segments; maybe a close at the end.
  std::size_t n = s.size();
  bool closed = s.back().kind == Segment::kClose;
  if (closed) --n;
  Point start = s[0].pts[0];
  auto end_of = [&](std::size_t i) { return s[i].pts[s[i].count() - 1]; };
  out_.move_to(start);
  if (n > 1) {
    Point last = end_of(n - 1);
    // Skipped when the contour already ended on its start, where this line would have no length.
    if (!(last == start)) out_.line_to(last);
    for (std::size_t i = n - 1; i >= 1; --i) {
      Point to = end_of(i - 1);
      const Segment& g = s[i];
      switch (g.kind) {
        case Segment::kLine:
          if (i > 1) out_.line_to(to);  // the last line is the closing line
          break;
        case Segment::kQuad:
          out_.quad_to(g.pts[0], to);
          break;
        case Segment::kCubic:
          out_.cubic_to(g.pts[1], g.pts[0], to);
          break;
        default:
          break;
      }
    }
  }
  // An open contour is closed here too. Clearing the record makes a second flush do nothing.
  out_.close();
  rec_.clear();
}

}  // namespace cindral::outline
