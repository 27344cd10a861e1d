// White space over UTF-8 text: every character with the Unicode White_Space property.
#pragma once

#include <string>
#include <string_view>

namespace brelvane {

bool is_white_space(char32_t c);

// Removes white space from both ends. Bytes that are not valid UTF-8 count as other text.
std::string_view trim_white_space(std::string_view text);

bool contains_white_space(std::string_view text);

}  // namespace brelvane
