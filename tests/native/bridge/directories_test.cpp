/*
 * Writes a user-dirs.dirs file under an isolated home and checks that the documents lookup follows
 * it and expands $HOME.
 */
#include "platform/directories.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "support/isolated_env.h"

// The XDG documents directory of the user's configuration, before glib caches its lookups.
TEST(DocumentsDir, FollowsTheUserDirsConfiguration) {
  namespace fs = std::filesystem;
  const fs::path home = brelvane::testing_support::IsolatedEnvironment::root() / "home";
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  setenv("HOME", home.c_str(), 1);
  // Set as well, so that an inherited value cannot lead the lookup to another configuration.
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  EXPECT_EQ(brelvane::platform::user_documents_dir(), (home / "Papers").string());
}
