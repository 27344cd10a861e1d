// The family workflow as the page runs it, through the engine executable: inspect, detect, the
// page's default edits, plan and write, with fontTools reading the copies back. Intact families
// come out as they were; damaged copies come out as the intact fonts; the user's style is what
// is written; web font blocks survive.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "engine_test_support.h"

namespace cindral::test {
namespace {

// Both the script path and the font prefixes below are absolute, so the tests do not depend on the
// working directory. Prefixes that end in a hyphen take a style and an extension ("Bold.ttf");
// those that end in a slash take a whole file name.
const std::string kOracle = std::string(CINDRAL_SOURCE_DIR) + "/tests/oracle/family_tables.py";
const std::string kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-";
const std::string kCantarell = "/usr/share/fonts/opentype/cantarell/Cantarell-";
const std::string kUrw = "/usr/share/fonts/opentype/urw-base35/";
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";
const std::string kOpenSans = "/usr/share/fonts/truetype/open-sans/OpenSans-";

fs::path write_json(const fs::path& p, const Json& j) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the path reaches a program that reads the file.
  std::ofstream(p) << j.dump();
  return p;
}

// Only the "read" mode has its output parsed; any other mode gives a null value. A non-zero exit
// is recorded without stopping, so in "read" mode the parse still runs on whatever was printed.
Json oracle(const fs::path& dir, const std::string& mode, const Json& arg) {
  // The counter runs over all tests of the process, so a second call in the same folder does not
  // overwrite the first one's orders.
  static int n = 0;
  fs::path order = write_json(dir / ("oracle-" + std::to_string(n++) + ".json"), arg);
  ProgramRun r = run_program(dir, {"/usr/bin/python3", kOracle, mode, order.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return mode == "read" ? Json::parse(r.out) : Json();
}

// The exit status is not looked at, only that something was printed. Callers judge a plan by its
// own "valid" field.
Json engine_json(const fs::path& dir, const std::vector<std::string>& args) {
  ProgramRun r = run_engine(dir, args);
  EXPECT_FALSE(r.out.empty()) << r.err;
  return Json::parse(r.out);
}

// The page's default edits for a detection: the candidate's family, and the face's style name
// with the slope its hint gives, else the style words of its full, PostScript or file name.
std::vector<std::string> page_words(std::string t) {
  // Drops the last dot and what follows it, whichever kind of name came in:
  // "DejaVuSans-BoldOblique.ttf" loses ".ttf", the next step makes it "Deja Vu Sans-Bold Oblique",
  // and the split gives Deja, Vu, Sans, Bold, Oblique.
  t = std::regex_replace(t, std::regex("\\.[^.]+$"), "");
  t = std::regex_replace(t, std::regex("([a-z0-9])([A-Z])"), "$1 $2");
  // Must follow the split at capitals, which has just turned "ExtraBold" into "Extra Bold".
  // Joining the two again gives the one-word form that default_style has in its list, and does the
  // same for names spelt with a blank.
  t = std::regex_replace(t, std::regex("\\b(Extra|Ultra|Semi|Demi) (Light|Bold|Condensed|Expanded)\\b",
                                       std::regex::icase),
                         "$1$2");
  std::vector<std::string> out;
  static const std::regex separators("[\\s._-]+");
  // The -1 asks for the text between separators. A separator at the start, or an empty input,
  // gives an empty token, which the loop leaves out.
  std::sregex_token_iterator it(t.begin(), t.end(), separators, -1), end;
  for (; it != end; ++it)
    if (!it->str().empty()) out.push_back(*it);
  return out;
}

std::string lower(std::string s) {
  // The cast matters for bytes above 127, such as those of UTF-8 names: a negative char passed to
  // tolower is undefined behaviour.
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Tries three things in order: the face's own subfamily name, unless it is empty or just
// "Regular"; style words found in its longer names; and last "Regular" with the slope. The slope
// word is added only where no word already tells of a slope.
std::string default_style(const Json& face, const Json& candidate) {
  static const std::set<std::string> kWords = {
      "thin",     "extralight", "ultralight", "light",     "regular",       "book",     "medium",  "semibold",
      "demibold", "bold",       "extrabold",  "ultrabold", "black",         "heavy",    "condensed", "semicondensed",
      "expanded", "semiexpanded", "italic",   "oblique",   "display",       "text",     "caption"};
  // A null name reads as an empty string, so missing and empty names take the same path below.
  auto str = [&](const char* k) { return face[k].is_string() ? face[k].get<std::string>() : std::string(); };
  std::string n = !str("name_17").empty() ? str("name_17") : str("name_2");
  std::string hint = face["slope_hint"];
  // Any hint other than "upright" and "oblique" counts as italic.
  std::string s = hint == "upright" ? "" : hint == "oblique" ? "Oblique" : "Italic";
  auto sloped = [](const std::vector<std::string>& words) {
    for (const auto& w : words)
      if (lower(w) == "italic" || lower(w) == "oblique") return true;
    return false;
  };
  // "Bold" with an italic hint becomes "Bold Italic", while "Bold Oblique" stays as it is even if
  // the hint says italic. A plain "Regular" does not settle the matter, because the full name may
  // still say Condensed or Light, so it goes on to the search below.
  if (!n.empty() && lower(n) != "regular") return !s.empty() && !sloped(page_words(n)) ? n + " " + s : n;
  // A style word that belongs to the family or to a release marker must not be taken for the
  // style: with the family "Some Display", the full name "Some Display Bold" gives "Bold", not
  // "Display Bold".
  std::set<std::string> skip;
  for (const auto& w : page_words(candidate["suggested_family"])) skip.insert(lower(w));
  for (const auto& m : candidate["release_markers"])
    if (m["face_id"] == face["face_id"])
      for (const auto& w : page_words(m["marker"])) skip.insert(lower(w));
  std::string path = face["path"];
  // The first source with a style word other than "Regular" wins. A path without a slash is used
  // whole, since npos + 1 is 0.
  for (const std::string& source : {str("name_4"), str("name_6"), path.substr(path.rfind('/') + 1)}) {
    std::vector<std::string> kept;
    bool styled = false;
    // The comma keeps both actions under the condition. "Regular" is kept as a word but does not
    // make the source count as styled, so a full name that says no more than that leaves the
    // decision to the next source.
    for (const auto& w : page_words(source))
      if (kWords.count(lower(w)) && !skip.count(lower(w))) kept.push_back(w), styled |= lower(w) != "regular";
    if (kept.empty() || !styled) continue;
    std::string style;
    for (const auto& w : kept) style += (style.empty() ? "" : " ") + w;
    // Words outside the list are lost here: for the family "Open Sans", "Open Sans Bold Italic
    // Webfont" gives "Bold Italic".
    return !s.empty() && !sloped(kept) ? style + " " + s : style;
  }
  // At this point n is either empty or some spelling of "Regular", which is returned as the font
  // spells it.
  return !s.empty() ? "Regular " + s : n.empty() ? "Regular" : n;
}

// Tests match faces, report items and outputs to their input paths by index, so the order of the
// paths must hold through every step.
struct Workflow {
  Json faces, candidates, plan, report;
  std::vector<std::string> outputs;  // in face order
};

// Inspect, detect, plan with the page's default edits (or `edits`), and write.
Workflow run_workflow(const fs::path& dir, const std::vector<std::string>& paths, const Json& edits = nullptr) {
  Workflow r;
  std::vector<std::string> args = {"family", "inspect"};
  args.insert(args.end(), paths.begin(), paths.end());
  args.push_back("--json");
  r.faces = engine_json(dir, args);
  r.candidates = engine_json(dir, {"family", "detect", write_json(dir / "faces.json", {{"faces", r.faces}}).string(), "--json"});
  Json e = edits;
  if (e.is_null()) {
    // The edits follow the candidates' order, not the faces' order; the id alone ties an edit to
    // its face. A face that no candidate lists gets no edit.
    e = Json::array();
    for (const auto& c : r.candidates)
      for (const auto& id : c["face_ids"])
        for (const auto& f : r.faces)
          if (f["face_id"] == id)
            e.push_back({{"face_id", id}, {"family_name", c["suggested_family"]}, {"style_name", default_style(f, c)}});
  }
  fs::path session = write_json(dir / "session.json", {{"faces", r.faces}, {"edits", e}, {"installed_scan", nullptr}});
  r.plan = engine_json(dir, {"family", "plan", session.string(), "--json"});
  fs::path out = dir / "out";
  // The run's status and output are dropped here. What was written is learned from the report
  // file, which therefore has to exist for the next line.
  run_engine(dir, {"family", "write", session.string(), "--out", out.string(), "--report",
                   (out / "family-report.json").string(), "--progress"});
  r.report = Json::parse(read_text(out / "family-report.json"));
  for (const auto& item : r.report["items"])
    r.outputs.push_back(item["output"].is_string() ? item["output"].get<std::string>() : "");
  return r;
}

// What a face is called and flagged as, as fontTools reads it.
Json naming(const Json& read) {
  return Json{{"names", read["names"]},
              {"weight_class", read["weight_class"]},
              {"width_class", read["width_class"]},
              {"fs_selection", read["fs_selection"]},
              {"mac_style", read["mac_style"]}};
}

TEST(FamilyRepair, IntactFamiliesComeOutAsTheyWere) {
  fs::path dir = test_folder();
  // Nineteen faces in one run, so detection also has to keep six families apart. The order of the
  // paths counts, because the families are expected in the order in which their first face
  // appears.
  std::vector<std::string> paths;
  for (const char* s : {"Regular", "Bold", "Italic", "BoldItalic"}) paths.push_back(kLiberation + s + ".ttf");
  for (const char* s : {"Thin", "Light", "Regular", "Bold", "ExtraBold"}) paths.push_back(kCantarell + s + ".otf");
  for (const char* s : {"URWBookman-Light", "URWBookman-Demi", "URWBookman-LightItalic", "C059-Roman", "C059-Italic",
                        "NimbusRoman-Regular"})
    paths.push_back(kUrw + s + ".otf");
  for (const char* s : {"DejaVuSans", "DejaVuSans-Bold", "DejaVuSans-Oblique", "DejaVuSansCondensed"})
    paths.push_back(kDejaVu + s + ".ttf");
  Workflow r = run_workflow(dir, paths);
  EXPECT_TRUE(r.plan["valid"].get<bool>()) << r.plan["issues"].dump();
  std::vector<std::string> families;
  for (const auto& c : r.candidates) families.push_back(c["suggested_family"]);
  EXPECT_EQ(families, (std::vector<std::string>{"Liberation Sans", "Cantarell", "URW Bookman", "C059", "Nimbus Roman",
                                                "DejaVu Sans"}));
  // Stops the test here if a face is missing, since the loop indexes the outputs by the position
  // of the path.
  ASSERT_EQ(r.outputs.size(), paths.size());
  Json before = oracle(dir, "read", paths);
  Json after = oracle(dir, "read", r.outputs);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(naming(after[i]), naming(before[i])) << paths[i];
    EXPECT_TRUE(ots_accepts(dir, r.outputs[i])) << r.outputs[i];
    // The report has to agree with the fonts: no property may be listed as changed when nothing
    // was.
    for (const auto& row : r.report["items"][i]["properties"])
      EXPECT_EQ(row["verdict"], "same") << paths[i] << row.dump();
  }
}

TEST(FamilyRepair, DefaultEditsRestoreDamagedCopies) {
  std::vector<std::string> liberation, cantarell, dejavu, bookman, open_sans;
  for (const char* s : {"Regular", "Bold", "Italic", "BoldItalic"}) liberation.push_back(kLiberation + s + ".ttf");
  for (const char* s : {"Thin", "Light", "Regular", "Bold"}) cantarell.push_back(kCantarell + s + ".otf");
  // Condensed faces whose style lives in name ID 17 only, under legacy families of their own.
  for (const char* s : {"Sans", "Sans-Bold", "SansCondensed", "SansCondensed-Bold"})
    dejavu.push_back(kDejaVu + "DejaVu" + s + ".ttf");
  // Styles held in name ID 2 under one legacy family.
  for (const char* s : {"Light", "LightItalic"}) bookman.push_back(kUrw + "URWBookman-" + s + ".otf");
  // Upright faces without the Regular bit, each i ^ 2 of its italic.
  std::vector<std::string> bookman_all;
  for (const char* s : {"Light", "Demi", "LightItalic", "DemiItalic"}) bookman_all.push_back(kUrw + "URWBookman-" + s + ".otf");
  // Condensed Light under the typographic family, Condensed Bold a legacy family of its own.
  for (const char* s : {"Light", "Bold", "CondLight", "CondLightItalic", "CondBold"})
    open_sans.push_back(kOpenSans + s + ".ttf");
  // Regular and Italic, Bold and Bold Italic trade their style bits.
  auto swapped = [](const std::vector<std::string>& paths, const Json& truth) {
    Json orders = Json::array();
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // Flipping bit 1 of the index pairs 0 with 2 and 1 with 3, so Bold (1) takes the bits of
      // Bold Italic (3) and the other way round. This needs the paths in the order upright,
      // upright, italic, italic; with another order the wrong faces would trade.
      const Json& other = truth[i ^ 2];
      orders.push_back({{"fs_selection", other["fs_selection"]}, {"mac_style", other["mac_style"]}});
    }
    return orders;
  };
  // Turns damage described for one font into the form that Case::damage has, with one order for
  // each face in the order of the intact fonts. The function is captured by value because the
  // returned lambda outlives this call.
  auto per_face = [](std::function<Json(const Json&)> f) {
    return [f](const std::vector<std::string>&, const Json& truth) {
      Json orders = Json::array();
      for (const auto& t : truth) orders.push_back(f(t));
      return orders;
    };
  };
  auto wrong_weight = per_face([](const Json& t) {
    int w = t["weight_class"];
    // The result always differs from the input: 700 becomes 400, 400 becomes 700, and 100 or 300
    // becomes 900. The order of weights in the family is broken too, not just the numbers.
    return Json{{"weight_class", w >= 600 ? 400 : w == 400 ? 700 : 900}};
  });
  // A null in "names" asks for that name to be removed. The inner lambda copies only the pointer,
  // which stays valid because the ids passed in are string literals.
  auto dropped = [&](const char* id) {
    return per_face([id](const Json&) { return Json{{"names", {{id, nullptr}}}}; });
  };
  // The family survives only in the Mac records.
  auto mac_family_only = per_face([](const Json& t) {
    // An extra name is given as platform, encoding, language, name ID and text; 1, 0, 0 stands for
    // Macintosh, Roman and English.
    return Json{{"names", {{"1", nullptr}}}, {"extra_names", {{1, 0, 0, 1, t["names"]["1"]}}}};
  });
  // The Windows subfamily lost while the Mac records name the typographic family and style.
  auto mac_style_only = per_face([](const Json& t) {
    // A font without name ID 16 or 17 already gives its typographic family or style in ID 1 or 2,
    // so those stand in.
    Json family = t["names"]["16"].is_null() ? t["names"]["1"] : t["names"]["16"];
    Json style = t["names"]["17"].is_null() ? t["names"]["2"] : t["names"]["17"];
    return Json{{"names", {{"2", nullptr}}}, {"extra_names", {{1, 0, 0, 1, family}, {1, 0, 0, 2, style}}}};
  });
  // Mac records of the basic names beside Windows ones, and the typographic family lost.
  auto mac_basic_names = per_face([](const Json& t) {
    Json extra = Json::array();
    for (const char* id : {"1", "2", "4", "6"}) extra.push_back({1, 0, 0, std::stoi(id), t["names"][id]});
    return Json{{"names", {{"16", nullptr}}}, {"extra_names", extra}};
  });
  // Names of control characters (a web font generator's output): only the Mac full names and the
  // Light faces' typographic names still say what the faces are.
  std::vector<std::string> open_sans_web;
  for (const char* s : {"Regular", "Bold", "Italic", "BoldItalic", "Light", "LightItalic"})
    open_sans_web.push_back(kOpenSans + s + ".ttf");
  auto unreadable_names = per_face([](const Json& t) {
    // "Webfont" is not in default_style's word list, so it cannot end up in a style name.
    std::string full = t["names"]["1"].get<std::string>() + " " + t["names"]["2"].get<std::string>() + " Webfont";
    return Json{{"names", {{"1", ".\x7f"}, {"2", ""}, {"4", ".\x7f"}, {"6", "\x7f"}}},
                {"extra_names", {{1, 0, 0, 1, ""}, {1, 0, 0, 2, "\x7f"}, {1, 0, 0, 4, full}}}};
  });
  // Legacy families written without blanks and glued to the style ("RobotoBold" / "Bold").
  auto glued_family = per_face([](const Json& t) {
    // With a name ID 16 present, ID 1 is taken to hold the style already ("Cantarell Light"
    // becomes "CantarellLight"). Without one the style is added first, so "Cantarell" and "Bold"
    // give "CantarellBold".
    std::string glued = t["names"]["1"].get<std::string>() + (t["names"]["16"].is_null() ? t["names"]["2"].get<std::string>() : "");
    glued.erase(std::remove(glued.begin(), glued.end(), ' '), glued.end());
    return Json{{"names", {{"1", glued}}}};
  });
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    // Must return one order for each path, in the same order, because the loop below adds source
    // and output by index.
    std::function<Json(const std::vector<std::string>&, const Json&)> damage;
    // The number of candidates detection should find. Even where it is 2, each face is still
    // expected to get its intact names back.
    std::size_t groups = 1;
    // The Mac records must come out just as the damaged copy has them, even though the Windows
    // names are repaired.
    bool mac_pair_stays = false;
    bool postscript_lost = false;  // the damage leaves no trace of the PostScript names
  };
  std::vector<Case> cases = {
      {"swapped style bits", liberation, swapped},  {"swapped style bits", bookman_all, swapped},
      {"wrong weight classes", liberation, wrong_weight},
      {"wrong weight classes", cantarell, wrong_weight}, {"no name ID 1", liberation, dropped("1")},
      {"no name ID 2", liberation, dropped("2")},   {"no name ID 16", cantarell, dropped("16")},
      {"no name ID 17", cantarell, dropped("17")},  {"no name ID 17", dejavu, dropped("17"), 2},
      {"no name ID 2", bookman, dropped("2")},     {"no Windows name ID 1", bookman, mac_family_only},
      // the spaced family is left only in the CFF family name and the Mac full name
      {"no name ID 1", bookman, dropped("1")},     {"no name ID 16", open_sans, dropped("16"), 2},
      {"no name ID 2", open_sans, dropped("2"), 2},
      {"no Windows name ID 2", cantarell, mac_style_only, 1, true}, {"no name ID 16, Mac basic names", cantarell, mac_basic_names},
      {"names of control characters", open_sans_web, unreadable_names, 1, false, true},
      {"legacy families glued to the style", cantarell, glued_family},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    // Each case has its own folder because the copies keep the file names of their sources, and
    // several cases use the same fonts. The names are kept since default_style falls back on the
    // file name.
    fs::path dir = test_folder() / ("case" + std::to_string(k));
    fs::create_directories(dir);
    Json truth = oracle(dir, "read", c.paths);
    Json orders = c.damage(c.paths, truth);
    std::vector<std::string> copies;
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      copies.push_back((dir / fs::path(c.paths[i]).filename()).string());
      orders[i]["source"] = c.paths[i];
      orders[i]["output"] = copies.back();
    }
    oracle(dir, "break", orders);
    Workflow r = run_workflow(dir, copies);
    EXPECT_TRUE(r.plan["valid"].get<bool>()) << c.what << r.plan["issues"].dump();
    // A wrong number of groups ends the whole test, so the cases after it do not run; the other
    // mismatches are recorded and the loop goes on.
    ASSERT_EQ(r.candidates.size(), c.groups) << c.what << r.candidates.dump();
    Json after = oracle(dir, "read", r.outputs), damaged = oracle(dir, "read", copies);
    for (std::size_t i = 0; i < copies.size(); ++i) {
      // The intact fonts, with the macStyle width bits that follow the width class.
      Json want = naming(truth[i]);
      // 0x20 is the condensed bit of macStyle and 0x40 the extended one. Both are cleared and set
      // again from the width class: a Bold at width 3 is expected to have 0x21, and at width 5
      // just 0x01.
      unsigned width = want["width_class"], mac = want["mac_style"].get<unsigned>() & ~0x60u;
      want["mac_style"] = mac | (width < 5 ? 0x20u : width > 5 ? 0x40u : 0u);
      if (c.postscript_lost) {
        EXPECT_TRUE(std::regex_match(after[i]["names"]["6"].get<std::string>(), std::regex("OpenSans-[A-Za-z]+")))
            << after[i]["names"]["6"];
        // Only the form of the PostScript name can be checked here. Copying the result into the
        // expected value lets the comparison below still cover the other names.
        want["names"]["6"] = after[i]["names"]["6"];
      }
      EXPECT_EQ(naming(after[i]), want) << c.what << " " << copies[i];
      if (c.mac_pair_stays) EXPECT_EQ(after[i]["mac_names"], damaged[i]["mac_names"]) << c.what << " " << copies[i];
      EXPECT_TRUE(ots_accepts(dir, r.outputs[i])) << r.outputs[i];
      // No record that neither the damaged copy nor the intact font has.
      for (const auto& key : after[i]["records"])
        if (std::find(damaged[i]["records"].begin(), damaged[i]["records"].end(), key) == damaged[i]["records"].end())
          EXPECT_NE(std::find(truth[i]["records"].begin(), truth[i]["records"].end(), key), truth[i]["records"].end())
              << c.what << " " << copies[i] << " gains " << key.dump();
      // The report names every name the repair changed.
      for (const auto& row : r.report["items"][i]["properties"]) {
        std::string key = row["key"];
        // Only rows such as "name_4" matter here; cutting the five characters of the prefix leaves
        // the ID used as the key in "names".
        if (key.rfind("name_", 0) != 0) continue;
        std::string id = key.substr(5);
        // These lookups add a null entry for an ID the font lacks, so they have to come after the
        // comparison of the whole naming above.
        if (damaged[i]["names"][id] != after[i]["names"][id])
          EXPECT_EQ(row["verdict"], "changed") << c.what << " " << copies[i] << row.dump();
      }
    }
  }
}

