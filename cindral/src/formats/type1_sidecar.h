// Finding and reading the AFM or PFM file that carries a Type 1 font's kerning and widths.
#pragma once

#include <filesystem>
#include <optional>
#include <variant>

#include "build/face_error.h"
#include "formats/afm_metrics.h"
#include "formats/pfm_metrics.h"

namespace cindral {

enum class SidecarKind { afm, pfm };

struct SidecarFile {
  std::filesystem::path path;
  SidecarKind kind = SidecarKind::afm;
};

// The file beside `font` with the same stem and the extension .afm (preferred) or .pfm, compared
// without regard to case; none when there is neither.
std::optional<SidecarFile> find_sidecar(const std::filesystem::path& font);

using SidecarMetrics = std::variant<AfmMetrics, PfmMetrics>;

// Reads and parses a sidecar; any failure is `sidecar_unreadable` with `path`.
FaceResult<SidecarMetrics> read_sidecar(const SidecarFile& file);

}  // namespace cindral
