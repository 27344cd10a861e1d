// TrueType glyf outlines, read exactly: implied on-curve points, composites with their
// transforms and point matching, bounded depth and size.
#pragma once

#include <cstdint>
#include <vector>

#include "outline/source.h"

namespace cindral::outline {

// A glyph's points in TrueType order, composites resolved.
struct GlyfPoints {
  std::vector<Point> pts;
  std::vector<bool> on;
  std::vector<std::uint32_t> ends;  // last point index of each contour
};

class GlyfSource : public OutlineSource {
 public:
  static constexpr int kMaxDepth = 16;
  static constexpr std::size_t kMaxPoints = 1u << 20;
  static constexpr std::size_t kMaxComponents = 1u << 16;  // component records per glyph

  // glyf and loca as stored, head for indexToLocFormat, maxp for numGlyphs.
  static Result<GlyfSource> open(ByteSpan glyf, ByteSpan loca, ByteSpan head, ByteSpan maxp);
  static Result<GlyfSource> open(const TableMap& tables);

  std::uint32_t glyph_count() const override { return num_glyphs_; }
  Status draw(std::uint32_t gid, Pen& pen) const override;
  bool is_composite(std::uint32_t gid) const override;
  std::string kind() const override { return "glyf"; }

  Result<GlyfPoints> points(std::uint32_t gid) const;
  // How far rasterizers move the glyph horizontally: hmtx lsb minus the glyph's stored xMin
  // (0 for a glyph without outline); components keep their raw coordinates.
  double lsb_shift(std::uint32_t gid, std::int16_t lsb) const;
  // Whether the glyph's own record carries TrueType instructions.
  bool has_instructions(std::uint32_t gid) const;
  // The glyph's bytes in glyf (empty for a glyph without outline).
  Result<ByteSpan> glyph_data(std::uint32_t gid) const;

 private:
  Status load(std::uint32_t gid, int depth, GlyfPoints& out, std::size_t& budget) const;
  ByteSpan glyf_, loca_;
  bool long_loca_ = false;
  std::uint32_t num_glyphs_ = 0;
};

// Draws TrueType points (contours of on- and off-curve points) into a pen.
void draw_points(const GlyfPoints& g, Pen& pen);

}  // namespace cindral::outline
