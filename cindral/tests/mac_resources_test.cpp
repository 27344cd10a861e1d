#include "formats/mac_resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "formats/type1_font.h"
#include "type1_test_support.h"

using namespace cindral;
using namespace cindral::testing;

namespace {
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
}  // namespace

TEST(MacResources, ListsTheSfntsAndFamiliesOfASuitcase) {
  Bytes regular = read_all(kDejaVu), bold = read_all(kDejaVuBold);
  Bytes fork = build_resource_fork({{"FOND", 128, "DejaVu Sans", Bytes(52, 0)},
                                    {"sfnt", 128, "DejaVu Sans", regular},
                                    {"NFNT", 129, "", Bytes(10, 0)},
                                    {"sfnt", 130, "", bold}});
  auto all = read_resource_map(fork);
  ASSERT_TRUE(all) << all.error().params.dump();
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ(tag_text(all.value()[1].type), "sfnt");
  EXPECT_EQ(all.value()[2].id, 130);  // grouped by type
  EXPECT_FALSE(all.value()[2].name);

  auto fonts = read_mac_fonts(fork);
  ASSERT_TRUE(fonts);
  ASSERT_EQ(fonts->sfnts.size(), 2u);
  EXPECT_EQ(fonts->sfnts[0].data, regular);
  EXPECT_EQ(fonts->sfnts[1].data, bold);
  EXPECT_EQ(fonts->sfnts[0].name, "DejaVu Sans");
  EXPECT_EQ(fonts->families, std::vector<std::string>{"DejaVu Sans"});
  EXPECT_FALSE(fonts->type1);
  EXPECT_TRUE(looks_like_resource_fork(fork));
  EXPECT_FALSE(looks_like_resource_fork(regular));
}

TEST(MacResources, AssemblesPostResourcesOfAnLwfnIntoTheSameType1Font) {
  Bytes pfb = read_all(pfb_path("URWGothic-Book"));
  auto posts = pfb_to_post_resources(pfb, 2000);
  // Resource maps need not list resources in id order.
  std::reverse(posts.begin(), posts.end());
  posts.push_back({"POST", 500, "", Bytes{0, 0, 'c', 'o', 'm'}});  // a comment comes first
  Bytes fork = build_resource_fork(posts);
  auto fonts = read_mac_fonts(fork);
  ASSERT_TRUE(fonts) << fonts.error().params.dump();
  ASSERT_TRUE(fonts->type1);
  EXPECT_TRUE(fonts->sfnts.empty());
  auto original = parse_type1(pfb);
  auto rebuilt = parse_type1(*fonts->type1);
  ASSERT_TRUE(original);
  ASSERT_TRUE(rebuilt) << rebuilt.error().params.dump();
  EXPECT_EQ(rebuilt->font_name, "URWGothic-Book");
  ASSERT_EQ(rebuilt->glyphs.size(), original->glyphs.size());
  EXPECT_EQ(rebuilt->glyphs.back().charstring, original->glyphs.back().charstring);
}

TEST(MacResources, RefusesDamagedMapsAndForksWithoutFonts) {
  Bytes fork = build_resource_fork({{"sfnt", 128, "X", Bytes(40, 7)}});
  auto code = [](ByteSpan b) {
    auto r = read_mac_fonts(b);
    return r ? std::string("ok") : r.error().code;
  };
  EXPECT_EQ(code(fork), "ok");
  EXPECT_EQ(code(build_resource_fork({{"NFNT", 1, "", Bytes(4, 0)}})), "missing_outlines");
  EXPECT_EQ(code(build_resource_fork({{"POST", 501, "", Bytes{7, 0, 1}}})), "rebuild_failed");
  for (std::size_t n : {0ul, 10ul, 16ul, 200ul, fork.size() - 1})
    EXPECT_EQ(code(ByteSpan(fork).first(n)), "corrupt_table") << n;
  // A resource whose data length points past the data area, and a reference list past the map.
  Bytes lying = fork;
  lying[256] = 0x7f;
  EXPECT_EQ(code(lying), "corrupt_table");
  Bytes refs = fork;
  std::size_t map = 256 + 4 + 40;
  refs[map + 28 + 2 + 6] = 0xff;
  EXPECT_EQ(code(refs), "corrupt_table");
  // A type count of 65535 wraps to no types at all.
  Bytes none = fork;
  none[map + 28] = 0xff;
  none[map + 29] = 0xff;
  EXPECT_EQ(code(none), "missing_outlines");
}
