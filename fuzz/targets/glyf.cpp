// TrueType outlines: loca and glyf read by us (simple and composite glyphs, every glyph's
// points), and the glyf data we rewrite to move glyphs.
#include "../fuzz_support.h"
#include "formats/load.h"
#include "outline/table_map.h"
#include "tables/basic.h"
#include "tables/glyf_source.h"
#include "transfer/shift.h"

// Reads and draws the glyphs straight from the tables, then loads the same bytes as a font and
// rewrites its outlines with small shifts. The second half runs even if the glyf source does not
// open, but needs a single face that passes check_face. scratch() comes first because its first
// call turns isolation off.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::scratch();
  auto tables = cindral::outline::read_sfnt_tables(cindral::ByteSpan(data, size));
  if (!tables.ok()) return 0;
  if (auto glyf = cindral::outline::GlyfSource::open(*tables); glyf.ok()) {
    fuzz::NullPen pen;
    // Limits the work for an input that claims very many glyphs.
    std::uint32_t n = std::min<std::uint32_t>(glyf->glyph_count(), 4096);
    for (std::uint32_t g = 0; g < n; ++g) {
      (void)glyf->draw(g, pen);
      (void)glyf->is_composite(g);
      (void)glyf->points(g);
    }
  }
  auto font = cindral::load_font_bytes(cindral::Bytes(data, data + size), "fuzz.ttf");
  if (!font || (*font)->faces.size() != 1 || !cindral::check_face((*font)->faces[0])) return 0;
  const cindral::Face& face = (*font)->faces[0];
  auto n = cindral::read_num_glyphs(face);
  if (!n || !face.has("glyf") || cindral::transfer::shift_unsupported(face, *n)) return 0;
  (void)cindral::transfer::glyph_boxes(face, *n);
  std::vector<std::int32_t> shifts(*n);
  // Repeats -2, -1, 0, 1, 2 over the glyphs, covering both directions and no movement.
  for (std::size_t g = 0; g < shifts.size(); ++g) shifts[g] = static_cast<std::int32_t>(g % 5) - 2;
  auto moved = cindral::transfer::shift_outlines(face, *n, shifts, std::nullopt);
  return 0;
}
