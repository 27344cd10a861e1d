// Well-formedness of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace brelvane {

// Whether the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);
// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace brelvane
