// The kerning a shaper applies to a glyph pair, read once from GPOS and kern, the way HarfBuzz
// applies them:
// - the lookups of the kern feature of one language system, in lookup order, add up;
// - within a lookup the subtables are tried in order: a pair list (format 1) without a record
//   for the pair passes it on, a class subtable (format 2) whose coverage holds the first glyph
//   decides it (a zero cell included);
// - a lookup skips glyphs its flag ignores (IgnoreMarks and the other flags, mark attachment
//   classes and mark filtering sets, by the GDEF glyph classes);
// - single adjustments move a glyph beside any other; contextual and chained contextual rules
//   (glyphs, classes or coverages) apply their lookups where they match within the two glyphs;
// - values at the default instance: variation and device offsets add nothing;
// - after GPOS a shaper zeroes the advances of GDEF marks (as HarfBuzz does for Latin text),
//   so a pair value on a mark's advance changes nothing;
// - the legacy kern table (horizontal format 0 subtables, adding up) applies to text whose
//   language system has no GPOS kern feature.
// Language systems that apply the same lookups share one program. Counting and comparing work
// class by class: glyphs that every subtable treats alike are handled once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kerning/pairs.h"
#include "sfnt/sfnt.h"

namespace cindral {

// What a pair does to the positions of its two glyphs.
struct PairAdjustment {
  std::int32_t x_placement1 = 0, y_placement1 = 0, x_advance1 = 0, y_advance1 = 0;
  std::int32_t x_placement2 = 0, y_placement2 = 0, x_advance2 = 0, y_advance2 = 0;
  bool nonzero() const {
    return x_placement1 || y_placement1 || x_advance1 || y_advance1 || x_placement2 ||
           y_placement2 || x_advance2 || y_advance2;
  }
  PairAdjustment& operator+=(const PairAdjustment& o);
  bool operator==(const PairAdjustment&) const = default;
};

// A language system; script "" stands for text that reaches no GPOS script (legacy kern only).
struct KerningRoute {
  std::string script;
  std::optional<std::string> language;  // none for the default language system
  bool operator==(const KerningRoute&) const = default;
};

namespace kerning_detail {
struct Lookup;
struct Program {
  std::vector<std::uint32_t> lookups;  // indices into the model's lookups, in order
  std::vector<KerningRoute> routes;
};
}  // namespace kerning_detail

class KerningModel {
 public:
  KerningModel();
  ~KerningModel();
  KerningModel(KerningModel&&) noexcept;
  KerningModel& operator=(KerningModel&&) noexcept;

  // Never fails: kerning that cannot be read has the source "unreadable" and adjusts nothing.
  static KerningModel read(const Face& face, std::uint16_t num_glyphs);

  // "gpos", "kern", "none" or "unreadable"
  const std::string& source() const { return source_; }
  std::uint16_t num_glyphs() const { return num_glyphs_; }

  std::size_t programs() const { return programs_.size(); }
  const std::vector<KerningRoute>& routes(std::size_t program) const {
    return programs_[program].routes;
  }
  // The program a shaper picks for text of `script` in `language` (OpenType tags; the script's
  // default language system when the language is not listed, then DFLT, dflt and latn, then
  // the legacy kern table); none when that text gets no kerning.
  std::optional<std::size_t> program_for(const std::string& script,
                                         const std::optional<std::string>& language) const;
  // The program of Latin text; none when it gets no kerning.
  std::optional<std::size_t> primary() const { return program_for("latn", std::nullopt); }
  // Whether the legacy kern table kerns some text: a language system without a GPOS kern
  // feature, or a script that reaches no GPOS script.
  bool legacy_applies() const { return legacy_program_.has_value(); }

  PairAdjustment adjustment(std::size_t program, std::uint16_t first, std::uint16_t second) const;

  // Glyph pairs that at least one program adjusts, among the glyphs g with keep[g] (every
  // glyph when `keep` is empty).
  std::uint64_t count(const std::vector<bool>& keep = {}) const;
  // Those pairs sorted by (left, right), at most `limit`; a pair's value is the first glyph's
  // x advance change in the primary program, else in the first program that adjusts it.
  std::vector<KernPair> pairs(std::size_t limit = kMaxKernPairs) const;
  // The pairs one program adjusts, sorted, valued by the first glyph's x advance change.
  std::vector<KernPair> pairs_of(std::size_t program, std::size_t limit = kMaxKernPairs) const;

  // The first pair (glyphs of `a`) whose adjustment differs between `a` and `b`, glyph g of `a`
  // standing for glyph map[g] of `b` (pairs with a glyph mapped to -1 are not compared). Every
  // language system of either font is compared as a shaper would pick it in the other. With
  // `values` false only whether a pair is adjusted at all is compared.
  friend std::optional<std::pair<std::uint16_t, std::uint16_t>> first_difference(
      const KerningModel& a, const KerningModel& b, const std::vector<std::int32_t>& map,
      bool values);

  // Internal parts, for the implementation.
  struct Parts;

 private:
  std::string source_ = "none";
  std::uint16_t num_glyphs_ = 0;
  std::vector<kerning_detail::Lookup> lookups_;
  std::vector<kerning_detail::Program> programs_;
  // every listed language system and its program (none: it has no kern feature)
  std::vector<std::pair<KerningRoute, std::optional<std::size_t>>> route_index_;
  std::optional<std::size_t> legacy_program_;  // for text without a GPOS kern feature
  std::vector<std::vector<std::uint32_t>> lookup_programs_;  // programs using each lookup
  std::vector<bool> marks_;  // GDEF mark glyphs, whose advances a shaper zeroes after GPOS
  bool complex_ = false;     // single or contextual lookups among the kerning
  friend struct Parts;
};

std::optional<std::pair<std::uint16_t, std::uint16_t>> first_difference(
    const KerningModel& a, const KerningModel& b, const std::vector<std::int32_t>& map,
    bool values = true);

// The identity map of `n` glyphs, for first_difference between two copies of a font.
std::vector<std::int32_t> identity_map(std::uint16_t n);

}  // namespace cindral
