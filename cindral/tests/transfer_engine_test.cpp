// The transfer verb through the engine executable: real Debian fonts, a target whose kerning
// fontTools removed, outputs checked by ots-sanitize and by fontTools' reading of the pairs,
// advances and line metrics.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "engine_test_support.h"
#include "hb_pairs.h"
#include "util/digest.h"
#include "verbs/transfer.h"

namespace cindral::test {
namespace {

// Builds test fonts with fontTools, runs the engine's transfer actions on them and compares the
// results with what fontTools, HarfBuzz and ots-sanitize read from the same fonts. Data takes one
// path: inspect describes two faces as JSON, `session` turns that JSON and a set of choices into a
// request file, and plan, write or preview read that file. Inspect must come first, because the
// request carries its digests and glyph records. Most tests start the executable; one calls
// `run_transfer` in process so that it can change the output bytes. Tests work in the folder that
// `test_folder` gives them and need the system fonts at these absolute paths.
const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kDejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

// A copy of `font` named `name` in `dir`, changed by fontTools lines working on `t`.
fs::path edited_font(const fs::path& dir, const std::string& font, const std::string& name,
                     const std::string& edit) {
  // `edit` is pasted between the line that opens the font and the line that saves it, so it must
  // end in a newline, or the save joins its last statement. The paths go into single-quoted Python
  // strings and so must not hold a quote or a backslash.
  fs::path out = dir / name;
  std::string py = "from fontTools.ttLib import TTFont\nt = TTFont('" + font + "')\n" + edit +
                   "t.save('" + out.string() + "')\n";
  // The check is an EXPECT because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns one. After a failure the path is still returned, and the caller
  // goes on with a font that may not exist.
  auto r = run_program(dir, {"/usr/bin/python3", "-c", py});
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

// A copy of Liberation Sans without kern table and without GPOS kern feature.
fs::path unkerned_liberation(const fs::path& dir) {
  // Both places that can hold kerning have to go: with one left, inspect would not report a
  // kerning source of "none". The edit drops feature records and leaves the lookup list alone, so
  // the lookups themselves stay in the GPOS table.
  return edited_font(
      dir, kLiberation, "Liberation-nokern.ttf",
      "if 'kern' in t: del t['kern']\n"
      "g = t['GPOS'].table\n"
      "g.FeatureList.FeatureRecord = [r for r in g.FeatureList.FeatureRecord if r.FeatureTag != 'kern']\n");
}

// The exit status is not checked. A face that is refused shows as an `error` member inside its own
// record, so callers look there before they use the rest; output that is not JSON makes the parse
// throw, which gtest reports as a failure.
Json inspect(const fs::path& dir, const std::string& source, const std::string& target) {
  auto r = run_engine(dir, {"transfer", "inspect", source, target, "--json"});
  return Json::parse(r.out);
}

// Everything starts out false, so a test names just the categories it wants. Callers use
// designated initialisers such as `{.explicit_kerning = true, .class_kerning = true}`, and C++
// requires those in declaration order, so reordering the fields breaks them.
struct Choice {
  bool explicit_kerning = false, class_kerning = false, advances = false, sidebearings = false,
       line_metrics = false;
};

// A session as the page sends it: the inspected faces without their role.
fs::path session(const fs::path& dir, const Json& inspected, Choice c, Json overrides = Json::array(),
                 const std::string& name = "session.json") {
  // The faces are copied out of `inspected`, which stays unchanged and can serve several sessions.
  // The file name is fixed unless `name` is given, so a second session in the same folder
  // overwrites the first; that is harmless as long as the first has already been used.
  Json s;
  for (const char* role : {"source", "target"}) {
    Json f = inspected[role];
    f.erase("role");
    s[role] = f;
  }
  // The request's keys are not all spelled like the fields: `advances` goes out as
  // `advance_widths`. The five keys are written even when false.
  s["choices"] = Json{{"explicit_kerning", c.explicit_kerning}, {"class_kerning", c.class_kerning},
                      {"advance_widths", c.advances}, {"sidebearings", c.sidebearings},
                      {"line_metrics", c.line_metrics}};
  s["overrides"] = overrides;
  // Plan builds its proposed output path from this folder, while write is also given a folder
  // through `--out`. The tests pass the same one in both places.
  s["output_dir"] = (dir / "out").string();
  fs::path p = dir / name;
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the path is handed to the engine. A named stream would still be open when the
  // function returns its path.
  std::ofstream(p) << s.dump();
  return p;
}

// A plan can fail in two ways, and tests must tell them apart: a request that cannot be used gives
// a top-level `error`, while a usable request that must not be written gives `valid` false and its
// reasons in `issues`.
Json plan(const fs::path& dir, const fs::path& request) {
  auto r = run_engine(dir, {"transfer", "plan", request.string(), "--json"});
  return Json::parse(r.out);
}

// Gives facts about one font as an outside reader sees them. The arrays in the answer follow the
// order of the query, so with pairs A V and T o, `pairs[0]` is A V. The query file has one fixed
// name and is rewritten by each call, so calls in one folder must run one after the other.
Json oracle(const fs::path& dir, const std::string& font, const Json& query) {
  fs::path q = dir / "oracle-query.json";
  std::ofstream(q) << query.dump();
  auto r = run_program(dir, {"/usr/bin/python3",
                             std::string(CINDRAL_SOURCE_DIR) + "/tests/oracle/transfer_facts.py",
                             font, q.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return Json::parse(r.out);
}

// Code and severity must match in the same issue: a code that is present but blocking does not
// satisfy a call that asks for it as non-blocking. The plan must hold an `issues` array, because
// reading an absent key from a const Json is not defined.
bool has_issue(const Json& plan, const std::string& code, bool blocking) {
  for (const auto& i : plan["issues"])
    if (i["code"] == code && i["blocking"] == blocking) return true;
  return false;
}

// The two faces are chosen to differ where inspect must tell them apart: DejaVu Sans kerns through
// GPOS, the edited Liberation does not kern at all.
TEST(TransferEngine, InspectDescribesBothFacesAndMatchesGlyphs) {
  fs::path dir = test_folder();
  fs::path target = unkerned_liberation(dir);
  Json j = inspect(dir, kDejaVuSans, target.string());
  const Json& s = j["source"];
  const Json& t = j["target"];
  ASSERT_FALSE(s.contains("error")) << s.dump();
  ASSERT_FALSE(t.contains("error")) << t.dump();
  EXPECT_EQ(s["role"], "source");
  EXPECT_EQ(s["units_per_em"], 2048);
  EXPECT_EQ(s["outline_flavour"], "glyf");
  // The digest covers the whole file. It matters beyond display: a session sends it back, and plan
  // refuses a request whose digest no longer fits the font on disk.
  EXPECT_EQ(s["source_sha256"], sha256_hex(read_bytes(kDejaVuSans)));
  EXPECT_EQ(s["file_size"], fs::file_size(kDejaVuSans));
  EXPECT_EQ(s["kerning_program"]["source"], "gpos");
  // DejaVu Sans also has a kern table, which a shaper leaves unread beside GPOS kerning: the
  // program lists no legacy rules, so the page counts none.
  EXPECT_TRUE(s["kerning_program"]["legacy_subtables"].empty());
  EXPECT_EQ(t["kerning_program"]["source"], "none");
  EXPECT_TRUE(s["capabilities"].empty());
  // Every glyph is listed with its name, code points and metrics.
  const Json& glyphs = s["glyphs"];
  auto a = std::find_if(glyphs.begin(), glyphs.end(), [](const Json& g) { return g["name"] == "A"; });
  ASSERT_NE(a, glyphs.end());
  EXPECT_EQ((*a)["unicode_points"], Json::array({65}));
  EXPECT_EQ((*a)["advance_width"], 1401);
  // Members of the face record in their fixed order.
  std::vector<std::string> keys;
  // Iterating gives the members in the order in which the engine printed them provided that Json
  // keeps insertion order; with a type that sorts its keys this comparison would fail, since the
  // expected list is not alphabetical.
  for (auto& [k, v] : t.items()) keys.push_back(k);
  std::vector<std::string> expected{
      "role", "rights", "face_id", "path", "face_index", "source_format", "outline_flavour",
      "units_per_em", "family_name", "style_name", "postscript_name", "file_size", "modified_ns",
      "source_sha256", "glyphs", "kerning_program", "capabilities", "advances_transferable",
      "sidebearings_transferable", "vertical", "fs_selection", "gdef_glyph_classes", "has_dsig",
      "is_fixed_pitch", "panose_proportion"};
  EXPECT_EQ(keys, expected);

  const Json& m = j["matches"];
  ASSERT_TRUE(m.is_object());
  // Matching is recorded from the source's side: one record per source glyph, whether or not it
  // found a target. The list is therefore as long as the source's glyph list, not the target's.
  EXPECT_EQ(m["glyphs"].size(), glyphs.size());
  const Json& sum = m["summary"];
  // The summary's counts must add up to the number of source glyphs, so a glyph counted in two
  // groups, or in none, would normally show up as a wrong total.
  std::uint32_t total = 0;
  for (auto& [k, v] : sum.items()) total += v.get<std::uint32_t>();
  EXPECT_EQ(total, glyphs.size());
  EXPECT_GT(sum["name_unicode"].get<int>(), 1000);
  // A target glyph is matched to one source glyph at most.
  std::set<std::int64_t> owned;
  for (const auto& g : m["glyphs"])
    if (!g["target_glyph_index"].is_null()) {
      // `insert(...).second` is false when the index is already in the set, which is how a target
      // glyph claimed by two source glyphs is caught.
      EXPECT_TRUE(owned.insert(g["target_glyph_index"].get<std::int64_t>()).second);
    }
  auto am = std::find_if(m["glyphs"].begin(), m["glyphs"].end(),
                         [](const Json& g) { return g["source_name"] == "A"; });
  EXPECT_EQ((*am)["state"], "automatic");
  EXPECT_EQ((*am)["basis"], "name_unicode");
  EXPECT_EQ((*am)["shared_unicode_points"], Json::array({65}));
}

// A target without glyph names whose hyphen glyph serves U+002D, U+00AD and U+2010, and whose
// space serves U+00A0: its glyphs get derived names, and of the source glyphs that claim one
// of them by code point, the glyph of its first code point gets it.
TEST(TransferEngine, InspectNamesUnnamedGlyphsAndMatchesSharedGlyphsByTheirFirstCodePoint) {
  fs::path dir = test_folder();
  // The post table's format 3.0 stores no glyph names, so the engine has to derive names from the
  // character map. The added code points make one target glyph the candidate of several source
  // glyphs, for example hyphen for U+002D, U+00AD and U+2010.
  fs::path target = edited_font(
      dir, kLiberation, "Liberation-unnamed.ttf",
      "for sub in t['cmap'].tables:\n"
      "    if sub.isUnicode():\n"
      "        sub.cmap.update({0xAD: 'hyphen', 0x2010: 'hyphen', 0xA0: 'space'})\n"
      "t['post'].formatType = 3.0\n");
  Json j = inspect(dir, kDejaVuSans, target.string());
  ASSERT_FALSE(j["target"].contains("error")) << j["target"].dump();
  std::map<std::string, Json> by_source;
  for (const auto& g : j["matches"]["glyphs"]) by_source[g["source_name"]] = g;
  // A null `target_name` is part of the expectation: a source glyph that loses a shared target is
  // left ambiguous with no target at all, not given a second-best one. Here `hyphen` wins through
  // U+002D, and `sfthyphen` and `uni2010` end up with null.
  struct Case {
    const char* source;
    const char* state;
    Json target_name;
  } cases[] = {
      {"hyphen", "automatic", "hyphen"},   {"sfthyphen", "ambiguous", nullptr},
      {"uni2010", "ambiguous", nullptr},   {"space", "automatic", "space"},
      {"nonbreakingspace", "ambiguous", nullptr}, {"A", "automatic", "A"},
  };
  for (const auto& c : cases) {
    const Json& g = by_source[c.source];
    EXPECT_EQ(g["state"], c.state) << c.source;
    EXPECT_EQ(g["target_name"], c.target_name) << c.source;
  }
  // The basis is the code point alone even though both glyphs are called "hyphen". The target's
  // name was derived, so it does not count as evidence the way a stored name does for "A" in the
  // test before.
  EXPECT_EQ(by_source["hyphen"]["basis"], "unicode");
  // Names are unique; no glyph is named by its index alone.
  std::set<std::string> names;
  for (const auto& g : j["target"]["glyphs"]) {
    EXPECT_TRUE(names.insert(g["name"].get<std::string>()).second) << g["name"];
    // `rfind` with position 0 can match only at the very start, so it returns 0 exactly when the
    // name begins with "gid" and npos otherwise.
    EXPECT_NE(g["name"].get<std::string>().rfind("gid", 0), 0u) << g["name"];
  }
}

TEST(TransferEngine, InspectRefusesFacesItCannotTransfer) {
  fs::path dir = test_folder();
  fs::path copy = dir / "copy.ttf";
  // The copy has another path but the same bytes and is still refused as the same file, so the
  // check cannot rest on comparing paths.
  fs::copy_file(kDejaVuSans, copy);
  fs::path junk = dir / "junk.ttf";
  std::ofstream(junk) << "not a font at all";
  struct Case {
    std::string source, target, code;
  } cases[] = {
      {kDejaVuSans, copy.string(), "transfer_same_file"},
      {kDejaVuSans, kWqy, "transfer_collection_unsupported"},
      {kDejaVuSans, junk.string(), "unsupported_format"},
      {kDejaVuSans, "/usr/share/fonts/type1/urw-base35/C059-Bold.t1", "transfer_unsupported_format"},
      {kDejaVuSans, (dir / "missing.ttf").string(), "unreadable_path"},
  };
  // Each refusal is reported on the target's record, also when it concerns the two fonts together,
  // as with the copied file. The record keeps its role and path so the page can say which choice
  // failed, and `matches` is null because there is nothing to pair.
  for (const auto& c : cases) {
    Json j = inspect(dir, c.source, c.target);
    EXPECT_EQ(j["target"]["error"], c.code) << c.target;
    EXPECT_EQ(j["target"]["role"], "target");
    EXPECT_EQ(j["target"]["path"], c.target);
    EXPECT_TRUE(j["matches"].is_null());
  }
}

TEST(TransferEngine, PlanScalesBetweenUnitsPerEmAndCountsWhatMoves) {
  fs::path dir = test_folder();
  Json j = inspect(dir, kDejaVuSans, kCantarell);  // 2048 to 1000 units per em
  Choice c;
  c.class_kerning = c.explicit_kerning = c.advances = c.line_metrics = true;
  Json p = plan(dir, session(dir, j, c));
  ASSERT_FALSE(p.contains("error")) << p.dump();
  // The scale is target units over source units in lowest terms: 1000/2048 divided by 8 on both
  // sides is 125/256, which is exactly 0.48828125 in decimal.
  EXPECT_EQ(p["scale"]["numerator"], 125);
  EXPECT_EQ(p["scale"]["denominator"], 256);
  EXPECT_EQ(p["scale"]["decimal"], "0.48828125");
  EXPECT_GT(p["scale"]["rounded_value_count"].get<int>(), 0);
  // Scaling and rounding are announced without blocking, so a transfer between different units per
  // em stays valid while the user is told that values change.
  EXPECT_TRUE(has_issue(p, "transfer_values_scaled", false));
  EXPECT_TRUE(has_issue(p, "transfer_values_rounded", false));
  EXPECT_TRUE(p["valid"]) << p["issues"].dump();
  // Class cells that do not move are counted as omitted, so the two counts together give back the
  // source's total and nothing drops out unreported.
  const Json& k = p["kerning_counts"];
  EXPECT_EQ(k["source_class_cells"].get<int>(),
            k["transferred_class_cells"].get<int>() + k["omitted_class_cells"].get<int>());
  EXPECT_GT(k["transferred_effective_pairs"].get<int>(), 1000);
  std::map<std::string, Json> cats;
  // Keying by name folds duplicates together, so a size of five means five distinct categories.
  for (const auto& cat : p["categories"]) cats[cat["category"]] = cat;
  EXPECT_EQ(cats.size(), 5u);
  EXPECT_EQ(cats["class_kerning"]["action"], "replace");
  EXPECT_EQ(cats["explicit_kerning"]["action"], "unavailable");  // DejaVu kerns by classes only
  // "retain" is the answer for a category that could be transferred but was not chosen, as opposed
  // to "unavailable", where there is nothing to choose.
  EXPECT_EQ(cats["sidebearings"]["action"], "retain");  // a CFF target's outlines can move
  // Advances are scaled exactly and rounded half away from zero: A is 1401 units in DejaVu.
  auto a = std::find_if(p["expected_metrics"].begin(), p["expected_metrics"].end(),
                        [](const Json& m) { return m["target_name"] == "A"; });
  ASSERT_NE(a, p["expected_metrics"].end());
  EXPECT_EQ((*a)["advance_after"], 684);  // 1401 * 125 / 256 = 684.08
  EXPECT_EQ(p["expected_line_metrics"]["after"]["hhea_ascender"], 928);  // 1901 -> 928.2
  EXPECT_EQ(p["output_proposal"], (dir / "out" / "Cantarell-Regular-transfer.otf").string());
}

TEST(TransferEngine, PlanBlocksOrRefusesWhatCannotBeWritten) {
  fs::path dir = test_folder();
  fs::path target = unkerned_liberation(dir);
  Json j = inspect(dir, kDejaVuSans, target.string());
  // Issues that block the plan.
  Choice none;
  Json p = plan(dir, session(dir, j, none));
  EXPECT_FALSE(p["valid"]);
  EXPECT_TRUE(has_issue(p, "transfer_no_selection", true));
  // A target whose outlines cannot be moved: a CFF accent built with seac.
  fs::path seac = dir / "Cantarell-seac.otf";
  // In a CFF charstring an `endchar` with four operands places an accent over a base glyph by
  // reference. Aacute then has no outline of its own that could be shifted, which is what makes
  // the face's sidebearings untransferable.
  std::string py =
      "from fontTools.ttLib import TTFont\n"
      "t = TTFont('" + std::string(kCantarell) + "')\n"
      "cs = t['CFF '].cff.topDictIndex[0].CharStrings['Aacute']\n"
      "cs.decompile()\n"
      "cs.program = [120, 200, 65, 194, 'endchar']\n"
      "t.save('" + seac.string() + "')\n";
  // An ASSERT is possible here because a test body returns void, and it is needed: without the
  // edited font the inspect below would examine a path that does not exist.
  ASSERT_EQ(run_program(dir, {"/usr/bin/python3", "-c", py}).status, 0);
  Json js = inspect(dir, kDejaVuSans, seac.string());
  EXPECT_EQ(js["target"]["sidebearings_transferable"], false);
  EXPECT_EQ(js["source"]["sidebearings_transferable"], true);
  Choice sb;
  sb.sidebearings = sb.advances = true;
  p = plan(dir, session(dir, js, sb));
  EXPECT_FALSE(p["valid"]);
  EXPECT_TRUE(has_issue(p, "transfer_sidebearing_unsupported", true));
  // On its own this loop would pass with no such issue in the list; the `has_issue` check above
  // guarantees that there is one whose reason can be compared.
  for (const auto& i : p["issues"])
    if (i["code"] == "transfer_sidebearing_unsupported") {
      EXPECT_EQ(i["params"]["reason"], "cff_seac");
    }
  for (const auto& cat : p["categories"])
    if (cat["category"] == "sidebearings") {
      EXPECT_EQ(cat["action"], "unavailable");
    }

  // Failures of the request itself.
  const std::string src_sha = j["source"]["source_sha256"], tgt_sha = j["target"]["source_sha256"];
  Json changed = j;
  // This plays the case of a target edited between inspect and plan: the session's digest and the
  // file on disk disagree, and the request is refused instead of being planned on outdated glyph
  // records.
  changed["target"]["source_sha256"] = std::string(64, '0');
  Choice k;
  k.class_kerning = true;
  // The first override case uses index 999999, which no font can have because glyph ids are
  // 16-bit. The second gives target glyph 5 to source glyphs 36 and 37 at once, which breaks the
  // rule that a target glyph has one owner.
  struct Case {
    Json inspected, overrides;
    std::string code;
  } cases[] = {
      {changed, Json::array(), "transfer_target_changed"},
      {j, Json::array({Json{{"source_glyph_index", 999999}, {"target_glyph_index", 1}, {"excluded", false},
                            {"source_sha256", src_sha}, {"target_sha256", tgt_sha}}}),
       "transfer_match_invalid"},
      {j, Json::array({Json{{"source_glyph_index", 36}, {"target_glyph_index", 5}, {"excluded", false},
                            {"source_sha256", src_sha}, {"target_sha256", tgt_sha}},
                       Json{{"source_glyph_index", 37}, {"target_glyph_index", 5}, {"excluded", false},
                            {"source_sha256", src_sha}, {"target_sha256", tgt_sha}}}),
       "transfer_match_target_owned"},
  };
  for (const auto& c : cases) {
    Json r = plan(dir, session(dir, c.inspected, k, c.overrides));
    EXPECT_EQ(r["error"], c.code) << r.dump().substr(0, 300);
  }
  // A lone brace is incomplete JSON. The engine must still answer with JSON of its own, because
  // `plan` parses whatever it prints.
  std::ofstream(dir / "bad.json") << "{";
  EXPECT_EQ(plan(dir, dir / "bad.json")["error"], "transfer_invalid_request");
}

TEST(TransferEngine, ManualMatchesAndExclusionsTakeEffect) {
  fs::path dir = test_folder();
  fs::path target = unkerned_liberation(dir);
  Json j = inspect(dir, kDejaVuSans, target.string());
  // Both returns have to be the same type for the lambda's return type to be deduced, hence the
  // cast on -1. A name that is not found gives -1, which is not a valid glyph index.
  auto index_of = [&](const char* role, const char* name) {
    for (const auto& g : j[role]["glyphs"])
      if (g["name"] == name) return g["glyph_index"].get<std::int64_t>();
    return std::int64_t(-1);
  };
  const std::string src_sha = j["source"]["source_sha256"], tgt_sha = j["target"]["source_sha256"];
  // An exclusion is an override with a null target and `excluded` set: it takes the source glyph
  // out of the matching instead of pointing it at another target glyph.
  Json overrides = Json::array(
      {Json{{"source_glyph_index", index_of("source", "V")}, {"target_glyph_index", nullptr},
            {"excluded", true}, {"source_sha256", src_sha}, {"target_sha256", tgt_sha}}});
  Choice c;
  c.class_kerning = true;
  Json p = plan(dir, session(dir, j, c, overrides));
  ASSERT_TRUE(p["valid"]) << p["issues"].dump();
  // The exclusion shows in three places: the summary's count, the list of overrides handed back,
  // and the state of the glyph's own record.
  EXPECT_EQ(p["matching"]["summary"]["excluded"], 1);
  EXPECT_EQ(p["matching"]["overrides"].size(), 1u);
  for (const auto& g : p["matching"]["glyphs"])
    if (g["source_name"] == "V") {
      EXPECT_EQ(g["state"], "excluded");
    }
  // No review item kerns V any more.
  for (const auto& r : p["review"])
    if (r["kind"] == "class_cell") {
      for (const auto& n : r["second_members"]) EXPECT_NE(n, "V");
    }
}

TEST(TransferEngine, WriteCarriesKerningAndLineMetricsAndKeepsOtherFeatures) {
  fs::path dir = test_folder();
  fs::path target = unkerned_liberation(dir);
  Json j = inspect(dir, kDejaVuSans, target.string());
  Choice c;
  // Advance widths are left out on purpose, so the later comparison with the target's old advances
  // can show that a category not chosen stays as it was.
  c.class_kerning = c.line_metrics = true;
  fs::path req = session(dir, j, c);
  // The bytes are read before the write so that the comparison afterwards has the original to go
  // by.
  Bytes target_before = read_bytes(target);
  auto r = run_engine(dir, {"transfer", "write", req.string(), "--out", (dir / "out").string(),
                            "--report", (dir / "out" / "transfer-report.json").string(), "--progress"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto events = event_lines(r.out);
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e["event"]);
  // The order is part of the contract: a reader follows progress line by line and takes the last
  // event, `done`, as the result.
  EXPECT_EQ(names, (std::vector<std::string>{"read", "planned", "written", "verified", "done"}));
  const Json& done = events.back();
  ASSERT_TRUE(done["error"].is_null()) << done.dump();
  std::string output = done["output"];
  EXPECT_EQ(output, (dir / "out" / "Liberation-nokern-transfer.ttf").string());
  EXPECT_TRUE(ots_accepts(dir, output));
  EXPECT_EQ(read_bytes(target), target_before);  // the target is never written

  Json q{{"pairs", Json::array({Json::array({"A", "V"}), Json::array({"T", "o"}),
                                 Json::array({"L", "T"})})},
         {"glyphs", Json::array({"A"})}};
  Json src = oracle(dir, kDejaVuSans, q), out = oracle(dir, output, q), before = oracle(dir, target, q);
  EXPECT_EQ(out["pairs"], src["pairs"]);  // same units per em: values as they were
  // Equal pairs alone would also hold if both fonts gave zero everywhere, so one pair must really
  // kern.
  EXPECT_NE(out["pairs"][0], 0);
  EXPECT_EQ(out["vertical"], src["vertical"]);
  EXPECT_EQ(out["advances"], before["advances"]);  // advances not chosen
  // The target had no kern feature left, so `kern` is what the write added, and `mark` and `mkmk`
  // are what it had to leave in place.
  EXPECT_EQ(out["features"], Json::array({"kern", "mark", "mkmk"}));

  Json report = Json::parse(read_text(done["report"].get<std::string>()));
  EXPECT_EQ(report["version"], 3);
  EXPECT_EQ(report["operation"], "transfer");
  // The digest in the report is checked against the bytes on disk, so the report must describe the
  // font as finally written, not an earlier state of it.
  EXPECT_EQ(report["fingerprints"]["output"]["sha256"], sha256_hex(read_bytes(output)));
  EXPECT_EQ(report["kerning"]["output"]["effective_pairs"],
            report["kerning"]["planned"]["effective_pairs"]);
  EXPECT_EQ(report["line_metrics"]["after"], report["line_metrics"]["planned"]);
  for (const char* key : {"scale", "choices", "categories", "matching", "routes", "metrics",
                          "omissions", "preservation", "properties", "capabilities", "notes"})
    EXPECT_TRUE(report.contains(key)) << key;
  for (const auto& p : report["preservation"]) EXPECT_TRUE(p["preserved"]) << p["key"];

  // A second write never replaces the first output.
  auto again = run_engine(dir, {"transfer", "write", req.string(), "--out", (dir / "out").string(),
                                "--report", (dir / "out" / "transfer-report.json").string(), "--progress"});
  // The request is the same, so the proposed name is already taken; a number is appended before
  // the extension and the first font keeps its name.
  EXPECT_EQ(event_lines(again.out).back()["output"],
            (dir / "out" / "Liberation-nokern-transfer-2.ttf").string());
}

TEST(TransferEngine, WriteScalesKerningAndAdvancesIntoACffTarget) {
  fs::path dir = test_folder();
  Json j = inspect(dir, kDejaVuSerif, kCantarell);
  Choice c;
  c.class_kerning = c.advances = true;
  fs::path req = session(dir, j, c);
  auto r = run_engine(dir, {"transfer", "write", req.string(), "--out", (dir / "out").string(),
                            "--report", (dir / "report.json").string(), "--progress"});
  const Json done = event_lines(r.out).back();
  ASSERT_TRUE(done["error"].is_null()) << done.dump();
  std::string output = done["output"];
  EXPECT_TRUE(ots_accepts(dir, output));
  Json q{{"pairs", Json::array({Json::array({"A", "V"}), Json::array({"T", "o"})})},
         {"glyphs", Json::array({"A", "V", "o"})}};
  Json src = oracle(dir, kDejaVuSerif, q), out = oracle(dir, output, q);
  // Integer division truncates towards zero and the remainder keeps the sign of the dividend, so
  // the rounding step must look at the remainder's size and move away from zero. For -100: -12500
  // / 256 gives -48 with remainder -212; twice 212 is at least 256, so the result is -49.
  auto scaled = [](std::int64_t v) {  // 125/256, half away from zero
    std::int64_t p = v * 125, q = p / 256, rem = p % 256;
    if (2 * std::llabs(rem) >= 256) q += p < 0 ? -1 : 1;
    return q;
  };
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(out["pairs"][i].get<std::int64_t>(), scaled(src["pairs"][i].get<std::int64_t>()));
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(out["advances"][i].get<std::int64_t>(), scaled(src["advances"][i].get<std::int64_t>()));
  EXPECT_EQ(out["features"], Json::array({"kern", "mark", "mkmk"}));

  // The report labels its properties with the catalogue's keys and says the kerning was scaled.
  Json report = Json::parse(read_text(dir / "report.json"));
  std::vector<std::string> keys;
  for (const auto& p : report["properties"]) keys.push_back(p["key"]);
  // The comparison covers order as well as content, so adding or moving a property in the report
  // means updating this list.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "glyph_count", "units_per_em", "transfer_kerning", "transfer_advance_widths",
                      "transfer_sidebearings", "transfer_line_metrics", "fs_selection",
                      "transfer_fixed_pitch", "transfer_panose_proportion"}));
  // Stays null when no note has the code, and the comparison below then fails and prints the notes
  // that were there.
  Json scaled_note;
  for (const auto& n : report["notes"])
    if (n["code"] == "kerning_scaled") scaled_note = n;
  EXPECT_EQ(scaled_note["params"], (Json{{"factor", "0.48828125"}})) << report["notes"].dump();
}

// hdmx and LTSH cache hinted advances, VDMX hinted glyph extents: a write that changes what they
// cache drops them and says so in the report's preservation; one that does not keeps them.
TEST(TransferEngine, DeviceMetricsGoWhenWhatTheyCacheChanges) {
  const char* gentium = "/usr/share/fonts/truetype/gentium/Gentium-R.ttf";
  struct Case {
    Choice choice;
    // These must be listed in the order of the Python tuple below (LTSH, VDMX, hdmx), because the
    // two are compared as joined text. New advances leave VDMX valid, since a glyph's height does
    // not depend on its width; moved outlines cost all three tables.
    std::vector<std::string> kept;
  } cases[] = {
      {{.line_metrics = true}, {"LTSH", "VDMX", "hdmx"}},
      {{.advances = true}, {"VDMX"}},
      {{.sidebearings = true}, {}},
  };
  for (const auto& c : cases) {
    fs::path dir = test_folder();
    Json j = inspect(dir, kDejaVuSans, gentium);
    auto r = run_engine(dir, {"transfer", "write", session(dir, j, c.choice).string(), "--out",
                              (dir / "out").string(), "--report", (dir / "r.json").string(),
                              "--progress"});
    Json done = event_lines(r.out).back();
    ASSERT_TRUE(done["error"].is_null()) << done.dump();
    auto t = run_program(dir, {"/usr/bin/python3", "-c",
                               "import sys\nfrom fontTools.ttLib import TTFont\n"
                               "f = TTFont(sys.argv[1])\n"
                               "print(' '.join(t for t in ('LTSH', 'VDMX', 'hdmx') if t in f))",
                               done["output"]});
    // Joins the names with single spaces as Python's `join` does. An empty list gives an empty
    // string, and the expected output is then just the newline from `print`.
    std::string kept;
    for (const auto& k : c.kept) kept += (kept.empty() ? "" : " ") + k;
    EXPECT_EQ(t.out, kept + "\n");
    EXPECT_TRUE(ots_accepts(dir, done["output"]));
    // `hinting` is declared here too and begins as null. It stays null when the report has no such
    // entry, which is the expected result when all three tables were kept.
    Json report = Json::parse(read_text(done["report"].get<std::string>())), hinting;
    for (const auto& e : report["preservation"])
      if (e["key"] == "hinting") hinting = e;
    if (c.kept.size() == 3) {
      EXPECT_TRUE(hinting.is_null()) << hinting.dump();
    } else {
      EXPECT_EQ(hinting["preserved"], false);
      // The report has its own order for these tags, which differs from that of the script above,
      // so the two lists cannot be shared.
      EXPECT_EQ(hinting["before"], Json::array({"hdmx", "LTSH", "VDMX"}));
      EXPECT_EQ(hinting["after"].size(), c.kept.size());
    }
  }
}

// A report that cannot be written after the font was: the font stays, listed in the failure.
TEST(TransferEngine, ReportFailureKeepsTheWrittenFont) {
  fs::path dir = test_folder();
  fs::path target = unkerned_liberation(dir);
  Json j = inspect(dir, kDejaVuSans, target.string());
  // A plain file stands where a folder is needed, so creating the report's folder fails whatever
  // rights the test runs with. Taking away write permission would not stop a test run as root.
  std::ofstream(dir / "taken") << "a file where the report's folder would be";
  auto r = run_engine(dir, {"transfer", "write", session(dir, j, {.line_metrics = true}).string(),
                            "--out", (dir / "out").string(), "--report",
                            (dir / "taken" / "r.json").string(), "--progress"});
  // The font is published before its report is written, so this is a partial success: `output`
  // still names the font while `report` is null. The status is 2, whereas a font that fails
  // verification makes `run_transfer` return 1.
  EXPECT_EQ(r.status, 2);
  Json done = event_lines(r.out).back();
  EXPECT_EQ(done["error"], "report_write_failed") << done.dump();
  EXPECT_TRUE(done["report"].is_null());
  fs::path output = done["output"].get<std::string>();
  EXPECT_TRUE(fs::exists(output));
  EXPECT_EQ(done["params"]["outputs"], Json::array({output.string()}));
  EXPECT_EQ(done["params"]["reason"], "output_folder_unwritable");
  EXPECT_EQ(done["params"]["report"], (dir / "taken" / "r.json").string());
}

// Sidebearings move every matched glyph's outline so its xMin is the scaled source sidebearing;
// fontTools sees each output glyph as the target's outline moved sideways (composites whole),
// hmtx lsb at the outline's xMin, and head's x bounds and hhea's extents recomputed.
TEST(TransferEngine, WriteMovesOutlinesToTheSourceSidebearings) {
  struct Case {
    const char* source;
    const char* target;
    bool advances;
  } cases[] = {
      {kDejaVuSans, kLiberation, true},    // glyf with composites, 2048 units on both sides
      {kDejaVuSerif, kCantarell, false},  // CFF with stem hints and subroutines, scaled 125/256
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    fs::path dir = test_folder();
    Json j = inspect(dir, c.source, c.target);
    EXPECT_EQ(j["target"]["sidebearings_transferable"], true);
    Choice ch;
    ch.sidebearings = true;
    ch.advances = c.advances;
    fs::path req = session(dir, j, ch);
    Json p = plan(dir, req);
    ASSERT_TRUE(p["valid"]) << p["issues"].dump();
    for (const auto& cat : p["categories"])
      if (cat["category"] == "sidebearings") {
        EXPECT_EQ(cat["action"], "replace");
        EXPECT_GT(cat["transferred_count"].get<int>(), 300);
      }
    // One glyph with a changed sidebearing is enough: the point is that the plan shows the user
    // before and after values that differ, not how many there are.
    bool reviewed = false;
    for (const auto& r : p["review"])
      reviewed = reviewed || (r["kind"] == "glyph_metrics" && r["sidebearing_selected"] == true &&
                              r["sidebearing_before"] != r["sidebearing_after"]);
    EXPECT_TRUE(reviewed);

    auto r = run_engine(dir, {"transfer", "write", req.string(), "--out", (dir / "out").string(),
                              "--report", (dir / "report.json").string(), "--progress"});
    const Json done = event_lines(r.out).back();
    ASSERT_TRUE(done["error"].is_null()) << done.dump();
    std::string output = done["output"];
    EXPECT_TRUE(ots_accepts(dir, output));
    Json report = Json::parse(read_text(dir / "report.json"));
    // Moving outlines sideways does not count as losing them: `outline_digest` must come out as
    // preserved while `moved_glyphs` tells how many were shifted.
    for (const auto& e : report["preservation"]) {
      EXPECT_TRUE(e["preserved"]) << e["key"];
      if (e["key"] == "outline_digest") {
        EXPECT_GT(e["moved_glyphs"].get<int>(), 300);
      }
    }

    // The script is given the untouched target first and the output second, because the shift of a
    // glyph is the difference between the two.
    auto o = run_program(dir, {"/usr/bin/python3",
                               std::string(CINDRAL_SOURCE_DIR) + "/tests/oracle/outline_shift.py",
                               c.target, output});
    ASSERT_EQ(o.status, 0) << o.err;
    Json facts = Json::parse(o.out);
    EXPECT_TRUE(facts["head_x"]);
    EXPECT_TRUE(facts["hhea"]);
    const std::int64_t num = p["scale"]["numerator"], den = p["scale"]["denominator"];
    // The division truncates towards zero, and `v * num % den` groups from the left, so `rem`
    // belongs to the full product. With 125/256 and v = 128 the product is 16000, which gives 62
    // with remainder 128; that is exactly half, so the result is 63, and -128 gives -63.
    auto scaled = [&](std::int64_t v) {  // half away from zero
      std::int64_t q = v * num / den, rem = v * num % den;
      if (2 * std::llabs(rem) >= den) q += v < 0 ? -1 : 1;
      return q;
    };
    const Json& src_glyphs = j["source"]["glyphs"];
    int moved = 0, wrong = 0;
    for (const auto& m : p["expected_metrics"]) {
      const Json& g = facts["glyphs"][m["target_name"].get<std::string>()];
      // A null shift fails the glyph at once. The written lsb must equal the planned value for
      // every listed glyph, also for those whose sidebearing was not selected.
      bool ok = !g["shift"].is_null() && g["lsb"] == m["sidebearing_after"];
      if (m["sidebearing_selected"] == true) {
        // A moved glyph must satisfy two things: its outline starts where hmtx says, and that
        // value is the source's sidebearing, scaled. Looking the source up by position relies on
        // inspect listing glyphs in index order without gaps.
        ok = ok && g["x_min"] == g["lsb"] &&
             g["lsb"].get<std::int64_t>() ==
                 scaled(src_glyphs[m["source_glyph_index"].get<std::size_t>()]["left_sidebearing"]);
        moved += g["shift"] != 0;
      } else {
        // A glyph whose sidebearing was not selected must not have moved at all, so an outline
        // shifted by mistake is caught here.
        ok = ok && g["shift"] == 0;
      }
      // The counter goes up only for glyphs that fail, and just the first four are printed. That
      // keeps the log readable when a general error hits hundreds of glyphs; one printed failure
      // is enough to fail the test.
      if (!ok && ++wrong < 5) ADD_FAILURE() << m.dump() << " " << g.dump();
    }
    // Without this floor the loop could pass on an output in which no outline had moved.
    EXPECT_GT(moved, 300);
  }
}

TEST(TransferEngine, WriteOfABlockedPlanWritesNothing) {
  fs::path dir = test_folder();
  Json j = inspect(dir, kDejaVuSans, kCantarell);
  // An empty choice makes a request that can be read but whose plan is blocked, so the refusal
  // must come from write itself: it checks the plan again instead of relying on the caller to have
  // done so.
  fs::path req = session(dir, j, Choice{});
  auto r = run_engine(dir, {"transfer", "write", req.string(), "--out", (dir / "out").string(),
                            "--report", (dir / "out" / "r.json").string(), "--progress"});
  Json done = event_lines(r.out).back();
  EXPECT_EQ(done["event"], "done");
  EXPECT_EQ(done["error"], "transfer_write_failed");
  EXPECT_EQ(done["params"]["reason"], "plan_invalid");
  EXPECT_TRUE(done["report"].is_null());
  EXPECT_FALSE(fs::exists(dir / "out" / "Cantarell-Regular-transfer.otf"));
}

// Output bytes that differ from their plan: the first glyph one unit wider, or the font cut
// short.
void widen_first_advance(Bytes& sfnt) {
  const std::size_t tables = sfnt[4] << 8 | sfnt[5];
  for (std::size_t i = 0; i < tables; ++i) {
    const std::uint8_t* r = sfnt.data() + 12 + 16 * i;
    if (std::string(reinterpret_cast<const char*>(r), 4) != "hmtx") continue;
    const std::size_t at = std::size_t(r[8]) << 24 | r[9] << 16 | r[10] << 8 | r[11];
    const int width = (sfnt[at] << 8 | sfnt[at + 1]) + 1;
    sfnt[at] = std::uint8_t(width >> 8);
    sfnt[at + 1] = std::uint8_t(width);
  }
}
// Half the length keeps the header and table directory at the front, while tables that lie in the
// second half now point past the end. The font therefore still looks like one at first glance and
// fails when it is read.
void cut_short(Bytes& sfnt) { sfnt.resize(sfnt.size() / 2); }

// A font that fails its verification never takes its name: the output folder stays empty (no
// temporary file either), no report is written and no event names an output. Unchanged, the
// same write takes the name.
TEST(TransferEngine, AFontThatFailsItsVerificationLeavesNothingBehind) {
  fs::path dir = test_folder();
  Json j = inspect(dir, kDejaVuSans, unkerned_liberation(dir).string());
  // Runs in process because the changes are made by a C++ function handed over in `TransferEnv`,
  // which a command line could not carry. The same `args` serve the failing runs and the final
  // good one, which shows that the failures come from the hook and not from the request.
  TransferArgs args;
  args.action = "write";
  args.request = session(dir, j, {.advances = true}).string();
  args.out_dir = (dir / "out").string();
  args.report = (dir / "out" / "report.json").string();
  struct Case {
    // Receives the output font's bytes by reference and changes them, so verification has a real
    // difference from the plan to find. `property` is the name under which that difference must be
    // reported.
    void (*built)(Bytes&);
    bool tmpfile;
    const char* property;
  } cases[] = {
      {widen_first_advance, true, "transfer_advance_widths"},
      {widen_first_advance, false, "transfer_advance_widths"},  // a named temporary file
      {cut_short, true, "output_unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.property + std::string(c.tmpfile ? " tmpfile" : " named"));
    TransferEnv env;
    env.built = c.built;
    // Both ways of holding the unfinished font are run, since they clean up differently: a named
    // temporary file is visible in the output folder and has to be removed when verification
    // fails.
    env.publish.allow_tmpfile = c.tmpfile;
    std::vector<Json> events;
    EXPECT_EQ(run_transfer(args, [&](const Json& e) { events.push_back(e); }, env), 1);
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e["event"]);
    // `written` and `verified` are both absent: the font is checked before it gets its name, so a
    // failure goes straight from `planned` to `done`.
    EXPECT_EQ(names, (std::vector<std::string>{"read", "planned", "done"}));
    const Json& done = events.back();
    EXPECT_EQ(done["error"], "transfer_verification_failed");
    EXPECT_EQ(done["params"], Json({{"property", c.property}}));
    EXPECT_TRUE(done["output"].is_null());
    EXPECT_TRUE(done["report"].is_null());
    // `is_empty` throws for a path that does not exist, so this also expects the output folder
    // itself to have been created.
    EXPECT_TRUE(fs::is_empty(dir / "out"));
  }
  std::vector<Json> events;
  // With no environment passed the defaults apply and nothing changes the bytes. The earlier
  // failures must not have used up the name, so the font gets it without a number.
  EXPECT_EQ(run_transfer(args, [&](const Json& e) { events.push_back(e); }), 0);
  ASSERT_EQ(events.size(), 5u);
  const std::string output = (dir / "out" / "Liberation-nokern-transfer.ttf").string();
  // Events 2, 3 and 4 are `written`, `verified` and `done`; from the moment the font has its name,
  // each of them gives the same path.
  for (std::size_t i : {2, 3, 4}) EXPECT_EQ(events[i]["output"], output) << events[i].dump();
  EXPECT_TRUE(ots_accepts(dir, output));
  // Two entries are the font and its report; a temporary file left behind would make it three.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 2);
}

TEST(TransferEngine, PreviewWritesTheNowAndAfterPairIntoTheCache) {
  fs::path dir = test_folder();
  fs::path target = unkerned_liberation(dir);
  Json j = inspect(dir, kDejaVuSans, target.string());
  Choice c;
  c.class_kerning = true;
  fs::path req = session(dir, j, c);
  fs::path cache = dir / "cache" / "transfer-previews";  // created with its parents
  auto r = run_engine(dir, {"transfer", "preview", req.string(), "--cache", cache.string(), "--json"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Json p = Json::parse(r.out);
  EXPECT_EQ(p["version"], 1);
  EXPECT_EQ(p["target_format"], "ttf");
  fs::path pair = p["directory"].get<std::string>();
  EXPECT_EQ(pair.parent_path(), cache);
  std::string name = pair.filename();
  // The name is "pair-" and 24 hexadecimal digits, 5 + 24 = 29 characters.
  ASSERT_EQ(name.size(), 29u);
  EXPECT_EQ(name.substr(0, 5), "pair-");
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 5), std::string::npos);
  // The "now" font is the target byte for byte, so its digest must be the target's own.
  EXPECT_EQ(p["now"]["sha256"], p["target_sha256"]);
  for (const char* role : {"now", "after"}) {
    fs::path f = p[role]["path"].get<std::string>();
    EXPECT_EQ(p[role]["role"], role);
    EXPECT_EQ(f.parent_path(), pair);
    // The digest is part of the file name, so a font with other content gets another path, and a
    // page that caches by path cannot show an old preview for a new plan.
    EXPECT_EQ(f.filename().string(), std::string(role) + "-" + p[role]["sha256"].get<std::string>() + ".ttf");
    EXPECT_EQ(sha256_hex(read_bytes(f)), p[role]["sha256"]);
  }
  EXPECT_EQ(read_bytes(p["now"]["path"].get<std::string>()), read_bytes(target));
  EXPECT_TRUE(ots_accepts(dir, p["after"]["path"]));
  // The same plan gives the same pair again.
  auto again = run_engine(dir, {"transfer", "preview", req.string(), "--cache", cache.string(), "--json"});
  // The folder's name depends on the plan and not on the run, so asking again leads to the same
  // pair instead of filling the cache with copies.
  EXPECT_EQ(Json::parse(again.out)["directory"], p["directory"]);
}

}  // namespace
}  // namespace cindral::test

namespace cindral::test {
namespace {

// Liberation Sans kerns with pair lists (flagged lookups) and a kern table.
TEST(TransferEngine, KernedTargetIsReplacedWholeOrBlockedWhenHalfRetained) {
  fs::path dir = test_folder();
  Json j = inspect(dir, kDejaVuSans, kLiberation);
  // Both cases select class kerning and differ only in explicit kerning. Replacing one kind while
  // Liberation's pair lists stay would mix two fonts' kerning over the same pairs, so that plan is
  // blocked.
  struct Case {
    bool explicit_kerning, valid;
    const char* issue;
  } cases[] = {
      {true, true, "transfer_legacy_kern_removed"},  // both selected: all target kerning goes
      {false, false, "transfer_partial_kerning_overlap"},  // its pair lists would stay
  };
  for (const auto& c : cases) {
    Choice ch;
    ch.class_kerning = true;
    ch.explicit_kerning = c.explicit_kerning;
    Json p = plan(dir, session(dir, j, ch));
    EXPECT_EQ(p["valid"], c.valid) << p["issues"].dump();
    // The same flag serves twice: the issue must be blocking exactly when the plan is expected to
    // be invalid. Removing the legacy table is therefore a notice, the partial overlap an
    // obstacle.
    EXPECT_TRUE(has_issue(p, c.issue, !c.valid)) << p["issues"].dump();
    // DejaVu has no pair lists to give, but choosing them replaces Liberation's: available.
    const Json& explicit_kerning = p["categories"][0];
    // Read by position, so this relies on explicit kerning being the first category in the plan.
    EXPECT_EQ(explicit_kerning["available"], true);
    EXPECT_EQ(explicit_kerning["source_count"], 0);
    EXPECT_GT(explicit_kerning["target_before_count"].get<int>(), 0);
    if (c.explicit_kerning) {
      EXPECT_EQ(explicit_kerning["action"], "replace");
      // The source has no pair lists, so replacing Liberation's with the source's leaves none.
      EXPECT_EQ(explicit_kerning["expected_after_count"], 0);
    }
  }
  Choice all;
  all.class_kerning = all.explicit_kerning = true;
  auto r = run_engine(dir, {"transfer", "write", session(dir, j, all).string(), "--out",
                            (dir / "out").string(), "--report", (dir / "r.json").string(),
                            "--progress"});
  Json done = event_lines(r.out).back();
  ASSERT_TRUE(done["error"].is_null()) << done.dump();
  EXPECT_TRUE(ots_accepts(dir, done["output"]));
  Json q{{"pairs", Json::array({Json::array({"A", "V"})})}};
  Json out = oracle(dir, done["output"], q);
  // The legacy kern table must go along with the GPOS kerning, or the output would still carry the
  // old font's values for any reader that uses that table.
  EXPECT_FALSE(out["has_kern_table"]);
  EXPECT_EQ(out["pairs"], oracle(dir, kDejaVuSans, q)["pairs"]);
  // The two kern lookups it replaced are gone; the lookups after them moved up, and the
  // contextual lookups that call them still position the same text the same way.
  EXPECT_EQ(out["unreferenced_lookups"], oracle(dir, kLiberation, q)["unreferenced_lookups"]);
  // Base letters with combining marks in Latin, Cyrillic, Greek and Hebrew, so that shaping goes
  // through the mark lookups whose indexes changed. Kerning is switched off below because it is
  // meant to differ; everything else must come out as in Liberation.
  std::string text = "Ta\u0301 fi\u0308\u0323 \u00c5\u0304x \u0444\u0439 \u03ac\u03b9\u0308 \u05e9\u05c1";
  auto shaped = [&](const std::string& font) {
    return run_program(dir, {"/usr/bin/hb-shape", font, text, "--features=-kern"}).out;
  };
  EXPECT_EQ(shaped(done["output"]), shaped(kLiberation));
}

// A source that kerns Latin text only: the output kerns the language systems whose text the
// source kerns (its own scripts, and through DFLT those it lacks), not every one of the target.
TEST(TransferEngine, KerningKeepsTheSourcesScripts) {
  fs::path dir = test_folder();
  // The indexes of the kern features are collected first and then taken out of the Cyrillic and
  // Greek language systems. The features and lookups stay in the table, so other scripts keep
  // kerning, and the legacy table is removed because it knows no scripts.
  fs::path source = edited_font(
      dir, kDejaVuSerif, "DejaVuSerif-latin-kern.ttf",
      "del t['kern']\n"
      "g = t['GPOS'].table\n"
      "kern = {i for i, r in enumerate(g.FeatureList.FeatureRecord) if r.FeatureTag == 'kern'}\n"
      "for s in g.ScriptList.ScriptRecord:\n"
      "  if s.ScriptTag in ('cyrl', 'grek'):\n"
      "    for ls in [s.Script.DefaultLangSys] + [l.LangSys for l in s.Script.LangSysRecord]:\n"
      "      ls.FeatureIndex = [i for i in ls.FeatureIndex if i not in kern]\n");
  fs::path target = unkerned_liberation(dir);
  Json j = inspect(dir, source.string(), target.string());
  auto r = run_engine(dir, {"transfer", "write", session(dir, j, {.class_kerning = true}).string(),
                            "--out", (dir / "out").string(), "--report", (dir / "r.json").string(),
                            "--progress"});
  Json done = event_lines(r.out).back();
  ASSERT_TRUE(done["error"].is_null()) << done.dump();
  Json routes = oracle(dir, done["output"], Json::object())["kern_routes"];
  // False appears where the source has the script but does not kern it. Bopomofo, Coptic and
  // Hebrew are true because the source has no entry for them and its default script, which does
  // kern, applies.
  EXPECT_EQ(routes, (Json{{"DFLT/dflt", true}, {"bopo/dflt", true}, {"copt/dflt", true},
                          {"cyrl/dflt", false}, {"cyrl/MKD", false}, {"cyrl/SRB", false},
                          {"grek/dflt", false}, {"hebr/dflt", true}, {"latn/dflt", true}}));
  EXPECT_TRUE(ots_accepts(dir, done["output"]));
}

// Real pairs, glyf into CFF and CFF into glyf across units per em: hb-shape finds every shaped
// pair of shared Latin characters in the output kerned as the source, scaled; fontTools reads
// the same scaled advances; ots-sanitize accepts the outputs. The whole corpus runs by hand:
// transfer_corpus.py <engine> <folder>.
TEST(TransferEngine, RealPairsShapeAsTheScaledSource) {
  fs::path dir = test_folder();
  // The script takes source and target joined by a colon and the pairs separated by commas, so the
  // paths must contain neither.
  std::string pairs = std::string(kDejaVuSerif) + ":" + kCantarell + "," +
                      "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf:" +
                      "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";
  auto r = run_program(dir, {"/usr/bin/python3",
                             std::string(CINDRAL_SOURCE_DIR) + "/tests/oracle/transfer_corpus.py",
                             CINDRAL_EXE, (dir / "corpus").string(), "--pairs", pairs});
  ASSERT_EQ(r.status, 0) << r.err;
  Json result = Json::parse(r.out);
  for (const auto& p : result["pairs"]) {
    SCOPED_TRACE(p["target"].get<std::string>());
    ASSERT_EQ(p["status"], "written") << p.dump();
    // The floors give the zeros below their meaning: a run that shaped nothing, or only pairs
    // without kerning, would also report no mismatches.
    EXPECT_GT(p["shaped_pairs"].get<int>(), 50000);
    EXPECT_GT(p["kerned_pairs"].get<int>(), 500);
    EXPECT_EQ(p["kerning_mismatches"], 0) << p["first_mismatches"].dump();
    EXPECT_EQ(p["advance_mismatches"], 0);
    EXPECT_EQ(p["unused_lookups_added"], 0);
    EXPECT_TRUE(p["ots"]);
  }
}

// A copy of `base` whose only kerning is `program` (as kern_program_font.py reads it); gives the
// glyph ids of `glyphs`.
std::map<std::string, std::uint16_t> kern_program_font(const fs::path& dir, const std::string& base,
                                                        const std::string& program,
                                                        const fs::path& out,
                                                        const std::vector<std::string>& glyphs) {
  // The layout file is named after the output font, so a source and a target made in the same
  // folder do not overwrite each other's layout.
  fs::path layout = dir / (out.stem().string() + ".json");
  // `program` is the inside of a JSON object without its braces, and the glyph list is appended
  // after a comma. It must therefore hold at least one member and must not end in a comma.
  std::ofstream(layout) << "{" << program << ", \"glyphs\": " << Json(glyphs).dump() << "}";
  auto r = run_program(dir, {"/usr/bin/python3",
                             std::string(CINDRAL_SOURCE_DIR) + "/tests/oracle/kern_program_font.py",
                             base, layout.string(), out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  Json ids = Json::parse(r.out);
  std::map<std::string, std::uint16_t> out_ids;
  for (auto& [k, v] : ids.items()) out_ids[k] = v.get<std::uint16_t>();
  return out_ids;
}

// Where HarfBuzz puts the two glyphs of each pair of `names`, by glyph name.
std::map<std::pair<std::string, std::string>, std::array<std::int32_t, 3>> shaped(
    const fs::path& font, const std::vector<std::string>& names, const char* script = "Latn") {
  // The bytes are declared before `hb`, which receives a bare pointer to them, and so outlive it.
  Bytes data = read_bytes(font);
  fs::path dir = font.parent_path();
  // Glyph ids are looked up in each font separately, because a name has different ids in different
  // fonts. Keying the result by name is what lets the maps of a source and an output be compared
  // directly.
  std::vector<std::string> argv = {"/usr/bin/python3", "-c",
      "import json,sys\nfrom fontTools.ttLib import TTFont\nt=TTFont(sys.argv[1])\n"
      "print(json.dumps([t.getGlyphID(n) for n in sys.argv[2:]]))", font.string()};
  argv.insert(argv.end(), names.begin(), names.end());
  Json ids = Json::parse(run_program(dir, argv).out);
  HbPairs hb(data.data(), unsigned(data.size()), script);
  std::map<std::pair<std::string, std::string>, std::array<std::int32_t, 3>> out;
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t k = 0; k < names.size(); ++k) {
      // The three numbers are the shift of the first glyph, of the second glyph and of the pen
      // after both. Comparing positions instead of raw values makes two ways of storing the same
      // kerning equal: -50 on the first advance gives {0, -50, -50} however the lookups are
      // arranged.
      PairAdjustment a = hb.adjustment(ids[i].get<unsigned>(), ids[k].get<unsigned>());
      out[{names[i], names[k]}] = {a.x_placement1, a.x_advance1 + a.x_placement2,
                                   a.x_advance1 + a.x_advance2};
    }
  return out;
}

// Kerning in several lookups, a class subtable before a pair list, IgnoreMarks: the output
// applies what the source applies, pair for pair, when the fonts class the marks alike.
TEST(TransferEngine, KerningIsCarriedAsAShaperAppliesIt) {
  fs::path dir = test_folder();
  const std::vector<std::string> names = {"A", "V", "W", "Y", "T", "o", "acutecomb"};
  // The first subtable of a lookup that covers the left glyph decides, and separate lookups add
  // up. A V takes -100 from the classes, never the -5 listed after them, and the second lookup
  // adds -50, giving -150. A Y falls into the classes' empty cell and stays 0 despite the listed
  // -60. The letter o is not in the classes, so o T reaches the pair list and gets -20. Flag 8
  // skips marks, so the rule for o and acutecomb has no effect.
  const char* program = R"("gdef_marks": ["acutecomb", "gravecomb"], "lookups": [
      {"flag": 8, "subtables": [
        {"classes1": [["A"], ["T"]], "classes2": [["V", "W"], ["o"]], "values": [[-100, 0], [0, -80]]},
        {"pairs": [["A", "V", -5], ["A", "Y", -60], ["o", "acutecomb", -30], ["o", "T", -20]]}]},
      {"flag": 8, "subtables": [{"pairs": [["A", "V", -50], ["V", "A", -40]]}]}])";
  fs::path source = dir / "Source.ttf";
  kern_program_font(dir, kDejaVuSans, program, source, names);
  fs::path target = dir / "Target.ttf";
  kern_program_font(dir, kDejaVuSerif, R"("gdef_marks": ["acutecomb", "gravecomb"], "lookups": [])",
                    target, names);
  // The expected values come from HarfBuzz's reading of the source, not from the program text, so
  // the comparison is with what a shaper does. Both base fonts have the same units per em, so no
  // scaling comes in between.
  auto want = shaped(source, names);
  EXPECT_EQ((want[{"A", "V"}][2]), -150);  // both lookups
  EXPECT_EQ((want[{"A", "Y"}][2]), 0);  // the class subtable decides A Y

