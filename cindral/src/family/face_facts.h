// The family record of one face: where it comes from, its naming strings, the metrics and style
// bits from which families are grouped and named, its glyph repertoire and the engine's
// reading of its slope. Faces are read from static sfnt fonts (otf, ttf, woff, woff2).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "formats/load.h"
#include "formats/woff.h"
#include "util/result.h"

namespace cindral::family {

// The name IDs the family records carry, in their order.
inline constexpr std::uint16_t kFamilyNameIds[] = {1, 2, 4, 6, 16, 17, 21, 22};

struct SourceFont {
  std::string sha256;  // of the file as stored
  std::unique_ptr<LoadedFont> font;
  ContainerBlocks blocks;  // of a WOFF or WOFF2 file
};

// Reads a source file and checks that it is a face the family repair works on. Codes: the
// reading codes, family_unsupported_format {format}, family_collection_unsupported,
// family_variable_unsupported, corrupt_table {table "OS/2", reason "missing"}.
Result<SourceFont> open_source(const std::string& path);
// The same for a file already read.
Result<SourceFont> open_source_bytes(Bytes bytes, const std::string& path);

// The FamilyFaceFacts record of the face of `source` (members in their fixed order).
Json face_facts(const std::string& path, const SourceFont& source);

// One element of the inspection answer per path: a face record or an error record.
Json inspect_family_paths(const std::vector<std::string>& paths);

// Accessors of a face record as the page sends it back; a missing or mistyped member gives the
// fallback.
std::string str_member(const Json& j, const char* key, const std::string& fallback = "");
std::optional<std::string> opt_member(const Json& j, const char* key);
std::int64_t int_member(const Json& j, const char* key, std::int64_t fallback = 0);

}  // namespace cindral::family
