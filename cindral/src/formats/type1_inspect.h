// The inspection facts of Type 1 files (.pfb, .pfa) and classic Mac font files, in the terms
// of the inspect answer; sfnt faces inside Mac files are handed over for the ordinary
// inspection of sfnt fonts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "build/face_error.h"
#include "formats/type1_face.h"

namespace cindral {

struct LegacyFontFacts {
  std::string format;  // "pfb", "pfa", "lwfn", "suitcase" or "dfont"
  std::uint32_t glyph_count = 0;
  std::uint32_t kerning_pairs = 0;
  std::string kerning_source = "none";  // "afm", "pfm", "fond" or "none"
  std::uint32_t units_per_em = 0;
  std::string family, postscript_name;  // UTF-8
  std::uint32_t fs_type = 0;            // Type 1 fonts carry no embedding flags
  std::optional<std::uint32_t> faces;   // the sfnt faces of a suitcase or dfont
  std::string tier = "rebuild";         // for every target when the font is Type 1
  std::string copyright, notice;        // the font dictionary's rights texts, UTF-8
  std::vector<FaceNote> notes;
  // The sfnt resources of a Mac file, each to be inspected as an sfnt font (tiers as for it).
  std::vector<Bytes> sfnt_faces;
};

// Facts of a Type 1 face whose bytes came from `format` ("pfb", "pfa" or "lwfn").
LegacyFontFacts type1_facts(const Type1Face& face, const std::string& format);

// Reads and inspects a .pfb or .pfa file, with its sidecar.
FaceResult<LegacyFontFacts> inspect_type1_file(const std::filesystem::path& path);

// Inspects a .dfont, suitcase or LWFN file: Type 1 facts for POST data, the sfnt faces
// otherwise (their count in `faces`).
FaceResult<LegacyFontFacts> inspect_mac_font_file(const std::filesystem::path& path);

}  // namespace cindral
