// A CFF table built from scratch: one font, custom glyph names, no subroutines, no hints.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "io/bytes.h"

namespace cindral::outline {

struct CffFontInfo {
  std::string postscript_name;
  std::optional<std::string> full_name, family_name, weight, notice, copyright;
  double units_per_em = 1000;
  double bbox[4] = {0, 0, 0, 0};  // xMin yMin xMax yMax
  double italic_angle = 0, underline_position = -100, underline_thickness = 50;
  bool fixed_pitch = false;
  double default_width = 0, nominal_width = 0;
};

// glyph_names[0] is taken as ".notdef"; names must be unique. `local_subrs` become the
// Private DICT's Subrs.
Bytes build_cff(const CffFontInfo& info, const std::vector<std::string>& glyph_names,
                const std::vector<Bytes>& charstrings, const std::vector<Bytes>& local_subrs = {});

// An INDEX of the given items.
void write_index(Writer& w, const std::vector<ByteSpan>& items);

// The name made valid for a CFF font: printable ASCII without []{}()<>/% and blanks,
// at most 63 characters; empty input gives "Untitled".
std::string cff_safe_font_name(const std::string& name);

}  // namespace cindral::outline
