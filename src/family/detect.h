// The family_detect command: the page's faces go to the engine in a request file, and the
// engine's proposed family groups come back with their evidence.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/shell.h"
#include "engine/error.h"
#include "family/facts.h"

namespace brelvane {

struct FamilyPairEvidence {
  std::string left_id;
  std::string right_id;
  std::vector<std::string> name_prefix;
  double glyph_overlap = 0;
  std::optional<bool> vendor_match;
  bool upem_match = false;
  bool vertical_match = false;
  bool automatic_edge = false;

  static constexpr std::string_view json_name = "FamilyPairEvidence";
  static constexpr auto json_fields() {
    using json::field;
    using E = FamilyPairEvidence;
    return std::make_tuple(
        field("left_id", &E::left_id), field("right_id", &E::right_id),
        field("name_prefix", &E::name_prefix), field("glyph_overlap", &E::glyph_overlap),
        field("vendor_match", &E::vendor_match), field("upem_match", &E::upem_match),
        field("vertical_match", &E::vertical_match), field("automatic_edge", &E::automatic_edge));
  }
};

struct FamilyReleaseMarker {
  std::string face_id;
  std::string field;
  std::string marker;

  static constexpr std::string_view json_name = "FamilyReleaseMarker";
  static constexpr auto json_fields() {
    using M = FamilyReleaseMarker;
    return std::make_tuple(json::field("face_id", &M::face_id), json::field("field", &M::field),
                           json::field("marker", &M::marker));
  }
};

struct FamilyCandidate {
  std::string candidate_id;
  std::vector<std::string> face_ids;
  std::string suggested_family;
  std::string confidence;
  std::vector<FamilyPairEvidence> evidence;
  std::vector<FamilyReleaseMarker> release_markers;

  static constexpr std::string_view json_name = "FamilyCandidate";
  static constexpr auto json_fields() {
    using json::field;
    using C = FamilyCandidate;
    return std::make_tuple(field("candidate_id", &C::candidate_id), field("face_ids", &C::face_ids),
                           field("suggested_family", &C::suggested_family),
                           field("confidence", &C::confidence), field("evidence", &C::evidence),
                           field("release_markers", &C::release_markers));
  }
};

// {"faces": [...]} as a generic value: every object's members in ascending order of their names.
json::Json family_detect_request(const std::vector<FamilyFaceFacts>& faces);

// The engine's whole standard output: one array of candidates and nothing after it.
EngineResult<std::vector<FamilyCandidate>> parse_family_candidates(std::string text);

std::string family_candidates_answer(const std::vector<FamilyCandidate>& list);

// Writes the request file into `request_dir`, runs "family", "detect", its path, "--json", and
// removes the file again.
EngineResult<std::vector<FamilyCandidate>> family_detect(const std::string& request_dir,
                                                         const std::vector<FamilyFaceFacts>& faces);

// Dispatcher entry: argument `faces`.
void family_detect_command(Call& call);

}  // namespace brelvane
