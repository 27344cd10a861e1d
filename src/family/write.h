// The family_write command: the session goes to the engine in a request file, and the engine's
// family write runs as a long run of the kind "family-run" whose progress lines become
// "family://progress" events, ended by one "family://finished".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/shell.h"
#include "family/session.h"
#include "json/record.h"

namespace brelvane {

struct FamilyWriteRequest {
  FamilySession session;
  std::string out_dir;
  std::string report;

  static constexpr std::string_view json_name = "FamilyWriteRequest";
  static constexpr auto json_fields() {
    using json::field;
    using R = FamilyWriteRequest;
    return std::make_tuple(field("session", &R::session), field("out_dir", &R::out_dir),
                           field("report", &R::report));
  }
};

struct FamilyReadEvent {
  std::uint32_t index = 0, total = 0;
  std::string path;
  std::string status;
  static constexpr std::string_view json_tag = "read";
  static constexpr std::string_view json_name = "variant FamilyEngineEvent::Read";
  static constexpr auto json_fields() {
    using json::field;
    using E = FamilyReadEvent;
    return std::make_tuple(field("index", &E::index), field("total", &E::total),
                           field("path", &E::path), field("status", &E::status));
  }
};

struct FamilyPlannedEvent {
  std::uint32_t total = 0, errors = 0;
  static constexpr std::string_view json_tag = "planned";
  static constexpr std::string_view json_name = "variant FamilyEngineEvent::Planned";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("total", &FamilyPlannedEvent::total),
                           field("errors", &FamilyPlannedEvent::errors));
  }
};

struct FamilyWrittenEvent {
  std::uint32_t index = 0, total = 0;
  std::string path;
  std::optional<std::string> output;
  std::string status;
  static constexpr std::string_view json_tag = "written";
  static constexpr std::string_view json_name = "variant FamilyEngineEvent::Written";
  static constexpr auto json_fields() {
    using json::field;
    using E = FamilyWrittenEvent;
    return std::make_tuple(field("index", &E::index), field("total", &E::total),
                           field("path", &E::path), field("output", &E::output),
                           field("status", &E::status));
  }
};

struct FamilyReportFailedEvent {
  std::string code;
  json::Json params;
  static constexpr std::string_view json_tag = "report_failed";
  static constexpr std::string_view json_name = "variant FamilyEngineEvent::ReportFailed";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("code", &FamilyReportFailedEvent::code),
                           field("params", &FamilyReportFailedEvent::params));
  }
};

struct FamilyDoneEvent {
  std::string report;
  std::uint32_t written = 0, failed = 0;
  static constexpr std::string_view json_tag = "done";
  static constexpr std::string_view json_name = "variant FamilyEngineEvent::Done";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("report", &FamilyDoneEvent::report),
                           field("written", &FamilyDoneEvent::written),
                           field("failed", &FamilyDoneEvent::failed));
  }
};

using FamilyEngineEvent = std::variant<FamilyReadEvent, FamilyPlannedEvent, FamilyWrittenEvent,
                                       FamilyReportFailedEvent, FamilyDoneEvent>;

// One event from JSON text: an object tagged by "event", or an array of the tag and then the
// variant's values in declaration order. Nothing but white space may follow.
std::optional<FamilyEngineEvent> read_family_engine_event(std::string_view text);

// One output line as an event, or none to skip it (over the line limit, blank, not an event).
std::optional<FamilyEngineEvent> parse_family_event_line(std::string_view line);

// "family", "write", the request file, "--out", out_dir, "--report", report, "--progress".
std::vector<std::string> family_write_arguments(const std::string& request_file,
                                                const FamilyWriteRequest& request);

// Dispatcher entry: argument `request`.
void family_write_command(Call& call);

}  // namespace brelvane
