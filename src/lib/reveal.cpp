#include "lib/reveal.h"

#include <sys/stat.h>

#include "platform/file_manager.h"

namespace brelvane {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_sequence(const std::string& s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Looks the path up following links; false for any failure, a NUL byte included.
bool lookup(const std::string& path, struct stat* st) {
  if (path.find('\0') != std::string::npos) return false;
  return ::stat(path.c_str(), st) == 0;
}

}  // namespace

std::string display_path(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    std::size_t n = utf8_sequence(path, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(path, i, n);
      i += n;
    }
  }
  return out;
}

std::optional<std::string> reveal_in_finder(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::string("at least one path is required");
  for (const auto& path : paths) {
    struct stat st;
    if (!lookup(path, &st)) return "path does not exist: " + display_path(path);
    if (path.empty() || path[0] != '/') return "path is not absolute: " + display_path(path);
  }
  std::vector<std::string> uris;
  uris.reserve(paths.size());
  for (const auto& path : paths) {
    if (!valid_utf8(path)) return "path is not valid UTF-8: " + display_path(path);
    struct stat st;
    const bool is_directory = lookup(path, &st) && S_ISDIR(st.st_mode);
    auto uri = platform::file_uri_for_path(path, is_directory);
    if (!uri) return "path is not valid UTF-8: " + display_path(path);
    uris.push_back(std::move(*uri));
  }
  return platform::show_items_in_file_manager(uris);
}

}  // namespace brelvane
