#include "transfer/check.h"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <set>

#include "transfer/shift.h"

namespace cindral::transfer {

namespace {

std::int32_t scaled(const Plan& plan, std::int32_t v) {
  std::int64_t p = std::int64_t(v) * plan.numerator, q = p / plan.denominator,
               r = p % plan.denominator;
  if (2 * std::llabs(r) >= plan.denominator) q += p < 0 ? -1 : 1;
  return std::int32_t(q);
}

// Shapes glyph pairs of one font as Latin text, GSUB left out so the glyphs stay as given: the
// glyph ids travel as private code points that the font's own cmap never sees.
class PairShaper {
 public:
  explicit PairShaper(ByteSpan data) {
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
    hb_feature_from_string("-kern", -1, &no_kern_);
    buffer_ = hb_buffer_create();
  }
  ~PairShaper() {
    hb_buffer_destroy(buffer_);
    hb_font_funcs_destroy(funcs_);
    hb_font_destroy(font_);
    hb_font_destroy(parent_);
    hb_face_destroy(face_);
    hb_face_destroy(whole_);
    hb_blob_destroy(blob_);
  }
  PairShaper(const PairShaper&) = delete;
  PairShaper& operator=(const PairShaper&) = delete;

  // What the kern feature moves: where the second glyph is drawn, and where the pair ends. A
  // legacy kern table's value, which HarfBuzz splits over both glyphs, counts whole.
  std::array<std::int32_t, 2> kerning(std::uint16_t a, std::uint16_t b) {
    auto with = positions(a, b, true), without = positions(a, b, false);
    std::int32_t first = with[0].x_advance - without[0].x_advance;
    return {first + with[1].x_offset - without[1].x_offset,
            first + with[1].x_advance - without[1].x_advance};
  }

 private:
  static constexpr hb_codepoint_t kBase = 0xF0000;
  std::array<hb_glyph_position_t, 2> positions(std::uint16_t a, std::uint16_t b, bool kern) {
    hb_buffer_clear_contents(buffer_);
    hb_codepoint_t text[2] = {kBase + a, kBase + b};
    hb_buffer_add_codepoints(buffer_, text, 2, 0, 2);
    hb_buffer_set_direction(buffer_, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer_, HB_SCRIPT_LATIN);
    hb_shape(font_, buffer_, kern ? nullptr : &no_kern_, kern ? 0 : 1);
    unsigned n = 0;
    hb_glyph_position_t* p = hb_buffer_get_glyph_positions(buffer_, &n);
    return {n > 0 ? p[0] : hb_glyph_position_t{}, n > 1 ? p[1] : hb_glyph_position_t{}};
  }

