#include "family/plan.h"

#include <algorithm>
#include <tuple>

#include "family/face_facts.h"
#include "family/style_words.h"
#include "io/file.h"
#include "util/digest.h"
#include "util/parallel.h"

namespace cindral::family {

namespace {

constexpr std::uint16_t kFsItalic = 1, kFsBold = 1 << 5, kFsRegular = 1 << 6, kFsWws = 1 << 8,
                        kFsOblique = 1 << 9;

Json issue(const std::string& code, const std::vector<std::string>& faces, Json params,
           bool blocking) {
  return Json{{"code", code}, {"face_ids", faces}, {"params", std::move(params)},
              {"blocking", blocking}};
}

std::string nonempty_or(const std::optional<std::string>& a, const std::optional<std::string>& b,
                        const std::string& fallback) {
  if (a && !collapse_spaces(*a).empty()) return collapse_spaces(*a);
  if (b && !collapse_spaces(*b).empty()) return collapse_spaces(*b);
  return fallback;
}

std::string capitalised(const std::string& slope) {
  return slope == "oblique" ? "Oblique" : "Italic";
}

int slope_rank(const std::string& s) { return s == "upright" ? 0 : s == "italic" ? 1 : 2; }

std::string norm_style(const std::string& s) { return lower_ascii(join_words(name_words(s))); }

struct Derivation {
  PlannedFace face;
  std::vector<Json> notes;
  std::vector<std::string> blocking;  // codes
  bool bold = false, sloped = false;
};

Derivation derive(const Json& facts, const std::optional<std::pair<std::string, std::string>>& edit) {
  Derivation d;
  PlannedFace& p = d.face;
  p.facts = facts;
  p.face_id = str_member(facts, "face_id");
  p.path = str_member(facts, "path");
  if (edit) {
    p.family = collapse_spaces(edit->first);
    p.style = collapse_spaces(edit->second);
  } else {
    p.family = nonempty_or(opt_member(facts, "name_16"), opt_member(facts, "name_1"),
                           join_words(name_words(path_stem(p.path))));
    p.style = nonempty_or(opt_member(facts, "name_17"), opt_member(facts, "name_2"), "Regular");
  }
  StyleParts parts = parse_style(p.style);
  std::string hint = str_member(facts, "slope_hint", "upright");
  if (parts.slope) {
    p.slope = *parts.slope;
  } else if (hint == "italic" || hint == "oblique") {
    // The face is sloped but the style does not say so: the slope word joins the style.
    p.slope = hint;
    p.style = p.style.empty() ? capitalised(hint) : p.style + " " + capitalised(hint);
    parts = parse_style(p.style);
  } else {
    p.slope = "upright";
  }
  if (p.family.empty() || p.style.empty()) d.blocking.push_back("family_empty_name");

  std::int64_t stored_weight = int_member(facts, "weight_class", 0);
  bool regular_word = std::any_of(parts.words.begin(), parts.words.end(),
                                  [](const StyleWord& w) { return w.kind == StyleWord::kRegular; });
  if (!parts.weight && regular_word) parts.weight = 400, parts.weight_low = 350, parts.weight_high = 450;
  if (parts.weight) {
    p.weight_class = stored_weight >= parts.weight_low && stored_weight <= parts.weight_high
                         ? std::uint16_t(stored_weight)
                         : *parts.weight;
  } else if (stored_weight >= 1 && stored_weight <= 1000) {
    p.weight_class = std::uint16_t(stored_weight);
  } else {
    p.weight_class = 400;
    d.notes.push_back(issue("family_weight_fallback", {p.face_id},
                            {{"before", stored_weight}, {"after", 400}}, false));
  }
  std::int64_t stored_width = int_member(facts, "width_class", 0);
  if (parts.width) {
    p.width_class = *parts.width;
  } else if (stored_width >= 1 && stored_width <= 9) {
    p.width_class = std::uint16_t(stored_width);
  } else {
    p.width_class = 5;
    d.notes.push_back(issue("family_width_fallback", {p.face_id},
                            {{"before", stored_width}, {"after", 5}}, false));
  }

  d.bold = parts.bold;
  d.sloped = p.slope != "upright";
  std::vector<std::string> legacy_words, wws_style;
  for (const auto& w : parts.words) {
    if (w.kind == StyleWord::kOther) p.non_wws.push_back(w.text);
    else wws_style.push_back(w.text);
    if (w.kind == StyleWord::kSlope || w.kind == StyleWord::kRegular) continue;
    // "Book" is a Regular weight: it stays in the Regular slot like "Regular" itself.
    if (w.kind == StyleWord::kWeight && (d.bold || lower_ascii(w.text) == "book")) continue;
    legacy_words.push_back(w.text);
  }
  std::string id1 = legacy_words.empty() ? p.family : p.family + " " + join_words(legacy_words);
  std::string slope_word = parts.slope_text && lower_ascii(*parts.slope_text) == "oblique"
                               ? "Oblique"
                               : capitalised(p.slope);
  std::string id2 = d.bold ? (d.sloped ? "Bold " + slope_word : "Bold")
                           : (d.sloped ? slope_word : "Regular");
  p.names[1] = id1;
  p.names[2] = id2;
  p.names[4] = lower_ascii(p.style) == "regular" ? p.family : p.family + " " + p.style;
  p.names[6] = postscript_name(p.family, p.style);
  p.names[16] = p.family;
  p.names[17] = p.style;
  p.names[21] = std::nullopt;
  p.names[22] = std::nullopt;
  if (!p.non_wws.empty()) {
    p.names[21] = p.family + " " + join_words(p.non_wws);
    p.names[22] = wws_style.empty() ? "Regular" : join_words(wws_style);
  }
  if (p.names[6]->empty()) d.blocking.push_back("family_postscript_empty");

  std::int64_t version = int_member(facts, "os2_version", 0);
  std::uint16_t fs = std::uint16_t(int_member(facts, "fs_selection", 0));
  fs &= std::uint16_t(~(kFsItalic | kFsBold | kFsRegular | kFsWws | kFsOblique));
  if (d.sloped) fs |= kFsItalic;
  if (d.bold) fs |= kFsBold;
  if (!d.sloped && !d.bold) fs |= kFsRegular;
  if (version >= 4) {
    if (p.slope == "oblique") fs |= kFsOblique;
    if (p.non_wws.empty()) fs |= kFsWws;
  } else if (p.non_wws.empty()) {
    d.notes.push_back(issue("family_old_os2_wws", {p.face_id}, {{"version", version}}, false));
  }
  p.fs_selection = fs;
  std::uint16_t mac = std::uint16_t(int_member(facts, "mac_style", 0));
  p.mac_style = std::uint16_t((mac & ~3) | (d.bold ? 1 : 0) | (d.sloped ? 2 : 0));

  auto flag = facts.find("slope_flags_missing");
  if (d.sloped && flag != facts.end() && *flag == Json(true)) {
    auto angle = facts.find("italic_angle");
    d.notes.push_back(issue("family_slope_inferred", {p.face_id},
                            {{"slope", p.slope},
                             {"italic_angle", angle != facts.end() && angle->is_number()
                                                  ? angle->get<double>()
                                                  : 0.0}},
                            false));
  }
  // Markers of the source names that the planned names no longer carry.
  std::vector<std::string> removed;
  for (const char* key : {"name_1", "name_2", "name_4", "name_16", "name_17"})
    if (auto s = opt_member(facts, key))
      for (auto& m : release_markers(*s)) {
        std::string lm = lower_ascii(m);
        bool kept = false;
        for (auto& [id, text] : p.names)
          if (text)
            for (auto& pm : release_markers(*text)) kept = kept || lower_ascii(pm) == lm;
        if (!kept && std::none_of(removed.begin(), removed.end(),
                                  [&](const std::string& r) { return lower_ascii(r) == lm; }))
          removed.push_back(m);
      }
  if (!removed.empty())
    d.notes.push_back(issue("family_marker_removed", {p.face_id}, {{"markers", removed}}, false));
  return d;
}

Json menu_style(const PlannedFace& f, const std::string& style) {
  return Json{{"face_id", f.face_id},         {"style", style},
              {"postscript_name", *f.names.at(6)}, {"weight_class", f.weight_class},
              {"width_class", f.width_class}, {"slope", f.slope}};
}

// Menus in order of first face; entries by width, weight, slope and name.
Json menu(const std::vector<PlannedFace>& faces, std::uint16_t family_id, std::uint16_t style_id) {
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
    out.push_back(Json{{"family", *g.front()->names.at(family_id)}, {"styles", styles}});
  }
  return out;
}

Json opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

std::string postscript_name(const std::string& family, const std::string& style) {
  auto clean = [](const std::string& s) {
    std::string out;
    for (char c : s)
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        out.push_back(c);
    return out;
  };
  std::string f = clean(family), s = clean(style);
  std::string name = f.empty() ? s : s.empty() ? f : f + "-" + s;
  return name.substr(0, 63);
}

Result<FamilyPlanResult> plan_family(const Json& session, const PlanOptions& options) {
  auto bad = [](const std::string& reason) {
    return make_error("invalid_family_request", {{"reason", reason}});
  };
  if (!session.is_object()) return bad("not_an_object");
  auto faces_it = session.find("faces");
  if (faces_it == session.end() || !faces_it->is_array()) return bad("faces");
  for (const auto& f : *faces_it)
    if (!f.is_object() || !f.contains("face_id") || !f["face_id"].is_string() ||
        !f.contains("path") || !f["path"].is_string())
      return bad("face");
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
  if (options.check_sources) {
    run_ordered<bool>(
        faces.size(),
        [&](std::size_t i) {
          auto bytes = read_file(str_member(faces[i], "path"));
          return !bytes || sha256_hex(*bytes) != str_member(faces[i], "source_sha256");
        },
        [&](std::size_t i, bool& c) { changed[i] = c; });
  }
  std::vector<Derivation> derived;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    auto e = edits.find(str_member(faces[i], "face_id"));
    derived.push_back(derive(faces[i], e == edits.end() ? std::nullopt
                                                         : std::optional(e->second)));
    const auto& id = derived.back().face.face_id;
    if (changed[i] || options.changed.count(id))
      issues.push_back(issue("family_source_changed", {id}, Json::object(), true));
    if (faces[i].contains("variable") && faces[i]["variable"] == Json(true))
      issues.push_back(issue("family_variable_unsupported", {id}, Json::object(), true));
    for (const auto& code : derived.back().blocking) {
      Json params = Json::object();
      if (code == "family_empty_name")
        params = {{"family_name", derived.back().face.family}, {"style_name", derived.back().face.style}};
      issues.push_back(issue(code, {id}, params, true));
    }
    for (auto& n : derived.back().notes) issues.push_back(n);
    r.faces.push_back(derived.back().face);
  }

