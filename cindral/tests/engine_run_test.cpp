// The engine executable on real fonts, checked against oracles nobody here wrote: fontTools
// (Debian's python3) and ots-sanitize.
#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "formats/load.h"
#include "verify/compare.h"

using namespace cindral;
using namespace cindral::test;

namespace {

// Paths stand between the verb and the options. The report goes into the output folder, and
// --progress makes the engine print the events that event_lines parses.
std::vector<std::string> convert_args(const std::vector<std::string>& paths,
                                      const std::string& target, const fs::path& out) {
  std::vector<std::string> a = {"convert"};
  a.insert(a.end(), paths.begin(), paths.end());
  for (std::string s : {"--to", target.c_str(), "--out", out.c_str(), "--report"}) a.push_back(s);
  a.push_back((out / "report.json").string());
  a.push_back("--progress");
  return a;
}

}  // namespace

// The answers of inspect are compared with fontTools entry by entry, both in the order of `fonts`.
// Later checks use fixed positions: 0 DejaVu, 2 Cantarell, 3 Nimbus, 4 the collection, 7 and 8 the
// two web fonts.
TEST(EngineInspect, AgreesWithFontTools) {
  fs::path dir = test_folder();
  // The "--json" and the spaces inside the name must stay part of the path and not be read as an
  // option.
  fs::copy_file(kDejaVu, dir / "-odd --json name.ttf");
  write_bytes(dir / "empty.otf", Bytes{});
  std::vector<std::string> fonts = {kDejaVu,
                                    kLiberation,
                                    kCantarell,
                                    kNimbus,
                                    kWqy,
                                    kAwesome,
                                    (dir / "-odd --json name.ttf").string()};
  // Web fonts written by the engine itself.
  ProgramRun made = run_engine(dir, convert_args({kLiberation}, "woff2", dir / "web"));
  ASSERT_EQ(made.status, 0) << made.err;
  run_engine(dir, convert_args({kNimbus}, "woff", dir / "web"));
  fonts.push_back((dir / "web" / "LiberationSans-Regular.woff2").string());
  fonts.push_back((dir / "web" / "NimbusSans-Regular.woff").string());

  std::vector<std::string> args = {"inspect"};
  args.insert(args.end(), fonts.begin(), fonts.end());
  // The empty file comes last and is not in `fonts`, so the indexes of the answer and of the
  // oracle still agree and the answer is one entry longer.
  args.push_back((dir / "empty.otf").string());
  args.push_back("--json");
  ProgramRun r = run_engine(dir, args);
  Json answer = Json::parse(r.out);
  ASSERT_EQ(answer.size(), fonts.size() + 1);
  Json oracle = fonttools_facts(dir, fonts);
  for (std::size_t i = 0; i < fonts.size(); ++i) {
    const Json& a = answer[i];
    const Json& o = oracle[i];
    SCOPED_TRACE(fonts[i]);
    ASSERT_TRUE(o["ok"].get<bool>()) << o.dump();
    ASSERT_FALSE(a.contains("error")) << a.dump();
    EXPECT_EQ(a["path"], fonts[i]);
    EXPECT_EQ(a["glyph_count"], o["glyph_count"]);
    EXPECT_EQ(a["units_per_em"], o["units_per_em"]);
    EXPECT_EQ(a["family"], o["family"]);
    EXPECT_EQ(a["postscript_name"], o["postscript_name"]);
    // Only a collection has this member, so its presence is compared before its value.
    EXPECT_EQ(a.contains("faces"), o.contains("faces"));
    if (o.contains("faces")) {
      EXPECT_EQ(a["faces"], o["faces"]);
    }
    EXPECT_EQ(a["rights"]["status"], "present");
  }
  EXPECT_EQ(answer[0]["format"], "ttf");
  EXPECT_EQ(answer[2]["format"], "otf");
  EXPECT_EQ(answer[4]["format"], "ttc");
  EXPECT_EQ(answer[7]["format"], "woff2");
  EXPECT_EQ(answer[8]["format"], "woff");
  // A target that can hold the outlines as they are is a repack. Changing between TrueType and CFF
  // outlines is a redraw, hence ttf and otf swap places for Cantarell below.
  EXPECT_EQ(answer[0]["tiers"],
            Json::parse(R"({"otf":"redraw","ttf":"repack","woff":"repack","woff2":"repack"})"));
  EXPECT_EQ(answer[2]["tiers"],
            Json::parse(R"({"otf":"repack","ttf":"redraw","woff":"repack","woff2":"repack"})"));
  EXPECT_EQ(answer[0]["kerning_source"], "gpos");
  EXPECT_EQ(answer[3]["fs_type"], 4);
  bool cff_notice = false;
  for (const auto& rec : answer[3]["rights"]["records"])
    cff_notice |= rec["source"] == "cff_notice";
  EXPECT_TRUE(cff_notice);
  EXPECT_EQ(answer.back()["error"], "empty_file");
  EXPECT_EQ(answer.back()["path"], (dir / "empty.otf").string());
}