  hb_blob_t* blob_;
  hb_face_t *whole_, *face_;
  hb_font_t *parent_, *font_;
  hb_font_funcs_t* funcs_;
  hb_feature_t no_kern_;
  hb_buffer_t* buffer_;
};

Error failed(Json params) { return make_error("transfer_verification_failed", std::move(params)); }

// The kerning, when it is the source's alone: every pair either font kerns, matched on both
// sides, shaped in both.
std::optional<Error> check_kerning(const Plan& plan, ByteSpan output, const TransferFace& written) {
  const TransferFace& S = plan.source;
  const Matching& M = plan.matching;
  auto target_of = [&](std::uint16_t s) -> std::optional<std::uint16_t> {
    return s < M.glyphs.size() ? M.glyphs[s].target : std::nullopt;
  };
  std::set<std::pair<std::uint16_t, std::uint16_t>> pairs;  // source glyphs
  for (const auto& [k, v] : effective_pairs(S.kerning))
    if (target_of(k.first) && target_of(k.second)) pairs.insert(k);
  for (const auto& [k, v] : effective_pairs(written.kerning)) {
    auto a = k.first < M.source_of.size() ? M.source_of[k.first] : std::nullopt;
    auto b = k.second < M.source_of.size() ? M.source_of[k.second] : std::nullopt;
    if (!a || !b) {
      if (v.value)
        return failed({{"property", "transfer_kerning"}, {"first_glyph", written.names[k.first]},
                       {"second_glyph", written.names[k.second]}, {"source", nullptr},
                       {"expected", 0}, {"found", v.value}});
      continue;
    }
    pairs.insert({*a, *b});
  }
  PairShaper source(S.font->data), out(output);
  for (auto [a, b] : pairs) {
    auto src = source.kerning(a, b), want = src;
    auto got = out.kerning(*target_of(a), *target_of(b));
    for (auto& v : want) v = scaled(plan, v);
    if (want != got)
      return failed({{"property", "transfer_kerning"},
                     {"first_glyph", S.names[a]},
                     {"second_glyph", S.names[b]},
                     {"source", src[0]},
                     {"expected", want[0]},
                     {"found", got[0]}});
  }
  return std::nullopt;
}

std::optional<Error> check_metrics(const Plan& plan, const TransferFace& written) {
  const TransferFace& S = plan.source;
  const TransferFace& T = plan.target;
  const Choices& ch = plan.session.choices;
  auto glyph_failed = [&](const char* property, std::uint32_t t, std::optional<std::int32_t> src,
                          std::int32_t want, std::int32_t got) {
    return failed({{"property", property}, {"glyph", T.names[t]},
                   {"source", src ? Json(*src) : Json(nullptr)}, {"expected", want},
                   {"found", got}});
  };
  // Sidebearings move the glyphs with an outline on both sides.
  Boxes source_boxes, boxes;
  if (ch.sidebearings) {
    auto sb = glyph_boxes(S.face(), S.num_glyphs);
    auto wb = glyph_boxes(written.face(), written.num_glyphs);
    if (!sb || !wb) return failed({{"property", "outlines"}});
    source_boxes = sb.take();
    boxes = wb.take();
  }
  for (std::uint32_t t = 0; t < T.num_glyphs; ++t) {
    auto s = plan.matching.source_of[t];
    std::int32_t want = T.hmtx.advances[t];
    if (ch.advance_widths && s) want = std::clamp(scaled(plan, S.hmtx.advances[*s]), 0, 65535);
    if (written.hmtx.advances[t] != want)
      return glyph_failed("transfer_advance_widths", t,
                          s ? std::optional<std::int32_t>(S.hmtx.advances[*s]) : std::nullopt,
                          want, written.hmtx.advances[t]);
    if (ch.sidebearings && s && source_boxes[*s] && boxes[t]) {
      std::int32_t lsb = scaled(plan, S.hmtx.lsbs[*s]);
      std::int32_t got = written.hmtx.lsbs[t] != lsb ? written.hmtx.lsbs[t] : boxes[t]->x_min;
      if (got != lsb) return glyph_failed("transfer_sidebearings", t, S.hmtx.lsbs[*s], lsb, got);
    }
  }
  if (ch.line_metrics) {
    const VerticalMetrics& v = S.vertical;
    const VerticalMetrics& w = written.vertical;
    const std::pair<std::int64_t, std::int64_t> values[] = {
        {v.hhea_ascender, w.hhea_ascender},   {v.hhea_descender, w.hhea_descender},
        {v.hhea_line_gap, w.hhea_line_gap},   {v.typo_ascender, w.typo_ascender},
        {v.typo_descender, w.typo_descender}, {v.typo_line_gap, w.typo_line_gap},
        {v.win_ascent, w.win_ascent},         {v.win_descent, w.win_descent}};
    for (std::size_t i = 0; i < std::size(values); ++i) {
      auto [src, got] = values[i];
      std::int32_t want = scaled(plan, std::int32_t(src));
      if (i >= 6) want = std::max(want, 0);  // the win values are unsigned
      if (got != want)
        return failed({{"property", "transfer_line_metrics"}, {"source", src},
                       {"expected", want}, {"found", got}});
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> check_against_source(const Plan& plan, ByteSpan output,
                                          const TransferFace& written) {
  if (auto e = check_metrics(plan, written)) return e;
  // With one kerning category the target's rules of the other stay beside the source's, so
  // the output holds the source's kerning alone only when the target had none of that kind.
  const Choices& ch = plan.session.choices;
  ProgramCounts target = program_counts(plan.target.program, plan.target.kerning);
  bool source_alone = plan.kerning_replaced &&
                      (ch.explicit_kerning || !target.explicit_rules) &&
                      (ch.class_kerning || !target.class_cells);
  if (source_alone) return check_kerning(plan, output, written);
  return std::nullopt;
}

}  // namespace cindral::transfer