  // Styles named twice in one typographic family, and slots taken twice in a legacy family.
  auto duplicates = [&](auto key_of, auto params_of) {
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
      issues.push_back(issue("family_duplicate_style", ids, params_of(r.faces[group[0]]), true));
    }
    return out.size();
  };
  auto typo_key = [](const PlannedFace& f) {
    return lower_ascii(f.family) + "\n" + norm_style(f.style);
  };
  std::set<std::string> typo_dups;
  {
    std::map<std::string, int> count;
    for (const auto& f : r.faces) ++count[typo_key(f)];
    for (auto& [k, n] : count)
      if (n > 1) typo_dups.insert(k);
  }
  duplicates(typo_key, [](const PlannedFace& f) {
    return Json{{"style", f.style}, {"family", f.family}};
  });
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
      bool has_middle = std::any_of(members.begin(), members.end(), [&](std::size_t i) {
        return !derived[i].bold && r.faces[i].weight_class >= 300 && r.faces[i].weight_class <= 500;
      });
      if (has_middle) continue;
      for (auto i : members)
        if (!derived[i].bold)
          issues.push_back(issue("family_legacy_slot_fallback", {r.faces[i].face_id},
                                 {{"weight", r.faces[i].weight_class}}, false));
    }
  }

  // PostScript names: the first face that proposes a name holds it within the batch.
  Json collisions = Json::array();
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
  std::string scan_status = "not_run";
  auto scan = session.find("installed_scan");
  if (scan != session.end() && scan->is_object()) {
    scan_status = str_member(*scan, "status", "failed");
    auto fonts = scan->find("fonts");
    if (fonts != scan->end() && fonts->is_array())
      for (const auto& f : r.faces)
        for (const auto& inst : *fonts) {
          if (!inst.is_object()) continue;
          std::string ps = str_member(inst, "postscript_name");
          auto path = opt_member(inst, "path");
          if (ps.empty() || lower_ascii(ps) != lower_ascii(*f.names.at(6))) continue;
          if (path && *path == f.path) continue;  // the source itself
          collisions.push_back(Json{{"postscript_name", *f.names.at(6)},
                                    {"source_kind", "installed"},
                                    {"proposed_face_id", f.face_id},
                                    {"proposed_path", f.path},
                                    {"conflicting_face_id", nullptr},
                                    {"conflicting_path", opt(path)},
                                    {"conflicting_display_label", opt(opt_member(inst, "display_label"))}});
          issues.push_back(issue("family_collision_installed", {f.face_id},
                                 {{"postscript_name", *f.names.at(6)}}, false));
        }
    if (scan_status != "complete") {
      std::vector<std::string> all;
      for (const auto& f : r.faces) all.push_back(f.face_id);
      issues.push_back(issue("family_collision_scan_incomplete", all, {{"status", scan_status}}, false));
    }
  }

  r.valid = !r.faces.empty();
  for (const auto& i : issues)
    if (i["blocking"].get<bool>()) r.valid = false;
  Json plan_faces = Json::array();
  for (auto& f : r.faces) {
    for (const auto& i : issues)
      for (const auto& id : i["face_ids"])
        if (id == f.face_id) {
          f.issues.push_back(i);
          break;
        }
    Json names = Json::object();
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
