// The facts of one font face as the family workflow carries them: produced by the engine, shown
// by the page and handed back to the engine, checked for shape and types only.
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

struct FamilyFaceFacts {
  std::optional<FontMetadataRights> rights;
  std::string face_id;
  std::string path;
  std::uint32_t face_index = 0;
  std::string source_format;
  std::optional<std::string> name_1;
  std::optional<std::string> name_2;
  std::optional<std::string> name_4;
  std::optional<std::string> name_6;
  std::optional<std::string> name_16;
  std::optional<std::string> name_17;
  std::optional<std::string> name_21;
  std::optional<std::string> name_22;
  std::string vendor_id;
  std::uint32_t units_per_em = 0;
  FamilyVerticalMetrics vertical;
  std::uint32_t weight_class = 0;
  std::uint32_t width_class = 0;
  std::uint32_t fs_selection = 0;
  std::uint32_t mac_style = 0;
  double italic_angle = 0;
  std::string slope_hint;
  std::vector<std::string> slope_evidence;
  bool slope_flags_missing = false;
  std::uint32_t os2_version = 0;
  std::vector<std::uint32_t> unicode_points;
  std::vector<std::string> glyph_names;
  bool variable = false;
  std::string source_sha256;

  bool operator==(const FamilyFaceFacts&) const = default;

  static constexpr std::string_view json_name = "FamilyFaceFacts";
  static constexpr auto json_fields() {
    using json::field;
    using F = FamilyFaceFacts;
    return std::make_tuple(
        json::field_omitted_when_absent("rights", &F::rights), field("face_id", &F::face_id),
        field("path", &F::path), field("face_index", &F::face_index),
        field("source_format", &F::source_format), field("name_1", &F::name_1),
        field("name_2", &F::name_2), field("name_4", &F::name_4), field("name_6", &F::name_6),
        field("name_16", &F::name_16), field("name_17", &F::name_17), field("name_21", &F::name_21),
        field("name_22", &F::name_22), field("vendor_id", &F::vendor_id),
        field("units_per_em", &F::units_per_em), field("vertical", &F::vertical),
        field("weight_class", &F::weight_class), field("width_class", &F::width_class),
        field("fs_selection", &F::fs_selection), field("mac_style", &F::mac_style),
        field("italic_angle", &F::italic_angle), field("slope_hint", &F::slope_hint),
        field("slope_evidence", &F::slope_evidence),
        field("slope_flags_missing", &F::slope_flags_missing),
        field("os2_version", &F::os2_version), field("unicode_points", &F::unicode_points),
        field("glyph_names", &F::glyph_names), field("variable", &F::variable),
        field("source_sha256", &F::source_sha256));
  }
};

// From a value of the page's arguments; the failure is the reader's bare message.
Result<std::vector<FamilyFaceFacts>> read_family_face_facts_list(const json::Json& value);
// From one buffered element of the engine's answer.
Result<FamilyFaceFacts> read_family_face_facts_content(BufferedValue value);

// One object, members in declaration order; fails only with the sink's own error.
Status write_family_face_facts(json::Sink& out, const FamilyFaceFacts& face);

}  // namespace brelvane

namespace brelvane::json {

// The sequence form counts an empty array as holding the first (optional) slot, so it reports
// length 1.
template <>
struct Codec<FamilyFaceFacts> : RecordCodec<FamilyFaceFacts> {
  static bool read(Reader& r, FamilyFaceFacts& out) {
    Kind k;
    if (!r.peek(k)) return false;
    if (k == Kind::array) {
      Reader probe = r;
      bool first = true, more = true;
      if (probe.begin_array() && probe.next_element(first, more) && !more) {
        r = std::move(probe);
        return r.fail("invalid length 1, expected " + expected() + " with " +
                      std::to_string(count) + " elements");
      }
    }
    return RecordCodec<FamilyFaceFacts>::read(r, out);
  }
};

}  // namespace brelvane::json
