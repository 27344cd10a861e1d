// Classic Mac font files on disk: a .dfont keeps its resource map in the data fork; a suitcase
// or an LWFN file keeps it in the resource fork, read from the AppleDouble companion "._<name>".
#pragma once

#include <filesystem>
#include <string>

#include "build/face_error.h"
#include "formats/mac_resources.h"

namespace cindral {

enum class MacFileKind { dfont, suitcase, lwfn };

struct MacFontFile {
  MacFileKind kind = MacFileKind::suitcase;
  MacFonts fonts;
  // "dfont", "suitcase" or "lwfn".
  std::string format() const;
};

// Reads the resource map of the file: the data fork of a .dfont, else the resource fork, else a
// data fork that is itself a resource map. `no_resource_fork` {path} when a fork is needed and
// there is none; `unreadable_path` {path} when the file cannot be read.
FaceResult<MacFontFile> open_mac_font_file(const std::filesystem::path& path);

}  // namespace cindral
