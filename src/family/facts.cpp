/*
 * Binds the generic JSON readers and writer to FamilyFaceFacts, so callers use plain functions
 * while the record's codec decides shape and types.
 */
#include "family/facts.h"

namespace brelvane {

Result<std::vector<FamilyFaceFacts>> read_family_face_facts_list(const json::Json& value) {
  return json::from_value<std::vector<FamilyFaceFacts>>(value);
}

Result<FamilyFaceFacts> read_family_face_facts_content(BufferedValue value) {
  return read_buffered<FamilyFaceFacts>(value);
}

Status write_family_face_facts(json::Sink& out, const FamilyFaceFacts& face) {
  return json::write(out, face);
}

}  // namespace brelvane
