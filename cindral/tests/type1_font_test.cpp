/*
 * Runs parse_type1 over installed PostScript fonts and over bytes built in memory, and checks the
 * parsed fields or the error code. Real fonts come in through read_all and pfb_path, may be
 * rewritten by pfb_to_pfa or damaged in place, and go to the parser as plain bytes. Synthetic
 * fonts come from build_type1, or are assembled by hand where the input must be wrong in one exact
 * spot. The real-font tests need the system font folders named in the support header.
 */
#include "formats/type1_font.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "type1_test_support.h"

using namespace cindral;
using namespace cindral::testing;

TEST(Type1Font, ReadsTheFontDictionaryOfARealPfb) {
  Bytes data = read_all(pfb_path("NimbusSans-Regular"));
  // read_all gives empty bytes when the font is not installed, so this stops the test before that
  // shows up as a parse failure.
  ASSERT_FALSE(data.empty());
  auto font = parse_type1(data);
  ASSERT_TRUE(font) << font.error().code << font.error().params.dump();
  EXPECT_EQ(font->container, Type1Container::pfb);
  EXPECT_EQ(font->font_name, "NimbusSans-Regular");
  EXPECT_EQ(font->family_name, "Nimbus Sans");
  EXPECT_EQ(font->weight, "Regular");
  EXPECT_EQ(font->version, "1.00");
  EXPECT_NE(font->copyright.find("(URW)++"), std::string::npos);
  EXPECT_EQ(font->underline_position, -151);
  EXPECT_FALSE(font->fixed_pitch);
  EXPECT_EQ(font->font_bbox[0], -210);
  EXPECT_EQ(font->font_bbox[3], 1075);
  EXPECT_EQ(font->units_per_em(), 1000);
  EXPECT_TRUE(font->standard_encoding);
  EXPECT_EQ(font->encoding[65], "A");
  EXPECT_GT(font->subr_count, 0u);
  EXPECT_GT(font->private_dict.blue_values.size(), 2u);
  EXPECT_TRUE(font->private_dict.std_vw.has_value());
  const Type1Glyph* a = font->find_glyph("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->advance, 667);  // AFM: C 65 ; WX 667 ; N A
  EXPECT_GT(font->glyphs.size(), 500u);
}

TEST(Type1Font, PfaHexAndBinaryEexecGiveTheSameFont) {
  Bytes pfb = read_all(pfb_path("NimbusMonoPS-Italic"));
  auto from_pfb = parse_type1(pfb);
  ASSERT_TRUE(from_pfb);
  Bytes pfa = pfb_to_pfa(pfb);
  auto from_pfa = parse_type1(pfa);
  ASSERT_TRUE(from_pfa) << from_pfa.error().params.dump();
  EXPECT_EQ(from_pfa->container, Type1Container::pfa);
  Bytes t1 = read_all(std::filesystem::path(kAfmDir) / "NimbusMonoPS-Italic.t1");
  auto from_t1 = parse_type1(t1);
  ASSERT_TRUE(from_t1) << from_t1.error().params.dump();
  for (const auto* f : {&from_pfa.value(), &from_t1.value()}) {
    EXPECT_EQ(f->font_name, from_pfb->font_name);
    EXPECT_TRUE(f->fixed_pitch);
    EXPECT_EQ(f->italic_angle, from_pfb->italic_angle);
    // Glyphs are compared by index, so the order has to match along with names and bytes; a size
    // mismatch must stop here or the loop could index past the shorter list.
    ASSERT_EQ(f->glyphs.size(), from_pfb->glyphs.size());
    for (std::size_t i = 0; i < f->glyphs.size(); ++i) {
      EXPECT_EQ(f->glyphs[i].name, from_pfb->glyphs[i].name);
      EXPECT_EQ(f->glyphs[i].charstring, from_pfb->glyphs[i].charstring);
    }
  }
}

TEST(Type1Font, ReadsACustomEncodingVector) {
  auto font = parse_type1(read_all(pfb_path("StandardSymbolsPS")));
  ASSERT_TRUE(font);
  EXPECT_FALSE(font->standard_encoding);
  EXPECT_EQ(font->encoding[97], "alpha");
  EXPECT_EQ(font->encoding[0], "");
}

TEST(Type1Font, DamagedInputIsACodedErrorNeverACrash) {
  Bytes pfb = read_all(pfb_path("NimbusSans-Bold"));
  // Guards the arithmetic below: with an empty file, pfb.size() - 600 would wrap to a huge count
  // and lying[5] would be out of range.
  ASSERT_GT(pfb.size(), 1000u);
  EXPECT_EQ(parse_type1({}).error().code, "empty_file");
  const std::uint8_t junk[] = {'G', 'I', 'F', '8'};
  EXPECT_EQ(parse_type1(junk).error().code, "unsupported_format");
  // Truncations across the clear text, the eexec part and the charstrings.
  for (std::size_t n :
       {1ul, 5ul, 100ul, 2000ul, pfb.size() / 3, pfb.size() / 2, pfb.size() - 600}) {
    // Even the one-byte prefix, just the 0x80 marker, has to fail as rebuild_failed rather than
    // unsupported_format, so that marker alone is enough to be taken for a PFB.
    auto r = parse_type1(ByteSpan(pfb).first(n));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().code, "rebuild_failed") << n;
  }
  // A segment length pointing past the end.
  Bytes lying = pfb;
  // Byte 5 is the top byte of the first segment's little-endian length, so the claimed size
  // becomes at least 0x7f000000, about 2 GB.
  lying[5] = 0x7f;
  EXPECT_EQ(parse_type1(lying).error().code, "rebuild_failed");
  // Flipped bytes inside the encrypted part decode to nonsense but must not crash.
  Bytes noisy = pfb;
  for (std::size_t i = 3000; i < noisy.size(); i += 97) noisy[i] ^= 0x5a;
  (void)parse_type1(noisy);
  // A charstring length larger than the rest of the data.
  std::string pfa = "%!PS-AdobeFont-1.0: X\n/FontName /X def\ncurrentfile eexec\n";
  Bytes plain = {'x', 'x', 'x', 'x'};
  // Glyph A claims 9999 bytes after RD but two follow, which is what truncated_charstring must
  // report. The four x bytes before this text are the filler that an eexec reader drops.
  std::string priv = "/Private 1 dict dup begin /CharStrings 1 dict dup begin /A 9999 RD ab";
  plain.insert(plain.end(), priv.begin(), priv.end());
  Bytes enc;
  std::uint16_t r = kEexecKey;
  for (std::uint8_t p : plain) {
    std::uint8_t c = p ^ (r >> 8);
    r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
    enc.push_back(c);
  }
  Bytes file(pfa.begin(), pfa.end());
  file.insert(file.end(), enc.begin(), enc.end());
  auto res = parse_type1(file);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().params["reason"], "truncated_charstring");
}

