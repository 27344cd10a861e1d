// Applies a planned face to its font: a new name table (the planned IDs 1, 2, 4, 6, 16, 17,
// 21 and 22 as Windows English records, and Mac Roman ones where the font had Mac names;
// every other record byte for byte), OS/2 weight, width and fsSelection, head macStyle, DSIG
// dropped; every other table is kept byte for byte. Also checks a written copy against it.
#pragma once

#include "family/plan.h"
#include "sfnt/sfnt.h"

namespace cindral::family {

struct RepairedFace {
  Bytes sfnt;                 // the repaired font as an sfnt
  Bytes name, os2, head;      // the rewritten tables
  std::vector<Json> notes;    // {code, params}
};

Result<RepairedFace> repair_face(const Face& face, const PlannedFace& plan);

// Compares the face read back from a written file with the source and the repair: the
// rewritten tables exactly, every other table byte for byte (head without its checksum
// adjustment; WOFF2's glyf and loca and its head flag bit 11 aside when `woff2`). Gives the
// name of the first property that differs, or none.
std::optional<std::string> verify_repaired(const Face& source, const Face& written,
                                           const RepairedFace& repaired, const PlannedFace& plan,
                                           bool woff2);

}  // namespace cindral::family
