// The parts of a CFF table's Top DICT that a redraw carries over: font name and texts.
#pragma once

#include <optional>
#include <string>

#include "io/bytes.h"
#include "outline/result.h"

namespace cindral::outline {

struct CffTopInfo {
  std::string font_name;
  std::optional<std::string> notice, copyright, full_name, family_name, weight;
  bool cid_keyed = false;
};

// Reads header, Name INDEX, Top DICT and String INDEX; strings come back as stored bytes.
Result<CffTopInfo> read_cff_top(ByteSpan cff);

}  // namespace cindral::outline
