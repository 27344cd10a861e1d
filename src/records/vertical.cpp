/*
 * Reads, writes and looks up the vertical metrics record through the generic JSON helpers, so the
 * field table in the record type alone decides the names.
 */
#include "records/vertical.h"

namespace brelvane {

std::optional<std::size_t> family_vertical_metrics_field_index(std::string_view name) {
  return record_field_index<FamilyVerticalMetrics>(name);
}

Result<FamilyVerticalMetrics> read_family_vertical_metrics(const json::Json& value) {
  return json::from_value<FamilyVerticalMetrics>(value);
}

Result<FamilyVerticalMetrics> read_vertical_metrics_content(BufferedValue value) {
  return read_buffered<FamilyVerticalMetrics>(value);
}

Status write_request_vertical_field(RequestWriter& w, Open& obj, const FamilyVerticalMetrics& v) {
  if (Status e = json::write_key(w, obj, "vertical"); !e) return e;
  return json::write(w, v);
}

// Both write results are dropped here, while the request writer above hands them to its caller; a
// failed key skips the value.
void write_response_vertical_field(json::Sink& answer, Open& obj, std::string_view name,
                                   const FamilyVerticalMetrics& v) {
  if (json::write_key(answer, obj, name)) (void)json::write(answer, v);
}

}  // namespace brelvane
