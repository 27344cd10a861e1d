// Pieces shared by the OpenType layout tables (GSUB, GPOS, GDEF): coverage and class definitions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "io/bytes.h"

namespace cindral {

// Appends the glyphs of the coverage table at `off`, in coverage order. False for an unknown
// format, a reversed range or a table that runs past the data.
bool read_coverage(ByteSpan data, std::size_t off, std::vector<std::uint16_t>& glyphs);

// Sets `classes[g]` for every glyph g < classes.size() that the class definition at `off`
// names. False for an unknown format or a table that runs past the data.
bool read_class_def(ByteSpan data, std::size_t off, std::vector<std::uint16_t>& classes);

// The features tagged `tag` in the feature list at `feature_list` (0: none): feature index ->
// lookup indices, as each feature lists them. False when the list runs past the data; the
// features read up to there are kept.
bool read_feature_lookups(ByteSpan data, std::size_t feature_list, std::uint32_t tag,
                          std::map<std::uint16_t, std::vector<std::uint16_t>>& out);

}  // namespace cindral
