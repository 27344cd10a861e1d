// Path and text helpers of drop intake.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "runtime/process.h"

namespace brelvane::dropped {

using runtime::os_error_text;

// base joined with a relative name: one "/" between them.
std::string join_path(std::string_view base, std::string_view name);

// The last component of a path (trailing "/" and "." ignored); none for "..", "/" or "".
std::optional<std::string_view> file_name_of(std::string_view path);

// The part of the file name after its last dot, unless the dot is the name's first byte.
std::optional<std::string_view> extension_of(std::string_view path);

// The file name without its extension, as lossy text; empty without a file name.
std::string archive_stem(std::string_view path);

// The parent folder text ("" for a bare name); none for "/" and "".
std::optional<std::string> parent_of(std::string_view path);

std::string ascii_lower(std::string_view text);

}  // namespace brelvane::dropped
