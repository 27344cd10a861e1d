/*
 * Converts a family session between JSON and its records through the shared JSON and request-file
 * helpers. Reading a whole session also goes through read_family_edits, which FamilySession names
 * as the reader of its edits.
 */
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
  return write_record_request_file(dir, prefix, session);
}

}  // namespace brelvane
