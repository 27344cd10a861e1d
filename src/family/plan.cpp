/*
 * Gets a naming plan for a session from the engine. The session is written to a request file, the
 * engine runs on that file, its output is parsed into a FamilyPlan, and the plan is written out
 * again for the page. A failure to write, run or parse reaches the page as a rejection.
 */
#include "family/plan.h"

#include "base/utf8.h"
#include "engine/engine.h"
#include "engine/request_file.h"
#include "lib/dispatcher.h"

namespace brelvane {

EngineResult<FamilyPlan> parse_family_plan(std::string text) {
  Result<FamilyPlan> plan = json::parse<FamilyPlan>(text);
  if (!plan) return EngineError(UnreadablePayload{plan.error()});
  return std::move(*plan);
}

std::string family_plan_answer(const FamilyPlan& plan) { return json::to_text(plan); }

EngineResult<FamilyPlan> family_plan(const std::string& request_dir, const FamilySession& session) {
  EngineResult<std::string> path =
      write_family_request_file(request_dir, "family-session", session);
  if (!path) return std::move(path.error());
  // Lives until the function returns, so the file is there while the engine runs and is removed on
  // success and failure alike.
  RequestFileGuard guard(*path);
  return run_engine_once<FamilyPlan>({"family", "plan", lossy_utf8(*path), "--json"},
                                     parse_family_plan);
}

void family_plan_command(Call& call) {
  auto session = read_arg<FamilySession>(call, "session", read_family_session);
  if (!session) return;
  EngineResult<FamilyPlan> plan = family_plan(request_file_dir(*call.app), *session);
  if (plan)
    call.reply->resolve_json_text(family_plan_answer(*plan));
  else
    call.reply->reject(engine_error_to_json(std::move(plan.error())));
}

}  // namespace brelvane
