#include "transfer/plan.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "io/file.h"
#include "io/publish.h"
#include "util/json_text.h"

namespace cindral::transfer {

namespace {

Error bad_request(const std::string& reason) {
  return make_error("transfer_invalid_request", {{"reason", reason}});
}

// Values carried into the target: multiplied by the exact scale, rounded half away from zero.
struct Scaler {
  std::int64_t num = 1, den = 1;
  std::uint32_t rounded = 0;
  std::int64_t max_error = 0;  // over den
  std::int32_t operator()(std::int32_t v) {
    std::int64_t p = std::int64_t(v) * num;
    std::int64_t q = p / den, r = p % den;
    if (2 * std::llabs(r) >= den) q += p < 0 ? -1 : 1;
    std::int64_t err = std::llabs(q * den - p);
    if (err) {
      ++rounded;
      max_error = std::max(max_error, err);
    }
    return std::int32_t(q);
  }
};

std::string decimal_text(std::int64_t num, std::int64_t den) {
  if (den == 0) return "0";
  bool neg = (num < 0) != (den < 0);
  num = std::llabs(num), den = std::llabs(den);
  std::string s = (neg && num ? "-" : "") + std::to_string(num / den);
  std::int64_t r = num % den;
  if (r) {
    s += ".";
    for (int i = 0; i < 10 && r; ++i) {
      r *= 10;
      s += char('0' + r / den);
      r %= den;
    }
  }
  return s;
}

std::int16_t clamp16(std::int32_t v) { return std::int16_t(std::clamp(v, -32768, 32767)); }
bool fits_i16(std::int32_t v) { return v >= -32768 && v <= 32767; }

Json value_record(const ValueRecord& v) {
  return Json{{"x_placement", v.x_placement}, {"y_placement", v.y_placement},
              {"x_advance", v.x_advance}, {"y_advance", v.y_advance}};
}
Json advance_record(std::int32_t x) {
  return Json{{"x_placement", 0}, {"y_placement", 0}, {"x_advance", x}, {"y_advance", 0}};
}

struct Rule {
  std::uint16_t first, second;
  ValueRecord v1, v2;
  bool legacy;
};

std::vector<Rule> explicit_rules(const KerningProgram& p) {
  std::vector<Rule> out;
  if (p.source == "gpos") {
    for (const auto& l : p.lookups)
      for (const auto& s : l.subtables)
        for (const auto& r : s.rules) out.push_back({r.first, r.second, r.value1, r.value2, false});
  } else if (p.source == "kern") {
    for (const auto& l : p.legacy)
      if (l.supported)
        for (const auto& r : l.pairs) out.push_back({r.first, r.second, r.value1, {}, true});
  }
  return out;
}

std::vector<const ClassMatrix*> class_matrices(const KerningProgram& p) {
  std::vector<const ClassMatrix*> out;
  if (p.source != "gpos") return out;
  for (const auto& l : p.lookups)
    for (const auto& s : l.subtables)
      if (s.format == 2) out.push_back(&s.matrix);
  return out;
}

std::uint32_t nonzero_cells(const ClassMatrix& m) {
  std::uint32_t n = 0;
  for (const auto& row : m.cells)
    for (const auto& [a, b] : row) n += a.nonzero() || b.nonzero();
  return n;
}

using GlyphMap = std::function<std::optional<std::uint16_t>(std::uint16_t)>;

// A class matrix carried through a glyph map; empty classes drop out, each dropped non-zero
// cell is reported to `omitted`.
struct MappedClasses {
  PairClassTable table;
  std::uint32_t cells = 0;  // non-zero cells kept
  std::vector<std::pair<std::size_t, std::size_t>> dropped;  // source classes of lost cells
  std::vector<std::pair<std::size_t, std::size_t>> kept;     // source classes of kept cells
};

MappedClasses map_classes(const ClassMatrix& m, const GlyphMap& map,
                          const std::function<std::int32_t(std::int32_t)>& value) {
  MappedClasses out;
  PairClassTable& t = out.table;
  std::vector<int> first_new(m.first_classes.size(), -1), second_new(m.second_classes.size(), -1);
  std::vector<std::pair<std::uint16_t, std::uint16_t>> firsts, seconds;
  for (std::size_t c = 0; c < m.first_classes.size(); ++c) {
    std::vector<std::uint16_t> g;
    for (auto x : m.first_classes[c])
      if (auto y = map(x)) g.push_back(*y);
    if (g.empty()) continue;
    first_new[c] = t.first_count++;
    for (auto y : g) firsts.emplace_back(y, std::uint16_t(first_new[c]));
  }
  for (std::size_t c = 1; c < m.second_classes.size(); ++c) {
    std::vector<std::uint16_t> g;
    for (auto x : m.second_classes[c])
      if (auto y = map(x)) g.push_back(*y);
    if (g.empty()) continue;
    second_new[c] = t.second_count++;
    for (auto y : g) seconds.emplace_back(y, std::uint16_t(second_new[c]));
  }
  std::sort(firsts.begin(), firsts.end());
  std::sort(seconds.begin(), seconds.end());
  for (auto& [g, c] : firsts) t.first_glyphs.push_back(g), t.first_class.push_back(c);
  for (auto& [g, c] : seconds) t.second_glyphs.push_back(g), t.second_class.push_back(c);
  t.values.assign(std::size_t(t.first_count) * t.second_count, 0);
  for (std::size_t c1 = 0; c1 < m.cells.size(); ++c1)
    for (std::size_t c2 = 0; c2 < m.cells[c1].size(); ++c2) {
      const auto& [a, b] = m.cells[c1][c2];
      if (!a.nonzero() && !b.nonzero()) continue;
      if (c2 == 0 || first_new[c1] < 0 || second_new[c2] < 0) {
        out.dropped.emplace_back(c1, c2);
        continue;
      }
      std::int16_t v = clamp16(value(a.x_advance));
      t.values[std::size_t(first_new[c1]) * t.second_count + second_new[c2]] = v;
      ++out.cells;
      out.kept.emplace_back(c1, c2);
    }
  return out;
}

// The pairs a kern lookup made of `pairs` (first) and `tables` (after) applies.
PairMap output_pairs(const std::vector<KernPair>& pairs, const std::vector<PairClassTable>& tables) {
  PairMap out;
  std::set<std::pair<std::uint16_t, std::uint16_t>> taken;
  for (const auto& p : pairs) {
    taken.insert({p.left, p.right});
    if (p.value) out[{p.left, p.right}] = {p.value, false};
  }
  for (const auto& t : tables)
    for (const auto& p : expand_classes(t))
      if (taken.insert({p.left, p.right}).second) out[{p.left, p.right}] = {p.value, true};
  return out;
}

Json issue(const std::string& code, bool blocking, Json params = Json::object()) {
  return Json{{"code", code}, {"blocking", blocking}, {"params", std::move(params)}};
}

Json category(const std::string& name, bool selected, bool available, const std::string& action,
              std::uint32_t source, std::uint32_t transferred, std::uint32_t omitted,
              std::uint32_t before, std::uint32_t after) {
  return Json{{"category", name},
              {"selected", selected},
              {"available", available},
              {"action", action},
              {"source_count", source},
              {"transferred_count", transferred},
              {"omitted_count", omitted},
              {"target_before_count", before},
              {"expected_after_count", after}};
}

bool read_bool(const Json& j, const char* key, bool& out) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

}  // namespace

Result<Session> read_session(const Json& r) {
  if (!r.is_object()) return bad_request("not_an_object");
  Session s;
  if (!r.contains("source") || !r["source"].is_object()) return bad_request("source");
  if (!r.contains("target") || !r["target"].is_object()) return bad_request("target");
  s.source = r["source"];
  s.target = r["target"];
  for (const Json* face : {&s.source, &s.target})
    if (!face->value("path", Json()).is_string() || !face->value("source_sha256", Json()).is_string())
      return bad_request(face == &s.source ? "source" : "target");
  if (!r.contains("choices") || !r["choices"].is_object()) return bad_request("choices");
  const Json& c = r["choices"];
  if (!read_bool(c, "explicit_kerning", s.choices.explicit_kerning) ||
      !read_bool(c, "class_kerning", s.choices.class_kerning) ||
      !read_bool(c, "advance_widths", s.choices.advance_widths) ||
      !read_bool(c, "sidebearings", s.choices.sidebearings) ||
      !read_bool(c, "line_metrics", s.choices.line_metrics))
    return bad_request("choices");
  if (!r.contains("overrides")) return bad_request("overrides");
  auto overrides = read_overrides(r["overrides"]);
  if (!overrides) return bad_request("overrides");
  s.overrides = overrides.take();
  if (r.contains("output_dir") && !r["output_dir"].is_null()) {
    if (!r["output_dir"].is_string()) return bad_request("output_dir");
    s.output_dir = r["output_dir"].get<std::string>();
  }
  return s;
}

Result<Session> read_session_file(const std::string& path) {
  auto bytes = read_file(path, 256u * 1024 * 1024);
  if (!bytes) return bytes.error();
  Json j = parse_json_text(*bytes);
  if (j.is_discarded()) return bad_request("not_json");
  return read_session(j);
}

Result<Plan> make_plan(Session session) {
  const std::string source_path = session.source["path"].get<std::string>();
  const std::string target_path = session.target["path"].get<std::string>();
  auto src = open_transfer_face(source_path);
  if (!src || src->sha256 != session.source["source_sha256"].get<std::string>())
    return make_error("transfer_source_changed", {{"path", source_path}});
  auto tgt = open_transfer_face(target_path);
  if (!tgt || tgt->sha256 != session.target["source_sha256"].get<std::string>())
    return make_error("transfer_target_changed", {{"path", target_path}});
  if (src->sha256 == tgt->sha256) return make_error("transfer_same_file", {{"path", target_path}});
  auto matching = match_glyphs(*src, *tgt, session.overrides);
  if (!matching) return matching.error();

  Plan plan;
  plan.session = std::move(session);
  plan.source = src.take();
  plan.target = tgt.take();
  plan.matching = matching.take();
  const TransferFace& S = plan.source;
  const TransferFace& T = plan.target;
  const Choices& ch = plan.session.choices;
  const Matching& M = plan.matching;

  std::int64_t g = std::gcd(std::int64_t(T.units_per_em), std::int64_t(S.units_per_em));
  plan.numerator = T.units_per_em / g;
  plan.denominator = S.units_per_em / g;
  Scaler scale{plan.numerator, plan.denominator};
  GlyphMap to_target = [&](std::uint16_t s) -> std::optional<std::uint16_t> {
    return s < M.glyphs.size() ? M.glyphs[s].target : std::nullopt;
  };
  GlyphMap same = [&](std::uint16_t t) -> std::optional<std::uint16_t> { return t; };
  auto identity = [](std::int32_t v) { return v; };
  auto scaled = [&](std::int32_t v) { return scale(v); };

  Json issues = Json::array(), review = Json::array(), omissions = Json::array();
  std::set<std::string> source_caps(S.program.capabilities.begin(), S.program.capabilities.end());
  std::set<std::string> target_caps(T.program.capabilities.begin(), T.program.capabilities.end());

  const auto src_rules = explicit_rules(S.program), tgt_rules = explicit_rules(T.program);
  const auto src_classes = class_matrices(S.program), tgt_classes = class_matrices(T.program);
  std::uint32_t src_cells = 0, tgt_cells = 0;
  for (auto* m : src_classes) src_cells += nonzero_cells(*m);
  for (auto* m : tgt_classes) tgt_cells += nonzero_cells(*m);
  const PairMap src_pairs = effective_pairs(S.program), tgt_pairs = effective_pairs(T.program);
  auto nonzero = [](const PairMap& m) {
    std::uint32_t n = 0;
    for (const auto& [k, v] : m) n += v.value != 0;
    return n;
  };

  const bool explicit_available = !src_rules.empty();
  const bool class_available = src_cells > 0;
  const bool explicit_on = ch.explicit_kerning && explicit_available;
  const bool class_on = ch.class_kerning && class_available;
  plan.kerning_replaced = explicit_on || class_on;

  // Incoming explicit rules: first rule for a target pair wins.
  std::vector<KernPair> incoming_explicit, retained_explicit;
  std::uint32_t explicit_transferred = 0, rules_omitted = 0;
  if (explicit_on) {
    std::set<std::pair<std::uint16_t, std::uint16_t>> seen;
    for (const auto& r : src_rules) {
      auto a = to_target(r.first), b = to_target(r.second);
      if (!a || !b) {
        ++rules_omitted;
        omissions.push_back(Json{{"kind", r.legacy ? "legacy_rule" : "explicit_rule"},
                                 {"reason", "glyph_unmatched"},
                                 {"first_glyph", S.names[r.first]},
                                 {"second_glyph", S.names[r.second]}});
        continue;
      }
      ++explicit_transferred;
      std::int32_t v = scale(r.v1.x_advance);
      Json item{{"kind", r.legacy ? "legacy_rule" : "explicit_rule"},
                {"first_source", S.names[r.first]}, {"second_source", S.names[r.second]},
                {"first_target", T.names[*a]}, {"second_target", T.names[*b]}};
      if (r.legacy) {
        item["source_value"] = r.v1.x_advance;
        item["scaled_value"] = v;
      } else {
        item["source_value1"] = value_record(r.v1);
        item["source_value2"] = value_record(r.v2);
        item["scaled_value1"] = advance_record(v);
        item["scaled_value2"] = advance_record(0);
      }
      review.push_back(std::move(item));
      if (seen.insert({*a, *b}).second) incoming_explicit.push_back({*a, *b, clamp16(v)});
    }
  } else if (plan.kerning_replaced && !ch.explicit_kerning) {
    std::set<std::pair<std::uint16_t, std::uint16_t>> seen;
    for (const auto& r : tgt_rules)
      if (seen.insert({r.first, r.second}).second)
        retained_explicit.push_back({r.first, r.second, r.v1.x_advance});
  }
  std::sort(incoming_explicit.begin(), incoming_explicit.end(),
            [](auto& x, auto& y) { return std::tie(x.left, x.right) < std::tie(y.left, y.right); });
  std::sort(retained_explicit.begin(), retained_explicit.end(),
            [](auto& x, auto& y) { return std::tie(x.left, x.right) < std::tie(y.left, y.right); });

  std::vector<PairClassTable> incoming_classes, retained_classes;
  std::uint32_t cells_transferred = 0, cells_omitted = 0;
  if (class_on) {
    for (std::size_t i = 0; i < src_classes.size(); ++i) {
      const ClassMatrix& m = *src_classes[i];
      auto mapped = map_classes(m, to_target, scaled);
      cells_transferred += mapped.cells;
      cells_omitted += std::uint32_t(mapped.dropped.size());
      std::string id = "class-subtable-" + std::to_string(i + 1);
      for (auto [c1, c2] : mapped.dropped)
        omissions.push_back(Json{{"kind", "class_cell"}, {"reason", "empty_after_mapping"},
                                 {"first_class", c1}, {"second_class", c2}, {"structural_id", id}});
      for (auto [c1, c2] : mapped.kept) {
        auto names = [&](const std::vector<std::uint16_t>& gs) {
          Json out = Json::array();
          for (auto x : gs)
            if (auto y = to_target(x)) out.push_back(T.names[*y]);
          return out;
        };
        const auto& [a, b] = m.cells[c1][c2];
        std::int32_t v = clamp16(Scaler{plan.numerator, plan.denominator}(a.x_advance));
        review.push_back(Json{{"kind", "class_cell"},
                              {"structural_id", id},
                              {"first_target_class", c1},
                              {"second_target_class", c2},
                              {"first_members", names(m.first_classes[c1])},
                              {"second_members", names(m.second_classes[c2])},
                              {"source_value1", value_record(a)},
                              {"source_value2", value_record(b)},
                              {"scaled_value1", advance_record(v)},
                              {"scaled_value2", advance_record(0)}});
      }
      if (mapped.cells) incoming_classes.push_back(std::move(mapped.table));
    }
  } else if (plan.kerning_replaced && !ch.class_kerning) {
    for (auto* m : tgt_classes) {
      auto mapped = map_classes(*m, same, identity);
      if (mapped.cells) retained_classes.push_back(std::move(mapped.table));
    }
  }

  if (plan.kerning_replaced) {
    plan.explicit_pairs = explicit_on ? incoming_explicit : retained_explicit;
    plan.class_tables = class_on ? incoming_classes : retained_classes;
    plan.expected_pairs = output_pairs(plan.explicit_pairs, plan.class_tables);
  } else {
    plan.expected_pairs = tgt_pairs;
  }
  const PairMap incoming = output_pairs(explicit_on ? incoming_explicit : std::vector<KernPair>{},
                                        class_on ? incoming_classes : std::vector<PairClassTable>{});
  const PairMap retained = output_pairs(retained_explicit, retained_classes);

  // Routes: the new kern lookup serves every language system of the target.
  std::set<std::string> target_scripts;
  if (T.face().has("GPOS")) {
    for (const auto& r : T.program.routes) target_scripts.insert(r.script);
  }
  bool target_has_gpos_scripts = !target_scripts.empty();
  std::uint32_t routes_transferred = 0, routes_omitted = 0;
  if (plan.kerning_replaced) {
    for (const auto& r : S.program.routes) {
      bool reaches = !target_has_gpos_scripts || target_scripts.count(r.script) ||
                     target_scripts.count("DFLT");
      if (reaches || incoming.empty()) {
        ++routes_transferred;
      } else {
        ++routes_omitted;
        omissions.push_back(Json{{"kind", "feature_route"}, {"reason", "no_source_match"},
                                 {"script_tag", r.script},
                                 {"language_tag", r.language ? Json(*r.language) : Json("")}});
      }
    }
  }

  // Metrics.
  const std::uint16_t n = T.num_glyphs;
  plan.advances = T.hmtx.advances;
  plan.lsbs = T.hmtx.lsbs;
  plan.shifts.assign(n, 0);
  Json metrics = Json::array();
  std::uint32_t retained_glyphs = 0, metric_glyphs = 0, moved_glyphs = 0;
  const bool advances_on = ch.advance_widths;
  const bool sidebearings_available = !T.outlines_fixed.has_value();
  const bool sidebearings_on = ch.sidebearings && sidebearings_available;
  std::optional<Json> sidebearings_blocked;
  if (ch.sidebearings && !sidebearings_available)
    sidebearings_blocked = Json{{"reason", *T.outlines_fixed}};
  // A glyph's outline moves so that its xMin becomes the source's sidebearing; glyphs without
  // outline on either side keep theirs.
  Boxes target_boxes, source_boxes;
  std::vector<bool> sidebearing_moved(n, false);
  if (sidebearings_on) {
    auto tb = glyph_boxes(T.face(), n);
    auto sb = glyph_boxes(S.face(), S.num_glyphs);
    if (!tb || !sb) {
      sidebearings_blocked = Json{{"reason", !tb ? "target_outlines_unreadable" : "source_outlines_unreadable"}};
    } else {
      target_boxes = tb.take();
      source_boxes = sb.take();
    }
  }
  for (std::uint32_t t = 0; t < n; ++t) {
    auto s = M.source_of[t];
    if (advances_on && s) {
      plan.advances[t] = std::uint16_t(std::clamp(scale(S.hmtx.advances[*s]), 0, 65535));
      ++metric_glyphs;
    }
    if ((advances_on || sidebearings_on) && !s) ++retained_glyphs;
    if (!target_boxes.empty() && s && target_boxes[t] && source_boxes[*s]) {
      plan.lsbs[t] = clamp16(scale(S.hmtx.lsbs[*s]));
      plan.shifts[t] = plan.lsbs[t] - target_boxes[t]->x_min;
      sidebearing_moved[t] = true;
      ++moved_glyphs;
    }
    metrics.push_back(Json{{"target_glyph_index", t},
                           {"target_name", T.names[t]},
                           {"source_glyph_index", s ? Json(*s) : Json(nullptr)},
                           {"advance_before", T.hmtx.advances[t]},
                           {"advance_after", plan.advances[t]},
                           {"advance_selected", advances_on && s.has_value()},
                           {"sidebearing_before", T.hmtx.lsbs[t]},
                           {"sidebearing_after", plan.lsbs[t]},
                           {"sidebearing_selected", bool(sidebearing_moved[t])}});
    if (plan.advances[t] != T.hmtx.advances[t] || plan.lsbs[t] != T.hmtx.lsbs[t] ||
        plan.shifts[t])
      review.push_back(Json{{"kind", "glyph_metrics"},
                            {"target_name", T.names[t]},
                            {"advance_before", T.hmtx.advances[t]},
                            {"advance_after", plan.advances[t]},
                            {"advance_selected", advances_on && s.has_value()},
                            {"sidebearing_before", T.hmtx.lsbs[t]},
                            {"sidebearing_after", plan.lsbs[t]},
                            {"sidebearing_selected", bool(sidebearing_moved[t])}});
  }
  if (advances_on || sidebearings_on)
    for (std::uint32_t t = 0; t < n; ++t)
      if (!M.source_of[t])
        omissions.push_back(Json{{"kind", "target_glyph_metrics"}, {"reason", "no_source_match"},
                                 {"target_name", T.names[t]}});
  plan.outlines_moved = std::any_of(plan.shifts.begin(), plan.shifts.end(), [](auto v) { return v != 0; });
  if (plan.outlines_moved && !sidebearings_blocked) {
    // The bounds and extents after, from each glyph's x extent moved along.
    std::optional<XBox> all;
    std::int32_t min_lsb = 32767, min_rsb = 32767, extent = -32768;
    for (std::uint32_t t = 0; t < n; ++t) {
      if (!target_boxes[t]) continue;
      XBox b{target_boxes[t]->x_min + plan.shifts[t], target_boxes[t]->x_max + plan.shifts[t]};
      if (!all) all = b;
      all->x_min = std::min(all->x_min, b.x_min);
      all->x_max = std::max(all->x_max, b.x_max);
      std::int32_t width = b.x_max - b.x_min;
      min_lsb = std::min<std::int32_t>(min_lsb, plan.lsbs[t]);
      min_rsb = std::min<std::int32_t>(min_rsb, plan.advances[t] - (plan.lsbs[t] + width));
      extent = std::max<std::int32_t>(extent, plan.lsbs[t] + width);
    }
    plan.bounds_after = all;
    plan.min_lsb_after = clamp16(min_lsb);
    plan.min_rsb_after = clamp16(min_rsb);
    plan.x_max_extent_after = clamp16(extent);
    if (all && (!fits_i16(all->x_min) || !fits_i16(all->x_max))) {
      sidebearings_blocked = Json{{"reason", "glyph_overflow"}};
    } else {
      auto shifted = shift_outlines(T.face(), n, plan.shifts, plan.bounds_after);
      if (shifted) plan.shifted = shifted.take();
      else sidebearings_blocked = shifted.error().params;
    }
  }

  // Line metrics.
  plan.line_after = T.vertical;
  plan.fs_selection_after = T.fs_selection;
  if (ch.line_metrics) {
    const VerticalMetrics& v = S.vertical;
    VerticalMetrics& a = plan.line_after;
    a.hhea_ascender = scale(v.hhea_ascender);
    a.hhea_descender = scale(v.hhea_descender);
    a.hhea_line_gap = scale(v.hhea_line_gap);
    a.typo_ascender = scale(v.typo_ascender);
    a.typo_descender = scale(v.typo_descender);
    a.typo_line_gap = scale(v.typo_line_gap);
    a.win_ascent = std::uint32_t(std::max(0, scale(std::int32_t(v.win_ascent))));
    a.win_descent = std::uint32_t(std::max(0, scale(std::int32_t(v.win_descent))));
    plan.fs_selection_after = std::uint16_t((T.fs_selection & ~0x80) | (S.fs_selection & 0x80));
    auto line = [&](const char* key, std::int64_t src, std::int64_t before, std::int64_t after) {
      review.push_back(Json{{"kind", "line_metric"}, {"property", key}, {"source", src},
                            {"before", before}, {"after", after}});
    };
    const VerticalMetrics& b = T.vertical;
    line("hhea_ascender", v.hhea_ascender, b.hhea_ascender, a.hhea_ascender);
    line("hhea_descender", v.hhea_descender, b.hhea_descender, a.hhea_descender);
    line("hhea_line_gap", v.hhea_line_gap, b.hhea_line_gap, a.hhea_line_gap);
    line("typo_ascender", v.typo_ascender, b.typo_ascender, a.typo_ascender);
    line("typo_descender", v.typo_descender, b.typo_descender, a.typo_descender);
    line("typo_line_gap", v.typo_line_gap, b.typo_line_gap, a.typo_line_gap);
    line("win_ascent", v.win_ascent, b.win_ascent, a.win_ascent);
    line("win_descent", v.win_descent, b.win_descent, a.win_descent);
    review.push_back(Json{{"kind", "use_typo_metrics"}, {"property", ""},
                          {"source", bool(S.fs_selection & 0x80)},
                          {"before", bool(T.fs_selection & 0x80)},
                          {"after", bool(plan.fs_selection_after & 0x80)}});
  }

  // Spacing class: follows the advances when they are transferred.
  plan.fixed_pitch_after = T.is_fixed_pitch;
  plan.panose_after = T.panose_proportion;
  if (advances_on) {
    std::set<std::uint16_t> widths;
    for (auto a : plan.advances)
      if (a) widths.insert(a);
    bool fixed = widths.size() == 1;
    plan.fixed_pitch_after = fixed ? (T.is_fixed_pitch ? T.is_fixed_pitch : 1) : 0;
    if (fixed) plan.panose_after = 9;
    else if (T.panose_proportion == 9) plan.panose_after = 0;
  }
  const bool spacing_changed =
      plan.fixed_pitch_after != T.is_fixed_pitch || plan.panose_after != T.panose_proportion;

  // Issues.
  const bool any_on = explicit_on || class_on || ch.advance_widths || ch.line_metrics ||
                      sidebearings_on;
  if (!any_on) issues.push_back(issue("transfer_no_selection", true));
  if (sidebearings_blocked)
    issues.push_back(issue("transfer_sidebearing_unsupported", true, *sidebearings_blocked));
  if (plan.kerning_replaced && !source_caps.empty()) {
    issues.push_back(issue("transfer_kerning_capability_unsupported", true,
                           {{"capabilities", Json(std::vector<std::string>(source_caps.begin(),
                                                                           source_caps.end()))}}));
  }
  // A selected category replaces the target's rules of its kind even when the source has none.
  const bool one_kind = ch.explicit_kerning != ch.class_kerning;
  if (plan.kerning_replaced && one_kind && !target_caps.empty()) {
    Json caps = Json::array();
    for (const auto& c : target_caps) caps.push_back("target:" + c);
    issues.push_back(issue("transfer_kerning_capability_unsupported", true, {{"capabilities", caps}}));
  }
  if (plan.kerning_replaced && one_kind) {
    Json pairs = Json::array();
    std::uint32_t overlap = 0;
    for (const auto& [k, v] : incoming)
      if (retained.count(k)) {
        if (overlap++ < 50) pairs.push_back(Json::array({T.names[k.first], T.names[k.second]}));
      }
    if (overlap)
      issues.push_back(issue("transfer_partial_kerning_overlap", true,
                             {{"count", overlap}, {"pairs", pairs}}));
  }
  std::map<std::string, std::uint32_t> states;
  for (const auto& m : M.glyphs) ++states[m.state];
  if (states["unmatched"]) issues.push_back(issue("transfer_glyphs_unmatched", false, {{"count", states["unmatched"]}}));
  if (states["ambiguous"]) issues.push_back(issue("transfer_glyphs_ambiguous", false, {{"count", states["ambiguous"]}}));
  if (states["manual"]) issues.push_back(issue("transfer_manual_matches", false, {{"count", states["manual"]}}));
  if (rules_omitted) issues.push_back(issue("transfer_rules_omitted", false, {{"count", rules_omitted}}));
  if (routes_omitted) issues.push_back(issue("transfer_routes_omitted", false, {{"count", routes_omitted}}));
  if (plan.numerator != plan.denominator)
    issues.push_back(issue("transfer_values_scaled", false,
                           {{"numerator", plan.numerator}, {"denominator", plan.denominator}}));
  if (scale.rounded)
    issues.push_back(issue("transfer_values_rounded", false,
                           {{"count", scale.rounded},
                            {"maximum_error", decimal_text(scale.max_error, plan.denominator)}}));
  if (plan.kerning_replaced && (!tgt_rules.empty() || tgt_cells))
    issues.push_back(issue("transfer_target_kerning_replaced", false));
  std::uint32_t legacy_count = 0;
  for (const auto& l : T.program.legacy) legacy_count += l.supported;
  if (plan.kerning_replaced && T.face().has("kern")) {
    plan.legacy_kern_removed = true;
    issues.push_back(issue("transfer_legacy_kern_removed", false,
                           {{"count", std::uint32_t(T.program.legacy.size())}}));
  }
  if (plan.kerning_replaced && S.program.extension_lookups)
    issues.push_back(issue("transfer_gpos_extension_unwrapped", false,
                           {{"count", S.program.extension_lookups}}));
  if (T.face().has("DSIG")) issues.push_back(issue("transfer_dsig_removed", false));
  if ((advances_on || sidebearings_on) && retained_glyphs)
    issues.push_back(issue("transfer_target_glyphs_retained", false, {{"count", retained_glyphs}}));
  if (spacing_changed) issues.push_back(issue("transfer_spacing_classification_updated", false));
  plan.valid = true;
  for (const auto& i : issues) plan.valid = plan.valid && !i["blocking"].get<bool>();

  // Categories.
  auto action = [&](bool on, bool available) -> std::string {
    if (!available) return "unavailable";
    if (!on) return "retain";
    return plan.valid ? "replace" : "blocked";
  };
  std::uint32_t tgt_rule_count = std::uint32_t(tgt_rules.size());
  Json categories = Json::array();
  categories.push_back(category(
      "explicit_kerning", ch.explicit_kerning, explicit_available,
      action(ch.explicit_kerning, explicit_available), std::uint32_t(src_rules.size()),
      explicit_on ? explicit_transferred : 0, explicit_on ? rules_omitted : 0, tgt_rule_count,
      explicit_on ? std::uint32_t(incoming_explicit.size())
                  : plan.kerning_replaced ? std::uint32_t(retained_explicit.size()) : tgt_rule_count));
  std::uint32_t retained_cells = 0;
  for (const auto& t : retained_classes)
    for (auto v : t.values) retained_cells += v != 0;
  categories.push_back(category(
      "class_kerning", ch.class_kerning, class_available, action(ch.class_kerning, class_available),
      src_cells, class_on ? cells_transferred : 0, class_on ? cells_omitted : 0, tgt_cells,
      class_on ? cells_transferred : plan.kerning_replaced ? retained_cells : tgt_cells));
  categories.push_back(category("advance_widths", ch.advance_widths, true,
                                action(ch.advance_widths, true), S.num_glyphs,
                                advances_on ? metric_glyphs : 0,
                                advances_on ? S.num_glyphs - metric_glyphs : 0, n, n));
  categories.push_back(category("sidebearings", ch.sidebearings, sidebearings_available,
                                action(ch.sidebearings, sidebearings_available), S.num_glyphs,
                                sidebearings_on ? moved_glyphs : 0,
                                sidebearings_on ? S.num_glyphs - moved_glyphs : 0, n, n));
  categories.push_back(category("line_metrics", ch.line_metrics, true,
                                action(ch.line_metrics, true), 8, ch.line_metrics ? 8 : 0, 0, 8, 8));

  auto counts = [&](const std::vector<KernPair>& pairs, const std::vector<PairClassTable>& tables,
                    const PairMap& effective) {
    std::uint32_t cells = 0;
    for (const auto& t : tables)
      for (auto v : t.values) cells += v != 0;
    return Json{{"explicit_rules", pairs.size()}, {"class_cells", cells},
                {"effective_pairs", nonzero(effective)}};
  };
  std::uint32_t transferred_pairs = 0;
  for (const auto& [k, v] : plan.expected_pairs)
    if (v.value && incoming.count(k)) ++transferred_pairs;
  const std::uint32_t source_pair_count = nonzero(src_pairs);
  Json kerning_counts{
      {"source_explicit_rules", src_rules.size()},
      {"transferred_explicit_rules", explicit_on ? explicit_transferred : 0},
      {"omitted_explicit_rules", explicit_on ? rules_omitted : 0},
      {"source_class_cells", src_cells},
      {"transferred_class_cells", class_on ? cells_transferred : 0},
      {"omitted_class_cells", class_on ? cells_omitted : 0},
      {"source_effective_pairs", source_pair_count},
      {"transferred_effective_pairs", transferred_pairs},
      {"omitted_effective_pairs",
       plan.kerning_replaced ? (source_pair_count > transferred_pairs ? source_pair_count - transferred_pairs : 0) : 0},
      {"source_routes", S.program.routes.size()},
      {"transferred_routes", routes_transferred},
      {"omitted_routes", routes_omitted}};

  std::string dir = plan.session.output_dir ? *plan.session.output_dir : parent_folder(T.path);
  plan.output_name = path_stem(T.path) + "-transfer." + T.format;
  std::string proposal = dir.empty() || dir.back() == '/' ? dir + plan.output_name
                                                          : dir + "/" + plan.output_name;

  Json expected_kerning = counts(plan.explicit_pairs, plan.class_tables, plan.expected_pairs);
  if (!plan.kerning_replaced) {
    ProgramCounts c = program_counts(T.program);
    expected_kerning = Json{{"explicit_rules", c.explicit_rules}, {"class_cells", c.class_cells},
                            {"effective_pairs", c.effective_pairs}};
  }
  expected_kerning["replaced"] = plan.kerning_replaced;

  Json r = Json::object();
  r["source_sha256"] = S.sha256;
  r["target_sha256"] = T.sha256;
  r["choices"] = Json{{"explicit_kerning", ch.explicit_kerning}, {"class_kerning", ch.class_kerning},
                      {"advance_widths", ch.advance_widths}, {"sidebearings", ch.sidebearings},
                      {"line_metrics", ch.line_metrics}};
  r["matching"] = match_set_json(S, T, M);
  std::int64_t eg = std::gcd(scale.max_error, plan.denominator);
  if (eg == 0) eg = 1;
  r["scale"] = Json{{"numerator", plan.numerator},
                    {"denominator", plan.denominator},
                    {"decimal", decimal_text(plan.numerator, plan.denominator)},
                    {"rounded_value_count", scale.rounded},
                    {"maximum_error_numerator", scale.max_error / eg},
                    {"maximum_error_denominator", scale.max_error ? plan.denominator / eg : 1},
                    {"maximum_error_decimal", decimal_text(scale.max_error, plan.denominator)}};
  r["kerning_counts"] = kerning_counts;
  r["categories"] = categories;
  r["incoming_kerning"] = counts(explicit_on ? incoming_explicit : std::vector<KernPair>{},
                                 class_on ? incoming_classes : std::vector<PairClassTable>{}, incoming);
  r["retained_target_kerning"] = counts(retained_explicit, retained_classes, retained);
  r["expected_kerning"] = expected_kerning;
  r["expected_metrics"] = std::move(metrics);
  r["expected_line_metrics"] = Json{{"before", vertical_json(T.vertical)},
                                    {"after", vertical_json(plan.line_after)},
                                    {"fs_selection_before", T.fs_selection},
                                    {"fs_selection_after", plan.fs_selection_after},
                                    {"selected", ch.line_metrics}};
  r["expected_spacing"] = Json{{"is_fixed_pitch_before", T.is_fixed_pitch},
                               {"is_fixed_pitch_after", plan.fixed_pitch_after},
                               {"panose_proportion_before", T.panose_proportion},
                               {"panose_proportion_after", plan.panose_after},
                               {"selected", advances_on}};
  r["review"] = std::move(review);
  r["omissions"] = std::move(omissions);
  r["issues"] = std::move(issues);
  r["output_proposal"] = proposal;
  r["valid"] = plan.valid;
  plan.record = std::move(r);
  return plan;
}

}  // namespace cindral::transfer
