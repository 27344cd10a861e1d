// Reading verification reports: a regular file of at most 64 MiB holding one JSON value.
#pragma once

#include <string>

#include "base/shell.h"
#include "engine/error.h"
#include "json/writer.h"

namespace brelvane {

inline constexpr std::size_t kReportLimit = 67108864;

EngineResult<json::Json> read_report_file(const std::string& path);

// Dispatcher entry.
void read_report_command(Call& call);

}  // namespace brelvane
