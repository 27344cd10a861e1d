/*
 * Measures what kerning does to a pair by shaping it twice with HarfBuzz, with the kern feature
 * and without, and subtracting the positions. The constructor builds a chain from the font bytes
 * to a filtered face, a font and a sub-font, which all calls share along with one buffer. A script
 * and language system, once set, hold for the calls that follow.
 */
#include "kerning/pair_shaper.h"

#include <hb-ot.h>
#include <hb.h>

namespace cindral {

namespace {
// Glyph g travels as 0xF0000 + g, so glyph 5 is 0xF0005; every 16-bit glyph id stays within plane
// 15.
constexpr hb_codepoint_t kBase = 0xF0000;
}

PairShaper::PairShaper(ByteSpan data,
                       const std::vector<std::pair<std::uint32_t, double>>& variations) {
  blob_ = hb_blob_create(reinterpret_cast<const char*>(data.data()), unsigned(data.size()),
                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  whole_ = hb_face_create(blob_, 0);
  face_ = hb_face_create_for_tables(
      [](hb_face_t*, hb_tag_t tag, void* whole) -> hb_blob_t* {
        if (tag == HB_TAG('G', 'S', 'U', 'B')) return nullptr;
        return hb_face_reference_table(static_cast<hb_face_t*>(whole), tag);
      },
      whole_, nullptr);
  hb_face_set_upem(face_, hb_face_get_upem(whole_));
  hb_face_set_glyph_count(face_, hb_face_get_glyph_count(whole_));
  parent_ = hb_font_create(face_);
  if (!variations.empty()) {
    std::vector<hb_variation_t> v;
    for (const auto& [tag, value] : variations) v.push_back({tag, float(value)});
    hb_font_set_variations(parent_, v.data(), unsigned(v.size()));
  }
  // The sub-font takes its variation coordinates from the parent when it is created, so they must
  // be set before this line. It overrides only the glyph lookup; advances still come from the
  // parent.
  font_ = hb_font_create_sub_font(parent_);
  funcs_ = hb_font_funcs_create();
  hb_font_funcs_set_nominal_glyph_func(
      funcs_,
      [](hb_font_t*, void*, hb_codepoint_t u, hb_codepoint_t* g, void*) -> hb_bool_t {
        if (u < kBase) return false;
        *g = u - kBase;
        return true;
      },
      nullptr, nullptr);
  hb_font_set_funcs(font_, funcs_, nullptr, nullptr);
  buffer_ = hb_buffer_create();
  script_ = HB_SCRIPT_LATIN;
}

void PairShaper::set_language_system(std::uint32_t script_tag, std::uint32_t language_tag) {
  hb_script_t script = HB_SCRIPT_INVALID;
  hb_language_t language = HB_LANGUAGE_INVALID;
  hb_ot_tags_to_script_and_language(script_tag, language_tag ? language_tag : HB_OT_TAG_DEFAULT_LANGUAGE,
                                    &script, &language);
  script_ = script;
  language_ = language_tag ? language : nullptr;
}

// The table callback of face_ holds whole_ as a bare pointer without a reference, so whole_ is
// released after face_.
PairShaper::~PairShaper() {
  hb_buffer_destroy(buffer_);
  hb_font_funcs_destroy(funcs_);
  hb_font_destroy(font_);
  hb_font_destroy(parent_);
  hb_face_destroy(face_);
  hb_face_destroy(whole_);
  hb_blob_destroy(blob_);
}

// The first glyph's advance change shifts both results. A GPOS value of -50 there gives {-50,
// -50}; a legacy -50, split into -25 on the first advance and -25 on the second glyph's offset and
// advance, gives the same.
std::array<std::int32_t, 2> PairShaper::kerning(std::uint16_t a, std::uint16_t b) {
  auto with = positions(a, b, true), without = positions(a, b, false);
  std::int32_t first = with[0].x_advance - without[0].x_advance;
  return {first + with[1].x_offset - without[1].x_offset,
          first + with[1].x_advance - without[1].x_advance};
}

std::array<PairShaper::Position, 2> PairShaper::positions(std::uint16_t a, std::uint16_t b,
                                                          bool kern) {
  // Clearing also resets direction, script and language, so they are set again for each shaping.
  hb_buffer_clear_contents(buffer_);
  hb_codepoint_t text[2] = {kBase + a, kBase + b};
  hb_buffer_add_codepoints(buffer_, text, 2, 0, 2);
  hb_buffer_set_direction(buffer_, HB_DIRECTION_LTR);
  hb_buffer_set_script(buffer_, hb_script_t(script_));
  if (language_) hb_buffer_set_language(buffer_, hb_language_t(language_));
  hb_feature_t no_kern;
  hb_feature_from_string("-kern", -1, &no_kern);
  hb_shape(font_, buffer_, kern ? nullptr : &no_kern, kern ? 0 : 1);
  unsigned n = 0;
  hb_glyph_position_t* p = hb_buffer_get_glyph_positions(buffer_, &n);
  std::array<Position, 2> out;
  for (unsigned i = 0; i < 2 && i < n; ++i) out[i] = {p[i].x_advance, p[i].x_offset};
  return out;
}

}  // namespace cindral
