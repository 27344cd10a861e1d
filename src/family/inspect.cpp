/*
 * Runs the engine's family inspection on a list of paths and turns the output into the page's
 * answer. The command builds the arguments, hands them to run_engine_once together with the
 * parser, and then resolves with the list written out as JSON or rejects with the engine's error.
 * The records are parsed and written anew, so the page gets these writers' member order whatever
 * the engine's was.
 */
#include "family/inspect.h"

#include "engine/engine.h"
#include "lib/dispatcher.h"

namespace brelvane {

EngineResult<std::vector<FamilyInspected>> parse_family_inspected(std::string text) {
  std::function<std::optional<FamilyInspected>(BufferedValue)> element =
      [](BufferedValue value) -> std::optional<FamilyInspected> {
    // The order decides: a value that fits both forms becomes a face, and the error form is tried
    // only after the face form has failed.
    if (Result<FamilyFaceFacts> face = read_family_face_facts_content(value))
      return FamilyInspected(std::move(*face));
    if (Result<InspectedError> error = read_inspected_error_content(value))
      return FamilyInspected(std::move(*error));
    return std::nullopt;
  };
  return parse_untagged_array<FamilyInspected>(
      text, element, "data did not match any variant of untagged enum FamilyInspected");
}

std::string family_inspected_answer(const std::vector<FamilyInspected>& list) {
  json::StringSink out;
  json::Open arr;
  (void)json::begin_array(out, !list.empty(), arr);
  for (const FamilyInspected& item : list) {
    if (const auto* face = std::get_if<FamilyFaceFacts>(&item)) {
      (void)json::next_element(out, arr);
      (void)write_family_face_facts(out, *face);
    } else {
      // This writer is handed the open array's state, so the branch makes no next_element call of
      // its own.
      write_inspected_error(out, std::get<InspectedError>(item), &arr);
    }
  }
  (void)json::end_array(out, arr);
  return out.take();
}

std::vector<std::string> family_inspect_arguments(const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"family"};
  std::vector<std::string> rest = inspect_arguments(paths);
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

void family_inspect_command(Call& call) {
  auto paths = read_arg<std::vector<std::string>>(call, "paths");
  if (!paths) return;
  EngineResult<std::vector<FamilyInspected>> list = run_engine_once<std::vector<FamilyInspected>>(
      family_inspect_arguments(*paths), parse_family_inspected);
  if (list)
    call.reply->resolve_json_text(family_inspected_answer(*list));
  else
    call.reply->reject(engine_error_to_json(std::move(list.error())));
}

}  // namespace brelvane