TEST(EngineConvert, EveryOutputIsVerifiedAndOpensInTheOracles) {
  fs::path dir = test_folder();
  Bytes dejavu = read_bytes(kDejaVu);
  // The first 300 bytes still begin like a TrueType font, but the table data behind them is gone.
  write_bytes(dir / "broken.ttf", Bytes(dejavu.begin(), dejavu.begin() + 300));
  std::vector<std::string> outputs;
  for (std::string target : {"woff2", "woff", "ttf", "otf"}) {
    SCOPED_TRACE(target);
    std::vector<std::string> inputs = {kDejaVu, kCantarell, (dir / "broken.ttf").string(),
                                       (dir / "missing.ttf").string()};
    // The collection is added for one target only, which is why one run has five inputs and the
    // others four.
    if (target == "woff") inputs.push_back(kWqy);
    fs::path out = dir / target;
    ProgramRun r = run_engine(dir, convert_args(inputs, target, out));
    EXPECT_EQ(r.status, 1) << r.err;
    auto events = event_lines(r.out);
    std::size_t n = inputs.size();
    // One "read" and one "converted" per input, plus one "planned" and one "done": 10 events for
    // four inputs, 12 for five. The ASSERT protects the indexing below.
    ASSERT_EQ(events.size(), 2 * n + 2);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(events[i]["event"], "read");
      EXPECT_EQ(events[i]["index"], i + 1);
      EXPECT_EQ(events[i]["path"], inputs[i]);
      // The n "read" events and the "planned" one come first, so input i has its "converted" event
      // at n + 1 + i. The index printed in the event starts at 1.
      const Json& c = events[n + 1 + i];
      EXPECT_EQ(c["event"], "converted");
      EXPECT_EQ(c["index"], i + 1);
      EXPECT_EQ(c["total"], n);
      EXPECT_EQ(c["path"], inputs[i]);
    }
    // Both bad inputs are already counted when the plan is announced, before the first conversion.
    EXPECT_EQ(events[n], Json::parse(R"({"event":"planned","total":)" + std::to_string(n) +
                                     R"(,"errors":2})"));
    EXPECT_NE(events[n + 1]["status"], "error");
    EXPECT_NE(events[n + 2]["status"], "error");
    EXPECT_EQ(events[n + 3]["error"], "corrupt_table");
    EXPECT_EQ(events[n + 4]["error"], "unreadable_path");
    if (target == "woff") {
      EXPECT_EQ(events[n + 5]["faces"], 2);
      EXPECT_EQ(events[n + 5]["failed_faces"], 0);
    }
    const Json& done = events.back();
    EXPECT_EQ(done["event"], "done");
    EXPECT_EQ(done["converted"], n - 2);
    EXPECT_EQ(done["failed"], 2);
    // The path comes from the "done" event because the report may be written under another name
    // than the one asked for.
    Json report = Json::parse(read_text(done["report"].get<std::string>()));
    EXPECT_EQ(report["operation"], "convert");
    EXPECT_EQ(report["target_format"], target);
    for (const auto& item : report["items"]) {
      if (item["status"] == "error") continue;
      outputs.push_back(item["output"]);
      for (const auto& p : item["properties"]) {
        EXPECT_NE(p["verdict"], "changed") << p.dump();
      }
      bool repack = item["tier"] == "repack";
      bool reencoded = false;
      for (const auto& note : item["notes"])
        reencoded |= note["code"] == "woff2_glyf_loca_reencoded";
      // WOFF2 transforms the glyf and loca tables. Cantarell has CFF outlines and neither table,
      // so its woff2 must not carry this note.
      EXPECT_EQ(reencoded, target == "woff2" && item["source"] != kCantarell);
      EXPECT_EQ(repack, !((target == "otf" && item["source"] == kDejaVu) ||
                          (target == "ttf" && item["source"] == kCantarell)));
    }
  }
  // Two good fonts in four targets give 8 files, and the two faces of the collection in woff add
  // 2.
  ASSERT_EQ(outputs.size(), 2u * 4 + 2);
  for (const auto& o : outputs) EXPECT_TRUE(ots_accepts(dir, o)) << o;
  Json oracle = fonttools_facts(dir, outputs);
  for (std::size_t i = 0; i < outputs.size(); ++i)
    EXPECT_TRUE(oracle[i]["ok"].get<bool>()) << outputs[i];
}

