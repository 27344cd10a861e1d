/*
 * Builds the output font from a plan by copying the target's tables into a map, patching or
 * replacing those the plan changes, and serialising the map again. The largest part rebuilds GPOS:
 * the old table is parsed into scripts, features and lookup offsets, old kern lookups are dropped
 * and indices renumbered, then a new table is laid out around the old lookup bytes. All offsets
 * are computed before the first byte is written, so the writes must follow the layout order
 * exactly. Any failure returns an error with a reason instead of a partial font.
 */
#include "transfer/apply.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "kerning/gpos_writer.h"
#include "tables/layout_common.h"

namespace cindral::transfer {

namespace {

Error failed(const std::string& reason) {
  return make_error("transfer_write_failed", {{"reason", reason}});
}

using LangSys = LanguageSystem;
using Script = ScriptRecord;

struct Feature {
  std::uint32_t tag = 0;
  std::vector<std::uint16_t> lookups;
  Bytes params;
};

// Writes 6 + 2 * features bytes, the size script_list counts on when it works out offsets. The
// leading zero is the reserved lookup order field.
void write_langsys(Writer& w, const LangSys& l) {
  w.u16(0);
  w.u16(l.required);
  w.u16(std::uint16_t(l.features.size()));
  for (auto f : l.features) w.u16(f);
}

// Offsets in a script table count from that table's own start, and those in the list from the
// list's start, so each table is built apart and placed afterwards.
Bytes script_list(const std::vector<Script>& scripts) {
  Writer w;
  w.u16(std::uint16_t(scripts.size()));
  std::vector<Bytes> tables;
  for (const auto& s : scripts) {
    Writer t;
    // The default comes first, then the languages in order. With one language of 2 features and a
    // default of 3, head is 10, the default sits at 10 and the language at 10 + 6 + 6 = 22.
    std::size_t head = 4 + 6 * s.languages.size();
    std::size_t at = head;
    t.u16(s.fallback ? std::uint16_t(at) : 0);
    if (s.fallback) at += 6 + 2 * s.fallback->features.size();
    t.u16(std::uint16_t(s.languages.size()));
    for (const auto& l : s.languages) {
      t.u32(l.tag);
      t.u16(std::uint16_t(at));
      at += 6 + 2 * l.features.size();
    }
    if (s.fallback) write_langsys(t, *s.fallback);
    for (const auto& l : s.languages) write_langsys(t, l);
    tables.push_back(t.take());
  }
  std::size_t at = 2 + 6 * scripts.size();
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    w.u32(scripts[i].tag);
    w.u16(std::uint16_t(at));
    at += tables[i].size();
  }
  for (const auto& t : tables) w.bytes(t);
  return w.take();
}

// Each feature table is followed directly by its parameters, so their offset, which counts from
// the feature table, is 4 + 2 * lookups. A feature with one lookup and 10 bytes of parameters has
// them at 6 and takes 16 bytes in all.
Bytes feature_list(const std::vector<Feature>& features) {
  Writer w;
  w.u16(std::uint16_t(features.size()));
  std::size_t at = 2 + 6 * features.size();
  for (const auto& f : features) {
    w.u32(f.tag);
    w.u16(std::uint16_t(at));
    at += 4 + 2 * f.lookups.size() + f.params.size();
  }
  for (const auto& f : features) {
    w.u16(f.params.empty() ? 0 : std::uint16_t(4 + 2 * f.lookups.size()));
    w.u16(std::uint16_t(f.lookups.size()));
    for (auto l : f.lookups) w.u16(l);
    w.bytes(f.params);
  }
  return w.take();
}

// Where the SequenceLookupRecords of one contextual positioning subtable (type 7 or 8) keep
// their lookup indices: absolute offsets into `d`. False for data that does not read.
bool nested_lookup_fields(ByteSpan d, std::size_t at, std::uint16_t type,
                          std::vector<std::size_t>& out) {
  Reader r(d, at);
  std::uint16_t format = r.u16();
  // A record is a sequence index followed by a lookup index; the position is taken between the two
  // reads so that it points at the lookup index. Positions noted before a failed read stay in
  // `out`, so the caller must not use them once false comes back.
  auto records = [&](Reader& x, std::uint16_t count) {
    for (std::uint16_t i = 0; i < count && x.ok(); ++i) {
      x.u16();
      out.push_back(x.pos());
      x.u16();
    }
  };
  // Moves past n 16-bit values from the current position. In calls such as skip(rule, rule.u16())
  // the count is read before the body runs, so the position is already behind it.
  auto skip = [](Reader& x, std::size_t n) { x.seek(x.pos() + 2 * n); };
  // A rule set of offsets to rules, as formats 1 and 2 share them.
  auto rule_sets = [&](std::size_t first_set_at, std::uint16_t sets) {
    Reader list(d, first_set_at);
    for (std::uint16_t i = 0; i < sets && list.ok(); ++i) {
      std::uint16_t set_off = list.u16();
      // A null offset stands for a glyph or class without rules, which is valid and not a read
      // failure.
      if (!set_off) continue;
      std::size_t set_at = at + set_off;
      Reader set(d, set_at);
      std::uint16_t rules = set.u16();
      for (std::uint16_t k = 0; k < rules && set.ok(); ++k) {
        // Rule offsets count from their rule set, while set offsets count from the subtable.
        Reader rule(d, set_at + set.u16());
        if (type == 7) {
          std::uint16_t glyphs = rule.u16(), count = rule.u16();
          // The glyph count includes the first glyph, which the coverage table or class already
          // settles, so only glyphs - 1 values are stored. A rule for 3 glyphs has 2 values before
          // its records.
          skip(rule, glyphs ? glyphs - 1 : 0);
          records(rule, count);
        } else {
          // Chained rules hold backtrack, input and lookahead runs, each behind its own count;
          // only the input run leaves out its first glyph.
          skip(rule, rule.u16());
          std::uint16_t input = rule.u16();
          skip(rule, input ? input - 1 : 0);
          skip(rule, rule.u16());
          records(rule, rule.u16());
        }
        if (!rule.ok()) return false;
      }
      if (!set.ok()) return false;
    }
    return list.ok();
  };
  if (type == 7) {
    if (format == 1) {
      // Steps over the coverage offset to reach the set count.
      r.u16();
      std::uint16_t sets = r.u16();
      return r.ok() && rule_sets(r.pos(), sets);
    }
    if (format == 2) {
      // Format 2 has a class definition offset after the coverage offset.
      r.u16(), r.u16();
      std::uint16_t sets = r.u16();
      return r.ok() && rule_sets(r.pos(), sets);
    }
    if (format == 3) {
      std::uint16_t glyphs = r.u16(), count = r.u16();
      // Format 3 stores a coverage offset for every glyph, the first included, so nothing is
      // subtracted here.
      skip(r, glyphs);
      records(r, count);
      return r.ok();
    }
    return false;
  }
  if (format == 1) {
    r.u16();
    std::uint16_t sets = r.u16();
    return r.ok() && rule_sets(r.pos(), sets);
  }
  if (format == 2) {
    // Coverage, then the backtrack, input and lookahead class definitions.
    r.u16(), r.u16(), r.u16(), r.u16();
    std::uint16_t sets = r.u16();
    return r.ok() && rule_sets(r.pos(), sets);
  }
  if (format == 3) {
    skip(r, r.u16());
    skip(r, r.u16());
    skip(r, r.u16());
    records(r, r.u16());
    return r.ok();
  }
  return false;
}

// The lookup index fields inside each contextual lookup of a lookup list; false when one of
// them does not read.
bool all_nested_lookup_fields(ByteSpan gpos, const std::vector<std::size_t>& lookups,
                              std::vector<std::vector<std::size_t>>& fields) {
  // fields[n] belongs to lookups[n], so the result is valid only for the lookup numbering passed
  // in.
  fields.assign(lookups.size(), {});
  for (std::size_t n = 0; n < lookups.size(); ++n) {
    std::size_t at = lookups[n];
    std::vector<std::size_t>& out = fields[n];
    Reader l(gpos, at);
    std::uint16_t type = l.u16();
    l.u16();
    std::uint16_t count = l.u16();
    for (std::uint16_t i = 0; i < count && l.ok(); ++i) {
      std::size_t sub = at + l.u16();
      std::uint16_t sub_type = type;
      // An extension subtable names the real type and holds a 32-bit offset from its own start.
      // Following it here lets contextual subtables behind extensions be renumbered too.
      if (type == 9) {
        Reader e(gpos, sub);
        e.u16();
        sub_type = e.u16();
        std::uint32_t off = e.u32();
        if (!e.ok()) return false;
        sub += off;
      }
      if ((sub_type == 7 || sub_type == 8) && !nested_lookup_fields(gpos, sub, sub_type, out))
        return false;
    }
    if (!l.ok()) return false;
  }
  return true;
}

}  // namespace

