/*
 * Draws glyphs from glyf tables and through FreeType and compares the results. Small fonts built
 * by the fixtures pin down exact path strings for implied points and components, and the refusal
 * of damaged data. Real fonts are read by both GlyfSource and FreeTypeSource and compared glyph by
 * glyph. The last test goes through open_outline_source, which takes a table map and an optional
 * instance name.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "outline/ft_source.h"
#include "outline_fixtures.h"
#include "tables/glyf_source.h"

using namespace cindral;
using namespace cindral::outline;
using namespace cindral::outline::testing;

namespace {

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Folds success and failure into one string, so an unexpected error shows its code and params in
// the failed comparison.
std::string draw(const OutlineSource& s, std::uint32_t gid) {
  RecordingPen r;
  Status st = s.draw(gid, r);
  return st.ok() ? describe(r) : "error " + st.error().code + " " + st.error().params.dump();
}

const TContour kSquare = {{0, 0, true}, {0, 100, true}, {100, 100, true}, {100, 0, true}};
const TContour kRound = {{0, 50, false}, {50, 100, false}, {100, 50, false}, {50, 0, false}};
const TContour kMixed = {{10, 0, false}, {0, 0, true}, {0, 10, false}, {10, 10, false}};

}  // namespace

TEST(GlyfSource, DrawsSimpleGlyphsWithImpliedPoints) {
  TableMap t =
      glyf_font({Bytes{}, simple_glyph({kSquare}), simple_glyph({kRound}), simple_glyph({kMixed})});
  auto src = GlyfSource::open(t);
  ASSERT_TRUE(src.ok());
  EXPECT_EQ(draw(*src, 0), "");
  EXPECT_EQ(draw(*src, 1), "M0,0 L0,100 L100,100 L100,0 Z");
  // all off-curve: starts at the implied point between the last and the first
  EXPECT_EQ(draw(*src, 2), "M25,25 Q0,50 25,75 Q50,100 75,75 Q100,50 75,25 Q50,0 25,25 Z");
  // The contour starts at its on-curve point (0,0), though that is stored second. Neighbouring
  // off-curve points imply an on-curve midpoint: (0,10) and (10,10) give (5,10), (10,10) and
  // (10,0) give (10,5).
  EXPECT_EQ(draw(*src, 3), "M0,0 Q0,10 5,10 Q10,10 10,5 Q10,0 0,0 Z");
}

TEST(GlyfSource, ResolvesComponentsWithOffsetsScaleAndPointMatching) {
  // The last flag of a component turns its two numbers from an offset into point numbers: 2 in the
  // outline built so far and 0 in the component being added.
  TableMap t = glyf_font({simple_glyph({kSquare}), composite_glyph({{0, 10, 20}, {0, 0, 0, 0.5}}),
                          composite_glyph({{0, 0, 0}, {0, 2, 0, 1.0, true}})});
  auto src = GlyfSource::open(t);
  ASSERT_TRUE(src.ok());
  EXPECT_TRUE(src->is_composite(1));
  EXPECT_FALSE(src->is_composite(0));
  EXPECT_EQ(draw(*src, 1), "M10,20 L10,120 L110,120 L110,20 Z M0,0 L0,50 L50,50 L50,0 Z");
  // the second square's point 0 lands on the first square's point 2 (100,100)
  EXPECT_EQ(draw(*src, 2), "M0,0 L0,100 L100,100 L100,0 Z M100,100 L100,200 L200,200 L200,100 Z");
}

TEST(GlyfSource, RefusesBrokenGlyphsNamingTheTable) {
  Bytes truncated = simple_glyph({kSquare});
  truncated.resize(truncated.size() - 3);
  Bytes bad_repeat = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0x09, 5};
  std::vector<Bytes> glyphs = {composite_glyph({{0, 0, 0}}),  // loops on itself
                               composite_glyph({{2, 0, 0}}),
                               composite_glyph({{1, 0, 0}}),
                               truncated,
                               bad_repeat,
                               composite_glyph({{99, 0, 0}}),
                               composite_glyph({{3, 0, 0}, {3, 50, 0, 1.0, true}}),
                               composite_glyph({{8, 0, 0}})};
  // a fan of components 15 levels deep: 8^15 visits without a budget
  for (std::uint16_t level = 0; level < 15; ++level)
    glyphs.push_back(composite_glyph(std::vector<Component>(8, {std::uint16_t(9 + level), 0, 0})));
  // The fan must end in a valid glyph: level 14 points to glyph 9 + 14 = 23, which is this empty
  // one. What stops glyph 7 is then the number of visits, not a bad reference.
  glyphs.push_back(Bytes{});
  TableMap t = glyf_font(glyphs);
  auto src = GlyfSource::open(t);
  ASSERT_TRUE(src.ok());
  // Glyph 2 is the other half of the loop with glyph 1, and 99 lies beyond the font's 24 glyphs.
  for (std::uint32_t g : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 99u}) {
    RecordingPen r;
    Status s = src->draw(g, r);
    ASSERT_FALSE(s.ok()) << g;
    EXPECT_EQ(s.error().code, "corrupt_table");
    EXPECT_EQ(s.error().params["table"], "glyf") << g;
    if (g == 7) {
      EXPECT_EQ(s.error().params["reason"], "too many components");
    }
  }
  TableMap short_loca = t;
  // 24 glyphs need 25 offsets, which take 50 bytes even in the short format.
  short_loca[tag("loca")].resize(8);
  EXPECT_EQ(GlyfSource::open(short_loca).error().params["table"], "loca");
  TableMap bad_head = t;
  // Byte 51 is the low byte of indexToLocFormat, which may be 0 or 1.
  bad_head[tag("head")][51] = 7;
  EXPECT_EQ(GlyfSource::open(bad_head).error().params["table"], "head");
}

// Our glyf reader and FreeType's agree on every glyph of real fonts.
TEST(GlyfSource, AgreesWithFreeTypeOnRealFonts) {
  for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf"}) {
    Bytes font = read_file(path);
    ASSERT_FALSE(font.empty()) << path;
    auto tables = read_sfnt_tables(font);
    ASSERT_TRUE(tables.ok());
    auto ours = GlyfSource::open(*tables);
    auto ft = FreeTypeSource::open(font);
    ASSERT_TRUE(ours.ok() && ft.ok());
    ASSERT_EQ(ours->glyph_count(), (*ft)->glyph_count());
    for (std::uint32_t g = 0; g < ours->glyph_count(); ++g) {
      BoundsPen a, b;
      RecordingPen ra, rb;
      ASSERT_TRUE(ours->draw(g, a).ok());
      ASSERT_TRUE((*ft)->draw(g, b).ok());
      ASSERT_EQ(a.exact.empty, b.exact.empty) << g;
      if (a.exact.empty) continue;
      // FreeType rounds implied midpoints and scaled components to integers
      double tol = ours->is_composite(g) ? 1.0 : 0.5;
      // FreeType moves a glyph whose xMin differs from its hmtx sidebearing; compare widths
      EXPECT_NEAR(a.exact.x_max - a.exact.x_min, b.exact.x_max - b.exact.x_min, 2 * tol)
          << path << " " << g;
      // Each vertical edge gets a single tolerance; the width above gets two because both of its
      // edges may be off.
      EXPECT_NEAR(a.exact.y_min, b.exact.y_min, tol) << g;
      EXPECT_NEAR(a.exact.y_max, b.exact.y_max, tol) << g;
      ours->draw(g, ra);
      (*ft)->draw(g, rb);
      // Equal bounds can hide a lost inner contour, so the contours are counted too.
      EXPECT_EQ(ra.contour_count(), rb.contour_count()) << g;
    }
  }
}

TEST(FreeTypeSource, ReadsCffAndRefusesUnknownInstances) {
  Bytes font = read_file("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf");
  auto tables = read_sfnt_tables(font);
  ASSERT_TRUE(tables.ok());
  auto src = open_outline_source(*tables);
  ASSERT_TRUE(src.ok());
  EXPECT_EQ((*src)->kind(), "CFF ");
  RecordingPen r;
  ASSERT_TRUE((*src)->draw(36, r).ok());
  EXPECT_GT(r.contour_count(), 0u);
  bool cubic = false;
  for (auto& s : r.segs) cubic |= s.kind == Segment::kCubic;
  // A glyph made of straight lines has no cubic, so more than three segments also counts as a real
  // outline.
  EXPECT_TRUE(cubic || r.segs.size() > 3);
  auto inst = open_outline_source(*tables, "Bold");
  ASSERT_FALSE(inst.ok());
  EXPECT_EQ(inst.error().code, "no_such_instance");
  EXPECT_EQ(inst.error().params["instance"], "Bold");
  TableMap none = *tables;
  none.erase(tag("CFF "));
  EXPECT_EQ(open_outline_source(none).error().code, "missing_outlines");
}
