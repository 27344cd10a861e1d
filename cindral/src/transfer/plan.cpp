/*
 * Works out what a transfer would write, without writing it. A session is parsed, both fonts are
 * reopened and matched, and make_plan then runs a fixed series of steps over one Planning object:
 * kerning first, then glyph metrics, line metrics and spacing, then the issues and the JSON
 * record. The steps share that object's lists, flags and counting scaler, so their order matters.
 * Requests that cannot be planned give an error, while obstacles found during planning become
 * blocking issues and the plan comes back marked invalid.
 */
#include "transfer/plan.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "io/file.h"
#include "io/publish.h"
#include "transfer/apply.h"
#include "util/json_text.h"

namespace cindral::transfer {

namespace {

Error bad_request(const std::string& reason) {
  return make_error("transfer_invalid_request", {{"reason", reason}});
}

// Values carried into the target: multiplied by the exact scale, rounded half away from zero.
struct Scaler {
  // The factor is target units per em over source units per em in lowest terms. A 2048-unit source
  // and a 1000-unit target give 125/256.
  std::int64_t num = 1, den = 1;
  // Counts inexact calls, not distinct values. Code that scales a value a second time for display
  // or comparison therefore uses a Scaler of its own.
  std::uint32_t rounded = 0;
  std::int64_t max_error = 0;  // over den
  // C++ division truncates toward zero and leaves a remainder with the sign of p. At 125/256, v =
  // -51 gives p = -6375, q = -24 and r = -231; as 462 is at least 256, q becomes -25, and the
  // error is 25 over 256. A tie moves away from zero: at 1/2, 3 gives 2 and -3 gives -2.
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

// Long division, one digit a step, to at most ten places. It stops when the remainder is gone, so
// 125/256 gives 0.48828125, and cuts off without rounding, so 1/3 gives 0.3333333333. Zero gets no
// minus sign.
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

// Saturates at the 16-bit limits where a plain cast would wrap: 40000 becomes 32767.
std::int16_t clamp16(std::int32_t v) { return std::int16_t(std::clamp(v, -32768, 32767)); }
bool fits_i16(std::int32_t v) { return v >= -32768 && v <= 32767; }

Json value_record(const ValueRecord& v) {
  return Json{{"x_placement", v.x_placement}, {"y_placement", v.y_placement},
              {"x_advance", v.x_advance}, {"y_advance", v.y_advance}};
}
// The written side of a review row: just an x advance, set beside the source's full value record.
Json advance_record(std::int32_t x) {
  return Json{{"x_placement", 0}, {"y_placement", 0}, {"x_advance", x}, {"y_advance", 0}};
}

// One pair rule in a common form, whether it came from GPOS or from the kern table. The legacy
// mark decides which fields its review row gets.
struct Rule {
  std::uint16_t first, second;
  ValueRecord v1, v2;
  bool legacy;
};

// The rules of the program, of the lookups in `only` when given.
std::vector<Rule> explicit_rules(const KerningProgram& p,
                                 const std::set<std::uint16_t>* only = nullptr) {
  // The rules keep the program's order, which callers rely on when the first rule for a pair wins.
  // The lookup filter applies to GPOS alone, and kern subtables marked unsupported add nothing.
  std::vector<Rule> out;
  if (p.source == "gpos") {
    for (const auto& l : p.lookups)
      if (!only || only->count(l.index))
      for (const auto& s : l.subtables)
        for (const auto& r : s.rules) out.push_back({r.first, r.second, r.value1, r.value2, false});
  } else if (p.source == "kern") {
    for (const auto& l : p.legacy)
      if (l.supported)
        for (const auto& r : l.pairs) out.push_back({r.first, r.second, r.value1, {}, true});
  }
  return out;
}

std::vector<const ClassMatrix*> class_matrices(const KerningProgram& p,
                                               const std::set<std::uint16_t>* only = nullptr) {
  // The pointers lead into the program passed in, so that program must stay in place while they
  // are used. A legacy kern program has no matrices to give.
  std::vector<const ClassMatrix*> out;
  if (p.source != "gpos") return out;
  for (const auto& l : p.lookups)
    if (!only || only->count(l.index))
    for (const auto& s : l.subtables)
      if (s.format == 2) out.push_back(&s.matrix);
  return out;
}

// A cell counts when either of its two records holds something, so a value on the second glyph
// alone is counted too.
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
  // Maps old class numbers to new ones, with -1 for a class that has no member left. The survivors
  // are numbered without gaps, so the value array has no rows or columns for lost classes.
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
  // Second class 0 of a class subtable stands for the glyphs its class definition does not name.
  // The loop therefore starts at 1, and non-zero cells in column 0 end up among the dropped ones.
  for (std::size_t c = 1; c < m.second_classes.size(); ++c) {
    std::vector<std::uint16_t> g;
    for (auto x : m.second_classes[c])
      if (auto y = map(x)) g.push_back(*y);
    if (g.empty()) continue;
    second_new[c] = t.second_count++;
    for (auto y : g) seconds.emplace_back(y, std::uint16_t(second_new[c]));
  }
  // OpenType coverage and class data run in ascending glyph order, which mapping can upset.
  // Sorting glyph and class together keeps each glyph with its class.
  std::sort(firsts.begin(), firsts.end());
  std::sort(seconds.begin(), seconds.end());
  for (auto& [g, c] : firsts) t.first_glyphs.push_back(g), t.first_class.push_back(c);
  for (auto& [g, c] : seconds) t.second_glyphs.push_back(g), t.second_class.push_back(c);
  t.values.assign(std::size_t(t.first_count) * t.second_count, 0);
  for (std::size_t c1 = 0; c1 < m.cells.size(); ++c1)
    for (std::size_t c2 = 0; c2 < m.cells[c1].size(); ++c2) {
      const auto& [a, b] = m.cells[c1][c2];
      if (!a.nonzero() && !b.nonzero()) continue;
      // A value needs both of its classes to survive. Zero cells were passed over above, so losing
      // one of those is not reported.
      if (c2 == 0 || first_new[c1] < 0 || second_new[c2] < 0) {
        out.dropped.emplace_back(c1, c2);
        continue;
      }
      std::int16_t v = clamp16(value(a.x_advance));
      // The array is row by row: with 4 second classes, new first class 2 and new second class 3
      // land at index 11.
      t.values[std::size_t(first_new[c1]) * t.second_count + second_new[c2]] = v;
      ++out.cells;
      out.kept.emplace_back(c1, c2);
    }
  return out;
}

// The pairs a kern lookup made of `pairs` (first) and `tables` (after) applies: a pair record
// decides its pair, the first class table that covers a glyph decides its pairs after it.
PairMap output_pairs(const std::vector<KernPair>& pairs, const std::vector<PairClassTable>& tables) {
  PairMap out;
  std::set<std::pair<std::uint16_t, std::uint16_t>> taken;
  for (const auto& p : pairs) {
    // A record of value 0 takes its pair as well. If A V is listed with 0 and a class table gives
    // it -80, the result has no kerning for A V, because the record ends the search.
    taken.insert({p.left, p.right});
    if (p.value) out[{p.left, p.right}] = {p.value};
  }
  std::set<std::uint16_t> covered;
  for (const auto& t : tables) {
    for (const auto& p : expand_classes(t))
      if (!covered.count(p.left) && !taken.count({p.left, p.right}))
        out[{p.left, p.right}] = {p.value};
    // Added after the table's own pairs so that a table does not shadow itself. From here on its
    // first glyphs are closed to later tables, even for second glyphs where its cell is zero.
    covered.insert(t.first_glyphs.begin(), t.first_glyphs.end());
  }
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

// A missing key and a value of another type both fail and leave the output as it was.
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
  // Path and digest are proved to be strings here, which lets open_plan take them without another
  // test.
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
  // An error from the override reader is reported as a bad request that names the overrides as the
  // failing part.
  if (!overrides) return bad_request("overrides");
  s.overrides = overrides.take();
  // Null counts as absent; the proposal then uses the target's own folder.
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
  // A discarded value is the JSON library's mark for text that did not parse.
  if (j.is_discarded()) return bad_request("not_json");
  return read_session(j);
}

namespace {

std::uint32_t nonzero_pairs(const PairMap& m) {
  std::uint32_t n = 0;
  for (const auto& [k, v] : m) n += v.value != 0;
  return n;
}

void sort_pairs(std::vector<KernPair>& pairs) {
  // Left glyph first, then right, the ascending order OpenType asks of pair records.
  std::sort(pairs.begin(), pairs.end(),
            [](auto& x, auto& y) { return std::tie(x.left, x.right) < std::tie(y.left, y.right); });
}

// A plan in the making: the plan itself, the scale every carried value goes through, the lists
// the steps add to, and what one step finds that a later one needs.
struct Planning {
  // Everything here refers into the plan, so the plan must stay in place while this object lives.
  // The scale is copied from it, so numerator and denominator must be set beforehand.
  explicit Planning(Plan& p)
      : plan(p), S(p.source), T(p.target), ch(p.session.choices), M(p.matching),
        scale{p.numerator, p.denominator} {}

