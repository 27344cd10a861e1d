#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "outline/compare.h"
#include "outline/font_tables.h"
#include "outline/ft_source.h"
#include "outline/redraw.h"
#include "outline_fixtures.h"

using namespace cindral;
using namespace cindral::outline;
namespace fs = std::filesystem;

namespace {

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

TableMap load(const std::string& path) {
  auto t = read_sfnt_tables(read_file(path));
  EXPECT_TRUE(t.ok()) << path;
  return t.ok() ? t.value() : TableMap{};
}

bool has_note(const nlohmann::json& notes, const std::string& code) {
  for (auto& n : notes)
    if (n["code"] == code) return true;
  return false;
}

const char* kTrueType[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf"};
const char* kCff[] = {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
                      "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf",
                      "/usr/share/fonts/opentype/urw-base35/C059-Italic.otf"};

void expect_agree(const TableMap& a, const TableMap& b, const std::string& what) {
  auto cmp = compare_outlines(a, b);
  ASSERT_TRUE(cmp.ok()) << what << " " << cmp.error().params.dump();
  EXPECT_TRUE(cmp->outlines_agree()) << what << " " << cmp->to_json().dump();
  EXPECT_EQ(cmp->advance_mismatches, 0u) << what;
  EXPECT_EQ(cmp->sidebearing_mismatches, 0u) << what << " " << cmp->to_json().dump();
}

}  // namespace

TEST(Redraw, TrueTypeToCffAndBackStayWithinTolerance) {
  for (const char* path : kTrueType) {
    TableMap in = load(path);
    auto cff = redraw_truetype_to_cff(in);
    ASSERT_TRUE(cff.ok()) << cff.error().code << cff.error().params.dump();
    EXPECT_TRUE(has_table(cff->tables, tag("CFF ")));
    EXPECT_FALSE(has_table(cff->tables, tag("glyf")));
    EXPECT_FALSE(has_table(cff->tables, tag("fpgm")));
    EXPECT_TRUE(has_note(cff->notes, "hinting_dropped")) << cff->notes.dump();
    EXPECT_TRUE(has_note(cff->notes, "components_decomposed"));
    EXPECT_EQ(cff->tables[tag("maxp")].size(), 6u);
    expect_agree(in, cff->tables, std::string(path) + " to CFF");
    auto back = redraw_cff_to_truetype(cff->tables);
    ASSERT_TRUE(back.ok()) << back.error().params.dump();
    expect_agree(in, back->tables, std::string(path) + " round trip");
  }
}

TEST(Redraw, CffToTrueTypeAndBackStayWithinTolerance) {
  for (const char* path : kCff) {
    TableMap in = load(path);
    auto tt = redraw_cff_to_truetype(in);
    ASSERT_TRUE(tt.ok()) << tt.error().code << tt.error().params.dump();
    EXPECT_TRUE(has_table(tt->tables, tag("glyf")));
    EXPECT_FALSE(has_table(tt->tables, tag("CFF ")));
    EXPECT_TRUE(has_note(tt->notes, "hinting_dropped"));
    expect_agree(in, tt->tables, std::string(path) + " to TrueType");
    auto back = redraw_truetype_to_cff(tt->tables);
    ASSERT_TRUE(back.ok());
    expect_agree(in, back->tables, std::string(path) + " round trip");
  }
}
