// The records of a transfer plan, all filled by the engine and only carried here: the glyph
// matching, the scale, the kerning counts, the per-category plans, the planned metrics and the
// issues. Read from the engine's answer with strict types, written for the page as objects with
// exactly the declared members in declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "transfer/records.h"

namespace brelvane {

// The pairing result for one source glyph. state and basis are plain strings, so a value this side
// does not know is carried through like a known one; code that branches on them needs a default
// case.
struct TransferGlyphMatch {
  std::uint32_t source_glyph_index = 0;
  std::string source_name;
  // Absent means no target, which differs from 0, since 0 is a usable glyph index. The name is a
  // separate optional and nothing here ties the two together, so test the one you use.
  std::optional<std::uint32_t> target_glyph_index;
  std::optional<std::string> target_name;
  std::string state;
  std::optional<std::string> basis;
  // Holds target indices, while source_glyph_index counts in the source font; the two number
  // ranges must not be mixed. Empty when there are none.
  std::vector<std::uint32_t> candidate_target_indices;
  std::vector<std::uint32_t> shared_unicode_points;

  // Compares member by member, so the order inside the lists counts: candidates {4, 7} and {7, 4}
  // make two matches unequal.
  bool operator==(const TransferGlyphMatch&) const = default;

  static constexpr std::string_view json_name = "TransferGlyphMatch";
  // Pairs each JSON name with the member it fills. A member added to the struct but left out here
  // would still take part in operator== yet would be neither read nor written.
  static constexpr auto json_fields() {
    using json::field;
    using M = TransferGlyphMatch;
    // The tuple order is the order of members in the written object, so keep it in step with the
    // declarations above. The optionals use plain field, not field_omitted_when_absent, so they
    // keep their place in the object even when they have no value.
    return std::make_tuple(
        field("source_glyph_index", &M::source_glyph_index), field("source_name", &M::source_name),
        field("target_glyph_index", &M::target_glyph_index), field("target_name", &M::target_name),
        field("state", &M::state), field("basis", &M::basis),
        field("candidate_target_indices", &M::candidate_target_indices),
        field("shared_unicode_points", &M::shared_unicode_points));
  }
};

// The tallies are stored values, not computed from the glyph list. Code that changes
// TransferMatchSet::glyphs has to bring them up to date itself.
struct TransferMatchSummary {
  std::uint32_t name_unicode = 0, unicode = 0, name = 0, manual = 0, ambiguous = 0, unmatched = 0,
                excluded = 0;

  bool operator==(const TransferMatchSummary&) const = default;

  static constexpr std::string_view json_name = "TransferMatchSummary";
  static constexpr auto json_fields() {
    using json::field;
    using S = TransferMatchSummary;
    return std::make_tuple(field("name_unicode", &S::name_unicode), field("unicode", &S::unicode),
                           field("name", &S::name), field("manual", &S::manual),
                           field("ambiguous", &S::ambiguous), field("unmatched", &S::unmatched),
                           field("excluded", &S::excluded));
  }
};

// Glyph indices mean something only for one exact pair of fonts, so the set carries both font
// hashes beside the matches. Each override repeats the two hashes and can therefore be compared
// with the set that holds it.
struct TransferMatchSet {
  std::string source_sha256;
  std::string target_sha256;
  std::vector<TransferGlyphMatch> glyphs;
  std::vector<TransferMatchOverride> overrides;
  TransferMatchSummary summary;

  // Needs operator== on the glyph, override and summary types as well. Dropping one of those would
  // silently delete this operator, and the error would show up only where two sets are compared.
  bool operator==(const TransferMatchSet&) const = default;

  static constexpr std::string_view json_name = "TransferMatchSet";
  static constexpr auto json_fields() {
    using json::field;
    using S = TransferMatchSet;
    return std::make_tuple(field("source_sha256", &S::source_sha256),
                           field("target_sha256", &S::target_sha256), field("glyphs", &S::glyphs),
                           field("overrides", &S::overrides), field("summary", &S::summary));
  }
};

// The ratio is held as an exact integer fraction together with a decimal text. A ratio of 1/3
// shows why: numerator 1 and denominator 3 are exact, while no finite decimal is. Calculate with
// the fraction and keep the text for display.
struct TransferScale {
  std::int64_t numerator = 0;
  // Starts at 0, so a default-built scale is not a ratio yet and must not be divided by before the
  // record has been filled.
  std::int64_t denominator = 0;
  std::string decimal;
  std::uint32_t rounded_value_count = 0;
  // The largest error is again a fraction with its own denominator, which need not equal the
  // denominator of the scale. Compare two such values by cross-multiplying, not by their
  // numerators alone.
  std::int64_t maximum_error_numerator = 0;
  std::int64_t maximum_error_denominator = 0;
  std::string maximum_error_decimal;

