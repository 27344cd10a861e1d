// A Type 1 face ready for rebuilding: the font dictionary, the glyph order, Unicode values by
// glyph name (private use codes for the rest), kerning and widths from the sidecar, and
// outlines read through FreeType.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build/face_error.h"
#include "build/face_tables.h"
#include "formats/mac_resources.h"
#include "formats/type1_font.h"
#include "formats/type1_sidecar.h"
#include "outline/source.h"

namespace cindral {

struct KerningPair {
  std::uint16_t left = 0, right = 0;
  std::int16_t value = 0;
};

// A note about the face for the report: a code and its parameters.
struct FaceNote {
  std::string code;
  nlohmann::json params = nlohmann::json::object();
};

inline constexpr std::uint32_t kPrivateUseStart = 0xE000;
inline constexpr std::uint32_t kPrivateUseEnd = 0xF8FF;

class Type1Face : public outline::OutlineSource {
 public:
  // Reads the font. With `path`, the AFM or PFM file beside it supplies kerning and widths
  // (`sidecar_unreadable` when it exists but cannot be read). Without one, the kerning table
  // of the family's 'FOND' among `fonds` (from the same Mac file) kerns the face's style by Mac
  // character code. Glyphs without a Unicode value get private use codes from U+E000
  // (`private_use_area_exhausted` when they do not fit).
  static FaceResult<Type1Face> open(Bytes data,
                                    const std::optional<std::filesystem::path>& path = {},
                                    const std::vector<MacFond>& fonds = {});

  Type1Face(Type1Face&&) noexcept;
  Type1Face& operator=(Type1Face&&) noexcept;
  ~Type1Face() override;

  const Type1Font& font() const { return font_; }
  std::uint32_t glyph_count() const override { return static_cast<std::uint32_t>(names_.size()); }
  // The names the output carries: a name that a CFF charset or post table cannot hold (see
  // glyph_name_expressible) becomes "glyph<index>" (with ".1", ".2", ... when that is taken).
  const std::vector<std::string>& glyph_names() const { return names_; }
  // Advance widths in font units, rounded; the sidecar's where it names the glyph.
  const std::vector<std::uint16_t>& advances() const { return advances_; }
  // Sorted by code; one glyph per code.
  const std::vector<CmapEntry>& cmap() const { return cmap_; }
  // Glyphs that got private use codes, in glyph order.
  const std::vector<std::string>& unmapped_names() const { return unmapped_; }
  const std::vector<KerningPair>& kerning() const { return kerning_; }
  // Sidecar pairs that name glyphs the font does not have.
  std::size_t kerning_pairs_dropped() const { return kerning_dropped_; }
  // AFM pairs that name a glyph whose name the output cannot hold (see glyph_names()).
  std::size_t kerning_names_unexpressible() const { return kerning_unexpressible_; }
  const std::optional<SidecarFile>& sidecar() const { return sidecar_; }
  // Where the kerning came from: "afm", "pfm", "fond" or "none".
  const std::string& kerning_source() const { return kerning_source_; }
  // unmapped_glyphs, type1_no_sidecar, kerning_names_unexpressible or kerning_from_sidecar, as
  // they apply.
  const std::vector<FaceNote>& notes() const { return notes_; }

  // Draws the glyph in font units, seac accents composed; `rebuild_failed` when FreeType
  // cannot read its charstring.
  outline::Status draw(std::uint32_t glyph, outline::Pen& pen) const override;
  std::string kind() const override { return "Type1"; }

 private:
  Type1Face();
  struct Engine;

  std::unique_ptr<Engine> engine_;
  Type1Font font_;
  std::vector<std::string> names_;
  std::vector<int> ft_index_;  // FreeType glyph index, -1 for a synthesized .notdef
  std::vector<std::uint16_t> advances_;
  std::vector<CmapEntry> cmap_;
  std::vector<std::string> unmapped_;
  std::vector<KerningPair> kerning_;
  std::size_t kerning_dropped_ = 0;
  std::size_t kerning_unexpressible_ = 0;
  std::optional<SidecarFile> sidecar_;
  std::string kerning_source_ = "none";
  std::vector<FaceNote> notes_;
};

}  // namespace cindral
