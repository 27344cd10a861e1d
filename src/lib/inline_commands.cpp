/*
 * Describes the running application and works out where output files go. app_identity gathers the
 * configuration, build constants and compile-time platform names into one record. The two output
 * directory functions only compute text: default_output_dir starts from the documents or home
 * directory, adjacent_output_dir from the parent of a given path. Neither of them creates the
 * directory or checks that it exists.
 */
#include "lib/inline_commands.h"

#include "base/shell.h"
#include "build_settings.h"
#include "context/context.h"
#include "engine/runs.h"
#include "lib/paths.h"
#include "lib/url.h"
#include "platform/directories.h"
#include "update/update_check.h"

namespace brelvane {

// The preprocessor picks the branch, so this names the target of the compilation and is fixed in
// the binary.
std::string_view build_platform() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#else
  return "unknown";
#endif
}

std::string_view build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  // Only the 64-bit form has a name; 32-bit RISC-V falls through to unknown.
  return "riscv64";
#else
  return "unknown";
#endif
}

bool cancel(Runs& runs, const std::string& run_id) { return runs.cancel(run_id); }

AppIdentity app_identity(const AppHandle& app) {
  const AppConfig& config = app.context().config;
  AppIdentity id;
  id.product_name = config.product_name.value_or(config.package_name);
  id.version = config.version.text();
  id.publisher = build::kPublisher;
  id.bundle_identifier = config.bundle_identifier;
  id.platform = build_platform();
  id.architecture = build_architecture();
  id.engine_version = build::kEngineVersion;
  std::string_view release = build::kReleaseUrl;
  // An empty constant is passed on as none. Other text must still pass configured_https_url, or
  // release_url stays unset.
  id.release_url = configured_https_url(release.empty() ? std::nullopt
                                                        : std::optional<std::string_view>(release));
  id.update_check_available = update_check_available();
  return id;
}

std::string default_output_dir(const AppHandle& app) {
  auto join = [](std::string dir, std::string_view name) {
    if (dir.empty() || dir.back() != '/') dir.push_back('/');
    return dir + std::string(name);
  };
  if (std::optional<std::string> docs = app.documents_dir()) return join(*docs, "Converted Fonts");
  if (std::optional<std::string> home = platform::home_dir())
    return join(join(*home, "Documents"), "Converted Fonts");
  // With neither directory known the result is relative, so callers cannot count on an absolute
  // path.
  return "Converted Fonts";
}

namespace {

// The parent by lexical splitting: trailing separators and "." components do not count.
std::optional<std::string> lexical_parent(std::string_view path) {
  // Each pass returns or drops a final "." and goes round again. For /a/b/./ the slash goes, then
  // the dot, and the next pass splits /a/b and returns /a. A ".." counts as an ordinary name,
  // since nothing is resolved on disk.
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return std::nullopt;
    // The caller admits only absolute paths, so a slash is always found.
    std::size_t slash = path.rfind('/');
    std::string_view last = path.substr(slash + 1);
    std::string_view parent = path.substr(0, slash);
    if (last == ".") {
      path = parent.empty() ? std::string_view("/") : parent;
      continue;
    }
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    // Drop "." components at the end of the parent as well.
    while (parent.size() >= 2 && parent.substr(parent.size() - 2) == "/.") {
      parent.remove_suffix(2);
      while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    }
    return std::string(parent.empty() ? "/" : parent);
  }
}

}  // namespace

Result<std::string> adjacent_output_dir(const std::string& path, const std::string& workflow) {
  if (path.empty() || path.front() != '/') return fail("path is not absolute: " + path);
  std::string_view folder;
  if (workflow == "convert")
    folder = "Converted";
  else if (workflow == "transfer")
    folder = "Transferred";
  else if (workflow == "family")
    folder = "Repaired";
  else
    return fail("unknown output workflow: " + workflow);
  std::optional<std::string> parent = lexical_parent(path);
  if (!parent) return fail("path has no parent directory: " + path);
  std::string out = *parent;
  // Only the root comes back with a final slash; without the test /a.ttf would give //Converted.
  if (out.back() != '/') out.push_back('/');
  return out + std::string(folder);
}

}  // namespace brelvane
