/*
 * Turns font bytes into one checked TransferFace. Loading comes first, then the refusal of formats
 * and collections, then the metric tables, and last the readers that need the face to own its
 * font: glyph names and code points, the kerning program, the kerning model and the outline check.
 * Opening by path adds the file's modification time to that same reading. The JSON of a face is
 * built from the finished face and relies on its names having been read once without error.
 */
#include "transfer/face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "io/file.h"
#include "naming/name_table.h"
#include "rights/rights.h"
#include "tables/glyph_names.h"
#include "transfer/shift.h"
#include "util/digest.h"

namespace cindral::transfer {

namespace {

struct FtLibrary {
  FT_Library lib = nullptr;
  FtLibrary() { FT_Init_FreeType(&lib); }
  ~FtLibrary() { FT_Done_FreeType(lib); }
};

// Glyph names and code points through FreeType, so glyf and CFF fonts read alike.
void read_repertoire(TransferFace& f) {
  // FreeType library objects are not to be used from two threads at once, so each thread keeps its
  // own until it ends.
  thread_local FtLibrary library;
  f.names.assign(f.num_glyphs, "");
  f.unicodes.assign(f.num_glyphs, {});
  FT_Face face = nullptr;
  ByteSpan data = f.font->data;
  // FreeType reads from these bytes in place and does not copy them, so the loaded font must
  // outlive the FT_Face. If FreeType refuses the data, names and code points stay empty and the
  // fallback below names the glyphs.
  if (FT_New_Memory_Face(library.lib, data.data(), FT_Long(data.size()), 0, &face) == 0) {
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
      FT_UInt gid = 0;
      FT_ULong cp = FT_Get_First_Char(face, &gid);
      // Glyph index 0 is FreeType's sign that the character map has ended. The range check keeps
      // an entry that points past the glyph count from writing outside the vector.
      while (gid != 0) {
        if (gid < f.num_glyphs) f.unicodes[gid].push_back(std::uint32_t(cp));
        cp = FT_Get_Next_Char(face, cp, &gid);
      }
    }
    if (FT_HAS_GLYPH_NAMES(face)) {
      f.has_names = true;
      char buf[256];
      for (std::uint32_t g = 0; g < f.num_glyphs; ++g) {
        // A failed lookup leaves an empty string. That, or a name that is not UTF-8 and so could
        // not go into JSON, leaves the glyph to the derived names below.
        if (FT_Get_Glyph_Name(face, g, buf, sizeof buf) != 0) buf[0] = 0;
        std::string n(buf);
        if (valid_utf8(ByteSpan(reinterpret_cast<const std::uint8_t*>(n.data()), n.size())))
          f.names[g] = n;
      }
    }
    FT_Done_Face(face);
  }
  // A glyph without a stored name gets the one derived from its code points, made unique.
  std::map<std::uint32_t, std::uint32_t> cmap;
  for (std::uint32_t g = 0; g < f.num_glyphs; ++g) {
    // The ascending order is a rule that glyph matching relies on: it intersects these lists,
    // searches them by halves and takes the front as the lowest code point.
    std::sort(f.unicodes[g].begin(), f.unicodes[g].end());
    for (std::uint32_t cp : f.unicodes[g]) cmap.emplace(cp, g);
  }
  const std::vector<std::string> derived = derived_glyph_names(f.num_glyphs, cmap);
  // Stored names are entered before any name is derived, so a derived one cannot repeat them.
  // Duplicates among the stored names stay as they are.
  std::set<std::string> taken;
  for (const auto& n : f.names)
    if (!n.empty()) taken.insert(n);
  for (std::uint32_t g = 0; g < f.num_glyphs; ++g) {
    if (!f.names[g].empty()) continue;
    std::string name = derived[g];
    // With "hyphen" and "hyphen_2" both taken, a further glyph derived as "hyphen" becomes
    // "hyphen_3".
    for (int k = 2; taken.count(name); ++k) name = derived[g] + "_" + std::to_string(k);
    taken.insert(name);
    f.names[g] = name;
  }
}

}  // namespace

Result<TransferFace> open_transfer_face(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes.error();
  auto f = read_transfer_face(bytes.take(), path);
  if (!f) return f;
  struct stat st{};
  // When stat fails, the "0" set by read_transfer_face stays. Nanoseconds since the epoch go past
  // 2^53, so text keeps digits that a double would lose.
  if (::stat(path.c_str(), &st) == 0)
    f->modified_ns = std::to_string(std::uint64_t(st.st_mtim.tv_sec) * 1000000000ull +
                                    std::uint64_t(st.st_mtim.tv_nsec));
  return f;
}