  Json j = inspect(dir, source.string(), target.string());
  EXPECT_TRUE(j["source"]["capabilities"].empty()) << j["source"]["capabilities"].dump();
  Choice all;
  all.class_kerning = all.explicit_kerning = true;
  fs::path req = session(dir, j, all);
  Json p = plan(dir, req);
  EXPECT_TRUE(p["valid"]) << p["issues"].dump();
  auto r = run_engine(dir, {"transfer", "write", req.string(), "--out", (dir / "out").string(),
                            "--report", (dir / "r.json").string(), "--progress"});
  Json done = event_lines(r.out).back();
  ASSERT_TRUE(done["error"].is_null()) << done.dump();
  std::string output = done["output"];
  EXPECT_TRUE(ots_accepts(dir, output));
  EXPECT_EQ(shaped(output, names), want);
  // Collects the flags of the lookups that kern features refer to, as a set: a single [8] means
  // that not one of them lost the flag.
  auto flags = run_program(dir, {"/usr/bin/python3", "-c",
      "import sys\nfrom fontTools.ttLib import TTFont\ng=TTFont(sys.argv[1])['GPOS'].table\n"
      "k=[i for r in g.FeatureList.FeatureRecord if r.FeatureTag=='kern' for i in r.Feature.LookupListIndex]\n"
      "print(sorted({g.LookupList.Lookup[i].LookupFlag for i in k}))", output});
  EXPECT_EQ(flags.out, "[8]\n");  // IgnoreMarks carried

