// The face description of a Type 1 face for the table builders: names and style from the font
// dictionary, metrics from the outlines, Unicode values, widths.
#pragma once

#include <cstdint>

#include "build/face_error.h"
#include "build/face_tables.h"
#include "formats/type1_face.h"

namespace cindral {

struct Type1Style {
  std::string family;     // name ID 1
  std::string subfamily;  // name ID 2: Regular, Bold, Italic or Bold Italic
  std::string typographic_family, typographic_subfamily;  // IDs 16 and 17, empty when RIBBI
  std::uint16_t weight_class = 400;
  bool bold = false, italic = false;
};

// The style-linking names of a face from its FamilyName, FullName, Weight and ItalicAngle.
Type1Style type1_style(const Type1Font& font);

// Glyph bounds are the exact bounds of the Type 1 outlines, rounded outwards; a caller whose
// outlines change (TrueType conversion) replaces them with those of the final outlines.
// `timestamp` (seconds since 1904) becomes head.created and head.modified.
FaceResult<FaceDescription> describe_type1_face(const Type1Face& face, std::int64_t timestamp = 0);

}  // namespace cindral
