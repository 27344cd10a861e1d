// Embedded-rights records of a face: carried unchanged between the engine and the page, checked
// only for shape and types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "records/buffered.h"

namespace brelvane {

// One rights entry. Kind, source and status are free strings, so a value unknown to this code
// passes through unchanged.
struct FontRightRecord {
  std::string kind;
  std::string source;
  // Optional, so that a missing id is not confused with the id 0; the same holds for the three ids
  // below.
  std::optional<std::uint32_t> name_id;
  std::optional<std::uint32_t> platform_id;
  std::optional<std::uint32_t> encoding_id;
  std::optional<std::uint32_t> language_id;
  std::string status;
  // None and an empty string are different values here, and the comparison below tells them apart.
  std::optional<std::string> text;
  bool truncated = false;

  bool operator==(const FontRightRecord&) const = default;

  static constexpr std::string_view json_name = "FontRightRecord";
  // The order is that of the members in the output and the one record_field_index counts in, so
  // "name_id" has index 2. A member left out of this list would be neither read nor written.
  static constexpr auto json_fields() {
    using json::field;
    using R = FontRightRecord;
    // The optional members use plain field, not the field_omitted_when_absent that InspectedFont
    // uses for its own.
    return std::make_tuple(field("kind", &R::kind), field("source", &R::source),
                           field("name_id", &R::name_id), field("platform_id", &R::platform_id),
                           field("encoding_id", &R::encoding_id),
                           field("language_id", &R::language_id), field("status", &R::status),
                           field("text", &R::text), field("truncated", &R::truncated));
  }
};

// Pairs a source with a status and carries no text of its own.
struct FontRightCheck {
  std::string source;
  std::string status;

  bool operator==(const FontRightCheck&) const = default;

  static constexpr std::string_view json_name = "FontRightCheck";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("source", &FontRightCheck::source),
                           field("status", &FontRightCheck::status));
  }
};

// The whole set for one face; InspectedFont holds it as an optional member.
struct FontMetadataRights {
  std::string status;
  std::vector<FontRightRecord> records;
  std::vector<FontRightCheck> checks;
  std::uint32_t omitted = 0;

  // Compares the lists element by element, so the same records in another order are not equal.
  bool operator==(const FontMetadataRights&) const = default;

  static constexpr std::string_view json_name = "FontMetadataRights";
  static constexpr auto json_fields() {
    using json::field;
    using R = FontMetadataRights;
    return std::make_tuple(field("status", &R::status), field("records", &R::records),
                           field("checks", &R::checks), field("omitted", &R::omitted));
  }
};

}  // namespace brelvane