  // Liberation classes acutecomb as a base glyph: the flag would skip other glyphs there.
  Json lib = inspect(dir, source.string(), unkerned_liberation(dir).string());
  // The session gets a name of its own so that the request written earlier in this folder is not
  // overwritten.
  Json blocked = plan(dir, session(dir, lib, all, Json::array(), "liberation.json"));
  EXPECT_FALSE(blocked["valid"]);
  bool named = false;
  // An entry in `glyphs` is a pair of source name and target name; only acutecomb is expected,
  // since it is the one kerned glyph that the two fonts class differently.
  for (const auto& i : blocked["issues"])
    if (i["code"] == "transfer_kerning_capability_unsupported")
      named = i["params"]["glyphs"] == Json::parse(R"([["acutecomb", "acutecomb"]])");
  EXPECT_TRUE(named) << blocked["issues"].dump();
}

// A shaper zeroes a mark's advance: kerning on the advance of a glyph the target classes as a
// mark and the source does not cannot be carried; the plan names the glyph, and excluding it
// from the matching clears the way.
TEST(TransferEngine, KerningOnTheAdvanceOfATargetMarkIsRefusedByName) {
  fs::path dir = test_folder();
  const std::vector<std::string> names = {"A", "V", "acutecomb"};
  fs::path source = dir / "Source.ttf";
  // The rule for acutecomb and A puts -40 on the advance of acutecomb. The source declares no
  // marks, so the adjustment works there; in the target the same glyph is a mark.
  auto ids = kern_program_font(dir, kDejaVuSans, R"("lookups": [{"flag": 0, "subtables": [
      {"pairs": [["A", "V", -50], ["acutecomb", "A", -40]]}]}])", source, names);
  fs::path target = dir / "Target.ttf";
  kern_program_font(dir, kDejaVuSerif, R"("gdef_marks": ["acutecomb"], "lookups": [])", target,
                    names);
  Json j = inspect(dir, source.string(), target.string());
  Json blocked = plan(dir, session(dir, j, {.explicit_kerning = true, .class_kerning = true}));
  EXPECT_FALSE(blocked["valid"]);
  Json params;
  for (const auto& i : blocked["issues"])
    if (i["code"] == "transfer_kerning_capability_unsupported") params = i["params"];
  EXPECT_EQ(params["capabilities"], Json::array({"ignore_marks_gdef_mismatch"})) << blocked["issues"];
  EXPECT_EQ(params["glyphs"], Json::parse(R"([["acutecomb", "acutecomb"]])"));

  // The index comes from the source font's ids as returned when it was built. Leaving the glyph
  // out removes the one rule in conflict, and A V can still be carried, so the plan becomes valid.
  Json exclude = Json::array({Json{{"source_glyph_index", ids["acutecomb"]},
                                   {"target_glyph_index", nullptr}, {"excluded", true},
                                   {"source_sha256", j["source"]["source_sha256"]},
                                   {"target_sha256", j["target"]["source_sha256"]}}});
  Json p = plan(dir, session(dir, j, {.explicit_kerning = true, .class_kerning = true}, exclude,
                             "excluded.json"));
  EXPECT_TRUE(p["valid"]) << p["issues"].dump();
}

