#include "util/isolated.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace cindral {

namespace {

std::atomic<bool> isolation{true};

struct ForkLocks {
  std::mutex guard;  // the list itself, held across the fork too
  std::vector<std::mutex*> held;
};

ForkLocks& fork_locks() {
  static ForkLocks locks;
  return locks;
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Closes every descriptor from 3 up except `keep`.
void close_all_but(int keep) {
  bool low = keep <= 3 || ::close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0;
  bool high = ::close_range(static_cast<unsigned>(keep) + 1, ~0u, 0) == 0;
  if (!low)
    for (int fd = 3; fd < keep; ++fd) ::close(fd);
  if (!high)
    for (int fd = keep + 1; fd < 65536; ++fd) ::close(fd);
}

// Forks with every registered lock held, so that each is free in the child.
pid_t fork_with_locks_free() {
  ForkLocks& locks = fork_locks();
  std::lock_guard<std::mutex> list(locks.guard);
  for (std::mutex* m : locks.held) m->lock();
  pid_t pid = ::fork();
  for (auto it = locks.held.rbegin(); it != locks.held.rend(); ++it) (*it)->unlock();
  return pid;
}

}  // namespace

void set_isolation(bool on) { isolation = on; }

void hold_while_forking(std::mutex& m) {
  ForkLocks& locks = fork_locks();
  std::lock_guard<std::mutex> list(locks.guard);
  locks.held.push_back(&m);
}

IsolatedRun run_isolated_speaking(
    const std::function<void(const std::function<void(std::span<const std::uint8_t>)>& send)>&
        work) {
  IsolatedRun run;
  auto here = [&] {
    work([&](std::span<const std::uint8_t> b) { run.said.insert(run.said.end(), b.begin(), b.end()); });
    run.completed = true;
    return run;
  };
  if (!isolation) return here();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return here();
  const pid_t parent = ::getpid();
  pid_t pid = fork_with_locks_free();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return here();
  }
  if (pid == 0) {
    // the child ends with the engine: a run that is killed writes nothing more
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    // only the pipe to the caller stays open: a copy of another child's pipe kept here would
    // hold back the end of that child's answer until this one ends
    ::close(fds[0]);
    close_all_but(fds[1]);
    // what a library says as it dies is not the engine's to say
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, 2);
    bool sent = true;
    work([&](std::span<const std::uint8_t> b) { sent = sent && write_all(fds[1], b.data(), b.size()); });
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.said.insert(run.said.end(), buf, buf + n);
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (WIFSIGNALED(status))
    run.death = ::strsignal(WTERMSIG(status));
  else if (!run.completed)
    run.death = "exit status " + std::to_string(WEXITSTATUS(status));
  return run;
}

std::optional<std::vector<std::uint8_t>> run_isolated(
    const std::function<std::vector<std::uint8_t>()>& work) {
  IsolatedRun run = run_isolated_speaking([&](const auto& send) { send(work()); });
  if (!run.completed) return std::nullopt;
  return std::move(run.said);
}

}  // namespace cindral
