// The parts of a CFF table that are read back: the Top DICT's font name and texts, and the
// Private DICT's hint parameters.
#pragma once

#include <optional>
#include <string>

#include "io/bytes.h"
#include "outline/result.h"
#include "tables/cff_write.h"

namespace cindral::outline {

struct CffTopInfo {
  std::string font_name;
  std::optional<std::string> notice, copyright, full_name, family_name, weight;
  bool cid_keyed = false;
};

// Reads header, Name INDEX, Top DICT and String INDEX; strings come back as stored bytes.
Result<CffTopInfo> read_cff_top(ByteSpan cff);

// The hint parameters of the first font's Private DICT (arrays decoded to absolute values);
// none when it has no Private DICT.
Result<CffHints> read_cff_hints(ByteSpan cff);

// Whether the charstrings or subroutines of the CFF hold stem hints.
Result<bool> read_cff_has_stem_hints(ByteSpan cff);

}  // namespace cindral::outline
