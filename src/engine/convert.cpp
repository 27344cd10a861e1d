/*
 * Translates a convert request into engine arguments and starts the run. The call is answered with
 * the run's id or a JSON error, while the conversion's progress travels separately as events.
 */
#include "engine/convert.h"

#include "engine/events.h"
#include "engine/monitor.h"
#include "lib/dispatcher.h"

namespace brelvane {

std::vector<std::string> convert_arguments(const ConvertRequest& r) {
  std::vector<std::string> args = {"convert"};
  args.insert(args.end(), r.paths.begin(), r.paths.end());
  args.insert(args.end(),
              {"--to", r.target, "--out", r.out_dir, "--report", r.report, "--progress"});
  // Kerning compression is on by default, so only turning it off needs a flag; the two switches
  // below are passed when on.
  if (!r.compress_kerning) args.push_back("--no-compress-kerning");
  if (r.legacy_kern) args.push_back("--legacy-kern");
  if (r.relink_family) args.push_back("--relink-family");
  if (r.subset) args.insert(args.end(), {"--subset", *r.subset});
  if (r.instance) args.insert(args.end(), {"--instance", *r.instance});
  return args;
}

void convert_command(Call& call) {
  auto request = read_arg<ConvertRequest>(call, "request");
  if (!request) return;
  RunKind kind{"run", "engine://progress", "engine://finished",
               [](std::string_view line) -> std::optional<std::string> {
                 // Lines that are not conversion events give nothing. The others are written anew
                 // from the parsed event, not forwarded as they came.
                 std::optional<EngineEvent> event = parse_engine_event_line(line);
                 if (!event) return std::nullopt;
                 return tagged_text(*event);
               }};
  EngineResult<RunId> id = spawn_engine_run(*call.app, kind, convert_arguments(*request), {});
  if (id)
    call.reply->resolve(*id);
  else
    call.reply->reject(engine_error_to_json(std::move(id.error())));
}

}  // namespace brelvane
