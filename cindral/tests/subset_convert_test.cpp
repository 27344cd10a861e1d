// `convert --subset` and `--instance` through the engine executable, on every tier, checked by
// fontTools (glyph by glyph, by name) and ots-sanitize.
#include <gtest/gtest.h>

#include "subset_test_support.h"

using namespace cindral;
using namespace cindral::test;

namespace {

const char* kType1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
// Mixes the separators on purpose: comma with space, space alone, comma alone, plus a lower-case
// prefix. All must parse to the same six characters as kLatinCodes, so change both together.
const char* kLatin = "U+41-42, U+56 U+66,U+69 u+c1";
const std::vector<int> kLatinCodes = {0x41, 0x42, 0x56, 0x66, 0x69, 0xC1};

// Puts the report inside the output folder, which is why a count of produced files has to leave
// out report.json. The options go last, after the flags common to every run.
std::vector<std::string> convert_args(const std::vector<std::string>& paths,
                                      const std::string& target, const fs::path& out,
                                      const std::vector<std::string>& options) {
  std::vector<std::string> a = {"convert"};
  a.insert(a.end(), paths.begin(), paths.end());
  // A braced list in a range-for needs elements of one type, so the strings are passed as C
  // strings beside the literals and copied into s.
  for (std::string s : {"--to", target.c_str(), "--out", out.c_str(), "--report"}) a.push_back(s);
  a.push_back((out / "report.json").string());
  a.push_back("--progress");
  a.insert(a.end(), options.begin(), options.end());
  return a;
}

// Each target writes to its own folder under dir, so several targets can share one test folder. If
// the last event is not "done", the result is an empty object, and the callers' assertion on the
// number of items then stops the test.
Json run_convert(const fs::path& dir, const std::vector<std::string>& inputs,
                 const std::string& target, const std::vector<std::string>& options) {
  ProgramRun r = run_engine(dir, convert_args(inputs, target, dir / target, options));
  auto events = event_lines(r.out);
  EXPECT_FALSE(events.empty()) << r.err;
  // The expectation above does not end the function, so emptiness is tested again before back(),
  // which is undefined on an empty list.
  if (events.empty() || events.back()["event"] != "done") return Json::object();
  return Json::parse(read_text(events.back()["report"].get<std::string>()));
}

// Gives the first note with this code, or null. The pointer refers into item, so the report must
// outlive it.
const Json* find_note(const Json& item, const std::string& code) {
  for (const auto& n : item["notes"])
    if (n["code"] == code) return &n;
  return nullptr;
}

// A property absent from the item reads as an empty string through operator[] on the result, so
// expecting "note" or "same" also proves that the property was reported.
std::map<std::string, std::string> verdicts(const Json& item) {
  std::map<std::string, std::string> v;
  for (const auto& p : item["properties"]) v[p["key"]] = p["verdict"];
  return v;
}

}  // namespace

