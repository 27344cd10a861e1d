// The update check: asks the maker's update service for the latest release of major version 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/shell.h"
#include "context/context.h"

namespace brelvane {

struct UpdateCheckResult {
  enum class Status { kCurrent, kAvailable, kFailed };
  Status status = Status::kFailed;
  std::string version;       // current and available
  std::string download_url;  // available
  std::string code;          // failed

  static UpdateCheckResult current(std::string version);
  static UpdateCheckResult available(std::string version, std::string download_url);
  static UpdateCheckResult failed(std::string code);
  bool operator==(const UpdateCheckResult&) const = default;
};

// Compact JSON: "status" first, then the variant's members in their order.
std::string update_check_result_json(const UpdateCheckResult& result);

// The three numbers in decimal joined by ".".
std::string format_version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch);

// Judges a manifest body fetched from `manifest_url` (already trimmed) against the running
// version. Every failure is "update_response_invalid".
UpdateCheckResult evaluate_update_manifest(std::string_view body, std::string_view manifest_url,
                                           const Version& running);

// Where the TLS trust comes from: the given CA file, or the system's trust when none.
struct UpdateTrust {
  std::optional<std::string> ca_file;
};

// The whole check against `manifest_setting` (trimmed here). Blocks for at most the 10-second
// limit of the exchange; never fails.
UpdateCheckResult run_update_check(std::string_view manifest_setting, const UpdateTrust& trust,
                                   const Version& running);

// True when the manifest address build setting, trimmed, is an acceptable https address.
bool update_check_available();

// The command: the build setting's address, the system's trust; the answer as JSON text.
std::string update_check(const Version& running);

// The same with the running version of the application's configuration.
std::string update_check(const AppHandle& app);

}  // namespace brelvane
