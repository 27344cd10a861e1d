/*
 * Opens Type 1 fonts through Type1Face::open and checks the codes, advances, kerning, outlines,
 * notes and error codes that come out. The fonts are real faces or small ones built from box
 * charstrings, and kerning comes from AFM or PFM files beside the font or from FOND data passed
 * in. The path given to open decides which sidecar is found, so tests write their files into a
 * fresh directory under the font's own stem. Where one directory serves several opens, the order
 * matters: a file added for a later step would change the result of an earlier one.
 */
#include "formats/type1_face.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "formats/afm_metrics.h"
#include "type1_test_support.h"

using namespace cindral;
using namespace cindral::testing;

namespace {

// emplace keeps the first code when a glyph has several cmap entries. A glyph without an entry is
// absent here, so looking it up with [] in a test yields 0.
std::map<std::string, std::uint32_t> codes_by_name(const Type1Face& face) {
  std::map<std::string, std::uint32_t> out;
  for (const CmapEntry& c : face.cmap()) out.emplace(face.glyph_names()[c.glyph], c.code);
  return out;
}

// .notdef is put first, so names[i] becomes glyph i + 1. Every named glyph is 600 wide with a box
// from (50, 0) to (550, 700), the numbers the outline and advance checks rely on.
std::vector<std::pair<std::string, Bytes>> lettered_glyphs(std::vector<std::string> names) {
  std::vector<std::pair<std::string, Bytes>> out = {{".notdef", box_charstring(500, 0, 0, 0, 0)}};
  for (const std::string& n : names) out.push_back({n, box_charstring(600, 50, 0, 500, 700)});
  return out;
}

}  // namespace

TEST(Type1Face, RealFontWithItsAfmGivesGlyphsUnicodeWidthsAndKerning) {
  auto dir = fresh_dir("t1face-real");
  std::string name = "NimbusRoman-Italic";
  std::filesystem::copy_file(pfb_path(name), dir / (name + ".pfb"));
  std::filesystem::copy_file(afm_path(name), dir / (name + ".afm"));
  auto face = Type1Face::open(read_all(dir / (name + ".pfb")), dir / (name + ".pfb"));
  ASSERT_TRUE(face) << face.error().params.dump();
  auto afm = parse_afm(read_all(afm_path(name)));
  ASSERT_TRUE(afm);

  EXPECT_EQ(face->glyph_count(), afm->chars.size());
  EXPECT_EQ(face->glyph_names()[0], ".notdef");
  auto codes = codes_by_name(*face);
  // The AFM may list glyphs in another order than the font, so its entries are matched by name,
  // not by position.
  std::map<std::string, std::uint16_t> index;
  for (std::size_t g = 0; g < face->glyph_count(); ++g)
    index[face->glyph_names()[g]] = static_cast<std::uint16_t>(g);
  for (const AfmChar& c : afm->chars) {
    ASSERT_TRUE(index.count(c.name)) << c.name;
    EXPECT_EQ(face->advances()[index[c.name]], c.width) << c.name;
    // uniXXXX names carry their value; encoded ASCII names are their own characters.
    if (c.name.size() == 7 && c.name.rfind("uni", 0) == 0) {
      // For example uni0042: the four digits after the prefix, read as hexadecimal, give 0x42.
      EXPECT_EQ(codes[c.name], std::stoul(c.name.substr(3), nullptr, 16)) << c.name;
    }
    // StandardEncoding puts quoteright at 0x27 and quoteleft at 0x60, whose Unicode values are not
    // those codes. Unencoded glyphs have code -1 and fall outside the range.
    if (c.code >= 0x21 && c.code <= 0x7E && c.code != 0x27 && c.code != 0x60) {
      EXPECT_EQ(codes[c.name], static_cast<std::uint32_t>(c.code)) << c.name;
    }
  }
  EXPECT_EQ(codes["Euro"], 0x20ACu);
  EXPECT_EQ(codes["quoteright"], 0x2019u);
  EXPECT_TRUE(face->unmapped_names().empty());

  ASSERT_EQ(face->kerning().size(), afm->kern_pairs.size());
  EXPECT_EQ(face->kerning_pairs_dropped(), 0u);
  // A sample of every 97th pair is enough here, but it compares by position, so it also requires
  // the face to keep the AFM's pair order.
  for (std::size_t i = 0; i < afm->kern_pairs.size(); i += 97) {
    const auto& p = afm->kern_pairs[i];
    const KerningPair& k = face->kerning()[i];
    EXPECT_EQ(face->glyph_names()[k.left], p.left);
    EXPECT_EQ(face->glyph_names()[k.right], p.right);
    EXPECT_EQ(k.value, p.value);
  }
  // A single note also means that no glyph was unmapped and no pair was dropped, as those add
  // notes of their own.
  ASSERT_EQ(face->notes().size(), 1u);
  EXPECT_EQ(face->notes()[0].code, "kerning_from_sidecar");
  EXPECT_EQ(face->notes()[0].params["source"], name + ".afm");
  std::filesystem::remove_all(dir);
}

