/*
 * Turns a file's path into its "._" companion path, finds the resource-fork entry in the
 * companion's header, and reads or replaces the bytes that entry covers. Reading goes from path to
 * open descriptor to parsed span, and ResourceForkReader then shifts each read by the span's
 * offset, so callers count from the start of the fork. The descriptor has one owner at a time and
 * is closed with it. Writing takes no part of the old companion: it builds a complete new one
 * under a temporary name and renames it over.
 */
#include "platform/resource_fork.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "runtime/fd.h"

namespace brelvane::platform {
namespace {

// The same four bytes that write_resource_fork stores as 0x00051607; the two must agree or written
// companions could not be read back.
constexpr std::uint8_t kMagic[4] = {0x00, 0x05, 0x16, 0x07};
constexpr std::uint32_t kResourceForkId = 2;
// The entry count sits in the last two of these bytes, at 24 and 25, and the entry table starts
// right after them.
constexpr std::size_t kHeaderBytes = 26;
// Three big-endian 32-bit numbers: id, offset and length.
constexpr std::size_t kEntryBytes = 12;

// Works byte by byte, so p needs no alignment and the host's byte order does not matter. Each byte
// is widened first because shifting a promoted int by 24 could reach its sign bit.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

// Folder part (with its trailing slash) and file name of a path, trailing slashes ignored.
bool split_path(std::string_view path, std::string_view& folder, std::string_view& name) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "dir/a.ttf" gives "dir/" and "a.ttf", and "a.ttf" gives an empty folder. "/" keeps its slash
  // in the loop above, so its name is empty and the split fails.
  auto slash = path.rfind('/');
  folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return !name.empty() && name != "." && name != "..";
}

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// All or nothing: reaching the end of the file before n bytes is a failure, and only an
// interrupted call is retried.
bool pread_all(int fd, std::uint8_t* buffer, std::size_t n, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, buffer + done, n - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += std::size_t(got);
  }
  return true;
}

// The first resource-fork entry among the header and entries in `head`, which are the start of
// a companion of `size` bytes; the fork must lie inside the companion.
std::optional<ForkSpan> parse_fork_entry(const std::uint8_t* head, std::size_t head_size,
                                         std::uint64_t size) {
  // The length test comes first, so the magic and count bytes are read only when they are present.
  if (head_size < kHeaderBytes || head[0] != kMagic[0] || head[1] != kMagic[1] ||
      head[2] != kMagic[2] || head[3] != kMagic[3])
    return std::nullopt;
  std::size_t count = (std::size_t(head[24]) << 8) | head[25];
  // Bounded by the bytes at hand as well as by the count: with 38 bytes the first entry ends at 26
  // + 12 = 38 and is read, while a second would need 50 and ends the loop whatever the count says.
  for (std::size_t i = 0; i < count && kHeaderBytes + (i + 1) * kEntryBytes <= head_size; ++i) {
    const std::uint8_t* e = head + kHeaderBytes + i * kEntryBytes;
    if (be32(e) != kResourceForkId) continue;
    // Held in 64 bits so that the sum of two 32-bit values below cannot wrap and slip past the
    // size test.
    std::uint64_t offset = be32(e + 4), length = be32(e + 8);
    if (offset + length > size) return std::nullopt;
    return ForkSpan{offset, length};
  }
  return std::nullopt;
}

// Finds the fork entry of an open companion of the given size, reading its header and entries.
std::optional<ForkSpan> find_fork_span(int fd, std::uint64_t size) {
  if (size < kHeaderBytes) return std::nullopt;
  std::vector<std::uint8_t> head(kHeaderBytes);
  if (!pread_all(fd, head.data(), kHeaderBytes, 0)) return std::nullopt;
  std::uint64_t count = (std::uint64_t(head[24]) << 8) | head[25];
  // Limits the table to what the file can hold: a companion of 50 bytes has room for (50 - 26) /
  // 12 = 2 entries, so a count of 65535 neither allocates more nor makes the read below run past
  // the end.
  count = std::min(count, (size - kHeaderBytes) / kEntryBytes);
  head.resize(kHeaderBytes + std::size_t(count) * kEntryBytes);
  if (count > 0 &&
      !pread_all(fd, head.data() + kHeaderBytes, head.size() - kHeaderBytes, kHeaderBytes))
    return std::nullopt;
  return parse_fork_entry(head.data(), head.size(), size);
}

}  // namespace

bool is_apple_double_name(std::string_view file_name) {
  return file_name.size() > 2 && file_name.substr(0, 2) == "._";
}

std::optional<std::string> resource_fork_companion_path(std::string_view path) {
  std::string_view folder, name;
  // The split must run first, since it sets the name that the second test looks at.
  if (!split_path(path, folder, name) || is_apple_double_name(name)) return std::nullopt;
  std::string out(folder);
  out += "._";
  out += name;
  return out;
}

