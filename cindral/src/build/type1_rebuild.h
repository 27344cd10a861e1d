// A complete font rebuilt from a Type 1 face: CFF outlines with head, hhea, hmtx, maxp, OS/2,
// name, cmap and post; TrueType outlines through the CFF-to-TrueType redraw.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "build/face_error.h"
#include "build/face_tables.h"
#include "formats/type1_face.h"
#include "outline/table_map.h"
#include "tables/cff_write.h"

namespace cindral {

struct Type1Rebuild {
  outline::TableMap tables;  // no kerning tables: the face's kerning() is the caller's to write
  nlohmann::json notes = nlohmann::json::array();  // [{"code", "params"}], the face's first
};

// `timestamp` (seconds since 1904) becomes head.created and head.modified. With CFF outlines the
// Private DICT carries the font's hint parameters (note `hinting_preserved` when there are any).
FaceResult<Type1Rebuild> rebuild_type1(const Type1Face& face, OutlineFlavor flavor,
                                       std::int64_t timestamp = 0);

// The font-wide hint parameters of the Private dictionary as the rebuilt CFF carries them:
// zone and stem arrays cut to whole pairs and to the CFF limits (14 BlueValues and FamilyBlues,
// 10 OtherBlues and FamilyOtherBlues, 12 StemSnapH and StemSnapV), as rasterizers read them.
outline::CffHints type1_cff_hints(const Type1Font& font);

// "hinting" when the CFF table of `tables` does not carry the face's hint parameters.
std::optional<std::string> type1_hints_disagree(const Type1Face& face,
                                                const outline::TableMap& tables);

}  // namespace cindral