// Kerning the transfer cannot carry is refused with the lookups that hold it: a mark filtering
// set, a placement adjustment (Liberation Sans).
TEST(TransferEngine, KerningThatCannotBeCarriedIsRefusedWithItsLookups) {
  fs::path dir = test_folder();
  fs::path filtered = dir / "Filtered.ttf";
  // Flag 16 makes the lookup use a mark filtering set, here set 0 with acutecomb in it. The pair A
  // V is ordinary; it is the flag alone that makes the lookup one that cannot be carried.
  kern_program_font(dir, kDejaVuSans, R"("gdef_marks": ["acutecomb"], "mark_sets": [["acutecomb"]],
      "lookups": [{"flag": 16, "mark_set": 0, "subtables": [{"pairs": [["A", "V", -50]]}]}])",
                    filtered, {});
  struct Case {
    std::string source, capability;
    Json lookups;  // null: any non-empty list of the source's kern lookups
  } cases[] = {
      {filtered.string(), "gpos_lookup_flag_unsupported",
       Json::parse(R"([{"lookup_index": 0, "lookup_type": 2, "lookup_flag": 16}])")},
      {kLiberation, "gpos_pair_format_unsupported", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Json j = inspect(dir, c.source, kDejaVuSerif);
    Json p = plan(dir, session(dir, j, {.explicit_kerning = true, .class_kerning = true}));
    EXPECT_FALSE(p["valid"]);
    Json params;
    for (const auto& i : p["issues"])
      if (i["code"] == "transfer_kerning_capability_unsupported") params = i["params"];
    EXPECT_EQ(params["capabilities"], Json::array({c.capability})) << p["issues"];
    // For the font built here the offending lookup is known exactly. For the system font the test
    // asks less: the list must not be empty, and each lookup in it must belong to the source's own
    // kerning program, so it does not depend on exact indexes.
    if (!c.lookups.is_null()) {
      EXPECT_EQ(params["lookups"], c.lookups);
      continue;
    }
    ASSERT_FALSE(params["lookups"].empty()) << params;
    std::set<std::int64_t> kern;
    for (const auto& l : j["source"]["kerning_program"]["lookups"]) kern.insert(l["lookup_index"].get<std::int64_t>());
    for (const auto& l : params["lookups"]) EXPECT_TRUE(kern.count(l["lookup_index"].get<std::int64_t>())) << l;
  }
}

