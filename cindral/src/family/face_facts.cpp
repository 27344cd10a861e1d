/*
 * Turns font files into the JSON records that family grouping works on. Opening comes first: the
 * bytes are hashed, loaded and checked, and what is refused leaves with an error code, so that
 * building the record can take its table reads without testing them. The record then gathers
 * names, metrics, style bits, a slope verdict with its evidence, and the character and glyph name
 * lists. The batch entry runs both steps per path and puts an error object in place of a record
 * that could not be made. The small readers at the end fetch typed members back out of such
 * records.
 */
#include "family/face_facts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>

#include "family/style_words.h"
#include "io/file.h"
#include "naming/name_table.h"
#include "rights/rights.h"
#include "tables/basic.h"
#include "util/digest.h"
#include "util/parallel.h"
#include "verify/facts.h"

namespace cindral::family {

namespace {

struct FtLibrary {
  FT_Library lib = nullptr;
  FtLibrary() { FT_Init_FreeType(&lib); }
  ~FtLibrary() { FT_Done_FreeType(lib); }
};

// Code points and glyph names as FreeType reads them, so glyf and CFF fonts are read alike.
void glyph_repertoire(ByteSpan sfnt, Json& points, Json& names) {
  // One library per thread, because FreeType does not allow faces to be opened and closed on a
  // shared library without locking.
  thread_local FtLibrary library;
  FT_Face face = nullptr;
  // FreeType reads from this memory without copying it, so the span must outlive the face. If the
  // open fails, both arrays stay as they were.
  if (FT_New_Memory_Face(library.lib, sfnt.data(), FT_Long(sfnt.size()), 0, &face) != 0) return;
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
    FT_UInt gid = 0;
    FT_ULong cp = FT_Get_First_Char(face, &gid);
    // FreeType reports the end of the character map with glyph index 0, not with a code point.
    while (gid != 0) {
      points.push_back(std::uint32_t(cp));
      cp = FT_Get_Next_Char(face, cp, &gid);
    }
  }
  if (FT_HAS_GLYPH_NAMES(face)) {
    char buf[256];
    for (FT_Long g = 0; g < face->num_glyphs; ++g) {
      // A failed lookup still pushes an empty string, as does a name that is not valid UTF-8, so
      // position g in the array stays glyph g.
      if (FT_Get_Glyph_Name(face, FT_UInt(g), buf, sizeof buf) != 0) buf[0] = 0;
      std::string n(buf);
      names.push_back(valid_utf8(ByteSpan(reinterpret_cast<const std::uint8_t*>(n.data()),
                                          n.size()))
                          ? n
                          : std::string());
    }
  }
  FT_Done_Face(face);
}

std::string printable_vendor(const std::string& v) {
  std::string out;
  for (char c : v) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  return out;
}

Json opt_json(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

Result<SourceFont> open_source(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes.error();
  return open_source_bytes(bytes.take(), path);
}

Result<SourceFont> open_source_bytes(Bytes bytes, const std::string& path) {
  SourceFont s;
  // The hash and the container blocks must be taken before the bytes are moved into the loader.
  s.sha256 = sha256_hex(bytes);
  s.blocks = read_container_blocks(bytes);
  auto font = load_font_bytes(std::move(bytes), path);
  if (!font) {
    // A file that is no font at all keeps the reading code; a font of another format is told
    // to convert first.
    if (font.error().code == "unsupported_format" && font.error().params.contains("format") &&
        font.error().params["format"] != "unknown")
      return make_error("family_unsupported_format", font.error().params);
    return font.error();
  }
  const std::string& f = (*font)->format;
  if ((*font)->collection) return make_error("family_collection_unsupported");
  if (f != "otf" && f != "ttf" && f != "woff" && f != "woff2")
    return make_error("family_unsupported_format", {{"format", f}});
  const Face& face = (*font)->faces.front();
  auto ok = check_face(face);
  if (!ok) return ok.error();
  if (face.has("fvar")) return make_error("family_variable_unsupported");
  // Must be refused here: face_facts dereferences the optional OS/2 record without a test.
  if (!face.has("OS/2")) return corrupt_table("OS/2", "missing");
  if (!face.has("name")) return corrupt_table("name", "missing");
  auto names = read_names(face);
  if (!names) return names.error();
  s.font = font.take();
  return s;
}

Json face_facts(const std::string& path, const SourceFont& source) {
  const Face& face = source.font->faces.front();
  auto names = read_names(face).take();
  auto head = read_head(face).take();
  auto hhea = read_hhea(face).take();
  auto os2 = **read_os2(face);
  auto post = read_post(face).take();
  double angle = post ? post->italic_angle : 0.0;

  Json j = Json::object();
  j["rights"] = rights_json(read_rights(face));
  // Hashes the file digest, a newline (the extra 1 in the size) and the path, then keeps 16 hex
  // digits. Identical files at two paths thus get different ids, and moving a file changes its id.
  j["face_id"] = "f" + sha256_hex(ByteSpan(reinterpret_cast<const std::uint8_t*>(
                                               (source.sha256 + "\n" + path).data()),
                                           source.sha256.size() + 1 + path.size()))
                           .substr(0, 16);
  j["path"] = path;
  // Fixed, like `variable` below, because opening refuses collections and fonts with an fvar
  // table.
  j["face_index"] = 0;
  j["source_format"] = source.font->format;
  // Indexed directly by name ID, so an ID added to kFamilyNameIds must stay below 23. IDs not read
  // remain empty.
  std::optional<std::string> n[23];
  for (auto id : kFamilyNameIds) {
    n[id] = best_name(names, id);
    j["name_" + std::to_string(id)] = opt_json(n[id]);
  }
  j["vendor_id"] = printable_vendor(os2.vendor_id);
  j["units_per_em"] = head.units_per_em;
  VerticalMetrics v;
  v.hhea_ascender = hhea.ascender, v.hhea_descender = hhea.descender,
  v.hhea_line_gap = hhea.line_gap;
  v.typo_ascender = os2.typo_ascender, v.typo_descender = os2.typo_descender,
  v.typo_line_gap = os2.typo_line_gap;
  v.win_ascent = os2.win_ascent, v.win_descent = os2.win_descent;
  j["vertical"] = vertical_json(v);
  j["weight_class"] = os2.weight_class;
  j["width_class"] = os2.width_class;
  j["fs_selection"] = os2.fs_selection;
  j["mac_style"] = head.mac_style;
  j["italic_angle"] = angle;

  // Slope: the style bits, the angle and the words of the style and full names.
  Json evidence = Json::array();
  bool fs_italic = os2.fs_selection & 1, fs_oblique = os2.fs_selection & (1 << 9),
       mac_italic = head.mac_style & 2;
  if (fs_italic) evidence.push_back("fs_selection_italic");
  if (fs_oblique) evidence.push_back("fs_selection_oblique");
  if (mac_italic) evidence.push_back("mac_style_italic");
  // The sign is ignored: -12 counts as slanted, -0.4 does not.
  if (std::fabs(angle) >= 0.5) evidence.push_back("italic_angle");
  // The names decide: a slope word in the style, full or PostScript name; a style name without
  // one says upright whatever the bits and the angle say. Only faces without style names are
  // read from the bits.
  std::optional<std::string> named;
  // The first name in this order that yields a slope wins; a name without one passes the question
  // to the next.
  for (auto id : {17, 2, 4, 6})
    if (n[id] && !named) named = parse_style(*n[id]).slope;
  bool styled = false;
  for (auto id : {17, 2})
    styled = styled || (n[id] && !collapse_spaces(*n[id]).empty());
  // An upright name is recorded only when it overrules bits or an angle, so the disagreement shows
  // in the evidence.
  if (named) evidence.push_back("name_" + *named);
  else if (styled && !evidence.empty()) evidence.push_back("name_upright");
  std::string hint = "upright";
  // With no slope word and no style name, fsSelection 0x201 gives "oblique", while an angle of -12
  // alone gives "italic".
  if (named) hint = *named;
  else if (!styled && !evidence.empty()) hint = fs_oblique ? "oblique" : "italic";
  // Has to follow the choice of hint: added earlier, this marker would make the list non-empty and
  // turn an unstyled upright face italic.
  if (evidence.empty()) evidence.push_back("no_slope_signal");
  j["slope_hint"] = hint;
  j["slope_evidence"] = evidence;
  // Only the two italic bits count here, so an oblique face with just bit 9 set still gives true.
  j["slope_flags_missing"] = hint != "upright" && !fs_italic && !mac_italic;
  j["os2_version"] = os2.version;
  Json points = Json::array(), glyphs = Json::array();
  glyph_repertoire(source.font->data, points, glyphs);
  j["unicode_points"] = std::move(points);
  j["glyph_names"] = std::move(glyphs);
  j["variable"] = false;
  j["source_sha256"] = source.sha256;
  return j;
}

Json inspect_family_paths(const std::vector<std::string>& paths) {
  Json out = Json::array();
  run_ordered<Json>(
      paths.size(),
      [&](std::size_t i) -> Json {
        auto s = open_source(paths[i]);
        if (!s) return Json{{"path", paths[i]}, {"error", s.error().code}, {"params", s.error().params}};
        return face_facts(paths[i], *s);
      },
      [&](std::size_t, Json& j) { out.push_back(std::move(j)); });
  return out;
}

// A missing key, a null and a value of another type all give the fallback.
std::string str_member(const Json& j, const char* key, const std::string& fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// An empty string is returned as a value, distinct from an absent or null member.
std::optional<std::string> opt_member(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it != j.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// A number stored as floating point, such as 400.0, is not converted and gives the fallback.
std::int64_t int_member(const Json& j, const char* key, std::int64_t fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

}  // namespace cindral::family
