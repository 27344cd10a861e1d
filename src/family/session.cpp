#include "family/session.h"

#include "engine/request_file.h"

namespace brelvane {

Result<FamilySession> read_family_session(const json::Json& value) {
  return json::from_value<FamilySession>(value);
}

Result<std::vector<FamilyEdit>> read_family_edits(const json::Json& value) {
  return json::from_value<std::vector<FamilyEdit>>(value);
}

EngineResult<std::string> write_family_request_file(const std::string& dir, std::string_view prefix,
                                                    const FamilySession& session) {
  BoundedRequestWriter writer(kRequestLimit);
  Status st = json::write(writer, session);
  if (!st) return request_serialisation_error(writer, st);
  return write_request_buffer(dir, prefix, writer);
}

}  // namespace brelvane
