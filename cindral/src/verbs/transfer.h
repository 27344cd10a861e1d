// The transfer verb: inspect describes a source and a target face with the glyph matching
// between them, plan answers what a session's transfer would do, preview writes the target as
// it is and as it would be into a cache folder, and write stages the transferred font in the
// output folder, reads it back, verifies it against the plan and the source, names it only once
// it passed, and writes the "transfer" report. A write's progress goes out as one JSON line per
// event: read, planned, written, verified, done.
#pragma once

#include "cli/args.h"
#include "io/publish.h"
#include "verbs/convert.h"

namespace cindral {

struct TransferEnv {
  PublishOptions publish;
  // Called with the output's bytes before they are written. Tests replace it to write a font
  // that its plan does not describe.
  void (*built)(Bytes& sfnt) = nullptr;
};

// Gives the exit status: 0 on success, 1 when the request or a font failed, 2 when no report
// could be written.
int run_transfer(const TransferArgs& args, const LineSink& emit, const TransferEnv& env = {});

}  // namespace cindral
