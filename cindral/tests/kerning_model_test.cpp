// The kerning model against HarfBuzz: small programs (class subtables before pair lists,
// lookups that add up, skipped marks, mark filtering sets, legacy kern beside GPOS, contextual
// rules and single adjustments), every pair of their glyphs shaped by HarfBuzz and looked up in
// the model.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "engine_test_support.h"
#include "hb_pairs.h"
#include "kerning/model.h"
#include "tables/basic.h"

namespace cindral::test {
namespace {

const char* kGlyphs = R"("glyphs": ["A", "V", "W", "Y", "T", "o", "acutecomb", "gravecomb"])";

// HarfBuzz splits a legacy kern value between the two glyphs: compare where the glyphs land.
std::array<std::int32_t, 6> effect(const PairAdjustment& p) {
  return {p.x_placement1, p.x_advance1 + p.x_placement2, p.x_advance1 + p.x_advance2,
          p.y_placement1, p.y_advance1 + p.y_placement2, p.y_advance1 + p.y_advance2};
}

struct Built {
  Bytes data;
  std::map<std::string, std::uint16_t> ids;
};

Built build(const fs::path& dir, const std::string& name, const std::string& program) {
  fs::path layout = dir / (name + ".json"), font = dir / (name + ".ttf");
  std::ofstream(layout) << "{" << program << ", " << kGlyphs << "}";
  auto r = run_program(dir, {"/usr/bin/python3",
                             std::string(CINDRAL_SOURCE_DIR) + "/tests/oracle/kern_program_font.py",
                             kDejaVu, layout.string(), font.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  Built b;
  b.data = read_bytes(font);
  Json ids = Json::parse(r.out);
  for (auto& [k, v] : ids.items()) b.ids[k] = v.get<std::uint16_t>();
  return b;
}

KerningModel model_of(const Built& b) {
  auto face = parse_sfnt(b.data);
  EXPECT_TRUE(face.ok());
  return KerningModel::read(*face, *read_num_glyphs(*face));
}

TEST(KerningModel, AppliesPairsAsHarfBuzzDoes) {
  fs::path dir = test_folder();
  struct Case {
    const char* name;
    const char* program;
    std::uint64_t pairs;  // adjusted pairs among the glyphs, in any language system
    std::uint64_t moved = 0;  // glyphs moved beside any glyph of the font
    const char* source = "gpos";
  } cases[] = {
      // A is covered by the class subtable, which decides A V, A W (a zero cell) and A Y (its
      // class 0); T o reaches the pair list
      {"class_before_pairs",
       R"("lookups": [{"subtables": [
           {"classes1": [["A"]], "classes2": [["V"], ["W"]], "values": [[-150, 0]]},
           {"pairs": [["A", "V", -5], ["A", "W", -80], ["A", "Y", -60], ["T", "o", -40]]}]}])",
       2},
      {"lookups_add_up",
       R"("lookups": [{"subtables": [{"classes1": [["A"]], "classes2": [["V"]], "values": [[-100]]}]},
                      {"subtables": [{"pairs": [["A", "V", -50], ["V", "A", -30]]}]}])",
       2},
      {"ignore_marks",
       R"("gdef_marks": ["acutecomb", "gravecomb"],
          "lookups": [{"flag": 8, "subtables": [{"pairs": [["A", "acutecomb", -50],
                                                           ["acutecomb", "V", -40], ["A", "V", -70]]},
                                                {"classes1": [["o"]], "classes2": [["gravecomb"]], "values": [[-9]]}]},
                      {"subtables": [{"pairs": [["o", "acutecomb", -20]]}]}])",
       2},
      {"mark_filtering_set",
       R"("gdef_marks": ["acutecomb", "gravecomb"], "mark_sets": [["acutecomb"]],
          "lookups": [{"flag": 16, "mark_set": 0,
                       "subtables": [{"pairs": [["A", "acutecomb", -10], ["A", "gravecomb", -20]]}]}])",
       1},
      // after GPOS a shaper zeroes a mark's advance: acutecomb V changes nothing
      {"mark_advance_zeroed",
       R"("gdef_marks": ["acutecomb"],
          "lookups": [{"subtables": [{"pairs": [["acutecomb", "V", -40], ["A", "V", -70]]}]}])",
       1},
      // Latin text reaches no GPOS script: the kern table applies to it, GPOS to Cyrillic
      {"legacy_beside_gpos",
       R"("scripts": {"cyrl": [0]}, "lookups": [{"subtables": [{"pairs": [["A", "V", -100]]}]}],
          "kern": [["A", "V", -30], ["T", "o", -20]])",
       2},
      // chained rules by coverages apply a single adjustment to V after A and a pair list to
      // T o and T A; the nested lookups are in no feature
      {"chained_by_coverages",
       R"("scripts": {"DFLT": [0, 1]},
          "lookups": [{"subtables": [{"pairs": [["A", "V", -50]]}]},
                      {"subtables": [
                          {"context": {"format": 3, "chained": true, "rules": [
                              {"backtrack": [["A"]], "input": [["V"]], "records": [[0, 2]]}]}},
                          {"context": {"format": 3, "chained": true, "rules": [
                              {"input": [["T"], ["o", "A"]], "records": [[0, 3]]}]}}]},
                      {"subtables": [{"single": [["V", 30]]}]},
                      {"subtables": [{"pairs": [["T", "o", -40], ["T", "A", -25]]}]}])",
       3},
      // rules by glyphs and by classes, chained and not; a lookahead on a skipped mark never
      // matches
      {"contexts_by_glyphs_and_classes",
       R"("gdef_marks": ["acutecomb"], "scripts": {"DFLT": [0, 1, 4]},
          "lookups": [
            {"flag": 8, "subtables": [{"context": {"format": 1, "chained": true, "rules": [
                {"input": ["Y", "o"], "records": [[1, 2]]},
                {"input": ["Y"], "lookahead": ["acutecomb"], "records": [[0, 2]]}]}}]},
            {"subtables": [{"context": {"format": 2, "chained": true,
                "classes": {"backtrack": [["T"]], "input": [["W"], ["A", "o"]]},
                "rules": [{"input": [1, 2], "records": [[0, 3]]},
                          {"backtrack": [1], "input": [2], "records": [[0, 2]]}]}}]},
            {"subtables": [{"single": [["o", -15], ["A", -7]]}]},
            {"subtables": [{"classes1": [["W"]], "classes2": [["A", "o"]], "values": [[-60]]}]},
            {"subtables": [
                {"context": {"format": 1, "rules": [{"input": ["A", "Y"], "records": [[0, 2]]}]}},
                {"context": {"format": 3, "rules": [{"input": [["V"], ["A"]], "records": [[1, 2]]}]}}]}])",
       7},
      // a nested lookup applies where the rule points, even to a glyph its own flag skips
      {"nested_lookup_flag",
       R"("gdef_marks": ["acutecomb"], "scripts": {"DFLT": [0]},
          "lookups": [{"subtables": [{"context": {"format": 3, "chained": true, "rules": [
                          {"backtrack": [["A"]], "input": [["V"]], "records": [[0, 1]]}]}}]},
                      {"flag": 2, "subtables": [{"single": [["V", 30]]}]}])",
       1},
      // a single adjustment under kern moves T in every pair it is part of
      {"single_adjustment",
       R"("lookups": [{"subtables": [{"single": [["T", -10]]}]},
                      {"subtables": [{"pairs": [["A", "V", -50]]}]}])",
       16, 1},
      // kern tables of class subtables, adding up with a pair list: byte offsets (format 2)
      // and Apple's class indices (format 3)
      {"kern_classes",
       R"("lookups": [], "kern_tables": {"subtables": [
           {"format": 2, "left": [["A", "T"]], "right": [["V", "o"]], "values": [[-40]]},
           {"format": 0, "pairs": [["V", "A", -25]]},
           {"format": 2, "left": [["A"]], "right": [["V"]], "values": [[-10]]}]})",
       5, 0, "kern"},
      {"apple_kern_classes",
       R"("lookups": [], "kern_tables": {"apple": true, "subtables": [
           {"format": 3, "left": [["W"]], "right": [["A", "o"]], "values": [[-30]]},
           {"format": 2, "left": [["Y"]], "right": [["o"]], "values": [[-20]]},
           {"format": 0, "pairs": [["T", "A", -15]]}]})",
       4, 0, "kern"},
  };
  for (const auto& c : cases) {
    Built b = build(dir, c.name, c.program);
    KerningModel m = model_of(b);
    EXPECT_EQ(m.source(), c.source) << c.name;
    std::vector<bool> keep(m.num_glyphs(), false);
    for (const auto& [n, g] : b.ids) keep[g] = true;
    std::set<std::pair<std::uint16_t, std::uint16_t>> adjusted;
    for (const auto& [tag, hb_script] : {std::pair("latn", "Latn"), std::pair("cyrl", "Cyrl")}) {
      HbPairs hb(b.data.data(), unsigned(b.data.size()), hb_script);
      auto program = m.program_for(tag, std::nullopt);
      for (const auto& [na, a] : b.ids)
        for (const auto& [nb, bb] : b.ids) {
          PairAdjustment want = hb.adjustment(a, bb);
          PairAdjustment got = program ? m.adjustment(*program, a, bb) : PairAdjustment{};
          EXPECT_EQ(effect(got), effect(want)) << c.name << " " << tag << " " << na << " " << nb;
          if (want.nonzero()) adjusted.insert({a, bb});
        }
    }
    EXPECT_EQ(adjusted.size(), c.pairs) << c.name;
    EXPECT_EQ(m.count(keep), c.pairs) << c.name;
    // beyond the listed glyphs, a moved glyph forms a pair with each other glyph, both ways
    std::uint64_t whole = c.pairs + 2 * c.moved * (m.num_glyphs() - b.ids.size());
    EXPECT_EQ(m.count(), whole) << c.name;
    EXPECT_EQ(m.pairs().size(), whole) << c.name;
  }
}