TEST(EngineConvert, NeverOverwritesAndNamesTheReportReallyWritten) {
  fs::path dir = test_folder();
  fs::path out = dir / "out";
  fs::create_directories(out);
  // Both names the run would choose are taken in advance, so the report and the font each have to
  // move to a "-2" name while the old content stays.
  std::ofstream(out / "report.json") << "mine";
  std::ofstream(out / "Cantarell-Regular.woff") << "mine too";
  ProgramRun r = run_engine(dir, convert_args({kCantarell}, "woff", out));
  ASSERT_EQ(r.status, 0) << r.err;
  auto events = event_lines(r.out);
  EXPECT_EQ(events.back()["report"], (out / "report-2.json").string());
  EXPECT_EQ(read_text(out / "report.json"), "mine");
  EXPECT_EQ(read_text(out / "Cantarell-Regular.woff"), "mine too");
  Json report = Json::parse(read_text(out / "report-2.json"));
  EXPECT_EQ(report["items"][0]["output"], (out / "Cantarell-Regular-2.woff").string());
}

TEST(EngineConvert, UnwritableFolderEndsWithReportFailedAlone) {
  fs::path dir = test_folder();
  std::ofstream(dir / "file") << "x";
  ProgramRun r = run_engine(dir, convert_args({kCantarell}, "woff", dir / "file" / "out"));
  auto events = event_lines(r.out);
  // A single event means that the folder is tried before any input is read; otherwise "read"
  // events would come first.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "report_failed");
  EXPECT_EQ(events[0]["code"], "output_folder_unwritable");
  EXPECT_EQ(events[0]["params"]["output_dir"], (dir / "file" / "out").string());
}

TEST(EngineCommandLine, MalformedVectorsAnswerOnStderrOnly) {
  fs::path dir = test_folder();
  // An unknown verb, inspect without --json, and a target that is not a font format. Status 2 sets
  // these apart from status 1, where the arguments were good but files failed.
  for (std::vector<std::string> v :
       {std::vector<std::string>{"frobnicate", "--json"},
        {"inspect", "a.ttf"},
        {"convert", "a.ttf", "--to", "png", "--out", "o", "--report", "r", "--progress"}}) {
    ProgramRun r = run_engine(dir, v);
    EXPECT_EQ(r.status, 2) << v[0];
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.err.empty());
  }
}

