// The subset verb: one request file in, one JSON answer out. "inspect" lists a font's glyphs
// and stylistic sets, "glyphs" draws glyphs as SVG path data, "plan" tells which glyphs a
// selection keeps, "write" writes the subset font (through hb-subset), reads it back, checks
// it against the source and publishes a verification report beside it.
#pragma once

#include "cli/args.h"
#include "io/publish.h"
#include "util/result.h"

namespace cindral {

// Most glyph names one "glyphs" request may ask for.
inline constexpr std::size_t kMaxDrawnGlyphs = 48;

struct SubsetEnv {
  PublishOptions publish;
};

// The answer object; a failure is {"error": code, "params": {...}}.
Json run_subset(const SubsetArgs& args, const SubsetEnv& env = {});

}  // namespace cindral
