// The transfer session as the page holds it (the two faces, the chosen categories, the manual
// matches and the output folder), and the write request that wraps it; a session reaches the
// engine only as a request file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "transfer/records.h"

namespace brelvane {

struct TransferSession {
  TransferFaceFacts source;
  TransferFaceFacts target;
  TransferChoices choices;
  std::vector<TransferMatchOverride> overrides;
  std::optional<std::string> output_dir;

  bool operator==(const TransferSession&) const = default;

  static constexpr std::string_view json_name = "TransferSession";
  static constexpr auto json_fields() {
    using json::field;
    using S = TransferSession;
    return std::make_tuple(field("source", &S::source), field("target", &S::target),
                           field("choices", &S::choices), field("overrides", &S::overrides),
                           field("output_dir", &S::output_dir));
  }
};

struct TransferWriteRequest {
  TransferSession session;
  std::string out_dir;
  std::string report;

  static constexpr std::string_view json_name = "TransferWriteRequest";
  static constexpr auto json_fields() {
    using json::field;
    using R = TransferWriteRequest;
    return std::make_tuple(field("session", &R::session), field("out_dir", &R::out_dir),
                           field("report", &R::report));
  }
};

Result<TransferSession> read_transfer_session(const json::Json& value);
Result<TransferWriteRequest> read_transfer_write_request(const json::Json& value);

// Serialises the session within the request limit (engine_request_limit before anything touches
// the disk), then writes it as a new request file "<prefix>-<pid>-<n>.json" in `dir`.
EngineResult<std::string> write_transfer_request_file(const std::string& dir,
                                                      std::string_view prefix,
                                                      const TransferSession& session);

}  // namespace brelvane
