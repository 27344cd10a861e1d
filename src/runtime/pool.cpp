/*
 * Runs jobs on detached threads that take them from a mutex-guarded queue, in two process-wide
 * pools. A submitted job wakes an idle worker or starts a new thread, and a worker goes on taking
 * jobs until ten idle seconds pass or the pool stops with an empty queue.
 */
#include "runtime/pool.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace brelvane::runtime {

void ThreadPool::submit(Job job) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    if (job.cancel) job.cancel();
    return;
  }
  queue_.push_back(std::move(job));
  // The new job is already counted: with one idle worker and two queued jobs, 1 >= 2 fails and a
  // thread is started.
  if (idle_ >= queue_.size()) {
    cv_.notify_one();
    return;
  }
  std::thread([this] { work(); }).detach();
}

void ThreadPool::stop() {
  std::deque<Job> left;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Taken out under the lock but cancelled outside it, so a cancel callback may call submit
    // without deadlock.
    left.swap(queue_);
  }
  cv_.notify_all();
  for (Job& j : left)
    if (j.cancel) j.cancel();
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool got = cv_.wait_for(lock, std::chrono::seconds(10),
                            [this] { return stopped_ || !queue_.empty(); });
    --idle_;
    if (!got || queue_.empty()) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job.run();
    // Destroys the job's captures while the mutex is free.
    job = Job{};
    lock.lock();
  }
}

// Never destroyed: detached workers may still use them while the process exits.
ThreadPool& task_pool() {
  static ThreadPool* p = new ThreadPool;
  return *p;
}

ThreadPool& blocking_pool() {
  static ThreadPool* p = new ThreadPool;
  return *p;
}

void spawn_task(std::function<void()> task) { task_pool().submit({std::move(task), nullptr}); }

bool run_and_wait(ThreadPool& pool, std::function<void()> job) {
  // Shared because std::function needs copyable captures and a promise cannot be copied.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  pool.submit({[job = std::move(job), done] {
                 job();
                 done->set_value(true);
               },
               [done] { done->set_value(false); }});
  return result.get();
}

void shut_down() {
  blocking_pool().stop();
  task_pool().stop();
}

}  // namespace brelvane::runtime
