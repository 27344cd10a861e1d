/*
 * Assembles the application context from compiled-in values: version, window, security policy,
 * icon, package description and the permissions of the page. Values that are parsed or checked
 * here go through helpers that abort the process on a bad value, so a caller receives either a
 * complete context or nothing.
 */
#include <cstdio>
#include <cstdlib>

#include "build_settings.h"
#include "context/context.h"

namespace brelvane {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "building the application context failed: %s\n", what);
  std::abort();
}

// Accepts exactly three decimal numbers joined by dots, with nothing after them. "1.0.3" gives {1,
// 0, 3}; "1.0", "01.0.3" and "1.0.3-beta" are all fatal.
Version parse_version(std::string_view text) {
  unsigned parts[3] = {0, 0, 0};
  size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') fail("invalid package version");
    if (text[i] == '0' && i + 1 < text.size() && text[i + 1] != '.')
      fail("invalid package version");
    unsigned long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      v = v * 10 + unsigned(text[i] - '0');
      // Checked after every digit, so the value is stopped before it can outgrow the accumulator
      // and fits the 32-bit part it is stored in.
      if (v > 0xFFFFFFFFul) fail("invalid package version");
      ++i;
    }
    parts[k] = unsigned(v);
    if (k < 2) {
      if (i >= text.size() || text[i] != '.') fail("invalid package version");
      ++i;
    }
  }
  if (i != text.size()) fail("invalid package version");
  return Version{parts[0], parts[1], parts[2]};
}

std::string window_pattern(std::string_view label) {
  if (label.empty()) fail("empty window pattern");
  return std::string(label);
}

}  // namespace

AppContext build_app_context(const AssetTable& assets) {
  AppContext context;
  const Version version = parse_version("1.0.3");

  AppConfig& config = context.config;
  config.product_name = "Brelvane";
  config.package_name = "brelvane";
  config.version = version;
  config.bundle_identifier = "de.orlimet.brelvane";
  config.windows.push_back(
      WindowConfig{"main", "Brelvane", "index.html", 1240, 800, 960, 620, true});
  config.content_security_policy =
      "default-src 'self'; img-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost; "
      "font-src 'self'";

  // Only the address is kept, so the table must outlive the context.
  context.assets = &assets;

  auto icon = embedded_window_icon();
  // The icon must hold 32 × 32 × 4 = 4096 bytes.
  if (icon.size() != size_t(kWindowIconSize) * kWindowIconSize * 4) fail("window icon size");
  context.window_icon.assign(icon.begin(), icon.end());

  context.package = PackageDescription{"Brelvane", version, build::kPublisher,
                                       "Font conversion, repair and transfer."};

  // The services this shell offers to the page; event listening stays inside the page.
  const std::string main = window_pattern("main");
  // The last member marks entries whose URL must also match url_scope below; here that is only
  // opener.open_url.
  context.permissions.entries = {
      {"dialog", "open", main, false},
      {"opener", "open_url", main, true},
      {"window", "geometry", main, false},
  };
  context.permissions.url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return context;
}

}  // namespace brelvane
