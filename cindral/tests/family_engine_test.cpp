// The family verb through the engine executable: inspection of real Debian faces, detection of
// their families, plans with their issues and collisions, and repaired copies checked with
// ots-sanitize and fontTools.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "engine_test_support.h"
#include "util/digest.h"

namespace cindral::test {
namespace {

// The faces come from installed system font packages and are read at these absolute paths. Tests
// that damage a face work on a copy, so the installed files stay as they were.
const std::string kDejaVuDir = "/usr/share/fonts/truetype/dejavu/";
const std::string kLiberationDir = "/usr/share/fonts/truetype/liberation2/";
// The macro has to expand to a string literal holding the source root. The script works on fonts
// with fontTools, so the expected values do not come from the engine under test.
const std::string kOracle = std::string(CINDRAL_SOURCE_DIR) + "/tests/oracle/family_tables.py";

// The exit status is left unchecked so that a coded error object on stdout can be read like any
// other answer. Empty output is first recorded as a failure with the stderr text, and the parse
// then throws and ends the test.
Json json_of(const ProgramRun& r) {
  EXPECT_FALSE(r.out.empty()) << r.err;
  return Json::parse(r.out);
}

// The tests index the answer by position, so it must hold one entry for each path, in the order
// given, with an error object in place of a refused face.
Json inspect(const fs::path& dir, const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"family", "inspect"};
  args.insert(args.end(), paths.begin(), paths.end());
  args.push_back("--json");
  return json_of(run_engine(dir, args));
}

// The stream is a temporary that ends with its statement, so the file is flushed and closed before
// the path reaches a child process. Returning the path lets calls nest inside an argument list,
// and an existing file of that name is replaced.
fs::path write_json(const fs::path& p, const Json& j) {
  std::ofstream(p) << j.dump();
  return p;
}

// Mode "read" prints what it finds as JSON; "break" writes altered font copies, so its answer here
// is a null value. The order file is named after the mode and overwritten by the next call of that
// mode in the same folder.
Json oracle(const fs::path& dir, const std::string& mode, const Json& arg) {
  fs::path order = write_json(dir / ("oracle-" + mode + ".json"), arg);
  ProgramRun r = run_program(dir, {"/usr/bin/python3", kOracle, mode, order.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return mode == "read" ? Json::parse(r.out) : Json();
}

// The default scan becomes a JSON null, which the plan reports as "not_run". A test with installed
// fonts passes its own scan object instead.
Json session(const Json& faces, const Json& edits, const Json& scan = nullptr) {
  return Json{{"faces", faces}, {"edits", edits}, {"installed_scan", scan}};
}

// Only the face_id ties an edit to its face, so the argument must be a successful inspection
// answer and not an error object.
Json edit(const Json& face, const std::string& family, const std::string& style) {
  return Json{{"face_id", face["face_id"]}, {"family_name", family}, {"style_name", style}};
}

// Repeats and order are kept. The size of the result therefore counts two empty names as two
// issues, which the plan test relies on.
std::vector<std::string> codes(const Json& issues, bool blocking) {
  std::vector<std::string> out;
  for (const auto& i : issues)
    if (i["blocking"].get<bool>() == blocking) out.push_back(i["code"]);
  return out;
}

// This tests presence only; how often a code occurs has to be checked through the list's size.
bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(FamilyInspect, FacesMatchFontToolsAndRefusalsAreCoded) {
  fs::path dir = test_folder();
  // A variable face: our tiny font with an fvar table.
  auto tables = tiny_tables();
  // The table is sixteen zero bytes and so describes no axis, yet the face must still be refused
  // as variable.
  tables.emplace_back(make_tag("fvar"), Bytes(16, 0));
  std::vector<std::pair<std::uint32_t, ByteSpan>> spans;
  // Binding by reference builds each span from the buffer held in tables; a loop copy would be
  // gone after its pass.
  for (auto& [t, d] : tables) spans.emplace_back(t, d);
  write_bytes(dir / "variable.ttf", write_sfnt(kTrueTypeFlavor, spans));
  std::ofstream(dir / "notes.ttf") << "not a font at all";
  std::vector<std::string> paths = {kDejaVuDir + "DejaVuSans-BoldOblique.ttf", kNimbus, kWqy,
                                    (dir / "variable.ttf").string(), (dir / "missing.ttf").string(),
                                    (dir / "notes.ttf").string(),
                                    "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1"};
  // The Type 1 font may not be installed. It stands last so that dropping it leaves the indices of
  // the other six paths unchanged.
  if (!fs::exists(paths.back())) paths.pop_back();
  Json answer = inspect(dir, paths);
  // This has to be a fatal check, because everything below indexes the answer by the position of
  // its path.
  ASSERT_EQ(answer.size(), paths.size());

  Json truth = oracle(dir, "read", Json{paths[0], paths[1]});
  for (int i = 0; i < 2; ++i) {
    const Json& f = answer[i];
    ASSERT_FALSE(f.contains("error")) << f.dump();
    // Members must keep their insertion order for this to hold: in a sorted object, face_id would
    // come before rights.
    EXPECT_EQ(f.begin().key(), "rights");
    // An ID the face lacks must be null on both sides, so a missing typographic name is compared
    // like a present one.
    for (auto id : {"1", "2", "4", "6", "16", "17"})
      EXPECT_EQ(f[std::string("name_") + id], truth[i]["names"][id]) << id;
    EXPECT_EQ(f["weight_class"], truth[i]["weight_class"]);
    EXPECT_EQ(f["fs_selection"], truth[i]["fs_selection"]);
    EXPECT_EQ(f["mac_style"], truth[i]["mac_style"]);
    EXPECT_EQ(f["face_index"], 0);
    EXPECT_EQ(f["variable"], false);
    EXPECT_GT(f["unicode_points"].size(), 200u);
    // The digest covers the whole file as stored, not the decoded tables.
    EXPECT_EQ(f["source_sha256"], sha256_hex(read_bytes(paths[i])));
  }
  EXPECT_EQ(answer[0]["source_format"], "ttf");
  EXPECT_EQ(answer[0]["slope_hint"], "oblique");
  EXPECT_EQ(answer[0]["slope_flags_missing"], false);
  EXPECT_EQ(answer[1]["source_format"], "otf");
  EXPECT_EQ(answer[1]["slope_hint"], "upright");
  EXPECT_NE(answer[0]["face_id"], answer[1]["face_id"]);

  // Each kind of refusal has its own code. A path that cannot be read, a text file with a font's
  // extension and a Type 1 font, which is a font but not one this verb takes, are told apart, and
  // none of them spoils the answers for the good faces.
  EXPECT_EQ(answer[2]["error"], "family_collection_unsupported");
  EXPECT_EQ(answer[3]["error"], "family_variable_unsupported");
  EXPECT_EQ(answer[4]["error"], "unreadable_path");
  // The path comes back with the error, since a refused face has no other identity to match it by.
  EXPECT_EQ(answer[4]["path"], paths[4]);
  EXPECT_EQ(answer[5]["error"], "unsupported_format");  // no font at all
  if (paths.size() > 6) {
    EXPECT_EQ(answer[6]["error"], "family_unsupported_format");
  }
}

TEST(FamilyInspect, TheNamesDecideTheSlopeAgainstBitsAndAngle) {
  fs::path dir = test_folder();
  struct Case {
    const char* what;
    std::string source;
    Json names;
    // These are written to OS/2 fsSelection and head macStyle. In the first, 64 is the regular bit
    // and 1 the italic bit; in the second, 2 is the italic bit.
    int fs, mac;
    std::string hint;
    Json evidence;
    bool flags_missing;
  };
  // A null name stands for no such record, and an ID left out keeps the source's text. That is why
  // the third case still slopes: its PostScript name remains that of the oblique file while the
  // bits say regular, so flags_missing is true. In the last case no name speaks and the two italic
  // bits decide, giving "italic" from an upright file.
  std::vector<Case> cases = {
      {"upright names, sloped angle", "DejaVuSans-Oblique.ttf",
       {{"2", "Regular"}, {"17", nullptr}, {"4", "DejaVu Sans"}, {"6", "DejaVuSans"}}, 64, 0, "upright",
       Json::array({"italic_angle", "name_upright"}), false},
      {"upright names, stray italic bits", "DejaVuSans.ttf", Json::object(), 1, 2, "upright",
       Json::array({"fs_selection_italic", "mac_style_italic", "name_upright"}), false},
      {"only the PostScript name slopes", "DejaVuSans-Oblique.ttf",
       {{"2", "Regular"}, {"17", nullptr}, {"4", "DejaVu Sans"}}, 64, 0, "oblique",
       Json::array({"italic_angle", "name_oblique"}), true},
      {"no style names: the bits", "DejaVuSans.ttf",
       {{"2", nullptr}, {"17", nullptr}, {"4", nullptr}, {"6", nullptr}}, 1, 2, "italic",
       Json::array({"fs_selection_italic", "mac_style_italic"}), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    fs::path out = dir / ("case" + std::to_string(i) + ".ttf");
    // Each case gets its own output file, so that one case cannot inherit the bits or names of
    // another.
    oracle(dir, "break",
           Json::array({{{"source", kDejaVuDir + c.source}, {"output", out.string()}, {"names", c.names},
                         {"fs_selection", c.fs}, {"mac_style", c.mac}}}));
    Json f = inspect(dir, {out.string()})[0];
    EXPECT_EQ(f["slope_hint"], c.hint) << c.what;
    // The arrays compare in order, so the sequence in which the evidence is listed is pinned as
    // well as its content.
    EXPECT_EQ(f["slope_evidence"], c.evidence) << c.what;
    EXPECT_EQ(f["slope_flags_missing"], c.flags_missing) << c.what;
  }
}

TEST(FamilyDetect, RealFamiliesGroupApartWithEvidenceAndMarkers) {
  fs::path dir = test_folder();
  // Only IDs 1 and 4 gain the word Beta. The copy must still group with Liberation Sans, which
  // shows that a release word marks a face without splitting its family.
  oracle(dir, "break",
         Json::array({{{"source", kLiberationDir + "LiberationSans-Italic.ttf"},
                       {"output", (dir / "LiberationSans-Italic-beta.ttf").string()},
                       {"names", {{"1", "Liberation Sans Beta"}, {"4", "Liberation Sans Beta Italic"}}}}}));
  // The families are interleaved on purpose, so a grouping that merely cut the list into runs
  // would fail. The index lists below refer to this order.
  Json faces = inspect(dir, {kDejaVuDir + "DejaVuSans.ttf", kLiberationDir + "LiberationSans-Regular.ttf",
                             kDejaVuDir + "DejaVuSans-Bold.ttf", kLiberationDir + "LiberationSans-Bold.ttf",
                             (dir / "LiberationSans-Italic-beta.ttf").string(),
                             "/usr/share/fonts/opentype/cantarell/Cantarell-Light.otf",
                             "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf"});
  Json candidates = json_of(run_engine(
      dir, {"family", "detect", write_json(dir / "req.json", {{"faces", faces}}).string(), "--json"}));
  ASSERT_EQ(candidates.size(), 3u) << candidates.dump();
  struct Expect {
    std::string family;
    std::vector<int> faces;
  };
  // Candidates are expected in the order in which their first face was given, here faces 0, 1 and
  // 5, and the faces inside each keep their input order.
  std::vector<Expect> expected = {{"DejaVu Sans", {0, 2}}, {"Liberation Sans", {1, 3, 4}}, {"Cantarell", {5, 6}}};
  for (std::size_t c = 0; c < expected.size(); ++c) {
    const Json& cand = candidates[c];
    EXPECT_EQ(cand["suggested_family"], expected[c].family);
    ASSERT_EQ(cand["face_ids"].size(), expected[c].faces.size());
    for (std::size_t k = 0; k < expected[c].faces.size(); ++k)
      EXPECT_EQ(cand["face_ids"][k], faces[expected[c].faces[k]]["face_id"]);
    EXPECT_EQ(cand["confidence"], "strong");
    // Only the first pair of each group is looked at. Every group here has at least two faces, so
    // there is one to read.
    const Json& e = cand["evidence"][0];
    EXPECT_EQ(e["upem_match"], true);
    EXPECT_EQ(e["vendor_match"], true);
    EXPECT_GT(e["glyph_overlap"].get<double>(), 0.5);
    EXPECT_LE(e["glyph_overlap"].get<double>(), 1.0);
  }
  // The shared prefix is a list of whole words, not a run of characters.
  EXPECT_EQ(candidates[0]["evidence"][0]["name_prefix"], Json::array({"DejaVu", "Sans"}));
  const Json& markers = candidates[1]["release_markers"];
  ASSERT_FALSE(markers.empty());
  // Face 4 is the renamed copy. The marker keeps the spelling used in the name, and a group
  // without markers carries an empty list.
  EXPECT_EQ(markers[0]["face_id"], faces[4]["face_id"]);
  EXPECT_EQ(markers[0]["marker"], "Beta");
  EXPECT_TRUE(candidates[0]["release_markers"].empty());
}

// The request file is overwritten by each call. That is fine as long as calls in one folder run
// one after another, since the engine has finished before this returns.
Json detect(const fs::path& dir, const Json& faces) {
  return json_of(run_engine(
      dir, {"family", "detect", write_json(dir / "req.json", {{"faces", faces}}).string(), "--json"}));
}

// Liberation Sans Regular and Bold copied under the family "Liberation Sans Narrow", with
// typographic names whose styles keep them apart from Liberation Sans's own (unless `plain`).
Json narrow_copies(const fs::path& dir, bool plain = false) {
  // Only name records are changed, so the copies share glyphs, vendor, units and line metrics with
  // the originals. Whatever sets them apart in a detection comes from their names or from what a
  // test edits in the JSON afterwards.
  Json orders = Json::array();
  for (std::string style : {"Regular", "Bold"}) {
    Json names = {{"1", "Liberation Sans Narrow"},
                  {"4", "Liberation Sans Narrow " + style},
                  {"6", "LiberationSansNarrow-" + style}};
    // The comma joins both assignments under the one condition. Regular becomes plain "Narrow" and
    // Bold becomes "Narrow Bold"; without these IDs the style stays the ID 2 of the source, the
    // same as in the base family.
    if (!plain) names["16"] = "Liberation Sans Narrow", names["17"] = style == "Regular" ? "Narrow" : "Narrow Bold";
    orders.push_back({{"source", kLiberationDir + "LiberationSans-" + style + ".ttf"},
                      {"output", (dir / ("LiberationSansNarrow-" + style + ".ttf")).string()},
                      {"names", names}});
  }
  oracle(dir, "break", orders);
  // Callers take index 0 as the regular copy and index 1 as the bold one.
  return inspect(dir, {(dir / "LiberationSansNarrow-Regular.ttf").string(),
                       (dir / "LiberationSansNarrow-Bold.ttf").string()});
}

TEST(FamilyDetect, DifferingNamesJoinOnlyAsPossibleGroups) {
  fs::path dir = test_folder();
  Json narrow = narrow_copies(dir);
  Json faces = inspect(dir, {kDejaVuDir + "DejaVuSans.ttf", kDejaVuDir + "DejaVuSansCondensed.ttf",
                             kDejaVuDir + "DejaVuSansMono.ttf", kDejaVuDir + "DejaVuSerif.ttf",
                             kDejaVuDir + "DejaVuSans-Bold.ttf", kLiberationDir + "LiberationSans-Regular.ttf",
                             kLiberationDir + "LiberationSans-Bold.ttf", kLiberationDir + "LiberationSerif-Regular.ttf",
                             kLiberationDir + "LiberationMono-Regular.ttf"});
  // The two copies become faces 7 and 8, which moves Liberation Serif to 9 and Liberation Mono to
  // 10. The expected index lists count from this final order.
  faces.insert(faces.begin() + 7, narrow.begin(), narrow.end());
  Json candidates = detect(dir, faces);
  struct Expect {
    std::string family, confidence;
    std::vector<int> faces;
  };
  // DejaVu Sans Condensed names DejaVu Sans as its typographic family; Mono shares the long
  // prefix, vendor and line metrics with Sans but only about half of its glyphs.
  std::vector<Expect> expected = {{"DejaVu Sans", "strong", {0, 1, 4}}, {"DejaVu Sans Mono", "strong", {2}},
                                  {"DejaVu Serif", "strong", {3}},      {"Liberation Sans", "possible", {5, 6, 7, 8}},
                                  {"Liberation Serif", "strong", {9}},  {"Liberation Mono", "strong", {10}}};
  ASSERT_EQ(candidates.size(), expected.size()) << candidates.dump();
  for (std::size_t c = 0; c < expected.size(); ++c) {
    const Json& cand = candidates[c];
    EXPECT_EQ(cand["suggested_family"], expected[c].family) << c;
    EXPECT_EQ(cand["confidence"], expected[c].confidence) << c;
    ASSERT_EQ(cand["face_ids"].size(), expected[c].faces.size()) << c;
    for (std::size_t k = 0; k < expected[c].faces.size(); ++k)
      EXPECT_EQ(cand["face_ids"][k], faces[expected[c].faces[k]]["face_id"]) << c;
  }
  // In the joined group only the pairs within one family name are automatic edges.
  const Json& evidence = candidates[3]["evidence"];
  // Four faces give 4 * 3 / 2 = 6 pairs: one within Liberation Sans, one within the narrow copies
  // and four across the two names.
  ASSERT_EQ(evidence.size(), 6u);
  auto narrow_face = [&](const Json& id) { return id == narrow[0]["face_id"] || id == narrow[1]["face_id"]; };
  for (const Json& e : evidence) {
    // True when both faces are narrow or neither is. Only the pair of narrow copies shares three
    // words, "Liberation Sans Narrow"; the other five pairs share two.
    bool same_name = narrow_face(e["left_id"]) == narrow_face(e["right_id"]);
    EXPECT_EQ(e["automatic_edge"], same_name) << e.dump();
    EXPECT_EQ(e["name_prefix"].size(), same_name && narrow_face(e["left_id"]) ? 3u : 2u) << e.dump();
  }
  // Group 3 is left out because it was checked pair by pair above. Groups of one face have no
  // pair, so DejaVu Sans is the one that gives this loop something to test.
  for (std::size_t c : {0, 1, 2, 4, 5})
    for (const Json& e : candidates[c]["evidence"]) EXPECT_EQ(e["automatic_edge"], true);
}

TEST(FamilyDetect, EvidenceDecidesWhetherRelatedNamesJoin) {
  fs::path dir = test_folder();
  // The base and the narrow regular copy differ in their names alone, so each case below changes
  // one or two facts from a pair that joins.
  Json base = inspect(dir, {kLiberationDir + "LiberationSans-Regular.ttf"})[0];
  Json other = narrow_copies(dir)[0];
  // The tail of the list is cut: with 100 names and a share of 0.8, everything from index 80 on
  // goes. As the copy began with the base's glyphs, what is left is a subset and the overlap falls
  // to about that share.
  auto keep_glyphs = [](double share) {
    return [share](Json& f) {
      Json& g = f["glyph_names"];
      g.erase(g.begin() + long(double(g.size()) * share), g.end());
    };
  };
  // IDs 1 and 16 change together so that the legacy and typographic families do not contradict
  // each other. The style in ID 17 stays "Narrow".
  auto rename = [](const char* family) { return [family](Json& f) { f["name_1"] = family, f["name_16"] = family; }; };
  // Both steps are captured by value, because the returned function is stored in a case and runs
  // long after this call has ended.
  auto then = [](std::function<void(Json&)> a, std::function<void(Json&)> b) {
    return [a, b](Json& f) { a(f), b(f); };
  };
  auto field = [](const char* key, Json value) { return [key, value](Json& f) { f[key] = value; }; };
  // A single line metric moved by 10 units is enough to count as other line metrics.
  auto shift_vertical = [](Json& f) { f["vertical"]["hhea_ascender"] = f["vertical"]["hhea_ascender"].get<int>() + 10; };
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    bool joined;
  };
  // Two levels of strictness show here. A width or size word such as Narrow or Display joins with
  // a known, equal vendor even when line metrics differ, and with an unknown vendor only when they
  // agree. An ordinary extra word such as Arimo needs vendor, line metrics and glyphs to agree:
  // losing any one, even down to 80% of the glyphs, keeps it apart. Other units per em or a
  // different known vendor rule out joining even for a width word.
  std::vector<Case> cases = {
      {"width word", [](Json&) {}, true},
      {"design-size word, other line metrics", then(rename("Liberation Sans Display"), shift_vertical), true},
      {"other units per em", field("units_per_em", 1000), false},
      {"other vendor", field("vendor_id", "ABCD"), false},
      {"unknown vendor, same line metrics", field("vendor_id", ""), true},
      {"unknown vendor, other line metrics", then(field("vendor_id", ""), shift_vertical), false},
      {"other line metrics, same vendor", shift_vertical, true},
      {"80% of the glyphs", keep_glyphs(0.8), true},
      {"40% of the glyphs", keep_glyphs(0.4), false},
      {"long shared prefix", rename("Liberation Sans Arimo"), true},
      {"long shared prefix, other line metrics", then(rename("Liberation Sans Arimo"), shift_vertical), false},
      {"long shared prefix, unknown vendor", then(rename("Liberation Sans Arimo"), field("vendor_id", "")), false},
      {"long shared prefix, 80% of the glyphs", then(rename("Liberation Sans Arimo"), keep_glyphs(0.8)), false},
      {"design word after one shared word", rename("Liberation Serif Narrow"), false},
      {"no shared word", rename("Arimo Narrow"), false},
  };
  // Joined, the page's default names would give the plain copy the base's own style.
  fs::create_directories(dir / "plain");
  // The subfolder keeps these files, which have the same names, from replacing the copies made
  // above.
  Json plain = narrow_copies(dir / "plain", true)[0];
  Json apart = detect(dir, Json::array({base, plain}));
  EXPECT_EQ(apart.size(), 2u) << apart.dump();
  for (const Case& c : cases) {
    // The change edits its argument in place, so each case starts from a fresh copy of the
    // untouched face.
    Json changed = other;
    c.change(changed);
    Json candidates = detect(dir, Json::array({base, changed}));
    ASSERT_EQ(candidates.size(), c.joined ? 1u : 2u) << c.what << candidates.dump();
    if (c.joined) {
      EXPECT_EQ(candidates[0]["confidence"], "possible") << c.what;
      // The joined group takes the base's name and never the longer one, here also for the Display
      // and Arimo variants.
      EXPECT_EQ(candidates[0]["suggested_family"], "Liberation Sans") << c.what;
      EXPECT_EQ(candidates[0]["evidence"][0]["automatic_edge"], false) << c.what;
    }
  }

  // A chain of joinable names does not pull together groups that disagree: the unknown vendor
  // of the narrow copy lets it join both, but the other two have different vendors.
  Json narrow = other, condensed = other;
  // An empty vendor counts as unknown rather than as different, so this face is compatible with
  // both neighbours.
  narrow["vendor_id"] = "";
  condensed["name_1"] = condensed["name_16"] = "Liberation Sans Condensed";
  condensed["name_17"] = "Condensed";
  condensed["vendor_id"] = "ABCD";
  // Both objects were copied from one face. Without an ID of its own the second could not be told
  // from the first in the answer.
  condensed["face_id"] = "fcondensed";
  Json candidates = detect(dir, Json::array({base, narrow, condensed}));
  ASSERT_EQ(candidates.size(), 2u) << candidates.dump();
  // The narrow face goes to the group of the base and the condensed one is left by itself, since
  // joining all three would put two different vendors together.
  EXPECT_EQ(candidates[0]["face_ids"], Json::array({base["face_id"], narrow["face_id"]}));
  EXPECT_EQ(candidates[1]["face_ids"], Json::array({"fcondensed"}));

  // Two extended names without their base: the shared words, trailing style words left out,
  // once the styles say the weight the families share; else the faces would lose it.
  narrow["name_1"] = narrow["name_16"] = "Liberation Sans Bold Narrow";
  condensed["name_1"] = condensed["name_16"] = "Liberation Sans Bold Condensed";
  // With both vendors unknown the earlier conflict is gone, and the equal line metrics let the
  // pair join once the styles allow it.
  condensed["vendor_id"] = "";
  // The styles are still "Narrow" and "Condensed" here. Dropping Bold from the family would lose
  // the weight, so the faces stay apart until the styles below spell it out.
  EXPECT_EQ(detect(dir, Json::array({narrow, condensed})).size(), 2u);
  narrow["name_17"] = "Bold Narrow";
  condensed["name_17"] = "Bold Condensed";
  candidates = detect(dir, Json::array({narrow, condensed}));
  ASSERT_EQ(candidates.size(), 1u) << candidates.dump();
  // The shared words are "Liberation Sans Bold"; the trailing Bold is dropped because both styles
  // now carry it.
  EXPECT_EQ(candidates[0]["suggested_family"], "Liberation Sans");
  EXPECT_EQ(candidates[0]["confidence"], "possible");

  // Legacy families keep the weight they end in where a style cannot say it ("Italic").
  Json light = base, italic = base;
  light["name_1"] = italic["name_1"] = "Liberation Sans Light";
  light["name_4"] = "Liberation Sans Light";
  // Detection works from this JSON and not from the font file, so the slope hint has to be changed
  // along with the names; it would otherwise still say upright.
  italic["name_2"] = "Italic", italic["name_4"] = "Liberation Sans Light Italic", italic["slope_hint"] = "italic";
  italic["face_id"] = "fitalic";
  std::vector<std::string> families;
  for (const auto& c : detect(dir, Json::array({light, italic}))) families.push_back(c["suggested_family"]);
  // Exactly one family may come back, and with Light kept, unlike the Bold that was dropped above:
  // the style "Italic" has no room for the weight.
  EXPECT_EQ(families, (std::vector<std::string>{"Liberation Sans Light"}));
}

TEST(FamilyPlan, RibbiNamesMenusAndStyleBits) {
  fs::path dir = test_folder();
  Json faces = inspect(dir, {kCantarell, "/usr/share/fonts/opentype/cantarell/Cantarell-Bold.otf",
                             "/usr/share/fonts/opentype/cantarell/Cantarell-Light.otf",
                             kDejaVuDir + "DejaVuSans-Oblique.ttf"});
  // The fourth face is an oblique DejaVu file placed in the Cantarell family, so its new names and
  // slope must come from the edit and not from the source.
  Json edits = {edit(faces[0], "Cantarell", "Regular"), edit(faces[1], "Cantarell", "Bold"),
                edit(faces[2], "Cantarell", "Light"), edit(faces[3], "Cantarell", "Display Italic")};
  Json plan = json_of(run_engine(
      dir, {"family", "plan", write_json(dir / "s.json", session(faces, edits)).string(), "--json"}));
  ASSERT_EQ(plan["faces"].size(), 4u);
  EXPECT_TRUE(plan["valid"].get<bool>()) << plan["issues"].dump();
  EXPECT_EQ(plan["installed_scan_status"], "not_run");
  // IDs 21 and 22 are Json rather than strings because most faces have none and must then show
  // null.
  struct Row {
    const char *n1, *n2, *n4, *n6, *n17;
    Json n21, n22;
    unsigned weight, fs, mac;
  };
  // The style words set the slope, bold and regular bits; Cantarell's clear WWS bit (256) stays
  // clear, and its own full names stay where they spell family and style.
  std::vector<Row> rows = {
      {"Cantarell", "Regular", "Cantarell Regular", "Cantarell-Regular", "Regular", nullptr, nullptr, 400, 64, 0},
      {"Cantarell", "Bold", "Cantarell Bold", "Cantarell-Bold", "Bold", nullptr, nullptr, 700, 32, 1},
      {"Cantarell Light", "Regular", "Cantarell Light", "Cantarell-Light", "Light", nullptr, nullptr, 300, 64, 0},
      {"Cantarell Display", "Italic", "Cantarell Display Italic", "Cantarell-DisplayItalic", "Display Italic",
       "Cantarell Display", "Italic", 400, 1, 2},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json& f = plan["faces"][i];
    const Json& n = f["names"];
    EXPECT_EQ(n["name_1"], rows[i].n1) << i;
    EXPECT_EQ(n["name_2"], rows[i].n2) << i;
    EXPECT_EQ(n["name_4"], rows[i].n4) << i;
    EXPECT_EQ(n["name_6"], rows[i].n6) << i;
    EXPECT_EQ(n["name_16"], "Cantarell") << i;
    EXPECT_EQ(n["name_17"], rows[i].n17) << i;
    EXPECT_EQ(n["name_21"], rows[i].n21) << i;
    EXPECT_EQ(n["name_22"], rows[i].n22) << i;
    EXPECT_EQ(f["weight_class"], rows[i].weight) << i;
    // The mask picks italic 1, bold 32, regular 64, WWS 256 and oblique 512; other bits may keep
    // the source's values. The last row expects exactly 1, so the oblique bit must be clear once
    // the style says Italic.
    EXPECT_EQ(f["fs_selection"].get<unsigned>() & (1 | 32 | 64 | 256 | 512), rows[i].fs) << i;
    EXPECT_EQ(f["mac_style"].get<unsigned>() & 3, rows[i].mac) << i;
  }
  EXPECT_EQ(plan["faces"][3]["non_wws"], Json::array({"Display"}));
  EXPECT_EQ(plan["faces"][3]["slope"], "italic");
  // Typographic menu: one family by width, weight, slope; legacy menu: one per ID 1.
  ASSERT_EQ(plan["typographic_menu"].size(), 1u);
  std::vector<std::string> order;
  for (const auto& s : plan["typographic_menu"][0]["styles"]) order.push_back(s["style"]);
  // The weights run 300, 400, 400, 700, and at the shared 400 the upright face comes before the
  // italic one.
  EXPECT_EQ(order, (std::vector<std::string>{"Light", "Regular", "Display Italic", "Bold"}));
  std::vector<std::string> legacy;
  for (const auto& m : plan["legacy_menu"]) legacy.push_back(m["family"]);
  // Regular and Bold share ID 1 and therefore one entry, so four faces give three legacy families,
  // in order of first appearance.
  EXPECT_EQ(legacy, (std::vector<std::string>{"Cantarell", "Cantarell Light", "Cantarell Display"}));
}

TEST(FamilyPlan, BlockingIssuesAndCollisions) {
  fs::path dir = test_folder();
  fs::copy_file(kLiberationDir + "LiberationSans-Italic.ttf", dir / "copy.ttf");
  Json faces = inspect(dir, {kLiberationDir + "LiberationSans-Regular.ttf",
                             kLiberationDir + "LiberationSans-Bold.ttf", (dir / "copy.ttf").string()});
  // The recorded digest no longer fits the file. The session passes all three faces even when only
  // two are edited, so every case expects family_source_changed and no plan is valid.
  write_bytes(dir / "copy.ttf", tiny_font());  // changed after inspection
  struct Case {
    const char* name;
    Json edits;
    Json scan;
    // Every blocking code must be listed, once per occurrence, because the count is compared too.
    // Notes are only checked for presence, so others may appear beside them.
    std::vector<std::string> blocking, notes;
    std::size_t collisions;
  };
  // Two installed fonts share PostScript names with the batch. The regular one has the very path
  // of the source and must not collide with itself, so only the bold one at another path counts.
  // The partial status adds the note that the scan is incomplete.
  Json installed = {{"status", "partial"},
                    {"fonts", {{{"postscript_name", "LiberationSans-Bold"}, {"path", "/sys/LS-Bold.ttf"},
                                {"display_label", "Liberation Sans Bold"}},
                               {{"postscript_name", "LiberationSans-Regular"},
                                {"path", kLiberationDir + "LiberationSans-Regular.ttf"},
                                {"display_label", nullptr}}}}};
  // The first case differs only in letter case and a doubled space, which must not make names
  // distinct. In the second, a blank family and one made of a dot and a control character both
  // count as empty, while the umlauts are valid names that leave nothing for a PostScript name.
  std::vector<Case> cases = {
      {"duplicate style",
       {edit(faces[0], "Liberation Sans", "Bold"), edit(faces[1], "liberation  sans", "bold")},
       nullptr, {"family_duplicate_style", "family_collision_batch", "family_source_changed"}, {}, 1},
      {"empty and unusable names",
       {edit(faces[0], "  ", "Regular"), edit(faces[1], "ÄÖ", "ÜÜ"), edit(faces[2], ".\x7f", "Italic")},
       nullptr, {"family_empty_name", "family_postscript_empty", "family_empty_name", "family_source_changed"}, {}, 0},
      {"installed names, the source itself aside",
       {edit(faces[0], "Liberation Sans", "Regular"), edit(faces[1], "Liberation Sans", "Bold")},
       installed, {"family_source_changed"},
       {"family_collision_installed", "family_collision_scan_incomplete"}, 1},
  };
  for (const auto& c : cases) {
    Json plan = json_of(run_engine(
        dir, {"family", "plan", write_json(dir / "s.json", session(faces, c.edits, c.scan)).string(),
              "--json"}));
    EXPECT_FALSE(plan["valid"].get<bool>()) << c.name;
    auto blocking = codes(plan["issues"], true), notes = codes(plan["issues"], false);
    for (const auto& b : c.blocking) EXPECT_TRUE(has(blocking, b)) << c.name << ": " << b;
    for (const auto& n : c.notes) EXPECT_TRUE(has(notes, n)) << c.name << ": " << n;
    EXPECT_EQ(blocking.size(), c.blocking.size()) << c.name << plan["issues"].dump();
    EXPECT_EQ(plan["collisions"].size(), c.collisions) << c.name;
    // Each face's copy of an issue names that face alone; the plan's own issue names them all.
    for (const auto& face : plan["faces"])
      for (const auto& own : face["issues"]) {
        EXPECT_EQ(own["face_ids"], Json::array({face["face_id"]})) << c.name << own.dump();
        // A code alone is not enough to match, since it can occur for several faces with different
        // parameters; the plan's issue must agree in both and include this face.
        bool listed = false;
        for (const auto& i : plan["issues"])
          if (i["code"] == own["code"] && i["params"] == own["params"])
            for (const auto& id : i["face_ids"]) listed = listed || id == face["face_id"];
        EXPECT_TRUE(listed) << c.name << own.dump();
      }
  }
  Json plan = json_of(run_engine(
      dir, {"family", "plan", write_json(dir / "s.json", session(faces, cases[0].edits)).string(), "--json"}));
  for (const auto& i : plan["issues"])
    if (i["code"] == "family_duplicate_style") {
      // The parameters use the spelling of the first edit, not the lower-case form of the second.
      EXPECT_EQ(i["params"], (Json{{"style", "Bold"}, {"family", "Liberation Sans"}}));
    }
  const Json& col = plan["collisions"][0];
  EXPECT_EQ(col["source_kind"], "batch");
  // The later face is the one proposed, and the earlier one it runs into is the conflicting face.
  EXPECT_EQ(col["proposed_face_id"], faces[1]["face_id"]);
  EXPECT_EQ(col["conflicting_face_id"], faces[0]["face_id"]);

  // A request that is not JSON gets a coded error object.
  std::ofstream(dir / "bad.json") << "{";
  // The error object arrives on stdout, where json_of reads it without regard to the exit status.
  Json bad = json_of(run_engine(dir, {"family", "plan", (dir / "bad.json").string(), "--json"}));
  EXPECT_EQ(bad["error"], "invalid_family_request");
}

TEST(FamilyWrite, RepairsBrokenNamingAndKeepsEveryOtherTable) {
  fs::path dir = test_folder();
  // One source is TrueType and one WOFF2, to show that a copy keeps the container of its source.
  fs::path bold = dir / "LS-Bold.ttf", regular = dir / "LS-Regular.woff2";
  // The bold face is made to look like an unlinked regular one: the style sits in ID 1, ID 2 says
  // Regular, the weight is 0 and the bits say regular. The extra record is platform 3, encoding 1,
  // language 1036 (French), name ID 1. The second face only loses its weight.
  oracle(dir, "break",
         Json::array({{{"source", kLiberationDir + "LiberationSans-Bold.ttf"},
                       {"output", bold.string()},
                       {"names", {{"1", "Liberation Sans Bold"}, {"2", "Regular"}, {"4", "Liberation Sans Bold"}}},
                       {"extra_names", {{3, 1, 1036, 1, "Liberation Sans Gras"}}},
                       {"weight_class", 0},
                       {"fs_selection", 64},
                       {"mac_style", 0},
                       {"dsig", true}},
                      {{"source", kLiberationDir + "LiberationSans-Regular.ttf"},
                       {"output", regular.string()},
                       {"weight_class", 0},
                       {"flavor", "woff2"}}}));
  Bytes bold_before = read_bytes(bold);
  Json faces = inspect(dir, {bold.string(), regular.string()});
  // "Text" names no weight, so the invalid stored weight falls back to Regular.
  Json s = session(faces, {edit(faces[0], "Liberation Sans", "Bold"), edit(faces[1], "Liberation Sans", "Text")});
  fs::path request = write_json(dir / "s.json", s);
  fs::path out = dir / "out";
  // Nothing in the test makes the output folder, so the run has to create it before it publishes
  // the copies and the report.
  ProgramRun run = run_engine(dir, {"family", "write", request.string(), "--out", out.string(), "--report",
                                    (out / "family-report.json").string(), "--progress"});
  EXPECT_EQ(run.status, 0) << run.err;
  auto events = event_lines(run.out);
  // The six events are two reads, one plan, two writes and one done, which fixes the indices used
  // below.
  ASSERT_EQ(events.size(), 6u) << run.out;
  EXPECT_EQ(events[0]["event"], "read");
  EXPECT_EQ(events[0]["status"], "ok");
  EXPECT_EQ(events[2], (Json{{"event", "planned"}, {"total", 2}, {"errors", 0}}));
  EXPECT_EQ(events[3]["event"], "written");
  EXPECT_EQ(events[5]["event"], "done");
  EXPECT_EQ(events[5]["written"], 2);
  // The paths are taken from the events because the engine chooses the file names and may have to
  // number them.
  std::string out_bold = events[3]["output"], out_regular = events[4]["output"];
  EXPECT_EQ(fs::path(out_bold).filename(), "LS-Bold-repaired.ttf");
  EXPECT_EQ(fs::path(out_regular).filename(), "LS-Regular-repaired.woff2");
  EXPECT_EQ(read_bytes(bold), bold_before);
  for (const auto& o : {out_bold, out_regular}) EXPECT_TRUE(ots_accepts(dir, o)) << o;

  // Index 0 is the damaged source, 1 its repaired copy and 2 the repaired WOFF2 face.
  Json truth = oracle(dir, "read", Json{bold.string(), out_bold, out_regular});
  const Json& b = truth[1];
  EXPECT_EQ(b["names"]["1"], "Liberation Sans");
  EXPECT_EQ(b["names"]["2"], "Bold");
  EXPECT_EQ(b["names"]["4"], "Liberation Sans Bold");
  EXPECT_EQ(b["names"]["6"], "LiberationSans-Bold");
  // IDs 16 and 17 would only repeat 1 and 2: the face, which has none, gets none.
  EXPECT_EQ(b["names"]["16"], nullptr);
  EXPECT_EQ(b["names"]["17"], nullptr);
  EXPECT_EQ(b["names"]["21"], nullptr);
  EXPECT_EQ(b["weight_class"], 700);
  // Exactly one of italic, bold and regular may be set: the bold bit 32 has to replace the regular
  // bit 64, not join it.
  EXPECT_EQ(b["fs_selection"].get<unsigned>() & (1 | 32 | 64), 32u);
  EXPECT_EQ(b["mac_style"].get<unsigned>() & 3, 1u);
  EXPECT_EQ(truth[2]["weight_class"], 400);
  // Text is not one of the four linked styles, so it moves into ID 1 and ID 17 keeps it. It names
  // no width, weight or slope either, which is why IDs 21 and 22 appear here and not for the bold
  // face.
  EXPECT_EQ(truth[2]["names"]["1"], "Liberation Sans Text");
  EXPECT_EQ(truth[2]["names"]["17"], "Text");
  EXPECT_EQ(truth[2]["names"]["21"], "Liberation Sans Text");
  EXPECT_EQ(truth[2]["names"]["22"], "Regular");
  EXPECT_EQ(truth[2]["fs_selection"].get<unsigned>() & (1 | 32 | 64), 64u);
  // The French family record is gone; every table but name, OS/2 and head is the source's.
  for (const auto& r : b["records"]) EXPECT_NE(r[2], 1036) << r.dump();
  // A signature made over the old bytes would no longer match the changed tables, so it goes with
  // the rewrite.
  EXPECT_FALSE(b["tables"].contains("DSIG"));
  // The excepted tables are those the repair must touch: OS/2 holds the weight and selection bits,
  // and head holds macStyle and the checksum of the whole file.
  for (auto& [tag, digest] : truth[0]["tables"].items())
    if (tag != "name" && tag != "OS/2" && tag != "head" && tag != "DSIG") {
      EXPECT_EQ(b["tables"][tag], digest) << tag;
    }

  Json report = Json::parse(read_text(out / "family-report.json"));
  EXPECT_EQ(report["version"], 2);
  EXPECT_EQ(report["operation"], "family_repair");
  ASSERT_EQ(report["items"].size(), 2u);
  std::vector<std::string> notes;
  for (const auto& n : report["items"][0]["notes"]) notes.push_back(n["code"]);
  for (const char* c : {"family_dsig_removed", "family_localized_names_normalized", "style_linking_repaired"})
    EXPECT_TRUE(has(notes, c)) << c;
  const Json& rows = report["items"][0]["properties"];
  // An unknown key gives a null value, so a missing row shows up as a failed comparison.
  auto row = [&](const std::string& key) {
    for (const auto& r : rows)
      if (r["key"] == key) return r;
    return Json();
  };
  EXPECT_EQ(row("weight_class"), (Json{{"key", "weight_class"}, {"before", 0}, {"after", 700}, {"verdict", "changed"}}));
  EXPECT_EQ(row("name_1"), (Json{{"key", "name_1"}, {"before", "Liberation Sans Bold"}, {"after", "Liberation Sans"}, {"verdict", "changed"}}));
  // The PostScript name was not damaged, so a row that needed no change must still be reported, as
  // "same".
  EXPECT_EQ(row("name_6")["verdict"], "same");
  for (const char* key : {"os2_preserved", "head_preserved", "nonderived_names", "preserved_tables"})
    EXPECT_EQ(row(key)["preserved"], true) << key;
  notes.clear();
  for (const auto& n : report["items"][1]["notes"]) notes.push_back(n["code"]);
  EXPECT_TRUE(has(notes, "family_weight_fallback"));

  // A second run publishes beside the first copies, never over them.
  ProgramRun again = run_engine(dir, {"family", "write", request.string(), "--out", out.string(), "--report",
                                      (out / "family-report.json").string(), "--progress"});
  auto second = event_lines(again.out);
  // The number goes before the extension and starts at 2; the report file follows the same rule.
  EXPECT_EQ(fs::path(second[3]["output"].get<std::string>()).filename(), "LS-Bold-repaired-2.ttf");
  EXPECT_EQ(fs::path(second.back()["report"].get<std::string>()).filename(), "family-report-2.json");
}

TEST(FamilyWrite, InvalidPlansAndChangedSourcesWriteNothing) {
  fs::path dir = test_folder();
  fs::copy_file(kLiberationDir + "LiberationSans-Regular.ttf", dir / "a.ttf");
  fs::copy_file(kLiberationDir + "LiberationSans-Bold.ttf", dir / "b.ttf");
  Json faces = inspect(dir, {(dir / "a.ttf").string(), (dir / "b.ttf").string()});
  struct Case {
    const char* name;
    Json edits;
    bool change_b;
    // One code per face, where an empty string means that the face is still written. A duplicate
    // style stops both faces, while a changed source fails alone and its neighbour is published.
    std::vector<std::string> errors;
  };
  // The order matters: the second case overwrites b.ttf for good, so the duplicate case must run
  // while both files still match their inspection.
  std::vector<Case> cases = {
      {"duplicate", {edit(faces[0], "X", "Bold"), edit(faces[1], "X", "Bold")}, false,
       {"family_write_failed", "family_write_failed"}},
      {"changed source", {edit(faces[0], "X", "Regular"), edit(faces[1], "X", "Bold")}, true,
       {"", "family_source_changed"}},
  };
  for (const auto& c : cases) {
    if (c.change_b) write_bytes(dir / "b.ttf", tiny_font());
    fs::path out = dir / (std::string("out-") + (c.change_b ? "changed" : "dup"));
    ProgramRun run = run_engine(dir, {"family", "write",
                                      write_json(dir / "s.json", session(faces, c.edits)).string(), "--out",
                                      out.string(), "--report", (out / "r.json").string(), "--progress"});
    // Status 1 means that the run went through with failed faces; 2, below, means that it could
    // not begin writing.
    EXPECT_EQ(run.status, 1) << c.name;
    auto events = event_lines(run.out);
    // Failed faces still get their read and write events, so the count is the same six as in a
    // clean run.
    ASSERT_EQ(events.size(), 6u) << run.out;
    Json report = Json::parse(read_text(out / "r.json"));
    for (std::size_t i = 0; i < 2; ++i) {
      const Json& item = report["items"][i];
      if (c.errors[i].empty()) {
        EXPECT_TRUE(item["output"].is_string()) << c.name;
        continue;
      }
      EXPECT_EQ(item["status"], "error") << c.name;
      EXPECT_EQ(item["notes"][0]["code"], c.errors[i]) << c.name;
      // The write events follow two reads and the plan, so face i is found at 3 + i.
      EXPECT_EQ(events[3 + i]["status"], "error") << c.name;
      EXPECT_TRUE(events[3 + i]["output"].is_null()) << c.name;
    }
    if (c.change_b) {
      // The change is noticed as early as the read event of b.ttf, before anything is planned.
      EXPECT_EQ(events[1]["status"], "error");
    }
  }
  // An output folder that cannot be made is the only event.
  write_bytes(dir / "file", tiny_font());
  // The parent of the output folder is a regular file, so it cannot be created whatever rights the
  // test runs with. The report path lies in a writable folder, which leaves the output folder as
  // the one cause, and the request is the file left by the last case.
  ProgramRun run = run_engine(dir, {"family", "write", (dir / "s.json").string(), "--out",
                                    (dir / "file" / "sub").string(), "--report", (dir / "r.json").string(),
                                    "--progress"});
  EXPECT_EQ(run.status, 2);
  auto events = event_lines(run.out);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "report_failed");
  EXPECT_EQ(events[0]["code"], "output_folder_unwritable");
}

}  // namespace
}  // namespace cindral::test
