/*
 * Puts a JSON request into a new file whose path can be handed to the engine. The text is complete
 * in a bounded buffer before the disk is touched, so an oversized request leaves no file. On
 * success the caller owns the file and must remove it, for instance through RequestFileGuard.
 */
#include "engine/request_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "lib/paths.h"
#include "platform/directories.h"
#include "runtime/process.h"

namespace brelvane {

namespace {
std::atomic<std::uint64_t> g_request_counter{1};
}

RequestFileGuard::~RequestFileGuard() { ::unlink(path_.c_str()); }

std::string request_file_dir(const AppHandle& app) {
  if (std::optional<std::string> dir = app_cache_dir(app)) return *dir;
  return platform::temp_dir();
}

EngineError request_serialisation_error(const BoundedRequestWriter& writer, const Status& failure) {
  // Overflow is tested first, since it would otherwise surface as a plain unreadable payload.
  if (writer.overflowed())
    return Coded{"engine_request_limit", {{"bytes", static_cast<std::uint64_t>(writer.limit())}}};
  return UnreadablePayload{failure.ok() ? std::string() : failure.error()};
}

EngineResult<std::string> write_request_buffer(const std::string& dir, std::string_view prefix,
                                               const BoundedRequestWriter& writer) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return EngineError(UnreadablePayload{runtime::os_error_text(ec.value())});
  // Concurrent callers get different numbers: prefix family-faces, pid 4242 and n 1 give
  // family-faces-4242-1.json.
  std::uint64_t n = g_request_counter.fetch_add(1);
  std::string path = dir;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path +=
      std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".json";
  // O_EXCL makes a leftover file of the same name an error instead of overwriting it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return EngineError(UnreadablePayload{runtime::os_error_text(errno)});
  const std::string& bytes = writer.bytes();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno; it becomes EIO so that the loop cannot spin forever.
    if (w <= 0) {
      int err = w < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(path.c_str());
      return EngineError(UnreadablePayload{runtime::os_error_text(err)});
    }
    done += static_cast<std::size_t>(w);
  }
  // Close can report a delayed write error, so the file counts as written only after it succeeds.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return EngineError(UnreadablePayload{runtime::os_error_text(err)});
  }
  return path;
}

EngineResult<std::string> write_engine_request_file(const std::string& dir, std::string_view prefix,
                                                    const json::Json& request, std::size_t limit) {
  BoundedRequestWriter writer(limit);
  Status st = json::write_value(writer, request);
  if (!st) return request_serialisation_error(writer, st);
  return write_request_buffer(dir, prefix, writer);
}

}  // namespace brelvane
