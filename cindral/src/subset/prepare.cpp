#include "subset/prepare.h"

#include <algorithm>
#include <map>

#include "kerning/pairs.h"
#include "naming/name_table.h"
#include "outline/compare.h"
#include "outline/ft_source.h"
#include "outline/redraw.h"
#include "outline/table_map.h"
#include "subset/cvar.h"
#include "subset/glyph_facts.h"
#include "subset/harfbuzz.h"
#include "subset/mvar.h"
#include "tables/basic.h"

namespace cindral::subset {

namespace {

using outline::tag;

Json note(const std::string& code, Json params = Json::object()) {
  return Json{{"code", code}, {"params", std::move(params)}};
}

Error from(const outline::Error& e) { return make_error(e.code, Json(e.params)); }

void fail_once(PreparedSource& p, const std::string& property) {
  if (!p.failed) p.failed = property;
}

// The kerning pairs of a font given as tables.
Kerning kerning_of(const TableMap& tables) {
  Bytes sfnt = outline::write_sfnt(tables);
  auto face = parse_sfnt(sfnt);
  if (!face) return Kerning{"unreadable", {}};
  auto n = read_num_glyphs(*face);
  if (!n) return Kerning{"unreadable", {}};
  return read_kerning(*face, *n);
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
bool check_mapping(const GlyphFacts& s, const GlyphFacts& t, const std::vector<std::uint32_t>& old) {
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

Result<TableMap> subset_step(const TableMap& in, const std::vector<CodeRange>& ranges,
                             PreparedSource& p) {
  auto chars = mapped_characters(in, ranges);
  if (chars.empty())
    return make_error("invalid_subset_selection", Json{{"reason", "no_glyphs_selected"}});
  HbRequest request;
  request.unicodes = &ranges;
  auto hb = run_hb_subset(in, request);
  if (!hb.ok()) return hb.error();
  TableMap out = std::move(hb->tables);
  const std::vector<std::uint32_t>& old = hb->old_gids;

  Bytes in_sfnt = outline::write_sfnt(in);
  auto s = read_glyph_facts(in_sfnt);
  if (!s.ok()) return s.error();
  std::vector<std::int64_t> new_gid(s->outlines.size(), -1);
  for (std::uint32_t g = 0; g < old.size(); ++g) {
    if (old[g] >= new_gid.size())
      return make_error("conversion_failed", Json{{"reason", "subsetting_failed"}, {"stage", "glyph_map"}});
    new_gid[old[g]] = g;
  }
  if (auto kern = in.find(tag("kern")); kern != in.end())
    if (auto k = subset_kern(kern->second, new_gid)) out[tag("kern")] = std::move(*k);

  auto t = read_glyph_facts(outline::write_sfnt(out));
  if (!t.ok()) return t.error();
  if (t->outlines.size() != old.size() || !check_mapping(*s, *t, old)) fail_once(p, "glyph_order");
  for (std::uint32_t g = 0; g < old.size() && g < t->outlines.size(); ++g) {
    if (t->outlines[g] != s->outlines[old[g]]) fail_once(p, "outline_digest");
    if (t->advances[g] != s->advances[old[g]]) fail_once(p, "advances");
    if (t->lsbs[g] != s->lsbs[old[g]]) fail_once(p, "sidebearings");
  }
  // the cmap is the source's restricted to the selection
  std::map<std::uint32_t, std::uint32_t> expected, got;
  std::set<std::uint32_t> selected_glyphs;
  for (std::uint32_t cp : chars) {
    auto it = s->cmap.find(cp);
    if (it == s->cmap.end()) continue;
    expected[cp] = it->second;
    if (it->second) selected_glyphs.insert(it->second);
  }
  for (const auto& [cp, g] : t->cmap) got[cp] = g < old.size() ? old[g] : 0xFFFFFFFFu;
  if (got != expected) fail_once(p, "cmap");

  // kerning pairs among kept glyphs stay, with their values
  Kerning ks = kerning_of(in), kt = kerning_of(out);
  std::size_t dropped = 0;
  if (ks.source == "gpos" || ks.source == "kern") {
    std::vector<KernPair> kept;
    for (const auto& pr : ks.pairs) {
      if (pr.left >= new_gid.size() || pr.right >= new_gid.size() || new_gid[pr.left] < 0 ||
          new_gid[pr.right] < 0) {
        ++dropped;
        continue;
      }
      kept.push_back({static_cast<std::uint16_t>(new_gid[pr.left]),
                      static_cast<std::uint16_t>(new_gid[pr.right]), pr.value});
    }
    std::sort(kept.begin(), kept.end(), [](const KernPair& a, const KernPair& b) {
      return a.left != b.left ? a.left < b.left : a.right < b.right;
    });
    bool same = kept.size() == kt.pairs.size();
    for (std::size_t i = 0; same && i < kept.size(); ++i)
      same = kept[i].left == kt.pairs[i].left && kept[i].right == kt.pairs[i].right &&
             kept[i].value == kt.pairs[i].value;
    if (!same) fail_once(p, "kerning_pairs");
  }
  if (name_records(in) != name_records(out)) fail_once(p, "preserved_tables");

  std::size_t retained = old.size(), removed = s->outlines.size() - old.size();
  std::size_t additional = retained - 1 - selected_glyphs.size();
  p.notes.push_back(note("subset_selection", Json{{"selected", chars.size()},
                                                  {"additional", additional},
                                                  {"retained", retained},
                                                  {"removed", removed}}));
  if (dropped) p.notes.push_back(note("subset_kerning_pairs_dropped", Json{{"dropped_pairs", dropped}}));
  for (const char* k : {"glyph_count", "glyph_order", "outline_digest", "advances", "sidebearings",
                        "cmap", "kerning_pairs", "kerning", "preserved_tables"})
    p.by_design.insert(k);
  if (outline::outline_kind(in) != "glyf") p.by_design.insert("hinting");
  return out;
}

const std::uint32_t kVariationTables[] = {tag("fvar"), tag("gvar"), tag("cvar"), tag("avar"),
                                          tag("HVAR"), tag("VVAR"), tag("MVAR"), tag("STAT")};

Result<TableMap> instance_step(const TableMap& in, const std::string& instance,
                               PreparedSource& p) {
  Bytes in_sfnt = outline::write_sfnt(in);
  auto ft = outline::FreeTypeSource::open(in_sfnt, instance);
  if (!ft.ok()) return from(ft.error());
  if (!(*ft)->is_variable()) return make_error("no_such_instance", Json{{"instance", instance}});
  auto pins = (*ft)->design_coordinates();
  auto coords = (*ft)->normalized_coordinates();
  HbRequest request;
  request.pins = pins;
  request.drop.insert(tag("STAT"));
  auto hb = run_hb_subset(in, request);
  if (!hb.ok()) return hb.error();
  for (std::uint32_t g = 0; g < hb->old_gids.size(); ++g)
    if (hb->old_gids[g] != g || hb->old_gids.size() != (*ft)->glyph_count())
      return make_error("conversion_failed", Json{{"reason", "subsetting_failed"}, {"stage", "instance_glyphs"}});
  TableMap out = std::move(hb->tables);
  if (auto kern = in.find(tag("kern")); kern != in.end()) out[tag("kern")] = kern->second;
  for (auto t : kVariationTables) out.erase(t);
  bool cff2 = outline::has_table(in, tag("CFF2"));
  if (cff2) {
    // hb-subset keeps CFF2's blends: our own CFF from FreeType's outlines at the instance
    auto r = outline::redraw_cff2_to_cff(in, {instance});
    if (!r.ok()) return from(r.error());
    out.erase(tag("CFF2"));
    for (auto t : {tag("CFF "), tag("maxp"), tag("post"), tag("hmtx"), tag("head")})
      out[t] = r->tables[t];
    for (const auto& n : r->notes)
      if (n["code"] != "variation_data_dropped") p.notes.push_back(Json(n));
  }
  if (auto st = apply_mvar(outline::table_span(in, tag("MVAR")), coords, in, out); !st.ok())
    return st.error();
  if (auto st = apply_cvar(outline::table_span(in, tag("cvar")), coords, in, out); !st.ok())
    return st.error();
  p.notes.push_back(note("variation_data_dropped"));

  auto cmp = outline::compare_outlines(in, out, 0, instance);
  if (!cmp.ok()) return from(cmp.error());
  if (!cmp->outlines_agree()) fail_once(p, "outline_digest");
  if (cmp->advance_mismatches) fail_once(p, "advances");
  if (cmp->sidebearing_mismatches) fail_once(p, "sidebearings");
  auto want = line_metrics_at(in_sfnt, pins);
  auto got = line_metrics_at(outline::write_sfnt(out), {});
  if (!want.ok()) return want.error();
  if (!got.ok()) return got.error();
  if (*want != *got) fail_once(p, "vertical");
  // the same pairs; their values are the instance's
  Kerning ks = kerning_of(in), kt = kerning_of(out);
  bool same = ks.pairs.size() == kt.pairs.size();
  for (std::size_t i = 0; same && i < ks.pairs.size(); ++i)
    same = ks.pairs[i].left == kt.pairs[i].left && ks.pairs[i].right == kt.pairs[i].right;
  if (!same) fail_once(p, "kerning_pairs");
  for (const char* k : {"outline_digest", "advances", "sidebearings", "vertical", "kerning",
                        "hinting", "preserved_tables"})
    p.by_design.insert(k);
  // CFF2 glyphs named only by a post table without names get names in CFF
  if (cff2) p.by_design.insert("glyph_order");
  return out;
}

Error output_failed() {
  return make_error("conversion_failed", Json{{"reason", "subsetting_failed"}, {"stage", "output"}});
}

bool soft(const std::string& key) {
  return key == "kerning_source" || key == "embedded_rights_names" || key == "embedded_rights_cff";
}

}  // namespace

Result<PreparedSource> prepare_source(const LoadedFont& font, std::uint32_t index,
                                      const PrepareOptions& options) {
  const Face& face = font.faces[index];
  PreparedSource p;
  std::vector<CodeRange> ranges;
  if (options.subset) {
    auto parsed = parse_selection(*options.subset);
    if (!parsed.ok()) return parsed.error();
    ranges = parsed.take();
  }
  auto facts = read_facts(font.data, face, index);
  if (!facts) return facts.error();
  p.source = std::move(*facts);
  TableMap tables;
  for (const auto& t : face.tables) tables[t.tag] = Bytes(t.data.begin(), t.data.end());
  if (options.subset) {
    auto step = subset_step(tables, ranges, p);
    if (!step.ok()) return step.error();
    tables = step.take();
    p.selection = std::move(ranges);
  }
  if (options.instance) {
    auto step = instance_step(tables, *options.instance, p);
    if (!step.ok()) return step.error();
    tables = step.take();
  }
  auto loaded = load_font_bytes(outline::write_sfnt(tables), font.path);
  if (!loaded || (*loaded)->faces.size() != 1 || !check_face((*loaded)->faces[0]))
    return output_failed();
  auto after = read_facts((*loaded)->data, (*loaded)->faces[0], 0);
  if (!after) return output_failed();
  Comparison c = compare_facts(p.source, *after, {});
  p.source_properties = c.properties;
  p.rights_changed = c.rights_changed;
  for (const auto& prop : c.properties) {
    std::string key = prop["key"];
    if (prop["verdict"] == "changed" && !p.by_design.count(key) && !soft(key)) fail_once(p, key);
  }
  p.font = loaded.take();
  return p;
}

Result<TableMap> subset_again(const PreparedSource& prepared, ByteSpan sfnt) {
  auto tables = outline::read_sfnt_tables(sfnt);
  if (!tables.ok()) return from(tables.error());
  if (!prepared.selection) return tables.value();
  HbRequest request;
  request.unicodes = &*prepared.selection;
  auto hb = run_hb_subset(*tables, request);
  if (!hb.ok()) return hb.error();
  if (auto kern = tables->find(tag("kern")); kern != tables->end()) {
    auto n = read_num_glyphs(*parse_sfnt(sfnt));
    std::vector<std::int64_t> new_gid(n ? *n : 0, -1);
    for (std::uint32_t g = 0; g < hb->old_gids.size(); ++g)
      if (hb->old_gids[g] < new_gid.size()) new_gid[hb->old_gids[g]] = g;
    if (auto k = subset_kern(kern->second, new_gid)) hb->tables[tag("kern")] = std::move(*k);
  }
  return std::move(hb->tables);
}

void rebase(const PreparedSource& prepared, Comparison& cmp) {
  std::map<std::string, const Json*> source;
  for (const auto& prop : prepared.source_properties) source[prop["key"]] = &prop;
  std::optional<std::string> failed = prepared.failed;
  for (auto& prop : cmp.properties) {
    std::string key = prop["key"];
    auto it = source.find(key);
    if (it == source.end()) continue;
    const Json& sp = *it->second;
    if (key == "preserved_tables") {
      // the tables kept through both steps
      Json kept = Json::array();
      for (const auto& t : sp["after"])
        if (std::find(prop["after"].begin(), prop["after"].end(), t) != prop["after"].end())
          kept.push_back(t);
      prop["after"] = kept;
    }
    prop["before"] = sp["before"];
    if (sp["verdict"] != "changed" || prop["verdict"] == "changed") continue;
    bool designed = prepared.by_design.count(key) > 0;
    prop["verdict"] = designed ? "note" : "changed";
    if (prop.contains("preserved")) prop["preserved"] = false;
    if (!designed && !soft(key) && !failed) failed = key;
  }
  if (failed) cmp.failed = failed;
  cmp.rights_changed |= prepared.rights_changed;
}

}  // namespace cindral::subset
