// Type 1 fonts: PFB segments, PFA hex and binary eexec, the decrypted Private dictionary and
// charstrings, drawn as the rebuild draws them.
#include "../fuzz_support.h"
#include "formats/type1_face.h"
#include "formats/type1_font.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::scratch();
  cindral::ByteSpan in(data, size);
  (void)cindral::split_type1_segments(in);
  (void)cindral::parse_type1(in);
  auto face = cindral::Type1Face::open(cindral::Bytes(data, data + size));
  if (!face) return 0;
  fuzz::NullPen pen;
  std::uint32_t n = std::min<std::uint32_t>(face->glyph_count(), 4096);
  for (std::uint32_t g = 0; g < n; ++g) (void)face->draw(g, pen);
  return 0;
}
