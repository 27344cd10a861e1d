// Line metrics of one face as the engine reports them: read, range-checked and written back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/record.h"
#include "records/buffered.h"

namespace brelvane {

// A default record is all zeros. The first six values are signed and may be negative; the two win
// values are unsigned.
struct FamilyVerticalMetrics {
  std::int32_t hhea_ascender = 0;
  std::int32_t hhea_descender = 0;
  std::int32_t hhea_line_gap = 0;
  std::int32_t typo_ascender = 0;
  std::int32_t typo_descender = 0;
  std::int32_t typo_line_gap = 0;
  std::uint32_t win_ascent = 0;
  std::uint32_t win_descent = 0;

  // Memberwise, so two records are equal only when all eight numbers match.
  bool operator==(const FamilyVerticalMetrics&) const = default;

  static constexpr std::string_view json_name = "FamilyVerticalMetrics";
  // Pairs each JSON key with its member. A member added to the struct but not here would take part
  // in comparison, yet would not be read or written.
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

}  // namespace brelvane