TEST(Type1Face, GlyphsWithoutUnicodeGoToThePrivateUseArea) {
  // "A.sc" is a variant of a mapped glyph, "uniE000" takes the first private code itself.
  Bytes pfb = build_type1(
      "Pua-Regular", lettered_glyphs({"A", "foo", "uni0042", "u1F600", "A.sc", "uniE000", "zzz"}));
  auto face = Type1Face::open(pfb);
  ASSERT_TRUE(face) << face.error().params.dump();
  auto codes = codes_by_name(*face);
  EXPECT_EQ(codes["A"], 0x41u);
  EXPECT_EQ(codes["uni0042"], 0x42u);
  EXPECT_EQ(codes["u1F600"], 0x1F600u);
  EXPECT_EQ(codes["uniE000"], 0xE000u);
  // Private codes are handed out in glyph order, skipping those a glyph already claims by name.
  // U+E000 belongs to uniE000, although that glyph comes after foo, so foo gets U+E001.
  EXPECT_EQ(codes["foo"], 0xE001u);
  EXPECT_EQ(codes["A.sc"], 0xE002u);
  EXPECT_EQ(codes["zzz"], 0xE003u);
  EXPECT_EQ(face->unmapped_names(), (std::vector<std::string>{"foo", "A.sc", "zzz"}));
  ASSERT_EQ(face->notes().size(), 1u);  // no path given: no sidecar note
  EXPECT_EQ(face->notes()[0].code, "unmapped_glyphs");
  EXPECT_EQ(face->notes()[0].params["count"], 3);
  EXPECT_EQ(face->notes()[0].params["pua_start"], "U+E000");
}

TEST(Type1Face, TooManyUnmappedGlyphsExhaustThePrivateUseArea) {
  std::vector<std::string> names;
  // The private use area runs from U+E000 to U+F8FF, which is 6400 codes. 6401 unmapped names are
  // one too many, and dropping the last makes them fit; .notdef takes no code.
  for (int i = 0; i < 6401; ++i) names.push_back("glyph" + std::to_string(i));
  auto just_fits = names;
  just_fits.pop_back();
  EXPECT_TRUE(Type1Face::open(build_type1("Fits-Regular", lettered_glyphs(just_fits))));
  auto face = Type1Face::open(build_type1("Full-Regular", lettered_glyphs(names)));
  ASSERT_FALSE(face);
  EXPECT_EQ(face.error().code, "private_use_area_exhausted");
  EXPECT_EQ(face.error().params["count"], 6401);
}

TEST(Type1Face, OutlinesComposeSeacAccents) {
  auto glyphs = lettered_glyphs({"A"});
  glyphs.push_back({"acute", box_charstring(300, 100, 750, 100, 100)});
  // Codes 65 and 194 are A and acute in StandardEncoding, which is how seac names its base and
  // accent. The accent is shifted by (150, 0).
  glyphs.push_back({"Aacute", seac_charstring(600, 150, 0, 65, 194)});
  CharstringWriter halved;  // the width computed by div: FreeType runs it
  // The width is 1100 divided by 2, so glyph 4 must report an advance of 550 below.
  halved.n(0).n(1100).n(2).op(32 + 12).op(13).n(10).n(10).op(21).n(100).n(0).op(5).op(9).op(14);
  glyphs.push_back({"B", halved.out});
  auto face = Type1Face::open(build_type1("Seac-Regular", glyphs));
  ASSERT_TRUE(face) << face.error().params.dump();
  ASSERT_EQ(face->glyph_names()[3], "Aacute");
  outline::RecordingPen a, composed, none;
  ASSERT_TRUE(face->draw(1, a).ok());
  ASSERT_TRUE(face->draw(3, composed).ok());
  ASSERT_EQ(a.segs.size(), 6u);  // move, four lines, close
  // Six segments of the base followed by six of the accent, so segment 6 is the accent's opening
  // move.
  ASSERT_EQ(composed.segs.size(), 12u);
  EXPECT_EQ(a.segs[0].pts[0], (outline::Point{50, 0}));
  EXPECT_EQ(composed.segs[6].kind, outline::Segment::kMove);
  EXPECT_EQ(composed.segs[6].pts[0], (outline::Point{250, 750}));  // accent at 100, moved by 150
  EXPECT_EQ(face->advances()[3], 600);
  EXPECT_EQ(face->advances()[4], 550);
  // The font has five glyphs, 0 to 4; an index past the end must give a coded error.
  auto missing = face->draw(99, none);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "rebuild_failed");
}

