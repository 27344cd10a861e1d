// Small family records for the tests.
#pragma once

#include <string>

#include "json/reader.h"

namespace brelvane::testing_support {

// A face with only its required members.
inline json::Json required_face(const std::string& id = "f1") {
  // Names and rights are left out so that tests can add just what they need. The angle is given as
  // the integer -12, which also exercises reading an integer into a floating point member; it is
  // written back as -12.0. Tests that compare against kRequiredFaceText depend on these exact
  // values, so the two must change together.
  return {
      {"face_id", id},
      {"path", "/fonts/" + id + ".otf"},
      {"face_index", 0},
      {"source_format", "otf"},
      {"vendor_id", "ACME"},
      {"units_per_em", 1000},
      {"vertical",
       {{"hhea_ascender", 800},
        {"hhea_descender", -200},
        {"hhea_line_gap", 0},
        {"typo_ascender", 750},
        {"typo_descender", -250},
        {"typo_line_gap", 90},
        {"win_ascent", 900},
        {"win_descent", 300}}},
      {"weight_class", 400},
      {"width_class", 5},
      {"fs_selection", 64},
      {"mac_style", 0},
      {"italic_angle", -12},
      {"slope_hint", "upright"},
      {"slope_evidence", {"post"}},
      {"slope_flags_missing", false},
      {"os2_version", 4},
      {"unicode_points", {65, 66}},
      {"glyph_names", {".notdef", "A"}},
      {"variable", false},
      {"source_sha256", "ab12"},
  };
}

inline json::Json rights_record() {
  // The outermost braces around the record and the check are needed: they make a list with one
  // object in it. Without them the value would be the object itself, and records and checks would
  // no longer be sequences.
  return {{"status", "ok"},
          {"records",
           {{{"kind", "license"},
             {"source", "name"},
             {"name_id", 13},
             {"platform_id", 3},
             {"encoding_id", 1},
             {"language_id", 1033},
             {"status", "present"},
             {"text", "OFL"},
             {"truncated", false}}}},
          {"checks", {{{"source", "os2"}, {"status", "ok"}}}},
          {"omitted", 0}};
}

// The compact text of required_face("f1") in declaration order, names absent, no rights.
inline const char* kRequiredFaceText =
    R"({"face_id":"f1","path":"/fonts/f1.otf","face_index":0,"source_format":"otf",)"
    R"("name_1":null,"name_2":null,"name_4":null,"name_6":null,"name_16":null,"name_17":null,)"
    R"("name_21":null,"name_22":null,"vendor_id":"ACME","units_per_em":1000,)"
    R"("vertical":{"hhea_ascender":800,"hhea_descender":-200,"hhea_line_gap":0,)"
    R"("typo_ascender":750,"typo_descender":-250,"typo_line_gap":90,"win_ascent":900,)"
    R"("win_descent":300},"weight_class":400,"width_class":5,"fs_selection":64,"mac_style":0,)"
    R"("italic_angle":-12.0,"slope_hint":"upright","slope_evidence":["post"],)"
    R"("slope_flags_missing":false,"os2_version":4,"unicode_points":[65,66],)"
    R"("glyph_names":[".notdef","A"],"variable":false,"source_sha256":"ab12"})";

// The same text for required_face(id).
inline std::string required_face_text(const std::string& id) {
  std::string text = kRequiredFaceText;
  // The id occurs twice in the text, as face_id and within path, and both must change: for "f2"
  // the path becomes "/fonts/f2.otf". The search resumes at the start of the replaced text, so the
  // id passed in must not contain "f1" itself.
  for (std::size_t at = text.find("f1"); at != std::string::npos; at = text.find("f1", at))
    text.replace(at, 2, id);
  return text;
}

}  // namespace brelvane::testing_support
