// Text helpers over UTF-8: white space (every character with the Unicode White_Space property)
// and well-formedness.
#pragma once

#include <string>
#include <string_view>

namespace brelvane {

bool is_white_space(char32_t c);

// Removes white space from both ends. Bytes that are not valid UTF-8 count as other text.
std::string_view trim_white_space(std::string_view text);

bool contains_white_space(std::string_view text);

// Whether the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);
// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace brelvane
