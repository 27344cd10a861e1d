#include "subset/checks.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include "kerning/model.h"
#include "kerning/pair_shaper.h"
#include "kerning/pairs.h"
#include "naming/name_table.h"
#include "outline/compare.h"
#include "outline/table_map.h"
#include "subset/glyph_facts.h"
#include "tables/basic.h"

namespace cindral::subset {

namespace {

Error from(const outline::Error& e) { return make_error(e.code, Json(e.params)); }

// The kerning model of a font given as tables; `sfnt` keeps the bytes it reads.
KerningModel model_of(const TableMap& tables, Bytes& sfnt) {
  sfnt = outline::write_sfnt(tables);
  auto face = parse_sfnt(sfnt);
  if (!face) return KerningModel{};
  auto n = read_num_glyphs(*face);
  if (!n) return KerningModel{};
  return KerningModel::read(*face, *n);
}

// Every name record, raw.
std::multiset<std::tuple<int, int, int, int, Bytes>> name_records(const TableMap& tables) {
  std::multiset<std::tuple<int, int, int, int, Bytes>> out;
  Bytes sfnt = outline::write_sfnt(tables);
  auto face = parse_sfnt(sfnt);
  if (!face) return out;
  auto names = read_names(*face);
  if (!names) return out;
  for (const auto& r : *names)
    out.emplace(r.platform_id, r.encoding_id, r.language_id, r.name_id,
                Bytes(r.bytes.begin(), r.bytes.end()));
  return out;
}

// Source glyph of each output glyph: by name when both fonts name every glyph uniquely (and
// then hb-subset's own mapping must agree), else hb-subset's mapping.
bool check_mapping(const GlyphFacts& s, const GlyphFacts& t,
                   const std::vector<std::uint32_t>& old) {
  if (s.names.empty() || t.names.empty()) return true;
  std::map<std::string, std::uint32_t> by_name;
  for (std::uint32_t g = 0; g < s.names.size(); ++g)
    if (s.names[g].empty() || !by_name.emplace(s.names[g], g).second) return true;
  for (std::uint32_t g = 0; g < t.names.size(); ++g) {
    auto it = by_name.find(t.names[g]);
    if (it == by_name.end() || it->second != old[g]) return false;
  }
  return true;
}

// The kerning of an instance against HarfBuzz shaping the source at the instance: every pair
// that either font kerns moves the same, within the unit that the instancer's rounding may take.
// Gives the first pair that does not.
std::optional<std::pair<std::uint16_t, std::uint16_t>> instance_kerning_difference(
    const TableMap& source, const TableMap& instance,
    const std::vector<std::pair<std::uint32_t, double>>& coords) {
  Bytes source_sfnt, instance_sfnt;
  KerningModel ks = model_of(source, source_sfnt), ki = model_of(instance, instance_sfnt);
  std::vector<KernPair> pairs = ks.pairs(), more = ki.pairs();
  pairs.insert(pairs.end(), more.begin(), more.end());
  if (pairs.empty()) return std::nullopt;
  std::uint16_t glyphs = std::min(ks.num_glyphs(), ki.num_glyphs());
  PairShaper at(source_sfnt, coords), out(instance_sfnt);
  std::set<std::pair<std::uint16_t, std::uint16_t>> seen;
  for (const KernPair& p : pairs) {
    if (p.left >= glyphs || p.right >= glyphs) return std::pair(p.left, p.right);
    if (!seen.insert({p.left, p.right}).second) continue;
    auto want = at.kerning(p.left, p.right), got = out.kerning(p.left, p.right);
    for (int i = 0; i < 2; ++i)
      if (std::abs(want[i] - got[i]) > 1) return std::pair(p.left, p.right);
  }
  return std::nullopt;
}

}  // namespace

Result<SubsetCheck> check_subset(const TableMap& source, const TableMap& subset,
                                 const std::vector<std::uint32_t>& old,
                                 const std::vector<std::uint32_t>& chars) {
  SubsetCheck check;
  auto fail = [&](const char* key, std::vector<std::uint32_t> glyphs = {}) {
    if (check.failed) return;
    check.failed = key;
    check.failed_glyphs = std::move(glyphs);
  };
  auto s = read_glyph_facts(outline::write_sfnt(source));
  if (!s.ok()) return s.error();
  auto t = read_glyph_facts(outline::write_sfnt(subset));
  if (!t.ok()) return t.error();
  std::vector<std::int64_t> new_gid(s->outlines.size(), -1);
  bool mapped = t->outlines.size() == old.size();
  for (std::uint32_t g = 0; g < old.size(); ++g) {
    if (old[g] >= new_gid.size())
      mapped = false;
    else
      new_gid[old[g]] = g;
  }
  if (!mapped || !check_mapping(*s, *t, old)) {
    check.failed = "glyph_order";
    return check;
  }
  // metrics first: FreeType places a TrueType outline by its sidebearing
  for (std::uint32_t g = 0; g < old.size(); ++g) {
    if (t->advances[g] != s->advances[old[g]]) fail("advances", {g});
    if (t->lsbs[g] != s->lsbs[old[g]]) fail("sidebearings", {g});
    if (t->outlines[g] != s->outlines[old[g]]) fail("outline_digest", {g});
  }
  // the cmap is the source's restricted to the selection
  std::map<std::uint32_t, std::uint32_t> expected, got;
  std::set<std::uint32_t> selected;
  for (std::uint32_t cp : chars) {
    auto it = s->cmap.find(cp);
    if (it == s->cmap.end()) continue;
    expected[cp] = it->second;
    if (it->second) selected.insert(it->second);
  }
  check.selected_glyphs = selected.size();
  for (const auto& [cp, g] : t->cmap) got[cp] = g < old.size() ? old[g] : 0xFFFFFFFFu;
  if (got != expected) fail("cmap");

  // the kerning among kept glyphs, renumbered, with its values
  Bytes source_sfnt, subset_sfnt;
  KerningModel ks = model_of(source, source_sfnt), kt = model_of(subset, subset_sfnt);
  if (ks.source() == "gpos" || ks.source() == "kern") {
    std::vector<bool> kept(ks.num_glyphs(), false);
    std::vector<std::int32_t> map(ks.num_glyphs(), -1);
    for (std::uint32_t g = 0; g < ks.num_glyphs() && g < new_gid.size(); ++g)
      if (new_gid[g] >= 0) {
        kept[g] = true;
        map[g] = std::int32_t(new_gid[g]);
      }
    std::uint64_t kept_pairs = ks.count(kept);
    check.dropped_pairs = ks.count() - kept_pairs;
    if (auto d = first_difference(ks, kt, map))
      fail("kerning_pairs", {std::uint32_t(map[d->first]), std::uint32_t(map[d->second])});
  }
  if (name_records(source) != name_records(subset)) fail("preserved_tables");
  return check;
}

Result<std::optional<CheckFailure>> check_instance(
    const TableMap& source, const TableMap& instance, const std::string& name,
    const std::vector<std::pair<std::uint32_t, double>>& coords) {
  using Found = std::optional<CheckFailure>;
  auto at = [](const std::vector<std::uint32_t>& examples) {
    return examples.empty() ? std::vector<std::uint32_t>{}
                            : std::vector<std::uint32_t>{examples.front()};
  };
  auto cmp = outline::compare_outlines(source, instance, 0, name);
  if (!cmp.ok()) return from(cmp.error());
  if (!cmp->outlines_agree()) return Found({"outline_digest", at(cmp->examples)});
  if (cmp->advance_mismatches) return Found({"advances", at(cmp->advance_examples)});
  if (cmp->sidebearing_mismatches) return Found({"sidebearings", at(cmp->metric_examples)});
  auto want = line_metrics_at(outline::write_sfnt(source), coords);
  if (!want.ok()) return want.error();
  auto got = line_metrics_at(outline::write_sfnt(instance), {});
  if (!got.ok()) return got.error();
  if (*want != *got) return Found({"vertical", {}});
  if (auto d = instance_kerning_difference(source, instance, coords))
    return Found({"kerning_pairs", {d->first, d->second}});
  return Found();
}

}  // namespace cindral::subset
