/*
 * Writes data to a temporary file inside the destination folder, flushes it, then hard-links it to
 * the first free name. stage_file opens the folder once and hands that descriptor to a StagedFile,
 * and the later steps work relative to it, so they stay in the same folder even if its path
 * changes. The staged file owns both descriptors and any temporary name until publish or the
 * destructor releases them through drop. publish_file runs the two stages in one go.
 */
#include "io/publish.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "util/isolated.h"

namespace cindral {

namespace {

// Added to the process id in temporary names, so that threads staging files at the same time get
// different ones.
std::atomic<unsigned> temp_counter{0};

// Errors that blame the folder or its path, as opposed to a failed write.
bool unwritable_errno(int e) {
  return e == EACCES || e == EROFS || e == ENOTDIR || e == ENOENT || e == ELOOP;
}

// Errors that mean no hard link can be made here, so trying another name would not help.
bool unlinkable_errno(int e) {
  return e == EPERM || e == EOPNOTSUPP || e == EXDEV || e == ENOSYS || e == EMLINK;
}

Error folder_error(const std::string& dir) {
  return make_error("output_folder_unwritable", Json{{"output_dir", dir}});
}

// With a trailing slash, lstat and O_NOFOLLOW would follow a symbolic link in the last component
// instead of seeing it. The root "/" is kept.
std::string without_trailing_slashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The process id of a named temporary file ".cindral-<pid>-<n>.tmp", or 0 for any other name.
pid_t temp_owner(const char* name) {
  const char* p = name;
  if (std::strncmp(p, ".cindral-", 9) != 0) return 0;
  p += 9;
  char* end = nullptr;
  long pid = std::strtol(p, &end, 10);
  // kill() treats zero and negative ids as process groups, so only positive ones pass.
  // ".cindral-812-3.tmp" gives 812.
  if (end == p || *end != '-' || pid <= 0 || pid > 0x3fffffff) return 0;
  p = end + 1;
  std::strtoul(p, &end, 10);
  if (end == p || std::strcmp(end, ".tmp") != 0) return 0;
  return static_cast<pid_t>(pid);
}

// Removes the named temporary files that killed runs left in the folder: those of processes
// that no longer exist. Each folder is swept once per run.
void sweep_dead_temps(int dirfd, const std::string& dir) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  static const bool held = (hold_while_forking(mutex), true);
  (void)held;
  {
    // The lock covers only the set of swept folders, so the scan itself holds up no other thread.
    std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(dir).second) return;
  }
  // closedir closes the descriptor it was given, so the scan gets its own and the caller's `dirfd`
  // stays open.
  int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(d)) {
    pid_t owner = temp_owner(e->d_name);
    if (owner == 0 || owner == self) continue;
    // Signal 0 only tests for existence. EPERM means the process lives under another user, so
    // ESRCH alone marks a file as abandoned.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(dirfd, e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

// An unnamed file is linked through its /proc entry first. ENOENT may mean that /proc is not
// mounted, so only then is the descriptor linked directly, which Linux may refuse to an
// unprivileged process.
int system_link(int fd, int dirfd, const char* temp_name, const char* name) {
  if (fd < 0) return ::linkat(dirfd, temp_name, dirfd, name, 0) == 0 ? 0 : errno;
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), dirfd, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  int err = errno;
  if (err != ENOENT) return err;
  return ::linkat(fd, "", dirfd, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// The number goes before the last dot: "a.b.ttf" with 2 gives "a.b-2.ttf". A name whose only dot
// comes first gets it at the end, so ".ttf" gives ".ttf-2".
std::string numbered_name(const std::string& name, int n) {
  if (n <= 1) return name;
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return name + "-" + std::to_string(n);
  return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

std::string parent_folder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status ensure_folder(const std::string& dir) {
  if (dir.empty()) return folder_error(dir);
  std::string partial;
  std::size_t at = 0;
  // Each round creates a longer prefix: "/a/b" gives "", which is skipped, then "/a" and "/a/b".
  // EEXIST also covers a plain file of that name; the next mkdir or the lstat below catches that.
  while (at <= dir.size()) {
    std::size_t next = dir.find('/', at);
    if (next == std::string::npos) next = dir.size();
    partial = dir.substr(0, next);
    at = next + 1;
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return folder_error(dir);
  }
  // a symbolic link in the last component is refused: outputs stay where they were asked for
  struct stat st {};
  if (::lstat(without_trailing_slashes(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return folder_error(dir);
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return folder_error(dir);
  return ok_status();
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      temp_name_(std::move(other.temp_name_)),
      dirfd_(other.dirfd_),
      fd_(other.fd_),
      link_(other.link_) {
  // The source gives up its descriptors and temporary name, so its destructor closes and removes
  // nothing that now belongs to this object.
  other.dirfd_ = other.fd_ = -1;
  other.temp_name_.clear();
}

StagedFile::~StagedFile() { drop(); }

// The temporary name is removed before `dirfd_` is closed, since it is resolved against that
// descriptor. Resetting the fields makes a second call harmless, as when the destructor follows
// publish.
void StagedFile::drop() {
  if (dirfd_ >= 0 && !temp_name_.empty()) ::unlinkat(dirfd_, temp_name_.c_str(), 0);
  temp_name_.clear();
  if (fd_ >= 0) ::close(fd_);
  if (dirfd_ >= 0) ::close(dirfd_);
  fd_ = dirfd_ = -1;
}

Result<Bytes> StagedFile::read_back() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0)
    return make_error("conversion_failed", Json{{"reason", std::strerror(fd_ < 0 ? EBADF : errno)}});
  Bytes bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // pread takes an explicit offset, because writing left the file position at the end.
    ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error("conversion_failed", Json{{"reason", std::strerror(errno)}});
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

Result<std::string> StagedFile::publish(const std::string& name) {
  // Every outcome of publish ends in drop, so a second call finds no descriptor and fails here.
  if (fd_ < 0) return make_error("conversion_failed", Json{{"reason", std::strerror(EBADF)}});
  const int link_fd = temp_name_.empty() ? fd_ : -1;
  for (int n = 1; n <= 100000; ++n) {
    std::string candidate = numbered_name(name, n);
    // linkat checks and creates the name in one step, so no other process can take it in between.
    // EEXIST moves on to the next number.
    int err = link_(link_fd, dirfd_, temp_name_.c_str(), candidate.c_str());
    if (err == 0) {
      // The final name now holds the file, so the temporary one can go. The folder is flushed
      // afterwards because the change of names is stored there, not in the file.
      if (!temp_name_.empty()) ::unlinkat(dirfd_, temp_name_.c_str(), 0);
      temp_name_.clear();
      ::fsync(dirfd_);
      drop();
      std::string folder = without_trailing_slashes(dir_);
      return folder == "/" ? "/" + candidate : folder + "/" + candidate;
    }
    if (err == EEXIST) continue;
    drop();
    if (unlinkable_errno(err))
      return make_error("output_publication_unavailable", Json{{"output_dir", dir_}});
    if (unwritable_errno(err)) return folder_error(dir_);
    return make_error("conversion_failed", Json{{"reason", std::strerror(err)}});
  }
  drop();
  return make_error("conversion_failed", Json{{"reason", "no_free_name"}});
}

Result<StagedFile> stage_file(const std::string& dir, ByteSpan data, const PublishOptions& options) {
  StagedFile staged;
  staged.dir_ = dir;
  staged.link_ = options.link;
  staged.dirfd_ = ::open(without_trailing_slashes(dir).c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (staged.dirfd_ < 0) return folder_error(dir);

  if (options.allow_tmpfile)
    staged.fd_ = ::openat(staged.dirfd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (staged.fd_ < 0) {
    // `err` means something only when the O_TMPFILE open was tried. ENOENT and errors outside the
    // unwritable list, such as EOPNOTSUPP, lead on to a named file.
    int err = errno;
    if (options.allow_tmpfile && unwritable_errno(err) && err != ENOENT) return folder_error(dir);
    sweep_dead_temps(staged.dirfd_, dir);
    std::string temp_name = ".cindral-" + std::to_string(::getpid()) + "-" +
                            std::to_string(temp_counter.fetch_add(1)) + ".tmp";
    staged.fd_ = ::openat(staged.dirfd_, temp_name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
    if (staged.fd_ < 0) {
      if (unwritable_errno(errno) || errno == EPERM) return folder_error(dir);
      return make_error("conversion_failed", Json{{"reason", std::strerror(errno)}});
    }
    staged.temp_name_ = std::move(temp_name);
  }

  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(staged.fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error("conversion_failed", Json{{"reason", std::strerror(errno)}});
    done += static_cast<std::size_t>(n);
  }
  // Flushed before any final name exists, so that a link made later exposes content already sent
  // to disk.
  if (::fsync(staged.fd_) != 0)
    return make_error("conversion_failed", Json{{"reason", std::strerror(errno)}});
  return Result<StagedFile>(std::move(staged));
}

Result<std::string> publish_file(const std::string& dir, const std::string& name, ByteSpan data,
                                 const PublishOptions& options) {
  auto staged = stage_file(dir, data, options);
  if (!staged) return staged.error();
  return staged->publish(name);
}

}  // namespace cindral
