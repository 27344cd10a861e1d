/*
 * Serialises kerning into a complete GPOS table, as individual pairs or as a class matrix. Both
 * forms pass through two stages: the data is split into pair adjustment subtables whose internal
 * offsets fit 16 bits, then assemble puts fixed script, feature and lookup lists in front of them.
 * write_kerning_gpos builds the pair form first, because that validates the input and gives the
 * size the class form has to beat. Offsets count from the start of the structure holding them, so
 * those inside subtables are reserved as zeros and patched once their target is reached.
 */
#include "kerning/gpos_writer.h"

#include <algorithm>
#include <array>
#include <optional>

namespace cindral {

namespace {

constexpr std::size_t kMaxSubtable = 0xFFFF;
constexpr std::size_t kPiece = 4000;  // pair records per pair set in one subtable
constexpr std::uint16_t kXAdvance = 0x0004;

using Glyphs = std::vector<std::uint16_t>;

// Coverage format 1, which shapers search by bisection, so `glyphs` must ascend without repeats.
// pair_subtable inherits that order from the sorted pairs; the class builder sorts before calling.
void coverage(Writer& w, const Glyphs& glyphs) {
  w.u16(1);
  w.u16(static_cast<std::uint16_t>(glyphs.size()));
  for (std::uint16_t g : glyphs) w.u16(g);
}

// (glyph, class) sorted by glyph, as ranges of one class.
std::vector<std::array<std::uint16_t, 3>> ranges(
    const std::vector<std::pair<std::uint16_t, std::uint16_t>>& m) {
  std::vector<std::array<std::uint16_t, 3>> out;
  for (const auto& [g, c] : m) {
    // Glyphs a class definition does not name are in class 0, so they need no range. For the rest,
    // (5,1), (6,1), (7,2) becomes {5,6,1}, {7,7,2}.
    if (c == 0) continue;
    if (!out.empty() && out.back()[1] + 1 == g && out.back()[2] == c)
      out.back()[1] = g;
    else
      out.push_back({g, g, c});
  }
  return out;
}

void class_def(Writer& w, const std::vector<std::array<std::uint16_t, 3>>& r) {
  w.u16(2);
  w.u16(static_cast<std::uint16_t>(r.size()));
  for (const auto& x : r) {
    w.u16(x[0]);
    w.u16(x[1]);
    w.u16(x[2]);
  }
}

// The header, script, feature and lookup lists around already built pair subtables.
Bytes assemble(const std::vector<Bytes>& subtables) {
  Writer w;
  w.u32(0x00010000);
  // The script list takes 38 bytes: a count, two 6-byte records and two 12-byte script tables. The
  // feature list takes 14, so the lookup list starts at byte 62.
  w.u16(10);       // script list
  w.u16(10 + 38);  // feature list
  w.u16(10 + 38 + 14);
  // script list: DFLT and latn, each with a default language system using feature 0
  w.u16(2);
  w.tag("DFLT");
  w.u16(14);
  w.tag("latn");
  w.u16(26);
  for (int i = 0; i < 2; ++i) {
    w.u16(4);
    w.u16(0);
    w.u16(0);
    w.u16(0xFFFF);
    w.u16(1);
    w.u16(0);
  }
  w.u16(1);
  w.tag("kern");
  w.u16(8);
  w.u16(0);
  w.u16(1);
  w.u16(0);
  // lookup list
  w.u16(1);
  w.u16(4);
  std::size_t n = subtables.size();
  std::size_t head = 6 + 2 * n;
  std::size_t last = head;
  // Only the start of the last subtable has to fit 16 bits, not its end. Two subtables of 40000
  // bytes start at 10 and 40010 and fit; with three, the last would start at 80012, which forces
  // extension records.
  for (std::size_t i = 0; i + 1 < n; ++i) last += subtables[i].size();
  bool extension = n > 0 && last > 0xFFFF;
  w.u16(extension ? 9 : 2);
  w.u16(0);
  w.u16(static_cast<std::uint16_t>(n));
  if (!extension) {
    std::size_t at = head;
    for (const Bytes& s : subtables) {
      w.u16(static_cast<std::uint16_t>(at));
      at += s.size();
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) w.u16(static_cast<std::uint16_t>(head + 8 * i));
    std::size_t at = 8 * n;  // from the first extension subtable to the first pair subtable
    for (std::size_t i = 0; i < n; ++i) {
      w.u16(1);
      w.u16(2);
      // The 32-bit offset counts from this extension record, which lies 8 * i bytes past the
      // first. With two subtables of 100 bytes the values are 16 and 108.
      w.u32(static_cast<std::uint32_t>(at - 8 * i));
      at += subtables[i].size();
    }
  }
  for (const Bytes& s : subtables) w.bytes(s);
  return w.take();
}

struct PairSet {
  std::uint16_t left;
  std::vector<const KernPair*> pairs;
};

Bytes pair_subtable(const std::vector<PairSet>& sets) {
  Writer w;
  w.u16(1);
  std::size_t cov_at = w.data().size();
  w.u16(0);
  w.u16(kXAdvance);
  w.u16(0);
  w.u16(static_cast<std::uint16_t>(sets.size()));
  std::size_t offsets_at = w.data().size();
  w.zeros(2 * sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) {
    // The writer holds nothing but this subtable, so its current size is the offset of the set
    // about to be written.
    w.patch_u16(offsets_at + 2 * i, static_cast<std::uint16_t>(w.data().size()));
    w.u16(static_cast<std::uint16_t>(sets[i].pairs.size()));
    for (const KernPair* p : sets[i].pairs) {
      w.u16(p->right);
      w.i16(static_cast<std::int16_t>(p->value));
    }
  }
  w.patch_u16(cov_at, static_cast<std::uint16_t>(w.data().size()));
  Glyphs glyphs;
  for (const PairSet& s : sets) glyphs.push_back(s.left);
  coverage(w, glyphs);
  return w.take();
}

}  // namespace

Result<Bytes> write_pair_gpos(const std::vector<KernPair>& pairs) {
  auto subtables = pair_kerning_subtables(pairs);
  if (!subtables) return subtables.error();
  return assemble(*subtables);
}

Result<std::vector<Bytes>> pair_kerning_subtables(const std::vector<KernPair>& pairs) {
  if (!pairs_sorted_unique(pairs))
    return make_error("conversion_failed", {{"reason", "kerning_pairs_unsorted"}});
  for (const KernPair& p : pairs)
    if (p.value < -32768 || p.value > 32767)
      return make_error("conversion_failed", {{"reason", "kerning_value_out_of_range"}});
  // Pieces of each first glyph's pairs; round r holds the r-th piece of every first glyph, so no
  // subtable lists a glyph twice.
  std::vector<std::vector<PairSet>> rounds;
  for (std::size_t i = 0; i < pairs.size();) {
    std::size_t j = i;
    while (j < pairs.size() && pairs[j].left == pairs[i].left) ++j;
    // 9000 pairs of one first glyph make pieces of 4000, 4000 and 1000 in rounds 0, 1 and 2.
    // Splitting works because a shaper that misses a pair in one list goes on to the next
    // subtable.
    for (std::size_t k = i, r = 0; k < j; k += kPiece, ++r) {
      if (rounds.size() <= r) rounds.emplace_back();
      PairSet s{pairs[i].left, {}};
      for (std::size_t m = k; m < std::min(j, k + kPiece); ++m) s.pairs.push_back(&pairs[m]);
      rounds[r].push_back(std::move(s));
    }
    i = j;
  }
  std::vector<Bytes> subtables;
  for (const auto& round : rounds) {
    std::vector<PairSet> current;
    std::size_t size = 10 + 4;
    for (const PairSet& s : round) {
      // A coverage entry, a set offset, a pair count and 4 bytes per pair; the 14 bytes to start
      // with are the subtable and coverage headers. A full piece needs 16006, so a single set
      // fits.
      std::size_t grow = 2 + 2 + 2 + 4 * s.pairs.size();
      if (!current.empty() && size + grow > kMaxSubtable) {
        subtables.push_back(pair_subtable(current));
        current.clear();
        size = 10 + 4;
      }
      current.push_back(s);
      size += grow;
    }
    if (!current.empty()) subtables.push_back(pair_subtable(current));
  }
  return subtables;
}

std::optional<Bytes> write_class_gpos(const PairClassTable& t) {
  auto subtables = class_kerning_subtables(t);
  if (!subtables) return std::nullopt;
  return assemble(*subtables);
}

std::optional<std::vector<Bytes>> class_kerning_subtables(const PairClassTable& t) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> second;
  for (std::size_t i = 0; i < t.second_glyphs.size(); ++i)
    second.emplace_back(t.second_glyphs[i], t.second_class[i]);
  auto second_ranges = ranges(second);
  std::size_t row = 2 * std::size_t(t.second_count);
  std::size_t fixed = 16 + 4 + 4 + 4 + 6 * second_ranges.size();

