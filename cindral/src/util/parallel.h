// Runs jobs on a pool of worker threads and hands their results back in job order on the
// calling thread, so that output stays in input order while work runs on every core.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cindral {

inline unsigned worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// An order to start jobs in that keeps delivery moving with the work: input order, except that
// jobs larger than half a worker's fair share start first, largest first, so that no large job
// is left to run alone at the end.
inline std::vector<std::size_t> input_order_heavy_first(const std::vector<std::size_t>& sizes,
                                                        unsigned workers) {
  std::size_t total = 0;
  for (std::size_t s : sizes) total += s;
  const std::size_t heavy = total / (2 * std::size_t(std::max(1u, workers)));
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < sizes.size(); ++i)
    if (sizes[i] > heavy) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  for (std::size_t i = 0; i < sizes.size(); ++i)
    if (sizes[i] <= heavy) order.push_back(i);
  return order;
}

// `start_order`, when given, is the order in which jobs are started; results are still
// delivered by index.
template <class R>
void run_ordered(std::size_t count, const std::function<R(std::size_t)>& job,
                 const std::function<void(std::size_t, R&)>& deliver,
                 unsigned workers = worker_count(),
                 const std::vector<std::size_t>* start_order = nullptr) {
  std::vector<std::optional<R>> results(count);
  std::mutex mutex;
  std::condition_variable ready;
  std::size_t next = 0;
  auto work = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (next >= count) return;
        i = start_order ? (*start_order)[next] : next;
        ++next;
      }
      R r = job(i);
      {
        std::lock_guard<std::mutex> lock(mutex);
        results[i].emplace(std::move(r));
      }
      ready.notify_all();
    }
  };
  unsigned n = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, workers), count));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < n; ++t) threads.emplace_back(work);
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<R> r;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ready.wait(lock, [&] { return results[i].has_value(); });
      r = std::move(results[i]);
      results[i].reset();
    }
    deliver(i, *r);
  }
  for (auto& t : threads) t.join();
}

}  // namespace cindral
