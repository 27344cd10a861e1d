// The checks of subsets and instances find a fault planted in each property they cover, and the
// preparation's verdicts reach the report through rebase.
#include <gtest/gtest.h>

#include <functional>

#include "formats/load.h"
#include "outline/table_map.h"
#include "subset/checks.h"
#include "subset/harfbuzz.h"
#include "subset/prepare.h"
#include "subset_test_support.h"
#include "verify/compare.h"

using namespace cindral;
using namespace cindral::subset;
using namespace cindral::test;

namespace {

TableMap load_tables(const fs::path& path) {
  auto t = outline::read_sfnt_tables(read_bytes(path));
  EXPECT_TRUE(t.ok()) << path;
  return t.ok() ? t.value() : TableMap{};
}

void add_to_u16(Bytes& b, std::size_t at, int delta) {
  int v = ((b[at] << 8) | b[at + 1]) + delta;
  b[at] = static_cast<std::uint8_t>((v >> 8) & 0xff);
  b[at + 1] = static_cast<std::uint8_t>(v & 0xff);
}

// Moves the start of glyph 2 onto glyph 1's: glyph 2 then reads glyph 1's outline.
void swap_in_outline(TableMap& t) {
  bool long_loca = t[make_tag("head")][51] == 1;
  Bytes& loca = t[make_tag("loca")];
  std::size_t w = long_loca ? 4 : 2;
  std::copy(loca.begin() + w, loca.begin() + 2 * w, loca.begin() + 2 * w);
}

const std::vector<CodeRange> kLatin = {
    {0x41, 0x42}, {0x56, 0x56}, {0x66, 0x66}, {0x69, 0x69}, {0xC1, 0xC1}};

}  // namespace

TEST(SubsetChecks, CatchAFaultInEachProperty) {
  TableMap src = load_tables(kDejaVu);
  auto chars = mapped_characters(src, kLatin);
  ASSERT_EQ(chars.size(), 6u);
  HbRequest request;
  request.unicodes = &kLatin;
  auto hb = run_hb_subset(src, request);
  ASSERT_TRUE(hb.ok()) << hb.error().params.dump();
  auto good = check_subset(src, hb->tables, hb->old_gids, chars);
  ASSERT_TRUE(good.ok());
  EXPECT_FALSE(good->failed) << *good->failed;
  EXPECT_EQ(good->selected_glyphs, 6u);
  EXPECT_GT(good->dropped_pairs, 0u);

  using Mutation =
      std::function<void(TableMap&, std::vector<std::uint32_t>&, std::vector<std::uint32_t>&)>;
  struct Fault {
    const char* what;
    Mutation apply;
    const char* property;
  } faults[] = {
      {"an advance", [](auto& t, auto&, auto&) { add_to_u16(t[make_tag("hmtx")], 4, 1); },
       "advances"},
      {"a sidebearing", [](auto& t, auto&, auto&) { add_to_u16(t[make_tag("hmtx")], 6, 1); },
       "sidebearings"},
      {"an outline", [](auto& t, auto&, auto&) { swap_in_outline(t); }, "outline_digest"},
      {"the glyph map", [](auto&, auto& old, auto&) { std::swap(old[1], old[2]); }, "glyph_order"},
      {"the cmap", [](auto&, auto&, auto& c) { c.pop_back(); }, "cmap"},
      {"the kerning", [](auto& t, auto&, auto&) { t.erase(make_tag("GPOS")); }, "kerning_pairs"},
      {"a name", [](auto& t, auto&, auto&) { t[make_tag("name")].back() ^= 1; },
       "preserved_tables"},
  };
  for (const auto& f : faults) {
    TableMap tables = hb->tables;
    std::vector<std::uint32_t> old = hb->old_gids, selected = chars;
    f.apply(tables, old, selected);
    auto r = check_subset(src, tables, old, selected);
    ASSERT_TRUE(r.ok()) << f.what;
    EXPECT_EQ(r->failed.value_or("none"), f.property) << f.what;
  }
}

