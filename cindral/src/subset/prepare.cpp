/*
 * Cuts a loaded face down to a selection of characters, to one variation instance, or to both, and
 * records how the result differs from the source. prepare_source passes one table map through
 * subset_step and then instance_step; both add their notes, their expected changes and the first
 * failed check to a shared PreparedSource. The result is written, loaded again and compared with
 * the source facts, and a change that was neither expected nor soft becomes the failure.
 * Afterwards subset_again can repeat the cut on another rendering, and rebase restates a later
 * comparison against the source.
 */
#include "subset/prepare.h"

#include <algorithm>
#include <map>

#include "outline/ft_source.h"
#include "outline/redraw.h"
#include "outline/table_map.h"
#include "subset/checks.h"
#include "subset/cvar.h"
#include "subset/harfbuzz.h"
#include "subset/mvar.h"
#include "tables/basic.h"
#include "tables/glyf_source.h"

namespace cindral::subset {

namespace {

using outline::tag;

Json note(const std::string& code, Json params = Json::object()) {
  return Json{{"code", code}, {"params", std::move(params)}};
}

Error from(const outline::Error& e) { return make_error(e.code, Json(e.params)); }

// The first failure wins: later calls leave both fields alone, so the glyph list belongs to the
// property named.
void fail_once(PreparedSource& p, const std::string& property,
               std::vector<std::uint32_t> glyphs = {}) {
  if (p.failed) return;
  p.failed = property;
  p.failed_glyphs = std::move(glyphs);
}

Result<std::uint16_t> glyph_count(const TableMap& tables) {
  Reader r(outline::table_span(tables, tag("maxp")));
  r.seek(4);
  std::uint16_t n = r.u16();
  if (!r.ok()) return corrupt_table("maxp", "too short");
  return n;
}

Result<TableMap> subset_step(const TableMap& in, const std::vector<CodeRange>& ranges,
                             PreparedSource& p) {
  auto chars = mapped_characters(in, ranges);
  // Tested before HarfBuzz runs, so a selection the font maps nothing for is reported as a
  // selection error.
  if (chars.empty())
    return make_error("invalid_subset_selection", Json{{"reason", "no_glyphs_selected"}});
  HbRequest request;
  request.unicodes = &ranges;
  auto hb = run_hb_subset(in, request);
  if (!hb.ok()) return hb.error();
  TableMap out = std::move(hb->tables);
  const std::vector<std::uint32_t>& old = hb->old_gids;

  auto n = glyph_count(in);
  if (!n.ok()) return n.error();
  // Inverts `old`, which gives the source glyph of each kept glyph; -1 marks a removed one. With
  // old = {0, 5, 9}, new_gid[5] becomes 1 and new_gid[1] stays -1.
  std::vector<std::int64_t> new_gid(*n, -1);
  for (std::uint32_t g = 0; g < old.size(); ++g) {
    if (old[g] >= new_gid.size())
      return make_error("conversion_failed",
                        Json{{"reason", "subsetting_failed"}, {"stage", "glyph_map"}});
    new_gid[old[g]] = g;
  }
  carry_kerning(in, out, new_gid);

  auto check = check_subset(in, out, old, chars);
  if (!check.ok()) return check.error();
  if (check->failed) fail_once(p, *check->failed, check->failed_glyphs);

  std::size_t retained = old.size(), removed = new_gid.size() - old.size();
  std::size_t own = 1 + check->selected_glyphs;  // .notdef and the selected characters' glyphs
  // The sizes are unsigned, so the test keeps the difference from wrapping. With 10 glyphs
  // retained and 7 selected, own is 8 and 2 are additional, brought in by layout or composites.
  std::size_t additional = retained > own ? retained - own : 0;
  p.notes.push_back(note("subset_selection", Json{{"selected", chars.size()},
                                                  {"additional", additional},
                                                  {"retained", retained},
                                                  {"removed", removed}}));
  if (check->dropped_pairs)
    p.notes.push_back(
        note("subset_kerning_pairs_dropped", Json{{"dropped_pairs", check->dropped_pairs}}));
  for (const char* k : {"glyph_count", "glyph_order", "outline_digest", "advances", "sidebearings",
                        "cmap", "kerning_pairs", "kerning", "kerning_source", "preserved_tables",
                        "substitutions", "nonkern_positioning", "kerning_values_identical",
                        "kerning_classes", "glyph_hints"})
    p.by_design.insert(k);
  // For glyf outlines a change of hinting is not expected and still counts as a failure in
  // prepare_source.
  if (outline::outline_kind(in) != "glyf") p.by_design.insert("hinting");
  return out;
}

// Erased from the instance only; apply_mvar and apply_cvar still read their tables from the
// untouched input map.
const std::uint32_t kVariationTables[] = {tag("fvar"), tag("gvar"), tag("cvar"), tag("avar"),
                                          tag("HVAR"), tag("VVAR"), tag("MVAR"), tag("STAT")};

// HarfBuzz's instancer frees memory it does not own on a glyph whose points run past its
// record: every glyph must read before it is handed the glyf table.
Status glyphs_readable(const TableMap& in) {
  if (!outline::has_table(in, tag("glyf"))) return ok_status();
  auto glyf = outline::GlyfSource::open(in);
  if (!glyf.ok()) return from(glyf.error());
  for (std::uint32_t g = 0; g < glyf->glyph_count(); ++g)
    if (auto points = glyf->points(g); !points.ok()) return from(points.error());
  return ok_status();
}

Result<TableMap> instance_step(const TableMap& in, const std::string& instance, PreparedSource& p) {
  if (auto readable = glyphs_readable(in); !readable) return readable.error();
  Bytes in_sfnt = outline::write_sfnt(in);
  auto ft = outline::FreeTypeSource::open(in_sfnt, instance);
  if (!ft.ok()) return from(ft.error());
  // A static face can open without error but has no instance to cut, so the requested name is
  // reported.
  if (!(*ft)->is_variable()) return make_error("no_such_instance", Json{{"instance", instance}});
  // Both sets of coordinates come from the same FreeType instance: the design ones pin HarfBuzz's
  // axes, the normalized ones scale the MVAR and cvar deltas. Outlines, metrics and hints thus
  // land on the same point.
  auto pins = (*ft)->design_coordinates();
  auto coords = (*ft)->normalized_coordinates();
  HbRequest request;
  request.pins = pins;
  request.drop.insert(tag("STAT"));
  auto hb = run_hb_subset(in, request);
  if (!hb.ok()) return hb.error();
  // Glyph ids must come through unchanged, because kern is copied below with its source ids and
  // the CFF redraw follows the source order. Old ids {0, 2} fail at the second entry.
  for (std::uint32_t g = 0; g < hb->old_gids.size(); ++g)
    if (hb->old_gids[g] != g || hb->old_gids.size() != (*ft)->glyph_count())
      return make_error("conversion_failed",
                        Json{{"reason", "subsetting_failed"}, {"stage", "instance_glyphs"}});
  TableMap out = std::move(hb->tables);
  if (auto kern = in.find(tag("kern")); kern != in.end()) out[tag("kern")] = kern->second;
  for (auto t : kVariationTables) out.erase(t);
  bool cff2 = outline::has_table(in, tag("CFF2"));
  if (cff2) {
    // hb-subset keeps CFF2's blends: our own CFF from FreeType's outlines at the instance
    auto r = outline::redraw_cff2_to_cff(in, {instance});
    if (!r.ok()) return from(r.error());
    out.erase(tag("CFF2"));
    // These tables must agree on the glyphs, so they are taken from the redraw together. This has
    // to precede apply_mvar, whose changes to post would otherwise be overwritten.
    for (auto t : {tag("CFF "), tag("maxp"), tag("post"), tag("hmtx"), tag("head")})
      out[t] = r->tables[t];
    // The redraw's own variation_data_dropped is left out because the same note is added below for
    // both outline kinds.
    for (const auto& n : r->notes)
      if (n["code"] != "variation_data_dropped") p.notes.push_back(Json(n));
  }
  if (auto st = apply_mvar(outline::table_span(in, tag("MVAR")), coords, in, out); !st.ok())
    return st.error();
  if (auto st = apply_cvar(outline::table_span(in, tag("cvar")), coords, in, out); !st.ok())
    return st.error();
  p.notes.push_back(note("variation_data_dropped"));

  auto check = check_instance(in, out, instance, pins);
  if (!check.ok()) return check.error();
  if (*check) fail_once(p, (*check)->property, (*check)->glyphs);
  for (const char* k : {"outline_digest", "advances", "sidebearings", "vertical", "kerning",
                        "hinting", "preserved_tables", "vertical_metrics", "substitutions", "kerning_pairs",
                        "nonkern_positioning", "kerning_values_identical", "kerning_classes",
                        "hint_parameters", "glyph_hints"})
    p.by_design.insert(k);
  // CFF2 glyphs named only by a post table without names get names in CFF
  if (cff2) p.by_design.insert("glyph_order");
  return out;
}

Error output_failed() {
  return make_error("conversion_failed",
                    Json{{"reason", "subsetting_failed"}, {"stage", "output"}});
}

// Properties whose unexpected change is still reported as "changed" but does not fail the
// preparation.
bool soft(const std::string& key) {
  return key == "kerning_source" || key == "embedded_rights_names" || key == "embedded_rights_cff";
}

}  // namespace

// `index` must name a face of `font`. The selection is parsed before the face is read, so a
// malformed one fails first.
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
  // The steps work on copies, which leaves the loaded font as it was.
  for (const auto& t : face.tables) tables[t.tag] = Bytes(t.data.begin(), t.data.end());
  if (options.subset) {
    auto step = subset_step(tables, ranges, p);
    if (!step.ok()) return step.error();
    tables = step.take();
    p.selection = std::move(ranges);
  }
  // Runs on the subset, so only kept glyphs are instanced. Since it preserves glyph ids, failed
  // glyphs recorded by the subset step still point at the right glyphs.
  if (options.instance) {
    auto step = instance_step(tables, *options.instance, p);
    if (!step.ok()) return step.error();
    tables = step.take();
  }
  // Reading the written bytes back means the facts describe the font a tier will receive. A
  // failure here concerns the prepared output, hence the output stage in the error.
  auto loaded = load_font_bytes(outline::write_sfnt(tables), font.path);
  if (!loaded || (*loaded)->faces.size() != 1 || !check_face((*loaded)->faces[0]))
    return output_failed();
  auto after = read_facts((*loaded)->data, (*loaded)->faces[0], 0);
  if (!after) return output_failed();
  Comparison c = compare_facts(p.source, *after, {});
  p.source_properties = c.properties;
  p.rights_changed = c.rights_changed;
  // by_design must be complete by now. A failure found by a step's own check stays in place, as
  // fail_once ignores later ones.
  for (const auto& prop : c.properties) {
    std::string key = prop["key"];
    if (prop["verdict"] == "changed" && !p.by_design.count(key) && !soft(key)) fail_once(p, key);
  }
  p.font = loaded.take();
  return p;
}