  static constexpr std::string_view json_name = "TransferScale";
  static constexpr auto json_fields() {
    using json::field;
    using S = TransferScale;
    return std::make_tuple(field("numerator", &S::numerator), field("denominator", &S::denominator),
                           field("decimal", &S::decimal),
                           field("rounded_value_count", &S::rounded_value_count),
                           field("maximum_error_numerator", &S::maximum_error_numerator),
                           field("maximum_error_denominator", &S::maximum_error_denominator),
                           field("maximum_error_decimal", &S::maximum_error_decimal));
  }
};

// Four units of counting, each with a source, a transferred and an omitted number. The units are
// not interchangeable: one class cell can stand for many glyph pairs, so cells and effective pairs
// must not be added up. The type does not enforce that transferred and omitted sum to source.
struct TransferKerningCounts {
  std::uint32_t source_explicit_rules = 0, transferred_explicit_rules = 0,
                omitted_explicit_rules = 0;
  std::uint32_t source_class_cells = 0, transferred_class_cells = 0, omitted_class_cells = 0;
  std::uint32_t source_effective_pairs = 0, transferred_effective_pairs = 0,
                omitted_effective_pairs = 0;
  std::uint32_t source_routes = 0, transferred_routes = 0, omitted_routes = 0;

  static constexpr std::string_view json_name = "TransferKerningCounts";
  static constexpr auto json_fields() {
    using json::field;
    using K = TransferKerningCounts;
    return std::make_tuple(field("source_explicit_rules", &K::source_explicit_rules),
                           field("transferred_explicit_rules", &K::transferred_explicit_rules),
                           field("omitted_explicit_rules", &K::omitted_explicit_rules),
                           field("source_class_cells", &K::source_class_cells),
                           field("transferred_class_cells", &K::transferred_class_cells),
                           field("omitted_class_cells", &K::omitted_class_cells),
                           field("source_effective_pairs", &K::source_effective_pairs),
                           field("transferred_effective_pairs", &K::transferred_effective_pairs),
                           field("omitted_effective_pairs", &K::omitted_effective_pairs),
                           field("source_routes", &K::source_routes),
                           field("transferred_routes", &K::transferred_routes),
                           field("omitted_routes", &K::omitted_routes));
  }
};

// One category's part of the plan. selected and available are independent flags, so all four
// combinations can be represented, including a category that was chosen but is not available.
struct TransferCategoryPlan {
  std::string category;
  bool selected = false;
  bool available = false;
  std::string action;
  // The first three counts follow the source data, the last two describe the target before and
  // after. With 10 entries in the target before and 4 transferred, the result may still be below
  // 14 if some replace existing ones, so expected_after_count is carried rather than added up
  // here.
  std::uint32_t source_count = 0, transferred_count = 0, omitted_count = 0, target_before_count = 0,
                expected_after_count = 0;

  static constexpr std::string_view json_name = "TransferCategoryPlan";
  static constexpr auto json_fields() {
    using json::field;
    using C = TransferCategoryPlan;
    return std::make_tuple(field("category", &C::category), field("selected", &C::selected),
                           field("available", &C::available), field("action", &C::action),
                           field("source_count", &C::source_count),
                           field("transferred_count", &C::transferred_count),
                           field("omitted_count", &C::omitted_count),
                           field("target_before_count", &C::target_before_count),
                           field("expected_after_count", &C::expected_after_count));
  }
};

// Keyed by the target glyph, because the values describe what happens to the target font.
struct PlannedGlyphMetrics {
  std::uint32_t target_glyph_index = 0;
  std::string target_name;
  // Absent when no source glyph belongs to this target glyph. Do not read that as index 0, which
  // is a glyph of its own.
  std::optional<std::uint32_t> source_glyph_index;
  // Signed 32-bit, the same type as advance_width and left_sidebearing in TransferGlyphFacts. A
  // sidebearing really needs the sign: a glyph that reaches left of its origin has a value such as
  // -12.
  std::int32_t advance_before = 0;
  std::int32_t advance_after = 0;
  // Advances and sidebearings have a flag each, matching the two separate switches in
  // TransferChoices, so one can be selected without the other.
  bool advance_selected = false;
  std::int32_t sidebearing_before = 0;
  std::int32_t sidebearing_after = 0;
  bool sidebearing_selected = false;

