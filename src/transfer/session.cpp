/*
 * Thin typed entry points over the shared JSON and request-file helpers: the readers decode a JSON
 * value into a record, and the writer hands on a session, passing back the helper's result or
 * error unchanged.
 */
#include "transfer/session.h"

#include "engine/request_file.h"

namespace brelvane {

Result<TransferSession> read_transfer_session(const json::Json& value) {
  return json::from_value<TransferSession>(value);
}

Result<TransferWriteRequest> read_transfer_write_request(const json::Json& value) {
  return json::from_value<TransferWriteRequest>(value);
}

EngineResult<std::string> write_transfer_request_file(const std::string& dir,
                                                      std::string_view prefix,
                                                      const TransferSession& session) {
  return write_record_request_file(dir, prefix, session);
}

}  // namespace brelvane
