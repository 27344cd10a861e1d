// The kerning program of a face as the transfer reads it: the lookups of the GPOS kern feature
// with their pair rules and class matrices, the routes (script and language system) that reach
// them, the legacy kern subtables, and the capabilities that keep some of it from being carried
// to another font.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kerning/model.h"
#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral::transfer {

struct ValueRecord {
  std::int16_t x_placement = 0, y_placement = 0, x_advance = 0, y_advance = 0;
  std::uint16_t devices = 0;  // device or variation offsets that are set
  bool nonzero() const {
    return x_placement || y_placement || x_advance || y_advance || devices;
  }
  // Only the first glyph's x advance is set: the one adjustment the transfer writes.
  bool advance_only() const { return !x_placement && !y_placement && !y_advance && !devices; }
};

struct PairRule {
  std::uint16_t first = 0, second = 0;
  ValueRecord value1, value2;
};

struct ClassMatrix {
  std::vector<std::vector<std::uint16_t>> first_classes;   // class -> covered glyphs
  std::vector<std::vector<std::uint16_t>> second_classes;  // class -> glyphs; class 0 left empty
  std::vector<std::vector<std::pair<ValueRecord, ValueRecord>>> cells;  // [first][second]
};

struct PairSubtable {
  std::uint16_t format = 1;
  std::vector<PairRule> rules;  // format 1
  ClassMatrix matrix;           // format 2
};

struct KernLookup {
  std::uint16_t index = 0, type = 2, flags = 0;
  bool extension = false;
  bool readable = true;  // a pair lookup this reader could read whole
  bool advances_only = true;  // every value moves the first glyph's x advance alone
  std::vector<PairSubtable> subtables;
};

struct Route {
  std::string script;
  std::optional<std::string> language;  // none for the default language system
  std::vector<std::uint16_t> lookups;
};

struct LegacySubtable {
  bool supported = false;  // horizontal format 0 kerning
  std::vector<PairRule> pairs;  // value1.x_advance holds the kern value
};

struct KerningProgram {
  std::string source = "none";  // "gpos", "kern" or "none"
  std::vector<KernLookup> lookups;
  std::vector<Route> routes;
  std::vector<LegacySubtable> legacy;  // counted and carried only when source is "kern"
  std::vector<std::string> capabilities;  // sorted, each once
  std::uint32_t extension_lookups = 0;
};

// Reads the program; damaged data becomes a capability (gpos_lookup_index_invalid,
// gpos_pair_format_unsupported, ...) rather than an error.
KerningProgram read_kerning_program(const Face& face, std::uint16_t num_glyphs);

// The program as the face record carries it (glyphs by index).
Json program_json(const KerningProgram& program);

// The pairs a shaper applies to Latin text (kerning/model.h; every pair when Latin text gets
// no kerning), valued by the first glyph's x advance.
struct EffectivePair {
  std::int32_t value = 0;
};
using PairMap = std::map<std::pair<std::uint16_t, std::uint16_t>, EffectivePair>;
PairMap effective_pairs(const KerningModel& kerning);

struct ProgramCounts {
  std::uint32_t lookups = 0, explicit_rules = 0, class_cells = 0, effective_pairs = 0,
                routes = 0;
};
// Rules, cells and routes of the program; effective pairs as the model counts them.
ProgramCounts program_counts(const KerningProgram& program, const KerningModel& kerning);
Json counts_json(const ProgramCounts& counts);

// GDEF glyph classes (glyph -> class), empty without GDEF.
std::map<std::uint16_t, std::uint16_t> read_gdef_classes(const Face& face,
                                                         std::uint16_t num_glyphs);

}  // namespace cindral::transfer
