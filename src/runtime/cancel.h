// One-shot cancel signals. The receiver counts as fired when the sender sent, and also when the
// sender was dropped without sending. Sending is delivered only while the receiver exists.
#pragma once

#include <memory>
#include <utility>

namespace brelvane::runtime {

namespace detail {
struct CancelState;
}

class CancelSender {
 public:
  CancelSender() = default;
  explicit CancelSender(std::shared_ptr<detail::CancelState> s) : state_(std::move(s)) {}
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&& o) noexcept;
  ~CancelSender();

  // Fires the signal and consumes the sender; true when the receiver still existed.
  bool send();
  // Same channel as `r`.
  bool pairs_with(const class CancelReceiver& r) const;
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  void drop();
  std::shared_ptr<detail::CancelState> state_;
};

class CancelReceiver {
 public:
  CancelReceiver() = default;
  explicit CancelReceiver(std::shared_ptr<detail::CancelState> s) : state_(std::move(s)) {}
  CancelReceiver(CancelReceiver&&) noexcept = default;
  CancelReceiver& operator=(CancelReceiver&& o) noexcept;
  ~CancelReceiver();

  bool fired() const;
  // Readable once fired: for poll() beside other descriptors. Close-on-exec.
  int fd() const;

 private:
  friend class CancelSender;
  void drop();
  std::shared_ptr<detail::CancelState> state_;
};

std::pair<CancelSender, CancelReceiver> cancel_signal();

}  // namespace brelvane::runtime
