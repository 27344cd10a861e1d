/*
 * Turns a transfer session from the page into a plan made by the engine. The session is written to
 * a request file, the engine is run with that file's path, and its output is read as a plan or as
 * a failure object. The command entry reads the argument, runs these steps and resolves or rejects
 * the call.
 */
#include "transfer/plan.h"

#include "base/utf8.h"
#include "engine/engine.h"
#include "engine/request_file.h"
#include "lib/dispatcher.h"
#include "transfer/answer.h"

namespace brelvane {

namespace {
// Used only as a template tag; no object of it is made.
struct PlanResponse {
  static constexpr std::string_view failed_name = "variant TransferPlanResponse::Failed";
};
}  // namespace

EngineResult<TransferPlan> parse_transfer_plan_response(std::string text) {
  return parse_record_or_failure<TransferPlan, PlanResponse>(text, "TransferPlanResponse");
}

std::string transfer_plan_answer(const TransferPlan& plan) { return json::to_text(plan); }

EngineResult<TransferPlan> transfer_plan(const std::string& request_dir,
                                         const TransferSession& session) {
  EngineResult<std::string> path =
      write_transfer_request_file(request_dir, "transfer-plan-session", session);
  if (!path) return std::move(path.error());
  // Must outlive the engine run below, which is given the file by path.
  RequestFileGuard guard(*path);
  return run_engine_once<TransferPlan>({"transfer", "plan", lossy_utf8(*path), "--json"},
                                       parse_transfer_plan_response);
}

void transfer_plan_command(Call& call) {
  auto session = read_arg<TransferSession>(call, "session", read_transfer_session);
  if (!session) return;
  EngineResult<TransferPlan> plan = transfer_plan(request_file_dir(*call.app), *session);
  if (plan)
    call.reply->resolve_json_text(transfer_plan_answer(*plan));
  else
    call.reply->reject(engine_error_to_json(std::move(plan.error())));
}

}  // namespace brelvane
