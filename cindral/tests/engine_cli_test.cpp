/*
 * Pins down how parse_command turns a vector of words into typed arguments or a "usage" error.
 * Options are matched from the end, so a path or a value may itself look like an option. A
 * successful result is a variant, opened with std::get for the command's argument type.
 */
#include <gtest/gtest.h>

#include "cli/args.h"

using namespace cindral;

TEST(CommandLine, ConvertTailIsMatchedFromTheRight) {
  using V = std::vector<std::string>;
  auto parse = [](V v) { return std::get<ConvertArgs>(*parse_command(v)); };
  auto c = parse(
      {"convert", "-a.ttf", "--to", "--to", "woff2", "--out", "o", "--report", "r", "--progress"});
  EXPECT_EQ(c.paths, (V{"-a.ttf", "--to"}));
  EXPECT_EQ(c.target, "woff2");
  EXPECT_EQ(c.out_dir, "o");
  EXPECT_EQ(c.report, "r");
  EXPECT_TRUE(c.compress_kerning);

  // From the right: Bold belongs to the last --instance, the --instance before it is the value of
  // --subset, and the one after --report is the report path. The first stands before --to and is a
  // path.
  c = parse({"convert", "--instance", "a", "--to", "otf", "--out", "o", "--report", "--instance",
             "--progress", "--no-compress-kerning", "--relink-family", "--subset", "--instance",
             "--instance", "Bold"});
  EXPECT_EQ(c.paths, (V{"--instance", "a"}));
  EXPECT_EQ(c.report, "--instance");
  EXPECT_FALSE(c.compress_kerning);
  EXPECT_FALSE(c.legacy_kern);
  EXPECT_TRUE(c.relink_family);
  EXPECT_EQ(c.subset, "--instance");
  EXPECT_EQ(c.instance, "Bold");

  // An empty path list and an empty --subset value are both accepted.
  c = parse(
      {"convert", "--to", "ttf", "--out", "o", "--report", "r", "--progress", "--subset", ""});
  EXPECT_TRUE(c.paths.empty());
  EXPECT_EQ(c.subset, "");
}

TEST(CommandLine, RefusesMalformedVectors) {
  using V = std::vector<std::string>;
  for (V v : {V{}, V{"convrt"}, V{"inspect"}, V{"inspect", "a.ttf"}, V{"--json"},
              V{"convert", "a", "--to", "ttf", "--out", "o", "--report", "r"},
              V{"convert", "a", "--to", "ttf", "--out", "o", "--report", "r", "--progress", "--x"},
              V{"subset", "Plan", "r.json"}, V{"family", "write", "r", "--out", "o"},
              V{"transfer", "inspect", "a", "--json"}}) {
    auto r = parse_command(v);
    EXPECT_FALSE(r) << (v.empty() ? "" : v[0]);
    if (!r) {
      EXPECT_EQ(r.error().code, "usage");
    }
  }
  // The last --json is the option; the first is a path.
  auto inspect = parse_command({"inspect", "--json", "-x", "--json"});
  ASSERT_TRUE(inspect);
  EXPECT_EQ(std::get<InspectArgs>(*inspect).paths, (V{"--json", "-x"}));
  EXPECT_TRUE(std::get<InspectArgs>(*parse_command({"inspect", "--json"})).paths.empty());
}
