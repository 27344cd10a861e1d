/*
 * Starts an engine process and follows it from a background task until one finished event is sent.
 * spawn_engine_run takes an Active token, starts the process, registers the cancel sender and
 * shares a Monitor with run_engine_task. That task pulls lines from LineReader and emits what the
 * kind's parser returns. End of output, a read error and a cancel share one tail: get the exit
 * status, deregister, collect standard error, delete the run's files, then report.
 */
#include "engine/monitor.h"

#include <ftw.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>

#include "base/shell.h"
#include "base/utf8.h"
#include "engine/engine.h"
#include "engine/events.h"
#include "json/writer.h"
#include "runtime/pool.h"

namespace brelvane {

namespace {

// nftw hands its callback no user argument, so remove_one reports through this global; zero means
// no failure yet.
int first_removal_error = 0;  // guarded by removal_mutex
std::mutex removal_mutex;

// With FTW_DEPTH a directory comes as FTW_DP after its contents, so rmdir finds it empty unless an
// entry inside could not be removed.
int remove_one(const char* path, const struct stat*, int type, struct FTW*) {
  const int rc =
      type == FTW_DP || type == FTW_DNR || type == FTW_D ? ::rmdir(path) : ::unlink(path);
  // Keeps the root cause: if a file cannot be unlinked, its parent's rmdir then fails as not
  // empty, and that must not replace the first error.
  if (rc != 0 && first_removal_error == 0) first_removal_error = errno;
  return 0;  // go on whatever failed
}

}  // namespace

Status remove_path(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(runtime::os_error_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return fail(runtime::os_error_text(errno));
    return {};
  }
  // Depth first, links not followed.
  std::lock_guard lock(removal_mutex);
  first_removal_error = 0;
  if (::nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS) != 0)
    return fail(runtime::os_error_text(errno));
  if (first_removal_error != 0) return fail(runtime::os_error_text(first_removal_error));
  return {};
}

// A moved-from guard holds two empty optionals and deletes nothing, so the files go once, with the
// last owner.
RunCleanup::~RunCleanup() {
  if (std::optional<std::string> f = std::exchange(request_file_, std::nullopt))
    ::unlink(f->c_str());
  if (std::optional<std::string> d = std::exchange(directory_, std::nullopt)) (void)remove_path(*d);
}

namespace {

// Splits the engine's output into lines of at most kLineLimit bytes, read in 8 KiB chunks.
class LineReader {
 public:
  enum class Outcome { line, skip, end, error, cancelled };

  LineReader(int fd, const runtime::CancelReceiver& cancel) : fd_(fd), cancel_(cancel) {}

