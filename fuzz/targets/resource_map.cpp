// Classic Mac resource maps (a .dfont's data fork, a suitcase's resource fork) with the fonts
// they hold: sfnt resources, POST resources assembled into a PFB, FOND kerning.
#include "formats/mac_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cindral::ByteSpan fork(data, size);
  (void)cindral::looks_like_resource_fork(fork);
  auto fonts = cindral::read_mac_fonts(fork);
  if (!fonts) return 0;
  for (const auto& fond : fonts->fonds)
    for (std::uint16_t style = 0; style < 4; ++style)
      (void)cindral::read_fond_kerning(fond.data, style);
  return 0;
}
