// The subset commands: the page's request goes to the engine through a request file, and the
// engine's one JSON answer comes back unchanged, or as a coded failure when it says so.
#pragma once

#include <string>
#include <string_view>

#include "base/shell.h"
#include "engine/error.h"
#include "json/record.h"

namespace brelvane {

// The engine's whole output: an object, and a failure when its `error` is a string.
EngineResult<json::Json> parse_subset_output(std::string text);

// Writes `request` as a request file with `prefix`, runs "subset", `action`, the file's path,
// and removes the file again.
EngineResult<json::Json> run_subset(const std::string& request_dir, std::string_view prefix,
                                    const std::string& action, const json::Json& request);

void subset_read_command(Call& call);
void subset_write_command(Call& call);

}  // namespace brelvane
