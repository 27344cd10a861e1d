// The inspect command: the engine's facts, conversion tiers and rights per font file, or an
// error record per path it cannot inspect, re-written to the page in a fixed member order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/shell.h"
#include "engine/error.h"
#include "json/record.h"
#include "records/buffered.h"
#include "records/rights.h"

namespace brelvane {

struct Tiers {
  std::string otf;
  std::string ttf;
  std::string woff;
  std::string woff2;

  bool operator==(const Tiers&) const = default;

  static constexpr std::string_view json_name = "Tiers";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("otf", &Tiers::otf), field("ttf", &Tiers::ttf),
                           field("woff", &Tiers::woff), field("woff2", &Tiers::woff2));
  }
};

struct InspectedFont {
  std::optional<FontMetadataRights> rights;
  std::string path;
  std::string format;
  std::uint32_t glyph_count = 0;
  std::uint32_t kerning_pairs = 0;
  std::string kerning_source;
  std::uint32_t units_per_em = 0;
  std::string family;
  std::string postscript_name;
  std::uint32_t fs_type = 0;
  std::optional<std::uint32_t> faces;
  Tiers tiers;

  static constexpr std::string_view json_name = "InspectedFont";
  static constexpr auto json_fields() {
    using json::field;
    using json::field_omitted_when_absent;
    using F = InspectedFont;
    return std::make_tuple(
        field_omitted_when_absent("rights", &F::rights), field("path", &F::path),
        field("format", &F::format), field("glyph_count", &F::glyph_count),
        field("kerning_pairs", &F::kerning_pairs), field("kerning_source", &F::kerning_source),
        field("units_per_em", &F::units_per_em), field("family", &F::family),
        field("postscript_name", &F::postscript_name), field("fs_type", &F::fs_type),
        field_omitted_when_absent("faces", &F::faces), field("tiers", &F::tiers));
  }
};

struct InspectedError {
  std::string path;
  std::string error;
  json::Json params;

  static constexpr std::string_view json_name = "InspectedError";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("path", &InspectedError::path),
                           field("error", &InspectedError::error),
                           field("params", &InspectedError::params));
  }
};

// One element of the answer, untagged: read as InspectedFont first, InspectedError second.
using Inspected = std::variant<InspectedFont, InspectedError>;

Result<InspectedError> read_inspected_error_content(BufferedValue value);

// The engine's whole standard output to the list of elements, or unreadable_payload with the
// reader's message and position.
EngineResult<std::vector<Inspected>> parse_inspected(std::string text);

// One InspectedError as an object; inside an array pass its state.
void write_inspected_error(json::Sink& answer, const InspectedError& e, json::Open* array = nullptr);
// The compact answer to the page: an array of the elements in the engine's order.
std::string inspected_answer(const std::vector<Inspected>& list);

// "inspect", the paths in order, "--json".
std::vector<std::string> inspect_arguments(const std::vector<std::string>& paths);

// Dispatcher entry: argument `paths`.
void inspect_command(Call& call);

}  // namespace brelvane