TEST(Verification, AnyChangedPropertyFailsARepack) {
  auto font = load_font(kLiberation);
  ASSERT_TRUE(font);
  const LoadedFont& f = **font;
  auto facts = read_facts(f.data, f.faces[0], 0);
  ASSERT_TRUE(facts);
  // Equal facts must pass first; otherwise the failures below would prove nothing. Each later case
  // starts from a fresh copy with one change, and `failed` names the property that differs.
  EXPECT_FALSE(compare_facts(*facts, *facts, {}).failed);
  FaceFacts other = *facts;
  other.advances = "x";
  EXPECT_EQ(compare_facts(*facts, other, {}).failed, "advances");
  other = *facts;
  other.tables[make_tag("GSUB")] = "x";
  EXPECT_EQ(compare_facts(*facts, other, {}).failed, "substitutions");
  // WOFF2 drops DSIG: allowed only where the rules say the container drops it.
  FaceFacts signed_source = *facts;
  // The signature is added to the source side only, so the comparison sees a table that the output
  // has lost.
  signed_source.tables[make_tag("DSIG")] = "signature";
  EXPECT_EQ(compare_facts(signed_source, *facts, {}).failed, "preserved_tables");
  CompareRules woff2;
  woff2.dropped.insert(make_tag("DSIG"));
  EXPECT_FALSE(compare_facts(signed_source, *facts, woff2).failed);
  other = *facts;
  // A lost rights record is reported through a flag of its own.
  other.rights.records.pop_back();
  Comparison c = compare_facts(*facts, other, {});
  EXPECT_TRUE(c.rights_changed);
}

TEST(EngineConvert, AKilledRunLeavesOnlyWholeFilesAndUntouchedInputs) {
  fs::path dir = test_folder();
  fs::path in = dir / "in", out = dir / "out";
  fs::create_directories(in);
  std::vector<std::string> inputs;
  std::vector<Bytes> originals;
  for (const char* f : {kDejaVu, kLiberation, kCantarell, kNimbus}) {
    fs::path copy = in / fs::path(f).filename();
    fs::copy_file(f, copy);
    inputs.push_back(copy.string());
    originals.push_back(read_bytes(f));
  }
  std::vector<std::string> args = convert_args(inputs, "woff2", out);
  // SIGKILL cannot be caught, so the engine gets no chance to clean up. Whether it is still busy
  // after one second depends on the machine, so the checks below hold for a finished run as well.
  std::string cmd = std::string("timeout -s KILL 1 ") + quote(CINDRAL_EXE);
  for (const auto& a : args) cmd += " " + quote(a);
  cmd += " >/dev/null 2>&1";
  std::system(cmd.c_str());
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(read_bytes(inputs[i]), originals[i]);
  // The run may have been killed before it created the folder, and then there is nothing to check.
  if (!fs::exists(out)) return;
  for (const auto& entry : fs::directory_iterator(out)) {
    std::string name = entry.path().filename().string();
    if (name == "report.json") {
      EXPECT_NO_THROW(Json::parse(read_text(entry.path())));
      continue;
    }
    // The iterator lists hidden names too, so a partly written file left behind would fail to load
    // here.
    auto font = load_font(entry.path().string());
    EXPECT_TRUE(font) << name;
  }
}

TEST(EngineInspect, PathsThatAreNotUtf8StillGiveJson) {
  fs::path dir = test_folder();
  // The byte ff never occurs in UTF-8, and the dot ends the hex escape since it is no hex digit.
  std::string odd = (dir / "odd\xff.otf").string();
  fs::copy_file(kCantarell, odd);
  ProgramRun r = run_engine(dir, {"inspect", odd, "--json"});
  Json answer = Json::parse(r.out);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0]["glyph_count"], 1322);
  // EF BF BD is U+FFFD, which replaces the bad byte in the printed path. The glyph count shows
  // that the file itself was opened by its real name.
  EXPECT_NE(answer[0]["path"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);
}
