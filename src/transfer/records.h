// The transfer workflow's face, glyph, choice and override records: produced by the engine or the
// page, checked for shape and integer widths only, and written back unchanged in meaning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "records/buffered.h"
#include "records/rights.h"
#include "records/vertical.h"

namespace brelvane {

// A non-negative integer kept as its decimal text: read from a string of ASCII digits (kept as
// given, leading zeros included) or from a JSON integer up to 2^64-1; written as a string.
struct DecimalIntegerString {
  // Text keeps all digits for a page that reads JSON numbers as doubles: those are exact only up
  // to 2^53, about 9.0e15, and a present-day time in nanoseconds is about 1.7e18. Equality
  // compares the text, so "7" and "007" differ.
  std::string digits;
  bool operator==(const DecimalIntegerString&) const = default;
};

inline constexpr std::string_view kDecimalIntegerStringError =
    "expected a non-negative integer or decimal integer string";

// One entry of a face's GDEF classification: the glyph name and its class.
struct GdefGlyphClass {
  std::string glyph;
  // Any 32-bit value is accepted; the range of classes is not checked here.
  std::uint32_t glyph_class = 0;
  bool operator==(const GdefGlyphClass&) const = default;
};

// What one glyph of a face brings to matching and metrics. The index holds only within its own
// face.
struct TransferGlyphFacts {
  std::uint32_t glyph_index = 0;
  std::string name;
  // A list, since several code points may map to one glyph; it is empty for a glyph that no code
  // point reaches.
  std::vector<std::uint32_t> unicode_points;
  std::int32_t advance_width = 0;
  std::int32_t left_sidebearing = 0;

  bool operator==(const TransferGlyphFacts&) const = default;

  static constexpr std::string_view json_name = "TransferGlyphFacts";
  static constexpr auto json_fields() {
    using json::field;
    using G = TransferGlyphFacts;
    return std::make_tuple(field("glyph_index", &G::glyph_index), field("name", &G::name),
                           field("unicode_points", &G::unicode_points),
                           field("advance_width", &G::advance_width),
                           field("left_sidebearing", &G::left_sidebearing));
  }
};

struct TransferFaceFacts {
  // Has to stay the first entry of the field table. The codec for this type counts on the first
  // slot being optional when it reports an empty array as length 1.
  std::optional<FontMetadataRights> rights;
  std::string face_id;
  std::string path;
  std::uint32_t face_index = 0;
  std::string source_format;
  std::string outline_flavour;
  std::uint32_t units_per_em = 0;
  std::string family_name;
  std::string style_name;
  std::string postscript_name;
  std::uint64_t file_size = 0;
  // Unlike file_size, which is a plain 64-bit integer, this is written as a string, whichever form
  // it was read from.
  DecimalIntegerString modified_ns;
  std::string source_sha256;
  std::vector<TransferGlyphFacts> glyphs;
  // Kept as a generic JSON tree, so its structure is neither checked nor interpreted when a face
  // is read.
  json::Json kerning_program;
  std::vector<std::string> capabilities;
  bool advances_transferable = false;
  bool sidebearings_transferable = false;
  FamilyVerticalMetrics vertical;
  std::uint32_t fs_selection = 0;
  // Each entry is a two-element array such as ["A",1], not an object, because its codec below
  // replaces the field table.
  std::vector<GdefGlyphClass> gdef_glyph_classes;
  bool has_dsig = false;
  std::uint32_t is_fixed_pitch = 0;
  std::uint32_t panose_proportion = 0;

  bool operator==(const TransferFaceFacts&) const = default;

