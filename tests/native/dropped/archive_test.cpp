/*
 * Feeds built zip archives to resolve() and checks what is extracted, which fonts are found and
 * which error a refused archive gets. The helpers make members whose header fields may disagree
 * with their data, build_zip turns them into bytes, and each test writes these below its own root.
 * Snapshots from before and after a refusal must be equal, as a refused archive leaves nothing
 * behind. Some limits hold for one archive, others add up over all archives of one resolve() call,
 * so the order of the paths matters there.
 */
#include "dropped/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "drop_fixture.h"
#include "platform/resource_fork.h"

using namespace drop_test;
using brelvane::dropped::DropError;

namespace {

// A name that ends in a slash makes a folder, which gets no data. The name must not be empty,
// since its last character is looked at, and it has to be set before that look.
ZipMember file(std::string name, std::string data = "font") {
  ZipMember m;
  m.name = std::move(name);
  m.data = m.name.back() == '/' ? std::string() : std::move(data);
  return m;
}

// Puts the Unix mode, file type bits included, into the external attributes.
ZipMember with_mode(std::string name, std::uint32_t mode) {
  ZipMember m = file(std::move(name));
  m.external = unix_mode(mode);
  return m;
}

// Host 0 marks a member made under DOS, so the attributes are read as DOS bits: 0x01 is read-only,
// 0x10 a folder.
ZipMember dos(std::string name, std::uint32_t attributes) {
  ZipMember m = file(std::move(name));
  m.host = 0;
  m.external = attributes;
  return m;
}

// Claims an unpacked size without having the data, so the limits can be reached with small
// archives. The packed size must keep the ratio below 200 when another limit is meant: 128 MiB
// from 700000 bytes is about 192 to 1, and 16 MiB from 90000 about 186 to 1.
ZipMember declared(std::string name, std::uint32_t compressed, std::uint32_t uncompressed) {
  ZipMember m = file(std::move(name));
  m.deflate = false;
  m.raw_data = std::string(compressed, 'x');
  m.compressed_size = compressed;
  m.uncompressed_size = uncompressed;
  return m;
}

// The names differ, so the number of entries is what gets tested and not the check for duplicates.
std::vector<ZipMember> many(int count) {
  std::vector<ZipMember> out;
  for (int i = 0; i < count; ++i) {
    ZipMember m = file("m" + std::to_string(i), "");
    m.deflate = false;
    out.push_back(m);
  }
  return out;
}

// Lets a case set single options in the middle of a table initializer.
template <class F>
ZipOptions opt(F set) {
  ZipOptions o;
  set(o);
  return o;
}

// nested(2, "f.ttf") gives "d1/d2/f.ttf"; with an empty tail the name ends in a slash and so means
// a folder.
std::string nested(int folders, const std::string& tail) {
  std::string name;
  for (int i = 1; i <= folders; ++i) name += "d" + std::to_string(i) + "/";
  return name + tail;
}

// A sparse file of the given size that ends in the end record of an empty archive.
void write_sized_empty_archive(const std::string& path, std::uint64_t size) {
  write_file(path, "");
  // An archive without members is just its end record of 22 bytes. The file is first stretched to
  // 22 bytes less than the wanted size, which leaves a hole that takes up hardly any disk space,
  // and the record is then appended.
  ASSERT_EQ(::truncate(path.c_str(), off_t(size - 22)), 0);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  std::string record = build_zip({});
  ASSERT_EQ(::write(fd, record.data(), record.size()), 22);
  ::close(fd);
}

}  // namespace

