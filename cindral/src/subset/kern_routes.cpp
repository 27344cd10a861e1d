#include "subset/kern_routes.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tables/layout_common.h"

namespace cindral::subset {

namespace {

constexpr std::uint32_t kDefault = 0;  // the tag standing for a script's default language system
constexpr std::uint32_t kKern = 0x6B65726E;
constexpr std::uint16_t kNoFeature = 0xFFFF;

constexpr std::uint32_t tag_of(const char (&t)[5]) {
  return std::uint32_t(t[0]) << 24 | std::uint32_t(t[1]) << 16 | std::uint32_t(t[2]) << 8 |
         std::uint32_t(t[3]);
}

using LangSys = LanguageSystem;

struct Script {
  std::uint32_t tag = 0;
  std::vector<LangSys> systems;  // the default one (if any) first
  const LangSys* find(std::uint32_t lang) const {
    for (const auto& l : systems)
      if (l.tag == lang) return &l;
    return nullptr;
  }
};

struct Layout {
  std::uint16_t minor = 0;
  std::uint32_t lookups = 0, variations = 0;  // offsets from the table's start
  std::vector<Script> scripts;
  std::vector<std::uint32_t> feature_tags;
  std::vector<std::uint32_t> feature_at;  // each feature table's offset from the table's start

