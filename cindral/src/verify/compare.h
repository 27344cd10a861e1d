// Compares the facts of a source face with those of its re-read output: one report property
// per fact with its verdict, and the first property that a repack must keep but did not.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "verify/facts.h"

namespace cindral {

struct CompareRules {
  // Tables the container itself rewrites (WOFF2's glyf and loca); their bytes may differ as
  // long as the outlines decode the same.
  std::set<std::uint32_t> reencoded;
  // Tables the container drops (WOFF2 drops DSIG, whose signature no longer holds).
  std::set<std::uint32_t> dropped;
  // WOFF2 marks head.flags bit 11 (lossless modification).
  bool head_flag_lossless = false;
  // A redraw between outline kinds: the outlines and the tables in `rewritten` change by
  // design; `outlines_agree` and `metrics_agree` say whether they still match within the
  // redraw tolerance.
  bool redraw = false;
  std::set<std::uint32_t> rewritten;
  bool outlines_agree = true, metrics_agree = true;
  // The source's kerning pairs are not written to the output (reported, not failed).
  bool kerning_dropped = false;
  // Style linking rewrote the family names on purpose.
  bool names_relinked = false;
  // The source's own glyph hints when the compared source face no longer holds them (a Type 1
  // face rebuilt with CFF outlines drops its stem hints); the output is then compared with them.
  std::optional<std::string> glyph_hints_before;
};

struct Comparison {
  Json properties = Json::array();
  std::optional<std::string> failed;  // key of the first property that changed
  bool rights_changed = false;
};

Comparison compare_facts(const FaceFacts& before, const FaceFacts& after,
                         const CompareRules& rules);

}  // namespace cindral
