/*
 * Keeps the cancel senders by run id and counts the live monitors, all under one mutex. A run
 * passes through track, insert and remove_own; cancel_all_and_wait closes the registry, fires what
 * is stored and waits for the count to reach zero.
 */
#include "engine/runs.h"

namespace brelvane {

RunId make_run_id(std::string_view kind, pid_t pid) {
  return std::string(kind) + "-" + std::to_string(pid < 0 ? 0 : pid);
}

Runs::Active::~Active() {
  if (!runs_) return;
  std::lock_guard lock(runs_->mutex_);
  // Notified under the lock, so the waiter cannot return and let the Runs go before notify_all is
  // done.
  if (--runs_->active_ == 0) runs_->idle_.notify_all();
}

std::optional<Runs::Active> Runs::track() {
  std::lock_guard lock(mutex_);
  if (quitting_) return std::nullopt;
  ++active_;
  return Active(this);
}

void Runs::cancel_all_and_wait() {
  std::unique_lock lock(mutex_);
  quitting_ = true;
  for (auto& [id, sender] : entries_) (void)sender.send();
  entries_.clear();
  // The wait releases the mutex, which monitors need for remove_own and for dropping their token.
  idle_.wait(lock, [this] { return active_ == 0; });
}

std::optional<runtime::CancelSender> Runs::insert(const RunId& id, runtime::CancelSender sender) {
  std::lock_guard lock(mutex_);
  if (quitting_) return sender;
  // try_emplace leaves sender untouched when the id exists, so it can still be moved in below.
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
