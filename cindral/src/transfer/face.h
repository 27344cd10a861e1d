// One font of a transfer, source or target: a static otf or ttf face with its glyph names,
// code points, horizontal metrics, line metrics and kerning program.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/load.h"
#include "tables/basic.h"
#include "transfer/program.h"
#include "util/result.h"
#include "verify/facts.h"

namespace cindral::transfer {

struct TransferFace {
  std::string path, sha256, format;  // format "otf" or "ttf"
  std::uint64_t file_size = 0;
  std::string modified_ns;
  std::unique_ptr<LoadedFont> font;
  std::uint16_t num_glyphs = 0, units_per_em = 0;
  bool has_names = false;               // the font names its glyphs (post or CFF)
  std::vector<std::string> names;       // one per glyph, derived from the cmap when unnamed
  std::vector<std::vector<std::uint32_t>> unicodes;  // per glyph, ascending
  HmtxTable hmtx;
  VerticalMetrics vertical;
  std::uint16_t fs_selection = 0;
  std::uint32_t is_fixed_pitch = 0;
  std::uint8_t panose_proportion = 0;
  KerningProgram program;
  KerningModel kerning;  // the pairs a shaper applies
  // Why the outlines cannot be moved (sidebearings not transferable); none when they can.
  std::optional<std::string> outlines_fixed;

  const Face& face() const { return font->faces.front(); }
  bool truetype() const { return outline_kind(face()) == OutlineKind::kTrueType; }
};

// Codes: the reading codes, transfer_unsupported_format {format},
// transfer_collection_unsupported, transfer_variable_unsupported, corrupt_table.
Result<TransferFace> open_transfer_face(const std::string& path);

// The same from bytes already read; `path` only names them.
Result<TransferFace> read_transfer_face(Bytes bytes, const std::string& path);

// The TransferFaceFacts members (in their order) of a face.
Json face_facts_json(const TransferFace& face);

}  // namespace cindral::transfer