TEST(Type1Font, FontMatricesGiveUnitsPerEmOrAreRefused) {
  std::vector<std::pair<std::string, Bytes>> glyphs = {
      {".notdef", box_charstring(500, 0, 0, 0, 0)}, {"A", box_charstring(600, 10, 0, 500, 700)}};
  struct Case {
    const char* matrix;
    int upem;  // 0: refused
    bool transformed;
  };
  // Units per em match the size of the fourth entry: 1 / 0.00048828125 = 2048, and 0.002 across
  // with 0.001 up still gives 1000. Skew, mirroring, uneven scale and a shift set transformed. The
  // refused rows have a zero determinant, a scale of 1 or 0.000001, or a skew or shift far larger
  // than the scale.
  for (const Case& c : std::vector<Case>{{"0.001 0 0 0.001 0 0", 1000, false},
                                         {"0.00048828125 0 0 0.00048828125 0 0", 2048, false},
                                         {"0.001 0 0.0003 0.001 0 0", 1000, true},
                                         {"0.001 0 0 -0.001 0 0", 1000, true},
                                         {"0.002 0 0 0.001 0 0.5", 1000, true},
                                         {"0.001 0 0 0 0 0", 0, false},
                                         {"0.001 0.001 0.001 0.001 0 0", 0, false},
                                         {"1 0 0 1 0 0", 0, false},
                                         {"0.000001 0 0 0.000001 0 0", 0, false},
                                         {"0.001 0 0.05 0.001 0 0", 0, false},
                                         {"0.001 0 0 0.001 40 0", 0, false}}) {
    SCOPED_TRACE(c.matrix);
    auto font = parse_type1(build_type1("M-Regular", glyphs, "Regular", 0, c.matrix));
    if (!c.upem) {
      ASSERT_FALSE(font);
      EXPECT_EQ(font.error().code, "rebuild_failed");
      EXPECT_EQ(font.error().params["reason"], "font_matrix");
      continue;
    }
    ASSERT_TRUE(font) << font.error().params.dump();
    EXPECT_EQ(font->units_per_em(), c.upem);
    EXPECT_EQ(font->transformed(), c.transformed);
  }
}
