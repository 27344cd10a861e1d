// The convert verb: reads every input, writes each face in the target format through the
// publication module, reads every output back and compares it with its source, and writes the
// verification report. Progress goes out as one JSON line per event, in input order:
// read (per input), planned, converted (per input), then done or report_failed.
#pragma once

#include <functional>
#include <string>

#include "cli/args.h"
#include "io/publish.h"
#include "util/result.h"

namespace cindral {

using LineSink = std::function<void(const Json&)>;

struct ConvertEnv {
  PublishOptions publish;
  unsigned workers = 0;  // 0: one per core
  // Called with each output as it is published, before it is checked. Tests replace it to
  // reach a library that crashes in the check.
  void (*published)(const std::string& path) = nullptr;
};

// Gives the process exit status: 0 when the report was written and no input failed, 1 when
// some input failed, 2 when no report could be written.
int run_convert(const ConvertArgs& args, const LineSink& emit, const ConvertEnv& env = {});

}  // namespace cindral