std::vector<KerningRoute> language_systems(ByteSpan gpos) {
  std::vector<KerningRoute> out;
  Reader h(gpos);
  h.u32();
  std::uint16_t sl = h.u16();
  std::vector<Script> scripts;
  // A header that does not read leaves `scripts` empty, so the default pair below is returned and
  // no error is raised.
  if (h.ok()) read_script_list(gpos, sl, scripts);
  for (const Script& s : scripts) {
    std::string script = tag_text(s.tag);
    if (s.fallback) out.push_back({script, std::nullopt});
    for (const LangSys& l : s.languages) out.push_back({script, tag_text(l.tag)});
  }
  // A GPOS without scripts gets DFLT and latn when kerning is added
  if (out.empty()) out = {{"DFLT", std::nullopt}, {"latn", std::nullopt}};
  return out;
}

Result<Bytes> splice_kern_lookups(ByteSpan gpos, const std::vector<std::vector<Bytes>>& written,
                                  const LookupChooser& choose, std::uint16_t flag) {
  const std::uint32_t kern = make_tag("kern");
  std::vector<Script> scripts;
  std::vector<Feature> features;
  std::vector<std::size_t> lookups;  // absolute offsets of the old lookups
  if (!gpos.empty()) {
    Reader h(gpos);
    std::uint32_t version = h.u32();
    std::uint16_t sl = h.u16(), fl = h.u16(), ll = h.u16();
    if (!h.ok()) return failed("gpos_unreadable");
    // Version 1.1 adds a feature variations offset. Those tables refer to features and lookups by
    // index, which the splice does not renumber, so a non-zero offset is refused; a zero one is
    // fine, and the output is written as version 1.0.
    if (version == 0x00010001) {
      std::uint32_t fv = h.u32();
      if (!h.ok() || fv) return failed("feature_variations");
    }
    if (!read_script_list(gpos, sl, scripts)) return failed("gpos_unreadable");
    Reader f(gpos, fl);
    // A zero list offset means there is no list, so it must not be read as a position in the
    // header.
    std::uint16_t fc = fl ? f.u16() : 0;
    for (std::uint16_t i = 0; i < fc && f.ok(); ++i) {
      Feature feature;
      feature.tag = f.u32();
      std::size_t at = std::size_t(fl) + f.u16();
      Reader ft(gpos, at);
      std::uint16_t params = ft.u16(), n = ft.u16();
      for (std::uint16_t k = 0; k < n && ft.ok(); ++k) feature.lookups.push_back(ft.u16());
      if (!ft.ok()) return failed("gpos_unreadable");
      // The parameter offset counts from the feature table. Parameters of unknown form could hold
      // offsets of their own, which a plain copy would break.
      if (params) {
        // Only the size feature's fixed record is known to stand on its own.
        auto p = slice(gpos, at + params, 10);
        if (feature.tag != make_tag("size") || !p) return failed("feature_parameters");
        feature.params.assign(p->begin(), p->end());
      }
      features.push_back(std::move(feature));
    }
    if (!f.ok()) return failed("gpos_unreadable");
    Reader l(gpos, ll);
    std::uint16_t lc = ll ? l.u16() : 0;
    for (std::uint16_t i = 0; i < lc && l.ok(); ++i) lookups.push_back(std::size_t(ll) + l.u16());
    if (!l.ok()) return failed("gpos_unreadable");
  }
  if (scripts.empty()) {
    for (const char* t : {"DFLT", "latn"}) {
      Script s;
      s.tag = make_tag(t);
      s.fallback = LangSys{};
      scripts.push_back(std::move(s));
    }
  }

  // The old kern lookups go unless another feature or a contextual lookup still uses them;
  // the lookups after them move up, in every feature and every contextual lookup.
  // Contextual lookups that do not read keep every lookup where it was.
  std::vector<std::vector<std::size_t>> nested;
  const bool renumber = all_nested_lookup_fields(gpos, lookups, nested);
  // Reads the original table and not `body`, which the renumbering below overwrites.
  auto field = [&](std::size_t at) { return std::uint16_t(gpos[at] << 8 | gpos[at + 1]); };
  // The lookups features reach, directly or through contextual lookups.
  auto reached = [&](bool with_kern) {
    // A worklist walk: `seen` makes each lookup expand once, so contextual lookups that call each
    // other in a circle still end. Indices past the list are ignored.
    std::vector<bool> seen(lookups.size(), false);
    std::vector<std::uint16_t> todo;
    for (const auto& f : features)
      if (with_kern || f.tag != kern) todo.insert(todo.end(), f.lookups.begin(), f.lookups.end());
    while (!todo.empty()) {
      std::uint16_t i = todo.back();
      todo.pop_back();
      if (i >= lookups.size() || seen[i]) continue;
      seen[i] = true;
      if (renumber)
        for (std::size_t at : nested[i]) todo.push_back(field(at));
    }
    return seen;
  };
  // What only the kern feature reached goes.
  std::vector<bool> removed(lookups.size(), false);
  if (renumber) {
    auto all = reached(true), others = reached(false);
    // If kern reaches lookups 3 and 5 and mark reaches 5, only 3 is removed. A lookup no feature
    // reaches is kept, because `all` is false for it.
    for (std::size_t i = 0; i < lookups.size(); ++i) removed[i] = all[i] && !others[i];
  }
  // Removed lookups keep 0xFFFF. With 1 and 3 of five lookups removed, 0, 2 and 4 become 0, 1 and
  // 2. A contextual field can end up as 0xFFFF only in a lookup that no feature but kern reaches.
  std::vector<std::uint16_t> lookup_index(lookups.size(), 0xFFFF);
  std::vector<std::size_t> kept_lookups;
  for (std::size_t i = 0; i < lookups.size(); ++i)
    if (!removed[i]) {
      lookup_index[i] = std::uint16_t(kept_lookups.size());
      kept_lookups.push_back(lookups[i]);
    }
  auto new_lookup = [&](std::uint16_t i) { return i < lookups.size() ? lookup_index[i] : i; };
  // The copy keeps its length and only index values change in it, so absolute offsets taken from
  // `gpos` hold in `body` as well.
  Bytes body(gpos.begin(), gpos.end());
  for (std::size_t n = 0; renumber && n < lookups.size(); ++n)
    for (std::size_t at : nested[n]) {
      // Two rule offsets may share one rule, which lists its field twice. Since the old value
      // comes from `gpos`, the second pass writes the same result and does not renumber a new
      // index again.
      std::uint16_t i = new_lookup(field(at));
      body[at] = std::uint8_t(i >> 8);
      body[at + 1] = std::uint8_t(i);
    }
  for (auto& f : features)
    if (f.tag != kern)
      for (auto& i : f.lookups) i = new_lookup(i);
  // From here `lookups` is numbered as in the output, while `nested` and `removed` still use the
  // old numbers, so the loops that use them must come before this.
  lookups = std::move(kept_lookups);

  // The new lookups some language system uses, each after the old lookups with a kern feature
  // of its own.
  auto chosen = [&](const std::string& script, const std::optional<std::string>& lang)
      -> std::optional<std::size_t> {
    // Without a chooser every language system gets lookup 0. An index out of range or a lookup
    // with no subtables counts as no kerning.
    std::optional<std::size_t> i = choose ? choose(script, lang) : std::optional<std::size_t>(0);
    if (!i || *i >= written.size() || written[*i].empty()) return std::nullopt;
    return i;
  };
  // The chooser is asked here and again in remap, and must answer the same both times: only
  // lookups marked in this pass receive a kern feature index.
  std::vector<bool> used(written.size(), false);
  for (const auto& s : scripts) {
    const std::string script = tag_text(s.tag);
    if (s.fallback)
      if (auto i = chosen(script, std::nullopt)) used[*i] = true;
    for (const auto& l : s.languages)
      if (auto i = chosen(script, tag_text(l.tag))) used[*i] = true;
  }
  std::vector<std::size_t> added;  // indices into `written`, in lookup order
  for (std::size_t i = 0; i < written.size(); ++i)
    if (used[i]) added.push_back(i);

  // Features: the old ones but kern, then the kern features, sorted by tag.
  std::vector<std::pair<Feature, int>> kept;  // feature, old index (-1 - n for added[n])
  for (std::size_t i = 0; i < features.size(); ++i)
    if (features[i].tag != kern) kept.emplace_back(features[i], int(i));
  for (std::size_t n = 0; n < added.size(); ++n)
    kept.emplace_back(Feature{kern, {std::uint16_t(lookups.size() + n)}, {}}, -1 - int(n));
  // The feature list is kept in tag order. The stable sort leaves features with equal tags in
  // their former order, so the new kern features follow the order of `added`.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first.tag < b.first.tag; });
  // Old kern features get no entry here, which is how remap drops them. For old cpsp, kern, mark
  // and two new kern lookups, the list becomes cpsp, kern, kern, mark, and mark's old index 2 maps
  // to 3.
  std::map<int, std::uint16_t> new_index;
  std::vector<std::uint16_t> kern_feature(written.size(), 0xFFFF);
  std::vector<Feature> out_features;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Undoes the negative coding: -1 gives added[0], -2 gives added[1]. Old indices start at 0, so
    // the two ranges cannot meet.
    if (kept[i].second < 0) kern_feature[added[std::size_t(-1 - kept[i].second)]] = std::uint16_t(i);
    else new_index[kept[i].second] = std::uint16_t(i);
    out_features.push_back(kept[i].first);
  }
  auto remap = [&](LangSys& l, const std::string& script, const std::optional<std::string>& lang) {
    std::vector<std::uint16_t> f;
    for (auto i : l.features)
      if (auto it = new_index.find(i); it != new_index.end()) f.push_back(it->second);
    // 0xFFFF means no required feature. A required old kern feature also becomes 0xFFFF, and its
    // replacement joins the ordinary features below.
    if (l.required != 0xFFFF) {
      auto it = new_index.find(l.required);
      l.required = it != new_index.end() ? it->second : 0xFFFF;
    }
    if (auto i = chosen(script, lang)) f.push_back(kern_feature[*i]);
    std::sort(f.begin(), f.end());
    l.features = std::move(f);
  };
  for (auto& s : scripts) {
    const std::string script = tag_text(s.tag);
    if (s.fallback) remap(*s.fallback, script, std::nullopt);
    for (auto& l : s.languages) remap(l, script, tag_text(l.tag));
  }
  // Must follow remap, since both the indices and the feature counts it changes go into these
  // bytes.
  Bytes sl_bytes = script_list(scripts), fl_bytes = feature_list(out_features);

  // Layout: the lookup list, the new lookups' headers, their extension subtables, the old
  // lookups, the new pair subtables.
  const std::size_t n_old = lookups.size();
  // The version 1.0 header is 10 bytes: a 4-byte version and three 2-byte offsets.
  const std::size_t sl_at = 10, fl_at = sl_at + sl_bytes.size(), ll_at = fl_at + fl_bytes.size();
  const std::size_t ll_size = 2 + 2 * (n_old + added.size());
  std::vector<std::size_t> header_at, ext_at;
  std::size_t at = ll_at + ll_size;
  for (std::size_t i : added) header_at.push_back(at), at += 6 + 2 * written[i].size();
  for (std::size_t i : added) ext_at.push_back(at), at += 8 * written[i].size();
  // The old lookups and all they point at (offsets run forward) lie from the first of them on;
  // the old header, script and feature lists before it are left out.
  std::size_t body_from = body.size();
  for (std::size_t a : lookups) body_from = std::min(body_from, a);
  // An old lookup that then lies past a 16-bit offset from the list gets an extension lookup
  // header near the list instead, whose extension subtables point at its subtables.
  struct Wrapped {
    std::uint16_t flag = 0, filter_set = 0;
    std::vector<std::pair<std::uint16_t, std::size_t>> subtables;  // type, offset in the body
    // Each subtable costs a 2-byte offset and an 8-byte extension record. Two subtables with a
    // mark filtering set make 6 + 2 + 20 = 28 bytes.
    std::size_t size() const { return 6 + ((flag & 0x10) ? 2 : 0) + 10 * subtables.size(); }
  };
  auto wrap = [&](std::size_t a) -> std::optional<Wrapped> {
    Wrapped out;
    Reader r(body, a);
    std::uint16_t type = r.u16();
    out.flag = r.u16();
    std::uint16_t count = r.u16();
    std::vector<std::uint16_t> offsets;
    for (std::uint16_t i = 0; i < count && r.ok(); ++i) offsets.push_back(r.u16());
    // The filtering set follows the subtable offsets and is present only when flag bit 0x10 is
    // set.
    if (out.flag & 0x10) out.filter_set = r.u16();
    if (!r.ok()) return std::nullopt;
    for (std::uint16_t off : offsets) {
      std::size_t sub = a + off;
      if (type != 9) {
        out.subtables.emplace_back(type, sub);
        continue;
      }
      // An extension may not point at another extension, so an existing one is resolved to its
      // inner type and target. A target before body_from is refused because those bytes are not
      // copied.
      Reader e(body, sub);
      e.u16();
      std::uint16_t inner = e.u16();
      std::uint32_t to = e.u32();
      if (!e.ok() || sub + to < body_from) return std::nullopt;
      out.subtables.emplace_back(inner, sub + to);
    }
    return out;
  };
  std::vector<std::optional<Wrapped>> wrapped(lookups.size());
  std::size_t wrap_bytes = 0;
  // Each wrapper is placed ahead of the old lookups and pushes them further away, so the pass
  // repeats until none changes; it ends because a lookup is wrapped at most once. A lookup 65,530
  // bytes from the list fits, but one 16-byte wrapper moves it to 65,546, past 65,535, and it
  // needs a wrapper too.
  for (bool more = true; more;) {
    more = false;
    for (std::size_t i = 0; i < lookups.size(); ++i) {
      if (wrapped[i] || at + wrap_bytes + (lookups[i] - body_from) - ll_at <= 0xFFFF) continue;
      wrapped[i] = wrap(lookups[i]);
      if (!wrapped[i]) return failed("gpos_offset_overflow");
      wrap_bytes += wrapped[i]->size();
      more = true;
    }
  }
  std::vector<std::size_t> wrap_at(lookups.size(), 0);
  for (std::size_t i = 0; i < lookups.size(); ++i)
    if (wrapped[i]) wrap_at[i] = at, at += wrapped[i]->size();
  // Fixed only after all wrappers have their place; every old byte at position p in `body` lands
  // at old_at + p - body_from.
  const std::size_t old_at = at;
  // Also covers the 16-bit offsets cast in script_list and feature_list, as each is smaller than
  // the size of its list.
  if (ll_at > 0xFFFF || fl_at > 0xFFFF) return failed("gpos_offset_overflow");
  Writer w;
  w.u32(0x00010000);
  w.u16(std::uint16_t(sl_at));
  w.u16(std::uint16_t(fl_at));
  w.u16(std::uint16_t(ll_at));
  w.bytes(sl_bytes);
  w.bytes(fl_bytes);
  w.u16(std::uint16_t(n_old + added.size()));
  for (std::size_t i = 0; i < lookups.size(); ++i) {
    std::size_t off = wrapped[i] ? wrap_at[i] - ll_at : old_at + (lookups[i] - body_from) - ll_at;
    if (off > 0xFFFF) return failed("gpos_offset_overflow");
    w.u16(std::uint16_t(off));
  }
  for (std::size_t n = 0; n < added.size(); ++n) w.u16(std::uint16_t(header_at[n] - ll_at));
  for (std::size_t n = 0; n < added.size(); ++n) {
    const auto& subs = written[added[n]];
    // New lookups use the extension type so that their pair subtables can lie behind all the old
    // data, out of reach of a 16-bit offset.
    w.u16(9);
    w.u16(flag);
    w.u16(std::uint16_t(subs.size()));
    for (std::size_t i = 0; i < subs.size(); ++i)
      w.u16(std::uint16_t(ext_at[n] + 8 * i - header_at[n]));
  }
  // The new subtables start right after the old bytes. data_at advances in the same order in which
  // the last loop writes them.
  std::size_t data_at = old_at + (body.size() - body_from);
  for (std::size_t n = 0; n < added.size(); ++n) {
    const auto& subs = written[added[n]];
    for (std::size_t i = 0; i < subs.size(); ++i) {
      w.u16(1);
      w.u16(2);
      // Extension offsets count from the extension subtable itself, not from the lookup header.
      w.u32(std::uint32_t(data_at - (ext_at[n] + 8 * i)));
      data_at += subs[i].size();
    }
  }
  for (std::size_t i = 0; i < lookups.size(); ++i) {
    if (!wrapped[i]) continue;
    const Wrapped& x = *wrapped[i];
    // The distance from the lookup header to its first extension record. Two subtables without a
    // filtering set give 10, so the records sit at 10 and 18 and the lookup ends at 26, as size()
    // reckoned.
    const std::size_t records = 6 + ((x.flag & 0x10) ? 2 : 0) + 2 * x.subtables.size();
    w.u16(9);
    w.u16(x.flag);
    w.u16(std::uint16_t(x.subtables.size()));
    for (std::size_t k = 0; k < x.subtables.size(); ++k) w.u16(std::uint16_t(records + 8 * k));
    if (x.flag & 0x10) w.u16(x.filter_set);
    for (std::size_t k = 0; k < x.subtables.size(); ++k) {
      std::size_t record_at = wrap_at[i] + records + 8 * k;
      w.u16(1);
      w.u16(x.subtables[k].first);
      w.u32(std::uint32_t(old_at + (x.subtables[k].second - body_from) - record_at));
    }
  }
  // Copied as one block, so the relative offsets inside the old lookups stay right. Bytes of
  // removed lookups within this range come along, though the lookup list no longer names them.
  w.bytes(ByteSpan(body).subspan(body_from));
  for (std::size_t i : added)
    for (const auto& sub : written[i]) w.bytes(sub);
  return w.take();
}

