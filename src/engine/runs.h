// The run registry: the cancel signal of every long engine run in flight, by run id, under one
// mutex that is held for one map operation at a time and never across a wait.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/cancel.h"

namespace brelvane {

// "<kind>-<engine pid>", the pid 0 when unknown; kinds "run", "family-run", "transfer-run".
using RunId = std::string;

RunId make_run_id(std::string_view kind, pid_t pid);

class Runs {
 public:
  // Stores `sender` under `id`; gives back the sender stored there before, whose run counts as
  // cancelled once it is dropped.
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
};

}  // namespace brelvane
