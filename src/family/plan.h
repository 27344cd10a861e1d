// The family_plan command: the session goes to the engine in a request file, and the engine's
// naming plan comes back to the page with its members in a fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/shell.h"
#include "engine/error.h"
#include "family/session.h"
#include "json/record.h"

namespace brelvane {

// Every record of the plan refuses an array form with surplus values as trailing characters.
struct FamilyDerivedNames {
  std::string name_1;
  std::string name_2;
  std::string name_4;
  std::string name_6;
  std::string name_16;
  std::string name_17;
  // Only these two may be absent; the other six are plain strings and have no separate state for a
  // missing name.
  std::optional<std::string> name_21;
  std::optional<std::string> name_22;

  // A static member belongs to this record alone: the flag of FamilyPlan does not reach the
  // records inside it, so a new nested record needs its own.
  static constexpr bool json_surplus_values_trail = true;
  static constexpr std::string_view json_name = "FamilyDerivedNames";
  static constexpr auto json_fields() {
    using json::field;
    using N = FamilyDerivedNames;
    // The JSON names and their order come from this tuple, not from the declarations above. A
    // member added to the record without an entry here would keep its default after parsing and be
    // lacking in the page's answer.
    return std::make_tuple(field("name_1", &N::name_1), field("name_2", &N::name_2),
                           field("name_4", &N::name_4), field("name_6", &N::name_6),
                           field("name_16", &N::name_16), field("name_17", &N::name_17),
                           field("name_21", &N::name_21), field("name_22", &N::name_22));
  }
};

// Used at two levels: in FamilyDerivedFace for a single face and in FamilyPlan for the plan as a
// whole.
struct FamilyIssue {
  // A string and not an enum, so a code unknown to this program is still passed on as it came.
  std::string code;
  // May name no face, one or several; the ids are not compared with the faces of the plan.
  std::vector<std::string> face_ids;
  // Held as a general JSON value, so its shape can differ from one code to another without a
  // change to this record.
  json::Json params;
  bool blocking = false;

  static constexpr bool json_surplus_values_trail = true;
  static constexpr std::string_view json_name = "FamilyIssue";
  static constexpr auto json_fields() {
    using json::field;
    using I = FamilyIssue;
    return std::make_tuple(field("code", &I::code), field("face_ids", &I::face_ids),
                           field("params", &I::params), field("blocking", &I::blocking));
  }
};

// Holds the engine's results for one face and computes nothing. The family_name and style_name
// members stand beside names as separate values, and nothing here checks that they agree.
struct FamilyDerivedFace {
  std::string face_id;
  std::string path;
  std::string family_name;
  std::string style_name;
  FamilyDerivedNames names;
  // The type admits 0 to 4294967295 and no narrower range is set here. The zero is only the value
  // before reading.
  std::uint32_t weight_class = 0;
  std::uint32_t width_class = 0;
  std::string slope;
  std::vector<std::string> non_wws;
  // This and mac_style pass through as whole numbers; no bit of them is tested or changed on the
  // way to the page.
  std::uint32_t fs_selection = 0;
  std::uint32_t mac_style = 0;
  std::vector<FamilyIssue> issues;

  static constexpr bool json_surplus_values_trail = true;
  static constexpr std::string_view json_name = "FamilyDerivedFace";
  static constexpr auto json_fields() {
    using json::field;
    using F = FamilyDerivedFace;
    return std::make_tuple(field("face_id", &F::face_id), field("path", &F::path),
                           field("family_name", &F::family_name),
                           field("style_name", &F::style_name), field("names", &F::names),
                           field("weight_class", &F::weight_class),
                           field("width_class", &F::width_class), field("slope", &F::slope),
                           field("non_wws", &F::non_wws), field("fs_selection", &F::fs_selection),
                           field("mac_style", &F::mac_style), field("issues", &F::issues));
  }
};

// Has weight, width and slope members of its own beside the face_id, so a style can be read
// without finding its FamilyDerivedFace. The two sets of values are not compared.
struct FamilyMenuStyle {
  std::string face_id;
  std::string style;
  std::string postscript_name;
  std::uint32_t weight_class = 0;
  std::uint32_t width_class = 0;
  std::string slope;

