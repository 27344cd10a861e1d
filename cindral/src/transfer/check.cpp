#include "transfer/check.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <set>

#include "kerning/pair_shaper.h"
#include "transfer/shift.h"

namespace cindral::transfer {

namespace {

std::int32_t scaled(const Plan& plan, std::int32_t v) {
  std::int64_t p = std::int64_t(v) * plan.numerator, q = p / plan.denominator,
               r = p % plan.denominator;
  if (2 * std::llabs(r) >= plan.denominator) q += p < 0 ? -1 : 1;
  return std::int32_t(q);
}

Error failed(Json params) { return make_error("transfer_verification_failed", std::move(params)); }

// The kerning, when it is the source's alone: every pair either font kerns, matched on both
// sides, shaped in both, as Latin text and as the text of each language system that has a
// lookup of its own.
std::optional<Error> check_kerning(const Plan& plan, ByteSpan output, const TransferFace& written) {
  const TransferFace& S = plan.source;
  const Matching& M = plan.matching;
  auto target_of = [&](std::uint16_t s) -> std::optional<std::uint16_t> {
    return s < M.glyphs.size() ? M.glyphs[s].target : std::nullopt;
  };
  auto pairs_of = [](const KerningModel& k, std::optional<std::size_t> program) {
    PairMap out;
    if (program)
      for (const KernPair& p : k.pairs_of(*program)) out.emplace(std::pair(p.left, p.right), EffectivePair{p.value});
    return out;
  };
  struct Text {
    std::optional<KerningRoute> route;  // none: Latin
    PairMap source, output;
  };
  std::vector<Text> texts{{std::nullopt, effective_pairs(S.kerning), effective_pairs(written.kerning)}};
  for (const auto& l : plan.script_lookups)
    if (l.route.script != "DFLT")
      texts.push_back({l.route, pairs_of(S.kerning, l.program),
                       pairs_of(written.kerning,
                                written.kerning.program_for(l.route.script, l.route.language))});
  for (const Text& text : texts) {
    std::set<std::pair<std::uint16_t, std::uint16_t>> pairs;  // source glyphs
    for (const auto& [k, v] : text.source)
      if (target_of(k.first) && target_of(k.second)) pairs.insert(k);
    for (const auto& [k, v] : text.output) {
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
    if (text.route) {
      auto tag = [](const std::optional<std::string>& t) {
        return t && t->size() == 4 ? make_tag(t->c_str()) : 0u;
      };
      source.set_language_system(tag(text.route->script), tag(text.route->language));
      out.set_language_system(tag(text.route->script), tag(text.route->language));
    }
    for (auto [a, b] : pairs) {
      auto src = source.kerning(a, b), want = src;
      auto got = out.kerning(*target_of(a), *target_of(b));
      for (auto& v : want) v = scaled(plan, v);
      if (want != got) {
        Json params{{"property", "transfer_kerning"}, {"first_glyph", S.names[a]},
                    {"second_glyph", S.names[b]}, {"source", src[0]},
                    {"expected", want[0]}, {"found", got[0]}};
        if (text.route) {
          params["script_tag"] = text.route->script;
          params["language_tag"] = text.route->language ? Json(*text.route->language) : Json("");
        }
        return failed(std::move(params));
      }
    }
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
