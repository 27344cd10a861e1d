// The checks of subsets and instances find a fault planted in each property they cover, and the
// preparation's verdicts reach the report through rebase.
#include <gtest/gtest.h>

#include <functional>

#include "formats/load.h"
#include "hb_pairs.h"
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

// Moves the start of glyph 2 onto glyph 1's: glyph 1 is then empty and glyph 2 reads both.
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
  // where: the glyph named, or -1 for a kerning pair of two kept glyphs
  struct Fault {
    const char* what;
    Mutation apply;
    const char* property;
    std::vector<int> where;
  } faults[] = {
      {"an advance", [](auto& t, auto&, auto&) { add_to_u16(t[make_tag("hmtx")], 4, 1); },
       "advances", {1}},
      {"a sidebearing", [](auto& t, auto&, auto&) { add_to_u16(t[make_tag("hmtx")], 6, 1); },
       "sidebearings", {1}},
      {"an outline", [](auto& t, auto&, auto&) { swap_in_outline(t); }, "outline_digest", {1}},
      {"the glyph map", [](auto&, auto& old, auto&) { std::swap(old[1], old[2]); }, "glyph_order",
       {}},
      {"the cmap", [](auto&, auto&, auto& c) { c.pop_back(); }, "cmap", {}},
      {"the kerning", [](auto& t, auto&, auto&) { t.erase(make_tag("GPOS")); }, "kerning_pairs",
       {-1, -1}},
      {"a name", [](auto& t, auto&, auto&) { t[make_tag("name")].back() ^= 1; },
       "preserved_tables", {}},
  };
  for (const auto& f : faults) {
    TableMap tables = hb->tables;
    std::vector<std::uint32_t> old = hb->old_gids, selected = chars;
    f.apply(tables, old, selected);
    auto r = check_subset(src, tables, old, selected);
    ASSERT_TRUE(r.ok()) << f.what;
    EXPECT_EQ(r->failed.value_or("none"), f.property) << f.what;
    ASSERT_EQ(r->failed_glyphs.size(), f.where.size()) << f.what;
    for (std::size_t i = 0; i < f.where.size(); ++i) {
      if (f.where[i] >= 0) {
        EXPECT_EQ(r->failed_glyphs[i], std::uint32_t(f.where[i])) << f.what;
      } else {
        EXPECT_LT(r->failed_glyphs[i], old.size()) << f.what;
      }
    }
  }
}

