/*
 * Reads meaning out of font names with fixed word tables and plain byte scans. name_tokens cuts a
 * name into words, and parse_style looks each one up, lower-cased, to sort it into weight, width,
 * slope, regular or other. Release markers take a separate path with its own idea of a separator:
 * release_markers collects them from a name, and strip_markers removes a given list from a text.
 * No state is kept between calls.
 */
#include "family/style_words.h"

#include <algorithm>
#include <cctype>

namespace cindral::family {

namespace {

// parse_style compares key with a lower-cased word, so keys must be lower case and hold no
// separators.
struct WeightEntry {
  const char* key;
  std::uint16_t nominal, low, high;
};
// Nominal class and the classes a word still fits: neighbouring words overlap, since families
// differ in where they put a Thin or a Heavy; fonts made for Windows GDI often put a Thin at 250.
constexpr WeightEntry kWeights[] = {
    {"thin", 100, 1, 250},         {"hairline", 100, 1, 200},      {"extralight", 200, 100, 300},
    {"ultralight", 200, 100, 300}, {"light", 300, 200, 350},       {"book", 400, 300, 450},
    {"medium", 500, 450, 550},     {"semibold", 600, 550, 650},    {"demibold", 600, 550, 650},
    {"demi", 600, 550, 650},       {"bold", 700, 600, 750},        {"extrabold", 800, 750, 900},
    {"ultrabold", 800, 750, 900},  {"heavy", 900, 750, 950},       {"black", 900, 800, 1000},
    {"extrablack", 950, 900, 1000}, {"ultrablack", 950, 900, 1000},
};
// These words set no weight: "Regular" alone leaves StyleParts::weight empty instead of giving
// 400.
constexpr const char* kRegular[] = {"regular", "normal", "roman", "plain", "standard"};
struct WidthEntry {
  const char* key;
  std::uint16_t width, low, high;
};
// As with weights, neighbouring words overlap: a family may put its Condensed at 1 below a
// Narrow at 3, or its Extended at 9 beyond a Wide at 8.
constexpr WidthEntry kWidths[] = {
    {"ultracondensed", 1, 1, 2}, {"extracondensed", 2, 1, 3}, {"condensed", 3, 1, 4},
    {"cond", 3, 1, 4},           {"narrow", 3, 1, 4},         {"semicondensed", 4, 3, 4},
    {"semiexpanded", 6, 6, 7},   {"expanded", 7, 6, 9},       {"extended", 7, 6, 9},
    {"wide", 7, 6, 9},           {"extraexpanded", 8, 7, 9},  {"ultraexpanded", 9, 8, 9},
};

bool is_sep(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '.' || c == '_' || c == '-';
}
// Unlike is_sep this leaves out line breaks, so a marker next to one is not at a boundary for
// strip_markers.
bool is_marker_sep(char c) { return c == ' ' || c == '\t' || c == '_' || c == '-' || c == '.'; }

// Refusing the empty string is what makes version_token reject "1..2" and "1.".
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A version such as "1.2", "v2", "v1.0.3" or "r12".
bool version_token(std::string_view t) {
  // The token must not be empty, since v[0] is read below; the flush in release_markers sees to
  // that.
  std::string l = lower_ascii(t);
  std::string_view v = l;
  bool prefixed = false;
  // The longest prefix is tried first: taking "ver" off "version2" would leave "sion2", which is
  // no number.
  if (v.rfind("version", 0) == 0 && v.size() > 7) v.remove_prefix(7), prefixed = true;
  else if (v.rfind("ver", 0) == 0 && v.size() > 3) v.remove_prefix(3), prefixed = true;
  else if ((v[0] == 'v' || v[0] == 'r') && v.size() > 1) v.remove_prefix(1), prefixed = true;
  std::size_t parts = 0;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is checked too: "v1.0.3" gives the parts 1, 0
  // and 3.
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i == v.size() || v[i] == '.') {
      if (!all_digits(v.substr(start, i - start))) return false;
      ++parts, start = i + 1;
    }
  }
  // A bare number such as "55" is not a version, as it may belong to the name; it takes a prefix
  // or a dot, as in "v2" or "1.2".
  return prefixed || parts >= 2;
}

constexpr const char* kMarkerWords[] = {"alpha", "beta", "trial", "demo", "draft", "preview",
                                        "prerelease", "dev", "wip", "test"};

bool marker_token(std::string_view t) {
  std::string l = lower_ascii(t);
  for (const char* w : kMarkerWords)
    if (l == w) return true;
  // "rc1" is a marker, "rc" without digits is not.
  if (l.size() >= 2 && l.rfind("rc", 0) == 0 && all_digits(std::string_view(l).substr(2)))
    return true;
  return version_token(t);
}

}  // namespace

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // The cast matters for UTF-8 bytes above 0x7F: a negative value passed to tolower is undefined.
  // The length never changes, which strip_markers relies on.
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  bool pending = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      // White space is only remembered here and written before the next character, so leading and
      // trailing runs vanish: "  Semi   Bold " gives "Semi Bold".
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' '), pending = false;
    out.push_back(c);
  }
  return out;
}

std::string join_words(const std::vector<std::string>& words, const char* sep) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : sep) + w;
  return out;
}