  // A line is valid until the next call.
  Outcome next(std::string_view& line) {
    for (;;) {
      // Tested for each line, so a cancel need not wait until the buffered lines are used up.
      if (cancel_.fired()) return Outcome::cancelled;
      if (pos_ == len_) {
        pollfd fds[2] = {{cancel_.fd(), POLLIN, 0}, {fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return Outcome::error;
        }
        if (fds[0].revents & POLLIN) return Outcome::cancelled;
        ssize_t n = ::read(fd_, buf_, sizeof buf_);
        if (n < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          return Outcome::error;
        }
        if (n == 0) {
          // An unterminated last line still counts; the next call reads end of file again with
          // current_ empty and returns end.
          if (overflow_ || !current_.empty()) return finish(line);
          return Outcome::end;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      std::size_t take = nl ? static_cast<const char*>(nl) - start : len_ - pos_;
      if (nl && !overflow_ && current_.empty()) {
        // The whole line is in the read buffer.
        pos_ += take + 1;
        return deliver(std::string_view(start, take), line);
      }
      if (!overflow_) {
        // current_ never exceeds kLineLimit, so the subtraction cannot wrap. With room for 10
        // bytes, a piece of 10 is kept; one of 11 drops the whole line, and its rest is passed
        // over up to the newline.
        if (kLineLimit - current_.size() < take) {
          overflow_ = true;
          current_.clear();
        } else {
          current_.append(start, take);
        }
      }
      pos_ += take + (nl ? 1 : 0);
      if (nl) return finish(line);
    }
  }

 private:
  Outcome finish(std::string_view& line) {
    held_.swap(current_);  // the delivered text stays valid until the next call
    current_.clear();
    Outcome out = overflow_ ? Outcome::skip : deliver(held_, line);
    overflow_ = false;
    return out;
  }

  static Outcome deliver(std::string_view text, std::string_view& line) {
    if (!is_utf8(text)) return Outcome::skip;
    while (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    line = text;
    return Outcome::line;
  }

  int fd_;
  const runtime::CancelReceiver& cancel_;
  char buf_[kReadChunk];
  std::size_t pos_ = 0, len_ = 0;
  std::string current_, held_;
  bool overflow_ = false;
};

struct Monitor {
  Runs::Active active;  // released last, when nothing here touches the application any more
  AppHandle* app;
  RunId id;
  RunKind kind;
  runtime::Child child;
  runtime::UniqueFd out, err;
  runtime::CancelReceiver cancel;
  RunCleanup cleanup;
};

void kill_and_reap(runtime::Child& child) {
  child.kill();
  (void)child.wait();
}

// Gives the exit status, or none when waiting fails. With cancelled set on entry the caller has
// already killed the child; otherwise a cancel during the wait, possible when the engine closes
// its output but runs on, kills it here and sets the flag.
std::optional<runtime::ExitStatus> wait_for_exit_or_cancel(runtime::Child& child,
                                                           const runtime::CancelReceiver& cancel,
                                                           bool& cancelled) {
  if (cancelled) {
    auto st = child.wait();
    return st ? std::optional(*st) : std::nullopt;
  }
  auto r = child.wait_or_cancel(cancel);
  if (!r) return std::nullopt;
  if (r->has_value()) return **r;
  cancelled = true;
  kill_and_reap(child);
  auto st = child.wait();
  return st ? std::optional(*st) : std::nullopt;
}

// Standard error needs draining at the same time: an engine blocked on a full error pipe would
// stop writing the output this loop waits for.
void run_engine_task(Monitor& m) {
  // Standard error is collected by a task of its own.
  std::future<StderrCapture> stderr_done = collect_stderr_in_task(std::move(m.err));

  bool cancelled = false;
  LineReader reader(m.out.get(), m.cancel);
  std::string_view line;
  const std::string prefix = "{\"run_id\":" + json::to_text(json::Json(m.id)) + ",";
  std::string payload;
  for (bool reading = true; reading;) {
    switch (reader.next(line)) {
      case LineReader::Outcome::line:
        if (std::optional<std::string> event = m.kind.parser(line)) {
          payload.assign(prefix);
          // Skips the event's opening brace, since prefix already has one: {"event":"x"} from
          // run-7 becomes {"run_id":"run-7","event":"x"}. The parser must therefore return an
          // object with at least one member.
          payload.append(*event, 1);
          m.app->emit_json_text(m.kind.progress_event, payload);
        }
        break;
      case LineReader::Outcome::skip:
        break;
      case LineReader::Outcome::end:
        reading = false;
        break;
      case LineReader::Outcome::error:
        kill_and_reap(m.child);
        reading = false;
        break;
      case LineReader::Outcome::cancelled:
        cancelled = true;
        kill_and_reap(m.child);
        reading = false;
        break;
    }
  }
  std::optional<runtime::ExitStatus> status = wait_for_exit_or_cancel(m.child, m.cancel, cancelled);

  // Once the child is reaped, its pid can be reused by a newer run with the same id; passing the
  // receiver leaves that run's entry alone.
  m.app->runs().remove_own(m.id, m.cancel);
  m.out.reset();
  std::string stderr_str = stderr_text(stderr_done.get());
  { RunCleanup done = std::move(m.cleanup); }
  json::Json finished = json::Json::object();
  finished["cancelled"] = cancelled;
  finished["code"] = status && status->code ? json::Json(*status->code) : json::Json(nullptr);
  finished["run_id"] = m.id;
  finished["stderr"] = std::move(stderr_str);
  m.app->emit_json_text(m.kind.finished_event, json::to_text(finished));
}

}  // namespace

EngineResult<RunId> spawn_engine_run(AppHandle& app, const RunKind& kind,
                                     const std::vector<std::string>& args, RunCleanup cleanup) {
  // Taken before the engine starts, so that cancel_all_and_wait either has this run refused here
  // or waits for its token. The early returns below give the token back by destroying it.
  std::optional<Runs::Active> active = app.runs().track();
  if (!active) {
    { RunCleanup gone = std::move(cleanup); }
    return EngineError(SidecarUnavailable{"the application is quitting"});
  }
  EngineResult<std::string> path = engine_executable_path();
  if (!path) {
    { RunCleanup gone = std::move(cleanup); }
    return std::move(path.error());
  }
  Result<runtime::Child> started = start_engine_process(*path, args);
  if (!started) {
    { RunCleanup gone = std::move(cleanup); }
    return EngineError(SidecarUnavailable{started.error()});
  }
  // Braced initialisers run left to right, so the pid is read for the id before started is moved
  // into child.
  auto m = std::make_shared<Monitor>(Monitor{std::move(*active),
                                             &app,
                                             make_run_id(kind.kind, started->pid()),
                                             kind,
                                             std::move(*started),
                                             {},
                                             {},
                                             {},
                                             std::move(cleanup)});
  m->out = std::move(m->child.stdout_pipe());
  m->err = std::move(m->child.stderr_pipe());
  auto [sender, receiver] = runtime::cancel_signal();
  m->cancel = std::move(receiver);
  // A sender that comes back belonged to an earlier run under the same id: dropping it ends it.
  { auto old = app.runs().insert(m->id, std::move(sender)); }
  RunId id = m->id;
  // Spawned after the insert, because a quick run could otherwise call remove_own first and leave
  // a stale entry behind.
  runtime::spawn_task([m] { run_engine_task(*m); });
  return id;
}

}  // namespace brelvane
