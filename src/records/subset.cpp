/*
 * Runs the engine's subset command with the request passed in a file, and answers the page with
 * the JSON object it prints. Both commands read their arguments and go through run_subset, which
 * writes the file, starts the engine on its path and has the output parsed. The result then
 * settles the call's reply.
 */
#include "records/subset.h"

#include "base/utf8.h"
#include "engine/engine.h"
#include "engine/request_file.h"
#include "json/reader.h"
#include "lib/dispatcher.h"

namespace brelvane {

EngineResult<json::Json> parse_subset_output(std::string text) {
  json::Json value;
  json::ReadError error;
  if (!json::parse_value(text, value, error))
    return EngineError(UnreadablePayload{error.with_position()});
  if (!value.is_object()) return EngineError(UnreadablePayload{"subset_object_required"});
  auto code = value.find("error");
  // Only a string counts as an error code; an "error" member of another type leaves the object an
  // ordinary result.
  if (code != value.end() && code->is_string()) {
    auto params = value.find("params");
    // Missing params become an empty object, so the error still carries an object.
    return EngineError(Coded{code->get<std::string>(),
                             params != value.end() ? *params : json::Json::object()});
  }
  return value;
}

EngineResult<json::Json> run_subset(const std::string& request_dir, std::string_view prefix,
                                    const std::string& action, const json::Json& request) {
  EngineResult<std::string> path =
      write_engine_request_file(request_dir, prefix, request, kSubsetRequestLimit);
  if (!path) return std::move(path.error());
  // Stays in scope until the engine has finished, because the engine reads the request from this
  // path.
  RequestFileGuard guard(*path);
  return run_engine_once<json::Json>({"subset", action, lossy_utf8(*path)}, parse_subset_output);
}

namespace {

void answer(Call& call, EngineResult<json::Json> result) {
  if (result)
    call.reply->resolve(std::move(*result));
  else
    call.reply->reject(engine_error_to_json(std::move(result.error())));
}

}  // namespace

void subset_read_command(Call& call) {
  auto action = read_arg<std::string>(call, "action");
  if (!action) return;
  auto request = read_arg<json::Json>(call, "request");
  if (!request) return;
  // The action becomes an engine argument, so only these three pass; "write" is refused here and
  // has its own command.
  if (*action != "plan" && *action != "glyphs" && *action != "inspect") {
    call.reply->reject(engine_error_to_json(
        Coded{"invalid_subset_selection", json::Json{{"reason", "action_invalid"}}}));
    return;
  }
  answer(call, run_subset(request_file_dir(*call.app), "subset-read", *action, *request));
}

void subset_write_command(Call& call) {
  auto request = read_arg<json::Json>(call, "request");
  if (!request) return;
  answer(call, run_subset(request_file_dir(*call.app), "subset-write", "write", *request));
}

}  // namespace brelvane
