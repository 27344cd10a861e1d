// The family write: reads a session's faces, plans them, writes a repaired copy of each into the
// output folder, reads each back and verifies it, and publishes the "family_repair" report.
#pragma once

#include "verbs/family.h"

namespace cindral {

// The request file of a family verb as JSON; invalid_family_request when it is not JSON.
Result<Json> read_family_request(const std::string& path);

int run_family_write(const FamilyArgs& args, const LineSink& emit, const FamilyEnv& env);

}  // namespace cindral