  static constexpr std::string_view json_name = "TransferFaceFacts";
  static constexpr auto json_fields() {
    using json::field;
    using F = TransferFaceFacts;
    // Only rights is left out of the output when it has no value. The order also fixes which slot
    // a value fills when a face arrives as an array, so moving an entry changes how such input is
    // read.
    return std::make_tuple(
        json::field_omitted_when_absent("rights", &F::rights), field("face_id", &F::face_id),
        field("path", &F::path), field("face_index", &F::face_index),
        field("source_format", &F::source_format), field("outline_flavour", &F::outline_flavour),
        field("units_per_em", &F::units_per_em), field("family_name", &F::family_name),
        field("style_name", &F::style_name), field("postscript_name", &F::postscript_name),
        field("file_size", &F::file_size), field("modified_ns", &F::modified_ns),
        field("source_sha256", &F::source_sha256), field("glyphs", &F::glyphs),
        field("kerning_program", &F::kerning_program), field("capabilities", &F::capabilities),
        field("advances_transferable", &F::advances_transferable),
        field("sidebearings_transferable", &F::sidebearings_transferable),
        field("vertical", &F::vertical), field("fs_selection", &F::fs_selection),
        field("gdef_glyph_classes", &F::gdef_glyph_classes), field("has_dsig", &F::has_dsig),
        field("is_fixed_pitch", &F::is_fixed_pitch),
        field("panose_proportion", &F::panose_proportion));
  }
};

// Five independent switches, all off by default, so a default-built value asks for no transfer at
// all.
struct TransferChoices {
  bool explicit_kerning = false;
  bool class_kerning = false;
  bool advance_widths = false;
  bool sidebearings = false;
  bool line_metrics = false;

  bool operator==(const TransferChoices&) const = default;

  static constexpr std::string_view json_name = "TransferChoices";
  static constexpr auto json_fields() {
    using json::field;
    using C = TransferChoices;
    return std::make_tuple(
        field("explicit_kerning", &C::explicit_kerning), field("class_kerning", &C::class_kerning),
        field("advance_widths", &C::advance_widths), field("sidebearings", &C::sidebearings),
        field("line_metrics", &C::line_metrics));
  }
};

// A manual decision for one source glyph. The type allows a target index and excluded to be set
// together, so code that uses both must decide which one goes first.
struct TransferMatchOverride {
  std::uint32_t source_glyph_index = 0;
  // Absent means that no target is named; index 0 would name a real glyph.
  std::optional<std::uint32_t> target_glyph_index;
  bool excluded = false;
  // The indices are meaningful only for these two exact fonts. After either font changes, the same
  // number may point at another glyph, and the hashes make that visible.
  std::string source_sha256;
  std::string target_sha256;

  bool operator==(const TransferMatchOverride&) const = default;

  static constexpr std::string_view json_name = "TransferMatchOverride";
  static constexpr auto json_fields() {
    using json::field;
    using O = TransferMatchOverride;
    return std::make_tuple(
        field("source_glyph_index", &O::source_glyph_index),
        field("target_glyph_index", &O::target_glyph_index), field("excluded", &O::excluded),
        field("source_sha256", &O::source_sha256), field("target_sha256", &O::target_sha256));
  }
};

}  // namespace brelvane

namespace brelvane::json {

// These specialisations have to be visible before the codecs for these types are first used, so
// code that reads or writes the records needs this header and not just a forward declaration.
template <>
struct Codec<DecimalIntegerString> {
  static bool read(Reader& r, DecimalIntegerString& out);
  // Writes a string even if a number was read: 42 comes back as "42".
  static Status write(Sink& s, const DecimalIntegerString& v) { return write_string(s, v.digits); }
};

// A two-element array: the glyph name, then the class.
template <>
struct Codec<GdefGlyphClass> {
  static bool read(Reader& r, GdefGlyphClass& out);
  static Status write(Sink& s, const GdefGlyphClass& v);
};

// In the sequence form an empty array leaves the optional first slot to none and fails at the
// second one.
template <>
struct Codec<TransferFaceFacts> : RecordCodec<TransferFaceFacts> {
  // Replaces only the reading; writing is inherited from RecordCodec and follows the field table.
  static bool read(Reader& r, TransferFaceFacts& out);
};

}  // namespace brelvane::json
