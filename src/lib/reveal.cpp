/*
 * Validates a list of paths and hands them to the file manager as file URLs in one request. The
 * first pass rejects missing and relative paths before the second builds any URL, so one bad path
 * means that nothing is shown.
 */
#include "lib/reveal.h"

#include <sys/stat.h>

#include "base/utf8.h"
#include "platform/file_manager.h"

namespace brelvane {

namespace {

// Looks the path up following links; false for any failure, a NUL byte included.
bool lookup(const std::string& path, struct stat* st) {
  // c_str() would end at the NUL, and stat could then find a different, shorter path.
  if (path.find('\0') != std::string::npos) return false;
  return ::stat(path.c_str(), st) == 0;
}

}  // namespace

std::string display_path(const std::string& path) { return lossy_utf8(path); }

std::optional<std::string> reveal_in_finder(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::string("at least one path is required");
  for (const auto& path : paths) {
    struct stat st;
    // Existence comes first, so a relative path that does not exist is reported as missing.
    if (!lookup(path, &st)) return "path does not exist: " + display_path(path);
    if (path.empty() || path[0] != '/') return "path is not absolute: " + display_path(path);
  }
  std::vector<std::string> uris;
  uris.reserve(paths.size());
  for (const auto& path : paths) {
    if (!is_utf8(path)) return "path is not valid UTF-8: " + display_path(path);
    struct stat st;
    const bool is_directory = lookup(path, &st) && S_ISDIR(st.st_mode);
    auto uri = platform::file_uri_for_path(path, is_directory);
    if (!uri) return "path is not valid UTF-8: " + display_path(path);
    uris.push_back(std::move(*uri));
  }
  return platform::show_items_in_file_manager(uris);
}

}  // namespace brelvane
