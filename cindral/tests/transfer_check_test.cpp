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

Plan plan_for(const char* source, const char* target) {
  Json request{{"source", {{"path", source}, {"source_sha256", sha256_hex(read_bytes(source))}}},
               {"target", {{"path", target}, {"source_sha256", sha256_hex(read_bytes(target))}}},
               {"choices",
                {{"explicit_kerning", true}, {"class_kerning", true}, {"advance_widths", true},
                 {"sidebearings", true}, {"line_metrics", true}}},
               {"overrides", Json::array()}};
  auto session = read_session(request);
  EXPECT_TRUE(session) << session.error().code;
  auto plan = make_plan(session.take());
  EXPECT_TRUE(plan) << plan.error().code;
  return plan.take();
}

// The check's answer for the output written from `plan`.
std::optional<Error> check(const Plan& plan) {
  auto out = build_output(plan);
  EXPECT_TRUE(out) << out.error().params.dump();
  fs::path file = test_folder() / ("out." + plan.target.format);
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

}  // namespace
}  // namespace cindral::test
