// Recognises a font file by its content, never by its name.
#pragma once

#include <string>

#include "io/bytes.h"

namespace cindral {

// One of "otf", "ttf", "ttc", "woff", "woff2", "pfb", "pfa", "lwfn", "suitcase", "dfont",
// "unknown". A plain sfnt is "otf" when it holds CFF outlines, else "ttf"; collections of
// either kind are "ttc".
std::string detect_format(ByteSpan data);

}  // namespace cindral
