// WOFF 1.0 (zlib) and WOFF2 (the woff2 library) in both directions. Decoding gives the plain
// sfnt or collection bytes the container holds.
#pragma once

#include "io/bytes.h"
#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral {

// Largest sfnt a web font may decode to.
inline constexpr std::size_t kMaxDecodedBytes = 512u * 1024 * 1024;

Result<Bytes> decode_woff(ByteSpan data);
Result<Bytes> encode_woff(const Face& face);

Result<Bytes> decode_woff2(ByteSpan data);
// Encodes a plain sfnt or a collection.
Result<Bytes> encode_woff2(ByteSpan sfnt);

}  // namespace cindral
