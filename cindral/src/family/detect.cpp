#include "family/detect.h"

#include <algorithm>
#include <map>
#include <set>

#include "family/face_facts.h"
#include "family/style_words.h"
#include "io/file.h"
#include "naming/name_table.h"
#include "tables/cff_read.h"
#include "util/digest.h"

namespace cindral::family {

namespace {

// Pairs listed per group: all of them up to this many faces, else each face with the first.
constexpr std::size_t kAllPairsLimit = 12;
constexpr double kStrongOverlap = 0.5;
// Joining groups whose names differ. One name extended by style words only ("Foo" and "Foo
// Condensed"): some pair overlaps this much.
constexpr double kStyleJoinOverlap = 0.5;
// Names that only share a long prefix: some pair overlaps this much and agrees on everything else.
constexpr double kPrefixJoinOverlap = 0.9;
constexpr std::size_t kPrefixJoinWords = 2;

// Words that name a design size or use rather than a different design ("Foo Display").
constexpr const char* kOpticalWords[] = {"display", "text",  "caption", "subhead", "subheading",
                                         "headline", "poster", "titling", "deck",   "micro"};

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

// Whether a word of a name is a weight or slope word or "Regular".
bool tail_word(const StyleWord& w) {
  return w.kind == StyleWord::kWeight || w.kind == StyleWord::kSlope || lower_ascii(w.text) == "regular";
}

// Trailing weight and slope words of a legacy family name ("Cantarell Extra Bold"), also where
// they are glued to the family ("RobotoBoldItalic").
std::vector<std::string> without_style_tail(std::vector<std::string> words) {
  if (!words.empty()) {
    auto tokens = name_tokens(words.back());
    std::string head = words.back();
    auto trim = [&] {
      while (!head.empty() && (head.back() == '-' || head.back() == '_' || head.back() == '.')) head.pop_back();
    };
    std::size_t kept = tokens.size();
    for (; kept > 1; --kept) {
      auto p = parse_style(tokens[kept - 1].word);
      const std::string& src = tokens[kept - 1].source;
      trim();
      if (p.words.size() != 1 || !tail_word(p.words[0]) || head.size() <= src.size() ||
          head.compare(head.size() - src.size(), src.size(), src) != 0)
        break;
      head.resize(head.size() - src.size());
    }
    trim();
    if (kept < tokens.size() && !head.empty()) words.back() = head;
  }
  while (words.size() > 1) {
    auto p = parse_style(words.back());
    auto kind = p.words.empty() ? StyleWord::kOther : p.words[0].kind;
    if (words.size() > 2) {
      // "Extra" "Bold" read as one word
      auto pair = parse_style(words[words.size() - 2] + words.back());
      if (pair.words.size() == 1 && pair.words[0].kind == StyleWord::kWeight) {
        words.resize(words.size() - 2);
        continue;
      }
    }
    // "Roman" or "Normal" ends names such as "Nimbus Roman": only weight and slope words and
    // "Regular" itself go.
    if (kind != StyleWord::kWeight && kind != StyleWord::kSlope && lower_ascii(words.back()) != "regular")
      break;
    words.pop_back();
  }
  return words;
}

// The family part of a full name: the words before its first weight, slope or "Regular" word,
// so that a suffix after the style goes with it ("Roboto Condensed Bold Webfont").
std::vector<std::string> family_of_full_name(const std::vector<std::string>& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    bool cut = lower_ascii(words[i]) == "regular";
    for (const std::string& w : {words[i], i + 1 < words.size() ? words[i] + words[i + 1] : ""}) {
      auto p = parse_style(w);
      cut = cut || (p.words.size() == 1 &&
                    (p.words[0].kind == StyleWord::kWeight || p.words[0].kind == StyleWord::kSlope));
    }
    if (cut) return {words.begin(), words.begin() + long(i)};
  }
  return words;
}

// Member of detection's own copy of a face: the family its file still states where the face
// record has no family name (the CFF family name, a full name of another platform).
constexpr const char* kFileFamily = "file_family";

// The typographic family a face lost while keeping its legacy family and typographic style:
// ID 1 "Open Sans Condensed Light" with ID 17 "Condensed Light Italic" gives "Open Sans".
std::optional<std::string> family_before_style(const Json& face) {
  auto f1 = opt_member(face, "name_1");
  auto f17 = opt_member(face, "name_17");
  if (!f1 || !f17) return std::nullopt;
  auto style = space_words(*f17);
  while (!style.empty()) {
    auto p = parse_style(style.back());
    if (p.words.size() != 1 || p.words[0].kind != StyleWord::kSlope) break;
    style.pop_back();
  }
  auto family = space_words(*f1);
  if (style.empty() || family.size() <= style.size()) return std::nullopt;
  for (std::size_t i = 0; i < style.size(); ++i)
    if (lower_ascii(style[i]) != lower_ascii(family[family.size() - style.size() + i]))
      return std::nullopt;
  family.resize(family.size() - style.size());
  return join_words(family);
}

// Name ID 16 (or what ID 1 and 17 leave of it), else 1, else the full name without its style
// words, else the family its file states elsewhere, else the PostScript name's family part;
// empty when the face has none of them.
std::string family_text(const Json& face, bool typographic = true) {
  auto f16 = opt_member(face, "name_16");
  if (typographic && f16 && !collapse_spaces(*f16).empty()) return *f16;
  if (typographic && !f16)
    if (auto rest = family_before_style(face)) return *rest;
  auto f1 = opt_member(face, "name_1");
  if (f1 && !collapse_spaces(*f1).empty()) return *f1;
  if (auto full = opt_member(face, "name_4"); full && space_words(*full).size() > 1)
    return join_words(family_of_full_name(space_words(*full)));
  if (auto found = opt_member(face, kFileFamily)) return *found;
  // A full name without blanks is the family as written ("FreeSans", "D050000L"); the family
  // part of a PostScript name is split where its letters change case ("NimbusSans-Bold").
  for (const char* key : {"name_4", "name_6"})
    if (auto name = opt_member(face, key); name && !collapse_spaces(*name).empty()) {
      std::size_t dash = name->find('-');
      if (dash == std::string::npos) return collapse_spaces(*name);
      return join_words(name_words(name->substr(0, dash)));
    }
  return "";
}

std::vector<std::string> sorted_members(const Json& face, const char* key) {
  std::vector<std::string> out;
  auto it = face.find(key);
  if (it != face.end() && it->is_array())
    for (const auto& v : *it) out.push_back(v.dump());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// What the comparisons need of one face, read once.
struct Face {
  const Json* json = nullptr;
  std::string id;
  std::vector<std::string> glyphs, points;  // sorted, unique
};

double overlap(const Face& a, const Face& b) {
  const auto* ga = &a.glyphs;
  const auto* gb = &b.glyphs;
  if (ga->empty() || gb->empty()) ga = &a.points, gb = &b.points;
  if (ga->empty() && gb->empty()) return 0.0;
  std::size_t common = 0;
  for (auto i = ga->begin(), k = gb->begin(); i != ga->end() && k != gb->end();) {
    if (*i < *k) ++i;
    else if (*k < *i) ++k;
    else ++common, ++i, ++k;
  }
  return double(common) / double(ga->size() + gb->size() - common);
}

bool blank_vendor(const std::string& v) { return v.empty() || v == "none" || v == "????"; }

Json evidence(const Face& fa, const Face& fb, bool automatic) {
  const Json& a = *fa.json;
  const Json& b = *fb.json;
  Json e = Json::object();
  e["left_id"] = fa.id;
  e["right_id"] = fb.id;
  auto wa = space_words(family_text(a)), wb = space_words(family_text(b));
  Json prefix = Json::array();
  for (std::size_t i = 0; i < wa.size() && i < wb.size(); ++i) {
    if (lower_ascii(wa[i]) != lower_ascii(wb[i])) break;
    prefix.push_back(wa[i]);
  }
  e["name_prefix"] = prefix;
  e["glyph_overlap"] = overlap(fa, fb);
  auto vendor = [](const Json& f) { return lower_ascii(collapse_spaces(str_member(f, "vendor_id"))); };
  std::string va = vendor(a), vb = vendor(b);
  e["vendor_match"] = blank_vendor(va) || blank_vendor(vb) ? Json(nullptr) : Json(va == vb);
  e["upem_match"] = int_member(a, "units_per_em", -1) == int_member(b, "units_per_em", -2);
  auto va_it = a.find("vertical"), vb_it = b.find("vertical");
  e["vertical_match"] = va_it != a.end() && vb_it != b.end() && *va_it == *vb_it;
  e["automatic_edge"] = automatic;
  return e;
}

bool extension_word(const std::string& word) {
  std::string l = lower_ascii(word);
  if (std::any_of(std::begin(kOpticalWords), std::end(kOpticalWords),
                  [&](const char* w) { return l == w; }))
    return true;
  auto p = parse_style(word);
  return !p.words.empty() && std::all_of(p.words.begin(), p.words.end(), [](const StyleWord& w) {
    return w.kind != StyleWord::kOther;
  });
}

// One group of faces with the same family name.
struct NameGroup {
  std::string name;
  std::vector<std::string> words;
  std::vector<const Face*> faces;
};

std::size_t shared_words(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && lower_ascii(a[n]) == lower_ascii(b[n])) ++n;
  return n;
}

enum class NameRelation { kNone, kStyleExtension, kLongPrefix };

// How two different family names relate: both are one base name with style words after it, or
// they share a leading run of at least kPrefixJoinWords words covering half the longer name.
NameRelation relate(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t n = shared_words(a, b);
  if (n == 0) return NameRelation::kNone;
  if (std::all_of(a.begin(), a.begin() + long(n), extension_word)) return NameRelation::kNone;
  auto rest_is_style = [&](const std::vector<std::string>& w) {
    return std::all_of(w.begin() + long(n), w.end(), extension_word);
  };
  if (rest_is_style(a) && rest_is_style(b)) return NameRelation::kStyleExtension;
  if (n >= kPrefixJoinWords && 2 * n >= std::max(a.size(), b.size()))
    return NameRelation::kLongPrefix;
  return NameRelation::kNone;
}

// Whether evidence alone is enough to offer two name groups as one family. No pair may differ
// in units per em or in a known vendor; some pair must agree well enough for the name relation.
bool joinable(const NameGroup& a, const NameGroup& b) {
  NameRelation rel = relate(a.words, b.words);
  if (rel == NameRelation::kNone) return false;
  bool supported = false;
  for (const Face* x : a.faces)
    for (const Face* y : b.faces) {
      Json e = evidence(*x, *y, false);
      if (!e["upem_match"].get<bool>() || e["vendor_match"] == Json(false)) return false;
      double share = e["glyph_overlap"].get<double>();
      bool vendor = e["vendor_match"] == Json(true);
      bool vertical = e["vertical_match"].get<bool>();
      if (rel == NameRelation::kStyleExtension)
        supported = supported || (share >= kStyleJoinOverlap && (vendor || vertical));
      else
        supported = supported || (share >= kPrefixJoinOverlap && vendor && vertical);
    }
  return supported;
}

// The style the page's default edit gives a face in a group named `family`: the stored style
// name with the slope its hint gives, else the style words of its full name, PostScript name
// or file name.
std::string default_style(const Json& face, const std::string& family) {
  static constexpr const char* kPageStyleWords[] = {
      "thin",   "extralight", "ultralight",    "light",    "regular",      "book",
      "medium", "semibold",   "demibold",      "bold",     "extrabold",    "ultrabold",
      "black",  "heavy",      "condensed",     "semicondensed", "expanded", "semiexpanded",
      "italic", "oblique",    "display",       "text",     "caption"};
  auto lowered = [](const std::string& t) {
    std::vector<std::string> out;
    for (auto& w : name_words(t)) out.push_back(lower_ascii(w));
    return out;
  };
  auto has = [](const std::vector<std::string>& v, const std::string& w) {
    return std::find(v.begin(), v.end(), w) != v.end();
  };
  std::string n = opt_member(face, "name_17").value_or("");
  if (n.empty()) n = opt_member(face, "name_2").value_or("");
  std::string hint = str_member(face, "slope_hint");
  std::string slope = hint == "upright" ? "" : hint == "oblique" ? "Oblique" : "Italic";
  auto with_slope = [&](const std::string& style, const std::vector<std::string>& words) {
    bool sloped = has(words, "italic") || has(words, "oblique");
    return slope.empty() || sloped ? style : style + " " + slope;
  };
  if (!n.empty() && lower_ascii(n) != "regular") return with_slope(n, lowered(n));
  std::vector<std::string> skip = lowered(family);
  for (auto& m : marker_list(face))
    for (auto& w : lowered(m)) skip.push_back(w);
  std::string path = str_member(face, "path");
  for (std::string source : {opt_member(face, "name_4").value_or(""), opt_member(face, "name_6").value_or(""),
                             path.substr(path.rfind('/') + 1)}) {
    if (source.empty()) continue;
    std::vector<std::string> kept, low;
    for (auto& w : name_words(source)) {
      std::string l = lower_ascii(w);
      if (std::any_of(std::begin(kPageStyleWords), std::end(kPageStyleWords),
                      [&](const char* k) { return l == k; }) &&
          !has(skip, l))
        kept.push_back(w), low.push_back(l);
    }
    if (!kept.empty() && std::any_of(low.begin(), low.end(), [](const std::string& l) { return l != "regular"; }))
      return with_slope(join_words(kept), low);
  }
  if (!slope.empty()) return "Regular " + slope;
  return n.empty() ? "Regular" : n;
}

// Whether the page's default style of a face under `family` says a weight and a slope where its
// own longer name `own` has such words beyond `family`. Else the face would lose them: "Roboto
// Condensed Light" / "Italic" under "Roboto Condensed" is a regular italic.
bool style_keeps_words(const Json& face, const std::string& own, const std::string& family) {
  auto ow = name_words(own), fw = name_words(family);
  if (fw.size() >= ow.size()) return true;
  for (std::size_t i = 0; i < fw.size(); ++i)
    if (lower_ascii(ow[i]) != lower_ascii(fw[i])) return true;
  auto style = parse_style(default_style(face, family));
  for (std::size_t i = fw.size(); i < ow.size(); ++i) {
    auto p = parse_style(ow[i]);
    if (p.words.size() != 1) continue;
    if (p.words[0].kind == StyleWord::kWeight && !style.weight) return false;
    if (p.words[0].kind == StyleWord::kSlope && !style.slope) return false;
  }
  return true;
}

// Whether the page's default edits would give two faces of different name groups one style
// when the groups are offered together as `family`.
bool defaults_collide(const std::vector<const NameGroup*>& groups, const std::string& family) {
  std::map<std::string, std::size_t> owner;
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (const Face* f : groups[g]->faces) {
      std::string key = lower_ascii(join_words(name_words(default_style(*f->json, family))));
      auto [it, fresh] = owner.emplace(key, g);
      if (!fresh && it->second != g) return true;
    }
  return false;
}

// A family name without the last words that every face's typographic style begins with ("EB
// Garamond 08" of "08 Italic" and "08 Regular"), which the default names would say twice.
std::string without_repeated_style(const std::string& family, const std::vector<const Face*>& faces) {
  std::vector<std::string> words = space_words(family);
  std::vector<std::vector<std::string>> styles;
  for (const Face* f : faces) {
    auto s = opt_member(*f->json, "name_17");
    if (!s || space_words(*s).size() < 2) return family;
    styles.push_back(space_words(*s));
  }
  std::size_t n = 0;
  while (n + 1 < words.size() && std::all_of(styles.begin(), styles.end(), [&](const auto& s) {
           return n + 1 < s.size() && lower_ascii(s[n]) == lower_ascii(words[words.size() - 1 - n]);
         }))
    ++n;
  // Only the one word that stands at the end of the family and the start of every style.
  if (n != 1) return family;
  words.pop_back();
  return join_words(words);
}

bool typographic(const NameGroup& g) {
  return std::any_of(g.faces.begin(), g.faces.end(), [](const Face* f) {
    for (const char* key : {"name_16", "name_17"})
      if (auto s = opt_member(*f->json, key); s && !collapse_spaces(*s).empty()) return true;
    return false;
  });
}

// Whether a face of the group states `family` as its typographic family.
bool states_family(const NameGroup& g, const std::string& family) {
  return std::any_of(g.faces.begin(), g.faces.end(), [&](const Face* f) {
    auto s = opt_member(*f->json, "name_16");
    return s && lower_ascii(collapse_spaces(*s)) == lower_ascii(collapse_spaces(family));
  });
}

// The leading words all names share, without trailing style words.
std::string common_name(const std::vector<const NameGroup*>& groups) {
  std::vector<std::string> words = groups[0]->words;
  for (const NameGroup* g : groups) words.resize(shared_words(words, g->words));
  while (words.size() > 1 && extension_word(words.back())) words.pop_back();
  return join_words(words);
}

// For a face without family names (IDs 16 and 1) and a full name with blanks: the family its
// file still states, when the file is the one the record was read from. The CFF family name,
// else a full name of another platform or language without its style words.
std::optional<std::string> family_in_file(const Json& face) {
  for (const char* key : {"name_16", "name_1"})
    if (auto s = opt_member(face, key); s && !collapse_spaces(*s).empty()) return std::nullopt;
  if (auto full = opt_member(face, "name_4"); full && space_words(*full).size() > 1)
    return std::nullopt;
  auto source = open_source(str_member(face, "path"));
  if (!source || source->sha256 != str_member(face, "source_sha256")) return std::nullopt;
  const cindral::Face& sfnt = source->font->faces.front();
  auto text = [](const std::string& s) -> std::optional<std::string> {
    auto bytes = ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    if (!valid_utf8(bytes) || space_words(s).size() < 2) return std::nullopt;
    return collapse_spaces(s);
  };
  if (sfnt.has("CFF "))
    if (auto top = outline::read_cff_top(sfnt.table("CFF ")); top.ok() && top->family_name)
      if (auto family = text(*top->family_name)) return family;
  auto names = read_names(sfnt);
  if (!names) return std::nullopt;
  for (const NameRecord& r : *names)
    if (r.name_id == 4)
      if (auto full = decode_name(r))
        if (auto t = text(*full)) return join_words(family_of_full_name(space_words(*t)));
  return std::nullopt;
}

}  // namespace