TEST(FamilyRepair, TheTypedStyleIsWhatIsWrittenAndTheBitsFollowIt) {
  fs::path dir = test_folder();
  // A Regular with stray italic bits and an Italic whose bits say upright.
  fs::path regular = dir / "Regular.ttf", italic = dir / "Italic.ttf";
  oracle(dir, "break",
         Json::array({{{"source", kLiberation + "Regular.ttf"}, {"output", regular.string()}, {"fs_selection", 1}, {"mac_style", 2}},
                      {{"source", kLiberation + "Italic.ttf"}, {"output", italic.string()}, {"fs_selection", 64}, {"mac_style", 0}}}));
  Json faces = engine_json(dir, {"family", "inspect", regular.string(), italic.string(), "--json"});
  struct Case {
    std::string regular_style, italic_style;
    // The masks keep italic (0x01), bold (0x20) and regular (0x40) of fsSelection, and bold (1)
    // and italic (2) of macStyle.
    unsigned regular_bits, italic_bits;  // fsSelection & 0x61, then macStyle & 3, as one number
    std::string regular_ps;
  };
  // Bold Italic is 0x21 and 3, packed as 0x2103; Regular is 0x40 and 0, packed as 0x4000. So a
  // regular bit left beside bold or italic fails the test as much as a missing bit does.
  std::vector<Case> cases = {
      {"Regular", "Italic", 0x40 << 8 | 0, 0x01 << 8 | 2, "LiberationSans"},
      // what the user types wins over the source's names too
      {"Bold", "Bold Italic", 0x20 << 8 | 1, 0x21 << 8 | 3, "LiberationSans-Bold"},
  };
  for (const Case& c : cases) {
    // Both cases write to the same folder. Without this, a failed write would leave the first
    // case's report and fonts to be read as the second's.
    fs::remove_all(dir / "out");
    Json edits = {{{"face_id", faces[0]["face_id"]}, {"family_name", "Liberation Sans"}, {"style_name", c.regular_style}},
                  {{"face_id", faces[1]["face_id"]}, {"family_name", "Liberation Sans"}, {"style_name", c.italic_style}}};
    Workflow r = run_workflow(dir, {regular.string(), italic.string()}, edits);
    ASSERT_TRUE(r.plan["valid"].get<bool>()) << r.plan["issues"].dump();
    EXPECT_EQ(r.plan["faces"][0]["style_name"], c.regular_style);
    // The source still has its stray italic bits, so this shows that the typed style decides the
    // slope and not the flags.
    EXPECT_EQ(r.plan["faces"][0]["slope"], "upright");
    EXPECT_EQ(r.plan["faces"][1]["style_name"], c.italic_style);
    Json after = oracle(dir, "read", r.outputs);
    auto bits = [](const Json& f) { return (f["fs_selection"].get<unsigned>() & 0x61) << 8 | (f["mac_style"].get<unsigned>() & 3); };
    EXPECT_EQ(bits(after[0]), c.regular_bits) << c.regular_style;
    EXPECT_EQ(bits(after[1]), c.italic_bits) << c.italic_style;
    EXPECT_EQ(after[0]["names"]["2"], c.regular_style == "Regular" ? "Regular" : "Bold");
    // The Regular's PostScript name is the bare family, without a "-Regular" at its end.
    EXPECT_EQ(after[0]["names"]["6"], c.regular_ps);
  }
}

