/*
 * Finds the engine executable, runs it once and returns its standard output as text.
 * run_engine_for_text drives the sequence: it resolves the path, starts the child, leaves standard
 * error to a pool task, reads standard output itself, and then waits for both child and capture
 * before choosing which error to report. The test override is the only global state and is
 * accessed under its mutex.
 */
#include "engine/engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/utf8.h"
#include "lib/text.h"
#include "runtime/pool.h"

namespace brelvane {

namespace {

std::mutex g_engine_override_mutex;
std::optional<std::string> g_engine_override;

ssize_t read_retrying(int fd, char* buf, std::size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

EngineError output_limit_error(std::size_t cap) {
  return Coded{"engine_output_limit",
               {{"limit", "json_bytes"}, {"bytes", static_cast<std::uint64_t>(cap)}}};
}

// Appends to `out` what fits below `cap`. False when the bytes did not fit.
bool take_output(std::string& out, const char* data, std::size_t n, std::size_t cap) {
  // Refused bytes are not appended even in part, so out never outgrows cap and the subtraction
  // cannot wrap.
  if (cap - out.size() < n) return false;
  out.append(data, n);
  return true;
}

void take_stderr(StderrCapture& c, const char* data, std::size_t n, std::size_t cap) {
  std::size_t room = cap - c.bytes.size();
  // Set only when bytes are dropped; output of exactly cap bytes does not count as truncated.
  if (room < n) c.truncated = true;
  c.bytes.append(data, std::min(room, n));
}

}  // namespace

std::optional<std::string> resource_dir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink neither terminates the text nor reports truncation, so a completely filled buffer is
  // treated as a path that may be cut off.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  std::string exe(buf, n);
  std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return exe.substr(0, slash) + "/resources";
}

void set_engine_path_for_testing(std::optional<std::string> path) {
  std::lock_guard lock(g_engine_override_mutex);
  g_engine_override = std::move(path);
}

EngineResult<std::string> engine_executable_path() {
  std::optional<std::string> candidate;
  {
    // The override is copied so that the lock is not held during stat.
    std::lock_guard lock(g_engine_override_mutex);
    candidate = g_engine_override;
  }
  if (!candidate) {
    std::optional<std::string> dir = resource_dir();
    if (!dir) return EngineError(SidecarUnavailable{""});
    candidate = *dir + "/engine/cindral/cindral";
  }
  struct stat st;
  if (::stat(candidate->c_str(), &st) == 0 && S_ISREG(st.st_mode)) return *candidate;
  return EngineError(SidecarUnavailable{lossy_utf8(*candidate)});
}

Result<runtime::Child> start_engine_process(const std::string& path,
                                            const std::vector<std::string>& args) {
  return runtime::Child::spawn(path, args);
}

EngineResult<std::string> read_engine_output(runtime::UniqueFd pipe, std::size_t cap) {
  std::string out;
  char buf[kReadChunk];
  for (;;) {
    // Asks for one byte beyond the remaining room. When out already holds cap bytes this reads a
    // single byte: end of file means success, and a byte means the limit was exceeded. It also
    // keeps want above 0, as a zero-length read would look like the end.
    std::size_t want = std::min(cap - out.size() + 1, kReadChunk);
    ssize_t n = read_retrying(pipe.get(), buf, want);
    if (n < 0) return EngineError(UnreadablePayload{runtime::os_error_text(errno)});
    if (n == 0) return out;
    if (!take_output(out, buf, n, cap)) return output_limit_error(cap);
  }
}

StderrCapture collect_stderr(runtime::UniqueFd pipe, std::size_t cap) {
  StderrCapture c;
  char buf[kReadChunk];
  for (;;) {
    ssize_t n = read_retrying(pipe.get(), buf, sizeof buf);
    if (n <= 0) return c;
    // Reading goes on after the cap is reached, so that the child does not block on a full pipe.
    take_stderr(c, buf, n, cap);
  }
}

std::future<StderrCapture> collect_stderr_in_task(runtime::UniqueFd pipe) {
  // Both callbacks share the promise; the second fulfils it with an empty capture, without reading
  // the pipe.
  auto captured = std::make_shared<std::promise<StderrCapture>>();
  std::future<StderrCapture> done = captured->get_future();
  auto fd = std::make_shared<runtime::UniqueFd>(std::move(pipe));
  runtime::task_pool().submit(
      {[captured, fd] { captured->set_value(collect_stderr(std::move(*fd), kStderrLimit)); },
       [captured] { captured->set_value(StderrCapture{}); }});
  return done;
}

std::string stderr_text(const StderrCapture& capture) {
  std::string out = lossy_utf8(capture.bytes);
  if (capture.truncated) out += "\n[stderr_truncated]\n";
  return out;
}

namespace detail {

EngineResult<std::string> run_engine_for_text(const std::vector<std::string>& args) {
  EngineResult<std::string> path = engine_executable_path();
  if (!path) return std::move(path.error());
  Result<runtime::Child> started = start_engine_process(*path, args);
  if (!started) return EngineError(SidecarUnavailable{started.error()});
  runtime::Child& child = *started;
  // Standard error by a task of its own, so that neither pipe can fill up while the other is read.
  std::future<StderrCapture> capture = collect_stderr_in_task(std::move(child.stderr_pipe()));
  EngineResult<std::string> output =
      read_engine_output(std::move(child.stdout_pipe()), kEngineOutputLimit);
  // After a failed read the engine may still be running, and the wait below would last as long as
  // it does.
  if (!output) child.kill();
  Result<runtime::ExitStatus> waited = child.wait();
  const std::string errors = stderr_text(capture.get());
  // The read error comes first, because after the kill the exit says nothing about the cause.
  if (!output) return std::move(output.error());
  if (!waited) return EngineError(SidecarUnavailable{waited.error()});
  if (!is_utf8(*output)) return EngineError(UnreadablePayload{"invalid_utf8"});
  // A blank answer is how an engine failure is recognised, and the captured standard error becomes
  // its text.
  if (trim_white_space(*output).empty()) return EngineError(EngineFailed{errors});
  return output;
}

}  // namespace detail

}  // namespace brelvane
