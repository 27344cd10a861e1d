/*
 * Turns the bytes of layout tables into glyph lists, class arrays, language systems and lookup
 * indices. read_script_list yields the language systems and read_feature_lookups the feature map,
 * and LookupReach joins the two; it keeps a reference to the map, which must outlive it. Limits
 * are counted over a whole list rather than per record, because records may share the same bytes.
 * On failure the output containers keep what was read so far.
 */
#include "tables/layout_common.h"

#include <algorithm>

namespace cindral {

bool read_coverage(ByteSpan data, std::size_t off, std::vector<std::uint16_t>& glyphs) {
  Reader r(data, off);
  std::uint16_t format = r.u16();
  std::uint16_t count = r.u16();
  if (!r.ok()) return false;
  if (format == 1) {
    for (std::uint16_t i = 0; i < count && r.ok(); ++i) glyphs.push_back(r.u16());
  } else if (format == 2) {
    for (std::uint16_t i = 0; i < count && r.ok(); ++i) {
      std::uint16_t start = r.u16(), end = r.u16();
      r.u16();
      if (end < start) return false;
      // The counter is wider than the glyph index so that a range ending at 0xFFFF terminates; a
      // 16-bit counter would wrap to 0 and never pass the end.
      for (std::uint32_t g = start; g <= end; ++g) glyphs.push_back(static_cast<std::uint16_t>(g));
    }
  } else {
    return false;
  }
  return r.ok();
}

bool read_class_def(ByteSpan data, std::size_t off, std::vector<std::uint16_t>& classes) {
  Reader r(data, off);
  std::uint16_t format = r.u16();
  if (format == 1) {
    std::uint16_t start = r.u16(), count = r.u16();
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
      std::uint16_t c = r.u16();
      // Entries past the caller's array are read but dropped, so its size, set beforehand, decides
      // which glyphs get a class.
      if (start + i < classes.size()) classes[start + i] = c;
    }
  } else if (format == 2) {
    std::uint16_t count = r.u16();
    for (std::uint16_t i = 0; i < count && r.ok(); ++i) {
      std::uint16_t start = r.u16(), end = r.u16(), c = r.u16();
      for (std::uint32_t g = start; g <= end && g < classes.size(); ++g) classes[g] = c;
    }
  } else {
    return false;
  }
  return r.ok();
}

bool read_feature_lookups(ByteSpan data, std::size_t feature_list, std::uint32_t tag,
                          std::map<std::uint16_t, std::vector<std::uint16_t>>& out) {
  if (!feature_list) return true;
  Reader f(data, feature_list);
  std::uint16_t count = f.u16();
  std::size_t left = kMaxLookupsReached;
  for (std::uint16_t i = 0; i < count && f.ok(); ++i) {
    std::uint32_t t = f.u32();
    std::uint16_t off = f.u16();
    if (!f.ok() || t != tag) continue;
    Reader ft(data, feature_list + off);
    ft.u16();  // feature parameters
    std::uint16_t n = ft.u16();
    // Checked before the indices are read, so a feature that passes the limit adds no map entry.
    if (n > left) return false;
    left -= n;
    auto& list = out[i];
    for (std::uint16_t k = 0; k < n && ft.ok(); ++k) list.push_back(ft.u16());
    if (!ft.ok()) return false;
  }
  return f.ok();
}

namespace {

// Reads the language system table at `at` into `l`; `seen` marks the feature indices taken
// and comes back cleared. False when the limit of feature indices is reached.
bool read_language_system(ByteSpan data, std::size_t at, LanguageSystem& l,
                          std::vector<bool>& seen, std::size_t& features_left) {
  Reader r(data, at);
  r.u16();  // lookup order, reserved
  l.required = r.u16();
  std::uint16_t count = r.u16();
  l.readable = r.ok();
  // Each index takes two bytes, so the count is cut to what the data can hold: a count of 10 with
  // 6 bytes left reads 3 and marks the system unreadable.
  std::size_t n = std::min<std::size_t>(count, r.remaining() / 2);
  if (n < count) l.readable = false;
  bool within = n <= features_left;
  n = std::min(n, features_left);
  features_left -= n;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t f = r.u16();
    if (seen[f]) continue;  // a feature listed again adds nothing
    seen[f] = true;
    l.features.push_back(f);
  }
  // Resets just the marks set here, which spares clearing all 65536 for each language system.
  for (auto f : l.features) seen[f] = false;
  return within;
}

}  // namespace

bool read_script_list(ByteSpan data, std::size_t script_list, std::vector<ScriptRecord>& out) {
  if (!script_list) return true;
  std::vector<bool> seen(0x10000, false);
  std::size_t systems_left = kMaxLanguageSystems, features_left = kMaxLanguageSystemFeatures;
  bool ok = true;
  // The language system whose table is at `at` (0: none); nothing once a limit is reached.
  auto system = [&](std::size_t at, std::uint32_t tag) -> std::optional<LanguageSystem> {
    if (!systems_left) return std::nullopt;
    --systems_left;
    LanguageSystem l;
    l.tag = tag;
    if (!at)
      l.readable = false;
    else if (!read_language_system(data, at, l, seen, features_left))
      return std::nullopt;
    ok = ok && l.readable;
    return l;
  };
  Reader s(data, script_list);
  std::uint16_t count = s.u16();
  for (std::uint16_t i = 0; i < count && s.ok(); ++i) {
    std::uint32_t tag = s.u32();
    std::size_t at = script_list + s.u16();
    if (!s.ok()) break;
    ScriptRecord& script = out.emplace_back();
    script.tag = tag;
    Reader st(data, at);
    std::uint16_t fallback = st.u16(), languages = st.u16();
    if (!st.ok()) {
      ok = false;
      continue;
    }
    // An offset of 0 means the script has no default system, which is no error; an empty result
    // means a limit was reached and ends the reading.
    if (fallback && !(script.fallback = system(at + fallback, 0))) return false;
    for (std::uint16_t k = 0; k < languages && st.ok(); ++k) {
      std::uint32_t lang = st.u32();
      std::uint16_t off = st.u16();
      if (!st.ok()) break;
      auto l = system(off ? at + off : 0, lang);
      if (!l) return false;
      script.languages.push_back(std::move(*l));
    }
    if (!st.ok()) ok = false;
  }
  return ok && s.ok();
}

std::optional<std::vector<std::uint16_t>> LookupReach::of(const LanguageSystem& l) {
  if (exceeded_) return std::nullopt;
  std::vector<const std::vector<std::uint16_t>*> lists;
  auto use = [&](std::uint16_t f) {
    auto it = features_.find(f);
    if (it != features_.end()) lists.push_back(&it->second);
  };
  if (l.required != 0xFFFF) use(l.required);
  // The required feature was taken above, so it is skipped here; its list would otherwise count
  // twice against the limit.
  for (auto f : l.features)
    if (f != l.required) use(f);
  if (lists.empty()) return std::nullopt;
  std::size_t n = 0;
  for (const auto* list : lists) n += list->size();
  // The lengths are summed before duplicates are removed, since the limit bounds the copying and
  // sorting: two features sharing a list of 100 use up 200.
  if (n > left_) {
    exceeded_ = true;
    return std::nullopt;
  }
  left_ -= n;
  std::vector<std::uint16_t> out;
  out.reserve(n);
  for (const auto* list : lists) out.insert(out.end(), list->begin(), list->end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace cindral