// Class kerning alone over a target that keeps its own pair list: the write's check shapes the
// output against both fonts, and the output kerns each pair as the font its rule came from.
TEST(TransferEngine, OneCategoryBesideTheTargetsOtherRulesShapesAsBothFonts) {
  fs::path dir = test_folder();
  const std::vector<std::string> names = {"A", "V", "T", "o", "L", "y"};
  fs::path source = dir / "Source.ttf";
  // Two kinds of rule in one source: class cells for A V (-100) and T o (-80), and one listed
  // pair, o y (-33). With class kerning alone chosen, the first two must arrive and the third must
  // not.
  kern_program_font(dir, kDejaVuSans, R"("lookups": [{"flag": 0, "subtables": [
      {"classes1": [["A"], ["T"]], "classes2": [["V"], ["o"]], "values": [[-100, 0], [0, -80]]},
      {"pairs": [["o", "y", -33]]}]}])", source, names);
  fs::path target = dir / "Target.ttf";
  // The target's pairs begin with L and V, which the source's first classes (A and T) do not
  // cover, so no transferred rule competes with them for the same pair.
  kern_program_font(dir, kDejaVuSerif, R"("lookups": [{"flag": 0, "subtables": [
      {"pairs": [["L", "y", -40], ["V", "A", -25]]}]}])", target, names);
  Json j = inspect(dir, source.string(), target.string());
  auto r = run_engine(dir, {"transfer", "write", session(dir, j, {.class_kerning = true}).string(),
                            "--out", (dir / "out").string(), "--report", (dir / "r.json").string(),
                            "--progress"});
  Json done = event_lines(r.out).back();
  ASSERT_TRUE(done["error"].is_null()) << done.dump();
  auto out = shaped(done["output"].get<std::string>(), names);
  auto from_source = shaped(source, names), from_target = shaped(target, names);
  for (const auto& [pair, value] : out) {
    SCOPED_TRACE(pair.first + " " + pair.second);
    bool target_rule = pair == std::pair<std::string, std::string>{"L", "y"} ||
                       pair == std::pair<std::string, std::string>{"V", "A"};
    bool source_pair_rule = pair == std::pair<std::string, std::string>{"o", "y"};
    // The cases are split by where a rule comes from: the target's two pairs keep the target's
    // values, o y is 0 because neither font contributes a rule for it here, and every other pair,
    // including those without kerning, follows the source.
    std::array<std::int32_t, 3> want = target_rule        ? from_target[pair]
                                       : source_pair_rule ? std::array<std::int32_t, 3>{0, 0, 0}
                                                          : from_source[pair];
    EXPECT_EQ(value, want);
  }
  EXPECT_EQ((from_source[{"o", "y"}][2]), -33);  // explicit kerning, not chosen
  EXPECT_EQ((out[{"A", "V"}][2]), -100);
  EXPECT_EQ((out[{"L", "y"}][2]), -40);
}

