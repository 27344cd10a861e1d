/*
 * Prepares the process, wires the application to the shell and winds it down when the event loop
 * ends. run_with registers services, state and handlers first, then builds the context on a helper
 * thread and enters the loop. Failures detected here are not returned to the caller but end in
 * fatal.
 */
#include "lib/startup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "engine/runs.h"
#include "lib/dispatcher.h"
#include "runtime/pool.h"
#include "transfer/preview_cache.h"

namespace brelvane {

void fatal(std::string_view message) {
  // A string_view need not end in NUL, so its length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

void prepare_process() {
  ::signal(SIGPIPE, SIG_IGN);
  // Ascending order matters: with 0 and 1 closed, the first pass fills 0 and the second 1. Going
  // down, open would return 0 while 1 was wanted.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one. Children inherit it, like any standard one.
    int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) fatal("unable to reopen a standard descriptor on /dev/null");
  }
}

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Lives in the frame of build_on_large_stack. The thread holds a bare pointer to it, so that frame
// must not end before the join.
struct ContextJob {
  const std::function<AppContext()>* build;
  std::optional<AppContext> context;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception leaving the thread function would end in std::terminate, so its message is
  // reported through fatal instead.
  try {
    job->context.emplace((*job->build)());
  } catch (const std::exception& e) {
    fatal(e.what());
  }
  return nullptr;
}

AppContext build_on_large_stack(const std::function<AppContext()>& build) {
  ContextJob job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, build_context_thread, &job) != 0)
    fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_setname_np(thread, "build-context");
  if (pthread_join(thread, nullptr) != 0) fatal("unable to wait for the context thread");
  // Reading the optional is valid only after the join, which also makes the thread's write visible
  // here.
  if (!job.context) fatal("building the context gave no context");
  return std::move(*job.context);
}

}  // namespace

void run_with(ShellBuilder& shell, const std::function<AppContext()>& build) {
  shell.register_service("dialog");
  shell.register_service("opener");
  // Kept here as well as in the shell, so the same runs can be cancelled after the loop.
  auto runs = std::make_shared<Runs>();
  shell.manage(runs);
  shell.set_command_handler(invoke_handler);
  shell.set_startup_hook(clear_transfer_preview_cache);
  auto context = std::make_shared<const AppContext>(build_on_large_stack(build));
  if (std::optional<std::string> error = shell.run(std::move(context)))
    fatal("error while running the application: " + *error);
  // The engines end with the application, and their monitors before the shell goes away.
  runs->cancel_all_and_wait();
  runtime::shut_down();
}

}  // namespace brelvane
