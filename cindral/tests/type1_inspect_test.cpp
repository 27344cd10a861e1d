/*
 * Checks the summary facts that the inspectors report for font files on disk. Each test builds its
 * own folder, writes or copies fonts into it, calls inspect_type1_file or inspect_mac_font_file on
 * a path, and removes the folder at the end. What lies beside the font matters as much as the
 * font: an AFM supplies kerning, and a "._" companion supplies the resource fork.
 */
#include "formats/type1_inspect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "type1_test_support.h"

using namespace cindral;
using namespace cindral::testing;

TEST(Type1Inspect, Type1FilesGiveTheirFactsWithSidecarKerning) {
  auto dir = fresh_dir("t1inspect");
  std::filesystem::copy_file(pfb_path("NimbusSans-Bold"), dir / "NimbusSans-Bold.pfb");
  std::filesystem::copy_file(afm_path("NimbusSans-Bold"), dir / "NimbusSans-Bold.afm");
  auto facts = inspect_type1_file(dir / "NimbusSans-Bold.pfb");
  ASSERT_TRUE(facts) << facts.error().code;
  EXPECT_EQ(facts->format, "pfb");
  EXPECT_EQ(facts->glyph_count, 855u);
  EXPECT_GT(facts->kerning_pairs, 1000u);
  EXPECT_EQ(facts->kerning_source, "afm");
  EXPECT_EQ(facts->units_per_em, 1000u);
  EXPECT_EQ(facts->family, "Nimbus Sans");
  EXPECT_EQ(facts->postscript_name, "NimbusSans-Bold");
  EXPECT_EQ(facts->tier, "rebuild");
  EXPECT_FALSE(facts->faces);
  EXPECT_NE(facts->copyright.find("URW"), std::string::npos);

  // No AFM or PFM shares the name Alone, so kerning is absent and a single note says why.
  write_all(dir / "Alone.pfa", pfb_to_pfa(read_all(pfb_path("C059-Italic"))));
  auto alone = inspect_type1_file(dir / "Alone.pfa");
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->format, "pfa");
  EXPECT_EQ(alone->kerning_pairs, 0u);
  EXPECT_EQ(alone->kerning_source, "none");
  ASSERT_EQ(alone->notes.size(), 1u);
  EXPECT_EQ(alone->notes[0].code, "type1_no_sidecar");

  // A six-byte header that promises 0xffff = 65535 bytes of text with none following.
  write_all(dir / "Broken.pfb", Bytes{0x80, 0x01, 0xff, 0xff, 0, 0});
  EXPECT_EQ(inspect_type1_file(dir / "Broken.pfb").error().code, "rebuild_failed");
  EXPECT_EQ(inspect_type1_file(dir / "Missing.pfb").error().code, "unreadable_path");
  std::filesystem::remove_all(dir);
}

TEST(Type1Inspect, MacFilesGiveTheirFacesOrTheirType1Facts) {
  auto dir = fresh_dir("macinspect");
  Bytes ttf = read_all("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  Bytes fork = build_resource_fork({{"sfnt", 128, "", ttf}, {"sfnt", 129, "", ttf}});
  // The main file stays empty, as the font data is in the companion's resource fork. Both sfnt
  // resources hold the same bytes, yet they must count as two faces.
  write_all(dir / "Suitcase", Bytes{});
  write_all(dir / "._Suitcase", build_apple_double(fork));
  auto suitcase = inspect_mac_font_file(dir / "Suitcase");
  ASSERT_TRUE(suitcase);
  EXPECT_EQ(suitcase->format, "suitcase");
  EXPECT_EQ(suitcase->faces, 2u);
  ASSERT_EQ(suitcase->sfnt_faces.size(), 2u);
  EXPECT_EQ(suitcase->sfnt_faces[0], ttf);

  Bytes pfb = read_all(pfb_path("URWBookman-Light"));
  write_all(dir / "BookmLig", Bytes{});
  // Chunks of 500 bytes split the font over many POST resources, so the reader has to join them to
  // find all 855 glyphs.
  write_all(dir / "._BookmLig",
            build_apple_double(build_resource_fork(pfb_to_post_resources(pfb, 500))));
  auto lwfn = inspect_mac_font_file(dir / "BookmLig");
  ASSERT_TRUE(lwfn) << lwfn.error().code;
  EXPECT_EQ(lwfn->format, "lwfn");
  EXPECT_EQ(lwfn->postscript_name, "URWBookman-Light");
  EXPECT_EQ(lwfn->family, "URW Bookman");
  EXPECT_EQ(lwfn->glyph_count, 855u);

  write_all(dir / "Stripped.suit", Bytes{});
  auto stripped = inspect_mac_font_file(dir / "Stripped.suit");
  ASSERT_FALSE(stripped);
  EXPECT_EQ(stripped.error().code, "no_resource_fork");
  std::filesystem::remove_all(dir);
}
