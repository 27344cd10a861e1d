// The inspect verb: one record per path, in the order given, as one JSON array.
#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace cindral {

// The element for one path: an inspected font or {path, error, params}.
Json inspect_path(const std::string& path);
Json inspect_paths(const std::vector<std::string>& paths);

// The conversion tier of a face with these outlines for a target format; "type1" names Type 1
// outlines from any container (a Mac file holding sfnt faces has the tiers of those faces).
std::string tier_for(const std::string& source_format, bool cff_outlines,
                     const std::string& target);

}  // namespace cindral
