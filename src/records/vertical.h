// Line metrics of one face as the engine reports them: read, range-checked and written back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/record.h"
#include "records/buffered.h"
#include "records/request_fields.h"

namespace brelvane {

struct FamilyVerticalMetrics {
  std::int32_t hhea_ascender = 0;
  std::int32_t hhea_descender = 0;
  std::int32_t hhea_line_gap = 0;
  std::int32_t typo_ascender = 0;
  std::int32_t typo_descender = 0;
  std::int32_t typo_line_gap = 0;
  std::uint32_t win_ascent = 0;
  std::uint32_t win_descent = 0;

  bool operator==(const FamilyVerticalMetrics&) const = default;

  static constexpr std::string_view json_name = "FamilyVerticalMetrics";
  static constexpr auto json_fields() {
    using json::field;
    using V = FamilyVerticalMetrics;
    return std::make_tuple(
        field("hhea_ascender", &V::hhea_ascender), field("hhea_descender", &V::hhea_descender),
        field("hhea_line_gap", &V::hhea_line_gap), field("typo_ascender", &V::typo_ascender),
        field("typo_descender", &V::typo_descender), field("typo_line_gap", &V::typo_line_gap),
        field("win_ascent", &V::win_ascent), field("win_descent", &V::win_descent));
  }
};

std::optional<std::size_t> family_vertical_metrics_field_index(std::string_view name);

// From a value of the page's arguments; null fails like any other non-record value.
Result<FamilyVerticalMetrics> read_family_vertical_metrics(const json::Json& value);
// From buffered engine output, by the same rules.
Result<FamilyVerticalMetrics> read_vertical_metrics_content(BufferedValue value);

// The member "vertical" with the record.
Status write_request_vertical_field(RequestWriter& w, Open& obj, const FamilyVerticalMetrics& v);
// A member of the given name with the record, into an answer to the page (does not fail).
void write_response_vertical_field(json::Sink& answer, Open& obj, std::string_view name,
                                   const FamilyVerticalMetrics& v);

}  // namespace brelvane
