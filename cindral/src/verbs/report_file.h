// The verification report every write leaves: its creation time and its publication beside the
// outputs.
#pragma once

#include <string>

#include "io/publish.h"
#include "util/result.h"

namespace cindral {

// The current time as ISO 8601 UTC, to the second.
std::string iso_time_now();

// Publishes `report` (pretty-printed JSON) at `report_path`, never over an existing file; gives
// the path really written. A failure names the outputs already written (`items`' `output`
// members, up to 20) so that they can still be found: report_write_failed {output_dir, outputs,
// output_count}, or the folder's own error.
Result<std::string> publish_report(const Json& report, const std::string& report_path,
                                   const std::string& out_dir, const Json& items,
                                   const PublishOptions& options);

}  // namespace cindral