std::string grouping_family(const Json& face, bool typographic, bool whole) {
  std::string fam = strip_markers(family_text(face, typographic), marker_list(face));
  auto f16 = opt_member(face, "name_16");
  bool typographic_name = typographic && f16 && !collapse_spaces(*f16).empty();
  auto words = space_words(fam);
  // "Cantarell Light" / "Regular": the weight belongs to the style.
  if (!typographic_name && !whole) words = without_style_tail(words);
  return join_words(words);
}

Json detect_families(const Json& request_faces) {
  Json faces = request_faces;
  if (faces.is_array())
    for (auto& f : faces)
      if (f.is_object())
        if (auto found = family_in_file(f)) f[kFileFamily] = *found;
  std::vector<Face> list;
  if (faces.is_array())
    for (const auto& f : faces)
      if (f.is_object())
        list.push_back({&f, str_member(f, "face_id"), sorted_members(f, "glyph_names"),
                        sorted_members(f, "unicode_points")});
  auto group_by = [](const std::vector<const Face*>& faces, bool typographic, bool whole = false) {
    std::vector<std::string> keys;
    std::vector<NameGroup> out;
    for (const Face* f : faces) {
      std::string fam = grouping_family(*f->json, typographic, whole);
      if (fam.empty()) fam = join_words(name_words(path_stem(str_member(*f->json, "path"))));
      std::string key = lower_ascii(fam);
      auto it = std::find(keys.begin(), keys.end(), key);
      if (it == keys.end()) {
        keys.push_back(key);
        out.push_back({fam, space_words(fam), {f}});
      } else {
        out[std::size_t(it - keys.begin())].faces.push_back(f);
      }
    }
    return out;
  };
  std::vector<const Face*> all;
  for (const Face& f : list) all.push_back(&f);
  // A typographic family in which the default names would give two faces one style is read
  // by its legacy family names instead, and those, when they still collide, as they stand.
  auto collide = [&](const NameGroup& g) {
    std::vector<NameGroup> single;
    for (const Face* f : g.faces) single.push_back({g.name, g.words, {f}});
    std::vector<const NameGroup*> each;
    for (const auto& s : single) each.push_back(&s);
    return defaults_collide(each, g.name);
  };
  // So is one in which a face's default style would not say the weight or slope that its family
  // name ends in ("Roboto Condensed Light" / "Italic").
  auto loses = [](const NameGroup& g, bool typographic) {
    return std::any_of(g.faces.begin(), g.faces.end(), [&](const Face* f) {
      return !style_keeps_words(*f->json, grouping_family(*f->json, typographic, true), g.name);
    });
  };
  std::vector<NameGroup> groups;
  for (NameGroup& g : group_by(all, true)) {
    bool lost = loses(g, true);
    if (!lost && (g.faces.size() < 2 || !collide(g))) {
      groups.push_back(std::move(g));
      continue;
    }
    std::vector<NameGroup> legacy = group_by(g.faces, false);
    bool still = std::any_of(legacy.begin(), legacy.end(), [&](const NameGroup& l) {
      return collide(l) || loses(l, false);
    });
    if (still) legacy = group_by(g.faces, false, true);
    if (legacy.size() > 1 || (lost && still)) groups.insert(groups.end(), legacy.begin(), legacy.end());
    else groups.push_back(std::move(g));
  }

  // Name groups offered together: each joins the first earlier cluster it is joinable with
  // as a whole, so a chain of near matches never pulls unrelated names into one candidate.
  std::vector<std::vector<const NameGroup*>> clusters;
  for (const NameGroup& g : groups) {
    // A join stands only when the names it suggests keep every face's style apart.
    auto fits = [&](const std::vector<const NameGroup*>& c) {
      if (!std::all_of(c.begin(), c.end(), [&](const NameGroup* o) { return joinable(*o, g); }))
        return false;
      std::vector<const NameGroup*> joined = c;
      joined.push_back(&g);
      std::string name = common_name(joined);
      if (defaults_collide(joined, name)) return false;
      for (const NameGroup* o : joined)
        for (const Face* f : o->faces)
          if (!style_keeps_words(*f->json, o->name, name)) return false;
      // Faces without typographic names ("Open Sans Condensed" Bold) are no part of the
      // typographic family the cluster's faces state: they would carry its name otherwise.
      if (lower_ascii(g.name) != lower_ascii(name) && !typographic(g) &&
          std::any_of(c.begin(), c.end(), [&](const NameGroup* o) { return states_family(*o, name); }))
        return false;
      // Nor may it take the name of another cluster whose faces' styles it would repeat.
      for (const auto& other : clusters) {
        if (&other == &c) continue;
        std::string other_name = other.size() == 1 ? other[0]->name : common_name(other);
        if (lower_ascii(other_name) != lower_ascii(name)) continue;
        std::vector<const NameGroup*> both = joined;
        both.insert(both.end(), other.begin(), other.end());
        if (defaults_collide(both, name)) return false;
      }
      return true;
    };
    auto it = std::find_if(clusters.begin(), clusters.end(), fits);
    if (it == clusters.end()) clusters.push_back({&g});
    else it->push_back(&g);
  }

  Json out = Json::array();
  for (const auto& cluster : clusters) {
    std::vector<const Face*> members;
    std::vector<std::size_t> origin;  // index of the name group within the cluster
    for (std::size_t g = 0; g < cluster.size(); ++g)
      for (const Face* f : cluster[g]->faces) members.push_back(f), origin.push_back(g);
    Json c = Json::object();
    Json ids = Json::array();
    std::vector<std::string> sorted;
    for (const Face* f : members) {
      ids.push_back(f->id);
      sorted.push_back(f->id);
    }
    std::sort(sorted.begin(), sorted.end());
    std::string joined = join_words(sorted, "\n");
    c["candidate_id"] =
        "candidate-" +
        sha256_hex(ByteSpan(reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()))
            .substr(0, 12);
    c["face_ids"] = ids;
    c["suggested_family"] = without_repeated_style(
        cluster.size() == 1 ? cluster[0]->name : common_name(cluster), members);
    Json ev = Json::array();
    bool strong = cluster.size() == 1;
    for (std::size_t i = 0; i < members.size(); ++i)
      for (std::size_t k = i + 1; k < members.size(); ++k) {
        if (members.size() > kAllPairsLimit && i != 0) continue;
        Json e = evidence(*members[i], *members[k], origin[i] == origin[k]);
        if (!e["upem_match"].get<bool>() || e["glyph_overlap"].get<double>() < kStrongOverlap ||
            e["vendor_match"] == Json(false))
          strong = false;
        ev.push_back(std::move(e));
      }
    c["confidence"] = strong ? "strong" : "possible";
    c["evidence"] = ev;
    Json markers = Json::array();
    for (const Face* f : members)
      for (const char* key : {"name_1", "name_2", "name_4", "name_16", "name_17"})
        if (auto s = opt_member(*f->json, key))
          for (auto& m : release_markers(*s))
            markers.push_back({{"face_id", f->id}, {"field", key}, {"marker", m}});
    c["release_markers"] = markers;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace cindral::family
