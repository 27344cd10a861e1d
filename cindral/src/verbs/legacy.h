// Type 1 (.pfb, .pfa) and classic Mac font files as inputs of inspect and convert: Type 1 data
// is rebuilt into an sfnt font; the 'sfnt' resources of a Mac file are ordinary sfnt fonts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "build/face_tables.h"
#include "formats/load.h"
#include "formats/type1_face.h"
#include "util/result.h"

namespace cindral {

// "pfb", "pfa", "lwfn", "suitcase" or "dfont".
bool is_legacy_format(const std::string& format);

struct LegacyFont {
  std::string path, format;
  std::unique_ptr<Type1Face> type1;                // Type 1 data, from the file or 'POST'
  std::vector<std::unique_ptr<LoadedFont>> sfnts;  // the 'sfnt' resources, in map order
};

// The legacy format of a file that load_font refused with `load_error`, or "" when it is none:
// the detected format, or "suitcase" for a file whose AppleDouble companion holds a resource fork
// with fonts or a damaged one (the data fork of a suitcase is empty).
std::string legacy_format_of(const std::string& path, const Error& load_error);

// Opens a file whose format is legacy.
Result<LegacyFont> open_legacy_font(const std::string& path, const std::string& format);

// How the sidecar's kerning pairs are written into a rebuilt font (GPOS, and `kern` on request).
struct RebuildKerning {
  bool compress = true;
  bool legacy_kern = false;
};

// The Type 1 face rebuilt with the given outlines and loaded back as an sfnt font, with the
// sidecar's kerning when `kerning` is given; the rebuild's notes go to `notes` when given.
Result<std::unique_ptr<LoadedFont>> rebuilt_font(const Type1Face& face, OutlineFlavor flavor,
                                                 std::int64_t timestamp, Json* notes = nullptr,
                                                 const RebuildKerning* kerning = nullptr);

}  // namespace cindral
