#include <gtest/gtest.h>
#include <unistd.h>

#include "build/type1_description.h"
#include "build/type1_rebuild.h"
#include "build_test_support.h"
#include "outline/table_map.h"
#include "type1_test_support.h"

using namespace cindral;
using namespace cindral::testing;

namespace {

// Compares every glyph of each rebuilt font with the Type 1 original as fontTools reads it.
const char* kCompare = R"(
import sys, json
from fontTools.ttLib import TTFont
from fontTools.t1Lib import T1Font
from fontTools.pens.boundsPen import BoundsPen
out = []
args = sys.argv[1:]
for i in range(0, len(args), 2):
    pfb, built = args[i], args[i + 1]
    t1 = T1Font(pfb); t1.parse()
    t1gs = t1.getGlyphSet()
    f = TTFont(built)
    gs = f.getGlyphSet()
    worst, missing = 0.0, []
    for name in f.getGlyphOrder():
        if name not in t1gs:
            missing.append(name); continue
        a, b = BoundsPen(t1gs), BoundsPen(gs)
        t1gs[name].draw(a); gs[name].draw(b)
        if (a.bounds is None) != (b.bounds is None):
            worst = max(worst, 1e9); continue
        if a.bounds:
            worst = max(worst, max(abs(x - y) for x, y in zip(a.bounds, b.bounds)))
    cmap = f.getBestCmap()
    out.append({
        'glyphs': len(f.getGlyphOrder()), 'worst': worst, 'missing': missing,
        'outlines': 'CFF ' if 'CFF ' in f else 'glyf',
        'A': cmap.get(0x41), 'euro': cmap.get(0x20AC),
        'names': {str(r.nameID): r.toUnicode() for r in f['name'].names},
        'width_A': f['hmtx']['A'][0] if 'A' in f['hmtx'].metrics else None,
        'post': f['post'].formatType, 'weight': f['OS/2'].usWeightClass,
        'fsSelection': f['OS/2'].fsSelection,
    })
print(json.dumps(out))
)";

}  // namespace

TEST(BuildType1Rebuild, RealFontsRebuildToCffAndTrueTypeThatPassOtsAndMatchTheOriginal) {
  auto dir = fresh_dir("t1rebuild");
  const std::vector<std::string> fonts = {"NimbusSans-Regular", "URWGothic-DemiOblique",
                                          "StandardSymbolsPS", "NimbusMonoPS-BoldItalic"};
  std::vector<std::filesystem::path> args;
  std::vector<std::size_t> glyph_counts;
  for (const std::string& name : fonts) {
    auto pfb = dir / (name + ".pfb");
    std::filesystem::copy_file(pfb_path(name), pfb);
    std::filesystem::copy_file(afm_path(name), dir / (name + ".afm"));
    auto face = Type1Face::open(read_all(pfb), pfb);
    ASSERT_TRUE(face) << name << face.error().params.dump();
    for (auto flavor : {OutlineFlavor::cff, OutlineFlavor::truetype}) {
      auto built = rebuild_type1(*face, flavor, 3786912000);
      ASSERT_TRUE(built) << name << built.error().code << built.error().params.dump();
      auto out = dir / (name + (flavor == OutlineFlavor::cff ? ".otf" : ".ttf"));
      write_all(out, outline::write_sfnt(built->tables));
      EXPECT_EQ(ots_problems(out), "") << out;
      args.push_back(pfb);
      args.push_back(out);
      glyph_counts.push_back(face->glyph_count());
      EXPECT_EQ(built->notes.at(0)["code"], "kerning_from_sidecar");
    }
  }
  auto j = fonttools_json(dir, kCompare, args);
  ASSERT_TRUE(j.is_array()) << j.dump();
  ASSERT_EQ(j.size(), glyph_counts.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    const auto& r = j[i];
    SCOPED_TRACE(args[2 * i + 1].filename().string());
    EXPECT_EQ(r["glyphs"], glyph_counts[i]);
    EXPECT_EQ(r["missing"], nlohmann::json::array());
    // Exact for CFF; TrueType within the redraw tolerance and the integer grid.
    EXPECT_LE(r["worst"].get<double>(), r["outlines"] == "CFF " ? 0.5 : 2.0);
    EXPECT_EQ(r["outlines"], i % 2 == 0 ? "CFF " : "glyf");
    EXPECT_EQ(r["post"], i % 2 == 0 ? 3.0 : 2.0);
  }
  EXPECT_EQ(j[0]["A"], "A");
  EXPECT_EQ(j[0]["euro"], "Euro");
  EXPECT_EQ(j[0]["width_A"], 667);
  EXPECT_EQ(j[0]["names"]["1"], "Nimbus Sans");
  EXPECT_EQ(j[0]["names"]["2"], "Regular");
  EXPECT_EQ(j[0]["names"]["6"], "NimbusSans-Regular");
  EXPECT_EQ(j[2]["names"]["1"], "URW Gothic Demi");
  EXPECT_EQ(j[2]["names"]["2"], "Italic");
  EXPECT_EQ(j[2]["names"]["17"], "Demi Oblique");
  EXPECT_EQ(j[2]["weight"], 600);
  EXPECT_EQ(j[2]["fsSelection"], 1 | 128);
  EXPECT_EQ(j[6]["names"]["2"], "Bold Italic");
  EXPECT_EQ(j[6]["fsSelection"], 1 | 32 | 128);
  std::filesystem::remove_all(dir);
}

TEST(BuildType1Rebuild, StyleNamesFromTheFontDictionary) {
  struct Case {
    const char* family;
    const char* full;
    const char* weight;
    double angle;
    const char* id1;
    const char* id2;
    const char* id17;
    int weight_class;
  };
  const Case cases[] = {
      {"Nimbus Sans", "Nimbus Sans", "Regular", 0, "Nimbus Sans", "Regular", "", 400},
      {"Nimbus Sans", "Nimbus Sans Bold Italic", "Bold", -12, "Nimbus Sans", "Bold Italic", "",
       700},
      {"URW Bookman", "URW Bookman Light", "Light", 0, "URW Bookman Light", "Regular", "Light",
       300},
      {"C059", "C059 Roman", "Roman", 0, "C059", "Regular", "", 400},
      {"Test", "Other Name", "Black", -10, "Test Black", "Italic", "Black Italic", 900},
      {"", "", "Medium", 0, "Fallback Medium", "Regular", "Medium", 500},
  };
  for (const Case& c : cases) {
    Type1Font font;
    font.font_name = "Fallback-Medium";
    font.family_name = c.family;
    font.full_name = c.full;
    font.weight = c.weight;
    font.italic_angle = c.angle;
    Type1Style s = type1_style(font);
    EXPECT_EQ(s.family, c.id1) << c.full;
    EXPECT_EQ(s.subfamily, c.id2) << c.full;
    EXPECT_EQ(s.typographic_subfamily, c.id17) << c.full;
    EXPECT_EQ(s.weight_class, c.weight_class) << c.full;
  }
}

TEST(BuildType1Rebuild, TheSameFaceGivesTheSameBytes) {
  Bytes pfb = read_all(pfb_path("Z003-MediumItalic"));
  auto a = Type1Face::open(pfb);
  auto b = Type1Face::open(pfb);
  ASSERT_TRUE(a && b);
  for (auto flavor : {OutlineFlavor::cff, OutlineFlavor::truetype}) {
    auto x = rebuild_type1(*a, flavor, 42), y = rebuild_type1(*b, flavor, 42);
    ASSERT_TRUE(x && y);
    EXPECT_EQ(outline::write_sfnt(x->tables), outline::write_sfnt(y->tables));
  }
}
