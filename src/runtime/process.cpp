/*
 * Starts a child with posix_spawn, its output on two pipes, and follows it until it is reaped. The
 * waiting methods share one reap step, which keeps the status, so later calls answer from that
 * copy instead of calling waitpid again. Cancellable waiting polls the cancel descriptor beside a
 * pidfd, or looks at the child on a timer when there is none. Dropping or overwriting a handle
 * kills and reaps a child that has not been reaped.
 */
#include "runtime/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace brelvane::runtime {

std::string os_error_text(int err) {
  char buffer[256];
  // The GNU form of strerror_r returns the text, which may be a fixed string and not the buffer,
  // so only the returned pointer is used.
  const char* text = ::strerror_r(err, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

namespace {

std::atomic<bool> g_use_pidfd{true};

// Gives -1 when the call fails, is unavailable or is switched off; that is no error, as
// wait_or_cancel then falls back to its timer.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  if (!g_use_pidfd) return -1;
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // always close-on-exec
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

// A normal exit sets only the code and a fatal signal only the signal: exit 3 gives code 3 and
// signal 0.
ExitStatus decode(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) s.code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) s.signal = WTERMSIG(st);
  return s;
}

// Poll with EINTR retried. Timeout in ms, -1 for none.
int poll_fds(pollfd* fds, nfds_t n, int timeout) {
  for (;;) {
    // A retry starts the full timeout again.
    int r = ::poll(fds, n, timeout);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Starts the child with a stack limit of at least four times the bytes of its argument and
// environment strings, which is what the kernel allows them. The limit is inherited, so it is
// raised in this process around the start; starts are serialised so that each restores it.
std::mutex g_spawn_mutex;

std::size_t vector_bytes(const std::vector<char*>& argv) {
  std::size_t bytes = 0;
  // Both vectors end with a null pointer. Each string counts with its NUL and its pointer, so "ab"
  // costs 2 + 1 + 8 = 11 bytes where pointers have 8 bytes.
  for (char* const* v : {argv.data(), static_cast<char* const*>(environ)}) {
    for (; v && *v; ++v) bytes += std::strlen(*v) + 1 + sizeof(char*);
  }
  return bytes;
}

int spawn_with_room(pid_t* pid, const char* program, const posix_spawn_file_actions_t* actions,
                    const posix_spawnattr_t* attr, std::vector<char*>& argv) {
  std::lock_guard lock(g_spawn_mutex);
  rlimit old{};
  bool raised = false;
  if (::getrlimit(RLIMIT_STACK, &old) == 0 && old.rlim_cur != RLIM_INFINITY) {
    // With 3 MiB of strings this asks for 4 * 3 + 1 = 13 MiB; a soft limit of 8 MiB is then raised
    // to 13, or to 10 if that is the hard limit.
    const rlim_t wanted = static_cast<rlim_t>(vector_bytes(argv)) * 4 + (1u << 20);
    if (wanted > old.rlim_cur) {
      rlimit more = old;
      more.rlim_cur = old.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, old.rlim_max);
      // Stays false when the hard limit leaves no room or the call fails, so only a limit that
      // really changed is put back.
      raised = more.rlim_cur > old.rlim_cur && ::setrlimit(RLIMIT_STACK, &more) == 0;
    }
  }
  int rc = ::posix_spawn(pid, program, actions, attr, argv.data(), environ);
  if (raised) ::setrlimit(RLIMIT_STACK, &old);
  return rc;
}

}  // namespace

bool passes_whole(std::string_view text) { return text.find('\0') == std::string_view::npos; }

void use_pidfd_for_testing(bool enabled) { g_use_pidfd = enabled; }

Result<Child> Child::spawn(const std::string& program, const std::vector<std::string>& args) {
  if (!passes_whole(program)) return fail(std::string("program ") + kNulByteText);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!passes_whole(args[i]))
      return fail("argument " + std::to_string(i + 1) + " " + kNulByteText);
  }
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  // Owned at once, so the first pipe is closed if the second cannot be made.
  UniqueFd out_r(out[0]), out_w(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd err_r(err[0]), err_w(err[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the targets only.
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Ignored signals and the signal mask pass through exec, so the child gets the default SIGPIPE
  // action and an empty mask whatever this process has set.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  // The pointers borrow from `program` and `args`, which must stay unchanged until the start is
  // over.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = spawn_with_room(&pid, program.c_str(), &actions, &attr, argv);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return fail(os_error_text(rc));

  Child c;
  c.pid_ = pid;
  // The child is not reaped yet, so its pid cannot have passed to another process.
  c.pidfd_.reset(open_pidfd(pid));
  c.out_ = std::move(out_r);
  c.err_ = std::move(err_r);
  // The write ends close with the locals here. If one stayed open in this process, a reader would
  // not see end of file after the child exits.
  return c;
}

// The member defaults make this an empty handle first, so the release inside the assignment finds
// no child.
Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, -1);
    reaped_ = std::exchange(o.reaped_, false);
    status_ = o.status_;
    pidfd_ = std::move(o.pidfd_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  if (pid_ > 0 && !reaped_) {
    // Killing comes first, or the blocking wait would last as long as the child chooses to run.
    kill();
    (void)wait();
  }
  pid_ = -1;
}

void Child::kill() {
  if (pid_ <= 0 || reaped_) return;
  // Not reaped yet, so the pid still names our child (at worst a zombie).
  ::kill(pid_, SIGKILL);
}

Result<ExitStatus> Child::reap(int options, bool& done) {
  done = false;
  if (reaped_) {
    done = true;
    return status_;
  }
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &st, options);
    if (r == pid_) break;
    // Only WNOHANG gives 0, for a child still running; `done` stays false to tell the caller that
    // this empty status is no result.
    if (r == 0) return ExitStatus{};
    if (errno == EINTR) continue;
    return fail(os_error_text(errno));
  }
  reaped_ = true;
  status_ = decode(st);
  pidfd_.reset();
  done = true;
  return status_;
}

Result<ExitStatus> Child::wait() {
  bool done;
  return reap(0, done);
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  bool done;
  Result<ExitStatus> r = reap(WNOHANG, done);
  if (!r) return fail(r.error());
  if (!done) return std::optional<ExitStatus>();
  return std::optional<ExitStatus>(*r);
}

Result<std::optional<ExitStatus>> Child::wait_or_cancel(const CancelReceiver& cancel) {
  for (;;) {
    if (reaped_) return std::optional<ExitStatus>(status_);
    pollfd fds[2] = {{cancel.fd(), POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
    // Without a pidfd, look at the child every 10 ms.
    int n = poll_fds(fds, pidfd_.valid() ? 2 : 1, pidfd_.valid() ? -1 : 10);
    if (n < 0) return fail(os_error_text(errno));
    // Checked before the child, so a cancel wins when both descriptors are ready.
    if (fds[0].revents & POLLIN) return std::optional<ExitStatus>();
    // Reached on a readable pidfd and on a timeout alike; a child still running sends the loop
    // round again.
    auto r = try_wait();
    if (!r || r->has_value()) return r;
  }
}

}  // namespace brelvane::runtime
