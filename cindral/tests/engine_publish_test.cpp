/*
 * Checks how finished files are put into an output folder, by calling ensure_folder and
 * publish_file directly on real folders. A folder is prepared first, then bytes are published
 * under a wanted name, and the result is either the path really used or an error with a code and
 * parameters. PublishOptions lets a test replace the link step or rule out unnamed temporary
 * files, so both ways of writing are covered. What is left in the folder afterwards counts as much
 * as the return value.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine_test_support.h"
#include "io/publish.h"

using namespace cindral;
using namespace cindral::test;

namespace {

// Stands in for the link step through PublishOptions::link and reports failure by returning the
// error number, not through errno.
int refuse_links(int, int, const char*, const char*) { return EPERM; }

// The view does not own its bytes. A temporary string is fine as an argument, since it lives until
// the end of the full expression that contains the call.
ByteSpan text(const std::string& s) {
  return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace

TEST(Publish, NeverOverwritesAndNumbersTakenNames) {
  fs::path dir = test_folder() / "out";
  ASSERT_TRUE(ensure_folder(dir.string()));
  std::ofstream(dir / "a.ttf") << "user file";
  // The second pass finds the files of the first: a.ttf, a-2 and a-3 are taken, so it writes a-4
  // and a-5. With the user's file that makes the 5 entries counted below.
  for (bool tmpfile : {true, false}) {
    PublishOptions options;
    options.allow_tmpfile = tmpfile;
    auto first = publish_file(dir.string(), "a.ttf", text("one"), options);
    ASSERT_TRUE(first);
    auto second = publish_file(dir.string(), "a.ttf", text("two"), options);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(read_text(*second), "two");
  }
  EXPECT_EQ(read_text(dir / "a.ttf"), "user file");
  EXPECT_EQ(read_text(dir / "a-2.ttf"), "one");
  EXPECT_EQ(read_text(dir / "a-3.ttf"), "two");
  EXPECT_EQ(read_text(dir / "a-5.ttf"), "two");
  // Nothing else is left behind, no temporary file in particular.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 5);
  EXPECT_EQ(numbered_name("report", 3), "report-3");
}

TEST(Publish, FoldersWithoutLinksOrWritesHaveTheirCodes) {
  fs::path dir = test_folder() / "out";
  ASSERT_TRUE(ensure_folder(dir.string()));
  for (bool tmpfile : {true, false}) {
    PublishOptions options;
    options.link = refuse_links;
    options.allow_tmpfile = tmpfile;
    auto r = publish_file(dir.string(), "a.ttf", text("x"), options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "output_publication_unavailable");
    EXPECT_EQ(r.error().params["output_dir"], dir.string());
  }
  EXPECT_TRUE(fs::is_empty(dir));

  std::ofstream(dir / "file") << "x";
  // A regular file as parent makes the folder impossible to create even for root, which permission
  // bits would not.
  std::string below_file = (dir / "file" / "sub").string();
  auto folder = ensure_folder(below_file);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, "output_folder_unwritable");
  EXPECT_EQ(folder.error().params["output_dir"], below_file);
  EXPECT_EQ(publish_file(below_file, "a.ttf", text("x")).error().code, "output_folder_unwritable");
}

TEST(Publish, ALinkInTheLastComponentOfTheFolderIsRefused) {
  fs::path root = test_folder();
  fs::create_directories(root / "elsewhere");
  fs::create_directories(root / "dropped");
  fs::create_symlink(root / "elsewhere", root / "dropped" / "Converted");
  // The trailing slash matters because path lookup then follows the link, and a plain check of the
  // last component would see a folder.
  for (const std::string& dir : {(root / "dropped" / "Converted").string(),
                                 (root / "dropped" / "Converted").string() + "/"}) {
    auto folder = ensure_folder(dir);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, "output_folder_unwritable");
    EXPECT_EQ(publish_file(dir, "a.ttf", text("x")).error().code, "output_folder_unwritable");
  }
  EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
  // links further up the path are the user's own business
  fs::create_symlink(root / "elsewhere", root / "up");
  ASSERT_TRUE(ensure_folder((root / "up" / "Converted").string()));
  EXPECT_TRUE(publish_file((root / "up" / "Converted").string(), "a.ttf", text("x")));
  EXPECT_TRUE(fs::exists(root / "elsewhere" / "Converted" / "a.ttf"));
}

TEST(Publish, NamedTemporaryFilesOfDeadRunsAreSwept) {
  fs::path dir = test_folder() / "out";
  ASSERT_TRUE(ensure_folder(dir.string()));
  // A child that has exited and been waited for gives a process ID with no running process behind
  // it. _exit keeps the child from flushing buffers it shares with the test.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string gone = ".cindral-" + std::to_string(dead) + "-3.tmp";
  // The parent is a process other than this one that is still running, so its file must stay. So
  // must names without a numeric ID or without the prefix.
  const std::string alive = ".cindral-" + std::to_string(::getppid()) + "-0.tmp";
  for (const std::string& name : {gone, alive, std::string(".cindral-x-1.tmp"),
                                  std::string("keep.tmp")})
    std::ofstream(dir / name) << "partial";
  PublishOptions options;
  options.allow_tmpfile = false;
  ASSERT_TRUE(publish_file(dir.string(), "a.ttf", text("x"), options));
  EXPECT_FALSE(fs::exists(dir / gone));
  EXPECT_TRUE(fs::exists(dir / alive));
  EXPECT_TRUE(fs::exists(dir / ".cindral-x-1.tmp"));
  EXPECT_TRUE(fs::exists(dir / "keep.tmp"));
  EXPECT_EQ(read_text(dir / "a.ttf"), "x");
}