  static constexpr bool json_surplus_values_trail = true;
  static constexpr std::string_view json_name = "FamilyMenuStyle";
  static constexpr auto json_fields() {
    using json::field;
    using S = FamilyMenuStyle;
    return std::make_tuple(field("face_id", &S::face_id), field("style", &S::style),
                           field("postscript_name", &S::postscript_name),
                           field("weight_class", &S::weight_class),
                           field("width_class", &S::width_class), field("slope", &S::slope));
  }
};

// Serves both the typographic and the legacy menu of FamilyPlan, so a change to its members alters
// both in the page's answer.
struct FamilyMenu {
  std::string family;
  std::vector<FamilyMenuStyle> styles;

  static constexpr bool json_surplus_values_trail = true;
  static constexpr std::string_view json_name = "FamilyMenu";
  static constexpr auto json_fields() {
    return std::make_tuple(json::field("family", &FamilyMenu::family),
                           json::field("styles", &FamilyMenu::styles));
  }
};

// The proposed side is made of plain strings, while the conflicting side is optional throughout.
struct PostScriptCollision {
  std::string postscript_name;
  std::string source_kind;
  std::string proposed_face_id;
  std::string proposed_path;
  // This and the two members below can each be absent without the others, so test each one before
  // use.
  std::optional<std::string> conflicting_face_id;
  std::optional<std::string> conflicting_path;
  std::optional<std::string> conflicting_display_label;

  static constexpr bool json_surplus_values_trail = true;
  static constexpr std::string_view json_name = "PostScriptCollision";
  static constexpr auto json_fields() {
    using json::field;
    using C = PostScriptCollision;
    return std::make_tuple(
        field("postscript_name", &C::postscript_name), field("source_kind", &C::source_kind),
        field("proposed_face_id", &C::proposed_face_id), field("proposed_path", &C::proposed_path),
        field("conflicting_face_id", &C::conflicting_face_id),
        field("conflicting_path", &C::conflicting_path),
        field("conflicting_display_label", &C::conflicting_display_label));
  }
};

struct FamilyPlan {
  std::vector<FamilyDerivedFace> faces;
  std::vector<FamilyMenu> typographic_menu;
  std::vector<FamilyMenu> legacy_menu;
  std::vector<FamilyIssue> issues;
  std::vector<PostScriptCollision> collisions;
  // A plain string and not InstalledFontScanStatus, so it is not held to that enum's three names
  // and does not take its object form.
  std::string installed_scan_status;
  // Taken from the engine's output and not worked out from the blocking flags of the issues; a
  // plan built by hand stays invalid until this is set.
  bool valid = false;

  static constexpr bool json_surplus_values_trail = true;
  static constexpr std::string_view json_name = "FamilyPlan";
  static constexpr auto json_fields() {
    using json::field;
    using P = FamilyPlan;
    return std::make_tuple(
        field("faces", &P::faces), field("typographic_menu", &P::typographic_menu),
        field("legacy_menu", &P::legacy_menu), field("issues", &P::issues),
        field("collisions", &P::collisions),
        field("installed_scan_status", &P::installed_scan_status), field("valid", &P::valid));
  }
};

// The engine's whole standard output: one plan and nothing after it.
EngineResult<FamilyPlan> parse_family_plan(std::string text);

// Writes from the record and not from the engine's text, so only members known to the records
// above reach the page, apart from what params holds.
std::string family_plan_answer(const FamilyPlan& plan);

// Writes the session's request file into `request_dir`, runs "family", "plan", its path,
// "--json", and removes the file again.
EngineResult<FamilyPlan> family_plan(const std::string& request_dir, const FamilySession& session);

// Dispatcher entry: argument `session`.
void family_plan_command(Call& call);

}  // namespace brelvane
