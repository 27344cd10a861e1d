// The one outline interface: every outline source draws into a Pen, every sink is a Pen.
// Coordinates are font units. A contour is move_to, segments, close; every contour is closed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace cindral::outline {

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

class Pen {
 public:
  virtual ~Pen() = default;
  virtual void move_to(Point p) = 0;
  virtual void line_to(Point p) = 0;
  virtual void quad_to(Point c, Point p) = 0;
  virtual void cubic_to(Point c1, Point c2, Point p) = 0;
  virtual void close() = 0;
};

// One drawing command, as recorded.
struct Segment {
  enum Kind : std::uint8_t { kMove, kLine, kQuad, kCubic, kClose };
  Kind kind;
  Point pts[3];  // the segment's points; its end point last
  int count() const { return kind == kQuad ? 2 : kind == kCubic ? 3 : kind == kClose ? 0 : 1; }
};

// Records the commands; replays them into another pen.
class RecordingPen : public Pen {
 public:
  void move_to(Point p) override { segs.push_back({Segment::kMove, {p}}); }
  void line_to(Point p) override { segs.push_back({Segment::kLine, {p}}); }
  void quad_to(Point c, Point p) override { segs.push_back({Segment::kQuad, {c, p}}); }
  void cubic_to(Point c1, Point c2, Point p) override {
    segs.push_back({Segment::kCubic, {c1, c2, p}});
  }
  void close() override { segs.push_back({Segment::kClose, {}}); }
  void replay(Pen& out) const;
  void clear() { segs.clear(); }
  std::size_t contour_count() const;

  std::vector<Segment> segs;
};

struct Bounds {
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  bool empty = true;
  void add(Point p);
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Control-point bounds and exact bounds (curve extrema included) of everything drawn.
class BoundsPen : public Pen {
 public:
  void move_to(Point p) override;
  void line_to(Point p) override;
  void quad_to(Point c, Point p) override;
  void cubic_to(Point c1, Point c2, Point p) override;
  void close() override {}

  Bounds control;
  Bounds exact;

 private:
  Point cur_;
};

// A stable 64-bit hash of an outline: the command kinds and every point rounded to the
// quantum (1 font unit by default), contour by contour. The same outline in any container
// gives the same digest.
class DigestPen : public Pen {
 public:
  explicit DigestPen(double quantum = 1.0) : quantum_(quantum) {}
  void move_to(Point p) override { op(1, {p}); }
  void line_to(Point p) override { op(2, {p}); }
  void quad_to(Point c, Point p) override { op(3, {c, p}); }
  void cubic_to(Point c1, Point c2, Point p) override { op(4, {c1, c2, p}); }
  void close() override { op(5, {}); }
  // Separates glyphs when one pen digests a whole font.
  void end_glyph() { op(6, {}); }
  std::uint64_t value() const { return hash_; }
  std::string hex() const;

 private:
  void op(std::uint8_t kind, std::initializer_list<Point> pts);
  void mix(std::uint64_t v);
  double quantum_;
  std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

// Applies an affine transform (xx, yx, xy, yy, dx, dy: x' = xx*x + xy*y + dx,
// y' = yx*x + yy*y + dy) and passes the result on.
class TransformPen : public Pen {
 public:
  TransformPen(Pen& out, double xx, double yx, double xy, double yy, double dx, double dy)
      : out_(out), m_{xx, yx, xy, yy, dx, dy} {}
  void move_to(Point p) override { out_.move_to(map(p)); }
  void line_to(Point p) override { out_.line_to(map(p)); }
  void quad_to(Point c, Point p) override { out_.quad_to(map(c), map(p)); }
  void cubic_to(Point c1, Point c2, Point p) override { out_.cubic_to(map(c1), map(c2), map(p)); }
  void close() override { out_.close(); }

 private:
  Point map(Point p) const {
    return {m_[0] * p.x + m_[2] * p.y + m_[4], m_[1] * p.x + m_[3] * p.y + m_[5]};
  }
  Pen& out_;
  double m_[6];
};

// Turns every quadratic segment into the exactly equal cubic.
class QuadToCubicPen : public Pen {
 public:
  explicit QuadToCubicPen(Pen& out) : out_(out) {}
  void move_to(Point p) override { out_.move_to(cur_ = p); }
  void line_to(Point p) override { out_.line_to(cur_ = p); }
  void quad_to(Point c, Point p) override;
  void cubic_to(Point c1, Point c2, Point p) override { out_.cubic_to(c1, c2, cur_ = p); }
  void close() override { out_.close(); }

 private:
  Pen& out_;
  Point cur_;
};

// Replaces every cubic segment by quadratic segments that stay within `tolerance` of it
// (distance in font units); a spline of n quadratics joins at the midpoints of its control
// points, as TrueType implies them. With `round_controls` the control points are put on the
// integer grid before the fit is checked, so the rounded spline keeps the tolerance.
class CubicToQuadPen : public Pen {
 public:
  CubicToQuadPen(Pen& out, double tolerance, bool round_controls = false)
      : out_(out), tol_(tolerance), round_(round_controls) {}
  void move_to(Point p) override { out_.move_to(cur_ = p); }
  void line_to(Point p) override { out_.line_to(cur_ = p); }
  void quad_to(Point c, Point p) override { out_.quad_to(c, cur_ = p); }
  void cubic_to(Point c1, Point c2, Point p) override;
  void close() override { out_.close(); }

 private:
  Pen& out_;
  double tol_;
  bool round_;
  Point cur_;
};

// Buffers each contour and passes it on reversed, starting at the same point; turns
// PostScript contour direction into TrueType's and back.
class ReversePen : public Pen {
 public:
  explicit ReversePen(Pen& out) : out_(out) {}
  void move_to(Point p) override;
  void line_to(Point p) override { rec_.line_to(p); }
  void quad_to(Point c, Point p) override { rec_.quad_to(c, p); }
  void cubic_to(Point c1, Point c2, Point p) override { rec_.cubic_to(c1, c2, p); }
  void close() override;

 private:
  void flush();
  Pen& out_;
  RecordingPen rec_;
};

// Rounds every coordinate to an integer (the glyf grid) and passes it on.
class RoundPen : public Pen {
 public:
  explicit RoundPen(Pen& out) : out_(out) {}
  void move_to(Point p) override { out_.move_to(r(p)); }
  void line_to(Point p) override { out_.line_to(r(p)); }
  void quad_to(Point c, Point p) override { out_.quad_to(r(c), r(p)); }
  void cubic_to(Point c1, Point c2, Point p) override { out_.cubic_to(r(c1), r(c2), r(p)); }
  void close() override { out_.close(); }

 private:
  static Point r(Point p);
  Pen& out_;
};

}  // namespace cindral::outline
