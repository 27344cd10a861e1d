/*
 * Recognizes Type 1 and classic Mac font files and opens them into a form the font verbs can use.
 * legacy_format_of is asked after the ordinary loader has failed, and its answer is passed to
 * open_legacy_font, which fills either the Type 1 face or the list of sfnt fonts. A Type 1 face
 * can then go through rebuilt_font, which builds sfnt tables, adds kerning on request and loads
 * the bytes back, so that callers get the same LoadedFont as for any other font.
 */
#include "verbs/legacy.h"

#include <algorithm>
#include <filesystem>

#include "build/type1_rebuild.h"
#include "kerning/rebuilt_kerning.h"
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
  // For fonts/Foo this looks for fonts/._Foo. The error_code overload makes a failed lookup count
  // as no companion instead of throwing.
  bool companion =
      std::filesystem::is_regular_file(p.parent_path() / ("._" + p.filename().string()), ec);
  if (!companion) return "";
  // an AppleDouble companion also sits beside files that are no Mac fonts
  auto file = open_mac_font_file(p);
  // Only these two errors mean the companion holds no fonts. Any other failure still answers
  // "suitcase", so that open_legacy_font meets the same damage and reports it.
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
  // The format read from the file itself replaces the one the caller passed in.
  font.format = file->format();
  // The sfnt resources take precedence; Type 1 data is used only when there are none.
  if (file->fonts.sfnts.empty()) {
    if (!file->fonts.type1) return make_error("missing_outlines");
    auto face = Type1Face::open(std::move(*file->fonts.type1), std::filesystem::path(path),
                                file->fonts.fonds);
    if (!face) return from_face_error(face.error());
    font.type1 = std::make_unique<Type1Face>(std::move(*face));
    return font;
  }
  for (MacSfnt& s : file->fonts.sfnts) {
    auto loaded = load_font_bytes(std::move(s.data), path);
    if (!loaded) return loaded.error();
    for (const auto& face : (*loaded)->faces) {
      // One face that fails its check fails the whole file.
      auto ok = check_face(face);
      if (!ok) return ok.error();
    }
    font.sfnts.push_back(loaded.take());
  }
  return font;
}

Result<std::unique_ptr<LoadedFont>> rebuilt_font(const Type1Face& face, OutlineFlavor flavor,
                                                 std::int64_t timestamp, Json* notes,
                                                 const RebuildKerning* kerning) {
  auto built = rebuild_type1(face, flavor, timestamp);
  if (!built) return from_face_error(built.error());
  // This replaces what the caller had in `notes`; the kerning notes are appended to it further
  // down.
  if (notes) *notes = built->notes;
  if (kerning && !face.kerning().empty()) {
    std::vector<KernPair> pairs;
    pairs.reserve(face.kerning().size());
    for (const KerningPair& k : face.kerning()) pairs.push_back({k.left, k.right, k.value});
    // The stable sort keeps pairs with equal glyphs in their listed order, so the unique step
    // keeps the first value given: (5,7,-40), (3,9,-10), (5,7,-20) becomes (3,9,-10), (5,7,-40).
    std::stable_sort(pairs.begin(), pairs.end(), [](const KernPair& a, const KernPair& b) {
      return a.left != b.left ? a.left < b.left : a.right < b.right;
    });
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](const KernPair& a, const KernPair& b) {
                              return a.left == b.left && a.right == b.right;
                            }),
                pairs.end());
    auto written = write_rebuilt_kerning(pairs, kerning->compress, kerning->legacy_kern);
    if (!written) return written.error();
    if (!written->gpos.empty()) built->tables[outline::tag("GPOS")] = std::move(written->gpos);
    if (!written->kern.empty()) built->tables[outline::tag("kern")] = std::move(written->kern);
    if (notes)
      for (auto& n : written->notes) notes->push_back(std::move(n));
  }
  auto loaded = load_font_bytes(outline::write_sfnt(built->tables), "");
  if (!loaded) return loaded.error();
  if ((*loaded)->faces.size() != 1) return make_error("rebuild_failed");
  auto ok = check_face((*loaded)->faces[0]);
  if (!ok) return ok.error();
  return loaded;
}

}  // namespace cindral
