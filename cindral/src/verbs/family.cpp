/*
 * Picks the family action and emits its result, or an error object, as one JSON line; a write is
 * handed on and emits its own events.
 */
#include "verbs/family.h"

#include "family/detect.h"
#include "family/face_facts.h"
#include "family/plan.h"
#include "verbs/family_write.h"

namespace cindral {

namespace {

Json error_json(const Error& e) { return Json{{"error", e.code}, {"params", e.params}}; }

}  // namespace

int run_family(const FamilyArgs& args, const LineSink& emit, const FamilyEnv& env) {
  if (args.action == "inspect") {
    emit(family::inspect_family_paths(args.paths));
    return 0;
  }
  // Handed over before the request is read, because the write reads it itself and reports a bad
  // one as report_failed with status 2, not 1.
  if (args.action == "write") return run_family_write(args, emit, env);
  auto request = read_family_request(args.request);
  if (!request) {
    emit(error_json(request.error()));
    return 1;
  }
  if (args.action == "detect") {
    if (!request->is_object() || !request->contains("faces") || !(*request)["faces"].is_array()) {
      emit(error_json(make_error("invalid_family_request", {{"reason", "faces"}})));
      return 1;
    }
    emit(family::detect_families((*request)["faces"]));
    return 0;
  }
  // Any action not matched above is treated as a plan.
  auto plan = family::plan_family(*request);
  if (!plan) {
    emit(error_json(plan.error()));
    return 1;
  }
  emit(plan->plan);
  return 0;
}

}  // namespace cindral
