// The transfer_write command: the session goes to the engine in a request file and the write
// runs as a long run of the kind "transfer-run"; its progress lines become "transfer://progress"
// events, and its end removes the request file and the whole preview cache before the one
// "transfer://finished".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/shell.h"
#include "json/record.h"
#include "transfer/session.h"

namespace brelvane {

struct TransferReadEvent {
  std::string source;
  std::string target;
  static constexpr std::string_view json_tag = "read";
  static constexpr std::string_view json_name = "variant TransferEngineEvent::Read";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("source", &TransferReadEvent::source),
                           field("target", &TransferReadEvent::target));
  }
};

// "planned", "written" and "verified" carry the output path alone.
template <class Tag>
struct TransferOutputEvent {
  std::string output;
  static constexpr std::string_view json_tag = Tag::tag;
  static constexpr std::string_view json_name = Tag::name;
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("output", &TransferOutputEvent::output));
  }
};

struct PlannedTag {
  static constexpr std::string_view tag = "planned";
  static constexpr std::string_view name = "variant TransferEngineEvent::Planned";
};
struct WrittenTag {
  static constexpr std::string_view tag = "written";
  static constexpr std::string_view name = "variant TransferEngineEvent::Written";
};
struct VerifiedTag {
  static constexpr std::string_view tag = "verified";
  static constexpr std::string_view name = "variant TransferEngineEvent::Verified";
};

using TransferPlannedEvent = TransferOutputEvent<PlannedTag>;
using TransferWrittenEvent = TransferOutputEvent<WrittenTag>;
using TransferVerifiedEvent = TransferOutputEvent<VerifiedTag>;

struct TransferDoneEvent {
  std::optional<std::string> report;
  std::optional<std::string> output;
  std::optional<std::string> error;
  std::optional<json::Json> params;  // written as null when absent
  static constexpr std::string_view json_tag = "done";
  static constexpr std::string_view json_name = "variant TransferEngineEvent::Done";
  static constexpr auto json_fields() {
    using json::field;
    using D = TransferDoneEvent;
    return std::make_tuple(field("report", &D::report), field("output", &D::output),
                           field("error", &D::error), field("params", &D::params));
  }
};

using TransferEngineEvent =
    std::variant<TransferReadEvent, TransferPlannedEvent, TransferWrittenEvent,
                 TransferVerifiedEvent, TransferDoneEvent>;

// One event from JSON text: an object tagged by "event" anywhere in it, or an array of the tag
// and then the variant's values in declaration order. Nothing but white space may follow.
std::optional<TransferEngineEvent> read_transfer_engine_event(std::string_view text);

// One output line as an event, or none to skip it (over the line limit, blank, not an event).
std::optional<TransferEngineEvent> parse_transfer_event_line(std::string_view line);

// "transfer", "write", the request file, "--out", out_dir, "--report", report, "--progress".
std::vector<std::string> transfer_write_arguments(const std::string& request_file,
                                                  const TransferWriteRequest& request);

// Dispatcher entry: argument `request`.
void transfer_write_command(Call& call);

}  // namespace brelvane

namespace brelvane::json {

// In the sequence form `params`, the last value, may be left out.
template <>
struct Codec<TransferDoneEvent> : RecordCodec<TransferDoneEvent> {
  static bool read_array(Reader& r, TransferDoneEvent& out);
};

}  // namespace brelvane::json
