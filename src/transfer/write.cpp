/*
 * Starts a transfer write as an engine run and translates what the engine prints. The command
 * decodes its argument, saves the session to a request file, then spawns the engine with arguments
 * that name that file. Output lines are parsed into typed events and turned back into tagged text;
 * a line that gives no event is dropped. The codec at the end reads the array form of the done
 * event.
 */
#include "transfer/write.h"

#include "base/utf8.h"
#include "engine/events.h"
#include "engine/monitor.h"
#include "engine/request_file.h"
#include "lib/dispatcher.h"
#include "transfer/preview_cache.h"

namespace brelvane {

std::optional<TransferEngineEvent> read_transfer_engine_event(std::string_view text) {
  return read_engine_event<TransferEngineEvent>(text);
}

std::optional<TransferEngineEvent> parse_transfer_event_line(std::string_view line) {
  return read_engine_event_line<TransferEngineEvent>(line);
}

// The output folder and report travel as arguments because the request file holds only the
// session.
std::vector<std::string> transfer_write_arguments(const std::string& request_file,
                                                  const TransferWriteRequest& request) {
  return {"transfer",      "write",    lossy_utf8(request_file), "--out",
          request.out_dir, "--report", request.report,           "--progress"};
}

void transfer_write_command(Call& call) {
  auto request = read_arg<TransferWriteRequest>(call, "request", read_transfer_write_request);
  if (!request) return;
  std::string cache_root = transfer_preview_cache_root(*call.app);
  EngineResult<std::string> path = write_transfer_request_file(
      request_file_dir(*call.app), "transfer-write-session", request->session);
  // Without a request file there is nothing to run, so the call is rejected before any engine is
  // spawned.
  if (!path) {
    call.reply->reject(engine_error_to_json(std::move(path.error())));
    return;
  }
  RunKind kind{"transfer-run", "transfer://progress", "transfer://finished",
               [](std::string_view line) -> std::optional<std::string> {
                 std::optional<TransferEngineEvent> event = parse_transfer_event_line(line);
                 if (!event) return std::nullopt;
                 return tagged_text(*event);
               }};
  EngineResult<RunId> id = spawn_engine_run(
      *call.app, kind, transfer_write_arguments(*path, *request), RunCleanup(*path, cache_root));
  if (id)
    call.reply->resolve(*id);
  else
    call.reply->reject(engine_error_to_json(std::move(id.error())));
}

}  // namespace brelvane

namespace brelvane::json {

bool Codec<TransferDoneEvent>::read_array(Reader& r, TransferDoneEvent& out) {
  if (!r.begin_array()) return false;
  bool first = true, more = true;
  std::size_t got = 0;
  // `got` counts the values already read, so an array that ends after two reports "invalid length
  // 2".
  for (std::optional<std::string>* slot : {&out.report, &out.output, &out.error}) {
    if (!r.next_element(first, more)) return false;
    if (!more)
      return r.fail("invalid length " + std::to_string(got) + ", expected " + expected() +
                    " with 4 elements");
    ++got;
    if (!Codec<std::optional<std::string>>::read(r, *slot)) return false;
  }
  if (!r.next_element(first, more)) return false;
  // Cleared first, so a three-value array leaves no old params in a reused `out`.
  out.params.reset();
  if (!more) return true;
  if (!Codec<std::optional<Json>>::read(r, out.params)) return false;
  if (!r.next_element(first, more)) return false;
  if (more) return r.fail("invalid length 5, expected struct variant with 4 elements");
  return true;
}

}  // namespace brelvane::json
