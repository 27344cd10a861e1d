/*
 * Turns the text of a character selection into code point ranges, kept in the order written and
 * neither sorted nor merged. parse_selection walks the text once and hands each piece between
 * separators to parse_item, which reads one or two hex numbers with read_hex. The first bad piece
 * ends the parse with an error that quotes it.
 */
#include "subset/selection.h"

#include <cctype>

namespace cindral::subset {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to 6 hex digits from `at`; advances `at`.
bool read_hex(const std::string& s, std::size_t& at, std::uint32_t& value) {
  std::size_t start = at;
  value = 0;
  while (at < s.size() && hex_value(s[at]) >= 0 && at - start < 6)
    value = value * 16 + static_cast<std::uint32_t>(hex_value(s[at++]));
  // A seventh digit fails here, so U+1234567 is refused and not read as 123456.
  return at > start && (at == s.size() || hex_value(s[at]) < 0);
}

bool parse_item(const std::string& item, CodeRange& range) {
  if (item.size() < 3 || (item[0] != 'U' && item[0] != 'u') || item[1] != '+') return false;
  std::size_t at = 2;
  if (!read_hex(item, at, range.first)) return false;
  range.last = range.first;
  if (at < item.size()) {
    if (item[at++] != '-' || !read_hex(item, at, range.last) || at != item.size()) return false;
  }
  // Bounding `last` bounds `first` too, given the order test.
  return range.last <= 0x10FFFF && range.first <= range.last;
}

Error unparsable(const std::string& item) {
  return make_error("invalid_subset_selection",
                    Json{{"reason", "subset_unparsable"}, {"item", item}});
}

}  // namespace

Result<std::vector<CodeRange>> parse_selection(const std::string& text) {
  std::vector<CodeRange> ranges;
  std::size_t at = 0;
  auto skip_space = [&] {
    while (at < text.size() && is_space(text[at])) ++at;
  };
  skip_space();
  if (at == text.size())
    return make_error("invalid_subset_selection", Json{{"reason", "subset_empty"}});
  while (true) {
    std::size_t start = at;
    while (at < text.size() && !is_space(text[at]) && text[at] != ',') ++at;
    // A leading comma yields an empty item, which parse_item refuses.
    std::string item = text.substr(start, at - start);
    CodeRange range;
    if (!parse_item(item, range)) return unparsable(item);
    ranges.push_back(range);
    skip_space();
    if (at == text.size()) break;
    // Without a comma, the white space just skipped was the separator.
    if (text[at] == ',') {
      ++at;
      skip_space();
      // a comma needs an item after it
      if (at == text.size() || text[at] == ',') return unparsable("");
    }
  }
  return ranges;
}

}  // namespace cindral::subset
