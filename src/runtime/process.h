// Child processes started without a shell: the argument vector in order, standard output and
// error piped to us, standard input, working directory and environment inherited. Every
// descriptor is close-on-exec. A child still running when its handle is dropped is killed with
// SIGKILL; a child is reaped exactly once.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runtime/cancel.h"
#include "runtime/fd.h"

namespace brelvane::runtime {

struct ExitStatus {
  std::optional<int> code;  // 0 to 255 on a normal exit
  int signal = 0;           // the signal that ended the child, else 0
};

class Child {
 public:
  // argv[0] is `program`, an absolute path run as it is (no PATH search, no shell). An argument
  // holding a NUL byte is refused before anything starts. A vector longer than the stack limit
  // allows gets a larger limit in the child, as far as the hard limit and the kernel go; past that
  // the start fails with the system's text.
  static Result<Child> spawn(const std::string& program, const std::vector<std::string>& args);

  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool reaped() const { return reaped_; }
  // The read ends of the child's standard output and error; may be taken away.
  UniqueFd& stdout_pipe() { return out_; }
  UniqueFd& stderr_pipe() { return err_; }

  // SIGKILL unless already reaped.
  void kill();
  // Blocks until the child has exited and reaps it. A second call gives the same status.
  Result<ExitStatus> wait();
  // The exit status when the child has exited (and reaps it), else none.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits for the exit or the cancel signal, whichever comes first. Cancelled: none; the child is
  // left running (the caller kills and reaps it).
  Result<std::optional<ExitStatus>> wait_or_cancel(const CancelReceiver& cancel);

 private:
  Child() = default;
  Result<ExitStatus> reap(int options, bool& done);
  void release();

  pid_t pid_ = -1;
  bool reaped_ = false;
  ExitStatus status_;
  UniqueFd pidfd_;  // invalid where the kernel has no pidfd
  UniqueFd out_, err_;
};

// Whether a path or argument reaches the system whole: a C string ends at its first NUL byte.
bool passes_whole(std::string_view text);
// Why one that does not is refused, after "path " or "argument N ".
inline constexpr const char* kNulByteText = "holds a NUL byte, which the system cannot take";

// Tests only: start later children without a pidfd, as on kernels that have none.
void use_pidfd_for_testing(bool enabled);

// Message text of an OS error, as "<strerror> (os error N)".
std::string os_error_text(int err);

}  // namespace brelvane::runtime
