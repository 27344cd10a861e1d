#include "engine/runs.h"

namespace brelvane {

RunId make_run_id(std::string_view kind, pid_t pid) {
  return std::string(kind) + "-" + std::to_string(pid < 0 ? 0 : pid);
}

std::optional<runtime::CancelSender> Runs::insert(const RunId& id, runtime::CancelSender sender) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = entries_.try_emplace(id, std::move(sender));
  if (inserted) return std::nullopt;
  std::optional<runtime::CancelSender> old(std::move(it->second));
  it->second = std::move(sender);
  return old;
}

std::optional<runtime::CancelSender> Runs::remove_own(const RunId& id,
                                                      const runtime::CancelReceiver& own) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end() || !it->second.pairs_with(own)) return std::nullopt;
  std::optional<runtime::CancelSender> out(std::move(it->second));
  entries_.erase(it);
  return out;
}

bool Runs::cancel(const RunId& id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  runtime::CancelSender sender = std::move(it->second);
  entries_.erase(it);
  return sender.send();
}

bool Runs::contains(const RunId& id) const {
  std::lock_guard lock(mutex_);
  return entries_.count(id) != 0;
}

}  // namespace brelvane
