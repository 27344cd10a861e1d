// Type 1 fonts (.pfb, .pfa): segments, eexec decryption and the facts of the font dictionary.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "build/face_error.h"
#include "io/bytes.h"

namespace cindral {

enum class Type1Container { pfb, pfa };

// The font split into its clear-text part and the eexec part (as binary, hex already decoded).
struct Type1Segments {
  Type1Container container = Type1Container::pfb;
  Bytes cleartext;
  Bytes encrypted;
};

// Splits a PFB (segment records) or PFA (text with a hex or binary eexec part).
FaceResult<Type1Segments> split_type1_segments(ByteSpan data);

inline constexpr std::uint16_t kEexecKey = 55665;
inline constexpr std::uint16_t kCharstringKey = 4330;

// Decrypts eexec or charstring data and drops the first `skip` bytes (the random prefix).
Bytes type1_decrypt(ByteSpan data, std::uint16_t key, std::size_t skip);

// Hint parameters of the Private dictionary, kept for the CFF Private DICT.
struct Type1Private {
  int len_iv = 4;
  std::vector<double> blue_values, other_blues, family_blues, family_other_blues;
  std::vector<double> stem_snap_h, stem_snap_v;
  std::optional<double> blue_scale, blue_shift, blue_fuzz, std_hw, std_vw, expansion_factor;
  bool force_bold = false;
  int language_group = 0;
};

struct Type1Glyph {
  std::string name;
  Bytes charstring;  // decrypted
  double advance = 0;
  double lsb = 0;  // side bearing from hsbw/sbw
  bool width_known = false;  // false when the charstring does not open with hsbw or sbw
};

struct Type1Font {
  Type1Container container = Type1Container::pfb;
  int font_type = 1;
  std::string font_name, full_name, family_name, weight, version, notice, copyright;
  double italic_angle = 0;
  double underline_position = -100;
  double underline_thickness = 50;
  bool fixed_pitch = false;
  std::array<double, 4> font_bbox{};
  std::array<double, 6> font_matrix{0.001, 0, 0, 0.001, 0, 0};
  int paint_type = 0;
  std::optional<std::int64_t> unique_id;
  // Code to glyph name; empty for .notdef. With StandardEncoding this holds that encoding.
  bool standard_encoding = false;
  std::array<std::string, 256> encoding;
  Type1Private private_dict;
  std::size_t subr_count = 0;
  std::vector<Type1Glyph> glyphs;  // in CharStrings order

  // The units per em the FontMatrix implies: 1/|d| of [a b c d tx ty] rounded (1000 for 0.001);
  // 0 for a matrix that cannot be rebuilt (singular, not finite, or absurdly scaled, skewed or
  // offset).
  int units_per_em() const;
  // The FontMatrix in output units: divided by |d|, the offsets in whole units (floored), as
  // FreeType applies it to the outlines it draws.
  std::array<double, 6> unit_matrix() const;
  // Whether the outlines are transformed beyond the units-per-em scale (skew, rotation,
  // non-uniform scale, a flip or offsets).
  bool transformed() const;
  // A point of the charstrings' space in output units.
  std::array<double, 2> to_units(double x, double y) const;
  const Type1Glyph* find_glyph(std::string_view name) const;
};

// Reads the whole font. Damaged input gives `rebuild_failed` with a `reason`; data that is
// not Type 1 at all gives `unsupported_format`, an empty file `empty_file`.
FaceResult<Type1Font> parse_type1(ByteSpan data);

// Adobe StandardEncoding: the glyph name of a code, empty where it has none.
const std::array<std::string, 256>& standard_encoding_names();

}  // namespace cindral
