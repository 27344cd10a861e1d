/*
 * Turns a session's face records and the user's edits into one plan of names, classes and style
 * bits, with the issues that qualify or block it. Each face is first named by itself from its
 * words and stored values, then settle_batch adjusts the faces against each other, and only then
 * are issues and collisions gathered. The face records, stored values, namings and planned faces
 * run in parallel, so one index means the same face in all of them. A fault in the session's shape
 * is an error, while a fault in a face is an issue inside a returned plan.
 */
#include "family/plan.h"

#include <algorithm>
#include <tuple>

#include "family/face_facts.h"
#include "family/naming.h"
#include "family/style_words.h"
#include "io/file.h"
#include "naming/name_table.h"
#include "util/digest.h"
#include "util/parallel.h"

namespace cindral::family {

namespace {

// The `blocking` member decides whether plan_family marks the plan valid; `params` holds the
// values of the message.
Json issue(const std::string& code, const std::vector<std::string>& faces, Json params,
           bool blocking) {
  return Json{{"code", code}, {"face_ids", faces}, {"params", std::move(params)},
              {"blocking", blocking}};
}

// Text that is only blanks counts as absent, so an empty ID 16 falls through to ID 1. The fallback
// is returned as given, without collapsing its blanks.
std::string nonempty_or(const std::optional<std::string>& a, const std::optional<std::string>& b,
                        const std::string& fallback) {
  if (a && !collapse_spaces(*a).empty()) return collapse_spaces(*a);
  if (b && !collapse_spaces(*b).empty()) return collapse_spaces(*b);
  return fallback;
}

// Sort order for menus: upright, then italic, then whatever else, which puts oblique last.
int slope_rank(const std::string& s) { return s == "upright" ? 0 : s == "italic" ? 1 : 2; }

std::string norm_style(const std::string& s) { return lower_ascii(join_words(name_words(s))); }

using Edit = std::pair<std::string, std::string>;

// The family and style a face is planned under: the user's edit as typed, else its own names,
// with the slope word its names give elsewhere joined to a style that lacks one.
std::pair<std::string, std::string> face_names(const Json& facts, const std::optional<Edit>& edit) {
  // An edit replaces both names at once and gets neither a fallback nor a slope word, so a face
  // whose hint is italic is planned upright when the user types "Bold".
  if (edit) return {collapse_spaces(edit->first), collapse_spaces(edit->second)};
  // The typographic name goes before the legacy one because ID 1 may carry style words: "Lato" of
  // ID 16 is wanted, not "Lato Black" of ID 1. The file's stem serves only when both are blank.
  std::string family = nonempty_or(opt_member(facts, "name_16"), opt_member(facts, "name_1"),
                                   join_words(name_words(path_stem(str_member(facts, "path")))));
  std::string style = nonempty_or(opt_member(facts, "name_17"), opt_member(facts, "name_2"), "Regular");
  std::string hint = str_member(facts, "slope_hint", "upright");
  // name_face takes the slope from the style's words alone, so without this step an italic face
  // whose style says just "Bold" would lose its italic bits. With the hint "italic" it becomes
  // "Bold Italic".
  if (!parse_style(style).slope && (hint == "italic" || hint == "oblique"))
    style += hint == "oblique" ? " Oblique" : " Italic";
  return {family, style};
}

// Enters all eight IDs, with an empty optional for a name the face lacks. A missing number reads
// as 0, which lies outside the valid weight and width classes, so name_face takes the class from
// the words or a default.
StoredNaming stored_naming(const Json& facts) {
  StoredNaming s;
  for (auto id : kFamilyNameIds) s.names[id] = opt_member(facts, ("name_" + std::to_string(id)).c_str());
  s.weight_class = int_member(facts, "weight_class", 0);
  s.width_class = int_member(facts, "width_class", 0);
  s.fs_selection = int_member(facts, "fs_selection", 0);
  s.mac_style = int_member(facts, "mac_style", 0);
  s.os2_version = int_member(facts, "os2_version", 0);
  return s;
}

// Markers of the source names that the planned names no longer carry.
std::vector<std::string> removed_markers(const Json& facts, const NameMap& names) {
  std::vector<std::string> removed;
  // A marker counts as kept when any planned name still has it, whichever ID it came from, and
  // case is ignored. One found in several source names is listed once, in the spelling met first.
  for (const char* key : {"name_1", "name_2", "name_4", "name_16", "name_17"})
    if (auto s = opt_member(facts, key))
      for (auto& m : release_markers(*s)) {
        std::string lm = lower_ascii(m);
        bool kept = false;
        for (auto& [id, text] : names)
          if (text)
            for (auto& pm : release_markers(*text)) kept = kept || lower_ascii(pm) == lm;
        if (!kept && std::none_of(removed.begin(), removed.end(),
                                  [&](const std::string& r) { return lower_ascii(r) == lm; }))
          removed.push_back(m);
      }
  return removed;
}

// The issues of one planned face: blocking codes first, then notes.
void face_issues(const Json& facts, const StoredNaming& stored, const FaceNaming& n,
                 std::vector<Json>& blocking, std::vector<Json>& notes) {
  // Reads the settled values of `n`, so it has to run after settle_batch and before planned_face
  // moves the names out.
  std::string id = str_member(facts, "face_id");
  // A name of control characters or blanks is no name.
  if (!name_has_text(n.family) || !name_has_text(n.style))
    blocking.push_back(issue("family_empty_name", {id},
                             {{"family_name", n.family}, {"style_name", n.style}}, true));
  // ID 6 always holds a value after name_face, but the text is empty when no stored name fits and
  // neither family nor style has an ASCII letter or digit, as with names wholly in Cyrillic.
  if (n.names.at(6)->empty())
    blocking.push_back(issue("family_postscript_empty", {id}, Json::object(), true));
  for (const auto& code : n.notes) {
    // name_face adds just two note codes, so a code that is not the weight one is the width one.
    // "before" is the stored class and "after" the planned one.
    bool weight = code == "family_weight_fallback";
    notes.push_back(issue(code, {id},
                          {{"before", weight ? stored.weight_class : stored.width_class},
                           {"after", weight ? n.weight_class : n.width_class}},
                          false));
  }
  // The WWS bit of fsSelection is defined from OS/2 version 4 on, so an older table cannot say
  // that the family holds only weight, width and slope words. A face with other words would not
  // carry that bit anyway.
  if (stored.os2_version < 4 && n.non_wws.empty())
    notes.push_back(issue("family_old_os2_wws", {id}, {{"version", stored.os2_version}}, false));
  auto flag = facts.find("slope_flags_missing");
  // Reported only when the planned style slopes: an edit to an upright style leaves nothing to
  // infer. The flag must be the JSON value true, and an angle that is missing or not a number is
  // given as 0.
  if (n.sloped && flag != facts.end() && *flag == Json(true)) {
    auto angle = facts.find("italic_angle");
    notes.push_back(issue("family_slope_inferred", {id},
                          {{"slope", n.slope},
                           {"italic_angle", angle != facts.end() && angle->is_number()
                                                ? angle->get<double>()
                                                : 0.0}},
                          false));
  }
  auto removed = removed_markers(facts, n.names);
  if (!removed.empty())
    notes.push_back(issue("family_marker_removed", {id}, {{"markers", removed}}, false));
}

// Takes `n` by value and moves its names out. The notes and parsed words are dropped here, so
// face_issues must have read the notes before; the `issues` of the result are filled at the end of
// plan_family.
PlannedFace planned_face(const Json& facts, FaceNaming n) {
  PlannedFace p;
  p.facts = facts;
  p.face_id = str_member(facts, "face_id");
  p.path = str_member(facts, "path");
  p.family = n.family;
  p.style = n.style;
  p.slope = n.slope;
  p.names = std::move(n.names);
  p.unwritten = std::move(n.unwritten);
  p.weight_class = n.weight_class;
  p.width_class = n.width_class;
  p.fs_selection = n.fs_selection;
  p.mac_style = n.mac_style;
  p.non_wws = std::move(n.non_wws);
  p.bold = n.bold;
  return p;
}

Json menu_style(const PlannedFace& f, const std::string& style) {
  return Json{{"face_id", f.face_id},         {"style", style},
              {"postscript_name", *f.names.at(6)}, {"weight_class", f.weight_class},
              {"width_class", f.width_class}, {"slope", f.slope}};
}

// Menus in order of first face; entries by width, weight, slope and name.
Json menu(const std::vector<PlannedFace>& faces, std::uint16_t family_id, std::uint16_t style_id) {
  // `keys` and `groups` grow together, one key per group. The groups hold pointers into `faces`,
  // which must not change while the menu is built.
  std::vector<std::string> keys;
  std::vector<std::vector<const PlannedFace*>> groups;
  for (const auto& f : faces) {
    std::string key = lower_ascii(*f.names.at(family_id));
    auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) keys.push_back(key), groups.push_back({&f});
    else groups[std::size_t(it - keys.begin())].push_back(&f);
  }
  Json out = Json::array();
  for (auto& g : groups) {
    std::stable_sort(g.begin(), g.end(), [&](const PlannedFace* a, const PlannedFace* b) {
      return std::make_tuple(a->width_class, a->weight_class, slope_rank(a->slope),
                             *a->names.at(style_id)) <
             std::make_tuple(b->width_class, b->weight_class, slope_rank(b->slope),
                             *b->names.at(style_id));
    });
    Json styles = Json::array();
    for (const auto* f : g) styles.push_back(menu_style(*f, *f->names.at(style_id)));
    // The heading is the spelling of the first face after sorting, so where "Lato" and "LATO"
    // share a menu the narrowest and lightest face decides.
    out.push_back(Json{{"family", *g.front()->names.at(family_id)}, {"styles", styles}});
  }
  return out;
}

Json opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

// Returns an error only for a session of the wrong shape. Everything wrong with a face itself
// becomes an issue, so that the caller still gets a full plan to show.
Result<FamilyPlanResult> plan_family(const Json& session, const PlanOptions& options) {
  auto bad = [](const std::string& reason) {
    return make_error("invalid_family_request", {{"reason", reason}});
  };
  if (!session.is_object()) return bad("not_an_object");
  auto faces_it = session.find("faces");
  if (faces_it == session.end() || !faces_it->is_array()) return bad("faces");
  // Only the ID and the path are required here; the other members are read through accessors that
  // fall back when one is missing or mistyped.
  for (const auto& f : *faces_it)
    if (!f.is_object() || !f.contains("face_id") || !f["face_id"].is_string() ||
        !f.contains("path") || !f["path"].is_string())
      return bad("face");
  // The last edit of a face wins. Edits that are not an array, and elements that are not objects,
  // are passed over without an error.
  std::map<std::string, std::pair<std::string, std::string>> edits;
  auto edits_it = session.find("edits");
  if (edits_it != session.end() && edits_it->is_array())
    for (const auto& e : *edits_it)
      if (e.is_object())
        edits[str_member(e, "face_id")] = {str_member(e, "family_name"), str_member(e, "style_name")};

  FamilyPlanResult r;
  std::vector<Json> issues;
  const Json& faces = *faces_it;

  // Sources that changed since they were inspected.
  std::vector<bool> changed(faces.size(), false);
  // The elements of a vector<bool> share storage, so the first callback returns its answer and
  // leaves the writing to the second.
  if (options.check_sources) {
    run_ordered<bool>(
        faces.size(),
        [&](std::size_t i) {
          // A file that cannot be read counts as changed, since the plan's facts can no longer be
          // matched to it.
          auto bytes = read_file(str_member(faces[i], "path"));
          return !bytes || sha256_hex(*bytes) != str_member(faces[i], "source_sha256");
        },
        [&](std::size_t i, bool& c) { changed[i] = c; });
  }
  std::vector<StoredNaming> stored;
  std::vector<FaceNaming> named;
  for (const auto& f : faces) {
    auto e = edits.find(str_member(f, "face_id"));
    auto [family, style] = face_names(f, e == edits.end() ? std::nullopt : std::optional(e->second));
    stored.push_back(stored_naming(f));
    named.push_back(name_face(family, style, stored.back()));
  }
  // Needs all faces named first, and must come before the issues and keys below: it may still
  // change weight classes, legacy pairs and PostScript names.
  settle_batch(named, stored);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    std::string id = str_member(faces[i], "face_id");
    if (changed[i] || options.changed.count(id))
      issues.push_back(issue("family_source_changed", {id}, Json::object(), true));
    if (faces[i].contains("variable") && faces[i]["variable"] == Json(true))
      issues.push_back(issue("family_variable_unsupported", {id}, Json::object(), true));
    std::vector<Json> blocking, notes;
    face_issues(faces[i], stored[i], named[i], blocking, notes);
    issues.insert(issues.end(), blocking.begin(), blocking.end());
    issues.insert(issues.end(), notes.begin(), notes.end());
    // named[i] is spent after this line; from here on the planned values are read from r.faces.
    r.faces.push_back(planned_face(faces[i], std::move(named[i])));
  }