TEST_F(DropTest, ArchiveIsExtractedBesideItselfAndWalked) {
  make_dirs(at("drop"));
  ZipMember stored = file("b.otf", "stored bytes");
  stored.deflate = false;
  ZipMember utf8 = file("Fonts/Gr\xC3\xBC\xC3\x9F.ttf", noise(100000));
  // This flag marks the name as UTF-8. Without it the bytes are read as code page 437, as for the
  // next member.
  utf8.flags = 0x0800;
  ZipMember cp437 = file(
      "Fonts/\x81"
      "ber.ttf");  // 0x81 is u-umlaut in code page 437
  // A.ttf and a.ttf differ only in case and must both survive, and the font under "Fonts/" must
  // not need its own folder entry to come first.
  write_file(at("drop/x.zip"), build_zip({file("Fonts/"), utf8, stored, cp437, file("notes.txt"),
                                          file("A.ttf"), file("a.ttf"), file("empty/")}));
  write_file(at("drop/Twice.ZIP"), build_zip({file("./c.ttf")}));

  // The same archive given twice is extracted twice, the second time into a folder with "-2"
  // added.
  auto r = resolve({at("drop/x.zip"), at("drop/Twice.ZIP"), at("drop/Twice.ZIP")});
  ASSERT_TRUE(r.refused.empty()) << r.refused[0].error.to_json().dump();
  EXPECT_EQ(r.extracted,
            (std::vector<std::string>{at("drop/x"), at("drop/Twice"), at("drop/Twice-2")}));
  // The fonts come sorted by bytes: "Twice-2/" stands before "Twice/" because a hyphen is lower
  // than a slash, and capitals come before small letters. notes.txt is extracted but is not
  // listed.
  EXPECT_EQ(r.fonts,
            (std::vector<std::string>{at("drop/Twice-2/c.ttf"), at("drop/Twice/c.ttf"),
                                      at("drop/x/A.ttf"), at("drop/x/Fonts/Gr\xC3\xBC\xC3\x9F.ttf"),
                                      at("drop/x/Fonts/\xC3\xBC"
                                         "ber.ttf"),
                                      at("drop/x/a.ttf"), at("drop/x/b.otf")}));
  EXPECT_EQ(read_file(at("drop/x/Fonts/Gr\xC3\xBC\xC3\x9F.ttf")), noise(100000));
  EXPECT_EQ(read_file(at("drop/x/b.otf")), "stored bytes");
  EXPECT_EQ(read_file(at("drop/x/notes.txt")), "font");
  EXPECT_TRUE(std::filesystem::is_directory(at("drop/x/empty")));
}

TEST_F(DropTest, EndRecordChecks) {
  std::string real = build_zip({file("a.ttf")});
  std::string broken_local = real;
  // Spoils the fourth byte of the first local header's signature; the directory is left intact, so
  // only the step that reads the member itself can notice.
  broken_local[3] = 'X';
  std::string broken_directory = real;
  // The same for the first header in the central directory.
  broken_directory[broken_directory.find("PK\x01\x02") + 3] = 'X';
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<DropError> refusal;  // with the archive's path filled in below
  } cases[] = {
      {"short", std::string(21, 'P'), DropError::archive_unreadable("", "zip_end_index_missing")},
      {"empty", build_zip({}), std::nullopt},
      {"comment", build_zip({file("a.ttf")}, opt([](ZipOptions& o) {
                              // The comment contains the end record's signature, so a search from
                              // the end of the file meets this false record first and has to go on
                              // to the real one.
                              o.comment = "PK\x05\x06 not a record";
                            })),
       std::nullopt},
      {"trailing", build_zip({file("a.ttf")}, opt([](ZipOptions& o) { o.trailing = "!"; })),
       DropError::archive_unreadable("", "zip_end_index_missing")},
      {"zip64", build_zip({file("a.ttf")}, opt([](ZipOptions& o) { o.zip64_locator = true; })),
       DropError::archive_unreadable("", "unsupported_zip_end_index")},
      {"spanned", build_zip({file("a.ttf")}, opt([](ZipOptions& o) { o.disk = 1; })),
       DropError::archive_unreadable("", "unsupported_zip_end_index")},
      {"ffff", build_zip({}, opt([](ZipOptions& o) { o.total_entries = 0xFFFF; })),
       DropError::archive_unreadable("", "unsupported_zip_end_index")},
      {"10001", build_zip({}, opt([](ZipOptions& o) { o.total_entries = 10001; })),
       DropError::archive_limit("", "entries")},
      {"count",
       build_zip({file("a.ttf"), file("b.ttf")}, opt([](ZipOptions& o) { o.total_entries = 1; })),
       DropError::unsupported_archive_entry("")},
      {"header", broken_directory,
       DropError::archive_unreadable("", "invalid Zip archive: Invalid Central Directory header")},
      {"local", broken_local,
       DropError::archive_unreadable("", "invalid Zip archive: Invalid local file header")},
  };
  for (auto& c : cases) {
    std::string path = at(std::string(c.name) + ".zip");
    write_file(path, c.bytes);
    auto r = resolve({path});
    if (!c.refusal) {
      EXPECT_TRUE(r.refused.empty()) << c.name << ": " << r.refused[0].error.to_json().dump();
      EXPECT_EQ(r.extracted, std::vector<std::string>{at(c.name)}) << c.name;
      continue;
    }
    auto expected = *c.refusal;
    // For this kind the path holds a member's name, which is empty here, and not the archive's
    // path.
    if (expected.kind != brelvane::dropped::DropErrorKind::UnsupportedArchiveEntry) {
      expected.path = path;
    }
    ASSERT_EQ(r.refused.size(), 1u) << c.name;
    EXPECT_EQ(r.refused[0].error, expected)
        << c.name << ": " << r.refused[0].error.to_json().dump();
    EXPECT_FALSE(std::filesystem::exists(at(c.name))) << c.name;
  }
}

