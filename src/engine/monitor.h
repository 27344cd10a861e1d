// Long engine runs: the start (spawn_engine_run) and the monitor task that turns output lines
// into progress events, honours cancellation, reaps the engine, removes the run's files and sends
// one finished event {cancelled, code, run_id, stderr}.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "engine/runs.h"

namespace brelvane {

class AppHandle;

// Removes a path without following a link: a file or link is unlinked, anything else removed
// with its tree, going on past what cannot be removed. A missing path is fine; the first
// failure is the error.
Status remove_path(const std::string& path);

// The temporary files of a run, removed (errors ignored) when the guard is dropped.
class RunCleanup {
 public:
  RunCleanup() = default;
  RunCleanup(std::optional<std::string> request_file, std::optional<std::string> directory)
      : request_file_(std::move(request_file)), directory_(std::move(directory)) {}
  RunCleanup(RunCleanup&& o) noexcept
      : request_file_(std::exchange(o.request_file_, std::nullopt)),
        directory_(std::exchange(o.directory_, std::nullopt)) {}
  RunCleanup& operator=(RunCleanup&&) = delete;
  ~RunCleanup();

 private:
  std::optional<std::string> request_file_;
  std::optional<std::string> directory_;
};

// One output line to the text of an event object ({"event":…,…}), or none to skip it.
using LineParser = std::function<std::optional<std::string>(std::string_view line)>;

struct RunKind {
  std::string kind;            // "run", "family-run", "transfer-run"
  std::string progress_event;  // "engine://progress", …
  std::string finished_event;  // "engine://finished", …
  LineParser parser;
};

// Starts the engine with `args`, registers the run in the application's Runs and starts its
// monitor; gives the RunId. A failure to locate or start the engine drops `cleanup` first.
EngineResult<RunId> spawn_engine_run(AppHandle& app, const RunKind& kind,
                                     const std::vector<std::string>& args, RunCleanup cleanup);

}  // namespace brelvane