  // Styles named twice in one typographic family, and slots taken twice in a legacy family.
  auto duplicates = [&](auto key_of, auto params_of) {
    // The map alone would give the groups sorted by key; `order` keeps them in the order of their
    // first face, so the issues follow the batch.
    std::map<std::string, std::vector<std::size_t>> seen;
    std::vector<std::string> order;
    for (std::size_t i = 0; i < r.faces.size(); ++i) {
      std::string k = key_of(r.faces[i]);
      if (!seen.count(k)) order.push_back(k);
      seen[k].push_back(i);
    }
    std::vector<std::vector<std::size_t>> out;
    for (const auto& k : order)
      if (seen[k].size() > 1) out.push_back(seen[k]);
    for (const auto& group : out) {
      std::vector<std::string> ids;
      for (auto i : group) ids.push_back(r.faces[i].face_id);
      // One issue covers the whole group, with the names as the group's first face spells them.
      issues.push_back(issue("family_duplicate_style", ids, params_of(r.faces[group[0]]), true));
    }
    return out.size();
  };
  // The line break keeps family and style apart, so "Lato Black" with "Italic" does not equal
  // "Lato" with "Black Italic".
  auto typo_key = [](const PlannedFace& f) {
    return lower_ascii(*f.names.at(16)) + "\n" + norm_style(*f.names.at(17));
  };
  std::set<std::string> typo_dups;
  {
    // The repeated typographic keys are collected before either pass, because the legacy pass
    // needs them to leave those faces out.
    std::map<std::string, int> count;
    for (const auto& f : r.faces) ++count[typo_key(f)];
    for (auto& [k, n] : count)
      if (n > 1) typo_dups.insert(k);
  }
  duplicates(typo_key, [](const PlannedFace& f) {
    return Json{{"style", *f.names.at(17)}, {"family", *f.names.at(16)}};
  });
  // Different typographic names can still meet in one legacy slot: without stored names, "Lato"
  // "Black" and "Lato Black" "Regular" both become "Lato Black" "Regular". A face already in a
  // typographic duplicate gets a key made from its own ID and so forms no group here.
  duplicates(
      [&](const PlannedFace& f) {
        // A pair already reported as a duplicate style is not reported again.
        if (typo_dups.count(typo_key(f))) return "\x01" + f.face_id;
        return lower_ascii(*f.names.at(1)) + "\n" + lower_ascii(*f.names.at(2));
      },
      [](const PlannedFace& f) { return Json{{"style", *f.names.at(2)}, {"family", *f.names.at(1)}}; });

