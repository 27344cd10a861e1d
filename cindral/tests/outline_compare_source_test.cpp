// Outlines of a drawing source compared with a written font.
#include <gtest/gtest.h>

#include "build/type1_rebuild.h"
#include "outline/compare.h"
#include "type1_test_support.h"

using namespace cindral;
using namespace cindral::testing;

TEST(OutlineCompareSource, AType1FaceAgreesWithItsRebuildsAndNotWithAnotherFont) {
  auto face = Type1Face::open(read_all(pfb_path("NimbusSans-Regular")));
  auto other = Type1Face::open(read_all(pfb_path("NimbusSans-Bold")));
  ASSERT_TRUE(face && other);
  // Type 1 curves are cubic and TrueType curves quadratic, so for the truetype flavor agreement
  // cannot mean identical control points.
  for (auto flavor : {OutlineFlavor::cff, OutlineFlavor::truetype}) {
    auto own = rebuild_type1(*face, flavor);
    auto foreign = rebuild_type1(*other, flavor);
    ASSERT_TRUE(own && foreign);
    auto same = outline::compare_outlines(*face, face->advances(), own->tables);
    ASSERT_TRUE(same.ok());
    EXPECT_TRUE(same->outlines_agree()) << same->to_json().dump();
    EXPECT_TRUE(same->metrics_agree()) << same->to_json().dump();
    auto differ = outline::compare_outlines(*face, face->advances(), foreign->tables);
    ASSERT_TRUE(differ.ok());
    EXPECT_FALSE(differ->outlines_agree());
    // A floor, not an exact count: some glyphs may have the same width in both fonts.
    EXPECT_GT(differ->advance_mismatches, 100u);
    // advances alone off by one unit
    std::vector<std::uint16_t> shifted = face->advances();
    // Changes a copy, so the face keeps its own widths. With each advance one unit off, the
    // mismatch count must equal the glyph count, which shows that advances get no tolerance and do
    // not affect the outline verdict.
    for (auto& a : shifted) ++a;
    auto off = outline::compare_outlines(*face, shifted, own->tables);
    ASSERT_TRUE(off.ok());
    EXPECT_TRUE(off->outlines_agree());
    EXPECT_EQ(off->advance_mismatches, face->glyph_count());
  }
}
