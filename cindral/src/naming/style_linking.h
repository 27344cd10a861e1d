// Style linking: groups the faces of a run into families and makes the fields that link a
// family's styles (OS/2.fsSelection, head.macStyle, name IDs 1, 2, 4, 16, 17) agree with each
// face's weight and slope under the Regular/Italic/Bold/Bold Italic model.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral::naming {

// What one face should carry; `names` holds only the IDs whose text must change.
struct StyleLinkDecision {
  std::size_t family = 0;  // index of the face's family within the run, in order of first face
  std::uint16_t weight_class = 400;
  bool italic = false, bold = false;
  std::string family_name, style_name;        // typographic pair
  std::string legacy_family, legacy_style;    // name IDs 1 and 2 as they end up
  std::string full_name;                      // name ID 4 as it ends up
  std::optional<std::uint16_t> fs_selection;  // none when the face has no OS/2
  std::uint16_t mac_style = 0;
  std::map<std::uint16_t, std::string> names;
  bool fs_selection_changed = false, mac_style_changed = false;

  bool changed() const { return fs_selection_changed || mac_style_changed || !names.empty(); }
};

// One decision per face, in the order given. A face without head or name, or with a damaged
// one, gives corrupt_table naming it; so does a face whose family name says nothing.
Result<std::vector<StyleLinkDecision>> plan_style_linking(
    const std::vector<const TableMap*>& faces);

struct StyleLinkNote {
  std::string code;
  Json params = Json::object();
};

struct RelinkedTables {
  Bytes name, os2, head;              // os2 empty when the face has none
  std::optional<StyleLinkNote> note;  // set when anything changed
};

// The face's name, OS/2 and head tables with the decision applied; unchanged tables come back
// byte for byte, and every name record outside the changed IDs is kept as it is.
Result<RelinkedTables> apply_style_linking(const TableMap& face, const StyleLinkDecision& d);

}  // namespace cindral::naming