  // Legacy families without a weight from 300 to 500 in their Regular and Italic slots.
  {
    std::map<std::string, std::vector<std::size_t>> legacy;
    for (std::size_t i = 0; i < r.faces.size(); ++i)
      legacy[lower_ascii(*r.faces[i].names[1])].push_back(i);
    for (const auto& [k, members] : legacy) {
      // Both bounds count, so a Light of class 300 is enough. Bold faces sit in other slots and
      // are neither counted nor reported: "Lato Black" with a Regular and an Italic of class 900
      // gives two notes.
      bool has_middle = std::any_of(members.begin(), members.end(), [&](std::size_t i) {
        return !r.faces[i].bold && r.faces[i].weight_class >= 300 && r.faces[i].weight_class <= 500;
      });
      if (has_middle) continue;
      for (auto i : members)
        if (!r.faces[i].bold)
          issues.push_back(issue("family_legacy_slot_fallback", {r.faces[i].face_id},
                                 {{"weight", r.faces[i].weight_class}}, false));
    }
  }

  // PostScript names: the first face that proposes a name holds it within the batch.
  Json collisions = Json::array();
  // Compared without case. The holder stays the first face, so a third face of the same name is
  // reported against the first and not the second. Empty names are skipped, having their own
  // blocking issue.
  std::map<std::string, std::size_t> holder;
  for (std::size_t i = 0; i < r.faces.size(); ++i) {
    const auto& f = r.faces[i];
    if (f.names.at(6)->empty()) continue;
    std::string key = lower_ascii(*f.names.at(6));
    auto h = holder.find(key);
    if (h == holder.end()) {
      holder[key] = i;
      continue;
    }
    const auto& other = r.faces[h->second];
    collisions.push_back(Json{{"postscript_name", *f.names.at(6)},
                              {"source_kind", "batch"},
                              {"proposed_face_id", f.face_id},
                              {"proposed_path", f.path},
                              {"conflicting_face_id", other.face_id},
                              {"conflicting_path", other.path},
                              {"conflicting_display_label", *other.names.at(4)}});
    issues.push_back(issue("family_collision_batch", {f.face_id, other.face_id},
                           {{"postscript_name", *f.names.at(6)}}, true));
  }
  // "not_run" stays when the session has no scan object, and then no scan issue is raised. A scan
  // object without a status counts as failed.
  std::string scan_status = "not_run";
  auto scan = session.find("installed_scan");
  if (scan != session.end() && scan->is_object()) {
    scan_status = str_member(*scan, "status", "failed");
    auto fonts = scan->find("fonts");
    // The fonts listed are compared even when the scan is not complete, since a match found in
    // part of the list is still a match.
    if (fonts != scan->end() && fonts->is_array())
      for (const auto& f : r.faces)
        for (const auto& inst : *fonts) {
          if (!inst.is_object()) continue;
          std::string ps = str_member(inst, "postscript_name");
          auto path = opt_member(inst, "path");
          if (ps.empty() || lower_ascii(ps) != lower_ascii(*f.names.at(6))) continue;
          // A planned font may itself be among the installed ones and must not clash with itself.
          // Paths are compared as spelt, and an entry without a path counts as another font.
          if (path && *path == f.path) continue;  // the source itself
          collisions.push_back(Json{{"postscript_name", *f.names.at(6)},
                                    {"source_kind", "installed"},
                                    {"proposed_face_id", f.face_id},
                                    {"proposed_path", f.path},
                                    {"conflicting_face_id", nullptr},
                                    {"conflicting_path", opt(path)},
                                    {"conflicting_display_label", opt(opt_member(inst, "display_label"))}});
          // A clash with an installed font does not block, unlike one within the batch.
          issues.push_back(issue("family_collision_installed", {f.face_id},
                                 {{"postscript_name", *f.names.at(6)}}, false));
        }
    if (scan_status != "complete") {
      std::vector<std::string> all;
      for (const auto& f : r.faces) all.push_back(f.face_id);
      issues.push_back(issue("family_collision_scan_incomplete", all, {{"status", scan_status}}, false));
    }
  }

