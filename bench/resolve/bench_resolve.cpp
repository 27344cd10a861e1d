// Times drop resolution of a nested folder and of a ZIP archive against find and unzip -t on
// the same inputs, and prints the ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dropped/drop.h"

// Creates its own inputs under the work folder, a tree of small files and a ZIP archive assembled
// byte by byte, and then times resolve_dropped_paths and the command-line tools on them.
// best_seconds wraps each measured step, and run_quiet starts the tools with their output
// discarded. The lambdas leave font counts and exit codes in variables of main. Those are checked
// against what make_folder and make_zip put in before any ratio is printed.
extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 20000;
// The archive's end record stores this count in 16 bits, so it has to stay below 65,536.
constexpr int kMembers = 5000;
constexpr int kRounds = 5;

// Writes the low byte first, as ZIP requires: 0x1234 becomes 34 12. put32 builds on this by
// writing the low half first.
void put16(std::string& out, std::uint32_t v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::string deflate_raw(const std::string& data) {
  z_stream z{};
  // Negative window bits select raw deflate without the zlib header and checksum, the form ZIP
  // members are stored in.
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so the single Z_FINISH call below has room to
  // complete; the string is then cut to the bytes produced.
  std::string out(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Members of a few hundred bytes each, deflated, in 50 folders.
std::string make_zip() {
  std::string body, directory;
  for (int i = 0; i < kMembers; ++i) {
    std::string name =
        "set" + std::to_string(i % 50) + "/font" + std::to_string(i) + (i % 2 ? ".ttf" : ".otf");
    std::string data;
    for (int k = 0; k < 40; ++k) data += "glyph " + std::to_string(i * 40 + k) + " ";
    std::string packed = deflate_raw(data);
    auto crc =
        std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    // Taken before the local header is appended, so it points at the start of that header, which
    // is what the directory entry must record.
    std::uint32_t offset = std::uint32_t(body.size());
    // The local header and the directory entry share most fields in the same order, so one pass
    // writes both and the central branches add what only the directory has.
    for (std::string* out : {&body, &directory}) {
      bool central = out == &directory;
      put32(*out, central ? 0x02014b50 : 0x04034b50);
      if (central) put16(*out, (3u << 8) | 20);
      put16(*out, 20);
      put16(*out, 0);
      put16(*out, 8);
      put32(*out, 0);
      put32(*out, crc);
      put32(*out, std::uint32_t(packed.size()));
      put32(*out, std::uint32_t(data.size()));
      put16(*out, std::uint32_t(name.size()));
      put16(*out, 0);
      if (central) {
        put16(*out, 0);
        put16(*out, 0);
        put16(*out, 0);
        put32(*out, 0100644u << 16);
        put32(*out, offset);
      }
      *out += name;
    }
    // The compressed bytes go into body alone, right behind the member's name.
    body += packed;
  }
  std::string out = body + directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, kMembers);
  put16(out, kMembers);
  put32(out, std::uint32_t(directory.size()));
  // The directory follows body directly, so the size of body is also the directory's offset.
  put32(out, std::uint32_t(body.size()));
  put16(out, 0);
  return out;
}

// 20,000 files in folders four levels deep; 9,000 by font extension, the rest probed.
void make_folder(const std::string& root) {
  for (int i = 0; i < kFiles; ++i) {
    // 10, 7 and 13 share no factor, so the files spread over 910 folders; file 25 lands in
    // a5/b4/c12.
    std::string dir = root + "/a" + std::to_string(i % 10) + "/b" + std::to_string(i % 7) + "/c" +
                      std::to_string(i % 13);
    fs::create_directories(dir);
    std::ofstream(dir + "/f" + std::to_string(i) + (i < 9000 ? ".ttf" : ".txt")) << "x";
  }
}

template <class F>
double best_seconds(F run) {
  double best = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Returns the program's exit status, or -1 if it could not be started or was ended by a signal.
// Waiting for it here makes the measured time cover its whole run.
int run_quiet(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay unchanged until the spawn call.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_resolve <work folder>\n");
    return 2;
  }
  std::string work = argv[1];
  fs::create_directories(work + "/tmp");
  std::string folder = work + "/folder", zip = work + "/zipped/fonts.zip";
  make_folder(folder);
  fs::create_directories(work + "/zipped");
  // The temporary stream closes at the end of this statement, so the archive is written out before
  // timing starts.
  std::ofstream(zip, std::ios::binary) << make_zip();
  std::string fallback = work + "/cache";

  std::size_t folder_fonts = 0, zip_fonts = 0;
  double resolve_folder = best_seconds([&] {
    auto r = brelvane::dropped::resolve_dropped_paths({folder}, fallback);
    folder_fonts = r.fonts.size();
  });
  double find_folder = best_seconds([&] { run_quiet({"find", folder}); });
  double resolve_zip = best_seconds([&] {
    auto r = brelvane::dropped::resolve_dropped_paths({zip}, fallback);
    zip_fonts = r.fonts.size();
    // Removing the extracted files falls within the measured time, as it does for unzip extracting
    // below.
    for (const auto& dir : r.extracted) fs::remove_all(dir);
  });
  int unzip_rc = 0;
  double unzip_zip = best_seconds([&] { unzip_rc = run_quiet({"unzip", "-tqq", zip}); });
  // For scale: unzip writing the same members, as resolve does.
  std::string out = work + "/unzipped";
  double unzip_extract = best_seconds([&] {
    // The OR keeps a failure from any round. The output folder has to be gone before the next one,
    // because unzip asks before it overwrites files.
    unzip_rc |= run_quiet({"unzip", "-qq", "-d", out, zip});
    fs::remove_all(out);
  });

  // The 9000 repeats the limit in make_folder, and the two have to change together.
  if (folder_fonts != 9000 || zip_fonts != std::size_t(kMembers) || unzip_rc != 0) {
    std::fprintf(stderr, "unexpected result: %zu folder fonts, %zu archive fonts, unzip %d\n",
                 folder_fonts, zip_fonts, unzip_rc);
    return 1;
  }
  // A ratio above 1 means resolving took longer than the tool: 30 ms against 10 ms prints 3.00.
  std::printf("folder of %d files: resolve %.1f ms, find %.1f ms, ratio %.2f\n", kFiles,
              resolve_folder * 1e3, find_folder * 1e3, resolve_folder / find_folder);
  std::printf("zip of %d members: resolve (extract + walk) %.1f ms, unzip -t %.1f ms, ratio %.2f\n",
              kMembers, resolve_zip * 1e3, unzip_zip * 1e3, resolve_zip / unzip_zip);
  std::printf("zip of %d members: unzip extracting %.1f ms, ratio %.2f\n", kMembers,
              unzip_extract * 1e3, resolve_zip / unzip_extract);
  return 0;
}
