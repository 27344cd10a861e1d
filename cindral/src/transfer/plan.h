// The transfer plan: what carrying the chosen categories from the source to the target font
// gives, glyph by glyph and pair by pair, with the exact scale between their units per em, the
// counts, the review and omission lists, and the issues that keep a plan from being written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kerning/class_compress.h"
#include "transfer/face.h"
#include "transfer/match.h"
#include "transfer/shift.h"
#include "util/result.h"

namespace cindral::transfer {

struct Choices {
  bool explicit_kerning = false, class_kerning = false, advance_widths = false,
       sidebearings = false, line_metrics = false;
};

struct Session {
  Json source, target;  // face facts as the page sent them
  Choices choices;
  std::vector<Override> overrides;
  std::optional<std::string> output_dir;
};

// Codes: transfer_invalid_request {reason}.
Result<Session> read_session(const Json& request);
// Reads the request file.
Result<Session> read_session_file(const std::string& path);

struct Plan {
  Session session;
  TransferFace source, target;
  Matching matching;
  std::int64_t numerator = 1, denominator = 1;  // target units per em over source, reduced
  bool kerning_replaced = false;   // the target's kern feature is rewritten
  std::vector<KernPair> explicit_pairs;       // written first, sorted by (left, right)
  std::vector<PairClassTable> class_tables;   // then one class subtable group each
  PairMap expected_pairs;                     // what the output's kern feature applies
  std::uint16_t lookup_flag = 0;              // of the written kern lookups
  // Language systems whose text the source kerns with another program than the main lookup's
  // (Latin text's) get a lookup of their own, made up the same way.
  struct ScriptLookup {
    std::size_t program = 0;  // of the source's kerning model
    KerningRoute route;       // one language system of the output it serves
    std::vector<KernPair> explicit_pairs;
    std::vector<PairClassTable> class_tables;
    PairMap expected_pairs;
  };
  std::vector<ScriptLookup> script_lookups;
  std::vector<std::uint16_t> advances;        // per target glyph, after
  std::vector<std::int16_t> lsbs;
  // Sidebearings: how far each target glyph's outline moves right, the tables that then
  // change, the font's x bounds and hhea's extents after.
  std::vector<std::int32_t> shifts;
  bool outlines_moved = false;
  ShiftedTables shifted;
  std::optional<XBox> bounds_after;
  std::int16_t min_lsb_after = 0, min_rsb_after = 0, x_max_extent_after = 0;
  VerticalMetrics line_after;
  std::uint16_t fs_selection_after = 0;
  std::uint32_t fixed_pitch_after = 0;
  std::uint8_t panose_after = 0;
  bool legacy_kern_removed = false;
  // The written lookup a language system of the output uses: 0 the main one, i + 1
  // script_lookups[i]; none when the source leaves its text unkerned.
  std::optional<std::size_t> lookup_for(const std::string& script,
                                        const std::optional<std::string>& language) const;
  Json record;  // the TransferPlan answer
  bool valid = false;
  std::string output_name;  // file name the output is published under
};

// Re-reads both fonts (transfer_source_changed / transfer_target_changed when gone or
// different from the session's digests) and plans. Codes: those two, transfer_same_file,
// transfer_match_invalid, transfer_match_target_owned, the reading codes.
Result<Plan> make_plan(Session session);

}  // namespace cindral::transfer
