// Opens an input font of any sfnt-based container: the file is read, recognised by content,
// unwrapped from WOFF or WOFF2, and its faces parsed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral {

struct LoadedFont {
  std::string path;
  std::string format;  // as detect_format names it
  bool collection = false;
  Bytes data;  // the sfnt or collection bytes the faces point into
  std::vector<Face> faces;
};

// Reads and parses a file. Type 1 and Mac resource files are recognised but give
// unsupported_format here.
Result<std::unique_ptr<LoadedFont>> load_font(const std::string& path);
// The same for bytes already in memory (the format is detected from them).
Result<std::unique_ptr<LoadedFont>> load_font_bytes(Bytes bytes, const std::string& path);

// Checks the tables every face needs (head, maxp, hhea, hmtx, outlines) so that later
// readers only meet data that fits.
Status check_face(const Face& face);

}  // namespace cindral
