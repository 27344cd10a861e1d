/*
 * Checks the values worked out from a path, the environment and the configuration: the output
 * folder beside a font, the home, cache and default output folders, and the application's
 * identity. Most are read by calling the functions directly, while the identity text goes through
 * the dispatcher and a recorded reply. The folder tests change HOME and XDG_CACHE_HOME step by
 * step, so their statements depend on the order they stand in. The case that needs another user
 * runs in a child process.
 */
#include "lib/inline_commands.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include "build_settings.h"
#include "fake_shell.h"
#include "lib/dispatcher.h"
#include "lib/paths.h"
#include "platform/directories.h"
#include "support/isolated_env.h"

using namespace brelvane;
using namespace brelvane::testing_support;

TEST(AdjacentOutputDir, LexicalParentAndFolderName) {
  // The parent is found from the text of the path: a trailing slash or "/." is dropped first and
  // doubled slashes collapse. So "/Users/u/Fonts/" has Fonts as its last part, and the new folder
  // goes into /Users/u. The workflow picks the folder's name.
  const std::tuple<const char*, const char*, const char*> ok[] = {
      {"/Users/u/Fonts/Book.otf", "family", "/Users/u/Fonts/Repaired"},
      {"/Book.otf", "convert", "/Converted"},
      {"/Users/u/Fonts/", "transfer", "/Users/u/Transferred"},
      {"/Users/u/Fonts/Book.otf/.", "convert", "/Users/u/Fonts/Converted"},
      {"/a//b.otf", "convert", "/a/Converted"},
      {"/a/./b.otf", "convert", "/a/Converted"},
  };
  for (auto [path, workflow, expected] : ok) {
    auto r = adjacent_output_dir(path, workflow);
    ASSERT_TRUE(r.ok()) << path << ": " << r.error();
    EXPECT_EQ(*r, expected) << path;
  }
  // The path is tested for being absolute before the workflow is looked at, so "rel" with a bad
  // workflow reports the path. Messages quote the path as it was given: "//" is not shortened to
  // "/".
  const std::tuple<const char*, const char*, const char*> refused[] = {
      {"/", "family", "path has no parent directory: /"},
      {"//", "family", "path has no parent directory: //"},
      {"/.", "family", "path has no parent directory: /."},
      {"Fonts/Book.otf", "convert", "path is not absolute: Fonts/Book.otf"},
      {"", "convert", "path is not absolute: "},
      {"/a/b", "Convert", "unknown output workflow: Convert"},
      {"rel", "Convert", "path is not absolute: rel"},
  };
  for (auto [path, workflow, message] : refused) {
    auto r = adjacent_output_dir(path, workflow);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), message);
  }
}

TEST(HomeAndCacheDirs, HomeFromEnvironmentElseUserDatabase) {
  FakeApp app;
  setenv("HOME", "/Users/u", 1);
  EXPECT_EQ(platform::home_dir(), "/Users/u");
  EXPECT_EQ(app_cache_dir(app), "/Users/u/.cache/de.orlimet.brelvane");
  // An absolute XDG_CACHE_HOME takes the place of HOME plus ".cache"; the bundle identifier is
  // appended in both cases.
  setenv("XDG_CACHE_HOME", "/var/cache/u", 1);
  EXPECT_EQ(app_cache_dir(app), "/var/cache/u/de.orlimet.brelvane");
  setenv("XDG_CACHE_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(app_cache_dir(app), "/Users/u/.cache/de.orlimet.brelvane");
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(default_output_dir(app), "/Users/u/Documents/Converted Fonts");
  // While documents was unset the folder came from HOME plus "Documents". Once set, it is used as
  // it stands.
  app.documents = "/data/docs";
  EXPECT_EQ(default_output_dir(app), "/data/docs/Converted Fonts");

  // An empty HOME counts as missing, so the user database decides.
  setenv("HOME", "", 1);
  passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  // Copied at once, because getpwuid returns static storage that a later lookup may overwrite.
  std::string db_home = pw->pw_dir;
  if (db_home.empty()) {
    EXPECT_FALSE(platform::home_dir().has_value());
  } else {
    EXPECT_EQ(platform::home_dir(), db_home);
  }
  unsetenv("HOME");
  EXPECT_EQ(platform::home_dir(),
            db_home.empty() ? std::nullopt : std::optional<std::string>(db_home));
}

// A user without a home (no HOME, no home in the user database): the output folder is the relative
// "Converted Fonts" and there is no cache directory, not folders under "/".
TEST(HomeAndCacheDirs, NoHomeDirectory) {
  if (getuid() != 0) GTEST_SKIP() << "needs to become a user unknown to the user database";
  // A child process is needed because giving up root can't be undone. It walks up from 54321 to an
  // id without a database entry and sets the group first, since that is refused once root is gone.
  // Exit code 2 means the switch failed, 1 that a folder was wrong.
  EXPECT_EXIT(
      {
        unsetenv("HOME");
        unsetenv("XDG_CACHE_HOME");
        uid_t unknown = 54321;
        while (getpwuid(unknown)) ++unknown;
        if (setgid(unknown) != 0 || setuid(unknown) != 0) _exit(2);
        FakeApp app;
        app.documents = platform::user_documents_dir();
        const bool ok = !platform::home_dir() && !app.documents && !app_cache_dir(app) &&
                        default_output_dir(app) == "Converted Fonts";
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AppIdentity, MembersInOrderFromConfigurationAndBuild) {
  FakeApp app;
  CallResult r = call_command(invoke_handler, app, "app_identity", Json::object());
  auto a = r.reply->wait();
  ASSERT_TRUE(a.has_value());
  ASSERT_EQ(a->kind, "text");
  // This is a prefix that stops before the value of release_url. Comparing raw text also fixes the
  // order of the members, which a parsed object would not show.
  std::string expected =
      std::string(R"({"product_name":"Brelvane","version":"1.0.3","publisher":")") +
      build::kPublisher + R"(","bundle_identifier":"de.orlimet.brelvane",)" +
      R"("platform":"linux","architecture":")" + std::string(build_architecture()) +
      R"(","engine_version":")" + build::kEngineVersion + R"(","release_url":)";
  EXPECT_EQ(a->text.substr(0, expected.size()), expected);
#if defined(__x86_64__)
  EXPECT_EQ(build_architecture(), "x86_64");
#endif

  // Without a product name the package name is used, hence the lower-case result.
  AppContext unnamed = test_context();
  unnamed.config.product_name.reset();
  FakeApp app2(std::make_shared<const AppContext>(unnamed));
  EXPECT_EQ(app_identity(app2).product_name, "brelvane");
}