TEST(FamilyRepair, AnItalicMarkedObliqueKeepsTheMarkWhileItsStyleSaysItalic) {
  fs::path dir = test_folder();
  // Italics drawn as slanted romans, with the oblique bit beside the italic one.
  fs::path marked = dir / "Marked.ttf", named = dir / "NamedOblique.ttf";
  oracle(dir, "break",
         Json::array({{{"source", kLiberation + "Italic.ttf"}, {"output", marked.string()}, {"fs_selection", 0x201}, {"os2_version", 4}},
                      {{"source", kLiberation + "Italic.ttf"}, {"output", named.string()}, {"fs_selection", 0x201}, {"os2_version", 4},
                       {"names", {{"2", "Oblique"}, {"4", "Liberation Sans Oblique"}}}}}));
  struct Case {
    fs::path font;
    const char* typed;  // null: the page's default edits
    unsigned fs_selection;
  };
  // The first and the last case both end up as Italic with the mark in the source. The first keeps
  // it because the names said Italic all along; the last loses it because typing Italic takes back
  // a style that was named Oblique.
  std::vector<Case> cases = {
      {marked, nullptr, 0x201},
      {marked, "Oblique", 0x201},
      {named, "Italic", 0x001},  // the user calls it Italic now
  };
  for (const Case& c : cases) {
    fs::remove_all(dir / "out");
    // A null value makes run_workflow build the page's default edits.
    Json edits = nullptr;
    if (c.typed) {
      Json faces = engine_json(dir, {"family", "inspect", c.font.string(), "--json"});
      edits = {{{"face_id", faces[0]["face_id"]}, {"family_name", "Liberation Sans"}, {"style_name", c.typed}}};
    }
    Workflow r = run_workflow(dir, {c.font.string()}, edits);
    ASSERT_TRUE(r.plan["valid"].get<bool>()) << r.plan["issues"].dump();
    Json after = oracle(dir, "read", r.outputs);
    // The mask also covers bold and regular, so either of them turning up beside the italic bit
    // fails the test.
    EXPECT_EQ(after[0]["fs_selection"].get<unsigned>() & 0x261, c.fs_selection) << c.font << " " << (c.typed ? c.typed : "");
  }
}

