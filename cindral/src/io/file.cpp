/*
 * Reads a whole regular file through a single descriptor, so the type and size checks apply to the
 * very file that is then read. read_file turns the outcome into error codes, while the path
 * helpers cut names out of the text alone and never touch the disk.
 */
#include "io/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cindral {

FileRead read_regular_file(const std::string& path, std::size_t limit) {
  FileRead out;
  auto failed = [&](std::string reason) {
    out.data.clear();
    out.reason = std::move(reason);
    return std::move(out);
  };
  // c_str() would end at the NUL, so a different, shorter path would be opened.
  if (path.find('\0') != std::string::npos) return failed("path holds a NUL byte");
  // Non-blocking, so that opening a FIFO or a device returns at once; fstat then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return failed(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return failed(std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    out.too_large = true;
    return failed("file_too_large");
  }
  out.data.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // A read may return less than asked for, so the loop continues from `got`. A file that shrinks
  // meanwhile is cut to what arrived; one that grows is read up to the size fstat gave.
  while (got < out.data.size()) {
    ssize_t n = ::read(fd, out.data.data() + got, out.data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.data.resize(got);
  out.ok = true;
  return out;
}

Result<Bytes> read_file(const std::string& path, std::size_t limit) {
  FileRead file = read_regular_file(path, limit);
  // Tested before `ok`, which is false for an oversized file too.
  if (file.too_large)
    return make_error("unsupported_format", Json{{"path", path}, {"reason", "file_too_large"}});
  if (!file.ok) return make_error("unreadable_path", Json{{"path", path}, {"reason", file.reason}});
  if (file.data.empty()) return make_error("empty_file", Json{{"path", path}});
  return std::move(file.data);
}

std::string path_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string path_stem(const std::string& path) {
  std::string name = path_name(path);
  auto dot = name.find_last_of('.');
  // A leading dot starts no extension: ".profile" stays whole, while "a.tar.gz" gives "a.tar".
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace cindral
