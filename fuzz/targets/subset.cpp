// The cut of a subset and an instance before convert writes a face: HarfBuzz's subsetter and
// instancer on a mutated font, then our kern, MVAR and cvar steps. The last byte picks the
// selection and the instance.
#include "../fuzz_support.h"
#include "formats/load.h"
#include "subset/prepare.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  fuzz::scratch();
  const std::uint8_t options = data[size - 1];
  auto font = cindral::load_font_bytes(cindral::Bytes(data, data + size - 1), "fuzz.ttf");
  if (!font) return 0;
  static const char* kInstances[] = {"Medium", "Black", "wght=700", "wght=1000"};
  cindral::subset::PrepareOptions prepare;
  if (options & 1) prepare.subset = "U+0020-007E,U+00C0-00FF";
  if (options & 2) prepare.instance = kInstances[(options >> 2) & 3];
  if (!prepare.subset && !prepare.instance) prepare.instance = "Regular";
  for (std::uint32_t i = 0; i < (*font)->faces.size() && i < 4; ++i) {
    if (!cindral::check_face((*font)->faces[i])) continue;
    if (prepare.instance && !(*font)->faces[i].has("fvar")) continue;
    (void)cindral::subset::prepare_source(**font, i, prepare);
  }
  return 0;
}