// A subset whose text falls back to DFLT once hb-subset drops the kern features it emptied.
// DejaVu Sans kerns Latin through latn alone, and its legacy kern table, which no text reaches in
// the source, must not come back for the other scripts. Liberation Sans kerns DFLT text through
// its kern table and Hebrew through GPOS, whose Hebrew pairs a Latin subset loses: Hebrew text
// must stay unkerned by the table.
TEST(SubsetChecks, ASubsetKernsEveryScriptAsItsSource) {
  struct Case {
    const char* path;
    bool kern_kept;
    std::vector<const char*> scripts;  // where a restricted kern table alone kerns wrongly
  } cases[] = {{kDejaVu, false, {"Cyrl", "Zyyy"}}, {kLiberation, true, {"Hebr"}}};
  const std::vector<CodeRange> latin = {{0x20, 0x7E}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TableMap src = load_tables(c.path);
    ASSERT_TRUE(src.count(make_tag("kern")));
    HbRequest request;
    request.unicodes = &latin;
    auto hb = run_hb_subset(src, request);
    ASSERT_TRUE(hb.ok());
    std::vector<std::int64_t> new_gid(65536, -1);
    for (std::uint32_t g = 0; g < hb->old_gids.size(); ++g) new_gid[hb->old_gids[g]] = g;
    TableMap good = hb->tables, bad = hb->tables;
    carry_kerning(src, good, new_gid);
    EXPECT_EQ(good.count(make_tag("kern")), c.kern_kept ? 1u : 0u);
    // the restricted kern table beside hb-subset's GPOS is a kerning fault the check finds
    auto kern = subset_kern(src[make_tag("kern")], new_gid);
    ASSERT_TRUE(kern);
    bad[make_tag("kern")] = *kern;
    auto chars = mapped_characters(src, latin);
    auto checked = [&](const TableMap& t) {
      auto r = check_subset(src, t, hb->old_gids, chars);
      return r.ok() ? r->failed.value_or("none") : "error";
    };
    EXPECT_EQ(checked(good), "none");
    EXPECT_EQ(checked(bad), "kerning_pairs");
    fs::path written = test_folder() / "subset.ttf";
    Bytes good_sfnt = outline::write_sfnt(good);
    write_bytes(written, good_sfnt);
    ProgramRun ots = run_program(written.parent_path(), {"ots-sanitize", written.string()});
    EXPECT_EQ(ots.status, 0);
    EXPECT_EQ(ots.out + ots.err, "File sanitized successfully!\n");

    // every pair of kept glyphs shaped by HarfBuzz: the subset moves as the source does in every
    // script, the faulty one kerns where the source does not
    Bytes src_sfnt = outline::write_sfnt(src), bad_sfnt = outline::write_sfnt(bad);
    auto differing = [&](const Bytes& subset, const char* script) {
      HbPairs a(src_sfnt.data(), unsigned(src_sfnt.size()), script);
      HbPairs b(subset.data(), unsigned(subset.size()), script);
      int n = 0;
      const auto& old = hb->old_gids;
      for (std::uint32_t l = 1; l < old.size(); ++l)
        for (std::uint32_t r = 1; r < old.size(); ++r)
          n += !(a.adjustment(old[l], old[r]) == b.adjustment(l, r));
      return n;
    };
    for (const char* script : {"Latn", "Cyrl", "Grek", "Hebr", "Arab", "Zyyy"})
      EXPECT_EQ(differing(good_sfnt, script), 0) << script;
    for (const char* script : c.scripts) EXPECT_GT(differing(bad_sfnt, script), 50) << script;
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
  auto property = [](const std::optional<CheckFailure>& f) {
    return f ? f->property : std::string("none");
  };
  auto good = check_instance(src, inst, "Medium", medium);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(property(*good), "none");
  auto other = check_instance(src, inst, "Black", {{make_tag("wght"), 900}});
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(property(*other), "outline_digest");

  // where: the glyphs named (-1: any glyph of the font)
  struct Fault {
    const char* what;
    std::function<void(TableMap&)> apply;
    const char* property;
    std::vector<int> where;
  } faults[] = {
      // every advance (the instance's are all alike, in one long metric)
      {"an advance", [](TableMap& t) { add_to_u16(t[make_tag("hmtx")], 0, 1); }, "advances",
       {0}},
      {"an outline", [](TableMap& t) { swap_in_outline(t); }, "outline_digest", {1}},
      {"the typo ascender", [](TableMap& t) { add_to_u16(t[make_tag("OS/2")], 68, -1); },
       "vertical", {}},
      {"the kerning", [](TableMap& t) { t.erase(make_tag("GPOS")); }, "kerning_pairs",
       {-1, -1}},
  };
  for (const auto& f : faults) {
    TableMap tables = inst;
    f.apply(tables);
    auto r = check_instance(src, tables, "Medium", medium);
    ASSERT_TRUE(r.ok()) << f.what;
    EXPECT_EQ(property(*r), f.property) << f.what;
    if (!*r) continue;
    ASSERT_EQ((*r)->glyphs.size(), f.where.size()) << f.what;
    for (std::size_t i = 0; i < f.where.size(); ++i) {
      if (f.where[i] >= 0) {
        EXPECT_EQ((*r)->glyphs[i], std::uint32_t(f.where[i])) << f.what;
      }
    }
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
