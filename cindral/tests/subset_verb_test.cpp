// The subset verb through the engine executable: request files in, one JSON answer out; the
// written subsets through ots-sanitize and fontTools against their sources.
#include <set>

#include "engine_test_support.h"
#include "util/digest.h"

namespace cindral::test {
namespace {

// One script serves three modes, chosen by its first argument: facts describes the fonts in a
// list, sets writes the fixture font, and woff wraps a font for the container test.
const std::string kOracle = std::string(CINDRAL_SOURCE_DIR) + "/tests/oracle/subset_facts.py";

// The request file is named after the action, so a second request for the same action in the same
// folder replaces the first.
Json ask(const fs::path& dir, const std::string& action, const Json& request) {
  fs::path file = dir / ("request-" + action + ".json");
  // The temporary stream is closed at the end of this statement, so the request is wholly on disk
  // before the engine starts.
  std::ofstream(file) << request.dump();
  ProgramRun r = run_engine(dir, {"subset", action, file.string()});
  Json answer = Json::parse(r.out);
  // The exit status and the answer must agree: 1 with an error key, 0 without. Error answers are
  // returned like good ones, so callers check for the key themselves.
  EXPECT_EQ(r.status, answer.contains("error") ? 1 : 0) << r.out;
  return answer;
}

std::string hash_of(const std::string& path) { return sha256_hex(read_bytes(path)); }

// Null for sets keeps every stylistic set, an array keeps the sets it names, and an empty array
// keeps none.
Json selection(const std::vector<std::string>& glyphs, Json sets = nullptr) {
  return Json{{"glyphs", glyphs}, {"unicodes", Json::array()}, {"stylistic_sets", sets}};
}

// The facts come back in the order of the paths, one entry for each, and callers index them by
// that position.
Json oracle_facts(const fs::path& dir, const std::vector<std::string>& paths) {
  fs::path list = dir / "facts-list.json";
  std::ofstream(list) << Json(paths).dump();
  ProgramRun r = run_program(dir, {"/usr/bin/python3", kOracle, "facts", list.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return Json::parse(r.out);
}

fs::path sets_fixture(const fs::path& dir) {
  fs::path out = dir / "sets.ttf";
  ProgramRun r = run_program(dir, {"/usr/bin/python3", kOracle, "sets", out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

Json find_glyph(const Json& inventory, const std::string& name) {
  for (const auto& g : inventory["glyphs"])
    if (g["name"] == name) return g;
  // A missing glyph gives null. Indexing that null result with a key gives null again, so the
  // caller's comparison fails without an exception.
  return nullptr;
}

TEST(SubsetVerb, InspectListsGlyphsNamesAndFormat) {
  fs::path dir = test_folder();
  struct Case {
    const char* path;
    const char* family;
    const char* style;
    const char* format;
  };
  for (const Case& c : {Case{kDejaVu, "DejaVu Sans", "Book", "ttf"},
                        Case{kCantarell, "Cantarell", "Regular", "otf"},
                        Case{kNimbus, "Nimbus Sans", "Regular", "otf"}}) {
    SCOPED_TRACE(c.path);
    Json inv = ask(dir, "inspect", Json{{"source", c.path}});
    ASSERT_FALSE(inv.contains("error")) << inv;
    EXPECT_EQ(inv["source"], c.path);
    EXPECT_EQ(inv["source_hash"], hash_of(c.path));
    EXPECT_EQ(inv["family"], c.family);
    EXPECT_EQ(inv["style"], c.style);
    EXPECT_EQ(inv["desktop_format"], c.format);
    Json oracle = oracle_facts(dir, {c.path})[0];
    ASSERT_EQ(inv["glyphs"].size(), oracle["glyphs"].size());
    // The oracle maps code points to names, the inventory lists code points under each glyph.
    // Inverting the oracle's map into sets makes the two comparable whatever the order of the code
    // points.
    std::map<std::string, std::set<std::uint32_t>> mapped;
    for (const auto& [cp, name] : oracle["cmap"].items())
      mapped[name.get<std::string>()].insert(std::stoul(cp));
    for (std::size_t g = 0; g < inv["glyphs"].size(); ++g) {
      const Json& e = inv["glyphs"][g];
      // Entries must stand in glyph order without gaps, since the position is also used to look up
      // the oracle's name.
      ASSERT_EQ(e["gid"], g);
      ASSERT_EQ(e["name"], oracle["glyphs"][g]) << g;
      std::set<std::uint32_t> cps(e["unicodes"].begin(), e["unicodes"].end());
      // For a glyph that no code point reaches, the lookup creates an empty set, so its inventory
      // entry must list no code points.
      ASSERT_EQ(cps, mapped[e["name"]]) << e;
    }
    EXPECT_EQ(find_glyph(inv, "A")["unicodes"], Json::array({65}));
  }
}

TEST(SubsetVerb, InspectNamesUnnamedGlyphsAndListsStylisticSets) {
  fs::path dir = test_folder();
  // no post table and no cmap: every glyph gets an index name, glyph 0 .notdef
  fs::path tiny = dir / "tiny.ttf";
  write_bytes(tiny, tiny_font(3));
  Json inv = ask(dir, "inspect", Json{{"source", tiny.string()}});
  ASSERT_FALSE(inv.contains("error")) << inv;
  EXPECT_EQ(inv["glyphs"][0]["name"], ".notdef");
  EXPECT_EQ(inv["glyphs"][2]["name"], "glyph2");
  EXPECT_TRUE(inv["family"].is_null());
  // A font without stylistic sets answers with an empty array, not null, unlike the family name
  // above.
  EXPECT_EQ(inv["stylistic_sets"], Json::array());
  // and selection by those names works
  Json plan = ask(dir, "plan",
                  Json{{"source", tiny.string()},
                       {"source_hash", inv["source_hash"]},
                       {"selection", selection({"glyph2"})}});
  ASSERT_FALSE(plan.contains("error")) << plan;
  // Only glyph2 was selected, yet .notdef is retained as well, and it comes first because the
  // lists follow glyph order.
  EXPECT_EQ(plan["plan"]["retained_glyphs"], Json::array({".notdef", "glyph2"}));
  EXPECT_EQ(plan["plan"]["removed_glyphs"], Json::array({"glyph1"}));

  fs::path sets = sets_fixture(dir);
  inv = ask(dir, "inspect", Json{{"source", sets.string()}});
  // A set without a label is still listed, with a null label.
  EXPECT_EQ(inv["stylistic_sets"],
            Json::parse(R"([{"tag":"ss01","label":"Round A"},{"tag":"ss02","label":null}])"));
}

TEST(SubsetVerb, GlyphsDrawOutlinesInTheLineBox) {
  fs::path dir = test_folder();
  fs::path sets = sets_fixture(dir);
  Json answer = ask(dir, "glyphs",
                    Json{{"source", sets.string()},
                         {"source_hash", hash_of(sets.string())},
                         {"glyphs", Json::array({"B", "missing"})}});
  ASSERT_FALSE(answer.contains("error")) << answer;
  EXPECT_EQ(answer["source_hash"], hash_of(sets.string()));
  // B is the box x 70..450, y 0..700, advance 500; ascender 800, descender -200; y flipped
  const Json& b = answer["glyphs"][0];
  EXPECT_EQ(b["name"], "B");
  EXPECT_TRUE(b["available"]);
  // The y axis points down in the path, so the top edge at 700 becomes -700 while the baseline
  // stays at 0.
  EXPECT_EQ(b["path"], "M 70 0 L 70 -700 L 450 -700 L 450 0 Z");
  // The box starts at minus the ascender, -800, is as wide as the advance, 500, and is as high as
  // ascender minus descender: 800 + 200 = 1000.
  EXPECT_EQ(b["view_box"], Json::array({0, -800, 500, 1000}));
  // An unknown name does not fail the request: it keeps its place in the answer as an unavailable
  // glyph with an empty path and box.
  EXPECT_EQ(answer["glyphs"][1], Json::parse(
      R"({"name":"missing","available":false,"path":"","view_box":[0,0,0,0]})"));

  // a CFF outline draws with cubic segments
  answer = ask(dir, "glyphs",
               Json{{"source", kCantarell}, {"source_hash", hash_of(kCantarell)}, {"glyphs", Json::array({"O"})}});
  std::string path = answer["glyphs"][0]["path"];
  // Searching backwards from position 0 can match only there, so this tests that the path begins
  // with a move.
  EXPECT_EQ(path.rfind("M ", 0), 0u);
  EXPECT_NE(path.find(" C "), std::string::npos);
}

// Plans and writes subsets of real fonts in every target; each output passes OTS, and fontTools
// finds exactly the planned glyphs, the source's cmap and kerning restricted to them.
TEST(SubsetVerb, WrittenSubsetsMatchTheirPlanAndSource) {
  fs::path dir = test_folder();
  struct Case {
    const char* path;
    std::vector<std::string> glyphs;
    const char* target;
    const char* ext;
  };
  const std::vector<Case> cases = {
      {kDejaVu, {"A", "V", "T", "o", "f", "i", "Aacute"}, "desktop", ".ttf"},
      {kDejaVu, {"A", "V"}, "woff2", ".woff2"},
      {kCantarell, {"A", "V", "T", "o", "f", "i"}, "desktop", ".otf"},
      {kNimbus, {"A", "V", "W", "a", "e"}, "woff", ".woff"},
      {kLiberation, {"A", "T", "y", "Aacute"}, "desktop", ".ttf"},
  };
  // Source and output paths alternate: case i has its source at 2i and its output at 2i + 1. The
  // facts read below keep this order.
  std::vector<std::string> paths;
  std::vector<Json> plans;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The same request is planned first and then, with a folder and target added, written, so both
    // answers rest on one selection and one source hash.
    Json req{{"source", c.path}, {"source_hash", hash_of(c.path)}, {"selection", selection(c.glyphs)}};
    Json plan = ask(dir, "plan", req);
    ASSERT_FALSE(plan.contains("error")) << plan;
    req["output_dir"] = (dir / "out").string();
    req["target"] = c.target;
    Json written = ask(dir, "write", req);
    ASSERT_FALSE(written.contains("error")) << written;
    // A failed check prints the report, which tells more than the flag in the answer.
    EXPECT_TRUE(written["verified"]) << read_text(written["report"].get<std::string>());
    std::string out = written["output"];
    EXPECT_EQ(fs::path(out).extension(), c.ext);
    EXPECT_TRUE(ots_accepts(dir, out)) << out;
    EXPECT_EQ(written["glyph_count"], plan["plan"]["retained_glyphs"].size());
    paths.push_back(c.path);
    paths.push_back(out);
    plans.push_back(plan["plan"]);

    Json report = Json::parse(read_text(written["report"].get<std::string>()));
    EXPECT_EQ(report["operation"], "subset");
    EXPECT_EQ(report["items"][0]["output"], out);
    const Json& sel = report["items"][0]["notes"][0];
    EXPECT_EQ(sel["code"], "subset_selection");
    // The note counts the glyphs asked for and the glyphs kept separately, because the closure
    // adds glyphs to the selection. The first case asks for 7 and keeps more, among them .notdef
    // and fi.
    EXPECT_EQ(sel["params"]["selected"], c.glyphs.size());
    EXPECT_EQ(sel["params"]["retained"], plan["plan"]["retained_glyphs"].size());
    // The glyph count is the one property a subset is meant to change; the others must be judged
    // the same as in the source.
    for (const auto& p : report["items"][0]["properties"])
      if (p["key"] != "glyph_count") EXPECT_EQ(p["verdict"], "same") << p;
  }
  // All sources and outputs are read in one oracle run, after the last write.
  Json facts = oracle_facts(dir, paths);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(paths[2 * i + 1]);
    const Json &src = facts[2 * i], &out = facts[2 * i + 1], &plan = plans[i];
    EXPECT_EQ(out["glyphs"], plan["retained_glyphs"]);
    std::set<std::string> kept(out["glyphs"].begin(), out["glyphs"].end());
    for (const auto& g : cases[i].glyphs) EXPECT_TRUE(kept.count(g)) << g;
    EXPECT_TRUE(kept.count(".notdef"));
    // Each source glyph is either kept or removed, so the two counts must add up to the source's
    // glyph count.
    EXPECT_EQ(plan["removed_glyphs"].size() + kept.size(), src["glyphs"].size());
    // The expected cmap is the source's, cut down to entries whose glyph was kept. It therefore
    // includes every code point of a kept glyph, and those of glyphs that only the closure brought
    // in.
    Json cmap = Json::object();
    for (const auto& [cp, name] : src["cmap"].items())
      if (kept.count(name)) cmap[cp] = name;
    EXPECT_EQ(out["cmap"], cmap);
    Json kerning = Json::object();
    std::size_t dropped = 0;
    // A key holds two glyph names with a space between them. A pair survives only if both names
    // were kept: with A and V kept but not T, "A V" stays and "A T" counts as dropped.
    for (const auto& [pair, value] : src["kerning"].items()) {
      auto space = pair.find(' ');
      if (kept.count(pair.substr(0, space)) && kept.count(pair.substr(space + 1)))
        kerning[pair] = value;
      else
        ++dropped;
    }
    EXPECT_EQ(out["kerning"], kerning);
    // The plan must announce the loss beforehand, with the same number that is found here by
    // comparing fonts.
    EXPECT_EQ(plan["dropped_kerning_pairs"], dropped);
    EXPECT_FALSE(plan["glyph_name_table_added"]);
  }
  // the closure: Aacute brings its components, f and i the ligatures mapped in cmap
  std::set<std::string> dejavu(plans[0]["additional_glyphs"].begin(),
                               plans[0]["additional_glyphs"].end());
  EXPECT_TRUE(dejavu.count("fi")) << plans[0];
  EXPECT_TRUE(dejavu.count(".notdef"));
}

TEST(SubsetVerb, StylisticSetsAreKeptOrDropped) {
  fs::path dir = test_folder();
  fs::path sets = sets_fixture(dir);
  struct Case {
    Json keep;
    std::vector<std::string> features, glyphs;
  };
  // A.alt1 is kept only along with ss01 and A.alt2 only along with ss02. Null keeps both sets and
  // so both alternates, the array keeps just the first, and the empty array leaves A and B with
  // .notdef.
  const std::vector<Case> cases = {
      {nullptr, {"ss01", "ss02"}, {".notdef", "A", "B", "A.alt1", "A.alt2"}},
      {Json::array({"ss01"}), {"ss01"}, {".notdef", "A", "B", "A.alt1"}},
      {Json::array(), {}, {".notdef", "A", "B"}},
  };
  std::vector<std::string> outputs;
  for (const auto& c : cases) {
    Json req{{"source", sets.string()},
             {"source_hash", hash_of(sets.string())},
             {"selection", selection({"A", "B"}, c.keep)},
             {"output_dir", (dir / "out").string()},
             {"target", "desktop"}};
    Json plan = ask(dir, "plan", req);
    EXPECT_EQ(plan["plan"]["retained_glyphs"], Json(c.glyphs)) << c.keep;
    // The three writes share a source name and a folder. They rely on writes not overwriting
    // earlier output, since all three files are read together after the loop.
    Json written = ask(dir, "write", req);
    ASSERT_TRUE(written["verified"]) << written;
    outputs.push_back(written["output"]);
  }
  Json facts = oracle_facts(dir, outputs);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> ss;
    // Other substitution features may be present, so only tags beginning with ss are compared.
    for (const auto& f : facts[i]["gsub_features"])
      if (f.get<std::string>().rfind("ss", 0) == 0) ss.push_back(f);
    EXPECT_EQ(ss, cases[i].features) << cases[i].keep;
    // A and B are kept in all three cases, so their kerning must stay the same whichever sets are
    // dropped.
    EXPECT_EQ(facts[i]["kerning"], Json::parse(R"({"A B":-40,"B A":-30})"));
  }
}

TEST(SubsetVerb, WritesNeverOverwriteAndKeepWebFontContainerData) {
  fs::path dir = test_folder();
  fs::path woff = dir / "Meta.woff";
  ProgramRun made =
      run_program(dir, {"/usr/bin/python3", kOracle, "woff", sets_fixture(dir).string(), woff.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  Json req{{"source", woff.string()},
           {"source_hash", hash_of(woff.string())},
           {"selection", selection({"B"})},
           {"output_dir", (dir / "new" / "folder").string()},
           {"target", "woff"}};
  // The declarators are evaluated from left to right, so the first write has finished before the
  // second one finds its name taken.
  Json first = ask(dir, "write", req), second = ask(dir, "write", req);
  // Neither new nor new/folder exists yet, so the write has to create both levels.
  EXPECT_EQ(first["output"], (dir / "new" / "folder" / "Meta-subset.woff").string());
  EXPECT_EQ(second["output"], (dir / "new" / "folder" / "Meta-subset-2.woff").string());
  EXPECT_NE(first["report"], second["report"]);
  // The same request must give the same bytes, so nothing that varies between runs, such as the
  // time, may enter the font.
  EXPECT_EQ(read_bytes(first["output"].get<std::string>()),
            read_bytes(second["output"].get<std::string>()));

  Json item = Json::parse(read_text(first["report"].get<std::string>()))["items"][0];
  EXPECT_EQ(item["status"], "note");
  bool saved = false;
  // The note is searched for among all notes, so its position does not matter.
  for (const auto& n : item["notes"]) saved |= n["code"] == "subset_container_data_saved";
  EXPECT_TRUE(saved) << item;
  EXPECT_NE(item["container_data"]["metadata"].get<std::string>().find("<vendor name=\"Test\"/>"),
            std::string::npos);
  // Private data can be arbitrary bytes, which a JSON string cannot hold directly, so the report
  // carries it as base64.
  EXPECT_EQ(item["container_data"]["private_data_base64"], "AAFwcml2YXRl/w==");
}

TEST(SubsetVerb, BadRequestsAndSourcesGetErrorAnswers) {
  fs::path dir = test_folder();
  fs::path empty = dir / "empty.ttf", text = dir / "notes.txt", variable = dir / "var.ttf";
  write_bytes(empty, Bytes{});
  std::ofstream(text) << "not a font";
  auto tables = tiny_tables(2);
  // The table's presence is what counts: 16 zero bytes of fvar are enough for the font to be
  // refused as variable.
  tables.emplace_back(make_tag("fvar"), Bytes(16, 0));
  std::vector<std::pair<std::uint32_t, ByteSpan>> spans;
  for (auto& [tag, data] : tables) spans.emplace_back(tag, data);
  write_bytes(variable, write_sfnt(kTrueTypeFlavor, spans));
  // A plain file stands where a parent folder is needed, so creating the output folder fails
  // whatever the permissions of the user running the test.
  fs::path blocker = dir / "file";
  std::ofstream(blocker) << "x";

  const std::string hash = hash_of(kDejaVu);
  Json good{{"source", kDejaVu}, {"source_hash", hash}, {"selection", selection({"A"})}};
  // Each call changes one key in a copy, so every request built this way differs from the good one
  // in a single respect.
  auto with = [&](const char* key, Json value) {
    Json r = good;
    r[key] = std::move(value);
    return r;
  };
  struct Case {
    const char* action;
    Json request;
    const char* code;
    const char* reason;  // or nullptr
  };
  // The same valid name 49 times is still too many: the limit applies to the names as listed, not
  // to distinct glyphs.
  std::vector<std::string> many(49, "A");
  const std::vector<Case> cases = {
      {"inspect", Json{{"source", 7}}, "invalid_subset_selection", "malformed_request"},
      {"plan", with("selection", Json{{"glyphs", "A"}}), "invalid_subset_selection", "malformed_request"},
      {"plan", with("selection", selection({})), "invalid_subset_selection", "empty_selection"},
      {"plan", with("selection", selection({"A", "no.such"})), "invalid_subset_selection", "unknown_glyph"},
      {"plan", with("selection", selection({"A"}, Json::array({"ss01"}))), "invalid_subset_selection", "unknown_stylistic_set"},
      {"plan", with("source_hash", std::string(64, '0')), "invalid_subset_selection", "source_changed"},
      {"glyphs", Json{{"source", kDejaVu}, {"source_hash", hash}, {"glyphs", many}}, "invalid_subset_selection", "too_many_glyphs"},
      {"inspect", Json{{"source", kWqy}}, "invalid_subset_selection", "collection"},
      {"inspect", Json{{"source", variable.string()}}, "invalid_subset_selection", "variable_font"},
      {"inspect", Json{{"source", (dir / "absent.ttf").string()}}, "unreadable_path", nullptr},
      {"inspect", Json{{"source", empty.string()}}, "empty_file", nullptr},
      {"inspect", Json{{"source", text.string()}}, "unsupported_format", nullptr},
      {"write", with("target", "pdf"), "invalid_subset_selection", "unknown_target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    Json req = c.request;
    // A folder is filled in so that the unknown target is the only thing wrong with the request.
    if (std::string(c.action) == "write" && !req.contains("output_dir"))
      req["output_dir"] = (dir / "out").string();
    Json answer = ask(dir, c.action, req);
    EXPECT_EQ(answer["error"], c.code) << answer;
    // Errors of the file itself, such as unreadable_path, are told by their code alone in this
    // table and have no reason to compare.
    if (c.reason) EXPECT_EQ(answer["params"]["reason"], c.reason) << answer;
  }
  Json unwritable = good;
  unwritable["output_dir"] = (blocker / "sub").string();
  unwritable["target"] = "desktop";
  Json answer = ask(dir, "write", unwritable);
  EXPECT_EQ(answer["error"], "output_folder_unwritable");
  EXPECT_EQ(answer["params"]["output_dir"], (blocker / "sub").string());

  // request files that are not JSON objects, or cannot be read
  for (const char* body : {"", "{\"source\":", "[1,2]", "\xff\xfe"}) {
    fs::path file = dir / "bad.json";
    std::ofstream(file) << body;
    // The engine is run directly because ask can only send well-formed JSON.
    ProgramRun r = run_engine(dir, {"subset", "plan", file.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Json::parse(r.out)["params"]["reason"], "malformed_request") << body;
  }
  ProgramRun r = run_engine(dir, {"subset", "inspect", (dir / "none.json").string()});
  EXPECT_EQ(Json::parse(r.out)["error"], "unreadable_path");
  // The refused write named this folder, so the target must be checked before any folder is
  // created.
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace
}  // namespace cindral::test
