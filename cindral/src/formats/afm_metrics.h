// Adobe Font Metrics (.afm) files: character widths and pair kerning by glyph name.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "build/face_error.h"
#include "io/bytes.h"

namespace cindral {

struct AfmChar {
  int code = -1;  // -1 when unencoded
  std::string name;
  double width = 0;
  std::optional<std::array<double, 4>> bbox;
};

struct AfmKernPair {
  std::string left, right;
  double value = 0;
};

struct AfmMetrics {
  std::string font_name, full_name, family_name, weight, notice, version;
  std::optional<double> cap_height, x_height, ascender, descender, italic_angle;
  std::vector<AfmChar> chars;
  std::vector<AfmKernPair> kern_pairs;  // horizontal pairs, in file order
};

// Reads an AFM file. A file that does not read as AFM gives `sidecar_unreadable`.
FaceResult<AfmMetrics> parse_afm(ByteSpan data);

}  // namespace cindral
