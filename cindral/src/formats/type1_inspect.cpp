/*
 * Builds a LegacyFontFacts record from a Type 1 file or a classic Mac font file. A .pfb or .pfa is
 * read whole, opened as a Type1Face and summed up by type1_facts. A Mac file without sfnt
 * resources takes that same route with its Type 1 data; one that has them hands over their bytes
 * instead, and the Type 1 fields keep their defaults. Errors from opening pass through unchanged.
 */
#include "formats/type1_inspect.h"

#include "build/type1_description.h"
#include "formats/mac_font_file.h"
#include "io/file.h"
#include "outline/font_tables.h"

namespace cindral {
namespace {

constexpr std::uintmax_t kMaxType1Bytes = 64u << 20;

}  // namespace

LegacyFontFacts type1_facts(const Type1Face& face, const std::string& format) {
  const Type1Font& font = face.font();
  LegacyFontFacts f;
  f.format = format;
  f.glyph_count = face.glyph_count();
  f.kerning_pairs = static_cast<std::uint32_t>(face.kerning().size());
  f.kerning_source = face.kerning_source();
  f.units_per_em = static_cast<std::uint32_t>(font.units_per_em());
  Type1Style style = type1_style(font);
  f.family = style.typographic_family.empty() ? style.family : style.typographic_family;
  f.postscript_name = font.font_name;
  f.copyright = outline::cff_text_to_utf8(font.copyright);
  f.notice = outline::cff_text_to_utf8(font.notice);
  f.notes = face.notes();
  return f;
}

FaceResult<LegacyFontFacts> inspect_type1_file(const std::filesystem::path& path) {
  FileRead file = read_regular_file(path.string(), kMaxType1Bytes);
  // Tested before `ok`, so an oversized file is reported as unsupported rather than unreadable.
  if (file.too_large) return face_error("unsupported_format", {{"path", path.string()}});
  if (!file.ok) return face_error("unreadable_path", {{"path", path.string()}});
  auto face = Type1Face::open(std::move(file.data), path);
  if (!face) return face.error();
  return type1_facts(*face, face->font().container == Type1Container::pfb ? "pfb" : "pfa");
}

FaceResult<LegacyFontFacts> inspect_mac_font_file(const std::filesystem::path& path) {
  auto file = open_mac_font_file(path);
  if (!file) return file.error();
  // Without sfnt faces `type1` must hold a value, since it is dereferenced untested.
  if (file->fonts.sfnts.empty()) {
    auto face = Type1Face::open(std::move(*file->fonts.type1), path, file->fonts.fonds);
    if (!face) return face.error();
    return type1_facts(*face, file->format());
  }
  LegacyFontFacts f;
  f.format = file->format();
  f.faces = static_cast<std::uint32_t>(file->fonts.sfnts.size());
  f.tier.clear();
  for (MacSfnt& s : file->fonts.sfnts) f.sfnt_faces.push_back(std::move(s.data));
  return f;
}

}  // namespace cindral
