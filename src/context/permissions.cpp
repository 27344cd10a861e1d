/*
 * Decides whether a call to a shell service may run. The service and operation must be listed, the
 * window label must match the entry's glob, and a URL-scoped entry also needs a URL that matches
 * one of the table's patterns; the first failed test gives the refusal text.
 */
#include "context/permissions.h"

namespace brelvane {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with backtracking to the last '*'.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last '*' take one more character and retries from there. With "*ab" on "aab", the
      // first try fails at the second 'a'; the star then takes one 'a' and "ab" matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<std::string> check_permission(const PermissionTable& table, std::string_view service,
                                            std::string_view op, std::string_view window,
                                            std::optional<std::string_view> url) {
  std::string name = std::string(service) + "." + std::string(op);
  const Permission* entry = nullptr;
  for (const auto& e : table.entries) {
    if (e.service == service && e.op == op) {
      entry = &e;
      break;
    }
  }
  if (!entry) return name + " not allowed: no such permission";
  if (!glob_match(entry->window_pattern, window)) {
    return name + " not allowed on window " + std::string(window);
  }
  if (entry->url_scoped) {
    if (!url) return name + " not allowed: no URL given";
    bool in_scope = false;
    for (const auto& pattern : table.url_scope) in_scope = in_scope || glob_match(pattern, *url);
    if (!in_scope) return name + " not allowed: URL outside the allowed scope";
  }
  return std::nullopt;
}

}  // namespace brelvane
