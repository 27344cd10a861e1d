// A fake engine prints a few hundred thousand progress lines. Lines per second through the
// long-run monitor (reading, parsing, progress payloads) against the same producer piped into
// `cat > /dev/null`, in one run.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/shell.h"
#include "context/context.h"
#include "engine/engine.h"
#include "engine/events.h"
#include "engine/monitor.h"
#include "engine/runs.h"
#include "runtime/process.h"

using namespace brelvane;

namespace {

// Plays both ends of the benchmark from one executable: called with "produce" and a count it
// writes the lines to standard output, otherwise it measures. main starts the same executable as
// the producer, first in a shell pipeline and then through spawn_engine_run. CountingApp receives
// the monitor's events, counts the progress ones and wakes main on the closing one. A round stands
// only if that count equals the number of lines asked for.
int produce(long n) {
  std::string chunk;
  for (long i = 0; i < n; ++i) {
    chunk += R"({"event":"converted","index":)" + std::to_string(i) + R"(,"total":)" +
             std::to_string(n) + R"(,"path":"/home/user/Fonts/Face )" + std::to_string(i) +
             R"(.otf","status":"converted","faces":1,"failed_faces":0})"
             "\n";
    // Collecting a little over 64 KiB before each write spares the producer a system call per
    // line.
    if (chunk.size() > 65536) {
      if (::write(1, chunk.data(), chunk.size()) < 0) return 1;
      chunk.clear();
    }
  }
  if (!chunk.empty() && ::write(1, chunk.data(), chunk.size()) < 0) return 1;
  return 0;
}

class CountingApp : public AppHandle {
 public:
  const AppContext& context() const override { return context_; }
  Runs& runs() override { return runs_; }
  void emit(std::string_view, const Json&) override {}
  // Progress events touch only the atomics and skip the lock; an event of another name counts as
  // the end of the run. Notifying under the lock keeps wait() from returning, and main from
  // destroying the object, while notify_all is still running.
  void emit_json_text(std::string_view event, const std::string& payload) override {
    if (event == "engine://progress") {
      ++progress;
      bytes += payload.size();
      return;
    }
    std::lock_guard lock(mutex_);
    finished = true;
    cv_.notify_all();
  }
  std::optional<std::string> documents_dir() const override { return std::nullopt; }
  void print_window(std::string_view) override {}

  void wait() {
    std::unique_lock lock(mutex_);
    // If the run ended before main got here, finished is already true and this returns at once.
    cv_.wait(lock, [&] { return finished; });
  }
  std::atomic<long> progress{0};
  std::atomic<long> bytes{0};

 private:
  AppContext context_;
  Runs runs_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool finished = false;
};

std::string self_path() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink writes no terminating zero, so the length comes from its result; a failure gives an
  // empty path.
  return n > 0 ? std::string(buf, n) : std::string();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "produce") return produce(std::atol(argv[2]));
  long n = argc > 1 ? std::atol(argv[1]) : 300000;
  const std::string self = self_path();

  // Best of three runs each: the machine may be busy with other work.
  double cat_s = 1e9, monitor_s = 1e9;
  // Makes this executable the engine, so the arguments given to spawn_engine_run reach the produce
  // branch above.
  set_engine_path_for_testing(self);
  RunKind kind{"run", "engine://progress", "engine://finished",
               [](std::string_view line) -> std::optional<std::string> {
                 auto e = parse_engine_event_line(line);
                 return e ? std::optional(tagged_text(*e)) : std::nullopt;
               }};
  for (int round = 0; round < 3; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    auto cat = runtime::Child::spawn(
        "/bin/sh", {"-c", "'" + self + "' produce " + std::to_string(n) + " | cat > /dev/null"});
    if (!cat || !cat->wait()) return 1;
    cat_s = std::min(cat_s, seconds_since(t0));

    // A new object each round starts with a zero count and finished unset.
    CountingApp app;
    t0 = std::chrono::steady_clock::now();
    auto id = spawn_engine_run(app, kind, {"produce", std::to_string(n)}, {});
    if (!id) return 1;
    app.wait();
    monitor_s = std::min(monitor_s, seconds_since(t0));
    if (app.progress != n) {
      std::fprintf(stderr, "monitor delivered %ld of %ld lines\n", app.progress.load(), n);
      return 1;
    }
  }
  std::printf("%ld lines\n", n);
  std::printf("producer | cat > /dev/null  %.3f s  %.0f lines/s\n", cat_s, n / cat_s);
  std::printf("through the monitor         %.3f s  %.0f lines/s\n", monitor_s, n / monitor_s);
  // Compares lines per second, so the times are divided the other way round: 0.2 s for cat and 0.4
  // s for the monitor print 0.50.
  std::printf("ratio (monitor / cat): %.2f\n", cat_s / monitor_s);
  return 0;
}
