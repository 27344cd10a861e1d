// outline_bench ttf2otf|otf2ttf OUT_DIR FONT...: converts every font, writes OUT_DIR/<stem>.otf
// or .ttf, prints the seconds spent (reading, converting, writing) and the bytes written.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "outline/redraw.h"

using namespace cindral;
using namespace cindral::outline;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: outline_bench ttf2otf|otf2ttf OUT_DIR FONT...\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::filesystem::path out_dir = argv[2];
  auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  int failed = 0;
  for (int i = 3; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    Bytes data(std::istreambuf_iterator<char>(f), {});
    auto tables = read_sfnt_tables(data);
    if (!tables.ok()) {
      std::fprintf(stderr, "%s: %s\n", argv[i], tables.error().code.c_str());
      ++failed;
      continue;
    }
    auto r = mode == "ttf2otf" ? redraw_truetype_to_cff(*tables) : redraw_cff_to_truetype(*tables);
    if (!r.ok()) {
      std::fprintf(stderr, "%s: %s %s\n", argv[i], r.error().code.c_str(),
                   r.error().params.dump().c_str());
      ++failed;
      continue;
    }
    Bytes out = write_sfnt(r->tables);
    auto path = out_dir / (std::filesystem::path(argv[i]).stem().string() +
                           (mode == "ttf2otf" ? ".otf" : ".ttf"));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), out.size());
    bytes += out.size();
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %zu %d\n", secs, bytes, failed);
  return failed ? 1 : 0;
}
