// WOFF 1.0: the table directory, zlib streams and the metadata and private blocks.
#include "formats/woff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cindral::ByteSpan in(data, size);
  (void)cindral::container_blocks_json(cindral::read_container_blocks(in));
  auto sfnt = cindral::decode_woff(in);
  if (sfnt) (void)cindral::parse_faces(*sfnt);
  return 0;
}
