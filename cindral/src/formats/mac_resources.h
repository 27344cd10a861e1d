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

// A 'FOND' resource: the font family record of a classic Mac suitcase.
struct MacFond {
  std::int16_t id = 0;
  std::optional<std::string> name;  // Mac Roman bytes as stored
  Bytes data;
};

struct MacFonts {
  std::vector<MacSfnt> sfnts;         // in resource-map order
  std::optional<Bytes> type1;         // the 'POST' resources assembled into one PFB
  std::vector<std::string> families;  // names of the 'FOND' resources
  std::vector<MacFond> fonds;         // in resource-map order
};

// A pair of the FOND kerning table: Mac character codes and the distance in ems.
struct MacKernPair {
  std::uint8_t first = 0, second = 0;
  double value = 0;
};

// The pairs of the FOND's kerning subtable for the style code `style` (bit 0 bold, bit 1
// italic); none when the FOND has no kerning table or no subtable of that style. Distances are
// 4.12 fixed-point ems; negative ones of FOND versions 0 and 1 are one's complement or sign and
// magnitude (both occur), read as whichever gives the smaller distance. A table that does not
// fit gives `corrupt_table` {table: "FOND", reason}.
FaceResult<std::vector<MacKernPair>> read_fond_kerning(ByteSpan fond, std::uint16_t style);

// The fonts of a fork. A fork holding neither 'sfnt' nor 'POST' resources gives
// `missing_outlines`; Type 1 data that does not assemble gives `rebuild_failed`.
FaceResult<MacFonts> read_mac_fonts(ByteSpan fork);

// Joins 'POST' resources (in id order) into PFB segments.
FaceResult<Bytes> assemble_post_resources(const std::vector<MacResource>& posts);

}  // namespace cindral
