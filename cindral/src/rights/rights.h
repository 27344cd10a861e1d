// Embedded-rights records of a face: the rights strings of the name table (copyright,
// trademark, manufacturer, designer, description, URLs, licence), the CFF Copyright and Notice
// strings, and the notices archived in the meta table under the tag BVRN.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral {

// Texts longer than this many UTF-8 bytes are cut at a character boundary.
inline constexpr std::size_t kMaxRightsText = 16384;
// Records beyond this many are counted in `omitted`.
inline constexpr std::size_t kMaxRightsRecords = 256;

struct RightRecord {
  std::string kind;
  std::string source;  // "name", "cff_copyright", "cff_notice", "meta_bvrn_copyright", ...
  std::optional<std::uint32_t> name_id, platform_id, encoding_id, language_id;
  std::string status;  // "present" or "unreadable"
  std::optional<std::string> text;
  bool truncated = false;
  std::string raw_hex;  // the encoded bytes
};

struct RightCheck {
  std::string source;
  std::string status;  // "checked", "absent", "unreadable", "not_applicable"
};

struct Rights {
  std::string status;  // "present", "partial", "missing", "unreadable"
  std::vector<RightRecord> records;
  std::vector<RightCheck> checks;
  std::uint32_t omitted = 0;
};

Rights read_rights(const Face& face);

// The inspection record (members status, records, checks, omitted).
Json rights_json(const Rights& rights);
// The report's rights group for the name records (`cff` false) or the CFF and archived
// notices (`cff` true): status "checked" or "unreadable", records with text and raw_hex.
Json rights_group_json(const Rights& rights, bool cff);

// The CFF Top DICT strings Copyright and Notice, or an error for a damaged CFF table.
struct CffNotices {
  std::optional<std::string> copyright, notice;
  Bytes copyright_raw, notice_raw;
};
Result<CffNotices> read_cff_notices(ByteSpan cff);

std::string to_hex(ByteSpan bytes);

}  // namespace cindral