// Repeats the subset alone; no instance is cut here. Without a selection the tables come back as
// read.
Result<TableMap> subset_again(const PreparedSource& prepared, ByteSpan sfnt) {
  auto tables = outline::read_sfnt_tables(sfnt);
  if (!tables.ok()) return from(tables.error());
  if (!prepared.selection) return tables.value();
  HbRequest request;
  request.unicodes = &*prepared.selection;
  auto hb = run_hb_subset(*tables, request);
  if (!hb.ok()) return hb.error();
  auto n = read_num_glyphs(*parse_sfnt(sfnt));
  // If the glyph count cannot be read the map is empty, and the bound test below skips every id.
  std::vector<std::int64_t> new_gid(n ? *n : 0, -1);
  for (std::uint32_t g = 0; g < hb->old_gids.size(); ++g)
    if (hb->old_gids[g] < new_gid.size()) new_gid[hb->old_gids[g]] = g;
  carry_kerning(*tables, hb->tables, new_gid);
  return std::move(hb->tables);
}

void rebase(const PreparedSource& prepared, Comparison& cmp) {
  std::map<std::string, const Json*> source;
  for (const auto& prop : prepared.source_properties) source[prop["key"]] = &prop;
  // Starting from the preparation's failure gives it precedence over changes found in the loop.
  std::optional<std::string> failed = prepared.failed;
  for (auto& prop : cmp.properties) {
    std::string key = prop["key"];
    auto it = source.find(key);
    if (it == source.end()) continue;
    const Json& sp = *it->second;
    if (key == "preserved_tables") {
      // the tables kept through both steps
      Json kept = Json::array();
      // If the preparation kept GPOS and kern and the tier kept kern and name, only kern remains.
      for (const auto& t : sp["after"])
        if (std::find(prop["after"].begin(), prop["after"].end(), t) != prop["after"].end())
          kept.push_back(t);
      prop["after"] = kept;
    }
    prop["before"] = sp["before"];
    // Needs action only where the preparation changed a property and the tier did not: the tier's
    // verdict alone would hide the difference from the source. A change by the tier keeps its
    // verdict.
    if (sp["verdict"] != "changed" || prop["verdict"] == "changed") continue;
    bool designed = prepared.by_design.count(key) > 0;
    prop["verdict"] = designed ? "note" : "changed";
    if (prop.contains("preserved")) prop["preserved"] = false;
    if (!designed && !soft(key) && !failed) failed = key;
  }
  // A failure from the preparation replaces the one the tier's comparison found; otherwise that
  // one stays.
  if (failed) cmp.failed = failed;
  cmp.rights_changed |= prepared.rights_changed;
}

}  // namespace cindral::subset
