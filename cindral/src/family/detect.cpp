#include "family/detect.h"

#include <algorithm>
#include <set>

#include "family/face_facts.h"
#include "family/style_words.h"
#include "io/file.h"
#include "util/digest.h"

namespace cindral::family {

namespace {

// Pairs listed per group: all of them up to this many faces, else each face with the first.
constexpr std::size_t kAllPairsLimit = 12;
constexpr double kStrongOverlap = 0.5;

std::vector<std::string> marker_list(const Json& face) {
  std::vector<std::string> out;
  for (const char* key : {"name_1", "name_2", "name_4", "name_16", "name_17"})
    if (auto s = opt_member(face, key))
      for (auto& m : release_markers(*s))
        if (std::none_of(out.begin(), out.end(),
                         [&](const std::string& o) { return lower_ascii(o) == lower_ascii(m); }))
          out.push_back(m);
  return out;
}

std::string family_text(const Json& face) {
  auto f16 = opt_member(face, "name_16");
  if (f16 && !collapse_spaces(*f16).empty()) return *f16;
  return str_member(face, "name_1");
}

double overlap(const Json& a, const Json& b) {
  auto set_of = [](const Json& face, const char* key) {
    std::set<std::string> s;
    auto it = face.find(key);
    if (it != face.end() && it->is_array())
      for (const auto& v : *it) s.insert(v.dump());
    return s;
  };
  auto ga = set_of(a, "glyph_names"), gb = set_of(b, "glyph_names");
  if (ga.empty() || gb.empty()) ga = set_of(a, "unicode_points"), gb = set_of(b, "unicode_points");
  if (ga.empty() && gb.empty()) return 0.0;
  std::size_t common = 0;
  for (const auto& g : ga) common += gb.count(g);
  return double(common) / double(ga.size() + gb.size() - common);
}

Json evidence(const Json& a, const Json& b) {
  Json e = Json::object();
  e["left_id"] = str_member(a, "face_id");
  e["right_id"] = str_member(b, "face_id");
  auto wa = space_words(family_text(a)), wb = space_words(family_text(b));
  Json prefix = Json::array();
  for (std::size_t i = 0; i < wa.size() && i < wb.size(); ++i) {
    if (lower_ascii(wa[i]) != lower_ascii(wb[i])) break;
    prefix.push_back(wa[i]);
  }
  e["name_prefix"] = prefix;
  e["glyph_overlap"] = overlap(a, b);
  auto vendor = [](const Json& f) { return lower_ascii(collapse_spaces(str_member(f, "vendor_id"))); };
  std::string va = vendor(a), vb = vendor(b);
  bool unknown = [](const std::string& v) { return v.empty() || v == "none" || v == "????"; }(va) ||
                 va.empty() || vb.empty() || vb == "none" || vb == "????";
  e["vendor_match"] = unknown ? Json(nullptr) : Json(va == vb);
  e["upem_match"] = int_member(a, "units_per_em", -1) == int_member(b, "units_per_em", -2);
  auto va_it = a.find("vertical"), vb_it = b.find("vertical");
  e["vertical_match"] = va_it != a.end() && vb_it != b.end() && *va_it == *vb_it;
  e["automatic_edge"] = true;
  return e;
}

}  // namespace

std::string grouping_family(const Json& face) {
  std::string fam = strip_markers(family_text(face), marker_list(face));
  bool typographic = opt_member(face, "name_16").has_value() &&
                     !collapse_spaces(*opt_member(face, "name_16")).empty();
  auto words = space_words(fam);
  if (!typographic) {
    // "Cantarell Light" / "Regular": the weight belongs to the style.
    while (words.size() > 1) {
      auto p = parse_style(words.back());
      auto kind = p.words.empty() ? StyleWord::kOther : p.words[0].kind;
      if (kind != StyleWord::kWeight && kind != StyleWord::kSlope && kind != StyleWord::kRegular)
        break;
      words.pop_back();
    }
  }
  return join_words(words);
}

Json detect_families(const Json& faces) {
  std::vector<const Json*> list;
  if (faces.is_array())
    for (const auto& f : faces)
      if (f.is_object()) list.push_back(&f);
  std::vector<std::string> keys;
  std::vector<std::vector<const Json*>> groups;
  std::vector<std::string> names;
  for (const Json* f : list) {
    std::string fam = grouping_family(*f);
    if (fam.empty()) fam = join_words(name_words(path_stem(str_member(*f, "path"))));
    std::string key = lower_ascii(fam);
    auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) {
      keys.push_back(key), names.push_back(fam), groups.push_back({f});
    } else {
      groups[std::size_t(it - keys.begin())].push_back(f);
    }
  }
  Json out = Json::array();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto& members = groups[g];
    Json c = Json::object();
    Json ids = Json::array();
    std::vector<std::string> sorted;
    for (const Json* f : members) {
      ids.push_back(str_member(*f, "face_id"));
      sorted.push_back(str_member(*f, "face_id"));
    }
    std::sort(sorted.begin(), sorted.end());
    c["candidate_id"] = "candidate-" + sha256_hex(ByteSpan(
                                           reinterpret_cast<const std::uint8_t*>(
                                               join_words(sorted, "\n").data()),
                                           join_words(sorted, "\n").size()))
                                           .substr(0, 12);
    c["face_ids"] = ids;
    c["suggested_family"] = names[g];
    Json ev = Json::array();
    bool strong = true;
    for (std::size_t i = 0; i < members.size(); ++i)
      for (std::size_t k = i + 1; k < members.size(); ++k) {
        if (members.size() > kAllPairsLimit && i != 0) continue;
        Json e = evidence(*members[i], *members[k]);
        if (!e["upem_match"].get<bool>() || e["glyph_overlap"].get<double>() < kStrongOverlap ||
            e["vendor_match"] == Json(false))
          strong = false;
        ev.push_back(std::move(e));
      }
    c["confidence"] = strong ? "strong" : "possible";
    c["evidence"] = ev;
    Json markers = Json::array();
    for (const Json* f : members)
      for (const char* key : {"name_1", "name_2", "name_4", "name_16", "name_17"})
        if (auto s = opt_member(*f, key))
          for (auto& m : release_markers(*s))
            markers.push_back({{"face_id", str_member(*f, "face_id")}, {"field", key}, {"marker", m}});
    c["release_markers"] = markers;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace cindral::family
