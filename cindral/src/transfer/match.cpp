/*
 * Finds a source glyph for each target glyph it can, in three passes over one list of matches. The
 * first proposes a target from code points and stored names, the second settles targets claimed by
 * several sources, and the third lays the user's overrides on top. Later passes depend on earlier
 * ones, and the reverse index is filled last, when a target has at most one source. The remaining
 * functions turn matches and overrides into JSON and read overrides back.
 */
#include "transfer/match.h"

#include <algorithm>
#include <map>
#include <set>

namespace cindral::transfer {

namespace {

// Ranks the evidence for a claim, highest first: name and code point together, code point alone,
// name alone, none.
int strength(const std::optional<std::string>& basis) {
  if (!basis) return 0;
  if (*basis == "name_unicode") return 3;
  if (*basis == "unicode") return 2;
  return 1;
}

std::vector<std::uint32_t> shared_points(const std::vector<std::uint32_t>& a,
                                         const std::vector<std::uint32_t>& b) {
  // Both lists have to be ascending, as the face reader leaves them.
  std::vector<std::uint32_t> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

}  // namespace

Result<Matching> match_glyphs(const TransferFace& src, const TransferFace& tgt,
                              const std::vector<Override>& overrides) {
  // Where stored names repeat, emplace keeps the glyph with the lowest index. Derived names stay
  // out, as they come from the character map and would add no evidence of their own.
  std::map<std::string, std::uint16_t> by_name;
  if (tgt.has_names)
    for (std::uint32_t g = 0; g < tgt.num_glyphs; ++g) by_name.emplace(tgt.names[g], g);
  std::map<std::uint32_t, std::vector<std::uint16_t>> by_point;
  for (std::uint32_t g = 0; g < tgt.num_glyphs; ++g)
    for (std::uint32_t cp : tgt.unicodes[g]) by_point[cp].push_back(std::uint16_t(g));

  Matching m;
  m.glyphs.resize(src.num_glyphs);
  for (std::uint32_t s = 0; s < src.num_glyphs; ++s) {
    GlyphMatch& g = m.glyphs[s];
    g.source = std::uint16_t(s);
    // A set counts a target once however many code points lead to it: a source glyph at U+002D and
    // U+00AD that reaches target 5 through both has one candidate and matches by code point.
    std::set<std::uint16_t> by_cp;
    for (std::uint32_t cp : src.unicodes[s]) {
      auto it = by_point.find(cp);
      if (it != by_point.end()) by_cp.insert(it->second.begin(), it->second.end());
    }
    std::optional<std::uint16_t> named;
    if (src.has_names && tgt.has_names) {
      auto it = by_name.find(src.names[s]);
      if (it != by_name.end()) named = it->second;
    }
    // The candidates join both kinds of evidence in ascending order and are kept even when no
    // target is chosen, so an ambiguous glyph still shows its options.
    std::set<std::uint16_t> cands(by_cp.begin(), by_cp.end());
    if (named) cands.insert(*named);
    g.candidates.assign(cands.begin(), cands.end());
    // Agreement of name and code point is tested first and so settles a case with several targets:
    // if the code points reach 7 and 9 and the name is that of 9, the match is 9.
    if (named && by_cp.count(*named)) {
      g.target = named, g.basis = "name_unicode";
    } else if (by_cp.size() == 1) {
      g.target = *by_cp.begin(), g.basis = "unicode";
    } else if (by_cp.size() > 1) {
      g.state = "ambiguous";
    } else if (named && (src.unicodes[s].empty() || tgt.unicodes[*named].empty())) {
      // A name alone matches only where neither side maps the glyph to other code points.
      g.target = named, g.basis = "name";
    } else if (named) {
      // No code point led anywhere, and the glyph of that name is mapped to other characters, so
      // the name is not enough.
      g.state = "ambiguous";
    }
    if (g.target) g.state = "automatic";
    else if (g.state.empty()) g.state = "unmatched";
  }
  // One source glyph per target: the strongest basis keeps it. Of equal claims through code
  // points, the glyph of the target's first code point keeps it (a target glyph drawn for
  // U+002D, U+00AD and U+2010 is the hyphen-minus, as its derived name says); other equal
  // claims are ambiguous.
  std::map<std::uint16_t, std::vector<std::uint16_t>> claims;
  for (const auto& g : m.glyphs)
    if (g.target) claims[*g.target].push_back(g.source);
  for (const auto& [t, sources] : claims) {
    if (sources.size() < 2) continue;
    int best = 0;
    for (auto s : sources) best = std::max(best, strength(m.glyphs[s].basis));
    auto holds_first = [&](std::uint16_t s) {
      const auto& points = src.unicodes[s];
      return !tgt.unicodes[t].empty() &&
             std::binary_search(points.begin(), points.end(), tgt.unicodes[t].front());
    };
    // Counts how many claims share the best strength and how many of those hold the target's
    // lowest code point. For a target at U+002D and U+00AD, a source at U+002D beats one at
    // U+00AD; if neither source has U+002D, both become ambiguous.
    int at_best = 0, first_at_best = 0;
    for (auto s : sources)
      if (strength(m.glyphs[s].basis) == best) ++at_best, first_at_best += holds_first(s);
    for (auto s : sources) {
      GlyphMatch& g = m.glyphs[s];
      if (strength(g.basis) == best &&
          (at_best == 1 || (best == 2 && first_at_best == 1 && holds_first(s))))
        continue;
      // A losing claim gives up its target but keeps its candidates. It does not try for another
      // target.
      g.target.reset();
      g.basis.reset();
      g.state = "ambiguous";
    }
  }

  // Manual matches and exclusions; the page keeps one per source glyph, the last one wins.
  std::map<std::uint32_t, Override> by_source;
  for (const auto& o : overrides) {
    // The digests tie an override to these two files, and exactly one of target and exclusion must
    // be given. The range checks also make the later narrowing to 16 bits lossless. An invalid
    // entry fails the call even if a later one for the same glyph would replace it.
    if (o.source >= src.num_glyphs || (o.target && *o.target >= tgt.num_glyphs) ||
        o.source_sha256 != src.sha256 || o.target_sha256 != tgt.sha256 ||
        (o.excluded && o.target) || (!o.excluded && !o.target))
      return make_error("transfer_match_invalid", {{"source_glyph_index", o.source}});
    by_source.erase(o.source);
    by_source.emplace(o.source, o);
  }
  // Ownership is checked after the last override per source has won: 1 to 5, then 1 to 6, then 2
  // to 5 is no conflict.
  std::map<std::uint32_t, std::uint32_t> manual_owner;
  for (const auto& [s, o] : by_source) {
    if (!o.target) continue;
    auto [it, fresh] = manual_owner.emplace(*o.target, s);
    if (!fresh) return make_error("transfer_match_target_owned", {{"target_glyph_index", *o.target}});
  }
  // Claims were settled before this, so excluding the winner of a target does not give the target
  // back to the glyphs that lost it.
  for (const auto& [s, o] : by_source) {
    GlyphMatch& g = m.glyphs[s];
    g.basis.reset();
    if (o.excluded) {
      g.target.reset();
      g.state = "excluded";
    } else {
      g.target = std::uint16_t(*o.target);
      g.state = "manual";
    }
    m.overrides.push_back(o);
  }
  // An automatic match loses a target glyph that a manual match took.
  for (auto& g : m.glyphs)
    if (g.state == "automatic" && manual_owner.count(*g.target)) {
      g.target.reset();
      g.basis.reset();
      g.state = "unmatched";
    }
  // No target has two sources by now, so no entry is overwritten.
  m.source_of.assign(tgt.num_glyphs, std::nullopt);
  for (auto& g : m.glyphs) {
    if (g.target) {
      m.source_of[*g.target] = g.source;
      g.shared = shared_points(src.unicodes[g.source], tgt.unicodes[*g.target]);
    }
  }
  return m;
}

Json override_json(const Override& o) {
  return Json{{"source_glyph_index", o.source},
              {"target_glyph_index", o.target ? Json(*o.target) : Json(nullptr)},
              {"excluded", o.excluded},
              {"source_sha256", o.source_sha256},
              {"target_sha256", o.target_sha256}};
}

Json match_set_json(const TransferFace& src, const TransferFace& tgt, const Matching& m) {
  Json glyphs = Json::array();
  std::map<std::string, std::uint32_t> count{{"name_unicode", 0}, {"unicode", 0}, {"name", 0},
                                             {"manual", 0},       {"ambiguous", 0}, {"unmatched", 0},
                                             {"excluded", 0}};
  for (const auto& g : m.glyphs) {
    // Automatic matches are counted under their basis, which this state guarantees to be set;
    // other glyphs are counted under their state.
    if (g.state == "automatic") ++count[*g.basis];
    else ++count[g.state];
    glyphs.push_back(Json{
        {"source_glyph_index", g.source},
        {"source_name", src.names[g.source]},
        {"target_glyph_index", g.target ? Json(*g.target) : Json(nullptr)},
        {"target_name", g.target ? Json(tgt.names[*g.target]) : Json(nullptr)},
        {"state", g.state},
        {"basis", g.basis ? Json(*g.basis) : Json(nullptr)},
        {"candidate_target_indices", g.candidates},
        {"shared_unicode_points", g.shared}});
  }
  Json overrides = Json::array();
  for (const auto& o : m.overrides) overrides.push_back(override_json(o));
  Json summary = Json::object();
  for (const char* k : {"name_unicode", "unicode", "name", "manual", "ambiguous", "unmatched", "excluded"})
    summary[k] = count[k];
  return Json{{"source_sha256", src.sha256}, {"target_sha256", tgt.sha256},
              {"glyphs", std::move(glyphs)}, {"overrides", std::move(overrides)},
              {"summary", std::move(summary)}};
}

// Checks the shape of the entries only. Index ranges, digests and the rule of target or exclusion
// are checked in match_glyphs, which knows the fonts.
Result<std::vector<Override>> read_overrides(const Json& list) {
  std::vector<Override> out;
  if (!list.is_array()) return make_error("transfer_match_invalid", {{"reason", "overrides"}});
  for (const auto& e : list) {
    Override o;
    // The object test comes first because the calls after it need an object. Negative and
    // fractional indices fail the unsigned test.
    bool ok = e.is_object() && e.contains("source_glyph_index") &&
              e["source_glyph_index"].is_number_unsigned() && e.contains("excluded") &&
              e["excluded"].is_boolean() && e.value("source_sha256", Json()).is_string() &&
              e.value("target_sha256", Json()).is_string();
    if (ok && e.contains("target_glyph_index") && !e["target_glyph_index"].is_null())
      ok = e["target_glyph_index"].is_number_unsigned();
    if (!ok) return make_error("transfer_match_invalid", {{"reason", "override"}});
    o.source = e["source_glyph_index"].get<std::uint32_t>();
    if (e.contains("target_glyph_index") && !e["target_glyph_index"].is_null())
      o.target = e["target_glyph_index"].get<std::uint32_t>();
    o.excluded = e["excluded"].get<bool>();
    o.source_sha256 = e["source_sha256"].get<std::string>();
    o.target_sha256 = e["target_sha256"].get<std::string>();
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace cindral::transfer
