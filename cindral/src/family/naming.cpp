#include "family/naming.h"

#include <algorithm>
#include <cmath>

namespace cindral::family {

namespace {

constexpr std::uint16_t kFsItalic = 1, kFsBold = 1 << 5, kFsRegular = 1 << 6, kFsWws = 1 << 8,
                        kFsOblique = 1 << 9;
constexpr std::uint16_t kMacBold = 1, kMacItalic = 2, kMacCondensed = 1 << 5,
                        kMacExtended = 1 << 6;

// Weight words from light to heavy; words of one rank may share a class.
constexpr const char* kWeightOrder[][3] = {
    {"hairline", "", ""},   {"thin", "", ""},          {"extralight", "ultralight", ""},
    {"light", "", ""},      {"book", "", ""},          {"medium", "", ""},
    {"semibold", "demibold", "demi"}, {"bold", "", ""}, {"extrabold", "ultrabold", ""},
    {"heavy", "", ""},      {"black", "", ""},         {"extrablack", "ultrablack", ""},
};

int weight_rank(const StyleParts& parts) {
  for (const auto& w : parts.words) {
    if (w.kind != StyleWord::kWeight) continue;
    std::string l = lower_ascii(w.text);
    for (std::size_t r = 0; r < std::size(kWeightOrder); ++r)
      for (const char* k : kWeightOrder[r])
        if (*k && l == k) return int(r) * 2;
    break;
  }
  return 9;  // Regular, between Book and Medium
}

bool regular_kind(const StyleWord& w) {
  return w.kind == StyleWord::kRegular ||
         (w.kind == StyleWord::kWeight && lower_ascii(w.text) == "book");
}

// Every word is a regular word (or "Book"): the style names the Regular weight and nothing else.
bool only_regular(const StyleParts& p) {
  return !p.words.empty() && std::all_of(p.words.begin(), p.words.end(), regular_kind);
}

std::string norm(const std::string& s) { return lower_ascii(collapse_spaces(s)); }

// The letters and digits of a name, in lower case unless `keep_case`.
std::string letters(const std::string& s, bool keep_case = false) {
  std::string out;
  for (char c : s)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out.push_back(keep_case ? c : char(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

std::string slope_word(const StyleParts& parts, const std::string& slope) {
  if (parts.slope_text) return *parts.slope_text;
  return slope == "oblique" ? "Oblique" : "Italic";
}

// Name ID 2 made afresh: the style itself when it holds only the words of its slot (Regular,
// Book, Roman, Bold and the slope), else the slot's standard name.
std::string legacy_style(const FaceNaming& f) {
  bool plain = !f.parts.words.empty() &&
               std::all_of(f.parts.words.begin(), f.parts.words.end(), [&](const StyleWord& w) {
                 return regular_kind(w) || w.kind == StyleWord::kSlope ||
                        (f.bold && w.kind == StyleWord::kWeight && lower_ascii(w.text) == "bold");
               });
  bool one_weight = std::count_if(f.parts.words.begin(), f.parts.words.end(), [](const StyleWord& w) {
                      return w.kind != StyleWord::kSlope;
                    }) <= 1;
  if (plain && one_weight && (f.bold || f.sloped || only_regular(f.parts)))
    return collapse_spaces(f.style);
  std::string slope = slope_word(f.parts, f.slope);
  if (f.bold) return f.sloped ? "Bold " + slope : "Bold";
  return f.sloped ? slope : "Regular";
}

// Name ID 1 made afresh: the family with the style's words that the legacy slot cannot hold.
std::string legacy_family(const FaceNaming& f) {
  std::vector<std::string> words;
  for (const auto& w : f.parts.words) {
    if (w.kind == StyleWord::kSlope || regular_kind(w)) continue;
    if (f.bold && w.kind == StyleWord::kWeight && lower_ascii(w.text) == "bold") continue;
    words.push_back(w.source);
  }
  return words.empty() ? f.family : f.family + " " + join_words(words);
}

// Whether a stored legacy pair says what the planned style says, with Bold and the slope where
// the slot puts them.
bool legacy_pair_fits(const FaceNaming& f, const std::string& id1, const std::string& id2) {
  // The family as spelt, or without its blanks as some families write it for Windows
  // ("TeXGyreTermes"), then style words.
  std::string fam = collapse_spaces(f.family), one = collapse_spaces(id1);
  if (id1 != one) return false;
  auto begins = [&](const std::string& with) {
    return one.compare(0, with.size(), with) == 0 && (one.size() == with.size() || one[with.size()] == ' ');
  };
  std::string glued = fam;
  glued.erase(std::remove(glued.begin(), glued.end(), ' '), glued.end());
  if (!begins(fam)) {
    if (!begins(glued)) return false;
    fam = glued;
  }
  StyleParts two = parse_style(id2);
  bool two_bold = false;
  for (const auto& w : two.words)
    if (w.kind == StyleWord::kWeight && lower_ascii(w.text) == "bold") two_bold = true;
  if (two_bold != f.bold || two.slope.has_value() != f.sloped) return false;
  StyleParts rest = parse_style(one.substr(fam.size()));
  if (rest.slope) return false;
  // A word said twice ("Comfortaa Light" "Light") never fits.
  for (const auto& w : space_words(one.substr(fam.size())))
    for (const auto& v : space_words(id2))
      if (lower_ascii(w) == lower_ascii(v)) return false;
  return style_meaning(parse_style(one.substr(fam.size()) + " " + id2)) ==
         style_meaning(f.parts);
}

// A stored full name stays when its letters spell the family and style, or the legacy pair
// (blanks and hyphens aside).
bool full_name_fits(const FaceNaming& f, const std::string& stored) {
  std::string s = letters(stored, true);
  const std::string& id1 = *f.names.at(1);
  const std::string& id2 = *f.names.at(2);
  if (s.empty()) return false;
  if (s == letters(f.family + f.style, true) || s == letters(id1 + id2, true)) return true;
  if (only_regular(parse_style(id2)) && s == letters(id1, true)) return true;
  // A style that names no weight, width or slope ("Initials") may be left out.
  bool unnamed = std::none_of(f.parts.words.begin(), f.parts.words.end(), [](const StyleWord& w) {
    return w.kind == StyleWord::kWeight || w.kind == StyleWord::kWidth || w.kind == StyleWord::kSlope;
  });
  return (only_regular(f.parts) || unnamed) && (s == letters(f.family, true) || s == letters(id1, true));
}

// Whether the face keeps the family and style it carries now (typographic or legacy); where a
// face has lost both names of one kind, its full name tells.
bool same_identity(const FaceNaming& f, const StoredNaming& stored) {
  auto has = [&](std::uint16_t id) {
    auto it = stored.names.find(id);
    return it != stored.names.end() && it->second;
  };
  auto full = [&] { return has(4) && full_name_fits(f, *stored.names.at(4)); };
  auto is = [&](const std::string& text, std::uint16_t a, std::uint16_t b) {
    if (!has(a) && !has(b)) return full();
    for (auto id : {a, b})
      if (has(id) && norm(*stored.names.at(id)) == norm(text)) return true;
    return false;
  };
  if (is(f.family, 16, 1) && is(f.style, 17, 2)) return true;
  // The same words split elsewhere between family and style ("EB Garamond" "08 Italic" of
  // "EB Garamond 08" "Italic").
  std::string said = letters(f.family + f.style);
  for (auto a : {16, 1})
    for (auto b : {17, 2})
      if (has(std::uint16_t(a)) && has(std::uint16_t(b)) &&
          letters(*stored.names.at(std::uint16_t(a)) + *stored.names.at(std::uint16_t(b))) == said)
        return true;
  return false;
}

// A face that keeps its family, style and legacy pair keeps a full name spelt its own way ("EB
// Garamond SmallCaps 12 Regular" of "EB Garamond SC" "12 Regular") while its words mean that style.
bool full_name_stays(const FaceNaming& f, const StoredNaming& stored, const std::string& full) {
  for (std::uint16_t id : {1, 2}) {
    auto it = stored.names.find(id);
    if (it == stored.names.end() || it->second != f.names.at(id)) return false;
  }
  if (!same_identity(f, stored) || letters(full).empty()) return false;
  StyleMeaning planned = style_meaning(parse_style(f.family + " " + f.style)), said = style_meaning(parse_style(full));
  planned.other.clear(), said.other.clear();
  said.named = planned.named;
  return said == planned;
}

// A stored PostScript name stays when it begins with the family's letters and what follows
// names no other style (an abbreviation such as "BdIta" names none).
bool postscript_fits(const FaceNaming& f, const std::string& stored) {
  if (!valid_postscript_name(stored)) return false;
  std::string fam = letters(f.family);
  std::size_t at = 0, matched = 0;
  while (at < stored.size() && matched < fam.size()) {
    char c = char(std::tolower(static_cast<unsigned char>(stored[at++])));
    if (!std::isalnum(static_cast<unsigned char>(c))) continue;
    if (c != fam[matched++]) return false;
  }
  if (matched < fam.size() || fam.empty()) return false;
  StyleParts rest = parse_style(stored.substr(at));
  StyleMeaning planned = style_meaning(f.parts), said = style_meaning(rest);
  if (!said.named) return !rest.words.empty() || (planned.weight == 400 && planned.width == 5 &&
                                                  planned.slope == "upright");
  planned.other.clear(), said.other.clear();
  said.named = planned.named;
  return said == planned;
}

// A family typed as the face's own legacy family, which its stored typographic family begins
// ("Lato Black" of a face whose IDs 1 and 16 are "Lato Black" and "Lato"): IDs 16 and 17 keep
// that family and give the other words to the style ("Black Italic"), where a Regular word
// says nothing more ("Condensed" of "Condensed" "Book").
std::optional<std::string> typographic_style(const std::string& family, const StyleParts& style,
                                             const std::optional<std::string>& stored1,
                                             const std::optional<std::string>& stored16) {
  if (!stored16 || !stored1 || norm(*stored1) != norm(family)) return std::nullopt;
  std::string base = collapse_spaces(*stored16), fam = collapse_spaces(family);
  if (base.empty() || fam.size() <= base.size() + 1 || lower_ascii(fam.substr(0, base.size())) != lower_ascii(base) ||
      fam[base.size()] != ' ')
    return std::nullopt;
  std::string tail = fam.substr(base.size() + 1);
  StyleParts t = parse_style(tail);
  if (t.words.empty() || t.slope) return std::nullopt;
  if ((t.weight && style.weight && !only_regular(style)) || (t.width && style.width)) return std::nullopt;
  std::vector<std::string> words = {tail};
  for (const auto& w : style.words)
    if (!regular_kind(w) || (!t.weight && !t.width)) words.push_back(w.source);
  return join_words(words);
}

// The stored spelling of a style whose words differ from it only in blanks ("Extra Bold" of
// "ExtraBold"), read from the style part of the stored full name.
std::string stored_spelling(const std::string& family, const std::string& style,
                            const std::optional<std::string>& stored4) {
  if (!stored4) return style;
  std::string full = collapse_spaces(*stored4), fam = collapse_spaces(family);
  if (full.size() <= fam.size() + 1 || full.compare(0, fam.size(), fam) != 0 || full[fam.size()] != ' ')
    return style;
  std::string said = full.substr(fam.size() + 1);
  return said != style && letters(said, true) == letters(style, true) ? said : style;
}

}  // namespace

StyleMeaning style_meaning(const StyleParts& parts) {
  StyleMeaning m;
  if (parts.weight) m.weight = *parts.weight;
  if (parts.width) m.width = *parts.width;
  if (parts.slope) m.slope = *parts.slope;
  for (const auto& w : parts.words) {
    if (w.kind == StyleWord::kOther) m.other.insert(lower_ascii(w.text));
    else m.named = true;
  }
  return m;
}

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

bool valid_postscript_name(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  for (char c : name)
    if (c < 33 || c > 126 || std::string_view("[](){}<>/%").find(c) != std::string_view::npos)
      return false;
  return true;
}

FaceNaming name_face(const std::string& family, const std::string& style,
                     const StoredNaming& stored) {
  FaceNaming f;
  f.family = family;
  f.style = style;
  f.parts = parse_style(style);
  f.slope = f.parts.slope.value_or("upright");
  f.sloped = f.slope != "upright";
  f.bold = f.parts.bold;

  // Classes: the stored one while it fits the word, else the word's. A style without a weight
  // word takes the one its family name ends in ("Lato Black" / "Regular").
  StyleParts weight_words = f.parts;
  if (!weight_words.weight) {
    auto tail = space_words(family);
    // "Extra Bold" before "Bold"
    StyleParts last = tail.size() > 2 ? parse_style(tail[tail.size() - 2] + tail.back()) : StyleParts{};
    if (!(last.weight && last.words.size() == 1) && tail.size() > 1) last = parse_style(tail.back());
    if (last.weight && last.words.size() == 1) weight_words = last;
  }
  std::uint16_t nominal = weight_words.weight.value_or(400);
  std::uint16_t low = weight_words.weight ? weight_words.weight_low : 350;
  std::uint16_t high = weight_words.weight ? weight_words.weight_high : 450;
  std::int64_t weight = stored.weight_class;
  f.weight_class = weight >= low && weight <= high ? std::uint16_t(weight) : nominal;
  if (weight < 1 || weight > 1000) f.notes.push_back("family_weight_fallback");
  std::int64_t width = stored.width_class;
  if (f.parts.width)
    f.width_class = width >= f.parts.width_low && width <= f.parts.width_high ? std::uint16_t(width)
                                                                             : *f.parts.width;
  else if (width >= 1 && width <= 9)
    f.width_class = std::uint16_t(width);
  else
    f.width_class = 5, f.notes.push_back("family_width_fallback");

  std::vector<std::string> wws;
  for (const auto& w : f.parts.words)
    (w.kind == StyleWord::kOther ? f.non_wws : wws).push_back(w.text);

  // Names: each stored one that agrees with the words stays.
  auto kept = [&](std::uint16_t id) -> std::optional<std::string> {
    auto it = stored.names.find(id);
    return it == stored.names.end() ? std::nullopt : it->second;
  };
  auto s1 = kept(1), s2 = kept(2);
  if (s1 && s2 && legacy_pair_fits(f, *s1, *s2)) {
    f.names[1] = *s1, f.names[2] = *s2;
  } else if (s1 && !s2 && norm(*s1) == norm(family) && legacy_pair_fits(f, *s1, f.style)) {
    // A lost subfamily under a family that still holds: the style fills the slot it had.
    f.names[1] = *s1, f.names[2] = f.style;
  } else if (!s1 && s2 && legacy_pair_fits(f, family, *s2)) {
    // A lost family over a subfamily that still holds.
    f.names[1] = family, f.names[2] = *s2;
  } else {
    f.names[1] = legacy_family(f);
    f.names[2] = s2 && legacy_pair_fits(f, *f.names[1], *s2) ? *s2 : legacy_style(f);
  }
  auto s4 = kept(4);
  f.names[4] = s4 && (full_name_fits(f, *s4) || full_name_stays(f, stored, *s4)) ? *s4
               : only_regular(f.parts)      ? f.family
                                            : f.family + " " + collapse_spaces(style);
  auto s6 = kept(6);
  f.names[6] = s6 && valid_postscript_name(*s6) && (same_identity(f, stored) || postscript_fits(f, *s6))
                   ? *s6
                   : postscript_name(family, style);
  f.names[16] = family;
  f.names[17] = stored_spelling(family, style, s4);
  if (auto typo = typographic_style(family, f.parts, s1, kept(16))) {
    f.names[16] = *kept(16);
    f.names[17] = stored_spelling(*kept(16), *typo, s4);
  }
  if (!kept(16) && !kept(17) && family == *f.names[1] && style == *f.names[2])
    f.unwritten = {16, 17};
  f.names[21] = std::nullopt;
  f.names[22] = std::nullopt;
  if (!f.non_wws.empty()) {
    f.names[21] = family + " " + join_words(f.non_wws);
    f.names[22] = wws.empty() ? "Regular" : join_words(wws);
    // A face that goes without WWS names keeps doing so while it keeps its names.
    if (!kept(21) && !kept(22) && same_identity(f, stored)) f.names[21] = f.names[22] = std::nullopt;
  }

  // Bits: the style words set the slope, bold and regular bits; a Light or Medium face keeps
  // its own Regular bit, which such faces carry either way.
  std::uint16_t fs = std::uint16_t(stored.fs_selection);
  // The stored Regular bit counts only while the stored italic and bold bits agree with the words.
  bool bits_agree = bool(fs & kFsItalic) == f.sloped && bool(fs & kFsBold) == f.bold;
  bool regular_bit = (fs & kFsRegular) || !bits_agree;
  fs &= std::uint16_t(~(kFsItalic | kFsBold | kFsRegular | kFsOblique));
  if (f.sloped) fs |= kFsItalic;
  if (f.bold) fs |= kFsBold;
  // The weight its family name ends in counts as the style's ("Lato Black" / "Regular").
  if (!f.sloped && !f.bold && (regular_bit || !weight_words.weight || only_regular(weight_words)))
    fs |= kFsRegular;
  // An Italic its maker marked oblique (a slanted roman) keeps the mark while its stored style
  // says Italic too: the words say that it slopes, the mark how.
  auto stored_style = kept(17) ? kept(17) : kept(2);
  bool marked_oblique = (stored.fs_selection & kFsOblique) && f.slope == "italic" && stored_style &&
                        parse_style(*stored_style).slope == "italic";
  if (stored.os2_version >= 4 && (f.slope == "oblique" || marked_oblique)) fs |= kFsOblique;
  if (!f.non_wws.empty()) fs &= std::uint16_t(~kFsWws);
  f.fs_selection = fs;
  std::uint16_t mac = std::uint16_t(stored.mac_style) &
                      std::uint16_t(~(kMacBold | kMacItalic | kMacCondensed | kMacExtended));
  if (f.bold) mac |= kMacBold;
  if (f.sloped) mac |= kMacItalic;
  if (f.width_class < 5) mac |= kMacCondensed;
  if (f.width_class > 5) mac |= kMacExtended;
  f.mac_style = mac;
  return f;
}

void settle_batch(std::vector<FaceNaming>& faces, const std::vector<StoredNaming>& stored) {
  // Weight order within each family and width: a heavier word never has a lighter class.
  for (std::size_t a = 0; a < faces.size(); ++a)
    for (std::size_t b = 0; b < faces.size(); ++b) {
      FaceNaming &x = faces[a], &y = faces[b];
      if (norm(x.family) != norm(y.family) || x.width_class != y.width_class) continue;
      if (weight_rank(x.parts) >= weight_rank(y.parts) || x.weight_class <= y.weight_class) continue;
      // The one farther from its word's class gives way.
      auto off = [](const FaceNaming& f) {
        return std::abs(int(f.weight_class) - int(f.parts.weight.value_or(400)));
      };
      FaceNaming& moved = off(x) >= off(y) ? x : y;
      moved.weight_class = moved.parts.weight.value_or(400);
    }

  // A class made afresh that lands on another word's class of the family goes between its
  // neighbours when its word allows it (Thin between Hairline and Light, Heavy below Black).
  std::vector<std::size_t> order(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return weight_rank(faces[a].parts) < weight_rank(faces[b].parts);
  });
  for (std::size_t i : order) {
    FaceNaming& f = faces[i];
    if (f.weight_class == stored[i].weight_class || !f.parts.weight) continue;
    int rank = weight_rank(f.parts);
    int below = -1, above = -1;
    bool taken = false;
    for (std::size_t k = 0; k < faces.size(); ++k) {
      const FaceNaming& g = faces[k];
      if (k == i || norm(g.family) != norm(f.family) || g.width_class != f.width_class ||
          g.sloped != f.sloped)
        continue;
      int r = weight_rank(g.parts);
      if (r == rank) continue;
      taken = taken || g.weight_class == f.weight_class;
      if (r < rank) below = std::max(below, int(g.weight_class));
      if (r > rank && (above < 0 || int(g.weight_class) < above)) above = g.weight_class;
    }
    if (!taken || below < 0 || above < 0) continue;
    int middle = (below + above) / 2 / 10 * 10;
    if (middle > below && middle < above && middle >= f.parts.weight_low && middle <= f.parts.weight_high)
      f.weight_class = std::uint16_t(middle);
  }

  // Swapped bits: an upright face with an italic face's bits beside an italic face of the same
  // family, weight and width with upright bits that agree with the upright face otherwise. Those
  // are the upright face's own bits, so its Regular bit is theirs where its weight word leaves
  // the bit open (Light, Semibold).
  for (std::size_t i = 0; i < faces.size(); ++i) {
    FaceNaming& f = faces[i];
    bool weight_word = std::any_of(f.parts.words.begin(), f.parts.words.end(), [](const StyleWord& w) {
      return w.kind == StyleWord::kWeight && !regular_kind(w);
    });
    if (f.sloped || f.bold || !weight_word || !(stored[i].fs_selection & kFsItalic)) continue;
    for (std::size_t k = 0; k < faces.size(); ++k) {
      const FaceNaming& g = faces[k];
      if (k == i || !g.sloped || norm(g.family) != norm(f.family) || g.weight_class != f.weight_class ||
          g.width_class != f.width_class || (stored[k].fs_selection & kFsItalic) ||
          bool(stored[k].fs_selection & kFsBold) != f.bold)
        continue;
      if (!(stored[k].fs_selection & kFsRegular)) f.fs_selection &= std::uint16_t(~kFsRegular);
      break;
    }
  }

  // A legacy family kept without its blanks stays only while the family's other faces write it
  // so too: one spelling per legacy family.
  for (std::size_t i = 0; i < faces.size(); ++i)
    for (std::size_t k = 0; k < faces.size(); ++k) {
      std::string& mine = *faces[i].names[1];
      const std::string& theirs = *faces[k].names.at(1);
      if (k != i && norm(faces[i].family) == norm(faces[k].family) && mine != theirs &&
          mine.find(' ') == std::string::npos && theirs.find(' ') != std::string::npos &&
          letters(mine) == letters(theirs))
        mine = theirs;
    }

  // Kept names that clash within the batch are made afresh.
  auto clash = [&](std::size_t i, auto key) {
    for (std::size_t k = 0; k < faces.size(); ++k)
      if (k != i && key(faces[k]) == key(faces[i])) return true;
    return false;
  };
  for (std::size_t i = 0; i < faces.size(); ++i) {
    FaceNaming& f = faces[i];
    auto slot = [](const FaceNaming& g) { return norm(*g.names.at(1)) + "\n" + norm(*g.names.at(2)); };
    bool kept_pair = stored[i].names.count(1) && stored[i].names.at(1) == f.names[1];
    if (kept_pair && clash(i, slot)) {
      f.names[1] = legacy_family(f);
      f.names[2] = legacy_style(f);
      if (f.family != *f.names[1] || f.style != *f.names[2]) f.unwritten.erase(16), f.unwritten.erase(17);
    }
    auto ps = [](const FaceNaming& g) { return lower_ascii(*g.names.at(6)); };
    bool kept_ps = stored[i].names.count(6) && stored[i].names.at(6) == f.names[6] &&
                   *f.names[6] != postscript_name(f.family, f.style);
    if (kept_ps && clash(i, ps)) f.names[6] = postscript_name(f.family, f.style);
  }
}

}  // namespace cindral::family
