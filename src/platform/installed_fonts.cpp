#include "platform/installed_fonts.h"

#include <fontconfig/fontconfig.h>

#include "base/utf8.h"

namespace brelvane::platform {

namespace {

std::optional<std::string> pattern_text(FcPattern* pattern, const char* object) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch) return std::nullopt;
  return font_string_to_text(value);
}

class FontconfigSource : public InstalledFontSource {
 public:
  FontconfigSource() : config_(FcInitLoadConfigAndFonts()) {}
  ~FontconfigSource() override {
    if (config_) FcConfigDestroy(config_);
  }

  std::optional<std::vector<std::optional<std::string>>> postscript_names() override {
    if (!config_) return std::nullopt;
    FcPattern* all = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_POSTSCRIPT_NAME, nullptr);
    FcFontSet* set = all && objects ? FcFontList(config_, all, objects) : nullptr;
    if (objects) FcObjectSetDestroy(objects);
    if (all) FcPatternDestroy(all);
    if (!set) return std::nullopt;
    std::vector<std::optional<std::string>> names;
    names.reserve(static_cast<std::size_t>(set->nfont));
    for (int i = 0; i < set->nfont; ++i)
      names.push_back(pattern_text(set->fonts[i], FC_POSTSCRIPT_NAME));
    FcFontSetDestroy(set);
    return names;
  }

  std::optional<ResolvedFont> resolve(const std::string& name) override {
    if (!config_) return std::nullopt;
    FcPattern* wanted = FcPatternCreate();
    if (!wanted) return std::nullopt;
    FcPatternAddString(wanted, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(config_, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    FcPattern* font = FcFontMatch(config_, wanted, &result);
    FcPatternDestroy(wanted);
    if (!font) return std::nullopt;
    ResolvedFont out{pattern_text(font, FC_POSTSCRIPT_NAME), pattern_text(font, FC_FULLNAME),
                     pattern_text(font, FC_FILE)};
    FcPatternDestroy(font);
    return out;
  }

 private:
  FcConfig* config_;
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