TEST_F(DropTest, ArchiveSizeLimitIsTestedOnTheFile) {
  // The limit itself is still accepted; one byte more is refused.
  for (std::uint64_t size : {256ull << 20, (256ull << 20) + 1}) {
    std::string path = at("big.zip");
    write_sized_empty_archive(path, size);
    auto r = resolve({path});
    if (size == 256ull << 20) {
      EXPECT_TRUE(r.refused.empty());
    } else {
      ASSERT_EQ(r.refused.size(), 1u);
      EXPECT_EQ(r.refused[0].error, DropError::archive_limit(path, "archive_bytes"));
    }
    // Frees the folder name again, so that each round starts from the same state.
    std::filesystem::remove_all(at("big"));
  }
}

// Each hostile archive is refused with its code, and the sandbox is left exactly as it was.
TEST_F(DropTest, HostileArchivesAreRefusedAndLeaveNothingBehind) {
  ZipMember lying_crc = file("a.ttf", "payload");
  lying_crc.crc = 0x12345678;
  // The header claims 4000 bytes, but 5000 come out of the stream.
  ZipMember short_header = file("a.ttf", std::string(5000, 'z'));
  short_header.uncompressed_size = 4000;
  ZipMember bomb = file("bomb.ttf", std::string(4 << 20, '\0'));  // deflates far past 200:1
  ZipMember bomb_declared = file("bomb.ttf", std::string(20000, '\0'));
  bomb_declared.uncompressed_size = 100;  // header hides the ratio; the stream does not
  // Encryption is refused even in a companion file, which would not be extracted as a member of
  // its own.
  ZipMember encrypted = file("__MACOSX/._x", "secret");
  encrypted.flags = 1;
  ZipMember bzip2 = file("a.ttf");
  bzip2.method = 12;
  ZipMember corrupt = file("a.ttf", "abc");
  corrupt.raw_data = "\xff\xff\xff\xff";
  ZipMember truncated = file("a.ttf", noise(3000));
  truncated.raw_data = raw_deflate(truncated.data).substr(0, 1500);  // the stream never ends
  ZipMember bad_utf8 = file("bad\xff.ttf");
  bad_utf8.flags = 0x0800;

  std::string dos_read_only = "ro.ttf";
  // Several cases sit right at a limit. 33 folders are one too many, as 32 pass in the next test.
  // Four members of 128 MiB fill the 512 MiB total, so a fifth of one byte exceeds it; four
  // companions of 16 MiB do the same for their 64 MiB. 200001 bytes from 1000 is just over 200 to
  // 1. Where a name is both unsafe and a duplicate, the unsafe name is what gets reported.
  struct Case {
    const char* name;
    std::vector<ZipMember> members;
    DropError refusal;  // "@" stands for the archive's path
  } cases[] = {
      {"dotdot", {file("../evil.ttf")}, DropError::unsafe_member("../evil.ttf")},
      {"absolute", {file("/abs.ttf")}, DropError::unsafe_member("/abs.ttf")},
      {"inner-dotdot", {file("a/../b.ttf")}, DropError::unsafe_member("a/../b.ttf")},
      {"drive", {file("C:x.ttf")}, DropError::unsafe_member("C:x.ttf")},
      {"backslash", {file("a\\b.ttf")}, DropError::unsafe_member("a\\b.ttf")},
      {"backslash-up", {file("..\\..\\evil.ttf")}, DropError::unsafe_member("..\\..\\evil.ttf")},
      {"namedfork", {file("x/..namedfork/rsrc")}, DropError::unsafe_member("x/..namedfork/rsrc")},
      {"dot-only", {file("./")}, DropError::unsafe_member("./")},
      {"nul",
       {file(std::string("a\0.ttf", 6))},
       DropError::unsafe_member(std::string("a\0.ttf", 6))},
      {"deep", {file(nested(33, "f.ttf"))}, DropError::input_limit("@", "depth")},
      {"deep-folder", {file(nested(33, ""))}, DropError::input_limit("@", "depth")},
      {"symlink",
       {with_mode("link.ttf", 0120777)},
       DropError::unsupported_archive_entry("link.ttf")},
      {"fifo", {with_mode("pipe", 0010644)}, DropError::unsupported_archive_entry("pipe")},
      {"dir-no-slash", {with_mode("dir", 0040755)}, DropError::unsupported_archive_entry("dir")},
      {"dos-dir-no-slash", {dos("dir", 0x10)}, DropError::unsupported_archive_entry("dir")},
      {"duplicate",
       {file("A.ttf"), file("./A.ttf")},
       DropError::unsupported_archive_entry("./A.ttf")},
      {"dotdot-before-dup",
       {file("A.ttf"), file("a/../A.ttf")},
       DropError::unsafe_member("a/../A.ttf")},
      {"duplicate-companion",
       {file("x"), file("__MACOSX/._x"), file("__MACOSX/._x")},
       DropError::unsupported_archive_entry("__MACOSX/._x")},
      {"file-then-folder", {file("a"), file("a/b.ttf")}, DropError::extract_failed("@x", "")},
      {"member-bytes",
       {declared("big.ttf", 700000, (128u << 20) + 1)},
       DropError::archive_limit("@", "member_bytes")},
      {"expansion", {declared("x.ttf", 1000, 200001)}, DropError::archive_limit("@", "expansion")},
      {"zero-compressed", {declared("x.ttf", 0, 1)}, DropError::archive_limit("@", "expansion")},
      {"total-bytes",
       {declared("a", 700000, 128u << 20), declared("b", 700000, 128u << 20),
        declared("c", 700000, 128u << 20), declared("d", 700000, 128u << 20), declared("e", 1, 1)},
       DropError::archive_limit("@", "total_bytes")},
      {"companion-bytes",
       {declared("__MACOSX/._x", 90000, (16u << 20) + 1)},
       DropError::archive_limit("@", "companion_bytes")},
      {"companions-total",
       {declared("__MACOSX/._a", 90000, 16u << 20), declared("__MACOSX/._b", 90000, 16u << 20),
        declared("__MACOSX/._c", 90000, 16u << 20), declared("__MACOSX/._d", 90000, 16u << 20),
        declared("__MACOSX/._e", 1, 1)},
       DropError::archive_limit("@", "companions_total_bytes")},
      {"bomb", {bomb}, DropError::archive_limit("@", "expansion")},
      {"bomb-declared", {bomb_declared}, DropError::archive_limit("@", "member_bytes")},
      {"crc", {file("ok.ttf"), lying_crc}, DropError::extract_failed("@", "Invalid checksum")},
      {"size", {short_header}, DropError::archive_limit("@", "member_bytes")},
      {"corrupt", {corrupt}, DropError::extract_failed("@", "corrupt deflate stream")},
      {"truncated", {truncated}, DropError::extract_failed("@", "incomplete deflate stream")},
      {"encrypted",
       {file("x"), encrypted},
       DropError::archive_unreadable("@",
                                     "unsupported Zip archive: Password required to decrypt file")},
      {"bzip2",
       {bzip2},
       DropError::archive_unreadable("@",
                                     "unsupported Zip archive: Compression method not supported")},
      {"bad-utf8",
       {bad_utf8},
       DropError::archive_unreadable("@", "invalid Zip archive: File name is not valid UTF-8")},
      {"lost-companion",
       {file("a.ttf"), file("__MACOSX/._Lost", apple_double("fork"))},
       DropError::unsupported_archive_entry("Lost")},
      {"entries", many(10001), DropError::archive_limit("@", "entries")},
  };
  make_dirs(at("drop"));
  for (auto& c : cases) {
    std::string path = at("drop/") + c.name + ".zip";
    write_file(path, build_zip(c.members));
    // Taken after the archive is written, so the archive belongs to both sides of the comparison.
    auto before = snapshot(root());
    auto r = resolve({path});
    // Covers the whole root and not just the drop folder, so a file written further up would show
    // too.
    EXPECT_EQ(snapshot(root()), before) << c.name;
    EXPECT_TRUE(r.fonts.empty() && r.extracted.empty()) << c.name;
    ASSERT_EQ(r.refused.size(), 1u) << c.name;
    DropError expected = c.refusal;
    if (expected.path == "@") expected.path = path;
    // "@x" stands for the folder that the archive would be extracted into.
    if (expected.path == "@x") {
      expected.path = at("drop/") + c.name;
      // The wording depends on the system, so it is taken over from the actual error and only has
      // to be there.
      expected.second = r.refused[0].error.second;  // the operating system's text
      EXPECT_FALSE(expected.second.empty());
    }
    EXPECT_EQ(r.refused[0].error, expected)
        << c.name << ": " << r.refused[0].error.to_json().dump();
  }
  EXPECT_FALSE(std::filesystem::exists(at("evil.ttf")));
  // An absolute name would land outside the root, where the snapshots do not reach.
  EXPECT_FALSE(std::filesystem::exists("/abs.ttf"));
}

