// Writing a plan into the target font: a kern lookup spliced into the target's GPOS (its other
// features and lookups kept), hmtx, the line metrics, the spacing class; the legacy kern table
// and DSIG dropped where the plan says so, hdmx, LTSH and VDMX where the metrics they cache
// change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "transfer/plan.h"
#include "util/result.h"

namespace cindral::transfer {

struct Output {
  Bytes sfnt;
  std::set<std::uint32_t> rewritten;  // tables changed or added
  std::set<std::uint32_t> removed;    // tables dropped
};

// Codes: transfer_write_failed {reason}.
Result<Output> build_output(const Plan& plan);

// Whether the language system (script, language; none for the default) gets the kerning.
using RouteFilter =
    std::function<bool(const std::string& script, const std::optional<std::string>& language)>;

// `gpos` (empty when the font has none) with its kern features pointed at one new lookup made
// of `subtables` (pair adjustment subtables, lookup flag `flag`) and the lookups only the old
// kern features reached (directly or through contextual lookups) removed, every other feature
// and lookup kept with its indices renumbered; the language systems `kerned` accepts (all without it) use the kern
// feature. No subtables: the kern features are removed. Fails with transfer_write_failed
// {reason "feature_variations", "feature_parameters", "gpos_offset_overflow",
// "gpos_unreadable"}.
Result<Bytes> splice_kern_lookup(ByteSpan gpos, const std::vector<Bytes>& subtables,
                                 const RouteFilter& kerned = {}, std::uint16_t flag = 0);

}  // namespace cindral::transfer
