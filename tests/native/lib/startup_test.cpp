/*
 * Checks how the process starts: the order in which run_with assembles a shell, the thread that
 * builds the context, the fatal end when the shell fails, the standard descriptors, and the
 * clearing of the preview cache. FakeShell records each step and, in run, plays the life of a
 * window by calling the hook and then sending commands. Tests that call run_with or close
 * descriptors do so in child processes, because the effects reach the whole process. The cache
 * test works on real files and links.
 */
#include "lib/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fake_shell.h"
#include "lib/paths.h"
#include "support/isolated_env.h"
#include "transfer/preview_cache.h"

using namespace brelvane;
using namespace brelvane::testing_support;
namespace fs = std::filesystem;

namespace {

// run uses the stored hook and handler without checking them, so both must have been set before it
// is called.
class FakeShell : public ShellBuilder {
 public:
  void register_service(std::string_view name) override { steps.push_back(std::string(name)); }
  void manage(std::shared_ptr<Runs> r) override {
    steps.push_back("manage");
    runs = std::move(r);
  }
  void set_command_handler(CommandHandler h) override {
    steps.push_back("handler");
    handler = std::move(h);
  }
  void set_startup_hook(StartupHook h) override {
    steps.push_back("hook");
    hook = std::move(h);
  }
  std::optional<std::string> run(std::shared_ptr<const AppContext> context) override {
    steps.push_back("run");
    // The app gets the registry handed to manage. If there was none, FakeApp would quietly make
    // its own, which is why the test also checks that runs is set.
    FakeApp app(context, runs);
    hook(app);  // once the window exists, before the first command
    identity = call_command(handler, app, "app_identity", Json::object()).reply->wait();
    unknown_known = call_command(handler, app, "nope", Json::object()).known;
    return error;
  }

  std::vector<std::string> steps;
  std::shared_ptr<Runs> runs;
  CommandHandler handler;
  StartupHook hook;
  std::optional<RecordingReply::Answer> identity;
  // Starts as true so that the check for false fails if run is never reached.
  bool unknown_known = true;
  std::optional<std::string> error;
};

// The identifier must equal the one in test_context, or the tests would prepare a different folder
// from the one the hook clears.
std::string cache_dir() { return *app_cache_dir_for("de.orlimet.brelvane"); }

void write_file(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

}  // namespace

// run_with ends by stopping the process's thread pools, which the other tests of this program
// still use, so it runs in a child process of its own.
void assemble_and_check() {
  FakeShell shell;
  // Both variables start with values that fail the checks below, so a context builder that is
  // never called can't pass.
  std::size_t stack = 0;
  bool on_main_thread = true;
  run_with(shell, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // On Linux the main thread's id equals the process id, so a difference means another thread.
    on_main_thread = getpid() == static_cast<pid_t>(syscall(SYS_gettid));
    return test_context();
  });
  EXPECT_EQ(shell.steps,
            (std::vector<std::string>{"dialog", "opener", "manage", "handler", "hook", "run"}));
  // 8 MiB, which is 8388608 bytes, is the least stack accepted for the thread that builds the
  // context.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_FALSE(on_main_thread);
  ASSERT_TRUE(shell.runs);
  ASSERT_TRUE(shell.identity.has_value());
  EXPECT_NE(shell.identity->text.find("\"bundle_identifier\":\"de.orlimet.brelvane\""),
            std::string::npos);
  EXPECT_FALSE(shell.unknown_known);
}

TEST(Startup, AssemblesInOrderAndBuildsTheContextOnALargeStack) {
  // Failed expectations in the child are not counted by the parent, so they are passed on as exit
  // code 1. A failed ASSERT merely returns from assemble_and_check, and the exit line still runs.
  EXPECT_EXIT(
      {
        assemble_and_check();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Startup, ShellFailureIsFatal) {
  // The child must end with a failure and its error output must match the message.
  EXPECT_DEATH(
      {
        FakeShell shell;
        shell.error = "no display";
        run_with(shell, test_context);
      },
      "error while running the application: no display");
}

TEST(Startup, PrepareProcessReopensClosedStandardDescriptors) {
  // With 0 to 2 closed, the next files opened would take those numbers and could receive output
  // meant for the terminal. Each must now lead to /dev/null. The raise is a second proof for
  // SIGPIPE: under the default action it would kill the child before it could exit with 0.
  EXPECT_EXIT(
      {
        ::close(0);
        ::close(1);
        ::close(2);
        prepare_process();
        bool ok = true;
        for (int fd = 0; fd <= 2; ++fd)
          ok = ok && fs::read_symlink("/proc/self/fd/" + std::to_string(fd)) == "/dev/null";
        struct sigaction sa;
        sigaction(SIGPIPE, nullptr, &sa);
        ok = ok && sa.sa_handler == SIG_IGN;
        raise(SIGPIPE);
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The hook removes the cache entry whatever it is, never following a link out of it.
TEST(PreviewCacheHook, RemovesTheEntryWithoutFollowingLinks) {
  const fs::path root = IsolatedEnvironment::root();
  const fs::path outside = root / "outside";
  write_file(outside / "keep.otf");
  const fs::path entry = fs::path(cache_dir()) / "transfer-previews";
  FakeApp app;

  // The tree has nested folders, a link to a folder further down and a link to a file at the top,
  // so removal meets both kinds of link on its way.
  write_file(entry / "abc" / "now-1.otf");
  write_file(entry / "abc" / "deep" / "x");
  fs::create_directory_symlink(outside, entry / "abc" / "link");
  fs::create_symlink(outside / "keep.otf", entry / "file-link");
  clear_transfer_preview_cache(app);
  // symlink_status looks at the entry itself. A plain exists would follow a leftover link and
  // report a dangling one as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
  EXPECT_TRUE(fs::exists(outside / "keep.otf"));
  EXPECT_TRUE(fs::exists(fs::path(cache_dir())));

  // Now the entry itself is a link: the link must go, and the folder it points to must keep its
  // file.
  fs::create_directory_symlink(outside, entry);
  clear_transfer_preview_cache(app);
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));
  EXPECT_TRUE(fs::exists(outside / "keep.otf"));

  // A plain file in the folder's place must go as well.
  write_file(entry);
  clear_transfer_preview_cache(app);
  EXPECT_FALSE(fs::exists(fs::symlink_status(entry)));

  clear_transfer_preview_cache(app);  // nothing there: nothing happens
  EXPECT_TRUE(fs::exists(fs::path(cache_dir())));
}
