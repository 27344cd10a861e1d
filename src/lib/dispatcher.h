// The command dispatcher: the 26 commands of the page, matched byte for byte. Commands answered
// at once run on the calling thread; every other command runs as a task on the task pool.
//
// Each command is a row of command_table(): its name, how it is answered and the function that
// reads its arguments (with read_arg) and answers the call.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/shell.h"
#include "json/record.h"

namespace brelvane {

enum class Answered { at_once, task };

using CommandFunction = void (*)(Call&);

struct CommandEntry {
  std::string_view name;
  Answered answered;
  CommandFunction run;
};

std::span<const CommandEntry> command_table();

// True for the 26 names: the call is then answered exactly once. False leaves it unanswered.
bool invoke_handler(Call& call);

std::string invalid_args_message(std::string_view key, std::string_view command,
                                 std::string_view reason);

// The argument `key` of the call as a T, read by `read` (the record's own reader by default); on
// failure the call is rejected with the plain invalid-args string and none is given.
template <class T>
std::optional<T> read_arg(Call& call, std::string_view key,
                          Result<T> (*read)(const Json&) = json::from_value<T>) {
  const Json* member = nullptr;
  if (call.args.is_object()) {
    auto it = call.args.find(key);
    if (it != call.args.end()) member = &*it;
  }
  if (!member) {
    call.reply->reject(invalid_args_message(
        key, call.name, "command " + call.name + " missing required key " + std::string(key)));
    return std::nullopt;
  }
  Result<T> value = read(*member);
  if (!value) {
    call.reply->reject(invalid_args_message(key, call.name, value.error()));
    return std::nullopt;
  }
  return std::move(*value);
}

}  // namespace brelvane
