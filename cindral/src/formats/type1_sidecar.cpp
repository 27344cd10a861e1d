/*
 * Locates the metrics file beside a Type 1 font and parses it. find_sidecar only picks a path and
 * its kind; read_sidecar takes that result, loads the bytes and runs the matching parser. Finding
 * nothing gives an empty optional, while a failed read or parse becomes an error with a reason.
 */
#include "formats/type1_sidecar.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "io/file.h"

namespace cindral {
namespace {

constexpr std::uintmax_t kMaxSidecarBytes = 16u << 20;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<SidecarFile> find_sidecar(const std::filesystem::path& font) {
  namespace fs = std::filesystem;
  fs::path dir = font.parent_path();
  // A bare file name has an empty parent path, which cannot be listed.
  if (dir.empty()) dir = ".";
  std::string stem = lower(font.stem().string());
  std::vector<fs::path> afm, pfm;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      if (lower(p.stem().string()) != stem) continue;
      std::string ext = lower(p.extension().string());
      if (ext == ".afm") afm.push_back(p);
      if (ext == ".pfm") pfm.push_back(p);
    }
  } else {
    // Without a directory listing, names can only be probed: the font's exact stem with an
    // all-lower or all-upper extension.
    for (const char* ext : {".afm", ".AFM", ".pfm", ".PFM"}) {
      fs::path p = dir / (font.stem().string() + ext);
      if (fs::exists(p, ec)) (lower(ext) == ".afm" ? afm : pfm).push_back(p);
    }
  }
  // Listing order is unspecified, so sorting keeps the choice stable when several files match.
  std::sort(afm.begin(), afm.end());
  std::sort(pfm.begin(), pfm.end());
  if (!afm.empty()) return SidecarFile{afm.front(), SidecarKind::afm};
  if (!pfm.empty()) return SidecarFile{pfm.front(), SidecarKind::pfm};
  return std::nullopt;
}

FaceResult<SidecarMetrics> read_sidecar(const SidecarFile& file) {
  auto fail = [&](std::string reason) {
    return face_error("sidecar_unreadable", {{"path", file.path.string()}, {"reason", reason}});
  };
  FileRead read = read_regular_file(file.path.string(), kMaxSidecarBytes);
  if (read.too_large) return fail("too_large");
  if (!read.ok) return fail(read.reason);
  const Bytes& data = read.data;
  if (file.kind == SidecarKind::afm) {
    auto m = parse_afm(data);
    if (!m) return fail(m.error().params.value("reason", ""));
    return SidecarMetrics(std::move(m.value()));
  }
  auto m = parse_pfm(data);
  if (!m) return fail(m.error().params.value("reason", ""));
  return SidecarMetrics(std::move(m.value()));
}

}  // namespace cindral