  Plan& plan;
  const TransferFace& S;
  const TransferFace& T;
  const Choices& ch;
  const Matching& M;
  Scaler scale;
  Json issues = Json::array(), review = Json::array(), omissions = Json::array();

  // Gives nothing for an unmatched glyph and also for an index beyond the source's glyphs, which a
  // kerning table could name.
  std::optional<std::uint16_t> to_target(std::uint16_t s) const {
    return s < M.glyphs.size() ? M.glyphs[s].target : std::nullopt;
  }

  // Kerning.
  std::set<std::string> source_caps, target_caps;
  std::vector<Rule> src_rules, tgt_rules;
  std::vector<const ClassMatrix*> src_classes, tgt_classes;
  std::uint32_t src_cells = 0, tgt_cells = 0;
  PairMap src_pairs, tgt_pairs;
  bool explicit_available = false, class_available = false, explicit_on = false,
       class_on = false;
  // Incoming lists hold what the source brings, already in target glyphs and units; retained lists
  // hold the target's own rules of a kind that was not chosen. Corrections are made on the plan's
  // copies, so these keep the state before correction.
  std::vector<KernPair> incoming_explicit, retained_explicit;
  std::uint32_t explicit_transferred = 0, rules_omitted = 0;
  std::vector<PairClassTable> incoming_classes, retained_classes;
  std::uint32_t cells_transferred = 0, cells_omitted = 0;
  PairMap incoming, retained;
  std::uint32_t routes_transferred = 0, routes_omitted = 0;
  // Filled only when the IgnoreMarks flag is carried over. Empty means that no pair is skipped.
  std::vector<bool> target_marks;  // skipped by the written lookup's flag
  Json mark_mismatches = Json::array();  // [source glyph, target glyph] classed differently
  std::uint32_t mark_mismatch_count = 0;