  static constexpr std::string_view json_name = "PlannedGlyphMetrics";
  static constexpr auto json_fields() {
    using json::field;
    using P = PlannedGlyphMetrics;
    return std::make_tuple(
        field("target_glyph_index", &P::target_glyph_index), field("target_name", &P::target_name),
        field("source_glyph_index", &P::source_glyph_index),
        field("advance_before", &P::advance_before), field("advance_after", &P::advance_after),
        field("advance_selected", &P::advance_selected),
        field("sidebearing_before", &P::sidebearing_before),
        field("sidebearing_after", &P::sidebearing_after),
        field("sidebearing_selected", &P::sidebearing_selected));
  }
};

// Line metrics belong to the whole font, so a plan holds one such record, in contrast to the list
// of per-glyph metrics.
struct PlannedLineMetrics {
  FamilyVerticalMetrics before;
  FamilyVerticalMetrics after;
  // The whole flag word is kept on both sides, so a change in one bit can be found by comparing
  // before with after: 64 and 192 differ by 128, which is bit 7.
  std::uint32_t fs_selection_before = 0;
  std::uint32_t fs_selection_after = 0;
  // One flag covers the vertical metrics and the flag word together; they cannot be selected apart
  // in this record.
  bool selected = false;

  static constexpr std::string_view json_name = "PlannedLineMetrics";
  static constexpr auto json_fields() {
    using json::field;
    using P = PlannedLineMetrics;
    return std::make_tuple(field("before", &P::before), field("after", &P::after),
                           field("fs_selection_before", &P::fs_selection_before),
                           field("fs_selection_after", &P::fs_selection_after),
                           field("selected", &P::selected));
  }
};

// The fixed-pitch value is a number and not a bool, as in the OpenType post table, where zero
// means proportional and non-zero means monospaced. Test it against zero, not against 1.
struct PlannedSpacingClassification {
  std::uint32_t is_fixed_pitch_before = 0;
  std::uint32_t is_fixed_pitch_after = 0;
  std::uint32_t panose_proportion_before = 0;
  std::uint32_t panose_proportion_after = 0;
  bool selected = false;

  static constexpr std::string_view json_name = "PlannedSpacingClassification";
  static constexpr auto json_fields() {
    using json::field;
    using P = PlannedSpacingClassification;
    return std::make_tuple(field("is_fixed_pitch_before", &P::is_fixed_pitch_before),
                           field("is_fixed_pitch_after", &P::is_fixed_pitch_after),
                           field("panose_proportion_before", &P::panose_proportion_before),
                           field("panose_proportion_after", &P::panose_proportion_after),
                           field("selected", &P::selected));
  }
};

// A finding is a code plus its parameters, with no finished message text of its own.
struct TransferIssue {
  std::string code;
  bool blocking = false;
  // An untyped JSON value, so its shape is not checked when the issue is read. Code that looks
  // inside must test for the members it wants.
  json::Json params;

  static constexpr std::string_view json_name = "TransferIssue";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("code", &TransferIssue::code),
                           field("blocking", &TransferIssue::blocking),
                           field("params", &TransferIssue::params));
  }
};

// The top-level record that parse_transfer_plan_response yields. It has no operator==, and several
// of its parts have none either, so unlike TransferMatchSet two plans cannot be compared directly.
struct TransferPlan {
  std::string source_sha256;
  std::string target_sha256;
  TransferChoices choices;
  TransferMatchSet matching;
  TransferScale scale;
  TransferKerningCounts kerning_counts;
  std::vector<TransferCategoryPlan> categories;
  // The three kerning parts stay generic JSON trees: they are carried to the page without this
  // side knowing their structure, so a change to that structure needs no change here.
  json::Json incoming_kerning;
  json::Json retained_target_kerning;
  json::Json expected_kerning;
  std::vector<PlannedGlyphMetrics> expected_metrics;
  PlannedLineMetrics expected_line_metrics;
  PlannedSpacingClassification expected_spacing;
  // Must be a list, but its entries may have any shape; the same holds for omissions.
  std::vector<json::Json> review;
  std::vector<json::Json> omissions;
  std::vector<TransferIssue> issues;
  std::string output_proposal;
  // Starts as false, so a plan that was never filled does not pass for a valid one. It is stored
  // separately from the blocking flags in issues, and nothing in this record derives one from the
  // other.
  bool valid = false;

  static constexpr std::string_view json_name = "TransferPlan";
  static constexpr auto json_fields() {
    using json::field;
    using P = TransferPlan;
    return std::make_tuple(
        field("source_sha256", &P::source_sha256), field("target_sha256", &P::target_sha256),
        field("choices", &P::choices), field("matching", &P::matching), field("scale", &P::scale),
        field("kerning_counts", &P::kerning_counts), field("categories", &P::categories),
        field("incoming_kerning", &P::incoming_kerning),
        field("retained_target_kerning", &P::retained_target_kerning),
        field("expected_kerning", &P::expected_kerning),
        field("expected_metrics", &P::expected_metrics),
        field("expected_line_metrics", &P::expected_line_metrics),
        field("expected_spacing", &P::expected_spacing), field("review", &P::review),
        field("omissions", &P::omissions), field("issues", &P::issues),
        field("output_proposal", &P::output_proposal), field("valid", &P::valid));
  }
};

}  // namespace brelvane
