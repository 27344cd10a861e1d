// The preview cache: where its root lies, the records that describe one rendered pair, the check
// that ties such a record to files inside the root, and the clean-up at start-up. The engine
// creates everything inside the root; this side only validates, serves and removes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/record.h"

namespace brelvane {

class AppHandle;

inline constexpr std::string_view kPreviewCacheName = "transfer-previews";
inline constexpr std::string_view kTempPreviewCacheName = "cindralworks-transfer-previews";

struct TransferPreviewArtifact {
  std::string role;
  std::string path;
  std::string sha256;

  bool operator==(const TransferPreviewArtifact&) const = default;

  static constexpr std::string_view json_name = "TransferPreviewArtifact";
  static constexpr auto json_fields() {
    using json::field;
    using A = TransferPreviewArtifact;
    return std::make_tuple(field("role", &A::role), field("path", &A::path),
                           field("sha256", &A::sha256));
  }
};

struct TransferPreview {
  std::uint32_t version = 0;
  std::string directory;
  std::string plan_sha256;
  std::string source_sha256;
  std::string target_sha256;
  std::string target_format;
  TransferPreviewArtifact now;
  TransferPreviewArtifact after;

  bool operator==(const TransferPreview&) const = default;

  static constexpr std::string_view json_name = "TransferPreview";
  static constexpr auto json_fields() {
    using json::field;
    using P = TransferPreview;
    return std::make_tuple(
        field("version", &P::version), field("directory", &P::directory),
        field("plan_sha256", &P::plan_sha256), field("source_sha256", &P::source_sha256),
        field("target_sha256", &P::target_sha256), field("target_format", &P::target_format),
        field("now", &P::now), field("after", &P::after));
  }
};

// <app cache dir>/transfer-previews, else <temp dir>/cindralworks-transfer-previews. Creates
// nothing.
std::string transfer_preview_cache_root(const AppHandle& app);

// The record unchanged when its identities, format, pair directory and two files hold up against
// the cache root (canonical paths compared; no file content read), else the first failed check's
// message.
Result<TransferPreview> validate_transfer_preview(const TransferPreview& preview,
                                                  const std::string& cache_root);

// One artifact against the expected role, the format and the canonical pair directory.
Status validate_preview_artifact(const TransferPreviewArtifact& artifact,
                                 std::string_view expected_role, std::string_view target_format,
                                 const std::string& canonical_directory);

// Start-up hook: removes "transfer-previews" in the application cache directory; nothing when
// there is none.
void clear_transfer_preview_cache(AppHandle& app);

}  // namespace brelvane
