// The write's check against the source: a plan that is wrong about a pair, an advance, a
// sidebearing or a line metric gives an output that matches the plan, and the check, which
// reads the source font itself, still refuses it and names what differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine_test_support.h"
#include "transfer/apply.h"
#include "transfer/check.h"
#include "util/digest.h"

namespace cindral::test {
namespace {

using namespace transfer;

Plan plan_for(const std::string& source, const std::string& target, bool explicit_kerning = true) {
  Json request{{"source", {{"path", source}, {"source_sha256", sha256_hex(read_bytes(source))}}},
               {"target", {{"path", target}, {"source_sha256", sha256_hex(read_bytes(target))}}},
               {"choices",
                {{"explicit_kerning", explicit_kerning}, {"class_kerning", true},
                 {"advance_widths", true}, {"sidebearings", true}, {"line_metrics", true}}},
               {"overrides", Json::array()}};
  auto session = read_session(request);
  EXPECT_TRUE(session) << session.error().code;
  auto plan = make_plan(session.take());
  EXPECT_TRUE(plan) << plan.error().code;
  return plan.take();
}

// The check's answer for the output written from `plan`.
std::optional<Error> check(const Plan& plan, const fs::path& dir = {}) {
  auto out = build_output(plan);
  EXPECT_TRUE(out) << out.error().params.dump();
  fs::path file = (dir.empty() ? test_folder() : dir) / ("out." + plan.target.format);
  write_bytes(file, out->sfnt);
  auto written = open_transfer_face(file.string());
  EXPECT_TRUE(written);
  return check_against_source(plan, out->sfnt, *written);
}

TEST(TransferCheck, AWrongPlanFailsAgainstTheSource) {
  Plan plan = plan_for("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", kCantarell);
  ASSERT_TRUE(plan.valid) << plan.record["issues"].dump();
  ASSERT_FALSE(check(plan)) << check(plan)->params.dump();

  const auto& names = plan.target.names;
  const std::uint16_t a = std::uint16_t(std::find(names.begin(), names.end(), "A") - names.begin());
  struct Case {
    const char* property;
    std::function<void(Plan&)> spoil;
    Json names;  // what the failure points at
  } cases[] = {
      {"transfer_kerning",
       [](Plan& p) {
         if (!p.explicit_pairs.empty()) p.explicit_pairs.front().value += 7;
         else for (auto& v : p.class_tables.front().values) if (v) { v += 7; break; }
       },
       nullptr},
      {"transfer_advance_widths", [&](Plan& p) { p.advances[a] += 1; }, Json{{"glyph", "A"}}},
      {"transfer_sidebearings",
       [&](Plan& p) {
         p.lsbs[a] += 3;
         p.shifts[a] += 3;
         p.shifted = shift_outlines(p.target.face(), p.target.num_glyphs, p.shifts, p.bounds_after)
                         .take();
       },
       Json{{"glyph", "A"}}},
      {"transfer_line_metrics", [](Plan& p) { p.line_after.typo_ascender -= 1; }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property);
    Plan wrong = plan_for("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", kCantarell);
    c.spoil(wrong);
    auto e = check(wrong);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, "transfer_verification_failed");
    EXPECT_EQ(e->params["property"], c.property) << e->params.dump();
    EXPECT_NE(e->params["expected"], e->params["found"]);
    if (c.names.is_object()) {
      EXPECT_EQ(e->params["glyph"], c.names["glyph"]);
    }
    if (std::string(c.property) == "transfer_kerning") {
      EXPECT_TRUE(e->params["first_glyph"].is_string() && e->params["second_glyph"].is_string());
    }
  }
}

// A font made of `base` whose only kerning is `program` (kern_program_font.py).
fs::path program_font(const fs::path& dir, const char* base, const std::string& program,
                      const std::string& name) {
  fs::path layout = dir / (name + ".json"), out = dir / (name + ".ttf");
  std::ofstream(layout) << "{" << program << ", \"glyphs\": []}";
  auto r = run_program(dir, {"/usr/bin/python3",
                             std::string(CINDRAL_SOURCE_DIR) + "/tests/oracle/kern_program_font.py",
                             base, layout.string(), out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

// Class kerning alone beside the target's own pair list: the check shapes the target too, so a
// retained pair written with another value than the target's fails like a carried one.
TEST(TransferCheck, ARetainedTargetPairWrittenWrongFails) {
  fs::path dir = test_folder();
  fs::path source = program_font(dir, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                 R"("lookups": [{"flag": 0, "subtables": [
      {"classes1": [["A"], ["T"]], "classes2": [["V"], ["o"]], "values": [[-100, 0], [0, -80]]}]}])",
                                 "Source");
  fs::path target = program_font(dir, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                                 R"("lookups": [{"flag": 0, "subtables": [
      {"pairs": [["L", "y", -40]]}]}])", "Target");
  Plan plan = plan_for(source.string(), target.string(), false);
  ASSERT_TRUE(plan.valid) << plan.record["issues"].dump();
  ASSERT_FALSE(check(plan, dir)) << check(plan, dir)->params.dump();
  ASSERT_EQ(plan.explicit_pairs.size(), 1u);  // the target's L y
  for (bool carried : {false, true}) {
    Plan wrong = plan_for(source.string(), target.string(), false);
    if (carried) *std::find_if(wrong.class_tables.front().values.begin(),
                               wrong.class_tables.front().values.end(), [](auto v) { return v; }) += 5;
    else wrong.explicit_pairs.front().value += 5;
    auto e = check(wrong, dir);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->params["property"], "transfer_kerning");
    const Json first = e->params["first_glyph"];
    EXPECT_TRUE(carried ? first == "A" || first == "T" : first == "L") << e->params.dump();
  }
}

}  // namespace
}  // namespace cindral::test
