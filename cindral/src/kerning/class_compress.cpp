/*
 * Turns a list of kerning pairs into a matrix of glyph classes and back. compress_pairs gives
 * glyphs with identical rows one first class and glyphs with identical columns one second class,
 * fills the matrix, then runs it through expand_classes and accepts it only if the same pairs
 * return. Callers must look at `compressed` before using the table.
 */
#include "kerning/class_compress.h"

#include <algorithm>
#include <map>
#include <utility>

namespace cindral {

namespace {

using Line = std::vector<std::pair<std::uint16_t, std::int32_t>>;  // other glyph, value

}  // namespace

bool pairs_sorted_unique(const std::vector<KernPair>& pairs) {
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    const KernPair &a = pairs[i - 1], &b = pairs[i];
    if (a.left > b.left || (a.left == b.left && a.right >= b.right)) return false;
  }
  return true;
}

std::vector<KernPair> expand_classes(const PairClassTable& t) {
  std::vector<std::vector<std::uint16_t>> members(t.second_count);
  for (std::size_t i = 0; i < t.second_glyphs.size(); ++i)
    if (t.second_class[i] < t.second_count)
      members[t.second_class[i]].push_back(t.second_glyphs[i]);
  std::vector<KernPair> out;
  for (std::size_t i = 0; i < t.first_glyphs.size(); ++i) {
    // Classes outside the matrix are skipped here and in the member lists above, which keeps the
    // index into `values` within its row and column counts.
    std::uint16_t c1 = t.first_class[i];
    if (c1 >= t.first_count) continue;
    for (std::uint16_t c2 = 1; c2 < t.second_count; ++c2) {
      std::int16_t v = t.values[std::size_t(c1) * t.second_count + c2];
      if (v == 0) continue;
      for (std::uint16_t right : members[c2]) out.push_back({t.first_glyphs[i], right, v});
    }
  }
  std::sort(out.begin(), out.end(), [](const KernPair& a, const KernPair& b) {
    return a.left != b.left ? a.left < b.left : a.right < b.right;
  });
  return out;
}

Compression compress_pairs(const std::vector<KernPair>& pairs) {
  Compression c;
  if (pairs.empty() || !pairs_sorted_unique(pairs)) return c;
  // A zero cell stands for no pair, so an explicit zero would vanish on expansion; the cells hold
  // 16-bit values.
  for (const KernPair& p : pairs)
    if (p.value == 0 || p.value < -32768 || p.value > 32767) return c;

  std::map<std::uint16_t, Line> rows, columns;
  for (const KernPair& p : pairs) {
    rows[p.left].emplace_back(p.right, p.value);
    columns[p.right].emplace_back(p.left, p.value);
  }
  for (auto& [g, line] : rows) std::sort(line.begin(), line.end());
  for (auto& [g, line] : columns) std::sort(line.begin(), line.end());

  // For example, glyphs 5 and 7 each kern 20 and 21 by -40. Both rows are equal and so are both
  // columns, giving first class 0, second class 1 and the values {0, -40}. Expansion returns all
  // four pairs.
  PairClassTable& t = c.table;
  std::map<Line, std::uint16_t> row_class, column_class;
  for (const auto& [g, line] : rows) {
    // The map is keyed by the whole line, so a repeated row finds the class given at its first
    // appearance, and a new one takes the next number.
    auto [it, added] = row_class.emplace(line, static_cast<std::uint16_t>(row_class.size()));
    if (added && row_class.size() > 0xFFFF) return c;
    t.first_glyphs.push_back(g);
    t.first_class.push_back(it->second);
  }
  for (const auto& [g, line] : columns) {
    auto [it, added] =
        column_class.emplace(line, static_cast<std::uint16_t>(column_class.size() + 1));
    if (added && column_class.size() + 1 > 0xFFFF) return c;
    t.second_glyphs.push_back(g);
    t.second_class.push_back(it->second);
  }
  t.first_count = static_cast<std::uint16_t>(row_class.size());
  t.second_count = static_cast<std::uint16_t>(column_class.size() + 1);
  t.values.assign(std::size_t(t.first_count) * t.second_count, 0);

  std::map<std::uint16_t, std::uint16_t> first_of, second_of;
  for (std::size_t i = 0; i < t.first_glyphs.size(); ++i)
    first_of[t.first_glyphs[i]] = t.first_class[i];
  for (std::size_t i = 0; i < t.second_glyphs.size(); ++i)
    second_of[t.second_glyphs[i]] = t.second_class[i];
  for (const KernPair& p : pairs)
    t.values[std::size_t(first_of[p.left]) * t.second_count + second_of[p.right]] =
        static_cast<std::int16_t>(p.value);

  // Expansion sorts by left, then right, the order already required of `pairs`, so the two lists
  // can be compared entry by entry.
  std::vector<KernPair> back = expand_classes(t);
  bool same =
      back.size() == pairs.size() &&
      std::equal(back.begin(), back.end(), pairs.begin(), [](const KernPair& a, const KernPair& b) {
        return a.left == b.left && a.right == b.right && a.value == b.value;
      });
  if (!same) {
    c.table = PairClassTable{};
    return c;
  }
  c.compressed = true;
  c.pairs = pairs.size();
  // `second_count` includes the empty class 0, hence the minus one: 2 first classes and a
  // `second_count` of 4 make 5.
  c.classes = std::size_t(t.first_count) + t.second_count - 1;
  return c;
}

}  // namespace cindral
