#include "verbs/inspect.h"

#include "formats/load.h"
#include "kerning/pairs.h"
#include "rights/rights.h"
#include "tables/basic.h"
#include "util/parallel.h"
#include "verify/facts.h"

namespace cindral {

std::string tier_for(const std::string& source_format, bool cff_outlines,
                     const std::string& target) {
  if (source_format == "pfb" || source_format == "pfa" || source_format == "lwfn" ||
      source_format == "suitcase")
    return "rebuild";
  if (target == "woff" || target == "woff2") return "repack";
  if (target == "otf") return cff_outlines ? "repack" : "redraw";
  return cff_outlines ? "redraw" : "repack";
}

Json inspect_path(const std::string& path) {
  auto fail = [&](const Error& e) {
    return Json{{"path", path}, {"error", e.code}, {"params", e.params}};
  };
  auto font = load_font(path);
  if (!font) return fail(font.error());
  for (const auto& face : (*font)->faces) {
    auto ok = check_face(face);
    if (!ok) return fail(ok.error());
  }
  const Face& face = (*font)->faces.front();
  auto head = read_head(face);
  auto n = read_num_glyphs(face);
  auto os2 = read_os2(face);
  auto kerning = read_kerning(face, *n);
  if (!kerning) return fail(kerning.error());
  bool cff = outline_kind(face) == OutlineKind::kCff;
  const std::string& format = (*font)->format;

  Json j = Json::object();
  j["rights"] = rights_json(read_rights(face));
  j["path"] = path;
  j["format"] = format;
  j["glyph_count"] = *n;
  j["kerning_pairs"] = kerning->pairs.size();
  j["kerning_source"] = kerning->source;
  j["units_per_em"] = head->units_per_em;
  j["family"] = face_family(face);
  j["postscript_name"] = face_postscript_name(face);
  j["fs_type"] = *os2 ? (*os2)->fs_type : 0;
  if ((*font)->collection) j["faces"] = (*font)->faces.size();
  j["tiers"] = Json{{"otf", tier_for(format, cff, "otf")},
                    {"ttf", tier_for(format, cff, "ttf")},
                    {"woff", tier_for(format, cff, "woff")},
                    {"woff2", tier_for(format, cff, "woff2")}};
  return j;
}

Json inspect_paths(const std::vector<std::string>& paths) {
  Json out = Json::array();
  run_ordered<Json>(
      paths.size(), [&](std::size_t i) { return inspect_path(paths[i]); },
      [&](std::size_t, Json& j) { out.push_back(std::move(j)); });
  return out;
}

}  // namespace cindral
