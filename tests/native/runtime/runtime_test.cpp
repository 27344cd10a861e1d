#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "runtime/cancel.h"
#include "runtime/pool.h"
#include "runtime/process.h"
#include "support/isolated_env.h"

using namespace brelvane::runtime;

namespace {

std::string read_all(UniqueFd& fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, n);
  }
}

bool gone(pid_t pid) {
  // Reaped: no process and no zombie left under that id.
  return ::kill(pid, 0) == -1 && errno == ESRCH && ::waitpid(pid, nullptr, WNOHANG) == -1;
}

Child spawn_ok(const std::vector<std::string>& args) {
  auto c = Child::spawn(args[0], {args.begin() + 1, args.end()});
  if (!c) ADD_FAILURE() << c.error();
  return std::move(*c);
}

}  // namespace

TEST(Process, ArgumentsInOrderAndBothPipes) {
  Child c = spawn_ok({"/bin/sh", "-c", "printf '%s|' \"$@\"; echo err >&2; exit 3", "sh", "a",
                      "b c", "", "$HOME;*"});
  EXPECT_EQ(read_all(c.stdout_pipe()), "a|b c||$HOME;*|");
  EXPECT_EQ(read_all(c.stderr_pipe()), "err\n");
  auto st = c.wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->code, 3);
  auto again = c.wait();  // reaped once; the status is kept
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->code, 3);
}

TEST(Process, SpawnFailureIsAnError) {
  auto c = Child::spawn("/nonexistent/engine", {});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "No such file or directory (os error 2)");
}

// An argument holding a NUL byte is refused before anything starts; a program that would run
// is never started.
TEST(Process, NulByteRefusedBeforeStarting) {
  const std::string marker =
      (brelvane::testing_support::IsolatedEnvironment::root() / "ran").string();
  const std::string script = "touch '" + marker + "'";
  struct Case {
    std::string program;
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {"/bin/sh",
       {"-c", script, std::string("a\0b", 3)},
       "argument 3 holds a NUL byte, which the system cannot take"},
      {std::string("/bin/sh\0x", 9),
       {"-c", script},
       "program holds a NUL byte, which the system cannot take"},
  };
  for (const Case& c : cases) {
    auto child = Child::spawn(c.program, c.args);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A vector larger than the default stack limit lets through (10,000 paths of 242 bytes) reaches
// the child whole; one argument beyond the kernel's limit per string fails with the system's text.
TEST(Process, LargeArgumentVectors) {
  std::vector<std::string> args{"/bin/sh", "-c", "printf '%s\\n' \"$#\" \"${#1}\" \"${#10000}\"",
                                "sh"};
  for (int i = 0; i < 10000; ++i) args.push_back("/" + std::string(241, 'a' + i % 26));
  Child c = spawn_ok(args);
  EXPECT_EQ(read_all(c.stdout_pipe()), "10000\n242\n242\n");
  ASSERT_TRUE(c.wait().ok());

  auto too_long = Child::spawn("/bin/sh", {"-c", "exit 0", "sh", std::string(200 * 1024, 'x')});
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "Argument list too long (os error 7)");
}

TEST(Process, KilledAndReapedWhenDropped) {
  pid_t pid;
  {
    Child c = spawn_ok({"/bin/sleep", "100"});
    pid = c.pid();
    ASSERT_FALSE(gone(pid));
  }
  EXPECT_TRUE(gone(pid));

  // A child that already ended is reaped on drop too, without a kill.
  Child done = spawn_ok({"/bin/true"});
  pid = done.pid();
  read_all(done.stdout_pipe());
  done = spawn_ok({"/bin/true"});
  EXPECT_TRUE(gone(pid));
  auto st = done.wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->code, 0);
}

TEST(Process, KillReportsTheSignal) {
  Child c = spawn_ok({"/bin/sleep", "100"});
  c.kill();
  auto st = c.wait();
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE(st->code.has_value());
  EXPECT_EQ(st->signal, SIGKILL);
}

