// Fonts of every sfnt container: plain sfnt, collections, WOFF and WOFF2, then the facts that
// inspect and verification read from each face.
#include "formats/load.h"
#include "kerning/pairs.h"
#include "verify/facts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto font = cindral::load_font_bytes(cindral::Bytes(data, data + size), "fuzz.ttf");
  if (!font) return 0;
  for (std::uint32_t i = 0; i < (*font)->faces.size(); ++i) {
    const cindral::Face& face = (*font)->faces[i];
    if (!cindral::check_face(face)) continue;
    (void)cindral::read_facts((*font)->data, face, i);
  }
  return 0;
}
