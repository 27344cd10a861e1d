/*
 * Runs the engine's inspect command over a list of paths and answers the page with one element per
 * result. The arguments are built, the output is parsed into fonts and errors, and the list is
 * written again as compact JSON in the same order. A failed run or unreadable output rejects the
 * whole call, while an error element is part of a successful answer.
 */
#include "records/inspect.h"

#include "engine/engine.h"
#include "lib/dispatcher.h"

namespace brelvane {

Result<InspectedError> read_inspected_error_content(BufferedValue value) {
  return read_buffered<InspectedError>(value);
}

EngineResult<std::vector<Inspected>> parse_inspected(std::string text) {
  std::function<std::optional<Inspected>(BufferedValue)> element =
      [](BufferedValue value) -> std::optional<Inspected> {
    // The order decides which variant wins when an element would fit both. Both attempts read the
    // same text, and their own messages are dropped in favour of the one given below.
    if (Result<InspectedFont> font = read_buffered<InspectedFont>(value))
      return Inspected(std::move(*font));
    if (Result<InspectedError> error = read_inspected_error_content(value))
      return Inspected(std::move(*error));
    return std::nullopt;
  };
  return parse_untagged_array<Inspected>(text, element,
                                         "data did not match any variant of untagged enum "
                                         "Inspected");
}

void write_inspected_error(json::Sink& answer, const InspectedError& e, json::Open* array) {
  if (array && !json::next_element(answer, *array)) return;
  (void)json::write(answer, e);
}

std::string inspected_answer(const std::vector<Inspected>& list) {
  json::StringSink out;
  json::Open arr;
  (void)json::begin_array(out, !list.empty(), arr);
  for (const Inspected& item : list) {
    if (const auto* font = std::get_if<InspectedFont>(&item)) {
      (void)json::next_element(out, arr);
      (void)json::write(out, *font);
    } else {
      // Shares the array state with the font branch, so separators stay right when fonts and
      // errors alternate.
      write_inspected_error(out, std::get<InspectedError>(item), &arr);
    }
  }
  (void)json::end_array(out, arr);
  return out.take();
}

std::vector<std::string> inspect_arguments(const std::vector<std::string>& paths) {
  std::vector<std::string> args;
  // Two more places, for "inspect" and "--json".
  args.reserve(paths.size() + 2);
  args.push_back("inspect");
  args.insert(args.end(), paths.begin(), paths.end());
  args.push_back("--json");
  return args;
}

void inspect_command(Call& call) {
  auto paths = read_arg<std::vector<std::string>>(call, "paths");
  if (!paths) return;
  EngineResult<std::vector<Inspected>> list =
      run_engine_once<std::vector<Inspected>>(inspect_arguments(*paths), parse_inspected);
  if (list)
    call.reply->resolve_json_text(inspected_answer(*list));
  else
    call.reply->reject(engine_error_to_json(std::move(list.error())));
}

}  // namespace brelvane