TEST(Type1Face, SidecarCodes) {
  auto dir = fresh_dir("t1face-sidecar");
  Bytes pfb = build_type1("Side-Regular", lettered_glyphs({"A", "V", "quoteright"}));
  auto font = dir / "Side-Regular.pfb";
  write_all(font, pfb);
  auto none = Type1Face::open(pfb, font);
  ASSERT_TRUE(none);
  ASSERT_EQ(none->notes().size(), 1u);
  EXPECT_EQ(none->notes()[0].code, "type1_no_sidecar");
  EXPECT_TRUE(none->kerning().empty());

  // A PFM kerns by Windows-1252 code: 0x92 is quoteright; 0x41 'A', 0x56 'V', 0x58 'X' (absent).
  Bytes pfm(147, 0);
  // First and last code are both 0x41, so the width table has a single entry. It is little-endian:
  // 0x58, 0x02 is 0x0258, or 600.
  pfm[0] = 0x00, pfm[1] = 0x01, pfm[95] = 0x41, pfm[96] = 0x41, pfm[117] = 30;
  pfm[123] = 147;
  pfm.push_back(0x58), pfm.push_back(0x02);  // width 600 for 'A'
  pfm[131] = static_cast<std::uint8_t>(pfm.size());
  // A count of 3, then four bytes a pair: two codes and a signed little-endian value. A V is
  // 0xFFB0, or -80; V quoteright is 10; A X is the one dropped, as the font has no X.
  for (std::uint8_t b : {3, 0, 0x41, 0x56, 0xb0, 0xff, 0x56, 0x92, 0x0a, 0x00, 0x41, 0x58, 1, 0})
    pfm.push_back(b);
  // The lower-case name differs from the font's stem in case, and the sidecar must be found all
  // the same.
  write_all(dir / "side-regular.pfm", pfm);
  auto with_pfm = Type1Face::open(pfb, font);
  ASSERT_TRUE(with_pfm) << with_pfm.error().params.dump();
  ASSERT_EQ(with_pfm->kerning().size(), 2u);
  EXPECT_EQ(with_pfm->kerning()[0].value, -80);
  EXPECT_EQ(with_pfm->glyph_names()[with_pfm->kerning()[1].right], "quoteright");
  EXPECT_EQ(with_pfm->kerning_pairs_dropped(), 1u);
  EXPECT_EQ(with_pfm->notes()[0].code, "kerning_pairs_dropped");
  EXPECT_EQ(with_pfm->advances()[1], 600);
  EXPECT_EQ(with_pfm->notes().back().params["source"], "side-regular.pfm");

  // The valid PFM is still in the directory. The unreadable AFM must be reported and not passed
  // over in favour of the PFM.
  write_all(dir / "Side-Regular.afm", Bytes{'n', 'o', 'p', 'e'});
  auto broken = Type1Face::open(pfb, font);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, "sidecar_unreadable");
  EXPECT_EQ(broken.error().params["path"], (dir / "Side-Regular.afm").string());
  std::filesystem::remove_all(dir);
}

TEST(Type1Face, OtherUnitsPerEmKeepFontUnitsAndScaleTheSidecar) {
  auto dir = fresh_dir("t1face-upem");
  auto glyphs = lettered_glyphs({"A", "V"});
  // A matrix scale of 0.0005 means 1 / 0.0005 = 2000 units per em.
  Bytes pfb = build_type1("Big-Regular", glyphs, "Regular", 0, "0.0005 0 0 0.0005 0 0");
  write_all(dir / "Big-Regular.pfb", pfb);
  std::string afm =
      "StartFontMetrics 2.0\nStartCharMetrics 1\nC 65 ; WX 300 ; N A ;\nEndCharMetrics\n"
      "StartKernPairs 1\nKPX A V -25\nEndKernPairs\nEndFontMetrics\n";
  // AFM values are thousandths of the em, so they double here: width 300 becomes 600 and kerning
  // -25 becomes -50. V has no metrics line and keeps its charstring width.
  write_all(dir / "Big-Regular.afm", Bytes(afm.begin(), afm.end()));
  auto face = Type1Face::open(pfb, dir / "Big-Regular.pfb");
  ASSERT_TRUE(face) << face.error().params.dump();
  EXPECT_EQ(face->font().units_per_em(), 2000);
  outline::RecordingPen pen;
  ASSERT_TRUE(face->draw(1, pen).ok());
  EXPECT_EQ(pen.segs[0].pts[0], (outline::Point{50, 0}));  // charstring units, unscaled
  EXPECT_EQ(face->advances()[1], 600);                     // 300 thousandths of 2000
  EXPECT_EQ(face->advances()[2], 600);                     // from the charstring
  ASSERT_EQ(face->kerning().size(), 1u);
  EXPECT_EQ(face->kerning()[0].value, -50);
  // A skewed, widened and offset matrix is applied to the outlines and the advances.
  auto skewed = Type1Face::open(
      build_type1("Skew-Regular", glyphs, "Regular", 0, "0.002 0 0.0002 0.001 0 0.01"));
  ASSERT_TRUE(skewed) << skewed.error().params.dump();
  EXPECT_EQ(skewed->font().units_per_em(), 1000);
  outline::RecordingPen skewed_pen;
  ASSERT_TRUE(skewed->draw(1, skewed_pen).ok());
  EXPECT_EQ(skewed_pen.segs[0].pts[0], (outline::Point{100, 10}));  // (50, 0) moved
  EXPECT_EQ(skewed_pen.segs[2].pts[0], (outline::Point{1240, 710}));  // (550, 700)
  EXPECT_EQ(skewed->advances()[1], 1200);
  std::filesystem::remove_all(dir);
}

