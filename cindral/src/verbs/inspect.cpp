/*
 * Builds one JSON record per font path, each in a child process of its own, and gathers them into
 * an array. A path first goes through the ordinary loader; when that refuses it, the error decides
 * whether it is opened as a legacy font instead. The face is then described from its sfnt tables
 * or, for Type 1 data, from the Type 1 facts plus a temporary rebuild. A failure becomes a record
 * as well, so a bad path still has its element.
 */
#include "verbs/inspect.h"

#include "formats/load.h"
#include "formats/type1_inspect.h"
#include "kerning/model.h"
#include "rights/rights.h"
#include "tables/basic.h"
#include "util/isolated.h"
#include "util/parallel.h"
#include "verbs/legacy.h"
#include "verify/facts.h"

namespace cindral {

// Type 1 sources are settled first, as they are rebuilt for every target. Web targets keep
// whatever outlines the font has, so only the desktop targets look at cff_outlines: a TrueType
// face gives "redraw" for otf and "repack" for ttf, a CFF face the reverse.
std::string tier_for(const std::string& source_format, bool cff_outlines,
                     const std::string& target) {
  if (source_format == "pfb" || source_format == "pfa" || source_format == "lwfn" ||
      source_format == "type1")
    return "rebuild";
  if (target == "woff" || target == "woff2") return "repack";
  if (target == "otf") return cff_outlines ? "repack" : "redraw";
  return cff_outlines ? "redraw" : "repack";
}

namespace {

Json tiers_json(const std::string& format, bool cff) {
  return Json{{"otf", tier_for(format, cff, "otf")},
              {"ttf", tier_for(format, cff, "ttf")},
              {"woff", tier_for(format, cff, "woff")},
              {"woff2", tier_for(format, cff, "woff2")}};
}

// The record of an sfnt font: the figures of its first face; `faces` when there are several.
Json inspect_sfnt(const std::string& path, const std::string& format, const Face& face,
                  std::optional<std::size_t> faces) {
  // The face must already have passed check_face, as it has on both routes from inspect_path: the
  // results read here are dereferenced without a test.
  auto head = read_head(face);
  auto n = read_num_glyphs(face);
  auto os2 = read_os2(face);
  KerningModel kerning = KerningModel::read(face, *n);
  bool cff = outline_kind(face) == OutlineKind::kCff;

  Json j = Json::object();
  j["rights"] = rights_json(read_rights(face));
  j["path"] = path;
  j["format"] = format;
  j["glyph_count"] = *n;
  j["kerning_pairs"] = kerning.count();
  j["kerning_source"] = kerning.source();
  j["units_per_em"] = head->units_per_em;
  j["family"] = face_family(face);
  j["postscript_name"] = face_postscript_name(face);
  j["fs_type"] = *os2 ? (*os2)->fs_type : 0;
  if (faces) j["faces"] = *faces;
  j["tiers"] = tiers_json(format, cff);
  return j;
}

// Type 1 facts; the rights are those of the face rebuilt with CFF outlines, which carry its
// notices.
Result<Json> inspect_type1(const std::string& path, const std::string& format,
                           const Type1Face& face) {
  LegacyFontFacts facts = type1_facts(face, format);
  // The rebuilt font serves only to read the rights and is dropped on return, hence the fixed
  // timestamp 0 and no kerning.
  auto rebuilt = rebuilt_font(face, OutlineFlavor::cff, 0);
  if (!rebuilt) return rebuilt.error();
  Json j = Json::object();
  j["rights"] = rights_json(read_rights((*rebuilt)->faces[0]));
  j["path"] = path;
  j["format"] = facts.format;
  j["glyph_count"] = facts.glyph_count;
  j["kerning_pairs"] = facts.kerning_pairs;
  j["kerning_source"] = facts.kerning_source;
  j["units_per_em"] = facts.units_per_em;
  j["family"] = facts.family;
  j["postscript_name"] = facts.postscript_name;
  j["fs_type"] = facts.fs_type;
  j["tiers"] = tiers_json("type1", true);
  return j;
}

}  // namespace

Json inspect_path(const std::string& path) {
  auto fail = [&](const Error& e) {
    return Json{{"path", path}, {"error", e.code}, {"params", e.params}};
  };
  auto font = load_font(path);
  // A font that loaded is not asked about legacy formats; only a load error can lead there.
  std::string legacy_format = font ? "" : legacy_format_of(path, font.error());
  if (!legacy_format.empty()) {
    auto legacy = open_legacy_font(path, legacy_format);
    if (!legacy) return fail(legacy.error());
    if (legacy->type1) {
      auto j = inspect_type1(path, legacy->format, *legacy->type1);
      return j ? j.take() : fail(j.error());
    }
    // One file may hold several sfnt resources, each with its own faces, so the count is summed
    // over all of them.
    std::size_t faces = 0;
    for (const auto& f : legacy->sfnts) faces += f->faces.size();
    return inspect_sfnt(path, legacy->format, legacy->sfnts.front()->faces.front(),
                        faces > 1 ? std::optional<std::size_t>(faces) : std::nullopt);
  }
  if (!font) return fail(font.error());
  for (const auto& face : (*font)->faces) {
    auto ok = check_face(face);
    if (!ok) return fail(ok.error());
  }
  std::optional<std::size_t> faces;
  if ((*font)->collection) faces = (*font)->faces.size();
  return inspect_sfnt(path, (*font)->format, (*font)->faces.front(), faces);
}

namespace {

// A path is read in a child process: a library that crashes on it fails that path alone.
Json inspect_path_isolated(const std::string& path) {
  IsolatedRun run = run_isolated_speaking([&](const auto& send) {
    // CBOR carries a path that is not UTF-8 as it is
    send(Json::to_cbor(inspect_path(path)));
  });
  // Strict parsing without exceptions turns damaged or truncated output into a discarded value,
  // which is no object and so ends in the error record below, as does a child that died.
  Json j = run.completed ? Json::from_cbor(run.said, true, false) : Json();
  if (j.is_object()) return j;
  return Json{{"path", path},
              {"error", "unsupported_format"},
              {"params", {{"reason", run.death.empty() ? "isolated" : run.death}}}};
}

}  // namespace

Json inspect_paths(const std::vector<std::string>& paths) {
  Json out = Json::array();
  run_ordered<Json>(
      paths.size(), [&](std::size_t i) { return inspect_path_isolated(paths[i]); },
      [&](std::size_t, Json& j) { out.push_back(std::move(j)); });
  return out;
}

}  // namespace cindral
