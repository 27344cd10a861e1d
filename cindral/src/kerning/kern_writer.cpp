/*
 * Decides whether a font can get a legacy kern table, and writes it. The table written here holds
 * one pair list for all scripts, so plan_legacy_kern first asks gpos_kerning_is_plain_pairs
 * whether the GPOS kerning says no more than that. When the plan is kWrite, write_kern_table can
 * serialise the pairs; it repeats the range and count checks for direct callers.
 */
#include "kerning/kern_writer.h"

#include <map>
#include <set>

#include "kerning/class_compress.h"
#include "tables/layout_common.h"

namespace cindral {

namespace {

bool in_16_bits(std::int32_t v) { return v >= -32768 && v <= 32767; }

}  // namespace

Result<Bytes> write_kern_table(const std::vector<KernPair>& pairs) {
  if (!pairs_sorted_unique(pairs))
    return make_error("conversion_failed", {{"reason", "kerning_pairs_unsorted"}});
  if (pairs.size() > kKernMaxPairs)
    return make_error("conversion_failed", {{"reason", "kern_pair_limit"}});
  for (const KernPair& p : pairs)
    if (!in_16_bits(p.value))
      return make_error("conversion_failed", {{"reason", "kerning_value_out_of_range"}});
  std::uint16_t n = static_cast<std::uint16_t>(pairs.size());
  // The selector is the floor of log2(n) and the range 6 times that power of two, as binary search
  // expects. For 10 pairs: selector 3, range 48, shift 12. An empty list leaves all three at 0.
  std::uint16_t selector = 0;
  while (n >> (selector + 1)) ++selector;
  std::uint16_t range = n ? static_cast<std::uint16_t>(6u << selector) : 0;
  Writer w;
  w.u16(0);
  w.u16(1);
  w.u16(0);
  w.u16(static_cast<std::uint16_t>(14 + 6 * pairs.size()));
  w.u16(0x0001);  // horizontal, format 0
  w.u16(n);
  w.u16(range);
  w.u16(selector);
  w.u16(static_cast<std::uint16_t>(6 * n - range));
  for (const KernPair& p : pairs) {
    w.u16(p.left);
    w.u16(p.right);
    w.i16(static_cast<std::int16_t>(p.value));
  }
  return w.take();
}

bool gpos_kerning_is_plain_pairs(ByteSpan data) {
  Reader h(data);
  h.u32();
  h.u16();
  std::uint16_t feature_list = h.u16(), lookup_list = h.u16();
  if (!h.ok()) return false;
  std::set<std::uint16_t> lookups;
  std::map<std::uint16_t, std::vector<std::uint16_t>> features;
  if (!read_feature_lookups(data, feature_list, make_tag("kern"), features)) return false;
  bool first = true;
  for (const auto& [index, list] : features) {
    std::set<std::uint16_t> these(list.begin(), list.end());
    // one table kerns every script alike
    if (!first && these != lookups) return false;
    lookups = std::move(these);
    first = false;
  }
  // No kern lookups means no kerning that a pair list would lose.
  if (lookups.empty()) return true;
  Reader l(data, lookup_list);
  std::uint16_t lookup_count = l.u16();
  if (!lookup_list || !l.ok()) return false;
  for (std::uint16_t index : lookups) {
    if (index >= lookup_count) return false;
    Reader lo(data, std::size_t(lookup_list) + 2 + 2 * std::size_t(index));
    std::size_t at = std::size_t(lookup_list) + lo.u16();
    Reader lk(data, at);
    std::uint16_t type = lk.u16(), flags = lk.u16(), subs = lk.u16();
    if (!lo.ok() || !lk.ok() || flags != 0 || (type != 2 && type != 9)) return false;
    for (std::uint16_t s = 0; s < subs; ++s) {
      std::size_t sub = at + lk.u16();
      if (!lk.ok()) return false;
      if (type == 9) {
        Reader ext(data, sub);
        ext.u16();
        std::uint16_t inner = ext.u16();
        // The extension offset counts from the extension subtable itself, so it is added before
        // `sub` is read as pair data.
        sub += ext.u32();
        if (!ext.ok() || inner != 2) return false;
      }
      Reader p(data, sub);
      std::uint16_t format = p.u16();
      p.u16();
      std::uint16_t vf1 = p.u16(), vf2 = p.u16();
      // The first value record may hold the x advance or be empty; the second must be absent.
      if (!p.ok() || (format != 1 && format != 2) || (vf1 & ~0x0004) || vf2) return false;
    }
  }
  return true;
}

LegacyKernPlan plan_legacy_kern(const Face& face, const Kerning& kerning) {
  LegacyKernPlan plan;
  // An existing kern table wins before its contents or the GPOS are looked at.
  if (face.has("kern")) {
    plan.action = LegacyKernAction::kPreserved;
    plan.note = "legacy_kern_preserved";
    return plan;
  }
  // Tested before the empty-list case below, so contextual or unreadable kerning is reported even
  // when it yielded no pairs.
  bool plain = kerning.source != "unreadable" &&
               (!face.has("GPOS") || gpos_kerning_is_plain_pairs(face.table("GPOS")));
  for (const KernPair& p : kerning.pairs) plain = plain && in_16_bits(p.value);
  if (!plain) {
    plan.action = LegacyKernAction::kUnrepresentable;
    plan.note = "legacy_kern_unrepresentable";
    return plan;
  }
  if (kerning.pairs.empty()) return plan;
  if (kerning.pairs.size() > kKernMaxPairs) {
    plan.action = LegacyKernAction::kSkipped;
    plan.note = "legacy_kern_skipped";
    plan.params = {{"limit", kKernMaxPairs}, {"pairs", kerning.pairs.size()}};
    return plan;
  }
  plan.action = LegacyKernAction::kWrite;
  return plan;
}

}  // namespace cindral
