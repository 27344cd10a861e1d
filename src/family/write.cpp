/*
 * Starts the engine's family write as a long run and answers with the run's id, not with its
 * outcome. The session goes into a request file whose path is passed to the engine, and the
 * engine's output lines are read as events and given to the page as tagged JSON text.
 */
#include "family/write.h"

#include "base/utf8.h"
#include "engine/events.h"
#include "engine/monitor.h"
#include "engine/request_file.h"
#include "lib/dispatcher.h"

namespace brelvane {

std::optional<FamilyEngineEvent> read_family_engine_event(std::string_view text) {
  return read_engine_event<FamilyEngineEvent>(text);
}

std::optional<FamilyEngineEvent> parse_family_event_line(std::string_view line) {
  return read_engine_event_line<FamilyEngineEvent>(line, read_family_engine_event);
}

std::vector<std::string> family_write_arguments(const std::string& request_file,
                                                const FamilyWriteRequest& request) {
  return {"family",        "write",    lossy_utf8(request_file), "--out",
          request.out_dir, "--report", request.report,           "--progress"};
}

void family_write_command(Call& call) {
  auto request = read_arg<FamilyWriteRequest>(call, "request");
  if (!request) return;
  EngineResult<std::string> path = write_family_request_file(
      request_file_dir(*call.app), "family-write-session", request->session);
  if (!path) {
    call.reply->reject(engine_error_to_json(std::move(path.error())));
    return;
  }
  RunKind kind{"family-run", "family://progress", "family://finished",
               [](std::string_view line) -> std::optional<std::string> {
                 // A line that is no event gives none here and so yields no text for the page.
                 std::optional<FamilyEngineEvent> event = parse_family_event_line(line);
                 if (!event) return std::nullopt;
                 return tagged_text(*event);
               }};
  // The request file goes to RunCleanup because the run outlasts this function; a local guard as
  // in family_plan would remove the file while the engine may still need it.
  EngineResult<RunId> id = spawn_engine_run(
      *call.app, kind, family_write_arguments(*path, *request), RunCleanup(*path, std::nullopt));
  if (id)
    call.reply->resolve(*id);
  else
    call.reply->reject(engine_error_to_json(std::move(id.error())));
}

}  // namespace brelvane
