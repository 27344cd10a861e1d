/*
 * Compares a subset or a variable-font instance with its source and reports the first property
 * that differs. Both entry points take table maps and write them out as sfnts for the parser,
 * FreeType and HarfBuzz to read. check_subset settles the glyph numbering first, since its later
 * steps translate glyphs through it, and then compares metrics, outlines, cmap, kerning and names.
 * check_instance stops at the first mismatch and leaves the shaping of kerning pairs until last. A
 * mismatch is part of a successful result, whereas an error means that a reading step failed.
 */
#include "subset/checks.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include <hb-ot.h>
#include <hb.h>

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
  // The caller must keep sfnt alive and unchanged as long as the model, because parse_sfnt returns
  // views into it. It is filled even when parsing fails and the model comes back empty.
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
  // A multiset ignores record order but counts duplicates, so a record stored twice in one font
  // and once in the other makes a difference.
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
  // One unnamed or repeated source glyph makes names unusable as a key, so hb-subset's mapping is
  // then accepted as it is.
  for (std::uint32_t g = 0; g < s.names.size(); ++g)
    if (s.names[g].empty() || !by_name.emplace(s.names[g], g).second) return true;
  for (std::uint32_t g = 0; g < t.names.size(); ++g) {
    // With old = {0, 5}, output glyph 1 must bear the name of source glyph 5; a name the source
    // lacks fails too. The caller has already compared the sizes, so old[g] is in range.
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
  // The source's pairs alone would miss kerning that only the instance has.
  pairs.insert(pairs.end(), more.begin(), more.end());
  if (pairs.empty()) return std::nullopt;
  std::uint16_t glyphs = std::min(ks.num_glyphs(), ki.num_glyphs());
  PairShaper at(source_sfnt, coords), out(instance_sfnt);
  std::set<std::pair<std::uint16_t, std::uint16_t>> seen;
  for (const KernPair& p : pairs) {
    if (p.left >= glyphs || p.right >= glyphs) return std::pair(p.left, p.right);
    if (!seen.insert({p.left, p.right}).second) continue;
    auto want = at.kerning(p.left, p.right), got = out.kerning(p.left, p.right);
    // With a wanted value of -40, results from -41 to -39 pass and -42 fails.
    for (int i = 0; i < 2; ++i)
      if (std::abs(want[i] - got[i]) > 1) return std::pair(p.left, p.right);
  }
  return std::nullopt;
}

