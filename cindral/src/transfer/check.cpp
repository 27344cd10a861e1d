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

// The glyph pairs that pair-list rules (and a legacy kern table the program reads) name.
std::set<std::pair<std::uint16_t, std::uint16_t>> listed_pairs(const KerningProgram& p) {
  std::set<std::pair<std::uint16_t, std::uint16_t>> out;
  for (const auto& l : p.lookups)
    for (const auto& s : l.subtables)
      for (const auto& r : s.rules) out.insert({r.first, r.second});
  if (p.source == "kern")
    for (const auto& l : p.legacy)
      for (const auto& r : l.pairs) out.insert({r.first, r.second});
  return out;
}

// The output's kerning shaped by HarfBuzz against the fonts themselves, as Latin text and as
// the text of each language system that has a lookup of its own. Every output pair of matched
// glyphs gets what the source applies to them, scaled, where the chosen categories carry it
// (a pair a pair-list rule names is explicit kerning, any other class kerning), plus what the
// target applies where its rules of a category not chosen stay; any other pair gets nothing.
std::optional<Error> check_kerning(const Plan& plan, ByteSpan output, const TransferFace& written,
                                   bool source_alone) {
  const TransferFace& S = plan.source;
  const TransferFace& T = plan.target;
  const Matching& M = plan.matching;
  const Choices& ch = plan.session.choices;
  auto target_of = [&](std::uint16_t s) -> std::optional<std::uint16_t> {
    return s < M.glyphs.size() ? M.glyphs[s].target : std::nullopt;
  };
  auto source_of = [&](std::uint16_t t) -> std::optional<std::uint16_t> {
    return t < M.source_of.size() ? M.source_of[t] : std::nullopt;
  };
  auto pairs_of = [](const KerningModel& k, std::optional<std::size_t> program) {
    PairMap out;
    if (program)
      for (const KernPair& p : k.pairs_of(*program)) out.emplace(std::pair(p.left, p.right), EffectivePair{p.value});
    return out;
  };
  const auto source_listed = listed_pairs(S.program), target_listed = listed_pairs(T.program);
  // Whether the output carries the source's value of a pair, and the target's.
  auto carried = [&](std::uint16_t a, std::uint16_t b) {
    return source_listed.count({a, b}) ? ch.explicit_kerning : ch.class_kerning;
  };
  auto retained = [&](std::uint16_t a, std::uint16_t b) {
    return !source_alone && (target_listed.count({a, b}) ? !ch.explicit_kerning : !ch.class_kerning);
  };
  struct Text {
    std::optional<KerningRoute> route;  // none: Latin
    PairMap source, target, output;
  };
  std::vector<Text> texts{{std::nullopt, effective_pairs(S.kerning), effective_pairs(T.kerning),
                           effective_pairs(written.kerning)}};
  for (const auto& l : plan.script_lookups)
    if (l.route.script != "DFLT")
      texts.push_back(
          {l.route, pairs_of(S.kerning, l.program),
           pairs_of(T.kerning, T.kerning.program_for(l.route.script, l.route.language)),
           pairs_of(written.kerning, written.kerning.program_for(l.route.script, l.route.language))});
  for (const Text& text : texts) {
    std::set<std::pair<std::uint16_t, std::uint16_t>> pairs;  // target glyphs
    for (const auto& [k, v] : text.source)
      if (auto a = target_of(k.first), b = target_of(k.second); a && b) pairs.insert({*a, *b});
    for (const auto& [k, v] : text.output) pairs.insert(k);
    if (!source_alone)
      for (const auto& [k, v] : text.target) pairs.insert(k);
    PairShaper source(S.font->data), target(T.font->data), out(output);
    if (text.route) {
      auto tag = [](const std::optional<std::string>& t) {
        return t && t->size() == 4 ? make_tag(*t) : 0u;
      };
      for (PairShaper* shaper : {&source, &target, &out})
        shaper->set_language_system(tag(text.route->script), tag(text.route->language));
    }
    for (auto [a, b] : pairs) {
      auto sa = source_of(a), sb = source_of(b);
      std::array<std::int32_t, 2> src{0, 0}, want{0, 0};
      if (sa && sb && carried(*sa, *sb)) {
        src = source.kerning(*sa, *sb);
        for (int i = 0; i < 2; ++i) want[i] = scaled(plan, src[i]);
      }
      if (retained(a, b)) {
        auto own = target.kerning(a, b);
        for (int i = 0; i < 2; ++i) want[i] += own[i];
      }
      auto got = out.kerning(a, b);
      if (want != got) {
        Json params{{"property", "transfer_kerning"},
                    {"first_glyph", sa ? S.names[*sa] : written.names[a]},
                    {"second_glyph", sb ? S.names[*sb] : written.names[b]},
                    {"source", sa && sb ? Json(src[0]) : Json(nullptr)},
                    {"expected", want[0]},
                    {"found", got[0]}};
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
  if (!plan.kerning_replaced) return std::nullopt;
  // With one kerning category the target's rules of the other stay beside the source's; the
  // output holds the source's kerning alone when the target had none of that kind.
  const Choices& ch = plan.session.choices;
  ProgramCounts target = program_counts(plan.target.program, plan.target.kerning);
  bool source_alone = (ch.explicit_kerning || !target.explicit_rules) &&
                      (ch.class_kerning || !target.class_cells);
  return check_kerning(plan, output, written, source_alone);
}

}  // namespace cindral::transfer
