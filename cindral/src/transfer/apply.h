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

// Which of the new lookups serves the language system (script, language; none for the
// default); none: it gets no kerning.
using LookupChooser = std::function<std::optional<std::size_t>(
    const std::string& script, const std::optional<std::string>& language)>;

// `gpos` (empty when the font has none) with its kern features replaced: each of `lookups`
// (pair adjustment subtables, lookup flag `flag`) that a language system is chosen for becomes
// a lookup with a kern feature of its own (every language system gets lookup 0 without
// `choose`), and the lookups only the old kern features reached (directly or through
// contextual lookups) are removed, every other feature and lookup kept with its indices
// renumbered. A font without scripts gets DFLT and latn. Fails with transfer_write_failed
// {reason "feature_variations", "feature_parameters", "gpos_offset_overflow",
// "gpos_unreadable"}.
Result<Bytes> splice_kern_lookups(ByteSpan gpos, const std::vector<std::vector<Bytes>>& lookups,
                                  const LookupChooser& choose = {}, std::uint16_t flag = 0);

// The language systems of `gpos` as the splice keeps them: every script's default and listed
// languages; DFLT and latn for a font without scripts.
std::vector<KerningRoute> language_systems(ByteSpan gpos);

}  // namespace cindral::transfer
