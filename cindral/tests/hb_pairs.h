// HarfBuzz's view of kerning, for tests and the kerning check: shapes two glyphs by their ids
// (GSUB left out, so the glyphs stay as given) with and without the kern feature and gives the
// difference of their positions.
#pragma once

#include <hb-ot.h>
#include <hb.h>

#include <string>

#include "kerning/model.h"

namespace cindral::test {

// One object serves many pairs, one after another: each call reuses the same buffer, so calls must
// not overlap. Glyph ids travel as made-up code points that `nominal` turns back into ids.
class HbPairs {
 public:
  // `data` must outlive the object.
  HbPairs(const unsigned char* data, unsigned size, const char* script,
          const char* language = nullptr) {
    blob_ = hb_blob_create(reinterpret_cast<const char*>(data), size, HB_MEMORY_MODE_READONLY,
                           nullptr, nullptr);
    orig_ = hb_face_create(blob_, 0);
    // This face asks `table` for its data and hands it `this`, so the object must stay at its
    // address; copying is deleted below.
    face_ = hb_face_create_for_tables(&HbPairs::table, this, nullptr);
    hb_face_set_upem(face_, hb_face_get_upem(orig_));
    hb_face_set_glyph_count(face_, hb_face_get_glyph_count(orig_));
    parent_ = hb_font_create(face_);
    // Only the character lookup is replaced. Whatever funcs_ does not set, such as advances, comes
    // from the parent font.
    font_ = hb_font_create_sub_font(parent_);
    funcs_ = hb_font_funcs_create();
    hb_font_funcs_set_nominal_glyph_func(funcs_, &HbPairs::nominal, nullptr, nullptr);
    hb_font_set_funcs(font_, funcs_, nullptr, nullptr);
    script_ = hb_script_from_string(script, -1);
    language_ = language ? hb_language_from_string(language, -1) : HB_LANGUAGE_INVALID;
    hb_feature_from_string("-kern", -1, &no_kern_);
    buffer_ = hb_buffer_create();
  }
  ~HbPairs() {
    hb_buffer_destroy(buffer_);
    hb_font_funcs_destroy(funcs_);
    hb_font_destroy(font_);
    hb_font_destroy(parent_);
    hb_face_destroy(face_);
    hb_face_destroy(orig_);
    hb_blob_destroy(blob_);
  }
  HbPairs(const HbPairs&) = delete;
  HbPairs& operator=(const HbPairs&) = delete;

  // Whatever both runs share cancels out: an advance of 1120 with kerning and 1200 without gives
  // -80. The values are in font units, since the font keeps its default scale.
  PairAdjustment adjustment(unsigned first, unsigned second) {
    hb_glyph_position_t with[2], without[2];
    shape(first, second, true, with);
    shape(first, second, false, without);
    PairAdjustment a;
    a.x_placement1 = with[0].x_offset - without[0].x_offset;
    a.y_placement1 = with[0].y_offset - without[0].y_offset;
    a.x_advance1 = with[0].x_advance - without[0].x_advance;
    a.y_advance1 = with[0].y_advance - without[0].y_advance;
    a.x_placement2 = with[1].x_offset - without[1].x_offset;
    a.y_placement2 = with[1].y_offset - without[1].y_offset;
    a.x_advance2 = with[1].x_advance - without[1].x_advance;
    a.y_advance2 = with[1].y_advance - without[1].y_advance;
    return a;
  }

 private:
  // Start of a private use plane, so the characters bring no shaping behaviour of their own. Glyph
  // 36 becomes 0xF0024, and 65535 becomes 0xFFFFF, still within Unicode.
  static constexpr hb_codepoint_t kBase = 0xF0000;
  static hb_blob_t* table(hb_face_t*, hb_tag_t tag, void* self) {
    // Without GSUB no ligature can merge the pair, which would leave one position instead of two.
    if (tag == HB_TAG('G', 'S', 'U', 'B')) return nullptr;
    return hb_face_reference_table(static_cast<HbPairs*>(self)->orig_, tag);
  }
  static hb_bool_t nominal(hb_font_t*, void*, hb_codepoint_t u, hb_codepoint_t* g, void*) {
    if (u < kBase) return false;
    *g = u - kBase;
    return true;
  }
  void shape(unsigned a, unsigned b, bool kern, hb_glyph_position_t* out) {
    // Clearing also resets direction, script and language, so they are set again for each run.
    hb_buffer_clear_contents(buffer_);
    hb_codepoint_t text[2] = {kBase + a, kBase + b};
    hb_buffer_add_codepoints(buffer_, text, 2, 0, 2);
    hb_buffer_set_direction(buffer_, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer_, script_);
    if (language_ != HB_LANGUAGE_INVALID) hb_buffer_set_language(buffer_, language_);
    // With no feature list kerning is on by default; the other run passes the single "-kern".
    hb_shape(font_, buffer_, kern ? nullptr : &no_kern_, kern ? 0 : 1);
    unsigned n = 0;
    hb_glyph_position_t* p = hb_buffer_get_glyph_positions(buffer_, &n);
    out[0] = n > 0 ? p[0] : hb_glyph_position_t{};
    out[1] = n > 1 ? p[1] : hb_glyph_position_t{};
  }

  hb_blob_t* blob_;
  hb_face_t *orig_, *face_;
  hb_font_t *parent_, *font_;
  hb_font_funcs_t* funcs_;
  hb_script_t script_;
  hb_language_t language_;
  hb_feature_t no_kern_;
  hb_buffer_t* buffer_;
};

}  // namespace cindral::test
