// Locating and running the font engine: one-shot runs that read its whole answer within a cap
// while collecting the start of its standard error.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "runtime/process.h"

namespace brelvane {

inline constexpr std::size_t kEngineOutputLimit = 67108864;
inline constexpr std::size_t kStderrLimit = 65536;
inline constexpr std::size_t kReadChunk = 8192;

// resources/ beside the running executable; none when the executable cannot be found.
std::optional<std::string> resource_dir();

// <resources>/engine/cindral/cindral when it is a regular file (links followed).
EngineResult<std::string> engine_executable_path();

// Tests only: the engine to locate instead of the one in the resources.
void set_engine_path_for_testing(std::optional<std::string> path);

Result<runtime::Child> start_engine_process(const std::string& path,
                                            const std::vector<std::string>& args);

struct StderrCapture {
  std::string bytes;
  bool truncated = false;
};

// Reads the pipe to its end, keeping at most `cap` bytes; more fails with engine_output_limit.
EngineResult<std::string> read_engine_output(runtime::UniqueFd pipe, std::size_t cap);
// Reads the pipe to its end, keeping the first `cap` bytes. Never fails.
StderrCapture collect_stderr(runtime::UniqueFd pipe, std::size_t cap);
// collect_stderr with kStderrLimit on the task pool; gives the capture when the pipe has ended.
std::future<StderrCapture> collect_stderr_in_task(runtime::UniqueFd pipe);
// Lossy UTF-8 of the kept bytes, with "\n[stderr_truncated]\n" when more was written.
std::string stderr_text(const StderrCapture& capture);

template <class T>
using EngineParse = std::function<EngineResult<T>(std::string text)>;

namespace detail {
EngineResult<std::string> run_engine_for_text(const std::vector<std::string>& args);
}

// Starts the engine with `args`, reads its answer and hands the whole text to `parse`. The exit
// status is not consulted.
template <class T>
EngineResult<T> run_engine_once(const std::vector<std::string>& args, const EngineParse<T>& parse) {
  EngineResult<std::string> text = detail::run_engine_for_text(args);
  if (!text) return std::move(text.error());
  return parse(std::move(*text));
}

}  // namespace brelvane
