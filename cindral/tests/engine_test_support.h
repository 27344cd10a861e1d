// Helpers of the engine tests: private folders, real fonts, tiny fonts made by our writer, and
// runs of the engine executable and of the oracles.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral::test {

namespace fs = std::filesystem;

// A fresh folder for one test, with HOME and TMPDIR inside it.
inline fs::path test_folder() {
  // Works only inside a running test, since there is no current test info otherwise. The process
  // ID keeps parallel runs apart. A second call in the same test empties the folder again, and the
  // environment is changed for the whole process and the programs it starts.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = fs::path(BRELVANE_BUILD_DIR) / "cindral-tests" /
                 (std::string(info->test_suite_name()) + "." + info->name() + "-" +
                  std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "tmp");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  return dir;
}

inline const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* kLiberation = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
inline const char* kCantarell = "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf";
inline const char* kNimbus = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
inline const char* kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
inline const char* kAwesome = "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf";

// A file that cannot be opened gives empty Bytes. The stream buffer iterator copies raw bytes and,
// unlike >>, skips no white space.
inline Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const fs::path& p, ByteSpan data) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tables of a minimal TrueType font with `glyphs` empty glyphs.
inline std::vector<std::pair<std::uint32_t, Bytes>> tiny_tables(std::uint16_t glyphs = 2) {
  std::vector<std::pair<std::uint32_t, Bytes>> t;
  Writer head;
  head.u32(0x00010000);
  head.u32(0x00010000);
  head.u32(0);
  head.u32(0x5F0F3CF5);
  head.u16(0);
  head.u16(1000);
  // The 16 bytes are the two dates and the 8 are the bounding box; all glyphs are empty, so zeros
  // fit.
  head.zeros(16 + 8);
  head.u16(0);
  head.u16(8);
  head.i16(2);
  head.i16(0);  // short loca
  head.i16(0);
  t.emplace_back(make_tag("head"), head.take());
  Writer hhea;
  hhea.u32(0x00010000);
  hhea.i16(800);
  hhea.i16(-200);
  hhea.i16(0);
  hhea.zeros(24);
  // As many full metrics as glyphs, so hmtx below needs four bytes for each one and has no
  // shortened tail.
  hhea.u16(glyphs);
  t.emplace_back(make_tag("hhea"), hhea.take());
  Writer maxp;
  // Version 0.5 of maxp ends after the glyph count, which spares the limits that version 1.0 would
  // need.
  maxp.u32(0x00005000);
  maxp.u16(glyphs);
  t.emplace_back(make_tag("maxp"), maxp.take());
  Writer hmtx;
  for (std::uint16_t g = 0; g < glyphs; ++g) {
    hmtx.u16(500);
    hmtx.i16(0);
  }
  t.emplace_back(make_tag("hmtx"), hmtx.take());
  Writer loca;
  // One entry more than glyphs, as each glyph ends where the next begins. With 2 glyphs that is
  // three zeros, so both have length 0 and glyf can be empty.
  for (std::uint16_t g = 0; g <= glyphs; ++g) loca.u16(0);
  t.emplace_back(make_tag("loca"), loca.take());
  t.emplace_back(make_tag("glyf"), Bytes{});
  return t;
}

inline Bytes tiny_font(std::uint16_t glyphs = 2) {
  auto tables = tiny_tables(glyphs);
  std::vector<std::pair<std::uint32_t, ByteSpan>> spans;
  // The spans point into `tables`, which has to live until write_sfnt is done.
  for (auto& [tag, data] : tables) spans.emplace_back(tag, data);
  return write_sfnt(kTrueTypeFlavor, spans);
}

struct ProgramRun {
  // Stays -1 when the command did not end by a normal exit.
  int status = -1;
  std::string out, err;
};

// Nothing is special to the shell inside single quotes except the quote itself, which is closed,
// escaped and reopened: it's becomes 'it'\''s'.
inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a program with these arguments, its output and error captured.
inline ProgramRun run_program(const fs::path& folder, const std::vector<std::string>& argv) {
  std::string cmd;
  for (const auto& a : argv) cmd += quote(a) + " ";
  // Both names are reused by every run in the folder, so the output is read into the result before
  // returning.
  fs::path out = folder / "run.out", err = folder / "run.err";
  cmd += "</dev/null >" + quote(out) + " 2>" + quote(err);
  int rc = std::system(cmd.c_str());
  ProgramRun r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = read_text(out);
  r.err = read_text(err);
  return r;
}

inline ProgramRun run_engine(const fs::path& folder, std::vector<std::string> args) {
  args.insert(args.begin(), CINDRAL_EXE);
  return run_program(folder, args);
}

// fontTools' view of each path, through Debian's own interpreter, in one process.
inline Json fonttools_facts(const fs::path& folder, const std::vector<std::string>& paths) {
  // The paths travel in a file, not on the command line. Callers match result i to paths[i].
  fs::path list = folder / "oracle-list.json";
  std::ofstream(list) << Json(paths).dump();
  ProgramRun r = run_program(
      folder, {"/usr/bin/python3", std::string(CINDRAL_SOURCE_DIR) + "/tests/oracle/font_facts.py",
               list.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return Json::parse(r.out);
}

// A nonzero status of any kind counts as refusal, also when the shell cannot find the program.
inline bool ots_accepts(const fs::path& folder, const std::string& font) {
  return run_program(folder, {"ots-sanitize", font}).status == 0;
}

// Every JSON line of a --progress run.
inline std::vector<Json> event_lines(const std::string& out) {
  // A line that is not JSON makes parse throw, which fails the test, so stray output cannot pass
  // unnoticed.
  std::vector<Json> events;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) events.push_back(Json::parse(line));
  return events;
}

}  // namespace cindral::test
