// Type 1 and classic Mac font files through the inspect and convert verbs of the executable.
#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "type1_test_support.h"

using namespace cindral;
using namespace cindral::test;
namespace t1 = cindral::testing;

namespace {

// Serves as the second font of the suitcase and the only font of the dfont, so tests can tell it
// from the regular face by its PostScript name.
const char* kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Type 1 and Mac inputs in `dir`: a PFB with its AFM, a PFB alone, a PFA, a suitcase holding
// two sfnt fonts (empty data fork, AppleDouble companion), a dfont and an LWFN of Type 1 data.
struct LegacyInputs {
  std::string with_afm, alone, pfa, suitcase, dfont, lwfn;
};

// Builds each input under `dir`/in from fonts installed on the machine. Call it once per fresh
// folder, because fs::copy_file throws when its target already exists. The paths returned for the
// suitcase and the LWFN name empty files; their content lies in the "._" companion beside them, so
// the two have to stay together.
LegacyInputs make_inputs(const fs::path& dir) {
  LegacyInputs in;
  fs::create_directories(dir / "in");
  fs::path d = dir / "in";
  fs::copy_file(t1::pfb_path("NimbusSans-Regular"), d / "NimbusSans-Regular.pfb");
  // The AFM shares folder and stem with its PFB, and no path to it is kept or passed on, so the
  // engine has to find it by itself.
  fs::copy_file(t1::afm_path("NimbusSans-Regular"), d / "NimbusSans-Regular.afm");
  fs::copy_file(t1::pfb_path("URWGothic-Book"), d / "URWGothic-Book.pfb");
  // Made from the installed PFB, so the text form holds the same font and keeps the PostScript
  // name P052-Roman.
  write_bytes(d / "P052-Roman.pfa", t1::pfb_to_pfa(read_bytes(t1::pfb_path("P052-Roman"))));
  Bytes regular = read_bytes(kDejaVu), bold = read_bytes(kDejaVuBold);
  write_bytes(d / "DejaVu Sans", Bytes{});
  // The regular face comes before the bold one, in list order and by resource ID. The conversion
  // test relies on this when it expects face 1 to be DejaVuSans and face 2 DejaVuSans-Bold. The
  // FOND is 52 zero bytes and brings no kerning.
  write_bytes(
      d / "._DejaVu Sans",
      t1::build_apple_double(t1::build_resource_fork({{"FOND", 128, "DejaVu Sans", Bytes(52, 0)},
                                                      {"sfnt", 128, "DejaVu Sans", regular},
                                                      {"sfnt", 129, "DejaVu Sans Bold", bold}})));
  // A dfont holds the resource fork as its ordinary content, so it needs no AppleDouble wrapper
  // and no companion.
  write_bytes(d / "Bold.dfont", t1::build_resource_fork({{"sfnt", 128, "Bold", bold}}));
  write_bytes(d / "C059Rom", Bytes{});
  // The Type 1 program goes in as a list of resources made from the PFB, so the engine has to put
  // it together again before it can read the font.
  write_bytes(d / "._C059Rom",
              t1::build_apple_double(t1::build_resource_fork(
                  t1::pfb_to_post_resources(read_bytes(t1::pfb_path("C059-Roman")), 2000))));
  in.with_afm = (d / "NimbusSans-Regular.pfb").string();
  in.alone = (d / "URWGothic-Book.pfb").string();
  in.pfa = (d / "P052-Roman.pfa").string();
  in.suitcase = (d / "DejaVu Sans").string();
  in.dfont = (d / "Bold.dfont").string();
  in.lwfn = (d / "C059Rom").string();
  return in;
}

// Builds the argument list for one convert run. The report is requested inside the output folder
// as report.json, which is where the tests read it back.
std::vector<std::string> convert_args(const std::vector<std::string>& paths,
                                      const std::string& target, const fs::path& out) {
  std::vector<std::string> a = {"convert"};
  a.insert(a.end(), paths.begin(), paths.end());
  // The list mixes literals with c_str() because the elements of a braced list in a range-for must
  // all deduce to one type, here const char*. A std::string among them would not compile.
  for (std::string s : {"--to", target.c_str(), "--out", out.c_str(), "--report"}) a.push_back(s);
  a.push_back((out / "report.json").string());
  a.push_back("--progress");
  return a;
}

// The result points into `item`, so the Json it came from must outlive it; null means that no
// property has this key.
const Json* find_property(const Json& item, const std::string& key) {
  for (const auto& p : item["properties"])
    if (p["key"] == key) return &p;
  return nullptr;
}

// Keeps the order of the report, so a caller can also check which note comes first.
std::vector<std::string> note_codes(const Json& item) {
  std::vector<std::string> codes;
  for (const auto& n : item["notes"]) codes.push_back(n["code"]);
  return codes;
}

bool has_note(const Json& item, const std::string& code) {
  auto codes = note_codes(item);
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

// The answer has one entry per path in argument order, and the checks go by index: 0 PFB with AFM,
// 1 PFB alone, 2 PFA, 3 suitcase, 4 dfont, 5 LWFN, 6 plain DejaVu for comparison, 7 the damaged
// file.
TEST(EngineLegacy, InspectAnswersType1AndMacFiles) {
  fs::path dir = test_folder();
  LegacyInputs in = make_inputs(dir);
  // A PFB segment starts with 0x80, a type (1 is text) and a little-endian length. Here ff ff 00
  // 00 announces 65535 bytes, but only the two bytes "%!" follow.
  write_bytes(dir / "Cut.pfb", Bytes{0x80, 1, 0xff, 0xff, 0, 0, '%', '!'});
  ProgramRun r = run_engine(dir, {"inspect", in.with_afm, in.alone, in.pfa, in.suitcase, in.dfont,
                                  in.lwfn, kDejaVu, (dir / "Cut.pfb").string(), "--json"});
  // The damaged file does not change the exit status; inspect reports it inside the answer.
  ASSERT_EQ(r.status, 0) << r.err;
  Json a = Json::parse(r.out);
  ASSERT_EQ(a.size(), 8u);
  // Type 1 data is no sfnt in any wrapper, so even the otf target is a rebuild and not a repack.
  const Json rebuild =
      Json::parse(R"({"otf":"rebuild","ttf":"rebuild","woff":"rebuild","woff2":"rebuild"})");
  struct Case {
    std::size_t at;
    const char* format;
    const char* postscript_name;
    const char* kerning_source;
  };
  // Entries 3 and 4 are left out because they hold sfnt fonts, which get checks of their own
  // below. Only the first font has an AFM, hence the single "afm".
  for (const Case& c : std::vector<Case>{{0, "pfb", "NimbusSans-Regular", "afm"},
                                         {1, "pfb", "URWGothic-Book", "none"},
                                         {2, "pfa", "P052-Roman", "none"},
                                         {5, "lwfn", "C059-Roman", "none"}}) {
    const Json& f = a[c.at];
    SCOPED_TRACE(f.dump().substr(0, 300));
    ASSERT_FALSE(f.contains("error"));
    EXPECT_EQ(f["format"], c.format);
    EXPECT_EQ(f["postscript_name"], c.postscript_name);
    EXPECT_EQ(f["kerning_source"], c.kerning_source);
    EXPECT_EQ(f["units_per_em"], 1000);
    EXPECT_EQ(f["fs_type"], 0);
    EXPECT_GT(f["glyph_count"].get<int>(), 300);
    EXPECT_FALSE(f.contains("faces"));
    EXPECT_EQ(f["tiers"], rebuild);
    // the font dictionary's notices, as the rebuilt font carries them
    EXPECT_EQ(f["rights"]["status"], "present");
    // One matching record is enough; the others may come from elsewhere, so the loop collects with
    // |= and the check follows it.
    bool cff_copyright = false;
    for (const auto& rec : f["rights"]["records"])
      cff_copyright |= rec["source"] == "cff_copyright";
    EXPECT_TRUE(cff_copyright);
  }
  // The pair count separates the two PFBs: with its AFM a font has kerning, without one the count
  // is 0 and not a missing member.
  EXPECT_GT(a[0]["kerning_pairs"].get<int>(), 1000);
  EXPECT_EQ(a[1]["kerning_pairs"], 0);
  EXPECT_EQ(a[0]["family"], "Nimbus Sans");

  // Mac files holding sfnt fonts have the tiers of those fonts.
  const Json& dejavu = a[6];
  // Comparing with entry 6 avoids a second list of tiers. It works for the bold dfont too, since
  // both faces have TrueType outlines. The source is "gpos" even for the suitcase, which also has
  // a FOND.
  for (std::size_t at : {3, 4}) {
    SCOPED_TRACE(a[at].dump().substr(0, 300));
    ASSERT_FALSE(a[at].contains("error"));
    EXPECT_EQ(a[at]["tiers"], dejavu["tiers"]);
    EXPECT_EQ(a[at]["kerning_source"], "gpos");
  }
  EXPECT_EQ(a[3]["format"], "suitcase");
  EXPECT_EQ(a[3]["faces"], 2);
  // For a file with several faces the top-level facts are those of the first, here the regular
  // one.
  EXPECT_EQ(a[3]["glyph_count"], dejavu["glyph_count"]);
  EXPECT_EQ(a[3]["postscript_name"], "DejaVuSans");
  EXPECT_EQ(a[4]["format"], "dfont");
  EXPECT_FALSE(a[4].contains("faces"));  // a single font
  EXPECT_EQ(a[4]["postscript_name"], "DejaVuSans-Bold");
  // a damaged Type 1 file is an error, not a crash
  EXPECT_TRUE(a[7].contains("error")) << a[7].dump();
  // An entry with an error still names its path, so a caller can match it to the argument.
  EXPECT_EQ(a[7]["path"], (dir / "Cut.pfb").string());
}

// Two fonts go through four targets, giving eight outputs. What inspect said about the inputs is
// the yardstick, first for the engine's own report and then for what fontTools reads from the
// files.
TEST(EngineLegacy, ConvertsType1ToEveryTargetWithTheKerningLossReported) {
  fs::path dir = test_folder();
  LegacyInputs in = make_inputs(dir);
  Json facts = Json::parse(run_engine(dir, {"inspect", in.with_afm, in.alone, "--json"}).out);
  std::vector<std::string> outputs;
  for (const std::string target : {"otf", "ttf", "woff", "woff2"}) {
    SCOPED_TRACE(target);
    fs::path out = dir / target;
    ProgramRun r = run_engine(dir, convert_args({in.with_afm, in.alone}, target, out));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Json report = Json::parse(read_text(out / "report.json"));
    ASSERT_EQ(report["items"].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const Json& item = report["items"][i];
      SCOPED_TRACE(item.dump().substr(0, 400));
      EXPECT_EQ(item["tier"], "rebuild");
      EXPECT_EQ(item["status"], "note");
      ASSERT_TRUE(item["output"].is_string());
      outputs.push_back(item["output"]);
      // These hold for ttf as well: redrawing the curves must not touch glyph count, widths,
      // character map or name.
      for (const char* kept : {"glyph_count", "advances", "cmap", "postscript_name"})
        EXPECT_EQ((*find_property(item, kept))["preserved"], true) << kept;
      // Type 1 curves are cubic and TrueType ones quadratic, so only the ttf target has new
      // outlines and loses its hints. The other three keep both, and their verdict has to be
      // "same".
      EXPECT_EQ((*find_property(item, "outline_digest"))["verdict"],
                target == "ttf" ? "note" : "same");
      EXPECT_EQ(has_note(item, "hinting_dropped"), target == "ttf");
      EXPECT_EQ(has_note(item, "hinting_preserved"), target != "ttf");
      EXPECT_EQ((*find_property(item, "hinting"))["verdict"], target == "ttf" ? "note" : "same");
      EXPECT_FALSE(has_note(item, "embedded_rights_changed"));
    }
    // the AFM's pairs are written as GPOS kerning and verified like any other kerning
    const Json& kerned = report["items"][0];
    EXPECT_TRUE(has_note(kerned, "kerning_from_sidecar"));
    EXPECT_FALSE(has_note(kerned, "kerning_absent"));
    EXPECT_FALSE(has_note(kerned, "kerning_pairs_dropped"));
    // the AFM's pairs group into exact classes, which are written only where they are smaller
    EXPECT_FALSE(has_note(kerned, "kerning_compression_skipped"));
    const Json* pairs = find_property(kerned, "kerning_pairs");
    // Before and after both equal the count given by inspect, so equal but wrong numbers in the
    // report would not pass.
    EXPECT_EQ((*pairs)["before"], facts[0]["kerning_pairs"]);
    EXPECT_EQ((*pairs)["after"], facts[0]["kerning_pairs"]);
    EXPECT_EQ((*pairs)["preserved"], true);
    EXPECT_EQ((*find_property(kerned, "kerning"))["preserved"], true);
    // no sidecar: that note alone speaks for the kerning
    const Json& plain = report["items"][1];
    // The order matters here: the missing sidecar has to be the first note of the item.
    EXPECT_EQ(note_codes(plain)[0], "type1_no_sidecar");
    EXPECT_FALSE(has_note(plain, "kerning_pairs_dropped"));
    EXPECT_FALSE(has_note(plain, "kerning_absent"));
  }
  for (const auto& o : outputs) EXPECT_TRUE(ots_accepts(dir, o)) << o;
  // Asked once for all files after the loop, which needs a single Python process instead of one
  // per target.
  Json oracle = fonttools_facts(dir, outputs);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(outputs[i]);
    ASSERT_TRUE(oracle[i]["ok"].get<bool>()) << oracle[i].dump();
    // Outputs were collected in pairs, so the parity of the index gives the input. Output 5 is the
    // woff of URWGothic-Book: 5 % 2 = 1, which is facts[1].
    EXPECT_EQ(oracle[i]["glyph_count"], facts[i % 2]["glyph_count"]);
    EXPECT_EQ(oracle[i]["postscript_name"], facts[i % 2]["postscript_name"]);
    EXPECT_EQ(oracle[i]["family"], facts[i % 2]["family"]);
  }
}

TEST(EngineLegacy, ConvertsMacFilesFaceByFace) {
  fs::path dir = test_folder();
  LegacyInputs in = make_inputs(dir);
  fs::path out = dir / "out";
  ProgramRun r = run_engine(dir, convert_args({in.suitcase, in.lwfn, in.dfont}, "otf", out));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto events = event_lines(r.out);
  // Three inputs give three "read" events (0 to 2) and one "planned" (3), so index 4 is the first
  // "converted", that of the suitcase.
  EXPECT_EQ(events[4]["event"], "converted");
  EXPECT_EQ(events[4]["faces"], 2);
  EXPECT_EQ(events[4]["failed_faces"], 0);
  Json items = Json::parse(read_text(out / "report.json"))["items"];
  // Three files make four items, because the suitcase has one for each face.
  ASSERT_EQ(items.size(), 4u);
  // A `face` of 0 means that the item must have no "face" member at all; real face numbers start
  // at 1.
  struct Case {
    const char* output;
    const char* tier;
    int face;
  };
  std::vector<std::string> outputs;
  for (std::size_t i = 0; i < 4; ++i) {
    // Items follow the argument order. Faces of one file get "-1" and "-2" after its name, while
    // files with a single font keep their plain stem. TrueType outlines going to otf are redrawn,
    // and the Type 1 font is rebuilt.
    const Case c = std::vector<Case>{{"DejaVu Sans-1.otf", "redraw", 1},
                                     {"DejaVu Sans-2.otf", "redraw", 2},
                                     {"C059Rom.otf", "rebuild", 0},
                                     {"Bold.otf", "redraw", 0}}[i];
    const Json& item = items[i];
    SCOPED_TRACE(item.dump().substr(0, 400));
    EXPECT_EQ(item["output"], (out / c.output).string());
    EXPECT_EQ(item["tier"], c.tier);
    EXPECT_NE(item["status"], "error");
    EXPECT_EQ(item.contains("face"), c.face != 0);
    if (c.face) {
      EXPECT_EQ(item["face"], c.face);
    }
    outputs.push_back(item["output"]);
  }
  for (const auto& o : outputs) EXPECT_TRUE(ots_accepts(dir, o)) << o;
  Json oracle = fonttools_facts(dir, outputs);
  EXPECT_EQ(oracle[0]["postscript_name"], "DejaVuSans");
  EXPECT_EQ(oracle[1]["postscript_name"], "DejaVuSans-Bold");
  EXPECT_EQ(oracle[2]["postscript_name"], "C059-Roman");
  for (const auto& o : oracle) EXPECT_TRUE(o["ok"].get<bool>()) << o.dump();

  // a suitcase whose companion is gone, and one whose fork holds no fonts
  write_bytes(dir / "in" / "Gone", Bytes{});
  write_bytes(dir / "in" / "Empty", Bytes{});
  write_bytes(dir / "in" / "._Empty",
              t1::build_apple_double(t1::build_resource_fork({{"FOND", 128, "X", Bytes(52, 0)}})));
  write_bytes(dir / "in" / "Broken", Bytes{});
  // The wrapper is well formed and only the fork inside it is bad: its header fields are all ff,
  // so they point far beyond its 40 bytes.
  write_bytes(dir / "in" / "._Broken", t1::build_apple_double(Bytes(40, 0xff)));
  fs::path bad = dir / "bad";
  ProgramRun b =
      run_engine(dir, convert_args({(dir / "in" / "Gone").string(), (dir / "in" / "Empty").string(),
                                    (dir / "in" / "Broken").string()},
                                   "ttf", bad));
  // Every input fails, yet the report is still written and has an item for each.
  EXPECT_EQ(b.status, 1) << b.out << b.err;
  Json bad_items = Json::parse(read_text(bad / "report.json"))["items"];
  ASSERT_EQ(bad_items.size(), 3u);
  EXPECT_EQ(bad_items[0]["notes"][0]["code"], "empty_file");
  // a fork without fonts leaves the file's own error
  EXPECT_EQ(bad_items[1]["notes"][0]["code"], "empty_file");
  // a damaged fork is named as such
  EXPECT_EQ(bad_items[2]["notes"][0]["code"], "corrupt_table");
}

TEST(EngineLegacy, ASidecarWithoutPairsIsNoKerningToDrop) {
  fs::path dir = test_folder();
  fs::copy_file(t1::pfb_path("P052-Roman"), dir / "P052-Roman.pfb");
  std::ifstream afm(t1::afm_path("P052-Roman"));
  std::ofstream metrics(dir / "P052-Roman.afm");
  // rfind with position 0 can match only at the start of the line, so this is a prefix test. Lines
  // that begin with KPX, the kerning pairs, are left out and the rest is copied.
  for (std::string line; std::getline(afm, line);)
    if (line.rfind("KPX", 0) != 0) metrics << line << "\n";
  // Closing flushes the stream. The engine runs as another process and could otherwise read a file
  // cut short.
  metrics.close();
  fs::path out = dir / "out";
  ProgramRun r = run_engine(dir, convert_args({(dir / "P052-Roman.pfb").string()}, "ttf", out));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Json item = Json::parse(read_text(out / "report.json"))["items"][0];
  EXPECT_EQ(item["status"], "note") << item.dump();
  // The two notes go together: the AFM was found and used, and it had no pairs. Nothing before and
  // nothing after counts as preserved, so no loss may be reported.
  EXPECT_TRUE(has_note(item, "kerning_from_sidecar"));
  EXPECT_TRUE(has_note(item, "kerning_absent"));
  EXPECT_FALSE(has_note(item, "kerning_pairs_dropped"));
  EXPECT_EQ((*find_property(item, "kerning_pairs"))["preserved"], true);
}

// Each run is a new process with its own output folder, so a time stamp or a path inside the font
// would make the bytes differ.
TEST(EngineLegacy, RebuildsOfTheSameInputAreByteIdentical) {
  fs::path dir = test_folder();
  LegacyInputs in = make_inputs(dir);
  std::vector<std::string> written;
  for (const char* name : {"first", "second"}) {
    fs::path out = dir / name;
    ProgramRun r = run_engine(dir, convert_args({in.with_afm}, "otf", out));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Json report = Json::parse(read_text(out / "report.json"));
    written.push_back(read_text(report["items"][0]["output"].get<std::string>()));
  }
  // read_text gives an empty string for a file it cannot open, and two of those would be equal.
  EXPECT_FALSE(written[0].empty());
  EXPECT_TRUE(written[0] == written[1]);
}

TEST(EngineLegacy, AMacType1FontIsKernedByTheFondOfItsFile) {
  fs::path dir = test_folder();
  auto resources = t1::pfb_to_post_resources(read_bytes(t1::pfb_path("C059-Roman")), 2000);
  // Three pairs go in. Two join letters; the third starts with character code 1, a control
  // character. The checks below expect it to be left out: 2 pairs counted and written, 1 reported
  // as dropped.
  resources.push_back(
      {"FOND", 129, "C059",
       t1::build_fond(3, {{0, {{'A', 'V', 0xFE00}, {'T', 'o', 0xFF00}, {0x01, 'A', 0xFF00}}}})});
  write_bytes(dir / "C059Rom", Bytes{});
  write_bytes(dir / "._C059Rom", t1::build_apple_double(t1::build_resource_fork(resources)));
  std::string path = (dir / "C059Rom").string();
  Json facts = Json::parse(run_engine(dir, {"inspect", path, "--json"}).out);
  EXPECT_EQ(facts[0]["kerning_source"], "fond");
  EXPECT_EQ(facts[0]["kerning_pairs"], 2);

  fs::path out = dir / "out";
  ProgramRun r = run_engine(dir, convert_args({path}, "otf", out));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Json item = Json::parse(read_text(out / "report.json"))["items"][0];
  SCOPED_TRACE(item.dump().substr(0, 600));
  EXPECT_EQ(item["status"], "note");
  EXPECT_FALSE(has_note(item, "type1_no_sidecar"));
  // These checks run only for notes that are present, so the has_note checks after the loop are
  // needed to prove that both exist. The "source" parameter tells a FOND from an AFM, as the note
  // code is the same.
  for (const auto& n : item["notes"]) {
    if (n["code"] == "kerning_from_sidecar") EXPECT_EQ(n["params"]["source"], "fond");
    if (n["code"] == "kerning_pairs_dropped") EXPECT_EQ(n["params"]["count"], 1);
  }
  EXPECT_TRUE(has_note(item, "kerning_from_sidecar"));
  EXPECT_TRUE(has_note(item, "kerning_pairs_dropped"));
  const Json* pairs = find_property(item, "kerning_pairs");
  EXPECT_EQ((*pairs)["after"], 2);  // "changed" like any sidecar whose pairs were dropped
  EXPECT_TRUE(ots_accepts(dir, item["output"]));
}
