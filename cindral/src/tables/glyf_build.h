// TrueType glyf data from pen commands: lines and quadratics (cubics must be approximated
// first), coordinates rounded to integers, on-curve points that are the midpoint of their
// off-curve neighbours left implied.
#pragma once

#include <cstdint>
#include <vector>

#include "io/bytes.h"
#include "outline/pen.h"

namespace cindral::outline {

class GlyfGlyphPen : public Pen {
 public:
  void move_to(Point p) override;
  void line_to(Point p) override { add(p, true, false); }
  void quad_to(Point c, Point p) override;
  void cubic_to(Point c1, Point c2, Point p) override;  // as one quadratic; approximate first
  void close() override;

  // The simple glyph (empty for no contours), with its bounding box; then ready for the next.
  Bytes finish();
  std::int16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  std::uint32_t points = 0, contours = 0;

 private:
  struct P {
    double x, y;
    bool on;
    bool implied_ok;  // an on-curve point that may stay implied
  };
  void add(Point p, bool on, bool implied_ok);
  std::vector<P> done_;  // kept points of the closed contours
  std::vector<std::uint16_t> ends_;
  std::vector<P> cur_;
  std::vector<std::uint8_t> flags_;
  Writer xw_, yw_;
  bool open_ = false;
};

struct GlyfTables {
  Bytes glyf, loca;
  bool long_loca = false;
};

// glyf and loca, short loca when the offsets fit.
GlyfTables assemble_glyf(const std::vector<Bytes>& glyphs);

}  // namespace cindral::outline
