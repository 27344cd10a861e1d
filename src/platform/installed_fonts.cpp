/*
 * Lists the installed fonts through fontconfig and resolves a PostScript name to a font, opening
 * the font file with FreeType when fontconfig has no usable name. Listing records each name found
 * that way in a map that resolving consults, so postscript_names() must run before resolve() for
 * such fonts to be found. Both use one configuration and one FreeType library, held until the
 * source is destroyed.
 */
#include "platform/installed_fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>

#include "base/utf8.h"

namespace brelvane::platform {

namespace {

// The string fontconfig hands back belongs to the pattern; the result is a copy and outlives it.
std::optional<std::string> pattern_text(FcPattern* pattern, const char* object) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch) return std::nullopt;
  return font_string_to_text(value);
}

int pattern_int(FcPattern* pattern, const char* object) {
  int value = 0;
  return FcPatternGetInteger(pattern, object, 0, &value) == FcResultMatch ? value : 0;
}

// The PostScript name FreeType reads from the face (named instance included) of a file.
std::optional<std::string> file_postscript_name(FT_Library library, FcPattern* pattern) {
  std::optional<std::string> file = pattern_text(pattern, FC_FILE);
  if (!library || !file) return std::nullopt;
  FT_Face face = nullptr;
  // The index also selects a named instance in its upper 16 bits: 65536 means face 0, first
  // instance.
  if (FT_New_Face(library, file->c_str(), FT_Long(pattern_int(pattern, FC_INDEX)), &face) != 0)
    return std::nullopt;
  const char* name = FT_Get_Postscript_Name(face);
  // Copied before FT_Done_Face, which frees the name along with the face.
  std::optional<std::string> out =
      name ? font_string_to_text(reinterpret_cast<const unsigned char*>(name)) : std::nullopt;
  FT_Done_Face(face);
  return out;
}

class FontconfigSource : public InstalledFontSource {
 public:
  FontconfigSource() : config_(FcInitLoadConfigAndFonts()) {
    // Without FreeType, names from fontconfig still work; only the file fallback yields none.
    if (FT_Init_FreeType(&freetype_) != 0) freetype_ = nullptr;
  }
  ~FontconfigSource() override {
    if (config_) FcConfigDestroy(config_);
    if (freetype_) FT_Done_FreeType(freetype_);
  }

  std::optional<std::vector<std::optional<std::string>>> postscript_names() override {
    if (!config_) return std::nullopt;
    FcPattern* all = FcPatternCreate();
    // Listed patterns carry only the properties requested here; the fallback needs the file and
    // index.
    FcObjectSet* objects = FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FILE, FC_INDEX, nullptr);
    FcFontSet* set = all && objects ? FcFontList(config_, all, objects) : nullptr;
    if (objects) FcObjectSetDestroy(objects);
    if (all) FcPatternDestroy(all);
    if (!set) return std::nullopt;
    std::vector<std::optional<std::string>> names;
    names.reserve(static_cast<std::size_t>(set->nfont));
    for (int i = 0; i < set->nfont; ++i) {
      std::optional<std::string> name = postscript_name(set->fonts[i]);
      // Nameless fonts keep their place as empty entries.
      names.push_back(name);
      // If two files give the same name, emplace keeps the first.
      if (name && !pattern_text(set->fonts[i], FC_POSTSCRIPT_NAME))
        from_file_.emplace(*name, pattern_text(set->fonts[i], FC_FILE));
    }
    FcFontSetDestroy(set);
    return names;
  }

  std::optional<ResolvedFont> resolve(const std::string& name) override {
    if (!config_) return std::nullopt;
    FcPattern* wanted = FcPatternCreate();
    if (!wanted) return std::nullopt;
    FcPatternAddString(wanted, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.c_str()));
    // FcFontMatch expects both substitutions to have been applied to the pattern first.
    FcConfigSubstitute(config_, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    FcPattern* font = FcFontMatch(config_, wanted, &result);
    FcPatternDestroy(wanted);
    if (!font) return std::nullopt;
    ResolvedFont out{postscript_name(font), pattern_text(font, FC_FULLNAME),
                     pattern_text(font, FC_FILE)};
    FcPatternDestroy(font);
    // A name read from a file that fontconfig does not match by name is that file's font.
    auto listed = from_file_.find(name);
    // FcFontMatch returns the nearest font, not necessarily the requested one. If "Foo-Bold" was
    // read from a file and the match is "Bar-Regular", the result becomes "Foo-Bold" with that
    // file's path and no display name.
    if (listed != from_file_.end() && out.postscript_name != name)
      out = ResolvedFont{name, std::nullopt, listed->second};
    return out;
  }

 private:
  // fontconfig's name, else the one in the font's file.
  std::optional<std::string> postscript_name(FcPattern* pattern) {
    std::optional<std::string> name = pattern_text(pattern, FC_POSTSCRIPT_NAME);
    return name ? name : file_postscript_name(freetype_, pattern);
  }

  FcConfig* config_;
  FT_Library freetype_ = nullptr;
  std::map<std::string, std::optional<std::string>> from_file_;
};

}  // namespace

std::unique_ptr<InstalledFontSource> system_font_source() {
  return std::make_unique<FontconfigSource>();
}

std::optional<std::string> font_string_to_text(const unsigned char* value) {
  if (!value) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  if (!is_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace brelvane::platform