TEST_F(DropTest, MemberKindsThatPass) {
  make_dirs(at("drop"));
  // Marked as deflated but with no packed bytes at all, not even an empty stream; it must pass as
  // an empty file.
  ZipMember empty_deflated = file("empty.ttf", "");
  empty_deflated.deflate = false;
  empty_deflated.method = 8;
  write_file(at("drop/k.zip"),
             build_zip({dos("ro.ttf", 0x01), dos("dos.ttf", 0x20), dos("dir/", 0x10),
                        with_mode("plain.ttf", 0100600), with_mode("typeless.ttf", 0644),
                        file(nested(32, "f.ttf")), file("__MACOSX/Fonts/.DS_Store"),
                        file("__MACOSX/._nomagic", "not apple double"), empty_deflated}));
  auto r = resolve({at("drop/k.zip")});
  ASSERT_TRUE(r.refused.empty()) << r.refused[0].error.to_json().dump();
  // The six are ro, dos, plain, typeless, the one 32 folders deep and the empty one. A mode
  // without type bits counts as a plain file.
  EXPECT_EQ(r.fonts.size(), 6u);
  // The companions without usable content are skipped and do not cause a refusal.
  EXPECT_FALSE(std::filesystem::exists(at("drop/k/__MACOSX")));
}

TEST_F(DropTest, CompanionsRestoreForksBesideTheirFiles) {
  make_dirs(at("drop"));
  // These resource types make the otherwise empty Suitcase a font, so it is listed only if its
  // fork is restored.
  std::string fork = resource_fork_with_types({"FOND", "sfnt"});
  // Holds no font types, so "Other" must stay out of the list. If the companion's fork replaced
  // this one, "Other" would show up as a font.
  std::string kept = apple_double(resource_fork_with_types({"ICN#"}));
  write_file(at("drop/mac.zip"),
             build_zip({file("Fonts/Suitcase", ""),
                        file("__MACOSX/Fonts/._Suitcase", apple_double(fork)), file("Other", ""),
                        file("._Other", kept), file("__MACOSX/._Other", apple_double(fork)),
                        file("__MACOSX/._Short", "\x00\x05\x16\x07")}));
  auto r = resolve({at("drop/mac.zip")});
  ASSERT_TRUE(r.refused.empty()) << r.refused[0].error.to_json().dump();
  EXPECT_EQ(r.fonts, std::vector<std::string>{at("drop/mac/Fonts/Suitcase")});
  auto restored = brelvane::platform::read_resource_fork(at("drop/mac/Fonts/Suitcase"), 1 << 20);
  ASSERT_TRUE(restored);
  EXPECT_EQ(std::string(restored->begin(), restored->end()), fork);
  // The member standing at the fork's place wins over the companion.
  EXPECT_EQ(read_file(at("drop/mac/._Other")), kept);
  EXPECT_EQ(snapshot(at("drop/mac")).size(), 5u);  // Fonts, Suitcase, its fork, Other, ._Other
}

