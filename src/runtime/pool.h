// Thread pools of the run time: one for task commands and long-run monitors, one for blocking
// file-system and system work. Both are created on first use and start a new thread whenever no
// worker is idle, so a job never waits behind a long-running one; idle workers leave after a while.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "base/result.h"

namespace brelvane::runtime {

class ThreadPool {
 public:
  struct Job {
    std::function<void()> run;
    std::function<void()> cancel;  // called instead of run when the pool has stopped first
  };

  void submit(Job job);
  // Cancels the queued jobs and every later one; running jobs finish.
  void stop();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  std::size_t idle_ = 0;
  bool stopped_ = false;
};

ThreadPool& task_pool();
ThreadPool& blocking_pool();

// Runs `task` on the task pool; returns at once.
void spawn_task(std::function<void()> task);

// Text of a blocking job that the run time cancelled before it ran (it was shutting down).
inline constexpr const char* kCancelledJobText = "task was cancelled";

// Runs `job` on the pool's thread and waits. False when the job was cancelled instead.
bool run_and_wait(ThreadPool& pool, std::function<void()> job);

// Runs `job` on the blocking pool and waits for its result; a cancelled job fails with
// kCancelledJobText.
template <class T>
Result<T> run_blocking(std::function<T()> job, ThreadPool& pool = blocking_pool()) {
  std::optional<T> out;
  if (!run_and_wait(pool, [&] { out.emplace(job()); })) return fail(kCancelledJobText);
  return std::move(*out);
}

// Stops both pools; called when the application ends.
void shut_down();

}  // namespace brelvane::runtime
