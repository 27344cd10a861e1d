/*
 * Swaps the lookups of a GPOS table that holds nothing but plain pair kerning for those of a
 * freshly written one, keeping its scripts, languages and feature order. read_layout parses and
 * checks the old table, and inspect_gpos_kern_layout decides from that whether a swap is possible.
 * replace_gpos_kern_lookups asks it first, then rebuilds the script and feature lists and appends
 * the new lookup list. The new table must have its kerning in lookup 0, as every feature is
 * pointed there.
 */
#include "kerning/gpos_splice.h"

#include <set>
#include <vector>

#include "kerning/kern_writer.h"
#include "tables/layout_common.h"

namespace cindral {

namespace {

using LangSys = LanguageSystem;
using Script = ScriptRecord;

// The two feature vectors run in parallel by feature index. `ok` is set only after every check has
// passed, so a layout returned early must not be used.
struct Layout {
  std::vector<Script> scripts;
  std::vector<std::uint32_t> feature_tags;
  std::vector<std::set<std::uint16_t>> feature_lookups;
  std::uint16_t feature_list = 0, lookup_list = 0;
  bool ok = false;
};

// Whether every feature index of `ls` names one of the `feature_count` features.
bool names_features(const LangSys& ls, std::size_t feature_count) {
  // 0xFFFF means that the language system has no required feature.
  if (ls.required != 0xFFFF && ls.required >= feature_count) return false;
  for (auto f : ls.features)
    if (f >= feature_count) return false;
  return true;
}

Layout read_layout(ByteSpan data) {
  Layout l;
  Reader h(data);
  std::uint16_t major = h.u16(), minor = h.u16();
  std::uint16_t script_list = h.u16();
  l.feature_list = h.u16();
  l.lookup_list = h.u16();
  // The extra offset exists from minor version 1 on. A table with feature variations is refused,
  // since the rebuilt one has no place for them.
  std::uint32_t variations = minor >= 1 ? h.u32() : 0;
  if (!h.ok() || major != 1 || variations || !script_list || !l.feature_list || !l.lookup_list)
    return l;

  Reader f(data, l.feature_list);
  std::uint16_t features = f.u16();
  for (std::uint16_t i = 0; i < features && f.ok(); ++i) {
    std::uint32_t tag = f.u32();
    // Feature offsets count from the start of the feature list, not of the table. One that points
    // past the end makes the new reader fail, which the check below catches.
    std::size_t at = std::size_t(l.feature_list) + f.u16();
    Reader ft(data, at);
    std::uint16_t params = ft.u16(), n = ft.u16();
    std::set<std::uint16_t> lookups;
    for (std::uint16_t k = 0; k < n && ft.ok(); ++k) lookups.insert(ft.u16());
    if (!ft.ok() || params) return l;
    l.feature_tags.push_back(tag);
    l.feature_lookups.push_back(std::move(lookups));
  }
  if (!f.ok()) return l;

  if (!read_script_list(data, script_list, l.scripts)) return l;
  // The indices are later copied unchanged into the new script list, so each must name an existing
  // feature.
  for (const Script& sc : l.scripts) {
    if (sc.fallback && !names_features(*sc.fallback, features)) return l;
    for (const LangSys& ls : sc.languages)
      if (!names_features(ls, features)) return l;
  }
  l.ok = true;
  return l;
}

// Whether a kern lookup holds a format 1 subtable. The layout was checked before.
bool lookup_has_pair_list(ByteSpan data, std::size_t lookup_list, std::uint16_t index) {
  // Skips the lookup count and two bytes for each earlier lookup offset.
  Reader lo(data, lookup_list + 2 + 2 * std::size_t(index));
  std::size_t at = lookup_list + lo.u16();
  Reader lk(data, at);
  std::uint16_t type = lk.u16();
  lk.u16();
  std::uint16_t subs = lk.u16();
  for (std::uint16_t s = 0; s < subs && lk.ok(); ++s) {
    std::size_t sub = at + lk.u16();
    // Type 9 is an extension: after its format and real type comes a 32-bit offset, counted from
    // the extension subtable itself.
    if (type == 9) {
      Reader ext(data, sub);
      ext.u32();
      sub += ext.u32();
    }
    Reader p(data, sub);
    if (p.u16() == 1 && p.ok()) return true;
  }
  return false;
}

void write_langsys(Writer& w, const LangSys& ls) {
  w.u16(0);
  w.u16(ls.required);
  w.u16(static_cast<std::uint16_t>(ls.features.size()));
  for (auto f : ls.features) w.u16(f);
}

// Must match what write_langsys writes, three 16-bit fields and one per feature, because the
// script offsets are computed from it.
std::size_t langsys_size(const LangSys& ls) { return 6 + 2 * ls.features.size(); }

}  // namespace

GposKernLayout inspect_gpos_kern_layout(ByteSpan gpos) {
  GposKernLayout out;
  Layout l = read_layout(gpos);
  if (!l.ok || l.feature_tags.empty() || !gpos_kerning_is_plain_pairs(gpos)) return out;
  // A set, so a lookup shared by several features is examined once.
  std::set<std::uint16_t> used;
  for (std::size_t i = 0; i < l.feature_tags.size(); ++i) {
    if (l.feature_tags[i] != make_tag("kern")) return out;
    used.insert(l.feature_lookups[i].begin(), l.feature_lookups[i].end());
  }
  out.replaceable = true;
  for (auto index : used)
    out.has_pair_lists |= lookup_has_pair_list(gpos, l.lookup_list, index);
  return out;
}

Result<Bytes> replace_gpos_kern_lookups(ByteSpan gpos, ByteSpan fresh) {
  if (!inspect_gpos_kern_layout(gpos).replaceable)
    return make_error("conversion_failed", {{"reason", "gpos_not_replaceable"}});
  Layout l = read_layout(gpos);
  Reader fh(fresh);
  // Skips the version and the script and feature list offsets to reach the lookup list offset.
  fh.u32();
  fh.u16();
  fh.u16();
  std::uint16_t fresh_lookups = fh.u16();
  if (!fh.ok() || fresh_lookups >= fresh.size())
    return make_error("conversion_failed", {{"reason", "gpos_not_replaceable"}});

  // script list
  Writer sl;
  sl.u16(static_cast<std::uint16_t>(l.scripts.size()));
  // The first script starts after the count and the 6-byte records, at 8 for a single script. This
  // pass only adds up sizes; the next must write exactly as many bytes.
  std::size_t at = 2 + 6 * l.scripts.size();
  for (const Script& sc : l.scripts) {
    sl.u32(sc.tag);
    sl.u16(static_cast<std::uint16_t>(at));
    at += 4 + 6 * sc.languages.size() + (sc.fallback ? langsys_size(*sc.fallback) : 0);
    for (const LangSys& ls : sc.languages) at += langsys_size(ls);
  }
  for (const Script& sc : l.scripts) {
    // Offsets here count from the script's own start. With one language and a one-feature default,
    // the default sits at 10, takes 8 bytes, and the language follows at 18.
    std::size_t here = 4 + 6 * sc.languages.size();
    sl.u16(sc.fallback ? static_cast<std::uint16_t>(here) : 0);
    sl.u16(static_cast<std::uint16_t>(sc.languages.size()));
    if (sc.fallback) here += langsys_size(*sc.fallback);
    for (const LangSys& ls : sc.languages) {
      sl.u32(ls.tag);
      sl.u16(static_cast<std::uint16_t>(here));
      here += langsys_size(ls);
    }
    if (sc.fallback) write_langsys(sl, *sc.fallback);
    for (const LangSys& ls : sc.languages) write_langsys(sl, ls);
  }
  Bytes scripts = sl.take();

  // feature list: every feature (all kern) uses lookup 0
  Writer fl;
  std::size_t n = l.feature_tags.size();
  fl.u16(static_cast<std::uint16_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    fl.u32(l.feature_tags[i]);
    // Each feature table takes 6 bytes, so with two features the records end at 14 and the tables
    // start at 14 and 20.
    fl.u16(static_cast<std::uint16_t>(2 + 6 * n + 6 * i));
  }
  for (std::size_t i = 0; i < n; ++i) {
    fl.u16(0);
    fl.u16(1);
    fl.u16(0);
  }
  Bytes features = fl.take();

  // The lookup list offset must fit 16 bits. As it exceeds every offset inside the two lists, this
  // also rules out that the casts above cut one short.
  if (10 + scripts.size() + features.size() > 0xFFFF)
    return make_error("conversion_failed", {{"reason", "gpos_not_replaceable"}});
  Writer w;
  w.u32(0x00010000);
  w.u16(10);
  w.u16(static_cast<std::uint16_t>(10 + scripts.size()));
  w.u16(static_cast<std::uint16_t>(10 + scripts.size() + features.size()));
  w.bytes(scripts);
  w.bytes(features);
  // Offsets inside a lookup list are relative to it or to its own tables, so it can move as a
  // block. Everything up to the end of `fresh` is copied with it.
  w.bytes(fresh.subspan(fresh_lookups));
  return w.take();
}

}  // namespace cindral
