// Classic Mac resource maps (the data fork of a .dfont, the resource fork of a suitcase or an
// LWFN file) and the fonts they hold: 'sfnt' resources, and 'POST' resources as Type 1 data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "build/face_error.h"
#include "io/bytes.h"

namespace cindral {

struct MacResource {
  std::uint32_t type = 0;  // four ASCII bytes, big-endian
  std::int16_t id = 0;
  std::optional<std::string> name;  // Mac Roman bytes as stored
  std::uint8_t attributes = 0;
  ByteSpan data;  // inside the fork given to read_resource_map
};

// Lists every resource of a fork. A damaged map gives `corrupt_table` {table: "resource_map"}.
FaceResult<std::vector<MacResource>> read_resource_map(ByteSpan fork);

// True when the bytes start like a resource fork whose map lies within them.
bool looks_like_resource_fork(ByteSpan data);

struct MacSfnt {
  std::int16_t id = 0;
  std::optional<std::string> name;
  Bytes data;
};

struct MacFonts {
  std::vector<MacSfnt> sfnts;         // in resource-map order
  std::optional<Bytes> type1;         // the 'POST' resources assembled into one PFB
  std::vector<std::string> families;  // names of the 'FOND' resources
};

// The fonts of a fork. A fork holding neither 'sfnt' nor 'POST' resources gives
// `missing_outlines`; Type 1 data that does not assemble gives `rebuild_failed`.
FaceResult<MacFonts> read_mac_fonts(ByteSpan fork);

// Joins 'POST' resources (in id order) into PFB segments.
FaceResult<Bytes> assemble_post_resources(const std::vector<MacResource>& posts);

}  // namespace cindral