  // An empty batch is not valid even without issues. This has to follow the last issue added
  // above, or a blocking one would be missed.
  r.valid = !r.faces.empty();
  for (const auto& i : issues)
    if (i["blocking"].get<bool>()) r.valid = false;
  Json plan_faces = Json::array();
  // A face's copy of an issue names that face alone: the plan's list says who else it concerns,
  // and a copy naming every face would grow with the square of a large family.
  for (auto& f : r.faces) {
    for (const auto& i : issues)
      for (const auto& id : i["face_ids"])
        if (id == f.face_id) {
          Json own = i;
          own["face_ids"] = Json::array({f.face_id});
          f.issues.push_back(std::move(own));
          // Stops at the first match so that a face gets at most one copy of an issue.
          break;
        }
    Json names = Json::object();
    // All eight IDs appear, with null for a name the plan leaves out, such as 21 and 22 of a face
    // with only weight, width and slope words. The `unwritten` IDs appear with their text too;
    // that set itself is carried only in r.faces.
    for (auto id : kFamilyNameIds) names["name_" + std::to_string(id)] = opt(f.names[id]);
    plan_faces.push_back(Json{{"face_id", f.face_id},
                              {"path", f.path},
                              {"family_name", f.family},
                              {"style_name", f.style},
                              {"names", names},
                              {"weight_class", f.weight_class},
                              {"width_class", f.width_class},
                              {"slope", f.slope},
                              {"non_wws", f.non_wws},
                              {"fs_selection", f.fs_selection},
                              {"mac_style", f.mac_style},
                              {"issues", f.issues}});
  }
  // The same faces are grouped twice: "Black" under "Lato" in the typographic menu can be
  // "Regular" under "Lato Black" in the legacy one.
  r.plan = Json{{"faces", plan_faces},
                {"typographic_menu", menu(r.faces, 16, 17)},
                {"legacy_menu", menu(r.faces, 1, 2)},
                {"issues", issues},
                {"collisions", collisions},
                {"installed_scan_status", scan_status},
                {"valid", r.valid}};
  return r;
}

}  // namespace cindral::family
