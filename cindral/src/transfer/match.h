// Glyph matching between the source and the target font: by glyph name and Unicode code
// points, then the user's manual matches and exclusions on top.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/face.h"
#include "util/result.h"

namespace cindral::transfer {

struct Override {
  std::uint32_t source = 0;
  std::optional<std::uint32_t> target;
  bool excluded = false;
  std::string source_sha256, target_sha256;
};

struct GlyphMatch {
  std::uint16_t source = 0;
  std::optional<std::uint16_t> target;
  std::string state;  // automatic, manual, excluded, ambiguous, unmatched
  std::optional<std::string> basis;  // name_unicode, unicode, name (automatic only)
  std::vector<std::uint16_t> candidates;
  std::vector<std::uint32_t> shared;
};

struct Matching {
  std::vector<GlyphMatch> glyphs;  // one per source glyph, in glyph order
  std::vector<Override> overrides;
  // target glyph -> its source glyph, for matched glyphs
  std::vector<std::optional<std::uint16_t>> source_of;
};

// Codes: transfer_match_invalid {source_glyph_index} (an index outside a font, a digest of
// other fonts, a target given with an exclusion), transfer_match_target_owned
// {target_glyph_index} (two manual matches for one target glyph).
Result<Matching> match_glyphs(const TransferFace& source, const TransferFace& target,
                              const std::vector<Override>& overrides);

// The TransferMatchSet record.
Json match_set_json(const TransferFace& source, const TransferFace& target, const Matching& m);
Json override_json(const Override& o);
// Reads the overrides of a session; a malformed entry gives transfer_match_invalid.
Result<std::vector<Override>> read_overrides(const Json& list);

}  // namespace cindral::transfer