// Glyphs that a composite glyph of the font uses as a component.
std::vector<bool> glyf_components(const TableMap& tables, std::size_t n) {
  std::vector<bool> out(n, false);
  ByteSpan glyf = outline::table_span(tables, outline::tag("glyf"));
  ByteSpan loca = outline::table_span(tables, outline::tag("loca"));
  ByteSpan head = outline::table_span(tables, outline::tag("head"));
  if (glyf.empty() || head.size() < 54) return out;
  // Low byte of indexToLocFormat: 1 means 32-bit offsets, otherwise 16-bit ones that hold half the
  // offset, so a stored 50 means byte 100.
  bool long_loca = head[51] == 1;
  auto offset = [&](std::size_t g) -> std::size_t {
    Reader r(loca, g * (long_loca ? 4 : 2));
    return long_loca ? r.u32() : 2 * std::size_t(r.u16());
  };
  for (std::size_t g = 0; g + 1 < n && (g + 2) * (long_loca ? 4 : 2) <= loca.size(); ++g) {
    std::size_t at = offset(g), end = offset(g + 1);
    // A glyph needs more than its 10-byte header to hold components. Empty glyphs, with equal
    // offsets, and ranges beyond glyf are passed over.
    if (end <= at + 10 || end > glyf.size()) continue;
    Reader r(glyf.subspan(at, end - at));
    if (r.i16() >= 0) continue;
    r.skip(8);
    // Starting with the more-components bit (0x20) set lets the loop read the first record; after
    // that each record's own flags decide.
    for (std::uint16_t flags = 0x20; (flags & 0x20) && r.ok();) {
      flags = r.u16();
      std::uint16_t component = r.u16();
      if (!r.ok()) break;
      if (component < n) out[component] = true;
      // The arguments take two words or two bytes, and the scale one, two or four 2.14 numbers.
      // Flags of 0x29 mean 4 argument bytes, 2 scale bytes and another record after them.
      r.skip((flags & 0x1) ? 4 : 2);
      r.skip((flags & 0x8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0);
    }
  }
  return out;
}

// The glyphs text of `chars` can reach: their glyphs and what any GSUB lookup may make of them
// (HarfBuzz's closure), .notdef included.
std::vector<bool> reachable_glyphs(const TableMap& tables, const std::set<std::uint32_t>& start,
                                   std::size_t n) {
  Bytes sfnt = outline::write_sfnt(tables);
  // The blob refers to sfnt's memory without copying it, so sfnt has to outlive the face.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(sfnt.data()),
                                   static_cast<unsigned>(sfnt.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_set_t* lookups = hb_set_create();
  hb_set_t* glyphs = hb_set_create();
  hb_set_add(glyphs, 0);
  for (auto g : start) hb_set_add(glyphs, g);
  // Null script, language and feature lists select every GSUB lookup, so substitutions behind
  // optional features count as reachable too.
  hb_ot_layout_collect_lookups(face, HB_OT_TAG_GSUB, nullptr, nullptr, nullptr, lookups);
  hb_ot_layout_lookups_substitute_closure(face, lookups, glyphs);
  std::vector<bool> out(n, false);
  for (hb_codepoint_t g = HB_SET_VALUE_INVALID; hb_set_next(glyphs, &g);)
    if (g < n) out[g] = true;
  hb_set_destroy(glyphs);
  hb_set_destroy(lookups);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return out;
}

}  // namespace

Result<SubsetCheck> check_subset(const TableMap& source, const TableMap& subset,
                                 const std::vector<std::uint32_t>& old,
                                 const std::vector<std::uint32_t>& chars) {
  SubsetCheck check;
  // Only the first failure is kept, so the order of the checks decides what is reported. The later
  // checks still run, which fills in the counts.
  auto fail = [&](const char* key, std::vector<std::uint32_t> glyphs = {}) {
    if (check.failed) return;
    check.failed = key;
    check.failed_glyphs = std::move(glyphs);
  };
  auto s = read_glyph_facts(outline::write_sfnt(source));
  if (!s.ok()) return s.error();
  auto t = read_glyph_facts(outline::write_sfnt(subset));
  if (!t.ok()) return t.error();
  // The inverse of old, with -1 for removed glyphs: old = {0, 5, 9} gives new_gid[5] = 1 and
  // new_gid[6] = -1.
  std::vector<std::int64_t> new_gid(s->outlines.size(), -1);
  bool mapped = t->outlines.size() == old.size();
  for (std::uint32_t g = 0; g < old.size(); ++g) {
    if (old[g] >= new_gid.size())
      mapped = false;
    else
      new_gid[old[g]] = g;
  }
  // Returning here is required: the loop below indexes the source's facts by old[g] and the
  // subset's by g, which needs matching counts and every entry in range.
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
  // Subset glyphs are turned back into source ids so that both maps use one numbering. An id
  // outside old becomes a value no source glyph has, which forces a mismatch.
  for (const auto& [cp, g] : t->cmap) got[cp] = g < old.size() ? old[g] : 0xFFFFFFFFu;
  if (got != expected) fail("cmap");

  // the kerning among kept glyphs, renumbered, with its values; a glyph kept only as a
  // component of composites, which no text reaches, is no kerning glyph (hb-subset drops its
  // pairs)
  Bytes source_sfnt, subset_sfnt;
  KerningModel ks = model_of(source, source_sfnt), kt = model_of(subset, subset_sfnt);
  if (ks.source() == "gpos" || ks.source() == "kern") {
    std::vector<bool> kept(ks.num_glyphs(), false);
    // kept marks every surviving glyph, for counting; map leaves those that survive only as
    // components at -1, for the comparison.
    std::vector<std::int32_t> map(ks.num_glyphs(), -1);
    std::vector<bool> components = glyf_components(source, ks.num_glyphs()), reached;
    // The closure is computed only when some glyph is a component. Otherwise reached stays empty,
    // and the test below never indexes it.
    for (bool c : components)
      if (c) {
        reached = reachable_glyphs(source, selected, ks.num_glyphs());
        break;
      }
    for (std::uint32_t g = 0; g < ks.num_glyphs() && g < new_gid.size(); ++g)
      if (new_gid[g] >= 0) {
        kept[g] = true;
        if (!components[g] || reached[g]) map[g] = std::int32_t(new_gid[g]);
      }
    std::uint64_t kept_pairs = ks.count(kept);
    // With 100 source pairs of which 93 have both glyphs kept, 7 are dropped.
    check.dropped_pairs = ks.count() - kept_pairs;
    // The difference names source glyphs while failed_glyphs uses the subset's numbering, hence
    // the translation through map.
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
  // The source is read at coords and the instance at its defaults; unlike kerning, these must
  // agree exactly.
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