TEST(Type1Face, AFondBesideTheType1DataKernsItsStyleByMacCode) {
  // C059-Roman is in StandardEncoding: codes are Mac Roman (0xD5 quoteright, 0x27 quotesingle)
  const std::vector<FondKerning> tables = {
      {1, {{'A', 'T', 0xF000}}},  // the bold face's
      {0,
       {{'A', 'V', 0xFE00},
        {'T', 'o', 0xFF00},
        {'A', 0xD5, 0xFE80},
        {'L', 0x27, 0xFF80},
        {0x01, 'A', 0xFF00},
        {'A', 'V', 0xFF00}}}};  // a later duplicate does not win
  Bytes pfb = read_all(pfb_path("C059-Roman"));
  // The first FOND has a subtable of the right style but another family name, so an A/A pair in
  // the result would mean the family was not checked.
  std::vector<MacFond> fonds = {{128, std::string("Other"), build_fond(3, {{0, {{'A', 'A', 1}}}})},
                                {129, std::string("C059"), build_fond(3, tables)}};
  auto dir = fresh_dir("t1face-fond");
  auto face = Type1Face::open(pfb, dir / "C059Rom", fonds);
  ASSERT_TRUE(face) << face.error().params.dump();
  EXPECT_EQ(face->kerning_source(), "fond");
  std::map<std::string, int> kerned;
  // Assignment lets a later entry overwrite an earlier one, so if the face kept the duplicate A V
  // pair, this map would show -63 instead of -125.
  for (const KerningPair& k : face->kerning())
    kerned[face->glyph_names()[k.left] + "/" + face->glyph_names()[k.right]] = k.value;
  EXPECT_EQ(kerned, (std::map<std::string, int>{{"A/V", -125},
                                                {"T/o", -63},
                                                {"A/quoteright", -94},
                                                {"L/quotesingle", -31}}));
  EXPECT_EQ(face->kerning_pairs_dropped(), 1u);  // code 1 has no glyph
  std::vector<std::string> codes;
  for (const FaceNote& n : face->notes()) codes.push_back(n.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"kerning_pairs_dropped", "kerning_from_sidecar"}));
  EXPECT_EQ(face->notes().back().params, nlohmann::json({{"source", "fond"}}));

  // an AFM beside the file wins; no FOND of the family and no subtable of the style give none
  auto bold = Type1Face::open(read_all(pfb_path("C059-Bold")), dir / "C059Bol",
                              {{129, std::string("C059"), build_fond(3, {{0, {{'A', 'V', 1}}}})}});
  ASSERT_TRUE(bold);
  EXPECT_TRUE(bold->kerning().empty());
  EXPECT_EQ(bold->notes().back().code, "type1_no_sidecar");
  // Copied only now, because an AFM with this stem would have taken precedence over the FOND in
  // the first open.
  std::filesystem::copy_file(afm_path("C059-Roman"), dir / "C059Rom.afm");
  auto with_afm = Type1Face::open(pfb, dir / "C059Rom", fonds);
  ASSERT_TRUE(with_afm);
  EXPECT_EQ(with_afm->kerning_source(), "afm");
  // a damaged kerning table is an error, not silence
  Bytes cut = build_fond(3, tables);
  cut.resize(cut.size() - 6);
  // The stem differs from C059Rom on purpose: the AFM copied above would otherwise win and the cut
  // table would not be what decides the result.
  auto damaged = Type1Face::open(pfb, dir / "Other", {{129, std::string("C059"), cut}});
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().code, "corrupt_table");
  std::filesystem::remove_all(dir);
}
