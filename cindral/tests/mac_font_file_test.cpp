/*
 * Builds small Mac font files in a scratch directory and checks what open_mac_font_file reports:
 * the format and fonts it finds, or an error code. The resource fork lies either in the file's own
 * data fork or in an AppleDouble companion beside it, which has the same name with "._" in front.
 * Each test writes its files before opening them and removes the directory at the end.
 */
#include "formats/mac_font_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "formats/type1_face.h"
#include "type1_test_support.h"

using namespace cindral;
using namespace cindral::testing;

namespace {
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
}  // namespace

TEST(MacFontFile, ReadsADfontFromItsDataFork) {
  auto dir = fresh_dir("mac-dfont");
  Bytes sfnt = read_all(kDejaVu);
  write_all(dir / "DejaVu.dfont", build_resource_fork({{"sfnt", 128, "DejaVu Sans", sfnt}}));
  auto file = open_mac_font_file(dir / "DejaVu.dfont");
  ASSERT_TRUE(file) << file.error().code;
  EXPECT_EQ(file->format(), "dfont");
  ASSERT_EQ(file->fonts.sfnts.size(), 1u);
  EXPECT_EQ(file->fonts.sfnts[0].data, sfnt);
  write_all(dir / "Empty.dfont", Bytes{});
  // The extension decides this code: an empty .dfont has nowhere else to keep its fork, while an
  // empty .suit without a companion gives no_resource_fork in the last test.
  EXPECT_EQ(open_mac_font_file(dir / "Empty.dfont").error().code, "empty_file");
  std::filesystem::remove_all(dir);
}

TEST(MacFontFile, ReadsSuitcasesAndLwfnFilesThroughTheirAppleDoubleCompanions) {
  auto dir = fresh_dir("mac-fork");
  Bytes regular = read_all(kDejaVu), bold = read_all(kDejaVuBold);
  // The FOND body is all zeros, so the family name expected below can only come from the
  // resource's name.
  Bytes suitcase = build_resource_fork({{"FOND", 128, "DejaVu Sans", Bytes(52, 0)},
                                        {"sfnt", 128, "DejaVu Sans", regular},
                                        {"sfnt", 129, "DejaVu Sans Bold", bold}});
  write_all(dir / "DejaVu Sans", Bytes{});  // an empty data fork, as suitcases have
  write_all(dir / "._DejaVu Sans", build_apple_double(suitcase));
  auto file = open_mac_font_file(dir / "DejaVu Sans");
  ASSERT_TRUE(file) << file.error().code << file.error().params.dump();
  EXPECT_EQ(file->format(), "suitcase");
  ASSERT_EQ(file->fonts.sfnts.size(), 2u);
  EXPECT_EQ(file->fonts.sfnts[1].data, bold);
  EXPECT_EQ(file->fonts.families, std::vector<std::string>{"DejaVu Sans"});

  Bytes pfb = read_all(pfb_path("P052-Roman"));
  write_all(dir / "P052Rom.lwfn", Bytes{});
  write_all(dir / "._P052Rom.lwfn",
            build_apple_double(build_resource_fork(pfb_to_post_resources(pfb, 2000))));
  auto lwfn = open_mac_font_file(dir / "P052Rom.lwfn");
  ASSERT_TRUE(lwfn) << lwfn.error().code;
  EXPECT_EQ(lwfn->format(), "lwfn");
  ASSERT_TRUE(lwfn->fonts.type1);
  auto face = Type1Face::open(*lwfn->fonts.type1, dir / "P052Rom.lwfn");
  ASSERT_TRUE(face) << face.error().params.dump();
  EXPECT_EQ(face->font().font_name, "P052-Roman");
  EXPECT_EQ(face->glyph_count(), 855u);

  // The same suitcase stored flat in its data fork still reads.
  write_all(dir / "Flat", suitcase);
  EXPECT_EQ(open_mac_font_file(dir / "Flat")->fonts.sfnts.size(), 2u);
  std::filesystem::remove_all(dir);
}

TEST(MacFontFile, AMissingForkIsNamed) {
  auto dir = fresh_dir("mac-nofork");
  write_all(dir / "Lost.suit", Bytes{});
  auto lost = open_mac_font_file(dir / "Lost.suit");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().code, "no_resource_fork");
  // The error names the file the caller asked for, not the companion that was looked for.
  EXPECT_EQ(lost.error().params["path"], (dir / "Lost.suit").string());
  // A companion without a resource-fork entry is no fork either.
  write_all(dir / "._Lost.suit", Bytes(26, 0));
  // 26 bytes is the length of an AppleDouble header with no entry descriptors after it.
  EXPECT_EQ(open_mac_font_file(dir / "Lost.suit").error().code, "no_resource_fork");
  // Never written, so a missing file is told apart from one that exists but has no fork.
  EXPECT_EQ(open_mac_font_file(dir / "Absent.suit").error().code, "unreadable_path");
  // A fork whose map is damaged.
  write_all(dir / "._Lost.suit", build_apple_double(Bytes(40, 0xff)));
  // The wrapper is well formed here, so the failure comes from the fork inside: its header offsets
  // read 0xFFFFFFFF, far past its 40 bytes.
  EXPECT_EQ(open_mac_font_file(dir / "Lost.suit").error().code, "corrupt_table");
  std::filesystem::remove_all(dir);
}
