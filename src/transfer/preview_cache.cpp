/*
 * Finds the cache root and decides whether a preview record really describes files inside it.
 * Validation goes from the outside in: plain fields first, then the pair directory against the
 * root, then both fonts against that directory. Symbolic links are refused with lstat before a
 * path is resolved, and parents are compared only in canonical form. File contents are not read
 * here, so a match between a font and its hash has to be checked by whoever opens it.
 */
#include "transfer/preview_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/utf8.h"
#include "engine/monitor.h"
#include "lib/paths.h"
#include "platform/directories.h"
#include "runtime/process.h"

namespace brelvane {

namespace {

// Uppercase digits fail, because the text is later compared with file names character by
// character.
bool lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// 64 digits are the 32 bytes of a SHA-256 hash.
bool is_digest(std::string_view text) { return lower_hex(text, 64); }

// realpath(3), or the system's error text.
Result<std::string> canonical(const std::string& path) {
  // realpath needs a buffer of at least PATH_MAX bytes when the caller supplies one.
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return fail(runtime::os_error_text(errno));
  return std::string(buf);
}

// The parent of a canonical path and its last component.
std::filesystem::path parent_of(const std::string& path) {
  // Relies on canonical input: with a trailing slash, "/a/b/" would give "/a/b" and not "/a".
  return std::filesystem::path(path).parent_path();
}
std::string name_of(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

std::string transfer_preview_cache_root(const AppHandle& app) {
  if (std::optional<std::string> dir = app_cache_dir(app))
    return *dir + "/" + std::string(kPreviewCacheName);
  return platform::temp_dir() + "/" + std::string(kTempPreviewCacheName);
}

Status validate_preview_artifact(const TransferPreviewArtifact& artifact,
                                 std::string_view expected_role, std::string_view target_format,
                                 const std::string& canonical_directory) {
  const std::string role(expected_role);
  if (artifact.role != expected_role || !is_digest(artifact.sha256))
    return fail("invalid Transfer preview " + role + " identity");
  struct stat st;
  // lstat looks at the link itself, so a symbolic link fails the regular-file test below. realpath
  // would follow it, which is why this comes first.
  if (::lstat(artifact.path.c_str(), &st) != 0)
    return fail("invalid Transfer preview " + role + " path: " + runtime::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("Transfer preview " + role + " is not a regular file");
  Result<std::string> path = canonical(artifact.path);
  if (!path) return fail("invalid Transfer preview " + role + " path: " + path.error());
  // For role "now" and format "woff2" this is "now-", the 64 digits, then ".woff2". It ties the
  // file name to role, hash and format at once.
  const std::string expected_name = role + "-" + artifact.sha256 + "." + std::string(target_format);
  const std::string name = name_of(*path);
  // The parent must equal the pair directory exactly; a file in a subdirectory is refused too.
  if (parent_of(*path) != std::filesystem::path(canonical_directory) || !is_utf8(name) ||
      name != expected_name)
    return fail("Transfer preview " + role + " escaped its cache directory");
  return {};
}

Result<TransferPreview> validate_transfer_preview(const TransferPreview& preview,
                                                  const std::string& cache_root) {
  // The "now" font is the unchanged target, so its hash has to equal the target's.
  if (preview.version != 1 || !is_digest(preview.plan_sha256) ||
      !is_digest(preview.source_sha256) || !is_digest(preview.target_sha256) ||
      preview.now.sha256 != preview.target_sha256)
    return fail("invalid Transfer preview version or plan identity");
  // Must precede the system calls: they take C strings and would stop at a NUL byte, checking a
  // shorter path than the record holds.
  for (const std::string* path : {&preview.directory, &preview.now.path, &preview.after.path}) {
    if (!runtime::passes_whole(*path))
      return fail(std::string("invalid Transfer preview path: path ") + runtime::kNulByteText);
  }
  const std::string& format = preview.target_format;
  // The format becomes the file extension in the expected names, so only these four exact
  // spellings pass.
  if (format != "woff2" && format != "woff" && format != "otf" && format != "ttf")
    return fail("invalid Transfer preview format");
  // Resolving the root as well lets a cache directory reached through a link still compare equal.
  Result<std::string> root = canonical(cache_root);
  if (!root) return fail("invalid Transfer preview cache root: " + root.error());
  struct stat st;
  if (::lstat(preview.directory.c_str(), &st) != 0)
    return fail("invalid Transfer preview directory: " + runtime::os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail("Transfer preview directory is not a regular directory");
  Result<std::string> dir = canonical(preview.directory);
  if (!dir) return fail("invalid Transfer preview directory: " + dir.error());
  const std::string name = name_of(*dir);
  // 29 characters are the 5 of "pair-" plus 24 hex digits. The length test comes first, so the
  // later substr(5) stays in range.
  if (!is_utf8(name) || name.size() != 29 || name.compare(0, 5, "pair-") != 0 ||
      !lower_hex(std::string_view(name).substr(5), 24) ||
      parent_of(*dir) != std::filesystem::path(*root))
    return fail("Transfer preview directory escaped its cache root");
  // Passes the resolved directory, since the artifact check compares it with a resolved parent.
  if (Status s = validate_preview_artifact(preview.now, "now", format, *dir); !s)
    return fail(s.error());
  if (Status s = validate_preview_artifact(preview.after, "after", format, *dir); !s)
    return fail(s.error());
  return preview;
}

void clear_transfer_preview_cache(AppHandle& app) {
  std::optional<std::string> dir = app_cache_dir(app);
  if (!dir) return;
  (void)remove_path(*dir + "/" + std::string(kPreviewCacheName));
}

}  // namespace brelvane