Result<TransferFace> read_transfer_face(Bytes bytes, const std::string& path) {
  TransferFace f;
  f.path = path;
  // Digest and size are taken here because the bytes are moved into the loader further down.
  f.sha256 = sha256_hex(bytes);
  f.file_size = bytes.size();
  f.modified_ns = "0";
  auto font = load_font_bytes(std::move(bytes), path);
  if (!font) {
    // A file that is no font at all keeps the reading code; a font of another format is told
    // to convert first.
    if (font.error().code == "unsupported_format" && font.error().params.contains("format") &&
        font.error().params["format"] != "unknown")
      return make_error("transfer_unsupported_format", font.error().params);
    return font.error();
  }
  if ((*font)->collection) return make_error("transfer_collection_unsupported");
  const std::string& format = (*font)->format;
  if (format != "otf" && format != "ttf")
    return make_error("transfer_unsupported_format", {{"format", format}});
  f.format = format;
  const Face& face = (*font)->faces.front();
  auto checked = check_face(face);
  if (!checked) return checked.error();
  if (face.has("fvar") || face.has("CFF2")) return make_error("transfer_variable_unsupported");
  auto head = read_head(face);
  if (!head) return head.error();
  auto glyphs = read_num_glyphs(face);
  if (!glyphs) return glyphs.error();
  auto hhea = read_hhea(face);
  if (!hhea) return hhea.error();
  auto hmtx = read_hmtx(face, *glyphs);
  if (!hmtx) return hmtx.error();
  auto os2 = read_os2(face);
  if (!os2) return os2.error();
  // The line metrics and selection flags below come from OS/2, so a face without it is refused.
  if (!*os2) return corrupt_table("OS/2", "missing");
  auto post = read_post(face);
  if (!post) return post.error();
  auto names = read_names(face);
  if (!names) return names.error();
  f.num_glyphs = *glyphs;
  f.units_per_em = head->units_per_em;
  // The plan divides by this value when it scales from source to target.
  if (f.units_per_em == 0) return corrupt_table("head", "units_per_em");
  f.hmtx = hmtx.take();
  const Os2Table& o = **os2;
  f.vertical.hhea_ascender = hhea->ascender;
  f.vertical.hhea_descender = hhea->descender;
  f.vertical.hhea_line_gap = hhea->line_gap;
  f.vertical.typo_ascender = o.typo_ascender;
  f.vertical.typo_descender = o.typo_descender;
  f.vertical.typo_line_gap = o.typo_line_gap;
  f.vertical.win_ascent = o.win_ascent;
  f.vertical.win_descent = o.win_descent;
  f.fs_selection = o.fs_selection;
  f.is_fixed_pitch = *post ? (*post)->is_fixed_pitch : 0;
  ByteSpan os2_data = face.table("OS/2");
  // PANOSE starts at byte 32 of OS/2 and the proportion is its fourth digit, hence byte 35; a
  // shorter table gives 0.
  f.panose_proportion = os2_data.size() > 35 ? os2_data[35] : 0;
  // The readers below go through f.face(), which dereferences f.font, so ownership has to move
  // before them. The local face reference stays valid because the loaded font itself does not
  // move.
  f.font = font.take();
  read_repertoire(f);
  f.program = read_kerning_program(f.face(), f.num_glyphs);
  f.kerning = KerningModel::read(f.face(), f.num_glyphs);
  f.outlines_fixed = shift_unsupported(f.face(), f.num_glyphs);
  return f;
}

Json face_facts_json(const TransferFace& f) {
  const Face& face = f.face();
  auto names = read_names(face).take();
  Json j = Json::object();
  j["rights"] = rights_json(read_rights(face));
  std::string id_text = f.sha256 + "\n" + f.path;
  // The id hashes digest and path together, so equal bytes at two paths get two ids. It is "f" and
  // 16 hex digits.
  j["face_id"] =
      "f" + sha256_hex(ByteSpan(reinterpret_cast<const std::uint8_t*>(id_text.data()),
                                id_text.size()))
                .substr(0, 16);
  j["path"] = f.path;
  j["face_index"] = 0;
  j["source_format"] = f.format;
  j["outline_flavour"] = f.truetype() ? "glyf" : "cff";
  j["units_per_em"] = f.units_per_em;
  // Name ids 16 and 17 are the typographic family and style; fonts without them fall back to ids 1
  // and 2.
  auto family = best_name(names, 16);
  if (!family) family = best_name(names, 1);
  auto style = best_name(names, 17);
  if (!style) style = best_name(names, 2);
  j["family_name"] = family.value_or("");
  j["style_name"] = style.value_or("");
  j["postscript_name"] = best_name(names, 6).value_or("");
  j["file_size"] = f.file_size;
  j["modified_ns"] = f.modified_ns;
  j["source_sha256"] = f.sha256;
  Json glyphs = Json::array();
  for (std::uint32_t g = 0; g < f.num_glyphs; ++g)
    glyphs.push_back(Json{{"glyph_index", g}, {"name", f.names[g]},
                          {"unicode_points", f.unicodes[g]},
                          {"advance_width", f.hmtx.advances[g]},
                          {"left_sidebearing", f.hmtx.lsbs[g]}});
  j["glyphs"] = std::move(glyphs);
  j["kerning_program"] = program_json(f.program);
  j["capabilities"] = f.program.capabilities;
  j["advances_transferable"] = true;
  j["sidebearings_transferable"] = !f.outlines_fixed.has_value();
  j["vertical"] = vertical_json(f.vertical);
  j["fs_selection"] = f.fs_selection;
  Json gdef = Json::array();
  for (const auto& [g, c] : read_gdef_classes(face, f.num_glyphs))
    gdef.push_back(Json::array({f.names[g], c}));
  j["gdef_glyph_classes"] = std::move(gdef);
  j["has_dsig"] = face.has("DSIG");
  j["is_fixed_pitch"] = f.is_fixed_pitch;
  j["panose_proportion"] = f.panose_proportion;
  return j;
}

}  // namespace cindral::transfer
