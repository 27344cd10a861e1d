/*
 * Connects the name in a call to the function that does the work, and turns the outcome into a
 * reply. invoke_handler looks the name up in kCommands, then calls the row's function directly or
 * moves the whole call into a task. A handler here reads its arguments with read_arg, which has
 * already rejected the call when it gives none, so the handler returns without answering again.
 * The handlers defined here wrap plain functions; the other rows point to functions from the
 * included headers.
 */
#include "lib/dispatcher.h"

#include <array>

#include "dropped/command.h"
#include "engine/convert.h"
#include "engine/report.h"
#include "family/detect.h"
#include "family/inspect.h"
#include "family/installed.h"
#include "family/plan.h"
#include "family/write.h"
#include "lib/inline_commands.h"
#include "lib/notices.h"
#include "lib/paths.h"
#include "lib/reveal.h"
#include "records/inspect.h"
#include "records/subset.h"
#include "runtime/pool.h"
#include "transfer/inspect.h"
#include "transfer/plan.h"
#include "transfer/preview.h"
#include "transfer/write.h"
#include "update/update_check.h"

namespace brelvane {

namespace {

void cancel_command(Call& call) {
  auto run_id = read_arg<std::string>(call, "runId");
  if (!run_id) return;
  call.reply->resolve(cancel(call.app->runs(), *run_id));
}

void app_identity_command(Call& call) {
  // to_text gives finished JSON, hence resolve_json_text rather than the resolve used for plain
  // values.
  call.reply->resolve_json_text(json::to_text(app_identity(*call.app)));
}

void default_output_dir_command(Call& call) { call.reply->resolve(default_output_dir(*call.app)); }

void adjacent_output_dir_command(Call& call) {
  auto path = read_arg<std::string>(call, "path");
  if (!path) return;
  // The path is read first, so when both arguments are missing the message names path.
  auto workflow = read_arg<std::string>(call, "workflow");
  if (!workflow) return;
  Result<std::string> dir = adjacent_output_dir(*path, *workflow);
  if (dir)
    call.reply->resolve(*dir);
  else
    call.reply->reject(dir.error());
}

void print_report_command(Call& call) {
  if (call.window.empty()) {
    call.reply->reject("the calling web view does not belong to a window");
    return;
  }
  call.app->print_window(call.window);
  call.reply->resolve(nullptr);
}

void third_party_notices_command(Call& call) {
  call.reply->resolve(std::string(third_party_notices_text()));
}

// Shared by reveal and reveal_many. Three outcomes come back: an error of run_blocking itself, a
// message from reveal_in_finder, or no message, which means success and resolves with null.
void reveal_paths(Call& call, std::vector<std::string> paths) {
  // The closure owns the paths, so nothing it reads depends on this frame.
  Result<std::optional<std::string>> outcome = runtime::run_blocking<std::optional<std::string>>(
      [paths = std::move(paths)] { return reveal_in_finder(paths); });
  if (!outcome)
    call.reply->reject(outcome.error());
  else if (*outcome)
    call.reply->reject(**outcome);
  else
    call.reply->resolve(nullptr);
}

void reveal_command(Call& call) {
  auto path = read_arg<std::string>(call, "path");
  if (!path) return;
  reveal_paths(call, {*path});
}

void reveal_many_command(Call& call) {
  auto paths = read_arg<std::vector<std::string>>(call, "paths");
  if (!paths) return;
  reveal_paths(call, std::move(*paths));
}

void update_check_command(Call& call) { call.reply->resolve_json_text(update_check(*call.app)); }

void resolve_command(Call& call) {
  auto paths = read_arg<std::vector<std::string>>(call, "paths");
  if (!paths) return;
  // answer_resolve is handed the reply, so nothing is resolved here: that would be a second
  // answer.
  dropped::answer_resolve(*paths, app_cache_dir(*call.app), *call.reply);
}

constexpr auto kAtOnce = Answered::at_once;
constexpr auto kTask = Answered::task;

// Names must stay unique: the scan takes the first match, so a later duplicate would not run. Keep
// the size equal to the number of rows: one row too many fails to compile, but one too few adds an
// entry with an empty name and a null function.
constexpr std::array<CommandEntry, 26> kCommands = {{
    {"cancel", kAtOnce, cancel_command},
    {"app_identity", kAtOnce, app_identity_command},
    {"default_output_dir", kAtOnce, default_output_dir_command},
    {"adjacent_output_dir", kAtOnce, adjacent_output_dir_command},
    {"print_report", kAtOnce, print_report_command},
    {"third_party_notices", kAtOnce, third_party_notices_command},
    {"reveal", kTask, reveal_command},
    {"reveal_many", kTask, reveal_many_command},
    {"update_check", kTask, update_check_command},
    {"convert", kTask, convert_command},
    {"read_report", kTask, read_report_command},
    {"inspect", kTask, inspect_command},
    {"subset_read", kTask, subset_read_command},
    {"subset_write", kTask, subset_write_command},
    {"resolve", kTask, resolve_command},
    {"family_inspect", kTask, family_inspect_command},
    {"family_detect", kTask, family_detect_command},
    {"installed_fonts", kTask, installed_fonts_command},
    {"family_plan", kTask, family_plan_command},
    {"family_write", kTask, family_write_command},
    {"transfer_inspect", kTask, transfer_inspect_command},
    {"transfer_plan", kTask, transfer_plan_command},
    {"transfer_preview", kTask, transfer_preview_command},
    {"transfer_preview_font", kTask, transfer_preview_font_command},
    {"transfer_cleanup_preview", kTask, transfer_cleanup_preview_command},
    {"transfer_write", kTask, transfer_write_command},
}};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

// When reveal is called without its path, the reason passed in by read_arg is "command reveal
// missing required key path".
std::string invalid_args_message(std::string_view key, std::string_view command,
                                 std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

bool invoke_handler(Call& call) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.name != call.name) continue;
    if (entry.answered == Answered::at_once) {
      entry.run(call);
    } else {
      // The task can outlive this frame, so it takes the call with it and the caller's object is
      // moved from. The lambda is mutable because run needs a Call& and a const capture would not
      // bind to it.
      runtime::spawn_task([call = std::move(call), run = entry.run]() mutable { run(call); });
    }
    return true;
  }
  // The call has not been touched, so the caller can still answer it.
  return false;
}

}  // namespace brelvane
