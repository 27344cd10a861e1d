/*
 * Checks how dropped paths turn into fonts and refusals, mostly by building a tree in the sandbox,
 * resolving it and comparing whole lists. The tests cover links and special files, resource forks,
 * and the limits on depth, paths, visits and fonts, with input placed exactly at a limit and just
 * past it. Others check the JSON text, the thread pool failure and the path text helpers. Expected
 * lists are compared in order, so a change in sorting breaks them too.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drop_fixture.h"
#include "dropped/command.h"
#include "dropped/text.h"
#include "platform/resource_fork.h"

using namespace drop_test;
using brelvane::dropped::DropError;
using brelvane::dropped::is_font_candidate;

namespace {

// The assertion leaves only this helper, so after a failed write the test carries on with its own
// checks.
void write_fork(const std::string& path, const std::string& fork) {
  ASSERT_EQ(brelvane::platform::write_resource_fork(
                path, reinterpret_cast<const std::uint8_t*>(fork.data()), fork.size()),
            0);
}

}  // namespace

TEST_F(DropTest, EmptyDropAnswersThreeEmptyArraysInOrder) {
  // No fallback directory is needed when there is nothing to extract.
  auto answer = brelvane::dropped::resolve_blocking({}, std::nullopt);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(brelvane::dropped::drop_resolution_text(*answer),
            R"({"fonts":[],"extracted":[],"refused":[]})");
}

TEST_F(DropTest, FilesFoldersAndLinksAtTheTopLevel) {
  make_dirs(at("drop/fonts/sub"));
  write_file(at("drop/Font.OTF"), "");
  write_file(at("drop/notes.txt"), "x");
  write_file(at("drop/fonts/b.woff2"), "");
  write_file(at("drop/fonts/sub/a.ttf"), "");
  write_file(at("drop/fonts/sub/._a.ttf"), "");  // a companion is never a font
  write_file(at("drop/._x.zip"), "");            // nor an archive
  ASSERT_EQ(::symlink(at("drop/Font.OTF").c_str(), at("drop/link.otf").c_str()), 0);
  ASSERT_EQ(::symlink(at("drop/Font.OTF").c_str(), at("drop/fonts/inner.otf").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("drop/pipe").c_str(), 0600), 0);

  // Font.OTF is passed twice, and a.ttf is reached both through its folder and by name; each must
  // come back once.
  auto r =
      resolve({at("drop/fonts"), at("drop/Font.OTF"), at("drop/notes.txt"), at("drop/link.otf"),
               at("drop/missing.ttf"), at("drop/pipe"), at("drop/fonts/sub/a.ttf"),
               at("drop/Font.OTF"), at("drop/fonts/sub/._a.ttf"), at("drop/._x.zip")});
  // The folder was passed first, yet Font.OTF leads the result: the list is in byte order, where F
  // sorts before f.
  EXPECT_EQ(r.fonts, (std::vector<std::string>{at("drop/Font.OTF"), at("drop/fonts/b.woff2"),
                                               at("drop/fonts/sub/a.ttf")}));
  EXPECT_TRUE(r.extracted.empty());
  // Refusals keep the input order. The text file and the two companions are left out silently, and
  // so is the link inside the folder, while the link passed by name is refused.
  ASSERT_EQ(r.refused.size(), 3u);
  EXPECT_EQ(r.refused[0].path, at("drop/link.otf"));
  EXPECT_EQ(r.refused[0].error, DropError::unsupported_input_entry(at("drop/link.otf")));
  EXPECT_EQ(r.refused[1].error,
            DropError::input_unreadable(at("drop/missing.ttf"),
                                        "No such file or directory (os error 2)"));
  EXPECT_EQ(r.refused[2].error, DropError::unsupported_input_entry(at("drop/pipe")));

  auto json = nlohmann::ordered_json::parse(brelvane::dropped::drop_resolution_text(r));
  EXPECT_EQ(json["refused"][1].dump(),
            R"({"path":")" + at("drop/missing.ttf") +
                R"(","error":{"code":"input_unreadable","params":{"path":")" +
                at("drop/missing.ttf") +
                R"j(","detail":"No such file or directory (os error 2)"}}})j");
}

TEST_F(DropTest, ResourceForkDecidesFilesWithoutFontExtension) {
  make_dirs(at("d"));
  // One of FOND, sfnt or POST among the types is enough, even after an unrelated code. The match
  // is case-sensitive, so SFNT fails. Short holds only the first four bytes of a header and must
  // count as no font, not as an error.
  struct Case {
    const char* name;
    std::optional<std::string> fork;
    bool font;
  } cases[] = {
      {"Suitcase", resource_fork_with_types({"FOND", "sfnt"}), true},
      {"Printer", resource_fork_with_types({"ICN#", "POST"}), true},
      {"Icons", resource_fork_with_types({"ICN#", "snd "}), false},
      {"Empty", resource_fork_with_types({"sfnt"}, 0xFFFF), false},  // stored count 65535: none
      {"Lowercase", resource_fork_with_types({"SFNT"}), false},
      {"Short", std::string("\0\0\0\x10", 4), false},
      {"NoFork", std::nullopt, false},
      {".zip", resource_fork_with_types({"sfnt"}), true},  // no extension: the fork is probed
  };
  for (const auto& c : cases) {
    write_file(at("d/") + c.name, "");
    if (c.fork) write_fork(at("d/") + c.name, *c.fork);
    EXPECT_EQ(is_font_candidate(at("d/") + c.name), c.font) << c.name;
  }
  // A companion that is a link is not followed.
  write_file(at("real"), apple_double(resource_fork_with_types({"sfnt"})));
  // The link's target holds a valid fork with an sfnt type, so only the refusal to follow the link
  // can make this result false.
  write_file(at("d/Linked"), "");
  ASSERT_EQ(::symlink(at("real").c_str(), at("d/._Linked").c_str()), 0);
  EXPECT_FALSE(is_font_candidate(at("d/Linked")));

  // Walking the folder must agree with the single-file checks above: the same three files, in byte
  // order, without Linked.
  auto r = resolve({at("d")});
  EXPECT_EQ(r.fonts, (std::vector<std::string>{at("d/.zip"), at("d/Printer"), at("d/Suitcase")}));
}

TEST_F(DropTest, ResourceForkRoundTripsThroughTheCompanion) {
  write_file(at("f"), "data");
  std::string fork = resource_fork_with_types({"sfnt"});
  write_fork(at("f"), fork);
  write_fork(at("f"), fork + "more");  // replaced whole, no temporary left
  auto back = brelvane::platform::read_resource_fork(at("f"), 1 << 20);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), fork + "more");
  EXPECT_EQ(snapshot(root()).size(), 4u);  // home, tmp, f, ._f: no temporary left
  // Writing the fork leaves the file's own contents alone.
  EXPECT_EQ(read_file(at("f")), "data");
  // The companion name adds two characters, making 252. Where names are limited to 255 bytes, that
  // leaves three for a temporary suffix.
  std::string long_name = at(std::string(250, 'n'));  // no room for a longer temporary name
  write_file(long_name, "");
  write_fork(long_name, fork);
  EXPECT_TRUE(is_font_candidate(long_name));
  // A companion has no companion of its own, while a trailing slash is ignored when the name is
  // built.
  EXPECT_FALSE(brelvane::platform::resource_fork_companion_path(at("._f")));
  EXPECT_EQ(*brelvane::platform::resource_fork_companion_path("a/b/"), "a/._b");
}

TEST_F(DropTest, WalkDepthLimitRefusesTheDroppedFolder) {
  std::string deep = at("ok");
  // Thirty-two folders below the dropped one are still walked; the second tree goes to
  // thirty-three.
  for (int i = 1; i <= 32; ++i) deep += "/d" + std::to_string(i);
  make_dirs(deep);
  write_file(deep + "/f.ttf", "");
  std::string deeper = at("deep");
  for (int i = 1; i <= 33; ++i) deeper += "/d" + std::to_string(i);
  make_dirs(deeper);
  // This font sits at the very top of the tree that is too deep. It must be missing from the
  // result, which shows that a refused folder gives up the fonts already within reach.
  write_file(at("deep/a.ttf"), "");

  auto r = resolve({at("ok"), at("deep")});
  EXPECT_EQ(r.fonts, std::vector<std::string>{deep + "/f.ttf"});
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_EQ(r.refused[0].error, DropError::input_limit(at("deep"), "depth"));
}

TEST_F(DropTest, FolderOfLinksToOutsideYieldsNothingAndChangesNothing) {
  make_dirs(at("outside/fonts"));
  write_file(at("outside/fonts/secret.ttf"), "");
  make_dirs(at("drop"));
  ASSERT_EQ(::symlink(at("outside/fonts").c_str(), at("drop/dir-link").c_str()), 0);
  ASSERT_EQ(::symlink(at("outside/fonts/secret.ttf").c_str(), at("drop/file.ttf").c_str()), 0);
  // A link to the root directory would make a walk that follows links leave the sandbox entirely.
  ASSERT_EQ(::symlink("/", at("drop/root").c_str()), 0);
  // Taken after the setup and compared after the call, so any file created, changed or removed in
  // the sandbox shows up.
  auto before = snapshot(root());
  auto r = resolve({at("drop")});
  EXPECT_TRUE(r.fonts.empty());
  // Links met during a walk are skipped without a refusal, unlike links passed by name.
  EXPECT_TRUE(r.refused.empty());
  EXPECT_EQ(snapshot(root()), before);
}

TEST_F(DropTest, PathsLimitRefusesTheInputAtPosition1000AndDropsTheRest) {
  write_file(at("a.ttf"), "");
  for (std::size_t count : {1000u, 1001u, 1003u}) {
    std::vector<std::string> paths(count, at("a.ttf"));
    // Index 999 is the 1000th path, the last one accepted. Its distinct name proves that it was
    // really processed, as the other paths are all duplicates.
    paths[999] = at("last.ttf");
    write_file(at("last.ttf"), "");
    // Index 1000 is the first path past the limit. It does not exist, but the limit must be
    // reported instead of a read error.
    if (count > 1000) paths[1000] = at("over");
    auto r = resolve(paths);
    EXPECT_EQ(r.fonts, (std::vector<std::string>{at("a.ttf"), at("last.ttf")})) << count;
    if (count == 1000) {
      EXPECT_TRUE(r.refused.empty());
    } else {
      // With 1003 paths the last two are dropped too, yet only the first one over the limit gets a
      // refusal.
      ASSERT_EQ(r.refused.size(), 1u) << count;
      EXPECT_EQ(r.refused[0].error, DropError::input_limit(at("over"), "paths"));
    }
  }
}

TEST_F(DropTest, VisitedLimitCountsFoldersAndEntries) {
  make_dirs(at("full/sub"));  // 1 + 1 folders, 1 link, 99997 files: 100000 visits
  // The link is not followed but still costs one visit.
  ASSERT_EQ(::symlink("/", at("full/link").c_str()), 0);
  for (int i = 0; i < 99997; ++i) {
    int fd = ::open((at("full/sub/") + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  make_dirs(at("next"));
  write_file(at("next.ttf"), "");
  // The first folder uses up all 100000 visits, so opening the empty folder next is already one
  // too many. The font passed by name is still accepted after that.
  auto r = resolve({at("full"), at("next"), at("next.ttf")});
  EXPECT_EQ(r.fonts, std::vector<std::string>{at("next.ttf")});
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_EQ(r.refused[0].error, DropError::input_limit(at("next"), "visited"));

  // Now the folder alone needs 100001 visits, so the refusal falls on it and not on a later input.
  write_file(at("full/one-more"), "");
  r = resolve({at("full")});
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_EQ(r.refused[0].error, DropError::input_limit(at("full"), "visited"));
}

TEST_F(DropTest, FontsLimitDropsTheFontsOfTheInputThatPassedIt) {
  make_dirs(at("big"));
  for (int i = 0; i < 9999; ++i) write_file(at("big/f") + std::to_string(i) + ".ttf", "");
  make_dirs(at("more"));
  write_file(at("more/x.otf"), "");
  write_file(at("more/y.otf"), "");
  write_file(at("one.ttf"), "");
  write_file(at("two.ttf"), "");
  // The first two inputs give 9999 + 1 = 10000 fonts, exactly the limit. The folder more goes past
  // it and adds nothing, and two.ttf is then refused separately.
  auto r = resolve({at("big"), at("one.ttf"), at("more"), at("two.ttf")});
  EXPECT_EQ(r.fonts.size(), 10000u);
  // The total alone would not show which fonts were kept, so the one that filled the last place is
  // looked up by name.
  EXPECT_EQ(std::count(r.fonts.begin(), r.fonts.end(), at("one.ttf")), 1);
  ASSERT_EQ(r.refused.size(), 2u);
  EXPECT_EQ(r.refused[0].error, DropError::input_limit(at("more"), "fonts"));
  EXPECT_EQ(r.refused[1].error, DropError::input_limit(at("two.ttf"), "fonts"));
}

TEST_F(DropTest, CommandRunsOnThePoolAndAnswersInDeclaredOrder) {
  write_file(at("a.ttf"), "");
  // With no pool passed in, the default one does the work. An unreadable path is part of a
  // successful result; only a failed job makes the result itself an error.
  auto r = brelvane::dropped::resolve_blocking({at("a.ttf"), at("none")}, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(brelvane::dropped::drop_resolution_text(*r),
            R"({"fonts":[")" + at("a.ttf") + R"("],"extracted":[],"refused":[{"path":")" +
                at("none") + R"(","error":{"code":"input_unreadable","params":{"path":")" +
                at("none") + R"x(","detail":"No such file or directory (os error 2)"}}}]})x");
  // A default-constructed resolution must print all three keys as empty arrays, the same text as
  // an empty drop.
  EXPECT_EQ(brelvane::dropped::drop_resolution_text({}),
            R"({"fonts":[],"extracted":[],"refused":[]})");

brelvane::runtime::ThreadPool stopped;
// Stopped before the call, so the job cannot run and its cancellation must come back as an error
// value.
stopped.stop();
auto failed = brelvane::dropped::resolve_blocking({at("a.ttf")}, std::nullopt, stopped);
ASSERT_FALSE(failed.ok());
EXPECT_EQ(brelvane::dropped::drop_processing_failed(failed.error()).dump(),
          R"({"code":"drop_processing_failed","params":{"detail":"task was cancelled"}})");
}

TEST_F(DropTest, BlockingJobFailureIsAnErrorPayload) {
  // The detail text goes into the payload unchanged.
  EXPECT_EQ(brelvane::dropped::drop_processing_failed("task cancelled").dump(),
            R"({"code":"drop_processing_failed","params":{"detail":"task cancelled"}})");
  // Without a cache directory the fallback is TMPDIR, which the fixture points at the sandbox. A
  // given directory is returned as it is, although /c need not exist.
  EXPECT_EQ(brelvane::dropped::extraction_fallback_root(std::nullopt), at("tmp"));
  EXPECT_EQ(brelvane::dropped::extraction_fallback_root(std::string("/c")), "/c");
}

TEST_F(DropTest, WalkedNamesThatAreNotUtf8BecomeReplacementCharacters) {
  make_dirs(at("d"));
  // Neither byte can start a UTF-8 sequence, so each becomes its own replacement character, two in
  // all.
  write_file(at("d/f\xff\xfe.ttf"), "");
  write_file(at("d/g\xe2\x82.otf"), "");  // a cut-off sequence is one replacement
  auto r = resolve({at("d")});
  // EF BF BD is the UTF-8 form of U+FFFD. The returned text therefore differs from the name on
  // disk.
  EXPECT_EQ(r.fonts, (std::vector<std::string>{at("d/f\xEF\xBF\xBD\xEF\xBF\xBD.ttf"),
                                               at("d/g\xEF\xBF\xBD.otf")}));
}

TEST(DropPathText, NamesExtensionsAndStems) {
  using namespace brelvane::dropped;
  // A missing extension and an empty one are different results: .zip has none because its only dot
  // comes first, while x. has an empty one. Only the last dot counts, so x.tar.zip keeps x.tar as
  // its stem. A trailing slash is ignored, and .. has an empty stem.
  struct Case {
    const char* path;
    std::optional<std::string> extension;
    std::string stem;
  } cases[] = {
      {"/a/Font.OTF", "OTF", "Font"},
      {"/a/x.tar.zip", "zip", "x.tar"},
      {"/a/.zip", std::nullopt, ".zip"},
      {"/a/b/", std::nullopt, "b"},
      {"/a/..", std::nullopt, ""},
      {"noext", std::nullopt, "noext"},
      {"/a/x.", "", "x"},
  };
  for (const auto& c : cases) {
    auto ext = extension_of(c.path);
    // The extension is copied into an owned string so that both sides compare as the same optional
    // type.
    EXPECT_EQ(ext ? std::optional<std::string>(std::string(*ext)) : std::nullopt, c.extension)
        << c.path;
    EXPECT_EQ(archive_stem(c.path), c.stem) << c.path;
  }
  EXPECT_EQ(parent_of("/a/x.zip"), "/a");
  // A bare name has an empty parent, while the root has no parent at all; callers must keep the
  // two apart.
  EXPECT_EQ(parent_of("x.zip"), "");
  EXPECT_EQ(parent_of("/x.zip"), "/");
  EXPECT_FALSE(parent_of("/"));
}
