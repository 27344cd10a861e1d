#include "verbs/legacy.h"

#include <filesystem>

#include "build/type1_rebuild.h"
#include "formats/mac_font_file.h"
#include "io/file.h"
#include "outline/table_map.h"

namespace cindral {

namespace {

Error from_face_error(const FaceError& e) { return make_error(e.code, e.params); }

}  // namespace

bool is_legacy_format(const std::string& format) {
  return format == "pfb" || format == "pfa" || format == "lwfn" || format == "suitcase" ||
         format == "dfont";
}

std::string legacy_format_of(const std::string& path, const Error& load_error) {
  if (load_error.code == "unsupported_format") {
    std::string f = load_error.params.value("format", "");
    if (is_legacy_format(f)) return f;
  }
  if (load_error.code != "unsupported_format" && load_error.code != "empty_file") return "";
  std::filesystem::path p(path);
  std::error_code ec;
  bool companion =
      std::filesystem::is_regular_file(p.parent_path() / ("._" + p.filename().string()), ec);
  if (!companion) return "";
  // an AppleDouble companion also sits beside files that are no Mac fonts
  auto file = open_mac_font_file(p);
  if (!file && (file.error().code == "no_resource_fork" || file.error().code == "missing_outlines"))
    return "";
  return "suitcase";
}

Result<LegacyFont> open_legacy_font(const std::string& path, const std::string& format) {
  LegacyFont font;
  font.path = path;
  font.format = format;
  if (format == "pfb" || format == "pfa") {
    auto bytes = read_file(path);
    if (!bytes) return bytes.error();
    auto face = Type1Face::open(bytes.take(), std::filesystem::path(path));
    if (!face) return from_face_error(face.error());
    font.type1 = std::make_unique<Type1Face>(std::move(*face));
    return font;
  }
  auto file = open_mac_font_file(path);
  if (!file) return from_face_error(file.error());
  font.format = file->format();
  if (file->fonts.sfnts.empty()) {
    if (!file->fonts.type1) return make_error("missing_outlines");
    auto face = Type1Face::open(std::move(*file->fonts.type1), std::filesystem::path(path));
    if (!face) return from_face_error(face.error());
    font.type1 = std::make_unique<Type1Face>(std::move(*face));
    return font;
  }
  for (MacSfnt& s : file->fonts.sfnts) {
    auto loaded = load_font_bytes(std::move(s.data), path);
    if (!loaded) return loaded.error();
    for (const auto& face : (*loaded)->faces) {
      auto ok = check_face(face);
      if (!ok) return ok.error();
    }
    font.sfnts.push_back(loaded.take());
  }
  return font;
}

Result<std::unique_ptr<LoadedFont>> rebuilt_font(const Type1Face& face, OutlineFlavor flavor,
                                                 std::int64_t timestamp, Json* notes) {
  auto built = rebuild_type1(face, flavor, timestamp);
  if (!built) return from_face_error(built.error());
  if (notes) *notes = built->notes;
  auto loaded = load_font_bytes(outline::write_sfnt(built->tables), "");
  if (!loaded) return loaded.error();
  if ((*loaded)->faces.size() != 1) return make_error("rebuild_failed");
  auto ok = check_face((*loaded)->faces[0]);
  if (!ok) return ok.error();
  return loaded;
}

}  // namespace cindral
