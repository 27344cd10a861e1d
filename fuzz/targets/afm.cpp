// AFM sidecars: metrics, character lines and kerning pairs.
#include "formats/afm_metrics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)cindral::parse_afm(cindral::ByteSpan(data, size));
  return 0;
}
