// What the page may call of the shell's own services, and the check of every such call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvane {

struct Permission {
  std::string service;         // "dialog"
  std::string op;              // "open"
  std::string window_pattern;  // glob over the calling window's label
  bool url_scoped = false;     // the call carries a URL that must match the table's URL scope
};

struct PermissionTable {
  std::vector<Permission> entries;
  std::vector<std::string> url_scope;  // globs, e.g. "https://*"
};

// '*' matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Empty when the page's call of service/op from the window may run; otherwise the refusal text.
// `url` is the URL of a URL-scoped operation (absent: refused).
std::optional<std::string> check_permission(const PermissionTable& table, std::string_view service,
                                            std::string_view op, std::string_view window,
                                            std::optional<std::string_view> url = std::nullopt);

}  // namespace brelvane
