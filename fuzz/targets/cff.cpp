// CFF and CFF2 outlines in an sfnt: the Top and Private DICTs we read, the charstrings drawn
// (FreeType) and the charstrings we walk and rewrite to move glyphs.
#include "../fuzz_support.h"
#include "formats/load.h"
#include "outline/source.h"
#include "outline/table_map.h"
#include "tables/basic.h"
#include "tables/cff_read.h"
#include "transfer/shift.h"

// Feeds one input through two independent paths: the table readers with a drawing pass, then the
// full font loader with the glyph shifting. Failing to draw does not stop the second path, but
// input whose tables cannot be read ends the run at once. scratch() comes first because its first
// call turns isolation off.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::scratch();
  auto tables = cindral::outline::read_sfnt_tables(cindral::ByteSpan(data, size));
  if (!tables.ok()) return 0;
  for (const char* t : {"CFF ", "CFF2"}) {
    cindral::ByteSpan cff = cindral::outline::table_span(*tables, cindral::make_tag(t));
    if (cff.empty()) continue;
    (void)cindral::outline::read_cff_top(cff);
    (void)cindral::outline::read_cff_hints(cff);
  }
  if (auto source = cindral::outline::open_outline_source(*tables); source.ok()) {
    fuzz::NullPen pen;
    // The cap bounds the time one input can take, whatever glyph count it claims.
    std::uint32_t n = std::min<std::uint32_t>((*source)->glyph_count(), 4096);
    for (std::uint32_t g = 0; g < n; ++g) (void)(*source)->draw(g, pen);
  }
  auto font = cindral::load_font_bytes(cindral::Bytes(data, data + size), "fuzz.otf");
  if (!font || (*font)->faces.size() != 1 || !cindral::check_face((*font)->faces[0])) return 0;
  const cindral::Face& face = (*font)->faces[0];
  if (!face.has("CFF ")) return 0;
  auto n = cindral::read_num_glyphs(face);
  if (!n || cindral::transfer::shift_unsupported(face, *n)) return 0;
  (void)cindral::transfer::glyph_boxes(face, *n);
  std::vector<std::int32_t> shifts(*n);
  // Cycles through -3 to 3, so glyphs move both ways and some, such as glyph 3, stay put.
  for (std::size_t g = 0; g < shifts.size(); ++g) shifts[g] = static_cast<std::int32_t>(g % 7) - 3;
  (void)cindral::transfer::shift_outlines(face, *n, shifts, std::nullopt);
  return 0;
}
