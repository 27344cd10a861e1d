/*
 * Binds the generic record code to the three rights types: finding a member by name, reading and
 * writing. Reading has two forms, one from a parsed JSON value and one from buffered text that is
 * parsed on the spot. Nothing here judges what the records say.
 */
#include "records/rights.h"

namespace brelvane {

std::optional<std::size_t> font_metadata_rights_field_index(std::string_view name) {
  return record_field_index<FontMetadataRights>(name);
}
std::optional<std::size_t> font_right_record_field_index(std::string_view name) {
  return record_field_index<FontRightRecord>(name);
}
std::optional<std::size_t> font_right_check_field_index(std::string_view name) {
  return record_field_index<FontRightCheck>(name);
}

// The optional lies inside the Result, so rights that are absent stay distinct from rights that
// could not be read.
Result<std::optional<FontMetadataRights>> read_font_metadata_rights(const json::Json& value) {
  return json::from_value<std::optional<FontMetadataRights>>(value);
}
Result<std::vector<FontRightRecord>> read_font_right_records(const json::Json& value) {
  return json::from_value<std::vector<FontRightRecord>>(value);
}
Result<std::vector<FontRightCheck>> read_font_right_checks(const json::Json& value) {
  return json::from_value<std::vector<FontRightCheck>>(value);
}

Result<FontMetadataRights> read_font_metadata_rights_content(BufferedValue value) {
  return read_buffered<FontMetadataRights>(value);
}
Result<std::vector<FontRightRecord>> read_font_right_records_content(BufferedValue value) {
  return read_buffered<std::vector<FontRightRecord>>(value);
}
Result<std::vector<FontRightCheck>> read_font_right_checks_content(BufferedValue value) {
  return read_buffered<std::vector<FontRightCheck>>(value);
}

Status write_request_rights_field(RequestWriter& w, Open& obj, const FontMetadataRights& rights) {
  // A failed key returns before the value, so no value is written without its key.
  if (Status e = json::write_key(w, obj, "rights"); !e) return e;
  return json::write(w, rights);
}

// Uses the request writer, so the page and the engine get the same form. The status is dropped
// because this function returns nothing to report it with.
void write_response_rights_field(json::Sink& answer, Open& obj, const FontMetadataRights& rights) {
  (void)write_request_rights_field(answer, obj, rights);
}

}  // namespace brelvane