Result<Output> build_output(const Plan& plan) {
  const TransferFace& T = plan.target;
  const Face& face = T.face();
  Output out;
  std::map<std::uint32_t, Bytes> tables;
  for (const auto& t : face.tables) tables[t.tag].assign(t.data.begin(), t.data.end());
  // Stores big-endian in place; the table must already reach at + 2 bytes.
  auto set16 = [](Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
  };
  const std::uint32_t gpos_tag = make_tag("GPOS");

  if (plan.kerning_replaced) {
    // The main lookup, then one per further source program.
    std::vector<std::vector<Bytes>> written;
    // Explicit pairs go ahead of the class tables because a shaper stops at the first subtable
    // that positions a pair, so the explicit value wins over the class value.
    auto subtables = [&](const std::vector<KernPair>& pairs,
                         const std::vector<PairClassTable>& classes) -> Result<std::vector<Bytes>> {
      std::vector<Bytes> out;
      if (!pairs.empty()) {
        auto list = pair_kerning_subtables(pairs);
        if (!list) return failed(list.error().params.value("reason", "kerning"));
        for (auto& s : *list) out.push_back(std::move(s));
      }
      for (const auto& t : classes) {
        auto cls = class_kerning_subtables(t);
        if (!cls) return failed("class_table_too_large");
        for (auto& s : *cls) out.push_back(std::move(s));
      }
      return out;
    };
    auto main = subtables(plan.explicit_pairs, plan.class_tables);
    if (!main) return main.error();
    // The main lookup is index 0 and script_lookups[i] is index i + 1; plan.lookup_for has to
    // answer in this numbering.
    written.push_back(main.take());
    for (const auto& l : plan.script_lookups) {
      auto more = subtables(l.explicit_pairs, l.class_tables);
      if (!more) return more.error();
      written.push_back(more.take());
    }
    // A view into the map entry, so that entry may be replaced only after the splice has returned.
    ByteSpan old = tables.count(gpos_tag) ? ByteSpan(tables[gpos_tag]) : ByteSpan();
    // Each language system gets the lookup of the program the source applies to its text.
    auto gpos = splice_kern_lookups(
        old, written,
        [&](const std::string& script, const std::optional<std::string>& language) {
          return plan.lookup_for(script, language);
        },
        plan.lookup_flag);
    if (!gpos) return gpos.error();
    tables[gpos_tag] = gpos.take();
    out.rewritten.insert(gpos_tag);
    if (plan.legacy_kern_removed) {
      tables.erase(make_tag("kern"));
      out.removed.insert(make_tag("kern"));
    }
  }
  // A signature covers the font's bytes and would not match the rebuilt file.
  if (tables.erase(make_tag("DSIG"))) out.removed.insert(make_tag("DSIG"));

  // Every glyph gets a full advance and bearing pair, with no shortened tail, so the count of long
  // metrics in hhea (offset 34) must become the glyph count. Offset 10 is the largest advance.
  if (plan.advances != T.hmtx.advances || plan.lsbs != T.hmtx.lsbs) {
    Writer hmtx;
    std::uint16_t widest = 0;
    for (std::size_t g = 0; g < plan.advances.size(); ++g) {
      hmtx.u16(plan.advances[g]);
      hmtx.i16(plan.lsbs[g]);
      widest = std::max(widest, plan.advances[g]);
    }
    tables[make_tag("hmtx")] = hmtx.take();
    Bytes& hhea = tables[make_tag("hhea")];
    set16(hhea, 10, widest);
    set16(hhea, 34, T.num_glyphs);
    out.rewritten.insert(make_tag("hmtx"));
    out.rewritten.insert(make_tag("hhea"));
  }
  // Device metrics cache hinted advances (hdmx, LTSH) and hinted glyph extents (VDMX); when
  // what they cache changes they would be wrong, so they go.
  const bool advances_changed = plan.advances != T.hmtx.advances;
  for (const char* tag : {"hdmx", "LTSH", "VDMX"}) {
    // VDMX holds vertical extents, which a change of advances alone does not touch, so it goes
    // only when outlines moved.
    bool stale = plan.outlines_moved || (advances_changed && std::string(tag) != "VDMX");
    if (stale && tables.erase(make_tag(tag))) out.removed.insert(make_tag(tag));
  }
  if (plan.outlines_moved) {
    // Outlines moved for the sidebearings: their tables, head's bounds, hhea's extents.
    for (const auto& [tag, data] : plan.shifted.tables) {
      tables[tag] = data;
      out.rewritten.insert(tag);
    }
    Bytes& head = tables[make_tag("head")];
    if (head.size() < 54) return failed("head_too_short");
    if (plan.bounds_after) {
      // Only xMin (36) and xMax (40) are rewritten; the vertical bounds at 38 and 42 are left as
      // they were.
      set16(head, 36, std::uint16_t(std::int16_t(plan.bounds_after->x_min)));
      set16(head, 40, std::uint16_t(std::int16_t(plan.bounds_after->x_max)));
    }
    // The loca format in head must agree with the loca table just copied in, or glyph offsets
    // would be read at the wrong width.
    if (T.truetype()) set16(head, 50, plan.shifted.long_loca ? 1 : 0);
    out.rewritten.insert(make_tag("head"));
    Bytes& hhea = tables[make_tag("hhea")];
    // Smallest left bearing, smallest right bearing and largest x extent, all signed 16-bit
    // fields.
    set16(hhea, 12, std::uint16_t(plan.min_lsb_after));
    set16(hhea, 14, std::uint16_t(plan.min_rsb_after));
    set16(hhea, 16, std::uint16_t(plan.x_max_extent_after));
    out.rewritten.insert(make_tag("hhea"));
  }
  const VerticalMetrics& v = plan.line_after;
  if (!(v == T.vertical) || plan.fs_selection_after != T.fs_selection ||
      plan.panose_after != T.panose_proportion) {
    Bytes& hhea = tables[make_tag("hhea")];
    set16(hhea, 4, std::uint16_t(std::int16_t(v.hhea_ascender)));
    set16(hhea, 6, std::uint16_t(std::int16_t(v.hhea_descender)));
    set16(hhea, 8, std::uint16_t(std::int16_t(v.hhea_line_gap)));
    Bytes& os2 = tables[make_tag("OS/2")];
    // 78 bytes reach the end of the last field written here, the win descent at 76.
    if (os2.size() < 78) return failed("os2_too_short");
    set16(os2, 62, plan.fs_selection_after);
    set16(os2, 68, std::uint16_t(std::int16_t(v.typo_ascender)));
    set16(os2, 70, std::uint16_t(std::int16_t(v.typo_descender)));
    set16(os2, 72, std::uint16_t(std::int16_t(v.typo_line_gap)));
    // The win values are unsigned, unlike the typo values above, so they are not narrowed through
    // a signed type.
    set16(os2, 74, std::uint16_t(v.win_ascent));
    set16(os2, 76, std::uint16_t(v.win_descent));
    // The PANOSE bytes start at 32, and the fourth of them is the proportion.
    os2[35] = plan.panose_after;
    out.rewritten.insert(make_tag("hhea"));
    out.rewritten.insert(make_tag("OS/2"));
  }
  if (plan.fixed_pitch_after != T.is_fixed_pitch) {
    Bytes& post = tables[make_tag("post")];
    if (post.size() < 16) return failed("post_too_short");
    // A 32-bit big-endian field: a value of 1 is stored as 0, 0, 0, 1.
    for (int i = 0; i < 4; ++i) post[12 + i] = std::uint8_t(plan.fixed_pitch_after >> (24 - 8 * i));
    out.rewritten.insert(make_tag("post"));
  }
  // The spans point into `tables`, so the map must stay unchanged until write_sfnt has returned.
  std::vector<std::pair<std::uint32_t, ByteSpan>> spans;
  for (auto& [tag, data] : tables) spans.emplace_back(tag, data);
  out.sfnt = write_sfnt(face.flavor, spans);
  return out;
}

}  // namespace cindral::transfer
