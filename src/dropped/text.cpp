/*
 * Splits and joins paths purely as text, without touching the file system. file_name_of does the
 * groundwork: the extension, stem and parent helpers build on the name it finds and handle its
 * absence.
 */
#include "dropped/text.h"

namespace brelvane::dropped {
std::string join_path(std::string_view base, std::string_view name) {
  std::string out(base);
  // An empty base gets no slash, so a relative name does not turn into an absolute one.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<std::string_view> file_name_of(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // "a.zip/./" loses its slash, then "/.", and ends as "a.zip".
    if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string_view> extension_of(std::string_view path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  // ".zip" has no extension, while "a." has an empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::string archive_stem(std::string_view path) {
  auto name = file_name_of(path);
  if (!name) return std::string();
  auto dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return lossy_utf8(*name);
  return lossy_utf8(name->substr(0, dot));
}

std::optional<std::string> parent_of(std::string_view path) {
  auto name = file_name_of(path);
  if (!name) return std::nullopt;
  // The name is a view into path, so the pointer difference is the length before it: "/tmp/a.zip"
  // gives 5, then "/tmp".
  std::string_view head = path.substr(0, std::size_t(name->data() - path.data()));
  while (head.size() > 1 && head.back() == '/') head.remove_suffix(1);
  return std::string(head);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

}  // namespace brelvane::dropped