std::vector<std::string> space_words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has unspecified content, so it is cleared before reuse.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Works in two steps: cut the text into pieces, then join a prefix piece to the word it modifies.
// word has no blank inside, as the lookup in parse_style needs; source keeps a blank where the
// name had a separator.
std::vector<NameToken> name_tokens(std::string_view text) {
  struct Piece {
    std::string text;
    bool glued = false;  // the next piece follows without a separator (a capital after it)
  };
  std::vector<Piece> pieces;
  std::string cur;
  auto flush = [&](bool glued) {
    if (!cur.empty()) pieces.push_back({std::move(cur), glued});
    cur.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A run of capitals stays whole, since only a lower-case letter or digit before the capital
    // cuts: "55Roman" gives "55" and "Roman", "UIBold" stays one piece.
    if (i > 0 && std::isupper(static_cast<unsigned char>(c))) {
      char p = text[i - 1];
      if (std::islower(static_cast<unsigned char>(p)) || std::isdigit(static_cast<unsigned char>(p)))
        flush(true);
    }
    if (is_sep(c)) flush(false);
    else cur.push_back(c);
  }
  flush(false);
  std::vector<NameToken> out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string l = lower_ascii(pieces[i].text);
    if ((l == "extra" || l == "ultra" || l == "semi" || l == "demi") && i + 1 < pieces.size()) {
      std::string n = lower_ascii(pieces[i + 1].text);
      if (n == "light" || n == "bold" || n == "condensed" || n == "expanded") {
        // "Semi-Bold" gives word "SemiBold" and source "Semi Bold"; "SemiBold" gives the same word
        // with source "SemiBold".
        out.push_back({pieces[i].text + pieces[i + 1].text,
                       pieces[i].text + (pieces[i].glued ? "" : " ") + pieces[i + 1].text});
        ++i;
        continue;
      }
    }
    out.push_back({pieces[i].text, pieces[i].text});
  }
  return out;
}

std::vector<std::string> name_words(std::string_view text) {
  std::vector<std::string> out;
  for (auto& t : name_tokens(text)) out.push_back(std::move(t.word));
  return out;
}

// The first word of each kind sets the values; later ones are still listed in words with their
// kind. "Bold Condensed Italic" gives weight 700 (fits 600 to 750), bold, width 3 (fits 1 to 4)
// and slope "italic".
StyleParts parse_style(std::string_view style) {
  StyleParts p;
  for (auto& t : name_tokens(style)) {
    const std::string& w = t.word;
    StyleWord sw{w, StyleWord::kOther, t.source};
    std::string l = lower_ascii(w);
    if (l == "italic" || l == "oblique" || l == "slanted" || l == "inclined") {
      sw.kind = StyleWord::kSlope;
      if (!p.slope) p.slope = l == "italic" ? "italic" : "oblique", p.slope_text = w;
    } else if (std::any_of(std::begin(kRegular), std::end(kRegular),
                           [&](const char* r) { return l == r; })) {
      sw.kind = StyleWord::kRegular;
    } else {
      for (const auto& e : kWeights)
        if (l == e.key) {
          sw.kind = StyleWord::kWeight;
          if (!p.weight) {
            p.weight = e.nominal, p.weight_low = e.low, p.weight_high = e.high;
            // Only the plain word counts: "ExtraBold" sets weight 800 and leaves bold false.
            p.bold = l == "bold";
          }
        }
      for (const auto& e : kWidths)
        if (l == e.key) {
          sw.kind = StyleWord::kWidth;
          if (!p.width) p.width = e.width, p.width_low = e.low, p.width_high = e.high;
        }
    }
    p.words.push_back(std::move(sw));
  }
  return p;
}

std::vector<std::string> release_markers(std::string_view text) {
  std::vector<std::string> out, seen;
  std::string cur;
  auto flush = [&] {
    // A version made of parts split by "." reaches here whole: "." does not end a token.
    if (!cur.empty() && marker_token(cur)) {
      std::string l = lower_ascii(cur);
      // Compared without case, and the first spelling wins: "Beta v1.2 BETA" gives "Beta" and
      // "v1.2".
      if (std::find(seen.begin(), seen.end(), l) == seen.end()) {
        seen.push_back(l);
        out.push_back(cur);
      }
    }
    cur.clear();
  };
  // Splitting with name_tokens instead would break "v1.2" into "v1" and "2".
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '_' || c == '-')
      flush();
    else
      cur.push_back(c);
  }
  flush();
  return out;
}

std::string strip_markers(std::string_view text, const std::vector<std::string>& markers) {
  std::string s(text);
  for (const auto& m : markers) {
    // An empty marker would match at the end of a text that ends in a separator, and the blank put
    // in there would match again without end.
    if (m.empty()) continue;
    std::string lm = lower_ascii(m);
    for (std::size_t at = 0; at + m.size() <= s.size();) {
      bool start_ok = at == 0 || is_marker_sep(s[at - 1]);
      bool end_ok = at + m.size() == s.size() || is_marker_sep(s[at + m.size()]);
      if (start_ok && end_ok && lower_ascii(s.substr(at, m.size())) == lm) {
        // The blank left in place keeps the neighbours apart and serves as the boundary for a
        // marker that follows directly.
        s.replace(at, m.size(), " ");
        ++at;
      } else {
        ++at;
      }
    }
  }
  std::string out;
  bool pending = false;
  for (char c : s) {
    // Applies to the whole text, not just where a marker stood: "My-Font.Two Beta" without "Beta"
    // becomes "My Font Two".
    if (is_marker_sep(c) || c == '\n' || c == '\r') {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' '), pending = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace cindral::family
