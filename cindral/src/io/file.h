// Whole-file reads with the engine's error codes (unreadable_path, empty_file, input too large).
#pragma once

#include <string>

#include "io/bytes.h"
#include "util/result.h"

namespace cindral {

// Largest input font the engine reads whole.
inline constexpr std::size_t kMaxInputBytes = 512u * 1024 * 1024;

// Reads a regular file. Missing or unreadable files give unreadable_path, a zero-length file
// empty_file, a file above the limit unsupported_format with the reason file_too_large.
Result<Bytes> read_file(const std::string& path, std::size_t limit = kMaxInputBytes);

// The last path component without its extension, and with it.
std::string path_stem(const std::string& path);
std::string path_name(const std::string& path);

}  // namespace cindral
