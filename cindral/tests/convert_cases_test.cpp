// Conversions of the fonts that used to go wrong: a CFF glyph of one curve, a post table naming
// two glyphs alike (with a DSIG), a post table without names (and a rights record in an encoding
// that is not decoded), a variable TrueType font whose kerning varies (GDEF's variation store),
// a hinted Type 1 font and a CFF font redrawn to TrueType. Every output is checked by ots-sanitize and fontTools (the recomputed hhea and head
// fields), and every report key by the message catalogue.
#include <fstream>
#include <map>

#include "subset_test_support.h"

namespace cindral::test {
namespace {

const char* kNimbusType1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

const Json* property(const Json& item, const std::string& key) {
  for (const auto& p : item["properties"])
    if (p["key"] == key) return &p;
  return nullptr;
}

bool has_note(const Json& item, const std::string& code) {
  for (const auto& n : item["notes"])
    if (n["code"] == code) return true;
  return false;
}

TEST(ConvertCases, EveryCaseConvertsToEveryTargetAndPassesTheOracles) {
  fs::path dir = test_folder();
  ProgramRun made = run_program(
      dir, {"/usr/bin/python3", std::string(CINDRAL_SOURCE_DIR) + "/tests/oracle/make_convert_cases.py",
            dir.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  make_variable_fonts(dir);
  const std::vector<std::string> inputs{(dir / "loop.otf").string(), (dir / "dupnames.ttf").string(),
                                        (dir / "post3.ttf").string(), (dir / "var.ttf").string(),
                                        kNimbusType1, kNimbus};

  // items by target and input
  auto input = [&](const std::string& stem) {
    for (const auto& i : inputs)
      if (fs::path(i).stem() == stem) return i;
    return std::string(kNimbusType1);
  };
  std::map<std::string, std::map<std::string, Json>> items;
  Json fonts = Json::array(), reports = Json::array();
  for (std::string target : {"otf", "ttf", "woff2", "woff"}) {
    fs::path out = dir / target, report = dir / (target + ".json");
    std::vector<std::string> args{"convert"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    for (std::string a : {"--to", target.c_str(), "--out", out.c_str(), "--report", report.c_str(),
                          "--progress"})
      args.push_back(a);
    ProgramRun r = run_engine(dir, args);
    ASSERT_EQ(r.status, 0) << target << r.out << r.err;
    reports.push_back(report.string());
    Json written = Json::parse(read_text(report));
    for (auto& item : written["items"]) {
      EXPECT_NE(item["status"], "error") << target << " " << item.dump();
      if (item["output"].is_string()) fonts.push_back(item["output"]);
      items[target][item["source"].get<std::string>()] = item;
    }
  }

  Json request{{"fonts", fonts},
               {"reports", reports},
               {"catalogue", std::string(CINDRAL_SOURCE_DIR) + "/../ui/messages/catalogue.ts"},
               {"errors", std::string(CINDRAL_SOURCE_DIR) + "/../ui/messages/errors.json"}};
  std::ofstream(dir / "oracle-request.json") << request.dump();
  ProgramRun o = run_program(
      dir, {"/usr/bin/python3", std::string(CINDRAL_SOURCE_DIR) + "/tests/oracle/convert_outputs.py",
            (dir / "oracle-request.json").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  Json oracle = Json::parse(o.out);
  EXPECT_EQ(oracle["missing"], Json::array());
  for (const auto& [path, f] : oracle["fonts"].items()) {
    EXPECT_EQ(f["ots"], Json::array()) << path;
    EXPECT_EQ(f["extents"], Json::array()) << path;
  }
  auto facts = [&](const std::string& target, const std::string& stem) {
    return oracle["fonts"][items[target][input(stem)]["output"].get<std::string>()];
  };

  // duplicate names become unique for CFF; the glyph order is a note; DSIG goes like WOFF2's
  const Json& dup = items["otf"][input("dupnames")];
  EXPECT_TRUE(has_note(dup, "duplicate_glyph_names"));
  EXPECT_EQ((*property(dup, "glyph_order"))["verdict"], "note");
  EXPECT_EQ((*property(dup, "preserved_tables"))["verdict"], "note");
  EXPECT_EQ(facts("otf", "dupnames")["glyph_order"],
            Json::array({".notdef", "A", "space", "space.1"}));
  for (const auto& t : facts("otf", "dupnames")["tables"]) EXPECT_NE(t, "DSIG");
  // a TrueType source without hints gives a CFF without hints
  EXPECT_EQ((*property(dup, "hinting"))["after"], "none");

  // names from the cmap where post holds none, in the output and on the Subset page
  const Json derived = Json::array({".notdef", "A", "uni0E01", "u1D400", "glyph4"});
  EXPECT_EQ(facts("otf", "post3")["glyph_order"], derived);
  std::ofstream(dir / "subset-request.json") << Json{{"source", input("post3")}}.dump();
  ProgramRun inv = run_engine(dir, {"subset", "inspect", (dir / "subset-request.json").string()});
  ASSERT_EQ(inv.status, 0) << inv.out;
  Json inventory = Json::parse(inv.out), names = Json::array();
  for (const auto& g : inventory["glyphs"]) names.push_back(g["name"]);
  EXPECT_EQ(names, derived);

  // a rights record that does not decode cannot be verified
  EXPECT_TRUE(has_note(items["ttf"][input("post3")], "embedded_rights_unverified"));
  EXPECT_FALSE(has_note(items["ttf"][input("loop")], "embedded_rights_unverified"));

  // a static output of a variable font holds no variation data; a repack stays variable
  const Json& var = items["otf"][input("var")];
  EXPECT_TRUE(has_note(var, "variation_data_dropped"));
  EXPECT_FALSE(facts("otf", "var")["gdef_var_store"].get<bool>());
  for (const auto& t : facts("otf", "var")["tables"])
    for (const char* v : {"fvar", "gvar", "avar", "cvar", "HVAR", "MVAR", "STAT"}) EXPECT_NE(t, v);
  EXPECT_TRUE(facts("ttf", "var")["gdef_var_store"].get<bool>());

  // Type 1: the hint parameters reach the CFF, the glyphs' stem hints do not; a ttf has neither
  struct HintCase {
    const char* target;
    const char* parameters;
  };
  for (const HintCase& c : {HintCase{"otf", "same"}, HintCase{"ttf", "note"}}) {
    const Json& t1 = items[c.target][kNimbusType1];
    ASSERT_TRUE(property(t1, "hint_parameters")) << c.target;
    EXPECT_EQ((*property(t1, "hint_parameters"))["verdict"], c.parameters) << c.target;
    EXPECT_EQ((*property(t1, "glyph_hints"))["before"], "stem_hints") << c.target;
    EXPECT_EQ((*property(t1, "glyph_hints"))["verdict"], "note") << c.target;
  }
  // every report carries the coverage properties
  for (const char* key : {"substitutions", "nonkern_positioning", "unicode_coverage",
                          "style_linking", "embedding_permission", "kerning_values_identical",
                          "kerning_classes", "vertical_metrics", "subfamily_name"})
    EXPECT_TRUE(property(items["ttf"][kNimbusType1], key)) << key;
}

}  // namespace
}  // namespace cindral::test
