/*
 * Brings an input font from path or memory to parsed faces. load_font reads the file and passes
 * its bytes to load_font_bytes, which detects the format, unwraps WOFF data and parses the result.
 * check_face is a separate step that neither loader runs.
 */
#include "formats/load.h"

#include "formats/detect.h"
#include "formats/woff.h"
#include "io/file.h"
#include "tables/basic.h"

namespace cindral {

Status check_face(const Face& face) {
  auto head = read_head(face);
  if (!head) return head.error();
  // The glyph count has to come first, since read_hmtx takes it as an argument.
  auto n = read_num_glyphs(face);
  if (!n) return n.error();
  auto hmtx = read_hmtx(face, *n);
  if (!hmtx) return hmtx.error();
  auto os2 = read_os2(face);
  if (!os2) return os2.error();
  auto post = read_post(face);
  if (!post) return post.error();
  if (outline_kind(face) == OutlineKind::kNone) return make_error("missing_outlines");
  return ok_status();
}

Result<std::unique_ptr<LoadedFont>> load_font_bytes(Bytes bytes, const std::string& path) {
  auto font = std::make_unique<LoadedFont>();
  font->path = path;
  font->format = detect_format(bytes);
  const std::string& f = font->format;
  if (f == "woff") {
    auto sfnt = decode_woff(bytes);
    if (!sfnt) return sfnt.error();
    font->data = sfnt.take();
  } else if (f == "woff2") {
    auto sfnt = decode_woff2(bytes);
    if (!sfnt) return sfnt.error();
    font->data = sfnt.take();
  } else if (f == "otf" || f == "ttf" || f == "ttc") {
    font->data = std::move(bytes);
  } else {
    return make_error("unsupported_format", Json{{"format", f}});
  }
  // Parsed only after the bytes are in their final owner, because the faces point into them.
  auto faces = parse_faces(font->data);
  if (!faces) return faces.error();
  font->faces = faces.take();
  // Tested on the unwrapped bytes, so a collection inside WOFF2 sets the flag while the format
  // stays "woff2".
  font->collection = font->data.size() >= 4 && Reader(font->data).u32() == kCollectionTag;
  return font;
}

Result<std::unique_ptr<LoadedFont>> load_font(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes.error();
  return load_font_bytes(bytes.take(), path);
}

}  // namespace cindral