// Exit and cancel are waited for at once, with a pidfd and with the fallback.
TEST(Process, WaitForExitOrCancel) {
  for (bool pidfd : {true, false}) {
    SCOPED_TRACE(pidfd ? "pidfd" : "fallback");
    use_pidfd_for_testing(pidfd);
    {
      auto [tx, rx] = cancel_signal();
      Child c = spawn_ok({"/bin/sh", "-c", "exit 7"});
      auto r = c.wait_or_cancel(rx);
      ASSERT_TRUE(r.ok());
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ((*r)->code, 7);
    }
    {
      auto [tx, rx] = cancel_signal();
      Child c = spawn_ok({"/bin/sleep", "100"});
      std::thread t([&tx = tx] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(tx.send());
      });
      auto r = c.wait_or_cancel(rx);
      t.join();
      ASSERT_TRUE(r.ok());
      EXPECT_FALSE(r->has_value());
      EXPECT_FALSE(c.reaped());
    }
    {
      auto [tx, rx] = cancel_signal();
      Child c = spawn_ok({"/bin/sleep", "100"});
      std::thread t([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CancelSender dropped = std::move(tx);
      });
      auto r = c.wait_or_cancel(rx);
      t.join();
      ASSERT_TRUE(r.ok());
      EXPECT_FALSE(r->has_value());
    }
  }
  use_pidfd_for_testing(true);
}

// Descriptors that the test process itself inherited without close-on-exec.
std::set<std::string> inherited_open_fds() {
  std::set<std::string> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename());
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(e.path().filename());
  }
  return fds;
}

// The child sees only what it would without us, although we hold pipes, a cancel signal and
// another child's pidfd.
TEST(Process, ChildInheritsNoDescriptorOfOurs) {
  std::set<std::string> expected = inherited_open_fds();
  expected.insert({"0", "1", "2"});
  auto [tx, rx] = cancel_signal();
  Child other = spawn_ok({"/bin/sleep", "100"});
  Child c = spawn_ok({"/bin/sh", "-c", "ls /proc/$$/fd"});
  for (int fd : {rx.fd(), other.stdout_pipe().get(), other.stderr_pipe().get()})
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  std::set<std::string> fds;
  std::string text = read_all(c.stdout_pipe());
  for (std::size_t p = 0, q; p < text.size(); p = q + 1) {
    q = text.find('\n', p);
    if (q == std::string::npos) q = text.size();
    if (q > p) fds.insert(text.substr(p, q - p));
  }
  EXPECT_EQ(fds, expected);
  ASSERT_TRUE(c.wait().ok());
}

TEST(CancelSignal, SendDropAndDelivery) {
  {
    auto [tx, rx] = cancel_signal();
    EXPECT_FALSE(rx.fired());
    EXPECT_TRUE(tx.send());
    EXPECT_TRUE(rx.fired());
    EXPECT_FALSE(tx.send());  // consumed
  }
  {
    auto [tx, rx] = cancel_signal();
    { CancelReceiver gone = std::move(rx); }
    EXPECT_FALSE(tx.send());
  }
  {
    auto [tx, rx] = cancel_signal();
    { CancelSender gone = std::move(tx); }
    EXPECT_TRUE(rx.fired());
    pollfd fds{rx.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&fds, 1, 0), 1);  // a monitor waiting on the signal wakes
  }
}

TEST(Pools, TasksRunSideBySideAndBlockingJobsAnswer) {
  // Two tasks that each wait for the other only finish when they run at the same time.
  std::atomic<int> arrived{0}, finished{0};
  for (int i = 0; i < 2; ++i)
    spawn_task([&] {
      ++arrived;
      while (arrived < 2) std::this_thread::yield();
      ++finished;
    });
  while (finished < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto r = run_blocking<int>([] { return 42; });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 42);

  auto* stopped = new ThreadPool;  // left alive: its workers may still be leaving
  stopped->stop();
  auto c = run_blocking<int>([] { return 1; }, *stopped);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), kCancelledJobText);
}
