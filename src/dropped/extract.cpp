/*
 * Unpacks the members of a ZIP archive into a newly made folder and puts resource forks held in
 * AppleDouble companions back onto the files they belong to. create_extraction_folder picks the
 * folder and extract_archive fills it. Ordinary members go to disk as they are met, while
 * companions wait in memory, because their owner may come later in the archive. Member names are
 * not checked for ".." or emptiness here, so scan_archive_members must have accepted the archive
 * first. A failure ends the extraction at once and leaves what was already written in place.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "dropped/archive.h"
#include "dropped/text.h"
#include "platform/resource_fork.h"
#include "runtime/fd.h"

namespace brelvane::dropped {
namespace {

constexpr std::size_t kChunk = 65536;
constexpr unsigned kMaxSuffix = 1000;

// Returns 0 or an error number. A folder that already exists counts as success, so members sharing
// a parent can each ask for it.
int create_directories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return ec ? (ec.value() != 0 ? ec.value() : EIO) : 0;
}

// Holds one companion until all files are written. The target is the owner's name as
// apple_double_target built it, not yet normalized.
struct PendingCompanion {
  std::string target;
  std::vector<std::uint8_t> bytes;
};

// Gives "a/b" for "a/b/c.ttf" and an empty string for "c.ttf".
std::string parent_text(const std::string& normalized) {
  auto slash = normalized.rfind('/');
  return slash == std::string::npos ? std::string() : normalized.substr(0, slash);
}

}  // namespace

// Tries stem, then stem-2 up to stem-1000. The mkdir call is itself the test for a free name, so
// nothing can take the name between a check and the creation. Only EEXIST leads to the next name.
int create_unique_dir(const std::string& parent, const std::string& stem, std::string& created,
                      std::string& error_text) {
  for (unsigned n = 1; n <= kMaxSuffix; ++n) {
    std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
    std::string candidate = parent.empty() ? name : join_path(parent, name);
    if (::mkdir(candidate.c_str(), 0777) == 0) {
      created = candidate;
      return 0;
    }
    if (errno != EEXIST) {
      // Saved first, since building the text could change errno.
      int err = errno;
      error_text = os_error_text(err);
      return err;
    }
  }
  error_text = "directory_collision_limit";
  return EEXIST;
}

// Any failure beside the archive, even running out of suffixes, leads to fallback_root, and the
// refusal then names the fallback folder and its error.
std::optional<DropError> create_extraction_folder(const std::string& archive_path,
                                                  const std::string& fallback_root,
                                                  std::string& folder) {
  std::string stem = archive_stem(archive_path);
  std::string parent = parent_of(archive_path).value_or(".");
  std::string error_text;
  if (create_unique_dir(parent, stem, folder, error_text) == 0) return std::nullopt;
  if (int err = create_directories(fallback_root)) {
    return DropError::extract_failed(lossy_utf8(fallback_root), os_error_text(err));
  }
  if (create_unique_dir(fallback_root, stem, folder, error_text) != 0) {
    return DropError::extract_failed(lossy_utf8(fallback_root), error_text);
  }
  return std::nullopt;
}

std::optional<DropError> extract_archive(const ZipArchive& archive, const std::string& path,
                                         const std::string& folder) {
  const std::string folder_text = lossy_utf8(folder);
  std::set<std::string> extracted;
  std::vector<PendingCompanion> pending;
  // Both counters hold bytes really produced, not sizes declared in the archive. running covers
  // files and companions together, companions only the latter.
  std::uint64_t running = 0, companions = 0;
  std::vector<std::uint8_t> buffer(kChunk);

  const auto& entries = archive.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    if (e.encrypted()) {
      return DropError::archive_unreadable(
          path, "unsupported Zip archive: Password required to decrypt file");
    }
    std::string reader_error;
    auto data = archive.locate(i, &reader_error);
    if (!data) return DropError::archive_unreadable(path, reader_error);
    if (e.method != 0 && e.method != 8) {
      return DropError::archive_unreadable(
          path, "unsupported Zip archive: Compression method not supported");
    }

    // Must come before the "__MACOSX/" skip below, because companions carry that same prefix.
    if (auto target = apple_double_target(e.name)) {
      // The subtraction cannot wrap: no companion may exceed what was left, so the sum stays
      // within the total. With a declared size of 100, byte 101 is refused even if both other
      // limits are higher.
      std::uint64_t capacity =
          std::min({e.uncompressed_size, ArchiveLimits::kCompanionsTotalBytes - companions,
                    ArchiveLimits::kCompanionBytes});
      ZipMemberStream stream(archive, e, *data);
      std::vector<std::uint8_t> bytes;
      for (;;) {
        long n = stream.read(buffer.data(), buffer.size());
        if (n < 0) return DropError::extract_failed(path, stream.error());
        if (n == 0) break;
        if (bytes.size() + std::uint64_t(n) > capacity) {
          return DropError::archive_limit(path, "member_bytes");
        }
        if (running + std::uint64_t(n) > ArchiveLimits::kTotalBytes) {
          return DropError::archive_limit(path, "total_bytes");
        }
        bytes.insert(bytes.end(), buffer.data(), buffer.data() + n);
        running += std::uint64_t(n);
      }
      companions += bytes.size();
      pending.push_back({std::move(*target), std::move(bytes)});
      continue;
    }
    // What remains under this prefix is not a companion and is dropped without being written.
    if (e.name.size() >= 9 && e.name.compare(0, 9, "__MACOSX/") == 0) continue;

    std::string normalized = normalized_member_path(e.name);
    std::string target = join_path(folder, normalized);
    if (e.name.back() == '/') {
      if (int err = create_directories(target)) {
        return DropError::extract_failed(folder_text, os_error_text(err));
      }
      continue;
    }
    // An archive need not list its folders, so the parents of each file are made here.
    std::string parent = parent_text(normalized);
    if (!parent.empty()) {
      if (int err = create_directories(join_path(folder, parent))) {
        return DropError::extract_failed(folder_text, os_error_text(err));
      }
    }
    // O_EXCL keeps an existing file from being overwritten. On a case-insensitive volume "A.ttf"
    // and "a.ttf" pass the scan as two names, but the second open fails and ends the extraction.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return DropError::extract_failed(folder_text, os_error_text(errno));
    std::uint64_t limit = std::min(e.uncompressed_size, ArchiveLimits::kMemberBytes);
    std::uint64_t written = 0;
    ZipMemberStream stream(archive, e, *data);
    std::optional<DropError> failure;
    for (;;) {
      long n = stream.read(buffer.data(), buffer.size());
      if (n < 0) {
        failure = DropError::extract_failed(path, stream.error());
        break;
      }
      if (n == 0) break;
      // Checked before writing, so a stream that yields more than its declared size never puts the
      // excess on disk.
      if (written + std::uint64_t(n) > limit) {
        failure = DropError::archive_limit(path, "member_bytes");
        break;
      }
      if (running + std::uint64_t(n) > ArchiveLimits::kTotalBytes) {
        failure = DropError::archive_limit(path, "total_bytes");
        break;
      }
      if (!runtime::write_all(fd, buffer.data(), std::size_t(n))) {
        failure = DropError::extract_failed(path, os_error_text(errno ? errno : EIO));
        break;
      }
      written += std::uint64_t(n);
      running += std::uint64_t(n);
    }
    // Closing can report a late write error. It counts only if nothing failed earlier, so the
    // first cause is the one reported.
    if (::close(fd) != 0 && !failure)
      failure = DropError::extract_failed(path, os_error_text(errno));
    if (failure) return failure;
    extracted.insert(normalized);
  }

  // A usable companion must belong to a regular file of this archive.
  std::vector<std::pair<const PendingCompanion*, platform::ForkSpan>> usable;
  // All companions are matched before any fork is written, so a missing owner refuses the archive
  // with no fork applied. One without a fork span is passed over before its owner is looked up.
  for (const auto& companion : pending) {
    auto span = platform::apple_double_fork_span(companion.bytes.data(), companion.bytes.size());
    if (!span) continue;
    if (!extracted.count(normalized_member_path(companion.target))) {
      return DropError::unsupported_archive_entry(companion.target);
    }
    // The pointer stays valid because pending no longer grows.
    usable.emplace_back(&companion, *span);
  }
  // Restore forks; a member already standing at the fork's place is kept, and failures are
  // ignored.
  for (const auto& [companion, span] : usable) {
    std::string normalized = normalized_member_path(companion->target);
    std::string parent = parent_text(normalized);
    std::string base = normalized.substr(parent.empty() ? 0 : parent.size() + 1);
    // For "a/b.ttf" the parent is "a", the base starts at byte 2, and the name looked up is
    // "a/._b.ttf".
    std::string fork_member = parent.empty() ? "._" + base : parent + "/._" + base;
    if (extracted.count(fork_member)) continue;
    platform::write_resource_fork(join_path(folder, normalized),
                                  companion->bytes.data() + span.offset, std::size_t(span.length));
  }
  return std::nullopt;
}

}  // namespace brelvane::dropped