// A source whose Cyrillic text kerns twice as much as its other text (a lookup of its own): each
// language system of the output kerns as the source's does.
TEST(TransferEngine, LanguageSystemsThatKernDifferentlyKeepTheirDifferences) {
  fs::path dir = test_folder();
  // Copies the lookup that kern uses first, doubles its advances in both the class and the pair
  // list form, and points the Cyrillic language systems at the copy. The new lookup and feature go
  // at the end of their lists, because the font refers to both by index and inserting them earlier
  // would shift the existing references.
  fs::path source = edited_font(
      dir, kDejaVuSerif, "DejaVuSerif-cyrl-kern.ttf",
      "import copy\n"
      "del t['kern']\n"
      "g = t['GPOS'].table\n"
      "kern = [r for r in g.FeatureList.FeatureRecord if r.FeatureTag == 'kern'][0]\n"
      "lookup = copy.deepcopy(g.LookupList.Lookup[kern.Feature.LookupListIndex[0]])\n"
      "for sub in lookup.SubTable:\n"
      "  for row in getattr(sub, 'Class1Record', []):\n"
      "    for cell in row.Class2Record:\n"
      "      if cell.Value1: cell.Value1.XAdvance = 2 * (cell.Value1.XAdvance or 0)\n"
      "  for ps in getattr(sub, 'PairSet', []):\n"
      "    for rec in ps.PairValueRecord:\n"
      "      if rec.Value1: rec.Value1.XAdvance = 2 * (rec.Value1.XAdvance or 0)\n"
      "g.LookupList.Lookup.append(lookup)\n"
      "g.LookupList.LookupCount += 1\n"
      "feature = copy.deepcopy(kern)\n"
      "feature.Feature.LookupListIndex = [len(g.LookupList.Lookup) - 1]\n"
      "g.FeatureList.FeatureRecord.append(feature)\n"
      "g.FeatureList.FeatureCount += 1\n"
      "old, new = g.FeatureList.FeatureRecord.index(kern), g.FeatureList.FeatureCount - 1\n"
      "for s in g.ScriptList.ScriptRecord:\n"
      "  if s.ScriptTag == 'cyrl':\n"
      "    for ls in [s.Script.DefaultLangSys] + [l.LangSys for l in s.Script.LangSysRecord]:\n"
      "      ls.FeatureIndex = [new if i == old else i for i in ls.FeatureIndex]\n");
  fs::path target = unkerned_liberation(dir);
  const std::vector<std::string> names = {"A", "V", "T", "o", "y", "L"};
  auto latin = shaped(source, names, "Latn"), cyrillic = shaped(source, names, "Cyrl");
  // Twice zero is zero, so the check on the next line would say nothing about the edit if A V did
  // not kern in Latin.
  ASSERT_NE((latin[{"A", "V"}][2]), 0);
  EXPECT_EQ((cyrillic[{"A", "V"}][2]), (2 * latin[{"A", "V"}][2]));

  Json j = inspect(dir, source.string(), target.string());
  auto r = run_engine(dir, {"transfer", "write",
                            session(dir, j, {.explicit_kerning = true, .class_kerning = true}).string(),
                            "--out", (dir / "out").string(), "--report", (dir / "r.json").string(),
                            "--progress"});
  Json done = event_lines(r.out).back();
  ASSERT_TRUE(done["error"].is_null()) << done.dump();
  fs::path output = done["output"].get<std::string>();
  // Greek is the control: its language systems were not edited, so it must keep the single values
  // while Cyrillic has the doubled ones. The maps are compared without scaling because source and
  // target have the same units per em.
  for (const char* script : {"Latn", "Cyrl", "Grek"}) {
    SCOPED_TRACE(script);
    EXPECT_EQ(shaped(output, names, script), shaped(source, names, script));
  }
  EXPECT_TRUE(ots_accepts(dir, output));
}

}  // namespace
}  // namespace cindral::test
