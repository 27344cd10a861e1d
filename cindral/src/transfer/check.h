// The written target checked against the source font itself rather than against the plan: the
// kerning HarfBuzz applies to every pair either font kerns, and the advances, sidebearings and
// line metrics, each the source's value scaled and rounded. A wrong plan cannot pass it.
#pragma once

#include <optional>

#include "transfer/plan.h"
#include "util/result.h"

namespace cindral::transfer {

// The output's bytes and its reading; gives transfer_verification_failed {property, and the
// pair (first_glyph, second_glyph) or the glyph, source, expected, found} or nothing.
std::optional<Error> check_against_source(const Plan& plan, ByteSpan output,
                                          const TransferFace& written);

}  // namespace cindral::transfer