  std::vector<Glyphs> lefts(t.first_count);
  for (std::size_t i = 0; i < t.first_glyphs.size(); ++i)
    if (t.first_class[i] < t.first_count) lefts[t.first_class[i]].push_back(t.first_glyphs[i]);

  auto build = [&](std::uint16_t from, std::uint16_t to) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> first;
    // Classes are renumbered from 0 in each subtable. Glyphs of the first one stay in the coverage
    // while ranges drops them, which reads back as class 0.
    for (std::uint16_t c = from; c < to; ++c)
      for (std::uint16_t g : lefts[c]) first.emplace_back(g, static_cast<std::uint16_t>(c - from));
    std::sort(first.begin(), first.end());
    Writer w;
    w.u16(2);
    std::size_t offs = w.data().size();
    w.zeros(2);
    w.u16(kXAdvance);
    w.u16(0);
    w.zeros(4);
    w.u16(static_cast<std::uint16_t>(to - from));
    w.u16(t.second_count);
    for (std::uint16_t c = from; c < to; ++c)
      for (std::uint16_t c2 = 0; c2 < t.second_count; ++c2)
        w.i16(t.values[std::size_t(c) * t.second_count + c2]);
    w.patch_u16(offs, static_cast<std::uint16_t>(w.data().size()));
    Glyphs glyphs;
    for (const auto& [g, c] : first) glyphs.push_back(g);
    coverage(w, glyphs);
    w.patch_u16(offs + 6, static_cast<std::uint16_t>(w.data().size()));
    class_def(w, ranges(first));
    w.patch_u16(offs + 8, static_cast<std::uint16_t>(w.data().size()));
    class_def(w, second_ranges);
    return w.take();
  };
  // Rows per subtable, counting each first glyph as a coverage entry and a range of its own.
  std::vector<Bytes> subtables;
  std::uint16_t from = 0;
  std::size_t size = fixed;
  for (std::uint16_t c = 0; c < t.first_count; ++c) {
    // Each glyph is charged 2 bytes of coverage and a 6-byte range, the worst case; neighbouring
    // glyphs that share a range make the real subtable smaller.
    std::size_t grow = row + 8 * lefts[c].size();
    if (fixed + grow > kMaxSubtable) return std::nullopt;
    if (c > from && size + grow > kMaxSubtable) {
      subtables.push_back(build(from, c));
      from = c;
      size = fixed;
    }
    size += grow;
  }
  if (t.first_count > from) subtables.push_back(build(from, t.first_count));
  return subtables;
}

Result<GposKerning> write_kerning_gpos(const std::vector<KernPair>& pairs, bool compress) {
  GposKerning out;
  auto table = write_pair_gpos(pairs);
  if (!table) return table.error();
  out.table = table.take();
  if (!compress) return out;
  out.compression = compress_pairs(pairs);
  if (!out.compression.compressed) return out;
  auto classes = write_class_gpos(out.compression.table);
  // classes only where they make the table smaller: sparse pairs can need a large class matrix
  if (classes && classes->size() < out.table.size()) {
    out.table = std::move(*classes);
  } else {
    // Reset so that the result describes the table returned, which is the pair form.
    out.compression = Compression{};
    out.not_smaller = true;
  }
  return out;
}

}  // namespace cindral
