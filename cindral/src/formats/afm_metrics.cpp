/*
 * Turns AFM text into an AfmMetrics record in one pass over its lines. parse_afm takes the first
 * word of a line as its key and lets the current section decide what that key means: font-wide
 * keys fill fields, character lines go to parse_char_line, kerning lines are read in place, and
 * other tables are passed over. A bad number rejects the file inside the character and kerning
 * sections, but only leaves a font-wide field unset.
 */
#include "formats/afm_metrics.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "util/numeric.h"

namespace cindral {
namespace {

FaceError unreadable(std::string reason) {
  return face_error("sidecar_unreadable", {{"reason", std::move(reason)}});
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the first blank-separated word.
std::string_view take_word(std::string_view& s) {
  // Trimming first means an empty word can only mean that nothing is left; " WX 500" yields "WX"
  // and leaves " 500".
  s = trim(s);
  std::size_t n = 0;
  while (n < s.size() && !is_blank(s[n])) ++n;
  std::string_view w = s.substr(0, n);
  s.remove_prefix(n);
  return w;
}

std::optional<double> to_number(std::string_view w) {
  // strtod needs a terminated string, which a view is not, so the word is copied; the limit of 40
  // characters keeps that copy small.
  if (w.empty() || w.size() > 40) return std::nullopt;
  std::string s(w);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // A leftover character rejects words such as "12pt", and the finite test rejects "inf", "nan"
  // and overflowing values such as "1e999".
  if (*end || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Reads a hexadecimal code <20> as used by the C and CH keys.
std::optional<double> to_code(std::string_view w) {
  if (w.size() >= 2 && w.front() == '<' && w.back() == '>') {
    std::string s(w.substr(1, w.size() - 2));
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 16);
    // For "<>" strtol stops at the terminator as if it had succeeded, so the empty string needs
    // its own test. "<20>" gives 32.
    if (*end || s.empty()) return std::nullopt;
    return static_cast<double>(v);
  }
  return to_number(w);
}

// Items may come in any order and unknown keys are ignored. "C 65 ; WX 722 ; N A ; B 15 0 706 674
// ;" gives code 65, width 722, name "A" and a box of four numbers.
bool parse_char_line(std::string_view line, AfmChar& out) {
  bool have_width = false;
  while (!line.empty()) {
    std::size_t semi = line.find(';');
    std::string_view item = line.substr(0, semi);
    // The last item is still read when the line has no closing semicolon.
    line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
    std::string_view key = take_word(item);
    if (key.empty()) continue;
    if (key == "C" || key == "CH") {
      auto v = to_code(take_word(item));
      auto code = v ? to_integer<int>(*v) : std::nullopt;
      if (!code) return false;
      out.code = *code;
    } else if (key == "WX" || key == "W0X" || key == "W" || key == "W0") {
      auto v = to_number(take_word(item));
      if (!v) return false;
      out.width = *v;
      have_width = true;
    } else if (key == "N") {
      out.name = std::string(take_word(item));
    } else if (key == "B") {
      // Collected in a local array so that the box is set only once four numbers have been read.
      std::array<double, 4> b{};
      for (double& x : b) {
        auto v = to_number(take_word(item));
        if (!v) return false;
        x = *v;
      }
      out.bbox = b;
    }
  }
  // Width and name are required; without a C or CH item the code stays -1.
  return have_width && !out.name.empty();
}

}  // namespace

FaceResult<AfmMetrics> parse_afm(ByteSpan data) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  AfmMetrics m;
  enum class Section { top, chars, kern_pairs, skip };
  Section section = Section::top;
  bool started = false;
  bool ended = false;
  std::size_t pos = 0;
  while (pos < text.size() && !ended) {
    std::size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = trim(text.substr(pos, eol - pos));
    // With CRLF endings the next search starts at the line feed and finds an empty line, which is
    // skipped.
    pos = eol + 1;
    if (line.empty()) continue;
    std::string_view rest = line;
    std::string_view key = take_word(rest);
    // The first non-empty line must open the metrics; even a Comment before it is refused.
    if (!started) {
      if (key != "StartFontMetrics") return unreadable("not_afm");
      started = true;
      continue;
    }
    if (key == "Comment") continue;
    switch (section) {
      case Section::chars:
        if (key == "EndCharMetrics") {
          section = Section::top;
        } else {
          AfmChar c;
          // Gets the whole line, not the rest, because the key just taken is itself the first
          // item.
          if (!parse_char_line(line, c)) return unreadable("char_metrics");
          m.chars.push_back(std::move(c));
        }
        continue;
      case Section::kern_pairs:
        if (key == "EndKernPairs") {
          section = Section::top;
        } else if (key == "KPX" || key == "KP") {
          AfmKernPair p;
          p.left = std::string(take_word(rest));
          p.right = std::string(take_word(rest));
          // Only the first number counts, so the vertical part of a KP line is ignored.
          auto v = to_number(take_word(rest));
          if (p.left.empty() || p.right.empty() || !v) return unreadable("kern_pairs");
          p.value = *v;
          m.kern_pairs.push_back(std::move(p));
        }
        continue;
      case Section::skip:
        // The end key is not matched to the one that opened the section; StartKernPairs1 also
        // closes with EndKernPairs.
        if (key == "EndKernPairs" || key == "EndTrackKern" || key == "EndComposites" ||
            key == "EndDirection")
          section = Section::top;
        continue;
      case Section::top:
        break;
    }
    std::string value(trim(rest));
    if (key == "EndFontMetrics")
      ended = true;
    else if (key == "StartCharMetrics")
      section = Section::chars;
    else if (key == "StartKernPairs" || key == "StartKernPairs0")
      section = Section::kern_pairs;
    else if (key == "StartKernPairs1" || key == "StartTrackKern" || key == "StartComposites")
      section = Section::skip;
    else if (key == "FontName")
      m.font_name = value;
    else if (key == "FullName")
      m.full_name = value;
    else if (key == "FamilyName")
      m.family_name = value;
    else if (key == "Weight")
      m.weight = value;
    else if (key == "Notice")
      m.notice = value;
    else if (key == "Version")
      m.version = value;
    else if (key == "CapHeight")
      m.cap_height = to_number(value);
    else if (key == "XHeight")
      m.x_height = to_number(value);
    else if (key == "Ascender")
      m.ascender = to_number(value);
    else if (key == "Descender")
      m.descender = to_number(value);
    else if (key == "ItalicAngle")
      m.italic_angle = to_number(value);
  }
  if (!started) return unreadable("not_afm");
  // A missing EndFontMetrics is accepted at top level, but characters or pairs cut short would
  // give incomplete metrics.
  if (section == Section::chars || section == Section::kern_pairs) return unreadable("truncated");
  return m;
}

}  // namespace cindral
