/*
 * Rebuilds Type 1 fonts as CFF and TrueType fonts and holds the results against their sources. The
 * usual path opens a face, runs rebuild_type1 for both flavors, writes each sfnt into a fresh
 * directory, lets ots-sanitize judge it, and passes the collected paths to one fontTools run. The
 * answers come back in argument order and are found by index arithmetic, so the flavor loops must
 * keep CFF before TrueType. Style names, repeatable bytes and the limits of hint values are tested
 * without such a script.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "build/type1_description.h"
#include "build/type1_rebuild.h"
#include "build_test_support.h"
#include "outline/table_map.h"
#include "tables/cff_read.h"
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

// Four fonts in two flavors give eight results: result i belongs to font i / 2, and an even i is
// the CFF one. The fixed indexes at the end rely on this, j[2] being URWGothic-DemiOblique as CFF
// and j[6] NimbusMonoPS-BoldItalic as CFF. Adding a font anywhere but at the end of the list
// shifts them.
TEST(BuildType1Rebuild, RealFontsRebuildToCffAndTrueTypeThatPassOtsAndMatchTheOriginal) {
  auto dir = fresh_dir("t1rebuild");
  const std::vector<std::string> fonts = {"NimbusSans-Regular", "URWGothic-DemiOblique",
                                          "StandardSymbolsPS", "NimbusMonoPS-BoldItalic"};
  std::vector<std::filesystem::path> args;
  std::vector<std::size_t> glyph_counts;
  for (const std::string& name : fonts) {
    // The AFM must lie beside the font under the same stem before the face is opened, because open
    // is given the path and takes the kerning from that neighbor. The kerning_from_sidecar note
    // checked below depends on it.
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
      // Pushed once per output, not once per font, to stay parallel to the JSON array.
      glyph_counts.push_back(face->glyph_count());
      EXPECT_EQ(built->notes.at(0)["code"], "kerning_from_sidecar");
    }
  }
  auto j = fonttools_json(dir, kCompare, args);
  ASSERT_TRUE(j.is_array()) << j.dump();
  // Fatal, because the loop indexes glyph_counts and args by the position in the JSON.
  ASSERT_EQ(j.size(), glyph_counts.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    const auto& r = j[i];
    SCOPED_TRACE(args[2 * i + 1].filename().string());
    EXPECT_EQ(r["glyphs"], glyph_counts[i]);
    // The script leaves a glyph whose name the source lacks out of the worst difference, so only
    // this check catches a name that changed on the way.
    EXPECT_EQ(r["missing"], nlohmann::json::array());
    // Exact for CFF; TrueType within the redraw tolerance and the integer grid.
    EXPECT_LE(r["worst"].get<double>(), r["outlines"] == "CFF " ? 0.5 : 2.0);
    EXPECT_EQ(r["outlines"], i % 2 == 0 ? "CFF " : "glyf");
    // A CFF table carries the glyph names itself, so post can be version 3, which has none. With
    // glyf outlines the names have to be in post version 2.
    EXPECT_EQ(r["post"], i % 2 == 0 ? 3.0 : 2.0);
  }
  EXPECT_EQ(j[0]["A"], "A");
  EXPECT_EQ(j[0]["euro"], "Euro");
  EXPECT_EQ(j[0]["width_A"], 667);
  EXPECT_EQ(j[0]["names"]["1"], "Nimbus Sans");
  EXPECT_EQ(j[0]["names"]["2"], "Regular");
  EXPECT_EQ(j[0]["names"]["6"], "NimbusSans-Regular");
  // Name IDs 1 and 2 can express only regular, italic, bold and bold italic. The Demi weight
  // therefore moves into the family name, Oblique becomes Italic, and ID 17 keeps the full style.
  EXPECT_EQ(j[2]["names"]["1"], "URW Gothic Demi");
  EXPECT_EQ(j[2]["names"]["2"], "Italic");
  EXPECT_EQ(j[2]["names"]["17"], "Demi Oblique");
  EXPECT_EQ(j[2]["weight"], 600);
  // Bit 0 is italic, bit 5 bold, and bit 7 asks for the typographic line metrics. The demi font
  // weighs 600 but has no bold bit, in line with its subfamily Italic; the mono font below has
  // both.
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
  // An empty id17 means that the style is one of the four that ID 2 can name, so the family needs
  // no addition. In the row with "Other Name", the full name says nothing about the style, so it
  // comes from the weight Black and the angle -10: family "Test Black", subfamily "Italic", full
  // style "Black Italic", class 900.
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
    // The last row has neither a family nor a full name, so its expected family can only start
    // with "Fallback" by way of this name.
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

// Opens the same bytes as two separate faces, so that a result depending on addresses or on state
// kept in a face would show up as a difference. The timestamp has to be the same fixed number in
// both calls, since it is an input of the rebuild.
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

// The matrix entry 0.0005 is 1 / 2000, so the em has 2000 units. The charstrings are already drawn
// in those units, which is why the advance 1200 has to reach hmtx unscaled.
TEST(BuildType1Rebuild, UnitsPerEmOtherThan1000ReachHeadAndCff) {
  auto dir = fresh_dir("t1rebuild-upem");
  std::vector<std::pair<std::string, Bytes>> glyphs = {
      {".notdef", box_charstring(1000, 0, 0, 0, 0)},
      {"A", box_charstring(1200, 100, 0, 1000, 1400)},
      {"odd", box_charstring(900, 0, 0, 500, 500)}};
  auto face = Type1Face::open(build_type1("Upem-Bold", glyphs, "Bold", 0, "0.0005 0 0 0.0005 0 0"));
  ASSERT_TRUE(face);
  std::vector<std::filesystem::path> outs;
  for (auto flavor : {OutlineFlavor::cff, OutlineFlavor::truetype}) {
    auto built = rebuild_type1(*face, flavor, 3786912000);
    ASSERT_TRUE(built) << built.error().params.dump();
    outs.push_back(dir / (flavor == OutlineFlavor::cff ? "u.otf" : "u.ttf"));
    write_all(outs.back(), outline::write_sfnt(built->tables));
    EXPECT_EQ(ots_problems(outs.back()), "") << outs.back();
    // The glyph "odd" has a name without a Unicode value. It is reported in this note and still
    // gets a code, 0xE000, the first of the private use area, which the script looks up.
    EXPECT_EQ(built->notes.at(0)["code"], "unmapped_glyphs");
  }
  auto j = fonttools_json(dir, R"(
import sys, json
from fontTools.ttLib import TTFont
out = []
for p in sys.argv[1:]:
    f = TTFont(p)
    m = list(f['CFF '].cff.topDictIndex[0].FontMatrix) if 'CFF ' in f else None
    out.append([f['head'].unitsPerEm, m, f['hmtx']['A'][0], f.getBestCmap().get(0xE000),
                f['name'].getDebugName(2), f['OS/2'].usWeightClass])
print(json.dumps(out))
)",
                          outs);
  ASSERT_TRUE(j.is_array()) << j.dump();
  // The default CFF matrix means 1000 units per em, so 0.0005 must be stated in the Top DICT. A
  // font with glyf outlines has no such field: the script gives None, which arrives as null in the
  // next line, and the units are in head alone.
  EXPECT_EQ(j[0], nlohmann::json({2000, {0.0005, 0, 0, 0.0005, 0, 0}, 1200, "odd", "Bold", 700}));
  EXPECT_EQ(j[1], nlohmann::json({2000, nullptr, 1200, "odd", "Bold", 700}));
  std::filesystem::remove_all(dir);
}

namespace {

// The hint parameters of each Type 1 font and of the Private DICT of its rebuilt CFF, as
// fontTools reads them (empty arrays and default flags left out on both sides). URW fonts follow
// a 12-value StemSnap array with a shorter one for interpreters that cannot hold 12; fontTools
// takes that one, the rebuild (like FreeType) the first, which is read from the text here.
const char* kHints = R"(
import sys, json, re
from fontTools.ttLib import TTFont
from fontTools.t1Lib import T1Font
from fontTools.misc import eexec
keys = ['BlueValues', 'OtherBlues', 'FamilyBlues', 'FamilyOtherBlues', 'BlueScale', 'BlueShift',
        'BlueFuzz', 'StdHW', 'StdVW', 'StemSnapH', 'StemSnapV', 'ForceBold', 'LanguageGroup',
        'ExpansionFactor']
def clean(d):
    out = {}
    for k in keys:
        if k not in d: continue
        v = d[k]
        if k in ('StdHW', 'StdVW') and isinstance(v, list): v = v[0] if v else None
        if isinstance(v, list): v = [float(x) for x in v]
        elif isinstance(v, (bool, int, float)): v = float(v)
        if v is None or v == []: continue
        if k in ('ForceBold', 'LanguageGroup') and v == 0.0: continue
        out[k] = v
    return out
out = []
args = sys.argv[1:]
for i in range(0, len(args), 2):
    t1 = T1Font(args[i])
    data = t1.data
    t1.parse()
    source = dict(t1.font['Private'])
    start = data.index(b'eexec') + 5
    while data[start:start + 1] in (b'\r', b'\n', b' ', b'\t'): start += 1
    text = eexec.decrypt(data[start:], 55665)[0]
    for k in ('StemSnapH', 'StemSnapV'):
        m = re.search(b'/' + k.encode() + rb'\s*\[([^\]]*)\]', text)
        if m: source[k] = [float(x) for x in m.group(1).split()]
    priv = TTFont(args[i + 1])['CFF '].cff.topDictIndex[0].Private
    out.append([clean(source), clean(priv.rawDict)])
print(json.dumps(out))
)";

}  // namespace

// Checks the hints by two routes: type1_hints_disagree compares the face with the built tables,
// and the script compares the source file with the written font. The second route does not use the
// project's own Type 1 or CFF reader, so an error shared by reader and writer would still be seen.
TEST(BuildType1Rebuild, RealFontsKeepTheirHintParametersInTheCffPrivateDict) {
  auto dir = fresh_dir("t1rebuild-hints");
  const std::vector<std::filesystem::path> fonts = {
      pfb_path("NimbusSans-Regular"), pfb_path("C059-BdIta"), pfb_path("StandardSymbolsPS"),
      std::filesystem::path(kAfmDir) / "NimbusMonoPS-Italic.t1"};
  std::vector<std::filesystem::path> args;
  for (const auto& path : fonts) {
    SCOPED_TRACE(path.string());
    auto face = Type1Face::open(read_all(path));
    ASSERT_TRUE(face);
    auto cff = rebuild_type1(*face, OutlineFlavor::cff, 0);
    auto ttf = rebuild_type1(*face, OutlineFlavor::truetype, 0);
    ASSERT_TRUE(cff && ttf);
    // True only if the first hinting_preserved note has no params. A note with params counts as a
    // failure here, just as a missing note does.
    auto has = [](const nlohmann::json& notes) {
      for (const auto& n : notes)
        if (n["code"] == "hinting_preserved") return !n.contains("params");
      return false;
    };
    EXPECT_TRUE(has(cff->notes));
    EXPECT_FALSE(has(ttf->notes));  // the redraw drops hinting and says so
    // An empty optional means agreement, otherwise the value names what differs. TrueType tables
    // have no Private DICT to compare with, so the next line expects "hinting".
    EXPECT_EQ(type1_hints_disagree(*face, cff->tables), std::nullopt);
    EXPECT_EQ(type1_hints_disagree(*face, ttf->tables), "hinting");
    // a CFF whose Private DICT lacks a value does not pass
    outline::CffFontInfo info;
    // Taking StdVW away makes a difference only if the font has one, so a font added to the list
    // above needs a StdVW or this negative check fails.
    outline::CffHints fewer = type1_cff_hints(face->font());
    fewer.std_vw.reset();
    info.private_entries = outline::cff_hint_entries(fewer);
    // A copy, because cff->tables is still written to disk below and must keep its real CFF table.
    outline::TableMap other = cff->tables;
    other[outline::tag("CFF ")] = outline::build_cff(info, {".notdef"}, {Bytes{14}});
    EXPECT_EQ(type1_hints_disagree(*face, other), "hinting");

    // Named by stem alone, so two listed fonts must not share a stem, or the second output
    // replaces the first before the script reads it.
    auto out = dir / (path.stem().string() + ".otf");
    write_all(out, outline::write_sfnt(cff->tables));
    EXPECT_EQ(ots_problems(out), "");
    args.push_back(path);
    args.push_back(out);
  }
  auto j = fonttools_json(dir, kHints, args);
  ASSERT_TRUE(j.is_array()) << j.dump();
  ASSERT_EQ(j.size(), fonts.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    SCOPED_TRACE(fonts[i].string());
    // Entry 0 is the source and entry 1 the rebuilt font. Without a minimum, two empty sets would
    // pass the comparison that follows.
    EXPECT_GE(j[i][0].size(), 5u) << j[i][0].dump();
    EXPECT_EQ(j[i][0], j[i][1]);
  }
  // NimbusSans's zones are not in ascending order; they are kept as the font has them
  EXPECT_EQ(j[0][1]["BlueValues"], nlohmann::json({-23, 0, 524, 539, 729, 741, 709, 723}));
  std::filesystem::remove_all(dir);
}

// Feeds known Private entries through the whole chain and compares with the expected values at two
// points, after parsing and after reading the built table back, so a failure shows on which side a
// value was lost.
TEST(BuildType1Rebuild, EveryHintParameterReachesThePrivateDictWithinTheCffLimits) {
  auto dir = fresh_dir("t1rebuild-allhints");
  std::vector<std::pair<std::string, Bytes>> glyphs = {
      {".notdef", box_charstring(500, 0, 0, 0, 0)}, {"A", box_charstring(600, 50, 0, 500, 700)}};
  struct Case {
    const char* name;
    std::string hints;
    outline::CffHints want;
  };
  outline::CffHints all;
  // The first 14 of the 16 values in the font text, seven whole zones, which is as many as
  // BlueValues may hold in CFF. OtherBlues loses its third value because a zone needs both a
  // bottom and a top.
  all.blue_values = {-20, 0, 450, 470, 700, 720, 740, 750, 760, 770, 780, 790, 800, 810};
  all.other_blues = {-250, -240};
  all.family_blues = {-21, 0, 451.5, 470};
  all.family_other_blues = {-251, -241};
  all.stem_snap_h = {30, 38.25, 41};
  all.stem_snap_v = {80, 92};
  // BlueFuzz is explicitly 0 while the CFF default is 1, so a writer that took zero for "not set"
  // would change the meaning. The shift of 9 likewise differs from its default, 7.
  all.blue_scale = 0.0526316, all.blue_shift = 9, all.blue_fuzz = 0;
  all.std_hw = 38.25, all.std_vw = 80;
  all.expansion_factor = 0.11, all.force_bold = true, all.language_group = 1;
  // The text for this row also has ForceBold false and an empty StemSnapV array. Neither appears
  // here, as both must count as absent.
  outline::CffHints blues_only;
  blues_only.blue_values = {-20, 0, 700, 720};
  const Case cases[] = {
      {"all",
       // 16 BlueValues and 3 OtherBlues: cut to 14 and to whole pairs
       "/BlueValues [-20 0 450 470 700 720 740 750 760 770 780 790 800 810 820 830] def\n"
       "/OtherBlues [-250 -240 -230] def\n/FamilyBlues [-21 0 451.5 470] def\n"
       "/FamilyOtherBlues [-251 -241] def\n/BlueScale .0526316 def\n/BlueShift 9 def\n"
       "/BlueFuzz 0 def\n/StdHW [38.25] def\n/StdVW [80] def\n/StemSnapH [30 38.25 41] def\n"
       "/StemSnapV [80 92] def\n/ForceBold true def\n/LanguageGroup 1 def\n"
       "/ExpansionFactor 0.11 def\n",
       all},
      {"blues", "/BlueValues [-20 0 700 720] def\n/ForceBold false def\n/StemSnapV [] def\n",
       blues_only},
      {"none", "", outline::CffHints{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto face = Type1Face::open(
        build_type1("Hints-Regular", glyphs, "Regular", 0, "0.001 0 0 0.001 0 0", c.hints));
    ASSERT_TRUE(face);
    // Already compares with the shortened arrays, so the cut to the CFF limits has to happen in
    // type1_cff_hints and not first when the table is written.
    EXPECT_TRUE(outline::cff_hints_agree(type1_cff_hints(face->font()), c.want));
    auto built = rebuild_type1(*face, OutlineFlavor::cff, 0);
    ASSERT_TRUE(built);
    auto read = outline::read_cff_hints(built->tables.at(outline::tag("CFF ")));
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(outline::cff_hints_agree(read.value(), c.want));
    EXPECT_EQ(type1_hints_disagree(*face, built->tables), std::nullopt);
    bool noted = false;
    for (const auto& n : built->notes) noted |= n["code"] == "hinting_preserved";
    // The note must appear exactly when there is something to preserve; the "none" row, with no
    // hints at all, expects it to be missing.
    EXPECT_EQ(noted, !c.want.empty());
    auto out = dir / (std::string(c.name) + ".otf");
    write_all(out, outline::write_sfnt(built->tables));
    EXPECT_EQ(ots_problems(out), "");
  }
  std::filesystem::remove_all(dir);
}

namespace {

// The PFA with its FontMatrix replaced (the clear text comes before eexec).
Bytes with_font_matrix(const Bytes& pfa, const std::string& matrix) {
  // Works on PFA input because that format stores no segment lengths; in a PFB the segment header
  // would no longer match once the text grows or shrinks. The string is built from a byte range,
  // so zero bytes do not cut it short.
  std::string text(pfa.begin(), pfa.end());
  // The spelling with exactly one space has to occur in the font. If it does not, replace gets a
  // position past the end and throws instead of passing on an unchanged font.
  std::size_t at = text.find("/FontMatrix [");
  std::size_t end = text.find(']', at);
  text.replace(at, end + 1 - at, "/FontMatrix [" + matrix + "]");
  return Bytes(text.begin(), text.end());
}

// For each (Type 1 font, rebuilt font, unit matrix): the worst difference of glyph bounds and
// advances between the rebuilt glyphs and the Type 1 ones drawn through the matrix, and facts.
const char* kTransformed = R"(
import sys, json
from fontTools.ttLib import TTFont
from fontTools.t1Lib import T1Font
from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.transformPen import TransformPen
out = []
args = sys.argv[1:]
for i in range(0, len(args), 3):
    m = [float(v) for v in open(args[i + 2]).read().split()]
    t1 = T1Font(args[i]); t1.parse(); t1gs = t1.getGlyphSet()
    f = TTFont(args[i + 1]); gs = f.getGlyphSet()
    worst_bounds, worst_advance = 0.0, 0.0
    for name in f.getGlyphOrder():
        if name == '.notdef': continue
        a, b = BoundsPen(None), BoundsPen(gs)
        t1gs[name].draw(TransformPen(a, m)); gs[name].draw(b)
        if (a.bounds is None) != (b.bounds is None):
            worst_bounds = 1e9; continue
        if a.bounds:
            worst_bounds = max(worst_bounds, max(abs(x - y) for x, y in zip(a.bounds, b.bounds)))
        worst_advance = max(worst_advance, abs(t1gs[name].width * m[0] - f['hmtx'][name][0]))
    top = f['CFF '].cff.topDictIndex[0] if 'CFF ' in f else None
    priv = top.Private if top else None
    out.append({'bounds': worst_bounds, 'advance': worst_advance, 'upem': f['head'].unitsPerEm,
                'matrix': list(top.FontMatrix) if top else None,
                'blues': list(priv.BlueValues) if priv and hasattr(priv, 'BlueValues') else None,
                'stdvw': getattr(priv, 'StdVW', None) if priv else None})
print(json.dumps(out))
)";

}  // namespace

// Gives one font five different matrices and checks that the effect ends up in the outlines,
// advances and hints, while the output keeps a plain matrix. Each case yields two results, so case
// k is at j[2 * k] for CFF and j[2 * k + 1] for TrueType.
TEST(BuildType1Rebuild, TransformingFontMatricesAreAppliedToOutlinesAdvancesAndHints) {
  auto dir = fresh_dir("t1rebuild-matrix");
  const Bytes source = read_all(std::filesystem::path(kAfmDir) / "NimbusSans-Regular.t1");
  struct Case {
    const char* name;
    const char* matrix;
    std::vector<double> unit;  // the matrix in output units
    int upem;
    bool hints;
  };
  // In these rows the em is 1 over the fourth matrix entry, and unit is the matrix times that em.
  // For narrow2048, 1 / 0.00048828125 = 2048 and 0.000439453125 * 2048 = 0.9; for offset, 0.05 *
  // 1000 = 50 and 0.02 * 1000 = 20. In turned, the second entry tilts horizontal lines, so its
  // hints cannot stay.
  const std::vector<Case> cases = {
      {"oblique", "0.001 0 0.000212 0.001 0 0", {1, 0, 0.212, 1, 0, 0}, 1000, true},
      {"wide", "0.0012 0 0 0.001 0 0", {1.2, 0, 0, 1, 0, 0}, 1000, true},
      {"offset", "0.001 0 0 0.001 0.05 0.02", {1, 0, 0, 1, 50, 20}, 1000, true},
      {"turned", "0.001 0.0002 0 0.001 0 0", {1, 0.2, 0, 1, 0, 0}, 1000, false},
      {"narrow2048", "0.000439453125 0 0 0.00048828125 0 0", {0.9, 0, 0, 1, 0, 0}, 2048, true},
  };
  std::vector<std::filesystem::path> args;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t1 = dir / (std::string(c.name) + ".pfa");
    write_all(t1, with_font_matrix(source, c.matrix));
    auto face = Type1Face::open(read_all(t1));
    ASSERT_TRUE(face) << face.error().params.dump();
    EXPECT_TRUE(face->font().transformed());
    EXPECT_EQ(face->font().units_per_em(), c.upem);
    for (auto flavor : {OutlineFlavor::cff, OutlineFlavor::truetype}) {
      auto built = rebuild_type1(*face, flavor, 0);
      ASSERT_TRUE(built) << built.error().params.dump();
      auto out = dir / (std::string(c.name) + (flavor == OutlineFlavor::cff ? ".otf" : ".ttf"));
      write_all(out, outline::write_sfnt(built->tables));
      EXPECT_EQ(ots_problems(out), "") << out;
      if (flavor == OutlineFlavor::cff) {
        std::vector<std::string> codes;
        for (const auto& n : built->notes) codes.push_back(n["code"]);
        // Exactly one of the two notes is expected, and type1_hints_disagree below has to report
        // agreement even when the hints were dropped.
        EXPECT_EQ(std::count(codes.begin(), codes.end(), "hinting_preserved"), c.hints ? 1 : 0);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), "hinting_dropped"), c.hints ? 0 : 1);
        EXPECT_EQ(type1_hints_disagree(*face, built->tables), std::nullopt);
      }
      // fonttools_json passes on nothing but paths, so the matrix travels to the script in a small
      // text file. Both flavors write the same content to it.
      auto m = dir / (std::string(c.name) + ".matrix");
      std::string text;
      // to_string keeps six decimals, which is enough for the values above, 0.212 being the
      // longest; a finer matrix would need another format.
      for (double v : c.unit) text += std::to_string(v) + " ";
      write_all(m, ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
      args.push_back(t1), args.push_back(out), args.push_back(m);
    }
  }
  auto j = fonttools_json(dir, kTransformed, args);
  ASSERT_TRUE(j.is_array()) << j.dump();
  ASSERT_EQ(j.size(), 2 * cases.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    const Case& c = cases[i / 2];
    SCOPED_TRACE(std::string(c.name) + (i % 2 ? " ttf" : " otf"));
    // FreeType rounds the transformed points to whole units; TrueType adds the redraw tolerance
    EXPECT_LE(j[i]["bounds"].get<double>(), i % 2 ? 2.5 : 1.0);
    // The script multiplies the advance by the horizontal scale alone, without the offset. Half a
    // unit allows for rounding to the whole numbers of hmtx.
    EXPECT_LE(j[i]["advance"].get<double>(), 0.5);
    EXPECT_EQ(j[i]["upem"], c.upem);
    if (i % 2) continue;
    // the CFF keeps the plain matrix of its units per em
    double s = 1.0 / c.upem;
    EXPECT_EQ(j[i]["matrix"], c.upem == 1000 ? nlohmann::json({0.001, 0, 0, 0.001, 0, 0})
                                             : nlohmann::json({s, 0, 0, s, 0, 0}));
  }
  // hints move and scale with the matrix, and go where zones stop being horizontal
  const nlohmann::json blues = {-23, 0, 524, 539, 729, 741, 709, 723};
  // The oblique matrix moves points sideways in proportion to their height but leaves heights
  // alone, so the zones are unchanged.
  EXPECT_EQ(j[0]["blues"], blues);
  // StdVW is a width measured along x, so it follows the horizontal scale: 93 * 1.2 = 111.6.
  EXPECT_EQ(j[2]["stdvw"], 93 * 1.2);
  // The vertical offset of 20 units shifts each zone edge, so -23 becomes -3 and 524 becomes 544.
  nlohmann::json moved = blues;
  for (auto& v : moved) v = v.get<double>() + 20;
  EXPECT_EQ(j[4]["blues"], moved);
  EXPECT_EQ(j[6]["blues"], nullptr);
  // 93 * 0.9 = 83.7. The factor comes from scaling the matrix entry, so the last digits may differ
  // and a tolerance is used.
  EXPECT_NEAR(j[8]["stdvw"].get<double>(), 93 * 0.9, 1e-6);
  std::filesystem::remove_all(dir);
}

// First tests the rule for names by itself: 63 characters are allowed and 64 are not, nor are the
// empty name, a control character, a byte outside ASCII or the slash, which is a PostScript
// delimiter. Then it follows such names through a face, its kerning and both outputs.
TEST(BuildType1Rebuild, GlyphNamesTheOutputCannotHoldAreReplacedAndTheirAfmPairsDropped) {
  for (const auto& [name, ok] : std::vector<std::pair<std::string, bool>>{
           {"A", true},
           {"uni20AC.sc", true},
           {std::string(63, 'n'), true},
           {std::string(64, 'n'), false},
           {"caf\xe9", false},
           {"ctl\x01", false},
           {"a/b", false},
           {"", false}})
    EXPECT_EQ(outline::glyph_name_expressible(name), ok) << name;

  auto dir = fresh_dir("t1rebuild-names");
  const std::string long_name(70, 'l'), longest(63, 'n');
  auto box = box_charstring(600, 50, 0, 500, 700);
  // The order matters, because a replacement name is made from the glyph index. The long name is
  // at index 3 and collides with the real "glyph3" at index 4, hence the suffix; the name with the
  // non-ASCII byte is at index 5 and becomes "glyph5".
  std::vector<std::pair<std::string, Bytes>> glyphs = {
      {".notdef", box_charstring(500, 0, 0, 0, 0)}, {"A", box}, {"V", box}, {long_name, box},
      {"glyph3", box}, {"caf\xe9", box}, {longest, box}};
  write_all(dir / "Names-Regular.pfb", build_type1("Names-Regular", glyphs));
  // The six pairs end in three ways: three are kept, two use a name that was replaced, and one
  // names a glyph the font does not have. The counts checked below, 3, 2 and 1, must add up to
  // these six.
  std::string afm = "StartFontMetrics 2.0\nStartKernPairs 6\nKPX A V -50\nKPX A " + long_name +
                    " -25\nKPX caf\xe9 V -30\nKPX A missing -10\nKPX A glyph3 -5\nKPX A " +
                    longest + " -7\nEndKernPairs\nEndFontMetrics\n";
  // Has to be on disk before the face is opened, since the kerning is read from beside the font at
  // that point.
  write_all(dir / "Names-Regular.afm", Bytes(afm.begin(), afm.end()));
  auto face = Type1Face::open(read_all(dir / "Names-Regular.pfb"), dir / "Names-Regular.pfb");
  ASSERT_TRUE(face) << face.error().params.dump();
  // the 70-character name gives way to "glyph3.1", the font having its own "glyph3"
  EXPECT_EQ(face->glyph_names(), (std::vector<std::string>{".notdef", "A", "V", "glyph3.1",
                                                           "glyph3", "glyph5", longest}));
  // The pair with glyph3 must survive: it means the glyph that has this name in the font, not the
  // renamed one at index 3.
  EXPECT_EQ(face->kerning().size(), 3u);  // A V, A glyph3, A nnn...
  EXPECT_EQ(face->kerning_pairs_dropped(), 1u);
  EXPECT_EQ(face->kerning_names_unexpressible(), 2u);
  bool noted = false;
  // Stays false if the note is missing, so the check covers both its presence and its count.
  for (const FaceNote& n : face->notes())
    if (n.code == "kerning_names_unexpressible") noted = n.params == nlohmann::json{{"count", 2}};
  EXPECT_TRUE(noted);

  std::vector<std::filesystem::path> outs;
  for (auto flavor : {OutlineFlavor::cff, OutlineFlavor::truetype}) {
    auto built = rebuild_type1(*face, flavor, 0);
    ASSERT_TRUE(built);
    outs.push_back(dir / (flavor == OutlineFlavor::cff ? "n.otf" : "n.ttf"));
    write_all(outs.back(), outline::write_sfnt(built->tables));
    EXPECT_EQ(ots_problems(outs.back()), "");
  }
  auto j = fonttools_json(dir, R"(
import sys, json
from fontTools.ttLib import TTFont
print(json.dumps([TTFont(p).getGlyphOrder() for p in sys.argv[1:]]))
)",
                          outs);
  ASSERT_TRUE(j.is_array()) << j.dump();
  // The CFF output keeps names in its own table and the TrueType one in post, so equal lists show
  // that both got the replaced names in face order.
  for (const auto& order : j) EXPECT_EQ(order, nlohmann::json(face->glyph_names()));
  std::filesystem::remove_all(dir);
}
