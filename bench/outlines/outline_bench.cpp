// outline_bench ttf2otf|otf2ttf OUT_DIR FONT...: converts every font, writes OUT_DIR/<stem>.otf
// or .ttf, prints the seconds spent (reading, converting, writing), the bytes written and the
// failures. Fonts are jobs on one worker per core, as the engine runs a batch.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outline/redraw.h"

using namespace cindral;
using namespace cindral::outline;

// Workers share one atomic index into argv and take fonts until it runs out, so a slow font holds
// up only its own thread. Each font passes through read_sfnt_tables, one of the two redraw
// functions and write_sfnt. An error from reading or redrawing is printed and counted, and the
// worker moves on. One such failure is enough for exit status 1.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: outline_bench ttf2otf|otf2ttf OUT_DIR FONT...\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::filesystem::path out_dir = argv[2];
  auto start = std::chrono::steady_clock::now();
  std::atomic<std::size_t> bytes{0};
  // next starts at 3, the argv index of the first font.
  std::atomic<int> failed{0}, next{3};
  std::mutex err;
  auto worker = [&] {
    // The increment is atomic and yields the old value, so no two workers get the same font.
    for (int i; (i = next++) < argc;) {
      std::ifstream f(argv[i], std::ios::binary);
      Bytes data(std::istreambuf_iterator<char>(f), {});
      auto tables = read_sfnt_tables(data);
      if (!tables.ok()) {
        std::lock_guard<std::mutex> l(err);
        std::fprintf(stderr, "%s: %s\n", argv[i], tables.error().code.c_str());
        ++failed;
        continue;
      }
      auto r =
          mode == "ttf2otf" ? redraw_truetype_to_cff(*tables) : redraw_cff_to_truetype(*tables);
      if (!r.ok()) {
        std::lock_guard<std::mutex> l(err);
        std::fprintf(stderr, "%s: %s %s\n", argv[i], r.error().code.c_str(),
                     r.error().params.dump().c_str());
        ++failed;
        continue;
      }
      Bytes out = write_sfnt(r->tables);
      // Only the stem survives: a/X.ttf becomes OUT_DIR/X.otf, so input stems need to differ.
      auto path = out_dir / (std::filesystem::path(argv[i]).stem().string() +
                             (mode == "ttf2otf" ? ".otf" : ".ttf"));
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(out.data()),
                 static_cast<std::streamsize>(out.size()));
      bytes += out.size();
    }
  };
  std::vector<std::thread> pool;
  // hardware_concurrency may return 0, hence the floor of one; 8 cores and 3 fonts give 3 threads.
  unsigned n = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), argc - 3));
  for (unsigned t = 0; t < n; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %zu %d\n", secs, bytes.load(), failed.load());
  return failed ? 1 : 0;
}
