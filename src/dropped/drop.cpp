/*
 * Turns dropped paths into a sorted list of font files, a list of extraction folders and a list of
 * refusals. resolve_dropped_paths sorts each input by kind: ZIP archives are checked, extracted
 * and then walked like a folder, directories are walked recursively, and single files are tested
 * as font candidates. One DropLimits object is passed through all of these steps, so its counters
 * cover the whole drop and not each input. A refusal travels up as a DropError and ends only the
 * input it belongs to.
 */
#include "dropped/drop.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "dropped/archive.h"
#include "dropped/text.h"
#include "platform/resource_fork.h"
#include "runtime/process.h"

namespace brelvane::dropped {
namespace {

constexpr std::string_view kFontExtensions[] = {"otf",  "ttf",   "ttc",   "otc",  "pfb", "pfa",
                                                "woff", "woff2", "dfont", "suit", "lwfn"};
constexpr std::size_t kResourceMapMax = 65536;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}
std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

// The comparison ignores ASCII case, so "A.OTF" passes. An extension that is not valid UTF-8 is
// treated as no match.
bool has_font_extension(const std::string& path) {
  auto ext = extension_of(path);
  if (!ext || !is_utf8(*ext)) return false;
  std::string lower = ascii_lower(*ext);
  return std::find(std::begin(kFontExtensions), std::end(kFontExtensions), lower) !=
         std::end(kFontExtensions);
}

bool is_companion(const std::string& path) {
  auto name = file_name_of(path);
  return name && platform::is_apple_double_name(*name);
}

// Counts a font against the limit shared by the whole drop before storing it. The count is not
// taken back when the input is refused later or when the list loses duplicates.
std::optional<DropError> accept_font(DropLimits& limits, const std::string& report_path,
                                     std::string font, std::vector<std::string>& fonts) {
  if (limits.fonts >= DropLimits::kFonts) return DropError::input_limit(report_path, "fonts");
  ++limits.fonts;
  fonts.push_back(std::move(font));
  return std::nullopt;
}

// Called once for each directory entered and once for each other entry found, so huge trees stop
// even when they hold no fonts.
std::optional<DropError> charge_visited(DropLimits& limits, const std::string& report_path) {
  if (limits.visited >= DropLimits::kVisited) {
    return DropError::input_limit(lossy_utf8(report_path), "visited");
  }
  ++limits.visited;
  return std::nullopt;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Errors are ignored, because the caller is already returning the refusal that matters.
void remove_tree(const std::string& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);  // never follows links
}

// Closes the descriptor on every return path; -1 marks one that is not open or was closed by hand.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Checks the archive from cheap to costly: end record, drop-wide budgets, directory, members, and
// only then writes to disk. Once the folder exists, every refusal must remove it. Fonts and the
// folder name reach the caller only on success, while budgets already charged stay charged.
std::optional<DropError> resolve_archive(const std::string& input, DropLimits& limits,
                                         const std::string& fallback_root,
                                         std::vector<std::string>& fonts, std::string& extracted) {
  Fd file{::open(input.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return DropError::archive_unreadable(input, os_error_text(errno));
  struct stat st;
  if (::fstat(file.fd, &st) != 0) return DropError::input_unreadable(input, os_error_text(errno));
  std::uint64_t size = std::uint64_t(st.st_size);
  ZipEndRecord end;
  if (auto refused = read_zip_end_record(file.fd, input, end)) return refused;
  // Compares with the remaining budget instead of adding first, so a huge size cannot overflow the
  // sum. With a budget of 100 and 90 spent, a size of 11 is refused and 10 passes. The min keeps
  // the remainder from going below zero.
  if (size >
      DropLimits::kArchiveBytes - std::min(limits.archive_bytes, DropLimits::kArchiveBytes)) {
    return DropError::input_limit(input, "archive_bytes");
  }
  limits.archive_bytes += size;
  // Each check that passes leaves the sum within kZipEntries, which keeps the next subtraction
  // from wrapping.
  if (end.entries > DropLimits::kZipEntries - limits.zip_entries) {
    return DropError::input_limit(input, "zip_entries");
  }
  limits.zip_entries += end.entries;
  std::string reader_error;
  auto archive = ZipArchive::open(file.fd, size, end, &reader_error);
  if (!archive) return DropError::archive_unreadable(input, reader_error);
  // The number of entries charged above came from the end record, so it must agree with the
  // directory as read.
  if (archive->entries().size() != end.entries) return DropError::unsupported_archive_entry("");
  std::uint64_t unpacked = 0;
  // Must run before the folder is created, so that an archive with a bad member leaves nothing on
  // disk.
  if (auto refused = scan_archive_members(*archive, input, DropLimits::kDepth, unpacked)) {
    return refused;
  }
  if (auto refused = charge_unpacked_bytes(limits, unpacked, input)) return refused;
  std::string folder;
  if (auto refused = create_extraction_folder(input, fallback_root, folder)) return refused;
  if (auto refused = extract_archive(*archive, input, folder)) {
    remove_tree(folder);
    return refused;
  }
  // The archive was opened on this descriptor, so it goes first. Setting -1 afterwards keeps the
  // destructor from closing the number a second time, when it may already belong to another file.
  archive.reset();
  ::close(file.fd);
  file.fd = -1;
  std::vector<std::string> walked;
  // Extracted files pass the same tests and counters as a dropped folder, with the depth starting
  // again at 0.
  if (auto refused = walk_dropped_directory(folder, folder, 0, limits, walked)) {
    remove_tree(folder);
    return refused;
  }
  for (auto& font : walked) fonts.push_back(std::move(font));
  extracted = lossy_utf8(folder);
  return std::nullopt;
}

}  // namespace

DropError DropError::archive_unreadable(std::string path, std::string detail) {
  return {DropErrorKind::ArchiveUnreadable, std::move(path), std::move(detail)};
}
DropError DropError::unsafe_member(std::string member) {
  return {DropErrorKind::UnsafeMember, std::move(member), {}};
}
DropError DropError::extract_failed(std::string path, std::string detail) {
  return {DropErrorKind::ExtractFailed, std::move(path), std::move(detail)};
}
DropError DropError::archive_limit(std::string path, std::string limit) {
  return {DropErrorKind::ArchiveLimitExceeded, std::move(path), std::move(limit)};
}
DropError DropError::unsupported_archive_entry(std::string member) {
  return {DropErrorKind::UnsupportedArchiveEntry, std::move(member), {}};
}
DropError DropError::input_limit(std::string path, std::string limit) {
  return {DropErrorKind::InputLimitExceeded, std::move(path), std::move(limit)};
}
DropError DropError::input_unreadable(std::string path, std::string detail) {
  return {DropErrorKind::InputUnreadable, std::move(path), std::move(detail)};
}
DropError DropError::unsupported_input_entry(std::string path) {
  return {DropErrorKind::UnsupportedInputEntry, std::move(path), {}};
}

std::string_view DropError::code() const {
  switch (kind) {
    case DropErrorKind::ArchiveUnreadable:
      return "archive_unreadable";
    case DropErrorKind::UnsafeMember:
      return "unsafe_member";
    case DropErrorKind::ExtractFailed:
      return "extract_failed";
    case DropErrorKind::ArchiveLimitExceeded:
      return "archive_limit_exceeded";
    case DropErrorKind::UnsupportedArchiveEntry:
      return "unsupported_archive_entry";
    case DropErrorKind::InputLimitExceeded:
      return "input_limit_exceeded";
    case DropErrorKind::InputUnreadable:
      return "input_unreadable";
    case DropErrorKind::UnsupportedInputEntry:
      return "unsupported_input_entry";
  }
  return "";
}

// The second text is a limit's name or an error detail depending on the kind, so the key under
// which it appears is chosen here. Kinds without a second text leave it out. A new kind falls into
// the path and detail form unless it gets its own case.
nlohmann::ordered_json DropError::to_json() const {
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  switch (kind) {
    case DropErrorKind::UnsafeMember:
    case DropErrorKind::UnsupportedArchiveEntry:
      params["member"] = path;
      break;
    case DropErrorKind::UnsupportedInputEntry:
      params["path"] = path;
      break;
    case DropErrorKind::ArchiveLimitExceeded:
    case DropErrorKind::InputLimitExceeded:
      params["path"] = path;
      params["limit"] = second;
      break;
    default:
      params["path"] = path;
      params["detail"] = second;
      break;
  }
  nlohmann::ordered_json out;
  out["code"] = std::string(code());
  out["params"] = std::move(params);
  return out;
}

// Looks for a "sfnt" or "POST" type in the map's type list. Entries are 8 bytes each and follow a
// 2-byte count: with the list at 28, entry 1 has its type at 28 + 2 + 8 = 38. Offsets are 64-bit
// so they cannot wrap, and an entry beyond the bytes read is skipped.
bool resource_map_has_font_types(const std::vector<std::uint8_t>& map,
                                 std::uint32_t type_list_offset, std::uint32_t type_count) {
  for (std::uint64_t k = 0; k < type_count; ++k) {
    std::uint64_t at = std::uint64_t(type_list_offset) + 2 + 8 * k;
    if (at + 4 > map.size()) continue;
    const std::uint8_t* p = map.data() + at;
    if (std::equal(p, p + 4, "sfnt") || std::equal(p, p + 4, "POST")) return true;
  }
  return false;
}

// The extension alone is enough, without opening the file. Other names qualify only through a
// resource fork that lists font types; a fork that is missing, short or unreadable means no
// candidate, not an error.
bool is_font_candidate(const std::string& path) {
  if (is_companion(path)) return false;
  if (has_font_extension(path)) return true;
  auto fork = platform::ResourceForkReader::open(path);
  if (!fork) return false;
  std::uint8_t header[16];
  if (fork->read_at(0, header, sizeof header) != long(sizeof header)) return false;
  // The fork header holds four big-endian 32-bit numbers: data offset, map offset, data length and
  // map length.
  std::uint32_t map_offset = be32(header + 4), map_length = be32(header + 12);
  // The length comes from the file, so the buffer is capped at 64 KiB whatever it claims. Types
  // listed beyond that are not seen.
  std::vector<std::uint8_t> map(std::min<std::size_t>(map_length, kResourceMapMax));
  long got = fork->read_at(map_offset, map.data(), map.size());
  if (got < 0) return false;
  map.resize(std::size_t(got));
  // Bytes 24 and 25 hold the offset of the type list, so a map shorter than 26 bytes has none to
  // read.
  if (map.size() < 26) return false;
  std::uint32_t type_list = be16(map.data() + 24);
  if (type_list + 2 > map.size()) return false;
  // The stored count is one less than the real one. The cast back to 16 bits makes 0xFFFF an empty
  // list with 0 types instead of 65536.
  std::uint32_t count = std::uint16_t(be16(map.data() + type_list) + 1);
  return resource_map_has_font_types(map, type_list, count);
}

// Adds the fonts below folder to the list and stops at the first refusal, so the caller must
// discard a partly filled list. Limit errors name report_path, the folder where the walk began,
// while read errors name the exact place. The starting folder has depth 0 and is itself charged as
// visited.
std::optional<DropError> walk_dropped_directory(const std::string& folder,
                                                const std::string& report_path, unsigned depth,
                                                DropLimits& limits,
                                                std::vector<std::string>& fonts) {
  const std::string report = lossy_utf8(report_path);
  if (depth > DropLimits::kDepth) return DropError::input_limit(report, "depth");
  if (auto refused = charge_visited(limits, report_path)) return refused;
  struct stat st;
  // lstat does not follow links, so a symbolic link in place of the folder is refused as an
  // unsupported entry.
  if (::lstat(folder.c_str(), &st) != 0) {
    return DropError::input_unreadable(lossy_utf8(folder), os_error_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) return DropError::unsupported_input_entry(lossy_utf8(folder));
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return DropError::input_unreadable(lossy_utf8(folder), os_error_text(errno));
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be cleared before each call.
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return DropError::input_unreadable(lossy_utf8(folder), os_error_text(errno));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string child = join_path(folder, name);
    unsigned char type = entry->d_type;
    // Some file systems do not report the type in the directory entry, so it is looked up here,
    // again without following links.
    if (type == DT_UNKNOWN) {
      struct stat cst;
      int fd = ::dirfd(dir.get());
      if (fd < 0 || ::fstatat(fd, entry->d_name, &cst, AT_SYMLINK_NOFOLLOW) != 0) {
        return DropError::input_unreadable(lossy_utf8(child), os_error_text(errno));
      }
      // DT_LNK stands for everything that is neither a directory nor a regular file. Such entries
      // are counted below but never opened.
      type = S_ISDIR(cst.st_mode) ? DT_DIR : S_ISREG(cst.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      // The nested call charges the directory itself, so the loop goes on without reaching the
      // charge below, which would count it twice.
      if (auto refused = walk_dropped_directory(child, report_path, depth + 1, limits, fonts)) {
        return refused;
      }
      continue;
    }
    if (auto refused = charge_visited(limits, report_path)) return refused;
    if (type == DT_REG && is_font_candidate(child)) {
      if (auto refused = accept_font(limits, report, child, fonts)) return refused;
    }
  }
  return std::nullopt;
}

// Handles the inputs in order, and a refused one does not stop those after it. Regular files that
// are neither archives nor font candidates are passed over without a refusal.
DropResolution resolve_dropped_paths(const std::vector<std::string>& paths,
                                     const std::string& fallback_root) {
  DropResolution out;
  DropLimits limits;
  std::vector<std::string> fonts;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& input = paths[i];
    auto refuse = [&](DropError error) { out.refused.push_back({input, std::move(error)}); };
    // The first path past the limit is refused once and ends the loop; the ones after it are not
    // reported singly.
    if (i == DropLimits::kPaths) {
      refuse(DropError::input_limit(input, "paths"));
      break;
    }
    // The system calls below take C strings, which end at the first NUL byte, so such a path would
    // name a different file.
    if (!runtime::passes_whole(input)) {
      refuse(DropError::input_unreadable(input, std::string("path ") + runtime::kNulByteText));
      continue;
    }
    struct stat st;
    if (::lstat(input.c_str(), &st) != 0) {
      refuse(DropError::input_unreadable(input, os_error_text(errno)));
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      if (is_companion(input)) continue;  // a fork, never an input of its own
      auto ext = extension_of(input);
      if (ext && is_utf8(*ext) && ascii_lower(*ext) == "zip") {
        // Results are collected apart and merged only on success, so a refused input adds no fonts
        // to the answer.
        std::vector<std::string> found;
        std::string extracted;
        if (auto refused = resolve_archive(input, limits, fallback_root, found, extracted)) {
          refuse(std::move(*refused));
        } else {
          for (auto& f : found) fonts.push_back(lossy_utf8(f));
          out.extracted.push_back(std::move(extracted));
        }
      } else if (is_font_candidate(input)) {
        if (auto refused = accept_font(limits, input, input, fonts)) refuse(std::move(*refused));
      }
    } else if (S_ISDIR(st.st_mode)) {
      std::vector<std::string> found;
      if (auto refused = walk_dropped_directory(input, input, 0, limits, found)) {
        refuse(std::move(*refused));
      } else {
        for (auto& f : found) fonts.push_back(lossy_utf8(f));
      }
    } else {
      refuse(DropError::unsupported_input_entry(input));
    }
  }
  // Sorting puts equal paths side by side, as unique needs. A font dropped both by itself and
  // inside its folder is then listed once when the two paths are spelled alike.
  std::sort(fonts.begin(), fonts.end());
  fonts.erase(std::unique(fonts.begin(), fonts.end()), fonts.end());
  out.fonts = std::move(fonts);
  return out;
}

}  // namespace brelvane::dropped
