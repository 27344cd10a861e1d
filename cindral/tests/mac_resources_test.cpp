/*
 * Checks the resource fork readers on forks built in memory. read_resource_map lists the raw
 * resources, and read_mac_fonts picks from them the sfnts, the family names and a Type 1 font
 * joined from POST resources. read_fond_kerning works on the body of a single FOND. The damage
 * tests start from a good fork or FOND and overwrite single bytes, so their offsets hold only for
 * the layout the builders write.
 */
#include "formats/mac_resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "formats/type1_font.h"
#include "type1_test_support.h"

using namespace cindral;
using namespace cindral::testing;

namespace {
// The unnamed namespace matters: these pointers are not themselves const, so outside it they would
// have external linkage and clash with same-named ones in another linked test.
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
  // The fork was built as FOND, sfnt, NFNT, sfnt but lists as FOND, sfnt, sfnt, NFNT, which puts
  // sfnt 130 at index 2.
  EXPECT_EQ(tag_text(all.value()[1].type), "sfnt");
  EXPECT_EQ(all.value()[2].id, 130);  // grouped by type
  // An empty name given to the builder reads back as no name at all.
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
  // Added at the end but with a low id, so it passes only if the reader sorts by id and leaves the
  // comment's text out of the font.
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
  // The last glyph is compared because a lost or misplaced tail would show there.
  EXPECT_EQ(rebuilt->glyphs.back().charstring, original->glyphs.back().charstring);
}

TEST(MacResources, RefusesDamagedMapsAndForksWithoutFonts) {
  // Forty bytes of 7 are no real font, yet the fork reads as "ok": the contents of an sfnt are not
  // checked at this level.
  Bytes fork = build_resource_fork({{"sfnt", 128, "X", Bytes(40, 7)}});
  auto code = [](ByteSpan b) {
    auto r = read_mac_fonts(b);
    return r ? std::string("ok") : r.error().code;
  };
  EXPECT_EQ(code(fork), "ok");
  EXPECT_EQ(code(build_resource_fork({{"NFNT", 1, "", Bytes(4, 0)}})), "missing_outlines");
  // The first byte of a POST resource gives its kind. 0 was skipped as a comment above, but 7 is
  // not a known kind and stops the rebuild.
  EXPECT_EQ(code(build_resource_fork({{"POST", 501, "", Bytes{7, 0, 1}}})), "rebuild_failed");
  // The cuts fall at nothing, inside the 16-byte header, right after it, before the data at 256,
  // and one byte short of the end.
  for (std::size_t n : {0ul, 10ul, 16ul, 200ul, fork.size() - 1})
    EXPECT_EQ(code(ByteSpan(fork).first(n)), "corrupt_table") << n;
  // A resource whose data length points past the data area, and a reference list past the map.
  Bytes lying = fork;
  // Byte 256 is the high byte of the resource's 4-byte length, so 40 becomes 0x7F000028, or
  // 2130706472.
  lying[256] = 0x7f;
  EXPECT_EQ(code(lying), "corrupt_table");
  Bytes refs = fork;
  // The map follows the data: 256 for the start, 4 for the length field and 40 for the body give
  // 300.
  std::size_t map = 256 + 4 + 40;
  // The type list starts 28 bytes into the map with a 2-byte count. Six bytes into the first entry
  // is its reference list offset, which becomes at least 0xFF00.
  refs[map + 28 + 2 + 6] = 0xff;
  EXPECT_EQ(code(refs), "corrupt_table");
  // A type count of 65535 wraps to no types at all.
  Bytes none = fork;
  // The map stores the count less one, so 0xFFFF stands for zero types. That is an empty fork, not
  // a corrupt one.
  none[map + 28] = 0xff;
  none[map + 29] = 0xff;
  EXPECT_EQ(code(none), "missing_outlines");
}

TEST(MacResources, ReadsTheFondKerningSubtableOfAStyle) {
  // -0.0625 em: two's complement 0xFF00, one's complement 0xFEFF, sign and magnitude 0x8100
  const std::vector<FondKerning> tables = {{0, {{'A', 'V', 0xFF00}, {'T', 'o', 0x0080}}},
                                           {1, {{'A', 'V', 0xFEFF}}},
                                           {3, {{'A', 'V', 0x8100}}}};
  struct Case {
    std::uint16_t version, style;
    std::vector<double> values;  // in ems, in table order
  };
  for (const Case& c : std::vector<Case>{{3, 0, {-0.0625, 0.03125}},
                                         {0, 1, {-0.0625}},
                                         {1, 3, {-0.0625}},
                                         {3, 2, {}}}) {
    SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.style));
    auto pairs = read_fond_kerning(build_fond(c.version, tables), c.style);
    ASSERT_TRUE(pairs) << pairs.error().params.dump();
    ASSERT_EQ(pairs->size(), c.values.size());
    // Exact comparison works because the values are multiples of 1/4096, which a double holds
    // exactly: -256 / 4096 is -0.0625. Style 2 has no table and gives an empty list, not an error.
    for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ((*pairs)[i].value, c.values[i]);
    if (!c.values.empty()) EXPECT_EQ((*pairs)[0].first, 'A');
  }
  // a version 3 table keeps two's complement: 0xFEFF is one unit less than 0xFF00
  auto twos = read_fond_kerning(build_fond(3, tables), 1);
  ASSERT_TRUE(twos);
  EXPECT_EQ((*twos)[0].value, -257 / 4096.0);
  // no kerning table at all
  auto none = read_fond_kerning(build_fond(3, {}), 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // a count past the data, a kerning offset past the resource, a cut header
  Bytes fond = build_fond(3, tables);
  Bytes counted = fond;
  // Byte 64 is the high byte of the first style's pair count, so 2 becomes 0x4002, or 16386 pairs.
  counted[52 + 2 + 6 + 2 + 2] = 0x40;
  Bytes offset = fond;
  // Byte 20 starts the 4-byte kerning table offset in the 52-byte FOND header; the third case cuts
  // that header at 30 bytes.
  offset[20] = 0x7f;
  for (const Bytes& bad : {counted, offset, Bytes(fond.begin(), fond.begin() + 30)}) {
    auto r = read_fond_kerning(bad, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "corrupt_table");
    EXPECT_EQ(r.error().params["table"], "FOND");
  }
}
