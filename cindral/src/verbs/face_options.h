// The conversion options that rewrite tables of a font that keeps its own layout tables:
// kerning compression, the legacy kern table and style linking across the run.
#pragma once

#include <optional>
#include <vector>

#include "kerning/pairs.h"
#include "naming/style_linking.h"
#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral {

struct TableRewrite {
  TableMap tables;          // tables to replace or add, with their new bytes
  std::vector<Json> notes;  // {code, params}
  bool relinked = false;    // name, OS/2 or head changed for style linking
};

// GPOS pair lists rewritten as classes when that is exact (`compress`), and a kern table
// beside GPOS (`legacy_kern`). `kerning` is the face's kerning as read_kerning gives it.
Result<TableRewrite> rewrite_kerning(const Face& face, const Kerning& kerning, bool compress,
                                     bool legacy_kern);

// The style-linking decision applied to `tables` (the face's tables as they will be written);
// adds the changed tables and the note to `out`.
Status relink_tables(const TableMap& tables, const naming::StyleLinkDecision& decision,
                     TableRewrite& out);

// One decision per face (none where the face cannot take part: no name or head, or a damaged
// one); the faces that take part are planned together.
std::vector<std::optional<naming::StyleLinkDecision>> plan_run_linking(
    const std::vector<TableMap>& faces);

}  // namespace cindral