// Namings that families really ship, which say nothing inconsistent.
TEST(FamilyRepair, IntactNamingsSpeltTheirOwnWayStay) {
  std::vector<std::string> liberation;
  for (const char* s : {"Regular", "Bold", "Italic", "BoldItalic"}) liberation.push_back(kLiberation + s + ".ttf");
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    Json change;  // made to every face
  };
  // All four Liberation faces share the unspaced spelling, so it counts as the family's own way
  // and stays. The test after this one has a single face that differs, and there the spelling is
  // changed.
  std::vector<Case> cases = {
      {"a Windows family written without blanks", liberation, {{"names", {{"1", "LiberationSans"}, {"16", "Liberation Sans"}}}}},
      {"a full name of its own", {kLiberation + "Bold.ttf"}, {{"names", {{"4", "Liberation Sans Std Bold"}}}}},
      {"a Condensed at width class 1", {kDejaVu + "DejaVuSansCondensed.ttf"}, {{"width_class", 1}}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    fs::path dir = test_folder() / ("case" + std::to_string(k));
    fs::create_directories(dir);
    Json orders = Json::array();
    std::vector<std::string> copies;
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      copies.push_back((dir / fs::path(c.paths[i]).filename()).string());
      // A fresh copy for each face, so that one face's source and output do not get into the
      // shared change.
      Json order = c.change;
      order["source"] = c.paths[i];
      order["output"] = copies.back();
      orders.push_back(order);
    }
    oracle(dir, "break", orders);
    Workflow r = run_workflow(dir, copies);
    ASSERT_TRUE(r.plan["valid"].get<bool>()) << c.what << r.plan["issues"].dump();
    // The expected naming is read from the changed copies and not from the installed fonts,
    // because here the change itself has to survive.
    Json before = oracle(dir, "read", copies), after = oracle(dir, "read", r.outputs);
    for (std::size_t i = 0; i < copies.size(); ++i) {
      Json want = naming(before[i]), got = naming(after[i]);
      // a typographic family gains the subfamily its legacy names already give
      if (!want["names"]["16"].is_null() && want["names"]["17"].is_null()) want["names"]["17"] = want["names"]["2"];
      EXPECT_EQ(got, want) << c.what << " " << copies[i];
    }
  }
}

