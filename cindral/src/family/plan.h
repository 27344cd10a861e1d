// The naming plan of a family session: for every face the family and style names (the user's
// edit, else its own), the name IDs 1, 2, 4, 6, 16, 17, 21 and 22 they give under the
// Regular/Italic/Bold/Bold Italic model, weight and width classes, fsSelection and macStyle;
// the typographic and legacy menus those names make; issues; and PostScript name collisions
// within the batch and against the installed-font scan.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/result.h"

namespace cindral::family {

struct PlannedFace {
  Json facts;
  std::string face_id, path, family, style, slope;
  std::map<std::uint16_t, std::optional<std::string>> names;  // the eight IDs
  std::set<std::uint16_t> unwritten;  // IDs the face lacks and the repair does not add
  bool bold = false;
  std::uint16_t weight_class = 400, width_class = 5, fs_selection = 0, mac_style = 0;
  std::vector<std::string> non_wws;
  Json issues = Json::array();
};

struct FamilyPlanResult {
  std::vector<PlannedFace> faces;
  Json plan;  // the FamilyPlan record
  bool valid = true;
};

struct PlanOptions {
  // Faces whose file is re-read and compared with its digest (all when unset).
  bool check_sources = true;
  std::set<std::string> changed;  // face ids already known to have changed
};

// Reads the session ({faces, edits, installed_scan}); a malformed one gives
// invalid_family_request {reason}.
Result<FamilyPlanResult> plan_family(const Json& session, const PlanOptions& options = {});

}  // namespace cindral::family
