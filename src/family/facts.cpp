#include "family/facts.h"

namespace brelvane {

std::size_t family_face_facts_field_index(std::string_view name) {
  return record_field_index<FamilyFaceFacts>(name).value_or(kFamilyFaceFactsFields);
}

Result<FamilyFaceFacts> read_family_face_facts(const json::Json& value) {
  return json::from_value<FamilyFaceFacts>(value);
}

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