TEST(FamilyRepair, OneFaceWrittenWithoutBlanksTakesItsFamilysSpelling) {
  fs::path dir = test_folder();
  Json orders = Json::array();
  std::vector<std::string> copies;
  for (const char* s : {"Regular", "Bold", "Italic", "BoldItalic"}) {
    copies.push_back((dir / (std::string("LiberationSans-") + s + ".ttf")).string());
    Json names = {{"16", "Liberation Sans"}};
    // Only the Regular loses the blank in its legacy family; the other three outvote it, and name
    // ID 16 has the blank in all four.
    if (std::string(s) == "Regular") names["1"] = "LiberationSans";
    orders.push_back({{"source", kLiberation + s + ".ttf"}, {"output", copies.back()}, {"names", names}});
  }
  oracle(dir, "break", orders);
  Workflow r = run_workflow(dir, copies);
  ASSERT_TRUE(r.plan["valid"].get<bool>()) << r.plan["issues"].dump();
  for (const auto& face : oracle(dir, "read", r.outputs)) EXPECT_EQ(face["names"]["1"], "Liberation Sans");
}

TEST(FamilyRepair, AThinAt250KeepsItsClass) {
  fs::path dir = test_folder();
  fs::path thin = dir / "Cantarell-Thin.otf";
  // 250 is not the usual 100 of a Thin, but it still lies below the Light's 300, so the weights
  // keep their order and there is nothing to put right.
  oracle(dir, "break", Json::array({{{"source", kCantarell + "Thin.otf"}, {"output", thin.string()}, {"weight_class", 250}}}));
  Workflow r = run_workflow(dir, {thin.string(), kCantarell + "Light.otf", kCantarell + "Regular.otf"});
  ASSERT_TRUE(r.plan["valid"].get<bool>()) << r.plan["issues"].dump();
  Json after = oracle(dir, "read", r.outputs);
  EXPECT_EQ(after[0]["weight_class"], 250);
  EXPECT_EQ(after[1]["weight_class"], 300);
}

