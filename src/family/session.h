// The family session as the page holds it (faces, naming edits, the installed-font scan), read
// from the page's arguments and written as the engine's request file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"
#include "family/facts.h"
#include "family/installed.h"

namespace brelvane {

struct FamilyEdit {
  std::string face_id;
  std::string family_name;
  std::string style_name;

  bool operator==(const FamilyEdit&) const = default;

  static constexpr std::string_view json_name = "FamilyEdit";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("face_id", &FamilyEdit::face_id),
                           field("family_name", &FamilyEdit::family_name),
                           field("style_name", &FamilyEdit::style_name));
  }
};

Result<std::vector<FamilyEdit>> read_family_edits(const json::Json& value);

struct FamilySession {
  std::vector<FamilyFaceFacts> faces;
  std::vector<FamilyEdit> edits;
  std::optional<InstalledFontScan> installed_scan;

  bool operator==(const FamilySession&) const = default;

  static constexpr std::string_view json_name = "FamilySession";
  static constexpr auto json_fields() {
    using json::field;
    return std::make_tuple(field("faces", &FamilySession::faces),
                           json::field_read_by("edits", &FamilySession::edits, read_family_edits),
                           json::field_read_by("installed_scan", &FamilySession::installed_scan,
                                               read_installed_font_scan));
  }
};

Result<FamilySession> read_family_session(const json::Json& value);

// Serialises the session (faces, edits, installed_scan; null when absent) within the request
// limit, then writes it as a new request file "<prefix>-<pid>-<n>.json" in `dir`.
EngineResult<std::string> write_family_request_file(const std::string& dir, std::string_view prefix,
                                                    const FamilySession& session);

}  // namespace brelvane
