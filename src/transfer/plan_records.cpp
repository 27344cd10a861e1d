/*
 * Writes a match set as JSON by its field table, ignoring the write status.
 */
#include "transfer/plan_records.h"

namespace brelvane {

void write_transfer_match_set(json::Sink& answer, const TransferMatchSet& set) {
  (void)json::write(answer, set);
}

}  // namespace brelvane
