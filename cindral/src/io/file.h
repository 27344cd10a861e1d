// Whole-file reads with the engine's error codes (unreadable_path, empty_file, input too large).
#pragma once

#include <string>

#include "io/bytes.h"
#include "util/result.h"

namespace cindral {

// Largest input font the engine reads whole.
inline constexpr std::size_t kMaxInputBytes = 512u * 1024 * 1024;

struct FileRead {
  bool ok = false;
  bool too_large = false;  // above the limit
  std::string reason;      // why it failed
  Bytes data;
};

// Reads a regular file whole. Anything else (a directory, a FIFO, a device) is refused without
// blocking, and so is a path holding a NUL byte.
FileRead read_regular_file(const std::string& path, std::size_t limit);

// Reads a regular file. Missing or unreadable files give unreadable_path, a zero-length file
// empty_file, a file above the limit unsupported_format with the reason file_too_large.
Result<Bytes> read_file(const std::string& path, std::size_t limit = kMaxInputBytes);

// The last path component without its extension, and with it.
std::string path_stem(const std::string& path);
std::string path_name(const std::string& path);

}  // namespace cindral