std::optional<ForkSpan> apple_double_fork_span(const std::uint8_t* data, std::size_t size) {
  return parse_fork_entry(data, size, size);
}

std::optional<ResourceForkReader> ResourceForkReader::open(std::string_view path) {
  auto companion = resource_fork_companion_path(path);
  if (!companion) return std::nullopt;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, before the check below
  // can turn it away.
  int fd = ::open(companion->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Tests the open descriptor and not the path, so the file checked is the one that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  auto span = find_fork_span(fd, std::uint64_t(st.st_size));
  if (!span) {
    ::close(fd);
    return std::nullopt;
  }
  // From here the reader owns the descriptor; the failure paths above have to close it themselves.
  return ResourceForkReader(fd, *span);
}

ResourceForkReader::ResourceForkReader(ResourceForkReader&& other) noexcept
    : fd_(other.fd_), span_(other.span_) {
  // -1 marks a reader without a descriptor, so the moved-from object's destructor does not close
  // the one handed over.
  other.fd_ = -1;
}

ResourceForkReader& ResourceForkReader::operator=(ResourceForkReader&& other) noexcept {
  // Without this test, moving a reader onto itself would close its own descriptor.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    span_ = other.span_;
    other.fd_ = -1;
  }
  return *this;
}

ResourceForkReader::~ResourceForkReader() {
  if (fd_ >= 0) ::close(fd_);
}

long ResourceForkReader::read_at(std::uint64_t offset, void* buffer, std::size_t n) const {
  // Also keeps the subtraction below from wrapping.
  if (offset >= span_.length) return 0;
  // For a fork of 100 bytes, a request for 50 at offset 90 is cut to 10, so bytes after the fork
  // are not returned.
  if (n > span_.length - offset) n = std::size_t(span_.length - offset);
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd_, out + done, n - done, off_t(span_.offset + offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // The file can have shrunk since it was opened; what was read so far is returned as a short
    // count.
    if (got == 0) break;
    done += std::size_t(got);
  }
  return long(done);
}

std::optional<std::vector<std::uint8_t>> read_resource_fork(std::string_view path,
                                                            std::uint64_t max_bytes) {
  auto reader = ResourceForkReader::open(path);
  // The limit is applied before the buffer is allocated, because the size comes from the file.
  if (!reader || reader->size() > max_bytes) return std::nullopt;
  std::vector<std::uint8_t> bytes(std::size_t(reader->size()));
  if (reader->read_at(0, bytes.data(), bytes.size()) != long(bytes.size())) return std::nullopt;
  return bytes;
}

int write_resource_fork(std::string_view path, const std::uint8_t* data, std::size_t size) {
  auto companion = resource_fork_companion_path(path);
  if (!companion) return EINVAL;
  // The length is stored in 32 bits, and the margin of 64 leaves room for the 38 bytes before the
  // fork, so offset plus length fits 32 bits too.
  if (size > 0xFFFFFFFFu - 64) return EFBIG;
  // Header, filler as macOS writes it, one entry: the resource fork right after the entry table.
  std::uint8_t header[kHeaderBytes + kEntryBytes] = {};
  put32(header, 0x00051607);
  put32(header + 4, 0x00020000);
  std::string_view filler = "Mac OS X        ";
  for (std::size_t i = 0; i < 16; ++i) header[8 + i] = std::uint8_t(filler[i]);
  header[25] = 1;
  put32(header + 26, kResourceForkId);
  put32(header + 30, std::uint32_t(sizeof header));
  put32(header + 34, std::uint32_t(size));

  // A short fresh temporary name in the same folder, created exclusively with mode 0666 before the
  // umask.
  std::string temp;
  int fd = -1;
  // Shared by the threads of this process; together with the process id it gives each attempt its
  // own name.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder_of(*companion) + ".rsrc-tmp-" + std::to_string(::getpid()) + "-" +
           std::to_string(++counter);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a name already taken is worth another attempt; other errors would come again.
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  int err = 0;
  if (!runtime::write_all(fd, header, sizeof header) || !runtime::write_all(fd, data, size))
    err = errno ? errno : EIO;
  // Closing can report a write error that was held back, so it counts as a failure, but an earlier
  // error is kept.
  if (::close(fd) != 0 && err == 0) err = errno;
  // Comes last, after the data is written and closed; being in the same folder lets the rename
  // replace the old companion in one step.
  if (err == 0 && ::rename(temp.c_str(), companion->c_str()) != 0) err = errno;
  if (err != 0) ::unlink(temp.c_str());
  return err;
}

}  // namespace brelvane::platform