  const Script* find(std::uint32_t script) const {
    for (const auto& s : scripts)
      if (s.tag == script) return &s;
    return nullptr;
  }
  bool kerns(const LangSys& l) const {
    if (l.required != kNoFeature && l.required < feature_tags.size() &&
        feature_tags[l.required] == kKern)
      return true;
    for (auto f : l.features)
      if (f < feature_tags.size() && feature_tags[f] == kKern) return true;
    return false;
  }
  // The script a shaper picks for text of `script`: itself, else DFLT, dflt, latn.
  const Script* pick(std::uint32_t script) const {
    for (std::uint32_t t : {script, tag_of("DFLT"), tag_of("dflt"), tag_of("latn")})
      if (const Script* s = find(t)) return s;
    return nullptr;
  }
  // The language system it picks for `lang` of `script`: the language, else the default.
  const LangSys* pick(std::uint32_t script, std::uint32_t lang) const {
    const Script* s = pick(script);
    if (!s) return nullptr;
    const LangSys* l = s->find(lang);
    return l ? l : s->find(kDefault);
  }
};

std::optional<Layout> read_layout(ByteSpan gpos) {
  Layout out;
  if (gpos.empty()) return out;
  Reader r(gpos);
  std::uint16_t major = r.u16();
  out.minor = r.u16();
  std::size_t scripts = r.u16(), features = r.u16();
  out.lookups = r.u16();
  if (out.minor >= 1) out.variations = r.u32();
  if (!r.ok() || major != 1) return std::nullopt;
  std::vector<ScriptRecord> records;
  if (!read_script_list(gpos, scripts, records)) return std::nullopt;
  for (ScriptRecord& record : records) {
    Script& s = out.scripts.emplace_back();
    s.tag = record.tag;
    if (record.fallback) s.systems.push_back(std::move(*record.fallback));
    for (LangSys& l : record.languages) {
      if (l.tag == kDefault) return std::nullopt;
      s.systems.push_back(std::move(l));
    }
  }
  if (features) {
    r.seek(features);
    std::uint16_t n = r.u16();
    for (std::uint16_t i = 0; i < n && r.ok(); ++i) {
      out.feature_tags.push_back(r.u32());
      out.feature_at.push_back(std::uint32_t(features + r.u16()));
    }
  }
  if (!r.ok()) return std::nullopt;
  return out;
}

void write_langsys(Writer& w, const LangSys& l) {
  w.u16(0);
  w.u16(l.required);
  w.u16(std::uint16_t(l.features.size()));
  for (auto f : l.features) w.u16(f);
}

// The ScriptList, its offsets from its own start.
Bytes write_scripts(const std::vector<Script>& scripts) {
  Writer w;
  w.u16(std::uint16_t(scripts.size()));
  std::size_t records = w.size();
  w.zeros(6 * scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const Script& s = scripts[i];
    std::size_t at = w.size();
    w.patch_u32(records + 6 * i, s.tag);
    w.patch_u16(records + 6 * i + 4, std::uint16_t(at));
    const LangSys* dflt = s.find(kDefault);
    std::size_t langs = s.systems.size() - (dflt ? 1 : 0);
    w.u16(0);
    w.u16(std::uint16_t(langs));
    std::size_t lang_records = w.size();
    w.zeros(6 * langs);
    if (dflt) {
      w.patch_u16(at, std::uint16_t(w.size() - at));
      write_langsys(w, *dflt);
    }
    std::size_t j = 0;
    for (const auto& l : s.systems) {
      if (l.tag == kDefault) continue;
      w.patch_u32(lang_records + 6 * j, l.tag);
      w.patch_u16(lang_records + 6 * j + 4, std::uint16_t(w.size() - at));
      write_langsys(w, l);
      ++j;
    }
  }
  return w.take();
}

}  // namespace

std::optional<Bytes> gpos_keeping_kern_routes(ByteSpan source_gpos, ByteSpan subset_gpos,
                                             bool legacy) {
  auto src = read_layout(source_gpos);
  auto sub = read_layout(subset_gpos);
  if (!src || !sub) return std::nullopt;

  // the new feature goes where its tag sorts; the features after it move up by one
  const std::uint16_t count = std::uint16_t(sub->feature_tags.size());
  if (count == kNoFeature) return std::nullopt;
  std::uint16_t kern_index = 0;
  while (kern_index < count && sub->feature_tags[kern_index] <= kKern) ++kern_index;
  auto moved = [&](std::uint16_t f) {
    return f != kNoFeature && f >= kern_index ? std::uint16_t(f + 1) : f;
  };
  Layout out = *sub;
  out.feature_tags.insert(out.feature_tags.begin() + kern_index, kKern);
  for (Script& s : out.scripts)
    for (LangSys& l : s.systems) {
      l.required = moved(l.required);
      for (auto& f : l.features) f = moved(f);
    }

  // Every language system of the source reaches a kern feature in the subset exactly when it
  // did in the source. hb-subset drops a script whose features it all emptied (its text then
  // falls back to DFLT or latn) and a language system left like its script's default: such a
  // script is listed again with its language systems, empty but for the kern feature where the
  // source had one; such a language system gets its default's features, with the kern feature
  // added or taken out.
  // Without a kern table, text without a kern feature is unkerned as well: only a kern feature
  // reached where the source had none matters.
  auto wanted = [&](const LangSys& l) { return src->kerns(l) && legacy; };
  auto has = [&](const LangSys* l) { return l && out.kerns(*l); };
  auto sub_kerns = [&](const LangSys* l) { return l && sub->kerns(*l); };
  bool changed = false;
  // scripts the subset lists: their language systems
  for (const Script& s : src->scripts) {
    auto it = std::find_if(out.scripts.begin(), out.scripts.end(),
                           [&](const Script& x) { return x.tag == s.tag; });
    if (it == out.scripts.end()) continue;
    // the default first: the others fall back to it
    std::vector<const LangSys*> order;
    for (const LangSys& l : s.systems)
      if (l.tag == kDefault) order.insert(order.begin(), &l);
      else order.push_back(&l);
    for (const LangSys* l : order) {
      bool want = wanted(*l);
      auto& systems = it->systems;
      auto own = std::find_if(systems.begin(), systems.end(),
                              [&](const LangSys& x) { return x.tag == l->tag; });
      if (own != systems.end()) {
        if (want && !out.kerns(*own)) {
          own->features.push_back(kern_index);
          changed = true;
        }
        continue;
      }
      const LangSys* fallback = it->find(kDefault);
      // without a kern table only a kern feature the source did not reach matters
      if (legacy ? has(fallback) == want : !has(fallback) || src->kerns(*l)) continue;
      LangSys made;
      made.tag = l->tag;
      if (fallback) {
        made.required = fallback->required;
        for (auto f : fallback->features)
          if (out.feature_tags[f] != kKern || want) made.features.push_back(f);
        if (made.required != kNoFeature && out.feature_tags[made.required] == kKern && !want)
          made.required = kNoFeature;
      }
      if (want) made.features.push_back(kern_index);
      systems.insert(std::upper_bound(systems.begin(), systems.end(), l->tag,
                                      [](std::uint32_t t, const LangSys& x) { return t < x.tag; }),
                     std::move(made));
      changed = true;
    }
  }
  // scripts it dropped: their text got no GPOS kerning (hb-subset emptied every feature), so
  // the script it now falls back to must not kern it, nor let the kern table kern it where the
  // source's kern feature kept the table away (or the other way round)
  std::vector<Script> again;
  for (const Script& s : src->scripts) {
    if (out.find(s.tag)) continue;
    // HarfBuzz shapes Hebrew text without GPOS, by the kern table, unless GPOS lists hebr
    bool differs = legacy && s.tag == tag_of("hebr");
    for (const LangSys& l : s.systems)
      differs = differs || sub_kerns(sub->pick(s.tag, l.tag)) ||
                (legacy && has(out.pick(s.tag, l.tag)) != src->kerns(l));
    if (!differs) continue;
    Script listed{s.tag, {}};
    for (const LangSys& l : s.systems) {
      LangSys e;
      e.tag = l.tag;
      if (src->kerns(l)) e.features.push_back(kern_index);
      listed.systems.push_back(std::move(e));
    }
    std::sort(listed.systems.begin(), listed.systems.end(),
              [](const LangSys& x, const LangSys& y) { return x.tag < y.tag; });
    again.push_back(std::move(listed));
  }
  for (Script& s : again) {
    std::uint32_t t = s.tag;
    out.scripts.insert(std::upper_bound(out.scripts.begin(), out.scripts.end(), t,
                                        [](std::uint32_t x, const Script& y) { return x < y.tag; }),
                       std::move(s));
    changed = true;
  }
  if (!changed) return std::nullopt;
  if (sub->variations && kern_index < count) return std::nullopt;
  const std::vector<Script>& scripts = out.scripts;

  // header, ScriptList, FeatureList (its last feature the empty kern), then the subset's table
  // whole, which the lookups, their variations and the old features are still read from
  Bytes script_list = write_scripts(scripts);
  const std::size_t header = sub->minor >= 1 ? 14 : 10;
  const std::size_t feature_list = header + script_list.size();
  const std::size_t features_size = 2 + 6 * (std::size_t(count) + 1) + 4;
  const std::size_t blob = feature_list + features_size;
  Writer w;
  w.u16(1);
  w.u16(sub->minor);
  w.u16(std::uint16_t(header));
  w.u16(std::uint16_t(feature_list));
  std::size_t lookups = subset_gpos.empty() ? blob : blob + sub->lookups;
  if (lookups > 0xFFFF || feature_list > 0xFFFF) return std::nullopt;
  w.u16(std::uint16_t(lookups));
  if (sub->minor >= 1) w.u32(sub->variations ? std::uint32_t(blob + sub->variations) : 0);
  w.bytes(script_list);
  w.u16(std::uint16_t(count + 1));
  for (std::uint16_t f = 0; f <= count; ++f) {
    if (f == kern_index) {
      w.u32(kKern);
      w.u16(std::uint16_t(features_size - 4));
    }
    if (f == count) break;
    std::size_t off = blob + sub->feature_at[f] - feature_list;
    if (off > 0xFFFF) return std::nullopt;
    w.u32(sub->feature_tags[f]);
    w.u16(std::uint16_t(off));
  }
  w.u16(0);  // featureParams
  w.u16(0);  // no lookups
  if (subset_gpos.empty())
    w.u16(0);  // an empty LookupList
  else
    w.bytes(subset_gpos);
  return w.take();
}

}  // namespace cindral::subset
