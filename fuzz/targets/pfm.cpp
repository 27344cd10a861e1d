// PFM sidecars: the header, extended metrics, width table and kerning pairs.
#include "formats/pfm_metrics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)cindral::parse_pfm(cindral::ByteSpan(data, size));
  return 0;
}
