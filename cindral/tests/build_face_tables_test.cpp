/*
 * Builds the sfnt tables of small synthetic faces, packs them with hand-made glyf and loca tables
 * into a font file, and checks that file twice: ots-sanitize must accept it, and fontTools must
 * read back values worked out by hand. The tables are built before glyf exists, from the face
 * alone, so the rectangles must repeat the glyph boxes of the face in the same order. The two
 * tests that write files delete their directory on the last line, so a fatal assertion leaves the
 * font behind for a look. The last test writes nothing and checks refusals and the size of a name
 * list.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "build/face_tables.h"
#include "build_test_support.h"
#include "type1_test_support.h"

using namespace cindral;
using namespace cindral::testing;

namespace {

// Five glyphs: .notdef, space, A, a glyph without a standard name, and one beyond the BMP.
FaceDescription small_face() {
  FaceDescription f;
  f.units_per_em = 1000;
  f.glyph_names = {".notdef", "space", "A", "A.swash", "u1F600"};
  // Each row is the advance, then xMin, yMin, xMax and yMax, then a flag that is set for the
  // space, which has no outline.
  f.glyphs = {{500, 50, 0, 450, 700, false},
              {250, 0, 0, 0, 0, true},
              {600, 10, -20, 590, 720, false},
              {600, -30, 0, 620, 800, false},
              {600, 0, -200, 600, 600, false}};
  // The codes are out of order and glyph 1 has two of them, while a cmap table needs its codes
  // ascending.
  f.cmap = {{0x41, 2}, {0x20, 1}, {0xE000, 3}, {0x1F600, 4}, {0xA0, 1}};
  f.names.copyright = "Copyright \xc2\xa9 Somebody";
  f.names.family = "Test Sans";
  f.names.subfamily = "Bold Italic";
  f.names.full_name = "Test Sans Bold Italic";
  f.names.postscript_name = "TestSans-BoldItalic";
  f.names.version = "Version 1.000";
  f.names.unique_id = "Test Sans Bold Italic";
  f.italic_angle = -12;
  f.underline_position = -100;
  f.underline_thickness = 50;
  f.weight_class = 700;
  f.bold = f.italic = true;
  f.ascender = 800;
  f.descender = -200;
  f.line_gap = 200;
  f.x_height = 500;
  f.cap_height = 700;
  // Seconds in the epoch of the head table, which starts 2082844800 seconds before the Unix one.
  f.created = f.modified = 3786912000;  // 2024
  return f;
}

// The arrays are compared by position in the first test, so a value added here needs its
// counterpart there in the same place. JSON keys are strings, hence str() around codes and name
// IDs.
const char* kReadBack = R"(
import sys, json
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
os2 = f['OS/2']; hh = f['hhea']; hd = f['head']; post = f['post']
print(json.dumps({
  'order': f.getGlyphOrder(),
  'cmap': {str(k): v for k, v in f.getBestCmap().items()},
  'subtables': [[t.platformID, t.platEncID, t.format] for t in f['cmap'].tables],
  'hmtx': [list(f['hmtx'][g]) for g in f.getGlyphOrder()],
  'hmetrics': hh.numberOfHMetrics,
  'hhea': [hh.ascent, hh.descent, hh.lineGap, hh.advanceWidthMax, hh.minLeftSideBearing,
           hh.minRightSideBearing, hh.xMaxExtent, hh.caretSlopeRise, hh.caretSlopeRun],
  'head': [hd.unitsPerEm, hd.xMin, hd.yMin, hd.xMax, hd.yMax, hd.macStyle, hd.indexToLocFormat],
  'os2': [os2.version, os2.xAvgCharWidth, os2.usWeightClass, os2.fsSelection,
          os2.usFirstCharIndex, os2.usLastCharIndex, os2.ulUnicodeRange1, os2.ulUnicodeRange2,
          os2.usWinAscent, os2.usWinDescent, os2.sxHeight, os2.sCapHeight],
  'post': [post.formatType, post.italicAngle, post.underlinePosition, post.isFixedPitch],
  'names': {str(r.nameID): r.toUnicode() for r in f['name'].names},
  'maxp': [f['maxp'].numGlyphs, getattr(f['maxp'], 'maxPoints', None)],
}))
)";

}  // namespace

TEST(BuildFaceTables, TrueTypeFontReadsBackThroughFontToolsAndOts) {
  auto dir = fresh_dir("build-tt");
  FaceDescription face = small_face();
  TrueTypeProfile profile;
  profile.max_points = 4;
  profile.max_contours = 1;
  auto tables = build_face_tables(face, OutlineFlavor::truetype, profile, true);
  ASSERT_TRUE(tables) << tables.error().params.dump();
  auto [glyf, loca] = rectangle_glyf({{50, 0, 450, 700},
                                      {0, 0, 0, 0},
                                      {10, -20, 590, 720},
                                      {-30, 0, 620, 800},
                                      {0, -200, 600, 600}});
  tables->emplace_back("glyf", glyf);
  tables->emplace_back("loca", loca);
  auto path = dir / "t.ttf";
  write_all(path, pack_sfnt(tables.value(), 0x00010000));
  EXPECT_EQ(ots_problems(path), "");
  auto j = fonttools_json(dir, kReadBack, {path});
  ASSERT_FALSE(j.contains("error")) << j["error"].get<std::string>();
  EXPECT_EQ(j["order"], nlohmann::json(face.glyph_names));
  EXPECT_EQ(j["cmap"], nlohmann::json({{"32", "space"},
                                       {"65", "A"},
                                       {"160", "space"},
                                       {"57344", "A.swash"},
                                       {"128512", "u1F600"}}));
  EXPECT_EQ(j["subtables"], nlohmann::json({{0, 3, 4}, {0, 4, 12}, {3, 1, 4}, {3, 10, 12}}));
  EXPECT_EQ(j["hmtx"], nlohmann::json({{500, 50}, {250, 0}, {600, 10}, {600, -30}, {600, 0}}));
  // The last three advances are all 600, so hmtx stores only the first of them in full: 500, 250,
  // 600.
  EXPECT_EQ(j["hmetrics"], 3);
  // The smallest right side bearing is 600 - 620 = -20, from A.swash. The caret slope follows the
  // italic angle: 1000 * tan(12 degrees) is about 213.
  EXPECT_EQ(j["hhea"], nlohmann::json({800, -200, 200, 600, -30, -20, 620, 1000, 213}));
  EXPECT_EQ(j["head"], nlohmann::json({1000, -30, -200, 620, 800, 3, 1}));
  // The average advance is (500 + 250 + 3 * 600) / 5 = 510. The last character index has 16 bits,
  // so 0x1F600 is recorded as 0xFFFF. The range bits stand for Basic Latin and Latin-1 in the
  // first word, and for codes beyond the BMP and private use in the second.
  EXPECT_EQ(j["os2"], nlohmann::json({4, 510, 700, 1 | 32 | 128, 0x20, 0xFFFF, 0x3,
                                      (1 << 25) | (1 << 28), 800, 200, 500, 700}));
  EXPECT_EQ(j["post"], nlohmann::json({2.0, -12.0, -100, 0}));
  EXPECT_EQ(j["names"]["0"], "Copyright \u00a9 Somebody");
  EXPECT_EQ(j["names"]["6"], "TestSans-BoldItalic");
  EXPECT_FALSE(j["names"].contains("16"));
  EXPECT_EQ(j["maxp"], nlohmann::json({5, 4}));
  std::filesystem::remove_all(dir);
}

TEST(BuildFaceTables, CmapFormat4CoversScatteredAndDenseMappings) {
  auto dir = fresh_dir("build-cmap");
  // Runs with a constant delta, runs with scattered glyphs, and a code next to 0xFFFF.
  std::vector<CmapEntry> cmap;
  std::vector<std::string> names = {".notdef"};
  std::vector<GlyphMetrics> glyphs = {{500, 0, 0, 100, 100, false}};
  std::vector<std::array<std::int16_t, 4>> boxes = {{0, 0, 100, 100}};
  auto add = [&](std::uint32_t code, std::uint16_t glyph) { cmap.push_back({code, glyph}); };
  for (std::uint16_t g = 1; g <= 300; ++g) {
    names.push_back("g" + std::to_string(g));
    glyphs.push_back({500, 0, 0, 100, 100, false});
    boxes.push_back({0, 0, 100, 100});
  }
  for (std::uint32_t c = 0x20; c < 0x7F; ++c) add(c, static_cast<std::uint16_t>(c - 0x1F));
  // Codes rise from 0x400 to 0x44F while glyphs fall from 300 to 221, so the difference between
  // glyph and code changes at each step and no single delta fits the run.
  for (std::uint32_t c = 0x400; c < 0x450; ++c)
    add(c, static_cast<std::uint16_t>(300 - (c - 0x400)));
  add(0xFFFE, 7);
  add(0x10000, 8);
  FaceDescription face;
  face.glyph_names = names;
  face.glyphs = glyphs;
  face.cmap = cmap;
  face.names.family = "Cmap";
  face.names.postscript_name = "Cmap";
  auto tables = build_face_tables(face, OutlineFlavor::truetype, {4, 1}, true);
  ASSERT_TRUE(tables);
  auto [glyf, loca] = rectangle_glyf(boxes);
  tables->emplace_back("glyf", glyf);
  tables->emplace_back("loca", loca);
  auto path = dir / "c.ttf";
  write_all(path, pack_sfnt(tables.value(), 0x00010000));
  EXPECT_EQ(ots_problems(path), "");
  // Asks for subtable (3, 1) by name, since getBestCmap would prefer the format 12 one and leave
  // format 4 untested. Code 0x10000 cannot be in it, which is why the expected map stops at
  // 0xFFFF.
  auto j = fonttools_json(dir, R"(
import sys, json
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
t = f['cmap'].getcmap(3, 1)
print(json.dumps({str(k): f.getGlyphID(v) for k, v in t.cmap.items()}))
)",
                          {path});
  ASSERT_FALSE(j.contains("error")) << j["error"].get<std::string>();
  nlohmann::json expected = nlohmann::json::object();
  for (const auto& e : cmap)
    if (e.code <= 0xFFFF) expected[std::to_string(e.code)] = e.glyph;
  EXPECT_EQ(j, expected);
  std::filesystem::remove_all(dir);
}

TEST(BuildFaceTables, RefusesFacesItCannotWrite) {
  FaceDescription empty;
  EXPECT_EQ(build_face_tables(empty, OutlineFlavor::cff).error().code, "rebuild_failed");
  // 20000 scattered BMP codes need more than format 4's 64 KiB.
  std::vector<CmapEntry> sparse;
  // With a gap of two after each code, a segment per code takes 20000 * 8 = 160000 bytes, and one
  // segment across the gaps still takes about 60000 * 2 = 120000. Both exceed the 16-bit length
  // field.
  for (std::uint32_t c = 0; c < 20000; ++c)
    sparse.push_back({c * 3, static_cast<std::uint16_t>(c)});
  EXPECT_EQ(build_cmap(sparse).error().code, "rebuild_failed");
  // In post version 2 the indexes below 258 mean these standard names, and custom names start at
  // 258, so the count is part of the format.
  EXPECT_EQ(mac_standard_glyph_names().size(), 258u);
}
