// Glyph pairs of one font shaped by HarfBuzz, to measure what its kerning really does.
#pragma once
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "io/bytes.h"

struct hb_blob_t;
struct hb_face_t;
struct hb_font_t;
struct hb_font_funcs_t;
struct hb_buffer_t;

namespace cindral {

// Shapes glyph pairs as Latin text, GSUB left out so the glyphs stay as given: the glyph ids
// travel as private code points that the font's own cmap never sees. `variations` (axis tag,
// design value) place a variable font at an instance. `data` must outlive the shaper.
class PairShaper {
 public:
  explicit PairShaper(ByteSpan data,
                      const std::vector<std::pair<std::uint32_t, double>>& variations = {});
  ~PairShaper();
  PairShaper(const PairShaper&) = delete;
  PairShaper& operator=(const PairShaper&) = delete;

  // What the kern feature moves: where the second glyph is drawn, and where the pair ends. A
  // legacy kern table's value, which HarfBuzz splits over both glyphs, counts whole.
  std::array<std::int32_t, 2> kerning(std::uint16_t a, std::uint16_t b);

  // Shape as text of this OpenType script and language system (0: the script's default)
  // from now on, instead of Latin.
  void set_language_system(std::uint32_t script_tag, std::uint32_t language_tag);

 private:
  struct Position {
    std::int32_t x_advance = 0, x_offset = 0;
  };
  std::array<Position, 2> positions(std::uint16_t a, std::uint16_t b, bool kern);

  hb_blob_t* blob_;
  hb_face_t *whole_, *face_;
  hb_font_t *parent_, *font_;
  hb_font_funcs_t* funcs_;
  hb_buffer_t* buffer_;
  unsigned script_;           // hb_script_t
  const void* language_ = nullptr;  // hb_language_t; none: the buffer's default
};

}  // namespace cindral
