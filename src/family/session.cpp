#include "family/session.h"

#include "engine/request_file.h"

namespace brelvane {

Result<FamilySession> read_family_session(const json::Json& value) {
  return json::from_value<FamilySession>(value);
}

EngineResult<std::string> write_family_request_file(const std::string& dir, std::string_view prefix,
                                                    const FamilySession& session) {
  return write_record_request_file(dir, prefix, session);
}

}  // namespace brelvane
