#include "engine/engine.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/utf8.h"
#include "lib/text.h"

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
  if (cap - out.size() < n) return false;
  out.append(data, n);
  return true;
}

void take_stderr(StderrCapture& c, const char* data, std::size_t n, std::size_t cap) {
  std::size_t room = cap - c.bytes.size();
  if (room < n) c.truncated = true;
  c.bytes.append(data, std::min(room, n));
}

}  // namespace

std::optional<std::string> resource_dir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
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
    take_stderr(c, buf, n, cap);
  }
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
  runtime::UniqueFd out = std::move(child.stdout_pipe());
  runtime::UniqueFd err = std::move(child.stderr_pipe());

  // Both pipes in one loop, so that neither can fill up while the other is read.
  std::string output;
  StderrCapture capture;
  std::optional<EngineError> failure;
  char buf[kReadChunk];
  while (out.valid() || err.valid()) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      if (!failure && out.valid()) failure = UnreadablePayload{runtime::os_error_text(errno)};
      child.kill();
      (void)child.wait();
      break;
    }
    if (out.valid() && fds[0].revents) {
      std::size_t want = std::min(kEngineOutputLimit - output.size() + 1, kReadChunk);
      ssize_t n = read_retrying(out.get(), buf, want);
      bool done = n == 0;
      if (n < 0) {
        failure = UnreadablePayload{runtime::os_error_text(errno)};
      } else if (n > 0 && !take_output(output, buf, n, kEngineOutputLimit)) {
        failure = output_limit_error(kEngineOutputLimit);
      }
      if (failure) {
        child.kill();
        (void)child.wait();
      }
      if (done || failure) out.reset();
    }
    if (err.valid() && fds[1].revents) {
      ssize_t n = read_retrying(err.get(), buf, sizeof buf);
      if (n <= 0)
        err.reset();
      else
        take_stderr(capture, buf, n, kStderrLimit);
    }
  }
  Result<runtime::ExitStatus> waited = child.wait();
  if (failure) return std::move(*failure);
  if (!waited) return EngineError(SidecarUnavailable{waited.error()});
  if (!is_utf8(output)) return EngineError(UnreadablePayload{"invalid_utf8"});
  if (trim_white_space(output).empty()) return EngineError(EngineFailed{stderr_text(capture)});
  return output;
}

}  // namespace detail

}  // namespace brelvane
