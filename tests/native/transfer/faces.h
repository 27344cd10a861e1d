// Small transfer records for the tests.
#pragma once

#include <string>

#include "json/reader.h"

namespace brelvane::testing_support {

// A face with every required member and no rights.
inline json::Json transfer_face(const std::string& id = "s") {
  // Braces holding only name and value pairs become an object and other braces an array, so {65}
  // is [65]. A lone {"A", 1} inside braces would turn into an object with a member A, which is why
  // gdef_glyph_classes spells out Json::array at both levels. The id reaches three members: "t"
  // gives face_id "t", path "/fonts/t.otf" and source_sha256 "t-sha".
  return {
      {"face_id", id},
      {"path", "/fonts/" + id + ".otf"},
      {"face_index", 0},
      {"source_format", "otf"},
      {"outline_flavour", "cff"},
      {"units_per_em", 1000},
      {"family_name", "Acme"},
      {"style_name", "Regular"},
      {"postscript_name", "Acme-Regular"},
      {"file_size", 1234},
      {"modified_ns", "0042"},
      {"source_sha256", id + "-sha"},
      {"glyphs",
       {{{"glyph_index", 1},
         {"name", "A"},
         {"unicode_points", {65}},
         {"advance_width", 600},
         {"left_sidebearing", -10}}}},
      {"kerning_program", {{"pairs", {{"A", "V", -50}}}}},
      {"capabilities", {"gpos"}},
      {"advances_transferable", true},
      {"sidebearings_transferable", false},
      {"vertical",
       {{"hhea_ascender", 800},
        {"hhea_descender", -200},
        {"hhea_line_gap", 0},
        {"typo_ascender", 750},
        {"typo_descender", -250},
        {"typo_line_gap", 90},
        {"win_ascent", 900},
        {"win_descent", 300}}},
      {"fs_selection", 64},
      {"gdef_glyph_classes", json::Json::array({json::Json::array({"A", 1})})},
      {"has_dsig", false},
      {"is_fixed_pitch", 0},
      {"panose_proportion", 3},
  };
}

// The compact text of transfer_face(id) in wire order.
inline std::string transfer_face_text(const std::string& id = "s") {
  // Written by hand because dump() sorts members by name, which is not the wire order. A change to
  // transfer_face() has to be repeated here. The id is pasted in unescaped, so it must hold no
  // quote or backslash.
  return R"({"face_id":")" + id + R"(","path":"/fonts/)" + id +
         R"(.otf","face_index":0,"source_format":"otf","outline_flavour":"cff",)"
         R"("units_per_em":1000,"family_name":"Acme","style_name":"Regular",)"
         R"("postscript_name":"Acme-Regular","file_size":1234,"modified_ns":"0042",)"
         R"("source_sha256":")" +
         id +
         R"(-sha","glyphs":[{"glyph_index":1,"name":"A","unicode_points":[65],)"
         R"("advance_width":600,"left_sidebearing":-10}],)"
         R"("kerning_program":{"pairs":[["A","V",-50]]},"capabilities":["gpos"],)"
         R"("advances_transferable":true,"sidebearings_transferable":false,)"
         R"("vertical":{"hhea_ascender":800,"hhea_descender":-200,"hhea_line_gap":0,)"
         R"("typo_ascender":750,"typo_descender":-250,"typo_line_gap":90,"win_ascent":900,)"
         R"("win_descent":300},"fs_selection":64,"gdef_glyph_classes":[["A",1]],)"
         R"("has_dsig":false,"is_fixed_pitch":0,"panose_proportion":3})";
}

// Leaves out language_id on purpose of the comparison with kRightsText, where the same record
// shows it as null.
inline json::Json rights_record() {
  return {{"status", "present"},
          {"records",
           {{{"kind", "licence"},
             {"source", "name"},
             {"name_id", 13},
             {"platform_id", 3},
             {"encoding_id", 1},
             {"status", "present"},
             {"text", "OFL"},
             {"truncated", false}}}},
          {"checks", {{{"source", "name"}, {"status", "ok"}}}},
          {"omitted", 0}};
}

// The answered form of rights_record(): members in wire order, and the absent language_id written
// out as null.
inline const char* kRightsText =
    R"({"status":"present","records":[{"kind":"licence","source":"name","name_id":13,)"
    R"("platform_id":3,"encoding_id":1,"language_id":null,"status":"present","text":"OFL",)"
    R"("truncated":false}],"checks":[{"source":"name","status":"ok"}],"omitted":0})";

// The values alternate between true and false, so exchanging two neighbouring choices changes the
// text that is compared.
inline json::Json transfer_choices() {
  return {{"explicit_kerning", true},
          {"class_kerning", false},
          {"advance_widths", true},
          {"sidebearings", false},
          {"line_metrics", true}};
}

// The two faces differ only in the members built from the id, enough to show which one landed in
// source and which in target. There is no output_dir here.
inline json::Json transfer_session() {
  return {{"source", transfer_face("s")},
          {"target", transfer_face("t")},
          {"choices", transfer_choices()},
          {"overrides", json::Json::array()}};
}

// The request file of transfer_session().
inline std::string transfer_session_text() {
  // The faces and choices keep their wire order, and output_dir, absent from the session, is
  // written as null.
  return R"({"source":)" + transfer_face_text("s") + R"(,"target":)" + transfer_face_text("t") +
         R"(,"choices":{"explicit_kerning":true,"class_kerning":false,"advance_widths":true,)"
         R"("sidebearings":false,"line_metrics":true},"overrides":[],"output_dir":null})";
}

}  // namespace brelvane::testing_support