// Four inputs give five items, because the last one is a collection with two faces, reported as
// faces 1 and 2. Outputs and oracle jobs pile up over the three targets and are checked together
// after the loop.
TEST(SubsetConvert, EveryTierKeepsTheSelectionWithItsClosure) {
  fs::path dir = test_folder();
  Json jobs = Json::array();
  std::vector<std::string> outputs;
  for (std::string target : {"ttf", "otf", "woff2"}) {
    SCOPED_TRACE(target);
    Json report = run_convert(dir, {kDejaVu, kNimbus, kType1, kWqy}, target, {"--subset", kLatin});
    ASSERT_EQ(report["items"].size(), 5u);
    for (const auto& item : report["items"]) {
      SCOPED_TRACE(item["source"].get<std::string>());
      ASSERT_EQ(item["status"], "note") << item["notes"].dump();
      const Json* selection = find_note(item, "subset_selection");
      ASSERT_TRUE(selection);
      EXPECT_EQ(selection->at("params")["selected"], 6);
      EXPECT_TRUE(find_note(item, "subset_kerning_pairs_dropped")) << item["notes"].dump();
      auto v = verdicts(item);
      // Cutting a subset alters these by design, so they must be reported as notes; the next group
      // must come through untouched.
      for (const char* k :
           {"glyph_count", "glyph_order", "cmap", "kerning_pairs", "preserved_tables"})
        EXPECT_EQ(v[k], "note") << k;
      for (const char* k : {"units_per_em", "vertical", "embedding_flags", "family_name",
                            "postscript_name", "embedded_rights_names"})
        EXPECT_EQ(v[k], "same") << k;
      // Covers the properties that neither list names.
      for (const auto& p : item["properties"]) EXPECT_NE(p["verdict"], "changed") << p.dump();
      outputs.push_back(item["output"]);
      // fontTools reads WOFF2 as well; the Type 1 source is compared through ots only
      if (item["source"] != kType1 && item["source"] != kWqy)
        jobs.push_back(Json{{"kind", "subset"},
                            {"source", item["source"]},
                            {"output", item["output"]},
                            {"unicodes", kLatinCodes}});
    }
    // DejaVu: the glyphs asked for, .notdef, the ligatures f and i make, the accent's component
    const Json& dejavu = report["items"][0];
    // DejaVu is redrawn only for otf and the second input only for ttf; woff2 repacks both. The
    // Type 1 font is rebuilt for every target.
    EXPECT_EQ(dejavu["tier"], target == "otf" ? "redraw" : "repack");
    // Retained is selected plus additional plus .notdef: 6 + 4 + 1 = 11. With the 6242 removed,
    // that makes the source's 6253 glyphs.
    EXPECT_EQ(find_note(dejavu, "subset_selection")->at("params"),
              Json::parse(R"({"selected":6,"additional":4,"retained":11,"removed":6242})"));
    EXPECT_EQ(report["items"][1]["tier"], target == "ttf" ? "redraw" : "repack");
    EXPECT_EQ(report["items"][2]["tier"], "rebuild");
    EXPECT_EQ(report["items"][3]["face"], 1);
    EXPECT_EQ(report["items"][4]["face"], 2);
  }
  for (const auto& o : outputs) EXPECT_TRUE(ots_accepts(dir, o)) << o;
  // Answers come back in job order, so oracle[0] is DejaVu converted to ttf.
  Json oracle = subset_oracle(dir, jobs);
  ASSERT_EQ(oracle.size(), jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i)
    EXPECT_TRUE(oracle[i]["ok"].get<bool>()) << jobs[i].dump() << oracle[i]["problems"].dump();
  // The array comparison also fixes the glyph order: .notdef, the six selected, then the four that
  // the closure adds.
  EXPECT_EQ(oracle[0]["glyphs"], Json::parse(R"([".notdef", "A", "B", "V", "f", "i", "Aacute",
                                               "uniFB00", "fi", "uniFB03", "Acute"])"));
}

