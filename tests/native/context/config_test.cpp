/*
 * Checks the context built from the embedded assets: the compiled-in identity and window, the
 * icon's pixels and the permission table. The permission tests also try the glob matcher alone and
 * then the table that relies on such patterns for URLs. check_permission yields a refusal, so a
 * false result means that the call is allowed.
 */
#include <gtest/gtest.h>

#include "build_settings.h"
#include "context/context.h"

namespace {

using brelvane::build_app_context;
using brelvane::check_permission;
using brelvane::embedded_assets;

TEST(AppContext, CompiledInIdentityAndWindow) {
  auto context = build_app_context(embedded_assets());
  const auto& config = context.config;
  EXPECT_EQ(config.product_name, "Brelvane");
  EXPECT_EQ(config.version.text(), "1.0.3");
  // The build's own version must not drift from the compiled-in one.
  EXPECT_EQ(config.version.major, brelvane::build::kVersionMajor);
  EXPECT_EQ(config.version.minor, brelvane::build::kVersionMinor);
  EXPECT_EQ(config.version.patch, brelvane::build::kVersionPatch);
  EXPECT_EQ(config.bundle_identifier, "de.orlimet.brelvane");
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Brelvane");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1240, 800));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(960, 620));
  EXPECT_TRUE(w.resizable);
  EXPECT_EQ(config.content_security_policy,
            "default-src 'self'; img-src 'self' data:; connect-src 'self' ipc: "
            "http://ipc.localhost; font-src 'self'");
  // Compares addresses: the context points to the caller's table and holds no copy, so the table
  // must outlive it.
  EXPECT_EQ(context.assets, &embedded_assets());
  EXPECT_EQ(context.package.description, "Font conversion, repair and transfer.");
  EXPECT_EQ(context.package.authors, "Orlimet");
}

TEST(AppContext, WindowIconIsOpaqueSomewhereAndSized) {
  auto context = build_app_context(embedded_assets());
  // 32 by 32 pixels of four bytes each, 4096 bytes in all.
  ASSERT_EQ(context.window_icon.size(), 32u * 32u * 4u);
  int opaque = 0;
  // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4.
  for (size_t i = 3; i < context.window_icon.size(); i += 4)
    opaque += context.window_icon[i] == 255;
  EXPECT_GT(opaque, 32 * 32 / 2);
  EXPECT_LT(opaque, 32 * 32);  // rounded corners stay transparent
}

// A pattern has to cover the whole text, so "main" does not match "mains". A star stands for any
// run of characters, also an empty one or one with slashes, and two stars in a row act like one.
TEST(Permissions, GlobMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "mains", false},
      {"main", "", false},
      {"https://*", "https://", true},
      {"https://*", "https://a/b*c", true},
      {"https://*", "http://a", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*", "", true},
      {"**x", "abx", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(brelvane::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

// Whatever the table does not list is refused, be it an operation, a service or a window label,
// the empty label included.
TEST(Permissions, TableGrantsOnlyOfferedOperationsToMain) {
  auto context = build_app_context(embedded_assets());
  const auto& table = context.permissions;
  EXPECT_FALSE(check_permission(table, "dialog", "open", "main"));
  EXPECT_FALSE(check_permission(table, "window", "geometry", "main"));
  // Unknown operations, another window.
  for (auto [service, op] : {std::pair{"dialog", "save"},
                             {"dialog", "message"},
                             {"dialog", "ask"},
                             {"dialog", "confirm"},
                             {"window", "set_size"},
                             {"window", "close"},
                             {"opener", "open_path"},
                             {"shell", "execute"}}) {
    EXPECT_TRUE(check_permission(table, service, op, "main")) << service << "." << op;
  }
  EXPECT_TRUE(check_permission(table, "dialog", "open", "other"));
  EXPECT_TRUE(check_permission(table, "dialog", "open", ""));
}

TEST(Permissions, OpenerUrlScope) {
  auto context = build_app_context(embedded_assets());
  const auto& table = context.permissions;
  for (const char* url :
       {"https://example.org/x", "http://a", "mailto:someone@example.org", "tel:+49301234"}) {
    EXPECT_FALSE(check_permission(table, "opener", "open_url", "main", std::string_view(url)))
        << url;
  }
  // Schemes are matched from the first character and by case, so "HTTPS:" and a leading space are
  // refused along with the schemes that are not listed.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://example.org",
                          "ftp://example.org", " https://x", "data:text/html,x", ""}) {
    EXPECT_TRUE(check_permission(table, "opener", "open_url", "main", std::string_view(url)))
        << url;
  }
  // Without a URL there is nothing to match against the scope, so the call is refused although the
  // operation is granted.
  EXPECT_TRUE(check_permission(table, "opener", "open_url", "main"));
  // A permitted URL does not help a window that has no grant.
  EXPECT_TRUE(check_permission(table, "opener", "open_url", "other", "https://x"));
}

}  // namespace
