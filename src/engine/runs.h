// The run registry: the cancel signal of every long engine run in flight, by run id, under one
// mutex that is held for one map operation at a time and never across a wait.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/cancel.h"

namespace brelvane {

// "<kind>-<engine pid>", the pid 0 when unknown; kinds "run", "family-run", "transfer-run".
using RunId = std::string;

RunId make_run_id(std::string_view kind, pid_t pid);

class Runs {
 public:
  // Held by the monitor of a run for as long as it may still touch the application.
  class Active {
   public:
    explicit Active(Runs* runs) : runs_(runs) {}
    Active(Active&& o) noexcept : runs_(std::exchange(o.runs_, nullptr)) {}
    Active& operator=(Active&&) = delete;
    ~Active();

   private:
    Runs* runs_;
  };

  // A token for a new monitor; none once the application is quitting.
  std::optional<Active> track();

  // At quit: cancels every run as `cancel` does, cancels a run registered later at once, and
  // returns when every monitor has finished.
  void cancel_all_and_wait();

  // Stores `sender` under `id`; gives back the sender stored there before, whose run counts as
  // cancelled once it is dropped. Once quitting, gives back `sender` itself.
  std::optional<runtime::CancelSender> insert(const RunId& id, runtime::CancelSender sender);

  // Takes the entry of `id` out only while it still is the sender of `own`, so a run that ends
  // never removes a later run registered under the same id.
  std::optional<runtime::CancelSender> remove_own(const RunId& id,
                                                  const runtime::CancelReceiver& own);

  // Takes the entry out and fires it, under the lock. True when an entry was found and its run
  // still held the receiving side.
  bool cancel(const RunId& id);

  bool contains(const RunId& id) const;

 private:
  mutable std::mutex mutex_;
  std::map<RunId, runtime::CancelSender, std::less<>> entries_;
  std::condition_variable idle_;
  std::size_t active_ = 0;
  bool quitting_ = false;
};

}  // namespace brelvane
