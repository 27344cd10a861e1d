// UTF-8 text: the one decoder of the program, well-formedness and lossy conversion.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brelvane {

// The sequence at the start of `bytes` (not empty). Well formed: its length and code point.
// Otherwise no code point, and the length of its maximal ill-formed start (at least 1), which
// lossy conversion replaces by one U+FFFD.
struct Utf8Sequence {
  std::size_t length = 1;
  std::optional<char32_t> code_point;
};
Utf8Sequence next_utf8(std::string_view bytes);

// Whether the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);
// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace brelvane