TEST(KerningModel, ComparesTwoFontsPairByPair) {
  fs::path dir = test_folder();
  Built shadowed = build(dir, "shadowed", R"("lookups": [{"subtables": [
      {"classes1": [["A"]], "classes2": [["V"]], "values": [[-150]]},
      {"pairs": [["A", "V", -5], ["T", "o", -40]]}]}])");
  Built added = build(dir, "added", R"("lookups": [
      {"subtables": [{"classes1": [["A"]], "classes2": [["V"]], "values": [[-100]]}]},
      {"subtables": [{"pairs": [["A", "V", -50], ["T", "o", -40], ["V", "A", -30]]}]}])");
  KerningModel a = model_of(shadowed), b = model_of(added);
  std::uint16_t A = shadowed.ids["A"], V = shadowed.ids["V"], T = shadowed.ids["T"],
                o = shadowed.ids["o"];
  auto pa = a.pairs();
  ASSERT_EQ(pa.size(), 2u);
  EXPECT_EQ(std::tuple(pa[0].left, pa[0].right, pa[0].value), std::tuple(A, V, -150));
  EXPECT_EQ(std::tuple(pa[1].left, pa[1].right, pa[1].value), std::tuple(T, o, -40));
  auto same = identity_map(a.num_glyphs());
  EXPECT_FALSE(first_difference(a, model_of(shadowed), same));
  // A V agrees (-150 either way); V A is only kerned in the second font
  EXPECT_EQ(first_difference(a, b, same), std::pair(V, A));
  // glyphs mapped away are not compared
  auto without_v = same;
  without_v[V] = -1;
  EXPECT_FALSE(first_difference(a, b, without_v));

  // a value that a chained rule applies is compared too: o after T moves by -15 or by -20
  auto chained = [&](const char* name, const char* value) {
    return model_of(build(dir, name, std::string(R"("scripts": {"DFLT": [0]}, "lookups": [
        {"subtables": [{"context": {"format": 3, "chained": true, "rules": [
            {"backtrack": [["T"]], "input": [["o"]], "records": [[0, 1]]}]}}]},
        {"subtables": [{"single": [["o", )") + value + "]]}]}]"));
  };
  KerningModel c = chained("chained", "-15"), d = chained("chained_other", "-20");
  EXPECT_FALSE(first_difference(c, chained("chained_again", "-15"), same));
  EXPECT_EQ(first_difference(c, d, same), std::pair(T, o));
  EXPECT_FALSE(first_difference(c, d, same, false));
}

}  // namespace
}  // namespace cindral::test
