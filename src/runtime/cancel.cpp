/*
 * Carries a one-shot cancel signal from a sender to a receiver through one shared,
 * reference-counted state that holds a flag and an eventfd. Firing sets the flag for a quick check
 * and makes the descriptor readable for poll(). Sending and the receiver's departure both take the
 * state's mutex, so one clearly comes before the other.
 */
#include "runtime/cancel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace brelvane::runtime {

namespace detail {

struct CancelState {
  std::mutex mutex;
  std::atomic<bool> fired{false};
  bool receiver_alive = true;
  int fd = -1;

  CancelState() {
    fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
      std::perror("eventfd");
      std::abort();
    }
  }
  ~CancelState() { ::close(fd); }

  // Caller holds the mutex.
  void fire() {
    // Only the first call gets past this, so the eventfd counter goes from 0 to 1 once.
    if (fired.exchange(true)) return;
    std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
};

}  // namespace detail

std::pair<CancelSender, CancelReceiver> cancel_signal() {
  auto s = std::make_shared<detail::CancelState>();
  return {CancelSender(s), CancelReceiver(s)};
}

void CancelSender::drop() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->fire();
  }
  // The lock is released before this, since dropping the last reference destroys the mutex along
  // with the state.
  state_.reset();
}

CancelSender& CancelSender::operator=(CancelSender&& o) noexcept {
  if (this != &o) {
    // Assigning over a live sender fires its old signal.
    drop();
    state_ = std::move(o.state_);
  }
  return *this;
}

CancelSender::~CancelSender() { drop(); }

bool CancelSender::send() {
  if (!state_) return false;
  bool delivered;
  {
    std::lock_guard lock(state_->mutex);
    delivered = state_->receiver_alive;
    state_->fire();
  }
  state_.reset();
  return delivered;
}

bool CancelSender::pairs_with(const CancelReceiver& r) const {
  return state_ && state_ == r.state_;
}

void CancelReceiver::drop() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
  }
  state_.reset();
}

CancelReceiver& CancelReceiver::operator=(CancelReceiver&& o) noexcept {
  if (this != &o) {
    drop();
    state_ = std::move(o.state_);
  }
  return *this;
}

CancelReceiver::~CancelReceiver() { drop(); }

bool CancelReceiver::fired() const { return !state_ || state_->fired.load(); }

int CancelReceiver::fd() const { return state_ ? state_->fd : -1; }

}  // namespace brelvane::runtime