TEST(SubsetChecks, CatchAFaultInAnInstance) {
  fs::path dir = test_folder();
  make_variable_fonts(dir);
  auto font = load_font((dir / "var.ttf").string());
  ASSERT_TRUE(font);
  auto prepared = prepare_source(**font, 0, {std::nullopt, "Medium"});
  ASSERT_TRUE(prepared) << prepared.error().params.dump();
  EXPECT_FALSE(prepared->failed) << *prepared->failed;
  TableMap src = load_tables(dir / "var.ttf");
  TableMap inst;
  for (const auto& t : prepared->font->faces[0].tables)
    inst[t.tag] = Bytes(t.data.begin(), t.data.end());
  const std::vector<std::pair<std::uint32_t, double>> medium = {{make_tag("wght"), 600}};
  auto good = check_instance(src, inst, "Medium", medium);
  ASSERT_TRUE(good.ok());
  EXPECT_FALSE(*good) << **good;
  auto other = check_instance(src, inst, "Black", {{make_tag("wght"), 900}});
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->value_or("none"), "outline_digest");

  struct Fault {
    const char* what;
    std::function<void(TableMap&)> apply;
    const char* property;
  } faults[] = {
      // every advance (the instance's are all alike, in one long metric)
      {"an advance", [](TableMap& t) { add_to_u16(t[make_tag("hmtx")], 0, 1); }, "advances"},
      {"an outline", [](TableMap& t) { swap_in_outline(t); }, "outline_digest"},
      {"the typo ascender", [](TableMap& t) { add_to_u16(t[make_tag("OS/2")], 68, -1); },
       "vertical"},
      {"the kerning", [](TableMap& t) { t.erase(make_tag("GPOS")); }, "kerning_pairs"},
  };
  for (const auto& f : faults) {
    TableMap tables = inst;
    f.apply(tables);
    auto r = check_instance(src, tables, "Medium", medium);
    ASSERT_TRUE(r.ok()) << f.what;
    EXPECT_EQ(r->value_or("none"), f.property) << f.what;
  }
}

TEST(SubsetPrepare, RebaseGivesTheSourceAndTheVerdicts) {
  auto font = load_font(kDejaVu);
  ASSERT_TRUE(font);
  auto prepared = prepare_source(**font, 0, {"U+41-42, U+56 U+66 U+69 U+C1", std::nullopt});
  ASSERT_TRUE(prepared) << prepared.error().params.dump();
  ASSERT_FALSE(prepared->failed) << *prepared->failed;
  const LoadedFont& t = *prepared->font;
  auto facts = read_facts(t.data, t.faces[0], 0);
  ASSERT_TRUE(facts);
  auto verdicts = [](const Comparison& c) {
    std::map<std::string, std::string> v;
    for (const auto& p : c.properties) v[p["key"]] = p["verdict"];
    return v;
  };

  // a tier that changed nothing: the subset's own changes become notes, the rest stays same
  Comparison cmp = compare_facts(*facts, *facts, {});
  rebase(*prepared, cmp);
  EXPECT_FALSE(cmp.failed);
  auto v = verdicts(cmp);
  for (const char* k : {"glyph_count", "glyph_order", "cmap", "kerning_pairs", "preserved_tables"})
    EXPECT_EQ(v[k], "note") << k;
  for (const char* k : {"units_per_em", "vertical", "embedding_flags", "family_name", "hinting"})
    EXPECT_EQ(v[k], "same") << k;
  EXPECT_EQ(cmp.properties[0]["before"], 6253);
  EXPECT_EQ(cmp.properties[0]["after"], 11);

  // a failure of the tier stands, and so does one of the preparation's own checks
  FaceFacts renamed = *facts;
  renamed.family = "Other";
  cmp = compare_facts(*facts, renamed, {});
  rebase(*prepared, cmp);
  EXPECT_EQ(cmp.failed, "family_name");
  subset::PreparedSource faulty = std::move(*prepared);
  faulty.failed = "cmap";
  cmp = compare_facts(*facts, *facts, {});
  rebase(faulty, cmp);
  EXPECT_EQ(cmp.failed, "cmap");
  // a change the preparation made that is not by design fails
  for (auto& p : faulty.source_properties)
    if (p["key"] == "units_per_em") p["verdict"] = "changed";
  faulty.failed.reset();
  cmp = compare_facts(*facts, *facts, {});
  rebase(faulty, cmp);
  EXPECT_EQ(cmp.failed, "units_per_em");
  EXPECT_EQ(verdicts(cmp)["units_per_em"], "changed");
}