TEST_F(DropTest, ExtractionFallsBackWhenNoNameBesideTheArchiveIsFree) {
  make_dirs(at("drop/x"));
  // The names tried are x and then x-2 up to x-1000; all of them are taken here.
  for (int n = 2; n <= 1000; ++n) make_dirs(at("drop/x-") + std::to_string(n));
  write_file(at("drop/x.zip"), build_zip({file("a.ttf")}));
  auto r = resolve({at("drop/x.zip")});
  EXPECT_EQ(r.extracted, std::vector<std::string>{fallback() + "/x"});
  EXPECT_EQ(r.fonts, std::vector<std::string>{fallback() + "/x/a.ttf"});

  // With the fallback folder filled in the same way, no name is left and the archive is refused.
  make_dirs(fallback() + "/x");
  for (int n = 2; n <= 1000; ++n) make_dirs(fallback() + "/x-" + std::to_string(n));
  // Has to come after the folders are made, so that the comparison shows only what the refused
  // call did.
  auto before = snapshot(root());
  r = resolve({at("drop/x.zip")});
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_EQ(r.refused[0].error, DropError::extract_failed(fallback(), "directory_collision_limit"));
  EXPECT_EQ(snapshot(root()), before);
}

TEST_F(DropTest, DropWideArchiveCountersStayChargedAfterRefusals) {
  make_dirs(at("drop"));
  // Four archives of 10000 entries, each refused after charging its entries.
  std::vector<std::string> paths;
  // 10000 entries are the most that one archive may have, so each passes its own limit and the
  // shared count is what fills up.
  auto members = many(10000);
  // The unsafe name comes last, so the refusal falls only when all the entries have been counted.
  members[9999].name = "../evil";
  std::string bytes = build_zip(members);
  for (int i = 0; i < 4; ++i) {
    paths.push_back(at("drop/e") + std::to_string(i) + ".zip");
    write_file(paths.back(), bytes);
  }
  paths.push_back(at("drop/last.zip"));
  write_file(paths.back(), build_zip({file("a.ttf")}));
  auto r = resolve(paths);
  ASSERT_EQ(r.refused.size(), 5u);
  // Four archives bring the count to exactly 40000, which is still allowed, so the fourth fails
  // for its own reason. The single entry of the fifth is one too many.
  EXPECT_EQ(r.refused[3].error, DropError::unsafe_member("../evil"));
  EXPECT_EQ(r.refused[4].error, DropError::input_limit(paths[4], "zip_entries"));

  // Unpacked sizes are charged after each complete scan, even when extraction then fails.
  paths.clear();
  // Each archive claims 4 times 128 MiB, so 512 MiB, and the four together 2 GiB. The few bytes of
  // the last archive then go over the shared limit.
  for (int i = 0; i < 4; ++i) {
    paths.push_back(at("drop/u") + std::to_string(i) + ".zip");
    write_file(paths.back(),
               build_zip({declared("a", 700000, 128u << 20), declared("b", 700000, 128u << 20),
                          declared("c", 700000, 128u << 20), declared("d", 700000, 128u << 20)}));
  }
  // The file is still there from the first part, with its one small member.
  paths.push_back(at("drop/last.zip"));
  // The counters belong to one call. If they ran on, the entries counted above would already
  // refuse these archives.
  r = resolve(paths);
  ASSERT_EQ(r.refused.size(), 5u);
  EXPECT_EQ(r.refused[0].error, DropError::extract_failed(paths[0], "Invalid checksum"));
  EXPECT_EQ(r.refused[4].error, DropError::input_limit(paths[4], "unpacked_bytes"));
  // The folder begun for the failed extraction is removed again.
  EXPECT_FALSE(std::filesystem::exists(at("drop/u0")));

  // Archive sizes: four of 256 MiB (sparse, empty) reach 1 GiB; the next byte is refused.
  paths.clear();
  for (int i = 0; i < 4; ++i) {
    paths.push_back(at("drop/s") + std::to_string(i) + ".zip");
    write_sized_empty_archive(paths.back(), 256ull << 20);
  }
  // Its 22 bytes are all it takes to pass the filled limit.
  paths.push_back(at("drop/tiny.zip"));
  write_file(paths.back(), build_zip({}));
  r = resolve(paths);
  // An archive without members still gets its own, empty folder.
  EXPECT_EQ(r.extracted.size(), 4u);
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_EQ(r.refused[0].error, DropError::input_limit(paths[4], "archive_bytes"));
}

TEST(DropArchiveNames, AppleDoubleTargets) {
  using brelvane::dropped::apple_double_target;
  EXPECT_EQ(apple_double_target("__MACOSX/Fonts/._Gill Sans"), "Fonts/Gill Sans");
  EXPECT_EQ(apple_double_target("__MACOSX/._Suitcase"), "Suitcase");
  // The inner "." and the doubled slash are kept as they are; only the leading "__MACOSX/" and the
  // "._" of the last part are taken off.
  EXPECT_EQ(apple_double_target("__MACOSX/a/./b//._x"), "a/./b//x");
  // No target results when nothing follows "._", when the last part lacks it, when the path below
  // __MACOSX starts with "..", "." or an empty part, or when the name is not below __MACOSX at
  // all.
  for (const char* none : {"__MACOSX/Fonts/._", "__MACOSX/Fonts/x", "__MACOSX/../._x",
                           "__MACOSX//._x", "__MACOSX/./._x", "__MACOSX", "Fonts/._x"}) {
    EXPECT_FALSE(apple_double_target(none)) << none;
  }
}
