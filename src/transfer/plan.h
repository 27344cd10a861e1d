// The transfer_plan command: the session goes to the engine in a request file; its plan (or its
// coded failure) comes back and is written anew for the page.
#pragma once

#include <string>
#include <vector>

#include "base/shell.h"
#include "engine/error.h"
#include "transfer/plan_records.h"
#include "transfer/session.h"

namespace brelvane {

// A TransferPlan, or a failure object {error, params} that becomes the coded error.
EngineResult<TransferPlan> parse_transfer_plan_response(std::string text);

std::string transfer_plan_answer(const TransferPlan& plan);

// Writes the request file into `request_dir`, runs the engine and removes the file again.
EngineResult<TransferPlan> transfer_plan(const std::string& request_dir,
                                         const TransferSession& session);

// Dispatcher entry: argument `session`.
void transfer_plan_command(Call& call);

}  // namespace brelvane