TEST(FamilyRepair, WebFontMetadataAndPrivateBlocksSurvive) {
  fs::path dir = test_folder();
  const std::string meta = "<?xml version=\"1.0\"?><metadata version=\"1.0\"><uniqueid id=\"test\"/></metadata>";
  std::vector<std::string> copies;
  Json orders = Json::array();
  for (std::string flavor : {"woff", "woff2"}) {
    copies.push_back((dir / ("Bold." + flavor)).string());
    // The regular bit (64) on a Bold gives the repair something to change, so the blocks have to
    // survive a real edit of the font.
    orders.push_back({{"source", kLiberation + "Bold.ttf"}, {"output", copies.back()}, {"flavor", flavor},
                      {"fs_selection", 64}, {"woff_metadata", meta}, {"woff_private", "private " + flavor}});
  }
  oracle(dir, "break", orders);
  Json faces = engine_json(dir, {"family", "inspect", copies[0], copies[1], "--json"});
  Json edits = Json::array();
  for (std::size_t i = 0; i < 2; ++i)
    edits.push_back({{"face_id", faces[i]["face_id"]}, {"family_name", i ? "Liberation Sans Web" : "Liberation Sans"},
                     {"style_name", "Bold"}});
  Workflow r = run_workflow(dir, copies, edits);
  Json after = oracle(dir, "read", r.outputs);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(r.report["items"][i]["status"], "note") << r.report["items"][i].dump();
    EXPECT_EQ(after[i]["woff_metadata"], meta) << r.outputs[i];
    EXPECT_EQ(after[i]["woff_private"], i ? "private woff2" : "private woff") << r.outputs[i];
    // Shows that the wrong bit was in fact replaced by bold, and that the blocks checked above
    // came through that change.
    EXPECT_EQ(after[i]["fs_selection"].get<unsigned>() & 0x61, 0x20u);
  }
}

}  // namespace
}  // namespace cindral::test
