// The transfer_inspect command: the engine describes one face of the source and of the target
// font (or says why it could not) and proposes a glyph matching; the answer is checked for
// shape and re-written to the page in a fixed member order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/shell.h"
#include "engine/error.h"
#include "json/record.h"
#include "transfer/plan_records.h"
#include "transfer/records.h"

namespace brelvane {

// A face as the engine describes it: its role beside the facts the page sends back later.
struct TransferFaceInspection {
  std::string role;
  TransferFaceFacts facts;
};

struct TransferInspectionError {
  std::string role;
  std::string path;
  std::string error;
  json::Json params;

  static constexpr std::string_view json_name = "TransferInspectionError";
  static constexpr auto json_fields() {
    using json::field;
    using E = TransferInspectionError;
    return std::make_tuple(field("role", &E::role), field("path", &E::path),
                           field("error", &E::error), field("params", &E::params));
  }
};

// Untagged: a face first, an error record second.
using TransferInspected = std::variant<TransferFaceInspection, TransferInspectionError>;

struct TransferInspectionResult {
  TransferInspected source;
  TransferInspected target;
  std::optional<TransferMatchSet> matches;

  static constexpr std::string_view json_name = "TransferInspectionResult";
  static constexpr auto json_fields() {
    using json::field;
    using R = TransferInspectionResult;
    return std::make_tuple(field("source", &R::source), field("target", &R::target),
                           field("matches", &R::matches));
  }
};

// One face or error record from its whole JSON text.
Result<TransferInspected> read_transfer_inspected(std::string_view text);

// The engine's whole standard output, or unreadable_payload with the reader's message and
// position.
EngineResult<TransferInspectionResult> parse_transfer_inspection(std::string text);

std::string transfer_inspection_answer(const TransferInspectionResult& result);

// "transfer", "inspect", source, target, "--json".
std::vector<std::string> transfer_inspect_arguments(const std::string& source,
                                                    const std::string& target);

// Dispatcher entry: arguments `source` and `target`.
void transfer_inspect_command(Call& call);

}  // namespace brelvane

namespace brelvane::json {

template <>
struct Codec<TransferInspected> {
  static bool read(Reader& r, TransferInspected& out);
  static Status write(Sink& s, const TransferInspected& v);
};

}  // namespace brelvane::json