// The cases are an empty selection, an empty item between two commas, a value just past the last
// Unicode code point 10FFFF, and a well-formed range for which the fonts have no glyph.
TEST(SubsetConvert, BadSelectionsFailEveryFace) {
  fs::path dir = test_folder();
  struct Case {
    const char* selection;
    Json params;
  } cases[] = {
      {"", {{"reason", "subset_empty"}}},
      {"U+41,,U+42", {{"reason", "subset_unparsable"}, {"item", ""}}},
      {"U+41 U+110000", {{"reason", "subset_unparsable"}, {"item", "U+110000"}}},
      {"U+F0000-F00FF", {{"reason", "no_glyphs_selected"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    // Every case reuses this folder, so it is emptied first; otherwise the file count at the end
    // could see an earlier case's output.
    fs::remove_all(dir / "woff");
    ProgramRun r = run_engine(
        dir, convert_args({kDejaVu, kWqy}, "woff", dir / "woff", {"--subset", c.selection}));
    EXPECT_EQ(r.status, 1) << r.err;
    auto events = event_lines(r.out);
    ASSERT_EQ(events.size(), 6u);
    // One error event per input file, while the report has one item per face: 1 + 2 = 3. Hence
    // failed_faces is 2 for the collection.
    for (std::size_t i : {3u, 4u}) {
      EXPECT_EQ(events[i]["error"], "invalid_subset_selection");
      EXPECT_EQ(events[i]["params"]["reason"], c.params["reason"]);
    }
    EXPECT_EQ(events[4]["failed_faces"], 2);
    Json report = Json::parse(read_text(events.back()["report"].get<std::string>()));
    ASSERT_EQ(report["items"].size(), 3u);
    for (const auto& item : report["items"]) {
      EXPECT_EQ(item["output"], nullptr);
      EXPECT_EQ(item["notes"][0]["code"], "invalid_subset_selection");
      Json params = item["notes"][0]["params"];
      // The face details differ between items, so they are removed from the copy and the remaining
      // parameters can be compared exactly.
      params.erase("face");
      params.erase("faces");
      EXPECT_EQ(params, c.params);
    }
    // nothing but the report
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir / "woff"))
      files += e.path().filename() != "report.json";
    EXPECT_EQ(files, 0u);
  }
}

TEST(InstanceConvert, NamedInstancesBecomeStaticFontsOnEveryTier) {
  fs::path dir = test_folder();
  make_variable_fonts(dir);
  std::string ttf = (dir / "var.ttf").string(), otf = (dir / "var.otf").string();
  Json jobs = Json::array();
  std::vector<std::string> outputs;
  // "VarTest-Black" and "Black" must both reach wght 900. The subset run has to follow a run
  // without subset at the same weight, since its oracle jobs use that run's outputs as their
  // source.
  struct Run {
    std::string target, instance;
    double wght;
    bool subset;
  } runs[] = {{"ttf", "Medium", 600, false},
              {"otf", "VarTest-Black", 900, false},
              {"woff2", "Black", 900, true}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.target);
    std::vector<std::string> options = {"--instance", run.instance};
    if (run.subset) options.insert(options.begin(), {"--subset", "U+41 U+56 U+66 U+69"});
    Json report = run_convert(dir, {ttf, otf}, run.target, options);
    ASSERT_EQ(report["items"].size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      const Json& item = report["items"][k];
      SCOPED_TRACE(item["source"].get<std::string>());
      ASSERT_EQ(item["status"], "note") << item["notes"].dump();
      EXPECT_TRUE(find_note(item, "variation_data_dropped"));
      EXPECT_EQ(find_note(item, "subset_selection") != nullptr, run.subset);
      auto v = verdicts(item);
      // the typo ascender follows MVAR; the kern values and cvt those of the instance
      EXPECT_EQ(v["vertical"], "note");
      EXPECT_EQ(v["kerning"], "note");
      EXPECT_EQ(v["glyph_count"], run.subset ? "note" : "same");
      for (const auto& p : item["properties"]) {
        EXPECT_NE(p["verdict"], "changed") << p.dump();
        // pairs counted where they kern: V B only away from the default
        if (p["key"] == "kerning_pairs") {
          // The count before is the variable source's in every run. The instance gains V B, making
          // 4; the subset leaves out U+42, so pairs with B cannot count and 2 remain.
          EXPECT_EQ(p["before"], 3);
          EXPECT_EQ(p["after"], run.subset ? 2 : 4);
        }
      }
      // An input is repacked when its own format is the target, and woff2 takes either kind as it
      // is; the other input needs its outlines redrawn.
      bool repack = item["source"] == (run.target == "otf" ? otf : ttf) || run.target == "woff2";
      EXPECT_EQ(item["tier"], repack ? "repack" : "redraw");
      Json location{{"wght", run.wght}};
      // the subset of an instance against the instance cut alone (the run before)
      if (run.subset)
        jobs.push_back(Json{{"kind", "subset"},
                            {"source", outputs[outputs.size() - 2 + k]},
                            {"output", item["output"]},
                            {"unicodes", {0x41, 0x56, 0x66, 0x69}}});
      else
        jobs.push_back(Json{{"kind", "instance"},
                            {"source", item["source"]},
                            {"output", item["output"]},
                            {"location", location}});
    }
    // Appended only after both items are handled, so the index used above stays put: in the third
    // run outputs holds 4 entries, and 4 - 2 + k picks entries 2 and 3, the otf run's.
    for (const auto& item : report["items"]) outputs.push_back(item["output"]);
  }
  for (const auto& o : outputs) EXPECT_TRUE(ots_accepts(dir, o)) << o;
  // Two jobs per run, so oracle[4] is the first job of the subset run, the one from var.ttf.
  Json oracle = subset_oracle(dir, jobs);
  ASSERT_EQ(oracle.size(), jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i)
    EXPECT_TRUE(oracle[i]["ok"].get<bool>()) << jobs[i].dump() << oracle[i]["problems"].dump();
  // a subset of the instance: f and i bring their ligature along
  EXPECT_EQ(oracle[4]["glyphs"], Json::parse(R"([".notdef", "A", "V", "f", "i", "f_i"])"));
}

// A variable font without that instance and DejaVu must fail alike, each with its own error event
// carrying just the name asked for.
TEST(InstanceConvert, AnInstanceTheFontDoesNotNameFails) {
  fs::path dir = test_folder();
  make_variable_fonts(dir);
  for (std::string target : {"ttf", "otf"}) {
    ProgramRun r = run_engine(dir, convert_args({(dir / "var.ttf").string(), kDejaVu}, target,
                                                dir / target, {"--instance", "Bold"}));
    auto events = event_lines(r.out);
    ASSERT_EQ(events.size(), 6u) << r.err;
    for (std::size_t i : {3u, 4u}) {
      EXPECT_EQ(events[i]["error"], "no_such_instance");
      EXPECT_EQ(events[i]["params"], Json::parse(R"({"instance":"Bold"})"));
    }
  }
}
