/*
 * Finds white space in UTF-8 text by decoding one code point at a time. The trim and the search
 * both step by the byte length that decode_at reports, so a multi-byte space such as U+3000 is
 * matched whole.
 */
#include "lib/text.h"

#include <cstddef>

#include "base/utf8.h"

namespace brelvane {

namespace {

// The code point at `pos` and its length; ill-formed bytes are other text, never white space.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len) {
  const Utf8Sequence seq = next_utf8(text.substr(pos));
  len = seq.length;
  return seq.code_point.value_or(0xFFFD);
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) {
  // first equal to text.size() means no text seen yet. For " a b " the scan sets first to 1 and
  // moves end to 4, which gives "a b" with its inner blank kept.
  std::size_t first = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0, len = 0; pos < text.size(); pos += len) {
    if (!is_white_space(decode_at(text, pos, len))) {
      if (first == text.size()) first = pos;
      end = pos + len;
    }
  }
  // Empty or all white space: the result is an empty view that still points into text.
  if (first == text.size()) return text.substr(text.size());
  return text.substr(first, end - first);
}

bool contains_white_space(std::string_view text) {
  for (std::size_t pos = 0, len = 0; pos < text.size(); pos += len) {
    if (is_white_space(decode_at(text, pos, len))) return true;
  }
  return false;
}

}  // namespace brelvane
