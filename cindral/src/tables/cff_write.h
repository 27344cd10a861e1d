// A CFF table built from scratch: one font, custom glyph names, optional local subroutines and
// font-wide hint parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/bytes.h"

namespace cindral::outline {

// One DICT operator with its operands; an escaped operator is 1200 + its second byte.
struct CffDictEntry {
  int op = 0;
  std::vector<double> operands;
};

// Font-wide hint parameters of a Private DICT. Arrays hold absolute values; they are written
// delta-encoded. Empty arrays, absent numbers, ForceBold false and LanguageGroup 0 are left out.
struct CffHints {
  std::vector<double> blue_values, other_blues, family_blues, family_other_blues;
  std::vector<double> stem_snap_h, stem_snap_v;
  std::optional<double> blue_scale, blue_shift, blue_fuzz, std_hw, std_vw, expansion_factor;
  bool force_bold = false;
  int language_group = 0;

  bool empty() const;
};

// The Private DICT entries of the hints, in the usual operator order.
std::vector<CffDictEntry> cff_hint_entries(const CffHints& hints);

// Whether two sets of hints hold the same values (reals within a millionth of their size).
bool cff_hints_agree(const CffHints& a, const CffHints& b);

struct CffFontInfo {
  std::string postscript_name;
  std::optional<std::string> full_name, family_name, weight, notice, copyright;
  double units_per_em = 1000;
  double bbox[4] = {0, 0, 0, 0};  // xMin yMin xMax yMax
  double italic_angle = 0, underline_position = -100, underline_thickness = 50;
  bool fixed_pitch = false;
  double default_width = 0, nominal_width = 0;
  // Written into the Private DICT before the widths and Subrs.
  std::vector<CffDictEntry> private_entries;
};

// glyph_names[0] is taken as ".notdef"; names must be unique. `local_subrs` become the
// Private DICT's Subrs.
Bytes build_cff(const CffFontInfo& info, const std::vector<std::string>& glyph_names,
                const std::vector<Bytes>& charstrings, const std::vector<Bytes>& local_subrs = {});

// An INDEX of the given items.
void write_index(Writer& w, const std::vector<ByteSpan>& items);

// Whether a glyph name can be written into a CFF charset or a post format 2 table: 1 to 63
// characters of printable ASCII without []{}()<>/% and blanks.
bool glyph_name_expressible(std::string_view name);

// The name made valid for a CFF font: printable ASCII without []{}()<>/% and blanks,
// at most 63 characters; empty input gives "Untitled".
std::string cff_safe_font_name(const std::string& name);

}  // namespace cindral::outline
