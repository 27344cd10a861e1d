// The report rows of one repaired face: each planned name, class and bit field before and after,
// and what the repair had to leave alone (the other OS/2, head and name fields, the other
// tables), read from the source and from the written copy.
#pragma once

#include "family/plan.h"
#include "sfnt/sfnt.h"

namespace cindral {

struct FamilyProperties {
  Json rows = Json::array();  // {key, before, after, verdict, preserved?}
  bool changed = false;       // some planned field differs from the source
};

FamilyProperties family_properties(const Face& source, const Face& written,
                                   const family::PlannedFace& plan, bool woff2);

}  // namespace cindral
