// Type 2 charstrings from pen commands: lines and cubics (quadratics must be turned into cubics
// first), relative operators chosen for size, coordinates exact to 1/65536 unit.
#pragma once

#include <optional>

#include "io/bytes.h"
#include "outline/pen.h"

namespace cindral::outline {

class CharStringPen : public Pen {
 public:
  // `width` is written (relative to nominalWidthX) when given.
  explicit CharStringPen(std::optional<double> width_arg) : width_(width_arg) {}
  void move_to(Point p) override;
  void line_to(Point p) override;
  void quad_to(Point c, Point p) override;  // exact cubic
  void cubic_to(Point c1, Point c2, Point p) override;
  void close() override {}
  // The finished charstring, ending in endchar.
  Bytes finish();
  // Byte ranges [begin, end) of the finished charstring that hold each contour after its
  // moveto: relative operators only, so equal contours anywhere have equal bytes.
  const std::vector<std::pair<std::size_t, std::size_t>>& contour_bodies() const { return bodies_; }

 private:
  using Fixed = std::int64_t;  // 16.16
  struct Op {
    int kind;  // 0 line, 1 curve
    Fixed d[6];
  };
  void flush();
  void number(Fixed v);
  void op(std::uint8_t code);
  Fixed fx(double v) const;

  std::optional<double> width_;
  Writer out_;
  std::vector<Op> pending_;
  std::vector<std::pair<std::size_t, std::size_t>> bodies_;
  std::size_t body_start_ = 0;
  bool in_body_ = false;
  Fixed cx_ = 0, cy_ = 0;
  Point cur_;
  int args_ = 0;
};

// Moves contours that occur in several charstrings into local subroutines: each body is
// replaced by a call where that saves bytes. Gives the subroutines (ending in return).
std::vector<Bytes> share_contours(
    std::vector<Bytes>& charstrings,
    const std::vector<std::vector<std::pair<std::size_t, std::size_t>>>& bodies);

// Encodes one number of a CFF DICT: an integer, or a real for fractional values.
void dict_number(Writer& w, double v);
// A DICT integer in the fixed five-byte form, for offsets patched later.
void dict_int5(Writer& w, std::int32_t v);

}  // namespace cindral::outline
