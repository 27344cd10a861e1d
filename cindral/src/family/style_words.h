// Words of family and style names: splitting a name into words, reading a style name as
// weight, width, slope and the other (non-WWS) attributes, and finding release markers
// ("Beta", "v1.2", ...) in names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cindral::family {

std::string lower_ascii(std::string_view s);
// Trimmed, with every run of white space made one blank.
std::string collapse_spaces(std::string_view s);
std::string join_words(const std::vector<std::string>& words, const char* sep = " ");

// The words of a name: split at white space, ".", "_" and "-", with a blank put between a
// lower-case letter or digit and a following capital, and "Extra", "Ultra", "Semi", "Demi"
// joined to a following "Light", "Bold", "Condensed" or "Expanded".
std::vector<std::string> name_words(std::string_view text);

// The same words, each with the text it was made of ("ExtraBold" of "Extra Bold").
struct NameToken {
  std::string word, source;
};
std::vector<NameToken> name_tokens(std::string_view text);

// The blank-separated words of a name, as written.
std::vector<std::string> space_words(std::string_view text);

struct StyleWord {
  std::string text;  // as written
  enum Kind { kWeight, kWidth, kSlope, kRegular, kOther } kind = kOther;
  std::string source;  // the text it was made of
};

struct StyleParts {
  std::vector<StyleWord> words;
  std::optional<std::uint16_t> weight;  // nominal class of the first weight word
  std::uint16_t weight_low = 0, weight_high = 0;  // the classes the word still fits
  bool bold = false;                   // the weight word is "Bold" itself
  std::optional<std::uint16_t> width;  // class 1..9 of the first width word
  std::uint16_t width_low = 0, width_high = 0;
  std::optional<std::string> slope;    // "italic" or "oblique"
  std::optional<std::string> slope_text;
};

StyleParts parse_style(std::string_view style);

// Words that mark a release rather than a style, found in `text` at word boundaries (white
// space, "_" and "-"), in order, each once.
std::vector<std::string> release_markers(std::string_view text);
// `text` with every marker (matched without case, at word boundaries) removed, separators
// made single blanks.
std::string strip_markers(std::string_view text, const std::vector<std::string>& markers);

}  // namespace cindral::family
