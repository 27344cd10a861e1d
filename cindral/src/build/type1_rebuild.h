// A complete font rebuilt from a Type 1 face: CFF outlines with head, hhea, hmtx, maxp, OS/2,
// name, cmap and post; TrueType outlines through the CFF-to-TrueType redraw.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "build/face_error.h"
#include "build/face_tables.h"
#include "formats/type1_face.h"
#include "outline/table_map.h"

namespace cindral {

struct Type1Rebuild {
  outline::TableMap tables;  // no kerning tables: the face's kerning() is the caller's to write
  nlohmann::json notes = nlohmann::json::array();  // [{"code", "params"}], the face's first
};

// `timestamp` (seconds since 1904) becomes head.created and head.modified.
FaceResult<Type1Rebuild> rebuild_type1(const Type1Face& face, OutlineFlavor flavor,
                                       std::int64_t timestamp = 0);

}  // namespace cindral
