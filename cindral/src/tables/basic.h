// Readers of the fixed-layout tables: head, maxp, hhea, hmtx, OS/2, post. Each checks its span
// and gives corrupt_table naming the table when the data does not fit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sfnt/sfnt.h"
#include "util/result.h"

namespace cindral {

struct HeadTable {
  std::uint32_t flags = 0;
  std::uint16_t units_per_em = 0;
  std::uint16_t mac_style = 0;
  std::int16_t index_to_loc_format = 0;
};

struct HheaTable {
  std::int16_t ascender = 0, descender = 0, line_gap = 0;
  std::uint16_t number_of_hmetrics = 0;
};

struct HmtxTable {
  std::vector<std::uint16_t> advances;  // one per glyph
  std::vector<std::int16_t> lsbs;       // one per glyph
};

struct Os2Table {
  std::uint16_t version = 0, weight_class = 0, width_class = 0, fs_type = 0, fs_selection = 0;
  std::int16_t typo_ascender = 0, typo_descender = 0, typo_line_gap = 0;
  std::uint16_t win_ascent = 0, win_descent = 0;
  std::string vendor_id;
};

struct PostTable {
  double italic_angle = 0;
  std::uint32_t is_fixed_pitch = 0;
};

Error corrupt_table(const std::string& table, const std::string& reason);

Result<HeadTable> read_head(const Face& face);
Result<std::uint16_t> read_num_glyphs(const Face& face);
Result<HheaTable> read_hhea(const Face& face);
Result<HmtxTable> read_hmtx(const Face& face, std::uint16_t num_glyphs);
// Absent OS/2 gives none; a short one is corrupt.
Result<std::optional<Os2Table>> read_os2(const Face& face);
Result<std::optional<PostTable>> read_post(const Face& face);

}  // namespace cindral
