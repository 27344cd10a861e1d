/*
 * Reads kerning through KerningModel and expands it into pair lists. To see one table alone, the
 * single-table readers give the model a copy of the face without the other table and turn an
 * "unreadable" source into an error, while read_kerning passes that source on to its caller.
 */
#include "kerning/pairs.h"

#include <algorithm>

#include "kerning/model.h"
#include "tables/basic.h"

namespace cindral {

namespace {

// Removes the record from the copy's table list only; the caller's face keeps it.
Face without(const Face& face, const char* tag) {
  Face f = face;
  std::uint32_t t = make_tag(tag);
  f.tables.erase(std::remove_if(f.tables.begin(), f.tables.end(),
                                [&](const TableRecord& r) { return r.tag == t; }),
                 f.tables.end());
  return f;
}

Result<std::vector<KernPair>> pairs_of(const Face& face, std::uint16_t num_glyphs,
                                       const char* table) {
  KerningModel m = KerningModel::read(face, num_glyphs);
  if (m.source() == "unreadable") return corrupt_table(table, "unreadable");
  return m.pairs();
}

}  // namespace

Result<std::vector<KernPair>> read_gpos_pairs(const Face& face, std::uint16_t num_glyphs) {
  return pairs_of(without(face, "kern"), num_glyphs, "GPOS");
}

Result<std::vector<KernPair>> read_kern_pairs(const Face& face, std::uint16_t num_glyphs) {
  return pairs_of(without(face, "GPOS"), num_glyphs, "kern");
}

Kerning read_kerning(const Face& face, std::uint16_t num_glyphs) {
  KerningModel m = KerningModel::read(face, num_glyphs);
  Kerning k;
  k.source = m.source();
  k.pairs = m.pairs();
  return k;
}

}  // namespace cindral
