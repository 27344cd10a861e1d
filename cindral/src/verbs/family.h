// The family verb: inspect gives each face's family record, detect proposes family groups,
// plan gives the naming plan of a session, and write publishes repaired copies of a session's
// faces, each read back and verified, with the "family_repair" report. Progress of a write goes
// out as one JSON line per event: read (per face), planned, written (per face), then done or
// report_failed.
#pragma once

#include "cli/args.h"
#include "io/publish.h"
#include "verbs/convert.h"

namespace cindral {

struct FamilyEnv {
  PublishOptions publish;
  unsigned workers = 0;  // 0: one per core
};

// Gives the exit status: 0 on success, 1 when a face or the request failed, 2 when no report
// could be written.
int run_family(const FamilyArgs& args, const LineSink& emit, const FamilyEnv& env = {});

}  // namespace cindral
