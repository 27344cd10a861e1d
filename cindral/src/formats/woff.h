// WOFF 1.0 (zlib) and WOFF2 (the woff2 library) in both directions. Decoding gives the plain
// sfnt or collection bytes the container holds.
#pragma once

#include "io/bytes.h"
#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral {

// Largest sfnt a web font may decode to.
inline constexpr std::size_t kMaxDecodedBytes = 256u * 1024 * 1024;

// What a web font file of `size` bytes may decode to in all: no real font compresses anywhere
// near 64 to 1 as a whole, while a crafted zlib or Brotli stream inflates a thousandfold.
inline std::size_t max_decoded_bytes(std::size_t size) {
  return size > (kMaxDecodedBytes - (8u << 20)) / 64 ? kMaxDecodedBytes : (8u << 20) + 64 * size;
}

Result<Bytes> decode_woff(ByteSpan data);
// The extended metadata and private data blocks of a WOFF or WOFF2 file, which the sfnt inside
// does not hold.
struct ContainerBlocks {
  Bytes metadata;         // the decompressed XML
  Bytes metadata_stored;  // as stored, when it could not be decompressed (then not re-encoded)
  Bytes private_data;
  bool empty() const {
    return metadata.empty() && metadata_stored.empty() && private_data.empty();
  }
  bool operator==(const ContainerBlocks&) const = default;
};

// The blocks of a WOFF or WOFF2 file (by its signature); none for any other data.
ContainerBlocks read_container_blocks(ByteSpan file);
// Whether a web font file holds these metadata and private blocks (metadata that could not be
// decompressed is not re-encoded, so it is not looked for).
bool container_blocks_carried(const ContainerBlocks& blocks, ByteSpan file);
// For a report: {metadata (text, or null), metadata_base64 (when it is not UTF-8 or could not be
// decompressed), private_data_base64}; null when there are none.
Json container_blocks_json(const ContainerBlocks& blocks);

// `blocks` (when given) are written into the container.
Result<Bytes> encode_woff(const Face& face, const ContainerBlocks* blocks = nullptr);

Result<Bytes> decode_woff2(ByteSpan data);
// Encodes a plain sfnt or a collection.
Result<Bytes> encode_woff2(ByteSpan sfnt, const ContainerBlocks* blocks = nullptr);

}  // namespace cindral