  // Metrics.
  Json metrics = Json::array();
  std::uint32_t retained_glyphs = 0, metric_glyphs = 0, moved_glyphs = 0;
  bool advances_on = false, sidebearings_available = false, sidebearings_on = false;
  // Once set, the value becomes the parameters of a blocking issue. The outline step does nothing
  // when it finds it set.
  std::optional<Json> sidebearings_blocked;
  // Left empty unless both fonts' boxes were read, and the metric step takes an empty target list
  // to mean that no outline moves.
  Boxes target_boxes, source_boxes;
  bool spacing_changed = false;
};

// Re-reads both fonts against the session's digests and matches their glyphs.
Result<Plan> open_plan(Session session) {
  const std::string source_path = session.source["path"].get<std::string>();
  const std::string target_path = session.target["path"].get<std::string>();
  auto src = open_transfer_face(source_path);
  // A file that no longer opens is reported like one with another digest: either way it is not the
  // file the session was made for.
  if (!src || src->sha256 != session.source["source_sha256"].get<std::string>())
    return make_error("transfer_source_changed", {{"path", source_path}});
  auto tgt = open_transfer_face(target_path);
  if (!tgt || tgt->sha256 != session.target["source_sha256"].get<std::string>())
    return make_error("transfer_target_changed", {{"path", target_path}});
  // Compares contents, so two copies of one font under different paths are refused as well.
  if (src->sha256 == tgt->sha256) return make_error("transfer_same_file", {{"path", target_path}});
  auto matching = match_glyphs(*src, *tgt, session.overrides);
  if (!matching) return matching.error();

  Plan plan;
  plan.session = std::move(session);
  plan.source = src.take();
  plan.target = tgt.take();
  plan.matching = matching.take();
  // For 1000 and 2048 the divisor is 8, giving 125/256. Neither size is zero, since the face
  // reader refuses that.
  std::int64_t g = std::gcd(std::int64_t(plan.target.units_per_em),
                            std::int64_t(plan.source.units_per_em));
  plan.numerator = plan.target.units_per_em / g;
  plan.denominator = plan.source.units_per_em / g;
  return plan;
}

// What either font's kerning holds, and which kerning categories are on.
void read_kerning(Planning& p) {
  // A working copy: later steps add their own findings to the source's set, and anything left in
  // it blocks the plan.
  p.source_caps = {p.S.program.capabilities.begin(), p.S.program.capabilities.end()};
  p.target_caps = {p.T.program.capabilities.begin(), p.T.program.capabilities.end()};
  p.src_rules = explicit_rules(p.S.program);
  p.tgt_rules = explicit_rules(p.T.program);
  p.src_classes = class_matrices(p.S.program);
  p.tgt_classes = class_matrices(p.T.program);
  for (auto* m : p.src_classes) p.src_cells += nonzero_cells(*m);
  for (auto* m : p.tgt_classes) p.tgt_cells += nonzero_cells(*m);
  p.src_pairs = effective_pairs(p.S.kerning);
  p.tgt_pairs = effective_pairs(p.T.kerning);

  // A kind is available when choosing it does something: carries the source's rules of that
  // kind, or replaces the target's with the source's none.
  p.explicit_available = !p.src_rules.empty() || !p.tgt_rules.empty();
  p.class_available = p.src_cells > 0 || p.tgt_cells > 0;
  // Choosing a kind that neither font has leaves it off.
  p.explicit_on = p.ch.explicit_kerning && p.explicit_available;
  p.class_on = p.ch.class_kerning && p.class_available;
  // One kind is enough to have the target's kerning rebuilt. The other kind is then lost unless
  // the next two steps put it on the retained lists.
  p.plan.kerning_replaced = p.explicit_on || p.class_on;
}

// The explicit rules the output gets: the source's carried over (first rule for a target pair
// wins), or the target's own when only the class rules are replaced.
void plan_explicit_rules(Planning& p) {
  const TransferFace& S = p.S;
  const TransferFace& T = p.T;
  if (p.explicit_on) {
    std::set<std::pair<std::uint16_t, std::uint16_t>> seen;
    for (const auto& r : p.src_rules) {
      auto a = p.to_target(r.first), b = p.to_target(r.second);
      // A rule needs a target for both glyphs. One that lacks either is reported under its source
      // names.
      if (!a || !b) {
        ++p.rules_omitted;
        p.omissions.push_back(Json{{"kind", r.legacy ? "legacy_rule" : "explicit_rule"},
                                   {"reason", "glyph_unmatched"},
                                   {"first_glyph", S.names[r.first]},
                                   {"second_glyph", S.names[r.second]}});
        continue;
      }
      ++p.explicit_transferred;
      // Uses the shared scaler, so a rule that then loses to an earlier one for the same pair
      // still counts among the rounded values.
      std::int32_t v = p.scale(r.v1.x_advance);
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
      p.review.push_back(std::move(item));
      // Two source glyphs cannot share a target, so a repeated pair means the source listed it
      // twice. The first wins, as it does within one lookup; where lookups add up, correct_pairs
      // restores the total. The transferred count includes both rules, this list just one.
      if (seen.insert({*a, *b}).second) p.incoming_explicit.push_back({*a, *b, clamp16(v)});
    }
  } else if (p.plan.kerning_replaced && !p.ch.explicit_kerning) {
    // The target's own rules are already in target units and glyphs, so they are neither scaled
    // nor mapped.
    std::set<std::pair<std::uint16_t, std::uint16_t>> seen;
    for (const auto& r : p.tgt_rules)
      if (seen.insert({r.first, r.second}).second)
        p.retained_explicit.push_back({r.first, r.second, r.v1.x_advance});
  }
  sort_pairs(p.incoming_explicit);
  sort_pairs(p.retained_explicit);
}

// The class subtables the output gets: the source's carried through the glyph map, or the
// target's own when only the explicit rules are replaced.
void plan_class_tables(Planning& p) {
  if (p.class_on) {
    // The lambda refers to the shared scaler. Passing the scaler itself would store a copy in the
    // std::function, and its rounding counts would be lost.
    auto scaled = [&](std::int32_t v) { return p.scale(v); };
    for (std::size_t i = 0; i < p.src_classes.size(); ++i) {
      const ClassMatrix& m = *p.src_classes[i];
      auto mapped = map_classes(m, [&](std::uint16_t s) { return p.to_target(s); }, scaled);
      p.cells_transferred += mapped.cells;
      p.cells_omitted += std::uint32_t(mapped.dropped.size());
      // Numbers the source's class subtables from 1 in program order, so omissions and review rows
      // of one subtable share an id.
      std::string id = "class-subtable-" + std::to_string(i + 1);
      for (auto [c1, c2] : mapped.dropped)
        p.omissions.push_back(Json{{"kind", "class_cell"}, {"reason", "empty_after_mapping"},
                                   {"first_class", c1}, {"second_class", c2},
                                   {"structural_id", id}});
      // Lists just the members that have a target, under their target names.
      auto names = [&](const std::vector<std::uint16_t>& gs) {
        Json out = Json::array();
        for (auto x : gs)
          if (auto y = p.to_target(x)) out.push_back(p.T.names[*y]);
        return out;
      };
      for (auto [c1, c2] : mapped.kept) {
        const auto& [a, b] = m.cells[c1][c2];
        // A fresh scaler, because map_classes has already counted this value on the shared one.
        std::int32_t v = clamp16(Scaler{p.plan.numerator, p.plan.denominator}(a.x_advance));
        p.review.push_back(Json{{"kind", "class_cell"},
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
      // A table without a kept cell is left out. Its first glyphs would otherwise shadow later
      // tables while adding no kerning.
      if (mapped.cells) p.incoming_classes.push_back(std::move(mapped.table));
    }
  } else if (p.plan.kerning_replaced && !p.ch.class_kerning) {
    GlyphMap same = [](std::uint16_t t) -> std::optional<std::uint16_t> { return t; };
    for (auto* m : p.tgt_classes) {
      auto mapped = map_classes(*m, same, [](std::int32_t v) { return v; });
      if (mapped.cells) p.retained_classes.push_back(std::move(mapped.table));
    }
  }
}

// The pairs the output's kern feature applies, all told and split by where they come from.
void plan_output_pairs(Planning& p) {
  Plan& plan = p.plan;
  if (plan.kerning_replaced) {
    // These are copies, since correct_output_pairs may put further pair records into the plan's
    // list.
    plan.explicit_pairs = p.explicit_on ? p.incoming_explicit : p.retained_explicit;
    plan.class_tables = p.class_on ? p.incoming_classes : p.retained_classes;
    plan.expected_pairs = output_pairs(plan.explicit_pairs, plan.class_tables);
  } else {
    plan.expected_pairs = p.tgt_pairs;
  }
  // A kind that is off passes an empty list, so the target's retained rules are not taken for the
  // source's.
  p.incoming = output_pairs(p.explicit_on ? p.incoming_explicit : std::vector<KernPair>{},
                            p.class_on ? p.incoming_classes : std::vector<PairClassTable>{});
  p.retained = output_pairs(p.retained_explicit, p.retained_classes);
}

// The written lookup's flag: IgnoreMarks when every source kern lookup has it, which is sound
// only where each glyph its rules name is a mark in both fonts or in neither.
void plan_lookup_flag(Planning& p) {
  const auto& lookups = p.S.program.lookups;
  // Starts false for a source without GPOS lookups, because a loop over nothing would otherwise
  // leave it true.
  bool all = !lookups.empty() && p.S.program.source == "gpos";
  // 0x0008 is IgnoreMarks. One lookup without it keeps the flag from being written.
  for (const auto& l : lookups) all = all && (l.flags & 0x0008);
  if (!all || !p.plan.kerning_replaced) return;
  p.plan.lookup_flag = 0x0008;
  auto source_classes = read_gdef_classes(p.S.face(), p.S.num_glyphs);
  auto target_classes = read_gdef_classes(p.T.face(), p.T.num_glyphs);
  auto mark = [](const std::map<std::uint16_t, std::uint16_t>& c, std::uint16_t g) {
    auto it = c.find(g);
    // GDEF class 3 is a mark. A glyph that GDEF does not list counts as no mark.
    return it != c.end() && it->second == 3;
  };
  p.target_marks.assign(p.T.num_glyphs, false);
  for (const auto& [g, c] : target_classes)
    if (g < p.T.num_glyphs) p.target_marks[g] = c == 3;
  // Gathers the glyphs of explicit rules and of both class lists, since a mark class that differs
  // on any of them changes which pairs the flag skips.
  std::set<std::uint16_t> named;
  for (const auto& l : lookups)
    for (const auto& s : l.subtables) {
      for (const auto& r : s.rules) named.insert({r.first, r.second});
      for (const auto* classes : {&s.matrix.first_classes, &s.matrix.second_classes})
        for (const auto& members : *classes) named.insert(members.begin(), members.end());
    }
  for (std::uint16_t g : named) {
    auto t = p.to_target(g);
    if (!t || mark(source_classes, g) == mark(target_classes, *t)) continue;
    // The count goes on past 50 while the list stops there: 60 mismatches report a count of 60 and
    // 50 glyph pairs.
    if (p.mark_mismatch_count++ < 50)
      p.mark_mismatches.push_back(Json::array({p.S.names[g], p.T.names[*t]}));
  }
  // Blocks the plan, as collect_issues treats any entry in the source's capability set as
  // unsupported.
  if (p.mark_mismatch_count) p.source_caps.insert("ignore_marks_gdef_mismatch");
}

using PairValues = std::map<std::pair<std::uint16_t, std::uint16_t>, std::int16_t>;

bool skipped_by_flag(const Planning& p, std::pair<std::uint16_t, std::uint16_t> k) {
  return p.plan.lookup_flag && !p.target_marks.empty() &&
         (p.target_marks[k.first] || p.target_marks[k.second]);
}

// The target pairs of the chosen categories and the scaled values the source applies to them:
// a pair that one of `rules` names is explicit kerning, any other class kerning.
PairValues wanted_pairs(const Planning& p, const std::vector<Rule>& rules,
                        const PairMap& source_pairs) {
  // Holds source glyph pairs and is compared with source pairs, before either is mapped.
  std::set<std::pair<std::uint16_t, std::uint16_t>> listed;
  for (const auto& r : rules) listed.insert({r.first, r.second});
  // A scaler of its own, because these values repeat ones already counted.
  Scaler scale{p.plan.numerator, p.plan.denominator};
  PairValues want;
  for (const auto& [k, v] : source_pairs) {
    // With only explicit kerning on, A V named by a pair rule is wanted, while A W, kerned through
    // classes alone, is passed over.
    if (listed.count(k) ? !p.explicit_on : !p.class_on) continue;
    auto a = p.to_target(k.first), b = p.to_target(k.second);
    if (a && b) want.emplace(std::pair(*a, *b), clamp16(scale(v.value)));
  }
  return want;
}

// Where a lookup of `explicit_pairs` and `tables` would give a pair of `want` another value
// (a shaper adds up lookups, and an earlier subtable shadows a later one), or a pair of
// `incoming` a value the source never applies, a pair record written first gives the source's
// value. Gives the pairs the lookup then applies.
PairMap correct_pairs(const Planning& p, std::vector<KernPair>& explicit_pairs,
                      const std::vector<PairClassTable>& tables, const PairValues& want,
                      const PairMap& incoming) {
  // Starts from what the lookup would apply as it stands and compares that with the wanted values.
  PairMap written = output_pairs(explicit_pairs, tables);
  PairValues fixes;
  for (const auto& [k, v] : want) {
    auto it = written.find(k);
    // A pair the lookup does not apply counts as 0. At scale 1, if two source lookups give A V -40
    // and -20, the source applies -60 but the list kept the first rule's -40, so a record of -60
    // is needed.
    if (!skipped_by_flag(p, k) && (it == written.end() ? 0 : it->second.value) != v) fixes[k] = v;
  }
  // A value that came in from the source but that the source does not apply gets a record of 0,
  // which closes the pair before any class table is tried. Pairs that come from the target's
  // retained rules alone are left as they are.
  for (const auto& [k, v] : written)
    if (v.value && !want.count(k) && incoming.count(k) && !skipped_by_flag(p, k)) fixes[k] = 0;
  if (fixes.empty()) return written;
  std::vector<KernPair> merged;
  // A correction takes the place of an existing record for the same pair. The list is then sorted
  // again, and its effect is worked out anew from the corrected records.
  for (const auto& [k, v] : fixes) merged.push_back({k.first, k.second, v});
  for (const auto& e : explicit_pairs)
    if (!fixes.count({e.left, e.right})) merged.push_back(e);
  sort_pairs(merged);
  explicit_pairs = std::move(merged);
  return output_pairs(explicit_pairs, tables);
}

// The written lookup skips marks by the target's classes: so does what it applies.
void drop_skipped(const Planning& p, PairMap& pairs) {
  if (!p.plan.lookup_flag || p.target_marks.empty()) return;
  // Erasing gives the next position, so the loop itself has no step.
  for (auto it = pairs.begin(); it != pairs.end();)
    it = skipped_by_flag(p, it->first) ? pairs.erase(it) : std::next(it);
}

void correct_output_pairs(Planning& p) {
  Plan& plan = p.plan;
  if (!plan.kerning_replaced || (!p.explicit_on && !p.class_on)) return;
  // The explicit list is passed by reference and receives the corrections. The lookup flag has to
  // be settled before this, since pairs it skips get no correction.
  plan.expected_pairs = correct_pairs(p, plan.explicit_pairs, plan.class_tables,
                                      wanted_pairs(p, p.src_rules, p.src_pairs), p.incoming);
}

void drop_skipped_pairs(Planning& p) { drop_skipped(p, p.plan.expected_pairs); }

// A lookup for each further source program that a language system of the output reaches: the
// rules and class tables of that program's lookups (or the target's retained ones), corrected
// to what the source applies to that text.
void plan_script_lookups(Planning& p) {
  Plan& plan = p.plan;
  const KerningModel& K = p.S.kerning;
  if (!plan.kerning_replaced || K.source() != "gpos") return;
  // The main lookup already serves the primary program; the rest of this step deals with the
  // others.
  const auto main = K.primary();
  std::map<std::size_t, KerningRoute> reached;  // program, first language system using it
  // The output keeps the language systems of the target's GPOS, so these decide which source
  // programs matter. Two of them that use the same program share one entry, and the first found
  // supplies the route.
  for (const auto& r : language_systems(p.T.face().table("GPOS")))
    if (auto prog = K.program_for(r.script, r.language); prog && prog != main)
      reached.emplace(*prog, r);
  for (const auto& [prog, route] : reached) {
    // The source's lookups of that program: those of any language system it serves; text
    // whose language system has no kern feature gets the legacy kern table's rules.
    std::set<std::uint16_t> lookups;
    const auto& served = K.routes(prog);
    const bool legacy = served.empty() || served.front().script.empty();
    // The program's lookups are collected through the routes of its first script and language.
    for (const auto& r : p.S.program.routes)
      if (!legacy && r.script == served.front().script && r.language == served.front().language)
        lookups.insert(r.lookups.begin(), r.lookups.end());
    std::vector<Rule> rules;
    if (legacy) {
      for (const auto& l : p.S.program.legacy)
        if (l.supported)
          for (const auto& r : l.pairs) rules.push_back({r.first, r.second, r.value1, {}, true});
    } else {
      if (lookups.empty()) continue;
      rules = explicit_rules(p.S.program, &lookups);
    }
    Plan::ScriptLookup out;
    out.program = prog;
    out.route = route;
    // Separate from the shared scaler, so rules already counted for the main lookup do not add to
    // the rounding totals again.
    Scaler scale{plan.numerator, plan.denominator};
    if (p.explicit_on) {
      // The same rule as for the main lookup: the first rule for a target pair wins.
      std::set<std::pair<std::uint16_t, std::uint16_t>> seen;
      for (const auto& r : rules) {
        auto a = p.to_target(r.first), b = p.to_target(r.second);
        if (a && b && seen.insert({*a, *b}).second)
          out.explicit_pairs.push_back({*a, *b, clamp16(scale(r.v1.x_advance))});
      }
      sort_pairs(out.explicit_pairs);
    } else {
      // When this kind is not replaced, the target's own rules have to stand here too, or this
      // text would lose them.
      out.explicit_pairs = p.retained_explicit;
    }
    if (p.class_on) {
      auto scaled = [&](std::int32_t v) { return scale(v); };
      // For the legacy case the set of lookups is empty. An empty filter lets no lookup through,
      // so no GPOS class matrix slips into a program made from the kern table.
      for (const ClassMatrix* m : class_matrices(p.S.program, &lookups)) {
        auto mapped = map_classes(*m, [&](std::uint16_t g) { return p.to_target(g); }, scaled);
        if (mapped.cells) out.class_tables.push_back(std::move(mapped.table));
      }
    } else {
      out.class_tables = p.retained_classes;
    }
    PairMap source_pairs;
    // The pairs this program applies, not those of the primary one, are the measure for the
    // correction below.
    for (const KernPair& k : K.pairs_of(prog)) source_pairs.emplace(std::pair(k.left, k.right), EffectivePair{k.value});
    PairMap incoming =
        output_pairs(p.explicit_on ? out.explicit_pairs : std::vector<KernPair>{},
                     p.class_on ? out.class_tables : std::vector<PairClassTable>{});
    // May add records to this entry's explicit list, just as the main lookup's list is corrected.
    out.expected_pairs = correct_pairs(p, out.explicit_pairs, out.class_tables,
                                       wanted_pairs(p, rules, source_pairs), incoming);
    drop_skipped(p, out.expected_pairs);
    plan.script_lookups.push_back(std::move(out));
  }
}

// A shaper zeroes the advance of a GDEF mark after GPOS, so a pair whose first glyph the target
// classes as a mark (and the source does not, or the source would apply nothing) cannot get
// the source's value on that advance: the fonts class the glyph differently.
void find_mark_advances(Planning& p) {
  if (!p.plan.kerning_replaced) return;
  // Built here again because target_marks is filled only with the flag. When the flag is on, pairs
  // with a mark have already been dropped from the expected ones, so this search finds something
  // only without it.
  std::vector<bool> marks(p.T.num_glyphs, false);
  for (const auto& [g, c] : read_gdef_classes(p.T.face(), p.T.num_glyphs))
    if (g < marks.size()) marks[g] = c == 3;
  std::set<std::uint16_t> named;
  auto look = [&](const PairMap& pairs) {
    for (const auto& [k, v] : pairs)
      if (v.value && marks[k.first]) named.insert(k.first);
  };
  look(p.plan.expected_pairs);
  for (const auto& l : p.plan.script_lookups) look(l.expected_pairs);
  for (const auto& listed : p.mark_mismatches) named.erase(std::uint16_t(
      std::find(p.T.names.begin(), p.T.names.end(), listed[1].get<std::string>()) - p.T.names.begin()));
  for (std::uint16_t t : named) {
    auto s = p.M.source_of[t];
    // A target glyph without a source has kerning from the target alone and makes no mismatch.
    if (!s) continue;
    if (p.mark_mismatch_count++ < 50)
      p.mark_mismatches.push_back(Json::array({p.S.names[*s], p.T.names[t]}));
  }
  if (p.mark_mismatch_count) p.source_caps.insert("ignore_marks_gdef_mismatch");
}

// Routes: a source route reaches the target when the target has its script, or DFLT.
void plan_routes(Planning& p) {
  if (!p.plan.kerning_replaced) return;
  std::set<std::string> target_scripts;
  if (p.T.face().has("GPOS"))
    for (const auto& r : p.T.program.routes) target_scripts.insert(r.script);
  for (const auto& r : p.S.program.routes) {
    // An empty set means the target has no GPOS or no kerning routes there; no script list then
    // holds a source route back.
    bool reaches = target_scripts.empty() || target_scripts.count(r.script) ||
                   target_scripts.count("DFLT");
    // With nothing coming from the source, a route has nothing to lose and is not reported as
    // omitted.
    if (reaches || p.incoming.empty()) {
      ++p.routes_transferred;
    } else {
      ++p.routes_omitted;
      p.omissions.push_back(Json{{"kind", "feature_route"}, {"reason", "no_source_match"},
                                 {"script_tag", r.script},
                                 {"language_tag", r.language ? Json(*r.language) : Json("")}});
    }
  }
}

// Advances and sidebearings per target glyph. A glyph's outline moves so that its xMin becomes
// the source's sidebearing; glyphs without outline on either side keep theirs.
void plan_glyph_metrics(Planning& p) {
  Plan& plan = p.plan;
  const TransferFace& S = p.S;
  const TransferFace& T = p.T;
  const std::uint16_t n = T.num_glyphs;
  // Starts from the target's own values, so glyphs without a source need no further handling.
  plan.advances = T.hmtx.advances;
  plan.lsbs = T.hmtx.lsbs;
  plan.shifts.assign(n, 0);
  p.advances_on = p.ch.advance_widths;
  p.sidebearings_available = !T.outlines_fixed.has_value();
  p.sidebearings_on = p.ch.sidebearings && p.sidebearings_available;
  if (p.ch.sidebearings && !p.sidebearings_available)
    p.sidebearings_blocked = Json{{"reason", *T.outlines_fixed}};
  if (p.sidebearings_on) {
    auto tb = glyph_boxes(T.face(), n);
    auto sb = glyph_boxes(S.face(), S.num_glyphs);
    // The box lists are filled together or not at all. If either font cannot be read, the loop
    // below moves no outline and the reason becomes a blocking issue.
    if (!tb || !sb) {
      p.sidebearings_blocked =
          Json{{"reason", !tb ? "target_outlines_unreadable" : "source_outlines_unreadable"}};
    } else {
      p.target_boxes = tb.take();
      p.source_boxes = sb.take();
    }
  }
  for (std::uint32_t t = 0; t < n; ++t) {
    auto s = p.M.source_of[t];
    bool moved = false;
    if (p.advances_on && s) {
      // Advances are unsigned 16-bit values, so the scaled one is held within 0 to 65535.
      plan.advances[t] = std::uint16_t(std::clamp(p.scale(S.hmtx.advances[*s]), 0, 65535));
      ++p.metric_glyphs;
    }
    if ((p.advances_on || p.sidebearings_on) && !s) ++p.retained_glyphs;
    // Both glyphs need an outline: a space, for instance, has no xMin to move and keeps its
    // sidebearing.
    if (!p.target_boxes.empty() && s && p.target_boxes[t] && p.source_boxes[*s]) {
      plan.lsbs[t] = clamp16(p.scale(S.hmtx.lsbs[*s]));
      // The shift is measured from the outline's xMin, not from the sidebearing stored in hmtx, so
      // the two agree afterwards even if they did not before. At 125/256 a source sidebearing of
      // 100 becomes 49; with a target xMin of 60 the outline moves by -11.
      plan.shifts[t] = plan.lsbs[t] - p.target_boxes[t]->x_min;
      moved = true;
      ++p.moved_glyphs;
    }
    Json values{{"advance_before", T.hmtx.advances[t]},
                {"advance_after", plan.advances[t]},
                {"advance_selected", p.advances_on && s.has_value()},
                {"sidebearing_before", T.hmtx.lsbs[t]},
                {"sidebearing_after", plan.lsbs[t]},
                {"sidebearing_selected", moved}};
    Json entry{{"target_glyph_index", t},
               {"target_name", T.names[t]},
               {"source_glyph_index", s ? Json(*s) : Json(nullptr)}};
    // The same values go to the full metrics list and, when something changed, to the review.
    for (const auto& [k, v] : values.items()) entry[k] = v;
    p.metrics.push_back(std::move(entry));
    // The shift is tested as well, because an outline can move while advance and stored
    // sidebearing stay equal.
    if (plan.advances[t] != T.hmtx.advances[t] || plan.lsbs[t] != T.hmtx.lsbs[t] ||
        plan.shifts[t]) {
      Json item{{"kind", "glyph_metrics"}, {"target_name", T.names[t]}};
      for (const auto& [k, v] : values.items()) item[k] = v;
      p.review.push_back(std::move(item));
    }
  }
  if (p.advances_on || p.sidebearings_on)
    for (std::uint32_t t = 0; t < n; ++t)
      if (!p.M.source_of[t])
        p.omissions.push_back(Json{{"kind", "target_glyph_metrics"},
                                   {"reason", "no_source_match"},
                                   {"target_name", T.names[t]}});
}

// The moved outlines: the font's x bounds and hhea's extents after, from each glyph's x extent
// moved along, and the tables that then change.
void plan_outline_shift(Planning& p) {
  Plan& plan = p.plan;
  const std::uint16_t n = p.T.num_glyphs;
  plan.outlines_moved =
      std::any_of(plan.shifts.begin(), plan.shifts.end(), [](auto v) { return v != 0; });
  // Without a move, the bounds and the shifted tables stay unset. A reason found earlier also ends
  // the step before any outline is touched.
  if (!plan.outlines_moved || p.sidebearings_blocked) return;
  std::optional<XBox> all;
  // Starting at the far ends of the 16-bit range lets the first outline replace all three values.
  std::int32_t min_lsb = 32767, min_rsb = 32767, extent = -32768;
  for (std::uint32_t t = 0; t < n; ++t) {
    // Glyphs without outline do not count toward the font's bounds or the extents in hhea.
    if (!p.target_boxes[t]) continue;
    XBox b{p.target_boxes[t]->x_min + plan.shifts[t], p.target_boxes[t]->x_max + plan.shifts[t]};
    if (!all) all = b;
    all->x_min = std::min(all->x_min, b.x_min);
    all->x_max = std::max(all->x_max, b.x_max);
    std::int32_t width = b.x_max - b.x_min;
    min_lsb = std::min<std::int32_t>(min_lsb, plan.lsbs[t]);
    // With advance 500, sidebearing 49 and width 400, the right sidebearing is 51 and the extent
    // 449. Unmoved glyphs take part too, since the extremes belong to the whole font.
    min_rsb = std::min<std::int32_t>(min_rsb, plan.advances[t] - (plan.lsbs[t] + width));
    extent = std::max<std::int32_t>(extent, plan.lsbs[t] + width);
  }
  plan.bounds_after = all;
  plan.min_lsb_after = clamp16(min_lsb);
  plan.min_rsb_after = clamp16(min_rsb);
  plan.x_max_extent_after = clamp16(extent);
  // The bounds are stored as signed 16-bit values. Going past them blocks the plan; clamping would
  // misstate the outlines.
  if (all && (!fits_i16(all->x_min) || !fits_i16(all->x_max))) {
    p.sidebearings_blocked = Json{{"reason", "glyph_overflow"}};
  } else {
    // The new tables are built while planning, so a glyph that cannot be moved shows up as an
    // issue and not as a failed write.
    auto shifted = shift_outlines(p.T.face(), n, plan.shifts, plan.bounds_after);
    if (shifted) plan.shifted = shifted.take();
    else p.sidebearings_blocked = shifted.error().params;
  }
}

void plan_line_metrics(Planning& p) {
  Plan& plan = p.plan;
  const TransferFace& S = p.S;
  const TransferFace& T = p.T;
  // Set before the choice is looked at, so the plan holds valid line metrics even when the target
  // keeps its own.
  plan.line_after = T.vertical;
  plan.fs_selection_after = T.fs_selection;
  if (!p.ch.line_metrics) return;
  const VerticalMetrics& v = S.vertical;
  VerticalMetrics& a = plan.line_after;
  a.hhea_ascender = p.scale(v.hhea_ascender);
  a.hhea_descender = p.scale(v.hhea_descender);
  a.hhea_line_gap = p.scale(v.hhea_line_gap);
  a.typo_ascender = p.scale(v.typo_ascender);
  a.typo_descender = p.scale(v.typo_descender);
  a.typo_line_gap = p.scale(v.typo_line_gap);
  // The win values are unsigned distances, so a negative result is raised to 0 before the cast.
  a.win_ascent = std::uint32_t(std::max(0, p.scale(std::int32_t(v.win_ascent))));
  a.win_descent = std::uint32_t(std::max(0, p.scale(std::int32_t(v.win_descent))));
  // Bit 7 tells applications to use the typo metrics and has to travel with them; the other bits
  // stay the target's. A target of 0x0040 and a source of 0x00C0 give 0x00C0.
  plan.fs_selection_after = std::uint16_t((T.fs_selection & ~0x80) | (S.fs_selection & 0x80));
  // Adds a review row even where before and after are equal, so a chosen transfer shows all eight
  // values.
  auto line = [&](const char* key, std::int64_t src, std::int64_t before, std::int64_t after) {
    p.review.push_back(Json{{"kind", "line_metric"}, {"property", key}, {"source", src},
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
  p.review.push_back(Json{{"kind", "use_typo_metrics"}, {"property", ""},
                          {"source", bool(S.fs_selection & 0x80)},
                          {"before", bool(T.fs_selection & 0x80)},
                          {"after", bool(plan.fs_selection_after & 0x80)}});
}

// Spacing class: follows the advances when they are transferred.
void plan_spacing(Planning& p) {
  Plan& plan = p.plan;
  const TransferFace& T = p.T;
  plan.fixed_pitch_after = T.is_fixed_pitch;
  plan.panose_after = T.panose_proportion;
  if (p.advances_on) {
    // Zero advances are left out, so combining marks do not make a monospaced font look
    // proportional: 0, 600 and 600 count as one width.
    std::set<std::uint16_t> widths;
    for (auto a : plan.advances)
      if (a) widths.insert(a);
    bool fixed = widths.size() == 1;
    // A non-zero mark of the target is kept as it is; 1 is used when the font becomes fixed.
    plan.fixed_pitch_after = fixed ? (T.is_fixed_pitch ? T.is_fixed_pitch : 1) : 0;
    // 9 is the PANOSE proportion for monospaced text. When the widths now differ, a 9 is reset to
    // 0, and other values stay.
    if (fixed) plan.panose_after = 9;
    else if (T.panose_proportion == 9) plan.panose_after = 0;
  }
  p.spacing_changed =
      plan.fixed_pitch_after != T.is_fixed_pitch || plan.panose_after != T.panose_proportion;
}

// The plan's issues; any blocking one keeps the plan from being written.
void collect_issues(Planning& p) {
  Plan& plan = p.plan;
  const TransferFace& S = p.S;
  const TransferFace& T = p.T;
  const Choices& ch = p.ch;
  Json& issues = p.issues;
  // Uses the settled flags for kerning and sidebearings, so a choice that was unavailable does not
  // count as a selection.
  const bool any_on = p.explicit_on || p.class_on || ch.advance_widths || ch.line_metrics ||
                      p.sidebearings_on;
  if (!any_on) issues.push_back(issue("transfer_no_selection", true));
  if (p.sidebearings_blocked)
    issues.push_back(issue("transfer_sidebearing_unsupported", true, *p.sidebearings_blocked));
  if (plan.kerning_replaced && !p.source_caps.empty()) {
    Json params{{"capabilities", Json(std::vector<std::string>(p.source_caps.begin(),
                                                               p.source_caps.end()))}};
    // The kern lookups that cannot be carried: contextual or other types, flags other than
    // IgnoreMarks (mark filtering sets, attachment classes), values other than the first
    // glyph's x advance, data that does not read.
    Json lookups = Json::array();
    // Names the lookups at fault beside the capabilities. The mask 0x0009 lets RightToLeft and
    // IgnoreMarks pass, so a flag such as 0x0010, a mark filtering set, puts the lookup on the
    // list.
    for (const auto& l : S.program.lookups)
      if (!l.readable || !l.advances_only || (l.flags & ~std::uint16_t(0x0009)))
        lookups.push_back(Json{{"lookup_index", l.index}, {"lookup_type", l.type},
                               {"lookup_flag", l.flags}});
    if (!lookups.empty()) params["lookups"] = std::move(lookups);
    if (p.mark_mismatch_count) {
      params["mark_class_mismatches"] = p.mark_mismatch_count;
      params["glyphs"] = p.mark_mismatches;
    }
    issues.push_back(issue("transfer_kerning_capability_unsupported", true, std::move(params)));
  }
  // A selected category replaces the target's rules of its kind even when the source has none.
  const bool one_kind = ch.explicit_kerning != ch.class_kerning;
  // Matters only when one kind stays: the target's rules must then be written anew, including what
  // this program cannot express. With both kinds replaced, nothing of the target's kerning is
  // carried on.
  if (plan.kerning_replaced && one_kind && !p.target_caps.empty()) {
    Json caps = Json::array();
    for (const auto& c : p.target_caps) caps.push_back("target:" + c);
    issues.push_back(issue("transfer_kerning_capability_unsupported", true, {{"capabilities", caps}}));
  }
  // A pair kerned both by the source's chosen kind and by the target's retained kind could follow
  // just one of them, so any such pair blocks the plan. The list holds 50 pairs at most, the count
  // covers them all.
  if (plan.kerning_replaced && one_kind) {
    Json pairs = Json::array();
    std::uint32_t overlap = 0;
    for (const auto& [k, v] : p.incoming)
      if (p.retained.count(k)) {
        if (overlap++ < 50) pairs.push_back(Json::array({T.names[k.first], T.names[k.second]}));
      }
    if (overlap)
      issues.push_back(issue("transfer_partial_kerning_overlap", true,
                             {{"count", overlap}, {"pairs", pairs}}));
  }
  // Looking up a state that does not occur adds it with 0, so the tests below need no search.
  std::map<std::string, std::uint32_t> states;
  for (const auto& m : p.M.glyphs) ++states[m.state];
  if (states["unmatched"]) issues.push_back(issue("transfer_glyphs_unmatched", false, {{"count", states["unmatched"]}}));
  if (states["ambiguous"]) issues.push_back(issue("transfer_glyphs_ambiguous", false, {{"count", states["ambiguous"]}}));
  if (states["manual"]) issues.push_back(issue("transfer_manual_matches", false, {{"count", states["manual"]}}));
  if (p.rules_omitted) issues.push_back(issue("transfer_rules_omitted", false, {{"count", p.rules_omitted}}));
  if (p.routes_omitted) issues.push_back(issue("transfer_routes_omitted", false, {{"count", p.routes_omitted}}));
  // The fraction is in lowest terms, so the two are equal just when the units per em are.
  if (plan.numerator != plan.denominator)
    issues.push_back(issue("transfer_values_scaled", false,
                           {{"numerator", plan.numerator}, {"denominator", plan.denominator}}));
  if (p.scale.rounded)
    issues.push_back(issue("transfer_values_rounded", false,
                           {{"count", p.scale.rounded},
                            {"maximum_error", decimal_text(p.scale.max_error, plan.denominator)}}));
  if (plan.kerning_replaced && (!p.tgt_rules.empty() || p.tgt_cells))
    issues.push_back(issue("transfer_target_kerning_replaced", false));
  // The old kern table would still hold pairs that the rebuilt kerning replaces. The mark for
  // removing it is set here together with its issue.
  if (plan.kerning_replaced && T.face().has("kern")) {
    plan.legacy_kern_removed = true;
    issues.push_back(issue("transfer_legacy_kern_removed", false,
                           {{"count", std::uint32_t(T.program.legacy.size())}}));
  }
  if (plan.kerning_replaced && S.program.extension_lookups)
    issues.push_back(issue("transfer_gpos_extension_unwrapped", false,
                           {{"count", S.program.extension_lookups}}));
  if (T.face().has("DSIG")) issues.push_back(issue("transfer_dsig_removed", false));
  if ((p.advances_on || p.sidebearings_on) && p.retained_glyphs)
    issues.push_back(issue("transfer_target_glyphs_retained", false, {{"count", p.retained_glyphs}}));
  if (p.spacing_changed) issues.push_back(issue("transfer_spacing_classification_updated", false));
  // Taken over the finished list, so new issues have to be added above this point. The categories
  // read the result afterwards.
  plan.valid = true;
  for (const auto& i : issues) plan.valid = plan.valid && !i["blocking"].get<bool>();
}

Json categories_json(const Planning& p) {
  const Plan& plan = p.plan;
  const Choices& ch = p.ch;
  const std::uint32_t n = p.T.num_glyphs, source_glyphs = p.S.num_glyphs;
  // Availability is asked first, then the choice. A chosen category shows as blocked when anything
  // blocks the plan, even if the cause lies in another category.
  auto action = [&](bool on, bool available) -> std::string {
    if (!available) return "unavailable";
    if (!on) return "retain";
    return plan.valid ? "replace" : "blocked";
  };
  std::uint32_t tgt_rule_count = std::uint32_t(p.tgt_rules.size());
  Json categories = Json::array();
  categories.push_back(category(
      "explicit_kerning", ch.explicit_kerning, p.explicit_available,
      action(ch.explicit_kerning, p.explicit_available), std::uint32_t(p.src_rules.size()),
      p.explicit_on ? p.explicit_transferred : 0, p.explicit_on ? p.rules_omitted : 0,
      tgt_rule_count,
      p.explicit_on ? std::uint32_t(p.incoming_explicit.size())
      : plan.kerning_replaced ? std::uint32_t(p.retained_explicit.size())
                              : tgt_rule_count));
  // Counted from the retained tables themselves, because mapping can leave out cells that the
  // target's own count includes.
  std::uint32_t retained_cells = 0;
  for (const auto& t : p.retained_classes)
    for (auto v : t.values) retained_cells += v != 0;
  categories.push_back(category(
      "class_kerning", ch.class_kerning, p.class_available,
      action(ch.class_kerning, p.class_available), p.src_cells,
      p.class_on ? p.cells_transferred : 0, p.class_on ? p.cells_omitted : 0, p.tgt_cells,
      p.class_on ? p.cells_transferred : plan.kerning_replaced ? retained_cells : p.tgt_cells));
  // A source has at most one target, so the matched glyphs cannot outnumber the source's and the
  // subtraction does not wrap.
  categories.push_back(category("advance_widths", ch.advance_widths, true,
                                action(ch.advance_widths, true), source_glyphs,
                                p.advances_on ? p.metric_glyphs : 0,
                                p.advances_on ? source_glyphs - p.metric_glyphs : 0, n, n));
  categories.push_back(category("sidebearings", ch.sidebearings, p.sidebearings_available,
                                action(ch.sidebearings, p.sidebearings_available), source_glyphs,
                                p.sidebearings_on ? p.moved_glyphs : 0,
                                p.sidebearings_on ? source_glyphs - p.moved_glyphs : 0, n, n));
  categories.push_back(category("line_metrics", ch.line_metrics, true,
                                action(ch.line_metrics, true), 8, ch.line_metrics ? 8 : 0, 0, 8,
                                8));
  return categories;
}

Json kerning_counts_json(const Planning& p) {
  // Counts pairs of the finished kerning that the source has a part in, after corrections and
  // skipped marks.
  std::uint32_t transferred_pairs = 0;
  for (const auto& [k, v] : p.plan.expected_pairs)
    if (v.value && p.incoming.count(k)) ++transferred_pairs;
  const std::uint32_t source_pair_count = nonzero_pairs(p.src_pairs);
  // The comparison keeps the unsigned subtraction from wrapping, and a plan that leaves the
  // kerning alone reports no omitted pairs.
  const std::uint32_t omitted_pairs =
      p.plan.kerning_replaced && source_pair_count > transferred_pairs
          ? source_pair_count - transferred_pairs
          : 0;
  return Json{{"source_explicit_rules", p.src_rules.size()},
              {"transferred_explicit_rules", p.explicit_on ? p.explicit_transferred : 0},
              {"omitted_explicit_rules", p.explicit_on ? p.rules_omitted : 0},
              {"source_class_cells", p.src_cells},
              {"transferred_class_cells", p.class_on ? p.cells_transferred : 0},
              {"omitted_class_cells", p.class_on ? p.cells_omitted : 0},
              {"source_effective_pairs", source_pair_count},
              {"transferred_effective_pairs", transferred_pairs},
              {"omitted_effective_pairs", omitted_pairs},
              {"source_routes", p.S.program.routes.size()},
              {"transferred_routes", p.routes_transferred},
              {"omitted_routes", p.routes_omitted}};
}

Json kerning_counts(const std::vector<KernPair>& pairs, const std::vector<PairClassTable>& tables,
                    const PairMap& effective) {
  // Cells are counted before expansion and effective pairs after it, so one class cell can stand
  // behind many pairs.
  std::uint32_t cells = 0;
  for (const auto& t : tables)
    for (auto v : t.values) cells += v != 0;
  return Json{{"explicit_rules", pairs.size()}, {"class_cells", cells},
              {"effective_pairs", nonzero_pairs(effective)}};
}

// The TransferPlan answer, and the name the output is published under.
void write_record(Planning& p) {
  Plan& plan = p.plan;
  const TransferFace& S = p.S;
  const TransferFace& T = p.T;
  const Choices& ch = p.ch;
  std::string dir = plan.session.output_dir ? *plan.session.output_dir : parent_folder(T.path);
  plan.output_name = path_stem(T.path) + "-transfer." + T.format;
  // A slash is added only where one is needed: "out" and "out/" lead to the same path, and an
  // empty folder leaves the bare name.
  std::string proposal = dir.empty() || dir.back() == '/' ? dir + plan.output_name
                                                          : dir + "/" + plan.output_name;

  Json expected_kerning = kerning_counts(plan.explicit_pairs, plan.class_tables, plan.expected_pairs);
  // The plan's own lists are empty in this case, so the counts are taken from the target's
  // program.
  if (!plan.kerning_replaced) {
    ProgramCounts c = program_counts(T.program, T.kerning);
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
  r["matching"] = match_set_json(S, T, p.M);
  // Puts the largest error in lowest terms: 24 over 256 has divisor 8 and is reported as 3/32.
  // Without an error the fraction is 0/1.
  std::int64_t eg = std::gcd(p.scale.max_error, plan.denominator);
  if (eg == 0) eg = 1;
  r["scale"] = Json{{"numerator", plan.numerator},
                    {"denominator", plan.denominator},
                    {"decimal", decimal_text(plan.numerator, plan.denominator)},
                    {"rounded_value_count", p.scale.rounded},
                    {"maximum_error_numerator", p.scale.max_error / eg},
                    {"maximum_error_denominator", p.scale.max_error ? plan.denominator / eg : 1},
                    {"maximum_error_decimal", decimal_text(p.scale.max_error, plan.denominator)}};
  r["kerning_counts"] = kerning_counts_json(p);
  r["categories"] = categories_json(p);
  r["incoming_kerning"] =
      kerning_counts(p.explicit_on ? p.incoming_explicit : std::vector<KernPair>{},
                     p.class_on ? p.incoming_classes : std::vector<PairClassTable>{}, p.incoming);
  r["retained_target_kerning"] = kerning_counts(p.retained_explicit, p.retained_classes, p.retained);
  r["expected_kerning"] = expected_kerning;
  // The lists are moved out of the planning object, so nothing may read them after this step.
  r["expected_metrics"] = std::move(p.metrics);
  r["expected_line_metrics"] = Json{{"before", vertical_json(T.vertical)},
                                    {"after", vertical_json(plan.line_after)},
                                    {"fs_selection_before", T.fs_selection},
                                    {"fs_selection_after", plan.fs_selection_after},
                                    {"selected", ch.line_metrics}};
  r["expected_spacing"] = Json{{"is_fixed_pitch_before", T.is_fixed_pitch},
                               {"is_fixed_pitch_after", plan.fixed_pitch_after},
                               {"panose_proportion_before", T.panose_proportion},
                               {"panose_proportion_after", plan.panose_after},
                               {"selected", p.advances_on}};
  r["review"] = std::move(p.review);
  r["omissions"] = std::move(p.omissions);
  r["issues"] = std::move(p.issues);
  r["output_proposal"] = proposal;
  r["valid"] = plan.valid;
  plan.record = std::move(r);
}

}  // namespace

// Gives a position among the written lookups: 0 is the main one and i + 1 is script_lookups[i].
// Nothing is returned when the source has no program for that script and language. A source kerned
// by other means than GPOS has just the main lookup.
std::optional<std::size_t> Plan::lookup_for(const std::string& script,
                                            const std::optional<std::string>& language) const {
  const KerningModel& K = source.kerning;
  if (K.source() != "gpos") return 0;
  auto prog = K.program_for(script, language);
  if (!prog) return std::nullopt;
  for (std::size_t i = 0; i < script_lookups.size(); ++i)
    if (script_lookups[i].program == *prog) return i + 1;
  return 0;
}

// A returned plan is not yet one that may be written: obstacles are recorded in it as issues, and
// the caller has to look at its valid flag.
Result<Plan> make_plan(Session session) {
  auto opened = open_plan(std::move(session));
  if (!opened) return opened.error();
  Plan plan = opened.take();
  Planning p(plan);
  read_kerning(p);
  plan_explicit_rules(p);
  plan_class_tables(p);
  plan_output_pairs(p);
  // The flag comes before the corrections and the script lookups, as both ask it which pairs are
  // skipped.
  plan_lookup_flag(p);
  correct_output_pairs(p);
  drop_skipped_pairs(p);
  plan_script_lookups(p);
  find_mark_advances(p);
  plan_routes(p);
  plan_glyph_metrics(p);
  plan_outline_shift(p);
  plan_line_metrics(p);
  plan_spacing(p);
  // Has to follow all the steps that count, omit or block something, and precede the record, which
  // reads the resulting validity.
  collect_issues(p);
  write_record(p);
  return plan;
}

}  // namespace cindral::transfer
