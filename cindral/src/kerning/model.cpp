/*
 * Models how a font kerns two adjacent glyphs and answers questions about it: the adjustment of a
 * pair, the number and list of kerned pairs, and the first pair on which two fonts differ.
 * KerningModel::read parses GDEF, GPOS and kern into lookups and groups them into programs, the
 * lookup lists that script and language routes select. Enumeration does not test every pair:
 * each_row groups glyphs that the class data treats alike, tests one of each group, and leaves
 * pairs listed one by one to its callers. One Budget runs through the readers, so a small file
 * cannot expand without bound.
 */
#include "kerning/model.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "io/bytes.h"
#include "tables/layout_common.h"

namespace cindral {

namespace kerning_detail {

constexpr std::uint16_t kNone = 0xFFFF;

// Glyph to a small number over the glyphs [lo, lo + v.size()); `fallback` elsewhere.
struct GlyphMap {
  // Storage is dense from the lowest to the highest named glyph, so a lookup is one index, but
  // glyphs 10 and 500 alone cost 491 entries. That span is what the readers charge to the budget.
  std::uint16_t lo = 0;
  std::vector<std::uint16_t> v;
  // Coverages keep kNone, meaning not covered. Class definitions set 0, the class of unnamed
  // glyphs.
  std::uint16_t fallback = kNone;
  std::uint16_t get(std::uint16_t g) const {
    std::uint32_t i = std::uint32_t(g) - lo;
    return g >= lo && i < v.size() ? v[i] : fallback;
  }
};

struct Value16 {
  std::int16_t f[8] = {};  // first glyph x/y placement, x/y advance; then the second's
};

struct Subtable {
  bool classes = false;
  GlyphMap first;  // covered glyph -> pair set index (format 1) or first class (format 2)
  std::vector<std::vector<std::pair<std::uint16_t, Value16>>> sets;  // sorted by second glyph
  GlyphMap second;  // format 2: glyph -> second class, 0 elsewhere
  std::uint16_t class1_count = 0, class2_count = 0;
  // Row by row: the value for classes c1 and c2 is at c1 * class2_count + c2. A class number read
  // from the font can be past either count, so lookups check both before indexing.
  std::vector<Value16> cells;
  bool second_values = false;  // the second glyph has a value record: a shaper moves past it
};

// Single adjustment: covered glyph -> its value (one for all, or by coverage index).
struct Single {
  GlyphMap coverage;
  bool one_value = true;
  std::vector<Value16> values;  // first four fields used
};

constexpr std::uint32_t kNoLookup = 0xFFFFFFFFu;

// A contextual rule; its elements are glyphs (format 1), classes (2) or coverages (3).
struct Rule {
  std::vector<std::uint16_t> backtrack;  // nearest glyph first
  std::vector<std::uint16_t> input;      // from the second glyph on
  std::vector<std::uint16_t> lookahead;
  // The lookup is a GPOS lookup index while the table is read. read_gpos later turns it into a
  // position in the lookup vector, or kNoLookup, and apply_here relies on that form.
  std::vector<std::pair<std::uint16_t, std::uint32_t>> records;  // sequence index, lookup
};

// Contextual or chained contextual positioning.
struct Context {
  std::uint16_t format = 1;
  GlyphMap coverage;      // first glyph -> coverage index
  GlyphMap classes[3];    // format 2: backtrack, input and lookahead classes
  std::vector<GlyphMap> coverages;  // format 3: what the rule's elements index
  std::vector<std::vector<Rule>> sets;  // by coverage index (1), by input class (2); one (3)
  std::vector<std::uint16_t> named;     // format 1: the glyphs its rules name, sorted
};

enum class Kind : std::uint8_t { kPair, kSingle, kContext };

// Which of the three subtable vectors is filled follows from `kind`; the others stay empty.
// `signature` and `starts` are set by sign_glyphs after the subtables are read, and pair lookups
// leave them empty.
struct Lookup {
  bool legacy = false;  // a kern subtable: the first glyph is never skipped, marks after it are
  Kind kind = Kind::kPair;
  std::vector<bool> ignored;  // by glyph; empty when the lookup skips nothing
  std::vector<Subtable> subtables;
  std::vector<Single> singles;
  std::vector<Context> contexts;
  // single and contextual lookups: by glyph, what the subtables make of it (glyphs alike share
  // a number)
  std::vector<std::uint32_t> signature;
  std::vector<bool> starts;  // glyphs some subtable's coverage holds
};

}  // namespace kerning_detail

using namespace kerning_detail;

PairAdjustment& PairAdjustment::operator+=(const PairAdjustment& o) {
  x_placement1 += o.x_placement1;
  y_placement1 += o.y_placement1;
  x_advance1 += o.x_advance1;
  y_advance1 += o.y_advance1;
  x_placement2 += o.x_placement2;
  y_placement2 += o.y_placement2;
  x_advance2 += o.x_advance2;
  y_advance2 += o.y_advance2;
  return *this;
}

namespace {

void add(PairAdjustment& a, const Value16& v) {
  a.x_placement1 += v.f[0];
  a.y_placement1 += v.f[1];
  a.x_advance1 += v.f[2];
  a.y_advance1 += v.f[3];
  a.x_placement2 += v.f[4];
  a.y_placement2 += v.f[5];
  a.x_advance2 += v.f[6];
  a.y_advance2 += v.f[7];
}

struct VecHash {
  std::size_t operator()(const std::vector<std::uint16_t>& v) const {
    std::size_t h = v.size();
    for (std::uint16_t x : v) h = h * 1000003u ^ x;
    return h;
  }
};

// Cells and glyph maps past this many entries in one font make its kerning unreadable rather
// than exhaust memory.
constexpr std::size_t kMaxEntries = 64u * 1024 * 1024;

struct Budget {
  std::size_t used = 0;
  bool take(std::size_t n) {
    // Written as a subtraction because `used` never exceeds kMaxEntries, whereas used + n could
    // overflow. A refused request changes nothing.
    if (n > kMaxEntries - used) return false;
    used += n;
    return true;
  }
};

// A value record; device and variation offsets add nothing at the default instance.
void read_value(Reader& r, std::uint16_t format, Value16& v, int base) {
  // Fields are stored in bit order, 2 bytes each. Bits 4 to 7 hold offsets that are read and
  // dropped to keep the reader in step. Format 0x0044 puts the x advance in f[base + 2] and passes
  // over one offset; `base` is 0 for the first glyph and 4 for the second.
  for (int bit = 0; bit < 8; ++bit) {
    if (!(format & (1 << bit))) continue;
    std::int16_t f = r.i16();
    if (bit < 4) v.f[base + bit] = f;
  }
}

int value_size(std::uint16_t format) { return 2 * __builtin_popcount(format & 0xFF); }

// Coverage as glyph -> coverage index.
bool read_coverage_map(ByteSpan data, std::size_t off, std::uint16_t num_glyphs, GlyphMap& out,
                       Budget& budget) {
  Reader r(data, off);
  std::uint16_t format = r.u16(), count = r.u16();
  if (!r.ok()) return false;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> entries;  // glyph, index
  if (format == 1) {
    for (std::uint16_t i = 0; i < count && r.ok(); ++i) entries.emplace_back(r.u16(), i);
  } else if (format == 2) {
    for (std::uint16_t i = 0; i < count && r.ok(); ++i) {
      std::uint16_t start = r.u16(), end = r.u16(), index = r.u16();
      // A reversed range makes the whole coverage unreadable, unlike in a class definition, where
      // it is passed over. A range 20 to 22 with start index 5 gives the indices 5, 6 and 7.
      if (end < start) return false;
      for (std::uint32_t g = start; g <= end && g < num_glyphs; ++g)
        entries.emplace_back(std::uint16_t(g), std::uint16_t(index + (g - start)));
    }
  } else {
    return false;
  }
  if (!r.ok()) return false;
  std::uint16_t lo = kNone, hi = 0;
  for (auto [g, i] : entries)
    if (g < num_glyphs) lo = std::min(lo, g), hi = std::max(hi, g);
  // No entry within the font leaves `lo` above `hi`. The map stays empty and covers nothing, which
  // counts as a valid coverage, not as damage.
  if (lo > hi) return true;
  if (!budget.take(hi - lo + 1u)) return false;
  out.lo = lo;
  out.v.assign(hi - lo + 1u, kNone);
  // the first entry of a glyph listed twice is the one a binary search finds most often
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->first < num_glyphs) out.v[it->first - lo] = it->second;
  return true;
}

// A class definition as glyph -> class, 0 for glyphs it does not name.
bool read_class_map(ByteSpan data, std::size_t off, std::uint16_t num_glyphs, GlyphMap& out,
                    Budget& budget) {
  out.fallback = 0;
  Reader r(data, off);
  std::uint16_t format = r.u16();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // [start, end] and class
  std::vector<std::uint16_t> classes;
  if (format == 1) {
    std::uint16_t start = r.u16(), count = r.u16();
    if (!r.ok()) return false;
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
      std::uint16_t c = r.u16();
      // Each glyph becomes a range of its own so that both formats share the filling loop below.
      if (start + i < num_glyphs) {
        ranges.emplace_back(start + i, start + i);
        classes.push_back(c);
      }
    }
  } else if (format == 2) {
    std::uint16_t count = r.u16();
    for (std::uint16_t i = 0; i < count && r.ok(); ++i) {
      std::uint16_t start = r.u16(), end = r.u16(), c = r.u16();
      if (start > end || start >= num_glyphs) continue;
      ranges.emplace_back(start, std::min<std::uint32_t>(end, num_glyphs - 1u));
      classes.push_back(c);
    }
  } else {
    return false;
  }
  if (!r.ok()) return false;
  std::uint32_t lo = 0xFFFFFFFFu, hi = 0;
  for (auto [a, b] : ranges) lo = std::min(lo, a), hi = std::max(hi, b);
  if (ranges.empty()) return true;
  if (!budget.take(hi - lo + 1u)) return false;
  out.lo = std::uint16_t(lo);
  out.v.assign(hi - lo + 1u, 0);
  // Filled from the last range to the first, so where ranges overlap the earlier one wins.
  for (std::size_t i = ranges.size(); i-- > 0;)
    for (std::uint32_t g = ranges[i].first; g <= ranges[i].second; ++g) out.v[g - lo] = classes[i];
  return true;
}

bool read_pair_subtable(ByteSpan data, std::size_t off, std::uint16_t num_glyphs, Subtable& out,
                        Budget& budget) {
  Reader r(data, off);
  std::uint16_t format = r.u16(), cov_off = r.u16(), vf1 = r.u16(), vf2 = r.u16();
  if (!r.ok() || (format != 1 && format != 2)) return false;
  GlyphMap coverage;
  if (!read_coverage_map(data, off + cov_off, num_glyphs, coverage, budget)) return false;
  std::size_t record = value_size(vf1) + value_size(vf2);
  out.second_values = vf2 != 0;
  if (format == 1) {
    std::uint16_t set_count = r.u16();
    if (!r.ok()) return false;
    out.sets.resize(set_count);
    for (std::uint16_t i = 0; i < set_count; ++i) {
      std::uint16_t set_off = r.u16();
      if (!r.ok()) return false;
      Reader s(data, off + set_off);
      std::uint16_t n = s.u16();
      // The whole set is checked against the data before `n` slots are reserved, so a false count
      // fails here. `record` is the size of both values; the 2 is the second glyph.
      if (!s.ok() || !slice(data, s.pos(), std::size_t(n) * (2 + record))) return false;
      if (!budget.take(n)) return false;
      auto& set = out.sets[i];
      set.reserve(n);
      for (std::uint16_t k = 0; k < n; ++k) {
        std::uint16_t second = s.u16();
        Value16 v;
        read_value(s, vf1, v, 0);
        read_value(s, vf2, v, 4);
        set.emplace_back(second, v);
      }
      // The binary search in apply_lookup needs this order. Stability keeps the file's first entry
      // ahead when a second glyph is repeated, and lower_bound returns that one.
      std::stable_sort(set.begin(), set.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // glyphs whose coverage index has no pair set are not covered
    for (auto& i : coverage.v)
      if (i != kNone && i >= set_count) i = kNone;
    out.first = std::move(coverage);
    return true;
  }
  out.classes = true;
  std::uint16_t cd1 = r.u16(), cd2 = r.u16();
  out.class1_count = r.u16();
  out.class2_count = r.u16();
  if (!r.ok()) return false;
  GlyphMap class1;
  if (!read_class_map(data, off + cd1, num_glyphs, class1, budget) ||
      !read_class_map(data, off + cd2, num_glyphs, out.second, budget))
    return false;
  // With both value formats zero a matrix takes no bytes in the file, so the length of the data
  // sets no limit and the budget has to.
  std::size_t cells = std::size_t(out.class1_count) * out.class2_count;
  if (!slice(data, r.pos(), cells * record) || !budget.take(cells)) return false;
  out.cells.resize(cells);
  for (auto& c : out.cells) {
    read_value(r, vf1, c, 0);
    read_value(r, vf2, c, 4);
  }
  // Coverage and first class are folded into one map: a covered glyph gets its class, 0 if the
  // class definition does not name it, and an uncovered glyph keeps kNone. Later code then needs a
  // single get to tell both.
  for (std::size_t i = 0; i < coverage.v.size(); ++i)
    if (coverage.v[i] != kNone) coverage.v[i] = class1.get(std::uint16_t(coverage.lo + i));
  out.first = std::move(coverage);
  return r.ok();
}

bool read_single_subtable(ByteSpan data, std::size_t off, std::uint16_t num_glyphs, Single& out,
                          Budget& budget) {
  Reader r(data, off);
  std::uint16_t format = r.u16(), cov_off = r.u16(), vf = r.u16();
  if (!r.ok() || (format != 1 && format != 2)) return false;
  if (!read_coverage_map(data, off + cov_off, num_glyphs, out.coverage, budget)) return false;
  out.one_value = format == 1;
  // Format 1 stores one value without a count; format 2 stores a count and one value per coverage
  // index.
  std::size_t count = format == 1 ? 1 : r.u16();
  if (!r.ok() || !slice(data, r.pos(), count * value_size(vf)) || !budget.take(count)) return false;
  out.values.resize(count);
  for (auto& v : out.values) read_value(r, vf, v, 0);
  return r.ok();
}

// A contextual rule at `at`: glyph counts and sequences as `chained` lays them out.
bool read_rule(ByteSpan data, std::size_t at, bool chained, Rule& rule, Budget& budget) {
  Reader r(data, at);
  auto sequence = [&](std::vector<std::uint16_t>& out, std::uint16_t n) {
    if (!budget.take(n)) return false;
    for (std::uint16_t i = 0; i < n && r.ok(); ++i) out.push_back(r.u16());
    return r.ok();
  };
  if (chained && !sequence(rule.backtrack, r.u16())) return false;
  // The input count includes the first glyph, which the coverage or class has already matched, so
  // one fewer is stored and 0 is damage. Plain rules put the record count right after it; chained
  // rules put it after the lookahead.
  std::uint16_t input = r.u16();
  std::uint16_t records = chained ? 0 : r.u16();
  if (!r.ok() || input == 0 || !sequence(rule.input, input - 1)) return false;
  if (chained) {
    if (!sequence(rule.lookahead, r.u16())) return false;
    records = r.u16();
  }
  if (!r.ok() || !budget.take(records)) return false;
  for (std::uint16_t i = 0; i < records && r.ok(); ++i) {
    std::uint16_t seq = r.u16(), lookup = r.u16();
    rule.records.emplace_back(seq, lookup);
  }
  return r.ok();
}

// Contextual (type 7) or chained contextual (type 8) positioning; the rules' lookups are
// GPOS lookup indices.
bool read_context_subtable(ByteSpan data, std::size_t off, bool chained, std::uint16_t num_glyphs,
                           Context& out, Budget& budget) {
  Reader r(data, off);
  out.format = r.u16();
  if (!r.ok()) return false;
  if (out.format == 1 || out.format == 2) {
    std::uint16_t cov = r.u16();
    if (!r.ok() || !read_coverage_map(data, off + cov, num_glyphs, out.coverage, budget))
      return false;
    if (out.format == 2) {
      // Plain contextual subtables have the input class definition alone, stored at index 1 so
      // that both types match through the same slots. A zero offset leaves the map empty, so every
      // glyph is in class 0.
      for (int k = chained ? 0 : 1; k < (chained ? 3 : 2); ++k) {
        std::uint16_t cd = r.u16();
        out.classes[k].fallback = 0;
        if (!r.ok() || (cd && !read_class_map(data, off + cd, num_glyphs, out.classes[k], budget)))
          return false;
      }
    }
    std::uint16_t set_count = r.u16();
    if (!r.ok() || !budget.take(set_count)) return false;
    out.sets.resize(set_count);
    for (std::uint16_t i = 0; i < set_count; ++i) {
      std::uint16_t set_off = r.u16();
      if (!r.ok()) return false;
      // A null set is kept as an empty one, because sets are found by their position.
      if (!set_off) continue;
      Reader set(data, off + set_off);
      std::uint16_t rules = set.u16();
      for (std::uint16_t k = 0; k < rules && set.ok(); ++k) {
        std::uint16_t rule_off = set.u16();
        Rule rule;
        if (!set.ok() || !read_rule(data, off + set_off + rule_off, chained, rule, budget))
          return false;
        out.sets[i].push_back(std::move(rule));
      }
      if (!set.ok()) return false;
    }
    // Format 1 compares glyph ids, so a glyph that a rule or the coverage names cannot share a
    // group with another. sign_glyphs uses this list to keep them apart.
    if (out.format == 1) {
      for (const auto& set : out.sets)
        for (const Rule& rule : set)
          for (const auto* seq : {&rule.backtrack, &rule.input, &rule.lookahead})
            out.named.insert(out.named.end(), seq->begin(), seq->end());
      for (std::size_t i = 0; i < out.coverage.v.size(); ++i)
        if (out.coverage.v[i] != kNone) out.named.push_back(std::uint16_t(out.coverage.lo + i));
      std::sort(out.named.begin(), out.named.end());
      out.named.erase(std::unique(out.named.begin(), out.named.end()), out.named.end());
    }
    return true;
  }
  if (out.format != 3) return false;
  Rule rule;
  // the rule's elements index out.coverages; the first input glyph's is the subtable's coverage
  auto coverages = [&](std::vector<std::uint16_t>* seq, std::uint16_t n, bool input) {
    for (std::uint16_t i = 0; i < n; ++i) {
      std::uint16_t cov = r.u16();
      GlyphMap m;
      if (!r.ok() || !read_coverage_map(data, off + cov, num_glyphs, m, budget)) return false;
      // The first input coverage decides where the rule can start, so it becomes the subtable's
      // own. For an input of two glyphs, rule.input ends up with one element, the second glyph's
      // position in out.coverages.
      if (input && i == 0) {
        out.coverage = std::move(m);
        continue;
      }
      seq->push_back(std::uint16_t(out.coverages.size()));
      out.coverages.push_back(std::move(m));
    }
    return true;
  };
  std::uint16_t records = 0;
  // Chained subtables put each count before its own coverages; plain ones put both counts first.
  if (chained) {
    std::uint16_t n = r.u16();
    if (!r.ok() || !coverages(&rule.backtrack, n, false)) return false;
    n = r.u16();
    if (!r.ok() || n == 0 || !coverages(&rule.input, n, true)) return false;
    n = r.u16();
    if (!r.ok() || !coverages(&rule.lookahead, n, false)) return false;
    records = r.u16();
  } else {
    std::uint16_t n = r.u16();
    records = r.u16();
    if (!r.ok() || n == 0 || !coverages(&rule.input, n, true)) return false;
  }
  if (!r.ok() || !budget.take(records)) return false;
  for (std::uint16_t i = 0; i < records && r.ok(); ++i) {
    std::uint16_t seq = r.u16(), lookup = r.u16();
    rule.records.emplace_back(seq, lookup);
  }
  // Format 3 has a single rule, held as set 0 so that apply_here can treat it like the other
  // formats.
  out.sets.resize(1);
  out.sets[0].push_back(std::move(rule));
  return r.ok();
}

// GDEF glyph classes, mark attachment classes and mark glyph sets.
struct Gdef {
  GlyphMap glyph_class, mark_class;
  std::vector<GlyphMap> mark_sets;
};

Gdef read_gdef(const Face& face, std::uint16_t num_glyphs, Budget& budget) {
  Gdef g;
  // Damaged GDEF data does not make kerning unreadable. A class definition that fails is replaced
  // by one that puts every glyph in class 0, and other major versions give an empty result.
  g.glyph_class.fallback = g.mark_class.fallback = 0;
  ByteSpan data = face.table("GDEF");
  Reader r(data);
  std::uint16_t major = r.u16(), minor = r.u16();
  std::uint16_t classes = r.u16();
  r.u16();  // attachment points
  r.u16();  // ligature carets
  std::uint16_t marks = r.u16();
  if (!r.ok() || major != 1) return g;
  if (classes && !read_class_map(data, classes, num_glyphs, g.glyph_class, budget))
    g.glyph_class = GlyphMap{0, {}, 0};
  if (marks && !read_class_map(data, marks, num_glyphs, g.mark_class, budget))
    g.mark_class = GlyphMap{0, {}, 0};
  if (minor >= 2) {
    std::uint16_t sets = r.u16();
    Reader s(data, sets);
    std::uint16_t format = sets ? s.u16() : 0, count = s.u16();
    if (r.ok() && s.ok() && format == 1) {
      for (std::uint16_t i = 0; i < count && s.ok(); ++i) {
        std::uint32_t cov = s.u32();
        GlyphMap m;
        // A coverage that fails still takes its place as an empty set, since lookups refer to sets
        // by number; an empty set makes a lookup that filters by it skip every mark.
        if (s.ok() && !read_coverage_map(data, std::size_t(sets) + cov, num_glyphs, m, budget))
          m = GlyphMap{};
        g.mark_sets.push_back(std::move(m));
      }
    }
  }
  return g;
}

// Glyphs a lookup with `flags` (and mark filtering set `set`) skips, as HarfBuzz decides from
// the GDEF classes; empty when it skips none.
std::vector<bool> ignored_glyphs(const Gdef& gdef, std::uint16_t flags, std::uint16_t set,
                                 std::uint16_t num_glyphs) {
  std::vector<bool> out;
  // These bits skip base glyphs, ligatures and marks (0x02, 0x04, 0x08) or filter marks by set
  // (0x10) or attachment class (the high byte). Bit 0x01 gives a direction and skips nothing.
  if (!(flags & 0xFF1E)) return out;
  out.assign(num_glyphs, false);
  bool any = false;
  for (std::uint32_t g = 0; g < num_glyphs; ++g) {
    std::uint16_t c = gdef.glyph_class.get(std::uint16_t(g));
    std::uint16_t props = c == 1 ? 0x2 : c == 2 ? 0x4 : c == 3 ? 0x8 : 0;
    bool skip = props & flags & 0x0E;
    // Beyond the plain flags only marks can be filtered, and a mark filtering set takes precedence
    // over an attachment class. With flags 0x0200, a mark is skipped unless its attachment class
    // is 2.
    if (!skip && c == 3) {
      if (flags & 0x10)
        skip = set >= gdef.mark_sets.size() || gdef.mark_sets[set].get(std::uint16_t(g)) == kNone;
      else if (flags & 0xFF00)
        skip = (flags >> 8) != gdef.mark_class.get(std::uint16_t(g));
    }
    out[g] = skip;
    any = any || skip;
  }
  // Callers take an empty vector to mean that nothing is skipped, so this saves memory and a test
  // per glyph.
  if (!any) out.clear();
  return out;
}

// One lookup's change to a pair; with `explicit_pairs` false, pair lists are passed over.
bool apply_lookup(const Lookup& l, std::uint16_t a, std::uint16_t b, bool explicit_pairs,
                  PairAdjustment& out) {
  // In a two-glyph text a skipped glyph leaves no pair for this lookup. Kern subtables still apply
  // when the first glyph is a mark, which is why `legacy` exempts `a` but not `b`.
  if (!l.ignored.empty()) {
    if ((!l.legacy && a < l.ignored.size() && l.ignored[a]) ||
        (b < l.ignored.size() && l.ignored[b]))
      return false;
  }
  for (const Subtable& s : l.subtables) {
    std::uint16_t i = s.first.get(a);
    if (i == kNone) continue;
    if (!s.classes) {
      // Class-level callers pass false so that one glyph can stand for its group; pair lists tell
      // glyphs of a group apart and are examined separately.
      if (!explicit_pairs) continue;
      const auto& set = s.sets[i];
      auto it = std::lower_bound(set.begin(), set.end(), b,
                                 [](const auto& e, std::uint16_t g) { return e.first < g; });
      // A list without the pair lets the next subtable try. A class subtable below behaves
      // differently: once it covers `a` and the classes are in range, it ends the lookup, even
      // with a zero value.
      if (it == set.end() || it->first != b) continue;
      add(out, it->second);
      return true;
    }
    std::uint16_t c2 = s.second.get(b);
    if (i >= s.class1_count || c2 >= s.class2_count) continue;
    add(out, s.cells[std::size_t(i) * s.class2_count + c2]);
    return true;
  }
  return false;
}


// What a shaper does with one lookup over the two-glyph text (a, b): positions, skipping and
// nested lookups as HarfBuzz applies them.
struct Sim {
  const std::vector<Lookup>& lookups;
  std::uint16_t g[2];
  bool explicit_pairs;
  // Nested lookups add to the same adjustment as the lookup that called them.
  PairAdjustment& pos;
  int ops = 1024;  // nested applications, a bound for looping rules
};

constexpr int kMaxNesting = 64;

void add_to(PairAdjustment& p, int i, const std::int16_t* v) {
  if (i == 0) {
    p.x_placement1 += v[0], p.y_placement1 += v[1], p.x_advance1 += v[2], p.y_advance1 += v[3];
  } else {
    p.x_placement2 += v[0], p.y_placement2 += v[1], p.x_advance2 += v[2], p.y_advance2 += v[3];
  }
}

bool skips(const Lookup& l, std::uint16_t g) {
  return !l.ignored.empty() && g < l.ignored.size() && l.ignored[g];
}
// The glyph after / before position i that the lookup does not skip; -1 when none.
int after(const Lookup& l, const Sim& s, int i) { return i == 0 && !skips(l, s.g[1]) ? 1 : -1; }
int before(const Lookup& l, const Sim& s, int i) { return i == 1 && !skips(l, s.g[0]) ? 0 : -1; }

// `seq` is 0 for backtrack, 1 for input and 2 for lookahead, the order in which class definitions
// are stored.
bool element(const Context& c, int seq, std::uint16_t value, std::uint16_t g) {
  if (c.format == 1) return g == value;
  if (c.format == 2) return c.classes[seq].get(g) == value;
  return value < c.coverages.size() && c.coverages[value].get(g) != kNone;
}

bool apply_here(const Lookup& l, Sim& s, int i, int depth, int& next);

// Matches `rule` at position i; fills the input positions and where the match ends.
bool match(const Lookup& l, const Context& c, const Rule& rule, const Sim& s, int i, int* p,
           int& end) {
  std::size_t n = 1 + rule.input.size();
  // The text has two glyphs, so longer inputs cannot match. The check also keeps writes to `p`,
  // which has room for two, in bounds.
  if (n > 2) return false;
  p[0] = i;
  for (std::size_t k = 1; k < n; ++k) {
    p[k] = after(l, s, p[k - 1]);
    if (p[k] < 0 || !element(c, 1, rule.input[k - 1], s.g[p[k]])) return false;
  }
  int q = i;
  // Walks outward from the start, nearest glyph first; once nothing is left, q stays -1 and the
  // rule fails. A backtrack glyph can thus be found only when the rule starts at position 1.
  for (std::uint16_t v : rule.backtrack) {
    q = q < 0 ? -1 : before(l, s, q);
    if (q < 0 || !element(c, 0, v, s.g[q])) return false;
  }
  // Lookahead starts behind the last input glyph. A rule with one input glyph and one lookahead
  // glyph at position 0 tests glyph 1 here and ends with `end` 1, so the text goes on at the
  // lookahead glyph.
  q = p[n - 1];
  for (std::uint16_t v : rule.lookahead) {
    q = q < 0 ? -1 : after(l, s, q);
    if (q < 0 || !element(c, 2, v, s.g[q])) return false;
  }
  end = p[n - 1] + 1;
  return true;
}

// Applies the lookup's first subtable that matches at position i (the glyph is not checked
// against the lookup's flags: a nested lookup applies where its rule points).
bool apply_here(const Lookup& l, Sim& s, int i, int depth, int& next) {
  std::uint16_t a = s.g[i];
  switch (l.kind) {
    case Kind::kPair: {
      // A pair needs a second glyph, so a pair lookup nested at position 1 does nothing.
      int j = after(l, s, i);
      if (j < 0) return false;
      for (const Subtable& st : l.subtables) {
        std::uint16_t k = st.first.get(a);
        if (k == kNone) continue;
        const Value16* v = nullptr;
        if (!st.classes) {
          if (!s.explicit_pairs) continue;
          const auto& set = st.sets[k];
          auto it = std::lower_bound(set.begin(), set.end(), s.g[j],
                                     [](const auto& e, std::uint16_t g) { return e.first < g; });
          if (it == set.end() || it->first != s.g[j]) continue;
          v = &it->second;
        } else {
          std::uint16_t c2 = st.second.get(s.g[j]);
          if (k >= st.class1_count || c2 >= st.class2_count) continue;
          v = &st.cells[std::size_t(k) * st.class2_count + c2];
        }
        add_to(s.pos, i, v->f);
        add_to(s.pos, j, v->f + 4);
        next = st.second_values ? j + 1 : j;
        return true;
      }
      return false;
    }
    case Kind::kSingle:
      for (const Single& st : l.singles) {
        std::uint16_t k = st.coverage.get(a);
        // With one value per index, a covered glyph whose index has no value falls through to the
        // next subtable.
        if (k == kNone || (!st.one_value && k >= st.values.size())) continue;
        add_to(s.pos, i, st.values[st.one_value ? 0 : k].f);
        next = i + 1;
        return true;
      }
      return false;
    case Kind::kContext:
      for (const Context& c : l.contexts) {
        std::uint16_t k = c.coverage.get(a);
        if (k == kNone) continue;
        std::size_t set = c.format == 1 ? k : c.format == 2 ? c.classes[1].get(a) : 0;
        if (set >= c.sets.size()) continue;
        for (const Rule& rule : c.sets[set]) {
          int p[2], end;
          if (!match(l, c, rule, s, i, p, end)) continue;
          int matched = end - i;  // input glyphs: the two glyphs stand side by side
          for (const auto& [seq, nested] : rule.records) {
            // kNoLookup is past any vector size, so a record whose lookup could not be resolved is
            // passed over here, as is one that points beyond the matched input.
            if (seq >= matched || nested >= s.lookups.size() || depth == 0) continue;
            if (--s.ops < 0) break;
            // Where a nested lookup stopped does not matter: the walk resumes after the rule's own
            // input.
            int ignored;
            apply_here(s.lookups[nested], s, p[seq], depth - 1, ignored);
          }
          // A matching rule ends the lookup at this position even if none of its records changed
          // anything.
          next = end;
          return true;
        }
      }
      return false;
  }
  return false;
}

// One lookup over (a, b) as a shaper runs it along the text.
bool run_lookup(const std::vector<Lookup>& lookups, const Lookup& l, std::uint16_t a,
                std::uint16_t b, bool explicit_pairs, PairAdjustment& out) {
  // A pair lookup can match at position 0 alone, so the walk along the text is skipped. This path
  // also serves the kern subtables, whose `legacy` exemption is applied in apply_lookup.
  if (l.kind == Kind::kPair) return apply_lookup(l, a, b, explicit_pairs, out);
  Sim s{lookups, {a, b}, explicit_pairs, out};
  bool any = false;
  for (int i = 0; i < 2;) {
    int next = i + 1;
    bool starts = s.g[i] < l.starts.size() && l.starts[s.g[i]];
    if (starts && !skips(l, s.g[i]) && apply_here(l, s, i, kMaxNesting, next)) any = true;
    // Moves on by at least one position whatever `next` says, so the loop ends.
    i = std::max(next, i + 1);
  }
  return any;
}

void signature_key(const Lookup& l, std::uint16_t g, std::vector<std::uint16_t>& key) {
  if (l.signature.empty()) return;
  std::uint32_t s = g < l.signature.size() ? l.signature[g] : 0;
  key.push_back(std::uint16_t(s));
  key.push_back(std::uint16_t(s >> 16));
}

// Numbers the glyphs of a single or contextual lookup by what its subtables make of them
// wherever they stand (coverage, classes, glyphs its rules name): glyphs alike share a number.
// False when the pairs of distinct numbers would be past the budget (as a class subtable's cells).
bool sign_glyphs(Lookup& l, std::uint16_t num_glyphs, Budget& budget) {
  if (!budget.take(num_glyphs)) return false;
  std::vector<std::vector<std::uint16_t>> keys(num_glyphs);
  l.starts.assign(num_glyphs, false);
  // Numbers the maps in the order visited, so that the same class in two different maps gives
  // different key entries.
  std::uint16_t element = 0;
  // only the glyphs with a value of their own: the rest share the map's fallback
  // (a coverage index counts only where it picks a value)
  auto note = [&](const GlyphMap& m, bool first, bool by_index = false) {
    for (std::size_t i = 0; i < m.v.size(); ++i) {
      std::uint32_t g = m.lo + i;
      if (g >= num_glyphs || m.v[i] == m.fallback) continue;
      keys[g].push_back(element);
      // For a plain coverage being covered is enough, so the entry is 1. For classes, and for
      // coverages whose index picks a value, the number itself is kept: two glyphs in class 3 stay
      // alike, one in class 4 does not.
      keys[g].push_back(m.fallback == kNone && !by_index ? 1 : m.v[i]);
      if (first) l.starts[g] = true;
    }
    ++element;
  };
  for (const Single& st : l.singles) note(st.coverage, true, !st.one_value);
  for (const Context& c : l.contexts) {
    note(c.coverage, true);
    // Format 1 rules, and their rule sets chosen by coverage index, depend on the exact glyph, so
    // each named glyph gets its own id in the key.
    for (std::uint16_t g : c.named)
      if (g < num_glyphs) keys[g].push_back(element), keys[g].push_back(g);
    ++element;
    for (const GlyphMap& m : c.classes) note(m, false);
    for (const GlyphMap& m : c.coverages) note(m, false);
  }
  std::unordered_map<std::vector<std::uint16_t>, std::uint32_t, VecHash> ids;
  l.signature.resize(num_glyphs);
  for (std::uint32_t g = 0; g < num_glyphs; ++g)
    l.signature[g] = ids.try_emplace(std::move(keys[g]), std::uint32_t(ids.size())).first->second;
  // Distinct numbers are later tested against each other, so their square is charged: 3000 of them
  // cost 9 million entries.
  return budget.take(ids.size() * ids.size());
}

}  // namespace

struct KerningModel::Parts {
  // What is left of a program's adjustment once the shaper has zeroed the marks' advances.
  static void settle(const KerningModel& m, std::size_t p, std::uint16_t a, std::uint16_t b,
                     PairAdjustment& v) {
    // Placements stay and advances of marks go. The legacy program is left out, so kern values on
    // marks keep their advance, and fonts without marks return at once.
    if (m.marks_.empty() || p == m.legacy_program_) return;
    if (a < m.marks_.size() && m.marks_[a]) v.x_advance1 = v.y_advance1 = 0;
    if (b < m.marks_.size() && m.marks_[b]) v.x_advance2 = v.y_advance2 = 0;
  }

  static PairAdjustment adjust(const KerningModel& m, std::size_t p, std::uint16_t a,
                               std::uint16_t b, bool explicit_pairs) {
    PairAdjustment out;
    // The program's lookups add up, in program order, and marks are settled on the sum.
    for (std::uint32_t l : m.programs_[p].lookups)
      run_lookup(m.lookups_, m.lookups_[l], a, b, explicit_pairs, out);
    settle(m, p, a, b, out);
    return out;
  }

  // Appends what every lookup's class subtables (and skipping) make of `b` as a second glyph.
  static void column_key(const KerningModel& m, std::uint16_t b, std::vector<std::uint16_t>& key) {
    // Mark status is part of the key because settle treats marks differently even where all
    // classes agree.
    key.push_back(!m.marks_.empty() && b < m.marks_.size() && m.marks_[b]);
    for (const Lookup& l : m.lookups_) {
      bool skipped = !l.ignored.empty() && b < l.ignored.size() && l.ignored[b];
      // The flag goes in first and tells whether this lookup's classes follow, so a skipped glyph
      // and a glyph with classes cannot end up with the same key by shifted entries.
      key.push_back(skipped);
      if (skipped) continue;
      for (const Subtable& s : l.subtables)
        if (s.classes) key.push_back(s.second.get(b));
      signature_key(l, b, key);
    }
  }

  // Appends what every lookup's class subtables (and skipping) make of `a` as a first glyph.
  static void row_key(const KerningModel& m, std::uint16_t a, std::vector<std::uint16_t>& key) {
    key.push_back(!m.marks_.empty() && a < m.marks_.size() && m.marks_[a]);
    for (const Lookup& l : m.lookups_) {
      // Follows apply_lookup: a legacy lookup does not skip its first glyph, so its classes stay
      // in the key for marks too.
      bool skipped = !l.legacy && !l.ignored.empty() && a < l.ignored.size() && l.ignored[a];
      key.push_back(skipped);
      if (skipped) continue;
      for (const Subtable& s : l.subtables)
        if (s.classes) key.push_back(s.first.get(a));
      signature_key(l, a, key);
    }
  }

  // Whether some program adjusts (a, b); each lookup is applied once.
  static bool any_adjusts(const KerningModel& m, std::uint16_t a, std::uint16_t b,
                          bool explicit_pairs, const std::vector<std::uint32_t>* among = nullptr) {
    // With one program, summing per program gains nothing. A given `among` list takes the longer
    // path, which is limited to those lookups.
    if (m.programs_.size() == 1 && !among) return adjust(m, 0, a, b, explicit_pairs).nonzero();
    // Kept between calls to avoid an allocation for each pair tested.
    thread_local std::vector<PairAdjustment> sums;
    sums.assign(m.programs_.size(), PairAdjustment{});
    bool any = false;
    std::size_t count = among ? among->size() : m.lookups_.size();
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t li = among ? (*among)[i] : std::uint32_t(i);
      // Lookups that only contextual rules apply belong to no program and must not run on their
      // own.
      if (m.lookup_programs_[li].empty()) continue;
      PairAdjustment v;
      if (!run_lookup(m.lookups_, m.lookups_[li], a, b, explicit_pairs, v)) continue;
      for (std::uint32_t p : m.lookup_programs_[li]) sums[p] += v;
      any = true;
    }
    if (!any) return false;
    // The sums are tested rather than single lookups because they can cancel: +10 from one lookup
    // and -10 from another leave the pair unadjusted.
    for (std::size_t p = 0; p < sums.size(); ++p) {
      settle(m, p, a, b, sums[p]);
      if (sums[p].nonzero()) return true;
    }
    return false;
  }

  static bool complex(const KerningModel& m) { return m.complex_; }

  static const std::vector<std::vector<std::uint32_t>>& lookup_programs(const KerningModel& m) {
    return m.lookup_programs_;
  }

  // A lookup whose class subtables cover a first glyph, with those subtables.
  struct Active {
    std::uint32_t lookup;
    std::vector<const Subtable*> subtables;
  };
  // Done once per row key, so that class_adjusts does not look through subtables that cannot apply
  // for each group of second glyphs. It finds pair lookups only; each_row uses any_adjusts when
  // the model has others.
  static void active_lookups(const KerningModel& m, std::uint16_t a, std::vector<Active>& out) {
    for (std::uint32_t li = 0; li < m.lookups_.size(); ++li) {
      const Lookup& l = m.lookups_[li];
      if (!l.legacy && !l.ignored.empty() && a < l.ignored.size() && l.ignored[a]) continue;
      Active act{li, {}};
      for (const Subtable& s : l.subtables)
        if (s.classes && s.first.get(a) != kNone) act.subtables.push_back(&s);
      if (!act.subtables.empty()) out.push_back(std::move(act));
    }
  }

  // Whether some program adjusts (a, b) through class subtables alone.
  static bool class_adjusts(const KerningModel& m, const std::vector<Active>& active,
                            std::uint16_t a, std::uint16_t b,
                            const std::vector<std::vector<std::uint32_t>>& in_programs,
                            std::vector<PairAdjustment>& sums) {
    // `sums` must already have one entry per program; it is cleared here so that each_row can
    // reuse it.
    std::fill(sums.begin(), sums.end(), PairAdjustment{});
    bool any = false;
    for (const Active& act : active) {
      const Lookup& l = m.lookups_[act.lookup];
      if (!l.ignored.empty() && b < l.ignored.size() && l.ignored[b]) continue;
      for (const Subtable* s : act.subtables) {
        std::uint16_t c1 = s->first.get(a), c2 = s->second.get(b);
        if (c1 >= s->class1_count || c2 >= s->class2_count) continue;
        const Value16& v = s->cells[std::size_t(c1) * s->class2_count + c2];
        for (std::uint32_t p : in_programs[act.lookup]) add(sums[p], v);
        any = true;
        // The first subtable that handles the pair ends the lookup, as in apply_lookup; the break
        // leaves the next lookup free to add.
        break;
      }
    }
    if (!any) return false;
    for (std::size_t p = 0; p < sums.size(); ++p) {
      settle(m, p, a, b, sums[p]);
      if (sums[p].nonzero()) return true;
    }
    return false;
  }

  // The lookups with a subtable that covers `a` as a first glyph: the only ones that can adjust
  // a pair starting with it.
  static void covering_lookups(const KerningModel& m, std::uint16_t a,
                               std::vector<std::uint32_t>& out) {
    for (std::uint32_t li = 0; li < m.lookups_.size(); ++li) {
      // single and contextual lookups may touch any pair
      bool covers = m.lookups_[li].kind != Kind::kPair;
      for (const Subtable& s : m.lookups_[li].subtables) covers = covers || s.first.get(a) != kNone;
      if (covers) out.push_back(li);
    }
  }

  // The second glyphs that a pair list names after `a`.
  static void listed_seconds(const KerningModel& m, std::uint16_t a,
                             std::vector<std::uint16_t>& out) {
    // Glyphs come in list order for each subtable, so the result can hold repeats and ids past the
    // glyph count; callers sort, remove repeats and check the range.
    for (const Lookup& l : m.lookups_)
      for (const Subtable& s : l.subtables) {
        if (s.classes) continue;
        std::uint16_t i = s.first.get(a);
        if (i == kNone) continue;
        for (const auto& [g, v] : s.sets[i]) out.push_back(g);
      }
  }
};

namespace {


// Glyphs grouped by a key: id per glyph (-1 for glyphs left out), members per id.
struct Groups {
  std::vector<std::int32_t> id;
  std::vector<std::vector<std::uint16_t>> members;
};

template <typename KeyFn>
Groups group(std::uint16_t n, const std::vector<bool>& keep, KeyFn key) {
  // Glyphs are visited in ascending order, so members ascend and the first member, which stands
  // for its group in tests, is the lowest. An empty `keep` keeps every glyph.
  Groups g;
  g.id.assign(n, -1);
  std::unordered_map<std::vector<std::uint16_t>, std::int32_t, VecHash> ids;
  std::vector<std::uint16_t> k;
  for (std::uint32_t x = 0; x < n; ++x) {
    if (!keep.empty() && (x >= keep.size() || !keep[x])) continue;
    k.clear();
    key(std::uint16_t(x), k);
    auto [it, fresh] = ids.try_emplace(k, std::int32_t(g.members.size()));
    if (fresh) g.members.emplace_back();
    g.id[x] = it->second;
    g.members[it->second].push_back(std::uint16_t(x));
  }
  return g;
}

}  // namespace

KerningModel::KerningModel() = default;
KerningModel::~KerningModel() = default;
KerningModel::KerningModel(KerningModel&&) noexcept = default;
KerningModel& KerningModel::operator=(KerningModel&&) noexcept = default;

namespace {

// Reads the GPOS kern lookups and the language systems; false for damaged data.
struct GposRead {
  std::vector<Lookup> lookups;
  // A route without a list is a language system with no kern feature, which legacy kerning may
  // serve; an empty list means kern is present but leads to no usable lookup.
  std::vector<std::pair<KerningRoute, std::optional<std::vector<std::uint32_t>>>> routes;
};

bool read_gpos(const Face& face, std::uint16_t num_glyphs, const Gdef& gdef, Budget& budget,
               GposRead& out) {
  ByteSpan data = face.table("GPOS");
  Reader h(data);
  std::uint16_t major = h.u16();
  h.u16();
  std::uint16_t script_list = h.u16(), feature_list = h.u16(), lookup_list = h.u16();
  if (!h.ok() || major != 1) return false;
  // kern features: feature index -> lookup indices
  std::map<std::uint16_t, std::vector<std::uint16_t>> kern;
  if (!read_feature_lookups(data, feature_list, make_tag("kern"), kern)) return false;
  Reader ll(data, lookup_list);
  std::uint16_t lookup_count = lookup_list ? ll.u16() : 0;
  if (!ll.ok()) return false;
  std::map<std::uint16_t, std::uint32_t> read;  // lookup index -> position in out.lookups
  std::vector<std::uint32_t> nested;  // lookup indices that contextual rules name
  auto lookup = [&](std::uint16_t index) -> std::optional<std::uint32_t> {
    if (index >= lookup_count) return std::nullopt;  // a shaper skips it
    // Each lookup is parsed once, whoever refers to it. An out-of-range index and a damaged lookup
    // both give nothing; callers tell them apart by comparing the index with lookup_count.
    auto it = read.find(index);
    if (it != read.end()) return it->second;
    Reader lo(data, std::size_t(lookup_list) + 2 + 2 * std::size_t(index));
    std::size_t at = std::size_t(lookup_list) + lo.u16();
    Reader lr(data, at);
    std::uint16_t type = lr.u16(), flags = lr.u16(), sub_count = lr.u16();
    if (!lo.ok() || !lr.ok()) return std::nullopt;
    Lookup l;
    std::vector<std::size_t> subs;
    for (std::uint16_t k = 0; k < sub_count && lr.ok(); ++k) subs.push_back(at + lr.u16());
    // The mark filtering set follows the subtable offsets, so the offsets are collected before any
    // subtable is parsed.
    std::uint16_t set = (flags & 0x10) ? lr.u16() : 0;
    if (!lr.ok()) return std::nullopt;
    l.ignored = ignored_glyphs(gdef, flags, set, num_glyphs);
    // One bit per glyph, charged as 16-bit entries.
    if (!budget.take(l.ignored.size() / 16)) return std::nullopt;
    for (std::size_t sub_at : subs) {
      std::uint16_t sub_type = type;
      if (type == 9) {
        Reader ext(data, sub_at);
        ext.u16();
        sub_type = ext.u16();
        sub_at += ext.u32();
        if (!ext.ok()) return std::nullopt;
      }
      Kind kind = sub_type == 1 ? Kind::kSingle : sub_type == 2 ? Kind::kPair : Kind::kContext;
      if (sub_type != 1 && sub_type != 2 && sub_type != 7 && sub_type != 8) continue;
      // a lookup holds subtables of one type; others a shaper would not find
      if (l.subtables.empty() && l.singles.empty() && l.contexts.empty()) l.kind = kind;
      if (kind != l.kind) continue;
      if (kind == Kind::kPair) {
        Subtable s;
        if (!read_pair_subtable(data, sub_at, num_glyphs, s, budget)) return std::nullopt;
        l.subtables.push_back(std::move(s));
      } else if (kind == Kind::kSingle) {
        Single s;
        if (!read_single_subtable(data, sub_at, num_glyphs, s, budget)) return std::nullopt;
        l.singles.push_back(std::move(s));
      } else {
        Context c;
        if (!read_context_subtable(data, sub_at, sub_type == 8, num_glyphs, c, budget))
          return std::nullopt;
        // Nested lookups are collected, not read on the spot, so chains or loops of rules cannot
        // recurse.
        for (const auto& set : c.sets)
          for (const Rule& rule : set)
            for (const auto& record : rule.records) nested.push_back(record.second);
        l.contexts.push_back(std::move(c));
      }
    }
    std::uint32_t pos = std::uint32_t(out.lookups.size());
    out.lookups.push_back(std::move(l));
    read.emplace(index, pos);
    return pos;
  };
  // Recorded instead of returned at once, since an empty result from langsys already means no kern
  // feature. It fails the whole table at the end.
  bool damaged = false;
  LookupReach reach(kern);
  auto langsys = [&](const LanguageSystem& l) -> std::optional<std::vector<std::uint32_t>> {
    auto lookups = reach.of(l);
    if (!lookups) return std::nullopt;
    std::vector<std::uint32_t> out_lookups;
    for (std::uint16_t index : *lookups) {
      auto p = lookup(index);
      if (p) out_lookups.push_back(*p);
      else if (index < lookup_count) damaged = true;
    }
    return out_lookups;
  };
  std::vector<ScriptRecord> scripts;
  if (!read_script_list(data, script_list, scripts)) return false;
  for (const ScriptRecord& s : scripts) {
    std::string script = tag_text(s.tag);
    if (s.fallback) out.routes.push_back({{script, std::nullopt}, langsys(*s.fallback)});
    for (const LanguageSystem& l : s.languages)
      out.routes.push_back({{script, tag_text(l.tag)}, langsys(l)});
  }
  if (reach.exceeded()) return false;
  // the lookups that contextual rules apply, and theirs in turn; then rules name positions
  for (std::size_t i = 0; i < nested.size(); ++i)
    if (nested[i] < lookup_count && !lookup(std::uint16_t(nested[i]))) damaged = true;
  // Runs after the loop above has read everything reachable, because a rule can name a lookup that
  // is read later than itself. Unresolved indices become kNoLookup.
  for (Lookup& l : out.lookups)
    for (Context& c : l.contexts)
      for (auto& set : c.sets)
        for (Rule& rule : set)
          for (auto& record : rule.records) {
            auto it = record.second < lookup_count ? read.find(std::uint16_t(record.second))
                                                   : read.end();
            record.second = it == read.end() ? kNoLookup : it->second;
          }
  // Needed before any grouping: column_key and row_key see single and contextual lookups only
  // through these signatures.
  for (Lookup& l : out.lookups)
    if (l.kind != Kind::kPair && !sign_glyphs(l, num_glyphs, budget)) return false;
  return !damaged;
}

// The kern value HarfBuzz finds at byte `at` of the table; 0 past its end.
std::int16_t kern_value_at(ByteSpan data, std::size_t at) {
  Reader r(data, at);
  std::int16_t v = r.i16();
  return r.ok() ? v : 0;
}

// A class kern subtable (format 2) starting at `at`, body at `body`: class values are byte
// offsets from the subtable's start (a row's, then the value's within it; 0 for glyphs beyond
// a class table), added up to find the value.
bool read_kern_classes(ByteSpan data, std::size_t at, std::size_t body, std::uint16_t num_glyphs,
                       Subtable& out, Budget& budget) {
  Reader r(data, body);
  r.u16();  // row width
  std::uint16_t left_off = r.u16(), right_off = r.u16(), array_off = r.u16();
  if (!r.ok() || !budget.take(2u * num_glyphs)) return false;
  std::vector<std::uint16_t> offsets[2] = {std::vector<std::uint16_t>(num_glyphs, 0),
                                           std::vector<std::uint16_t>(num_glyphs, 0)};
  std::vector<std::uint16_t> distinct[2];
  for (int side = 0; side < 2; ++side) {
    Reader c(data, at + (side ? right_off : left_off));
    std::uint16_t first = c.u16(), n = c.u16();
    if (!c.ok() || !slice(data, c.pos(), 2u * n)) return false;
    for (std::uint32_t k = 0; k < n; ++k) {
      std::uint16_t v = c.u16();
      if (first + k < num_glyphs) offsets[side][first + k] = v;
    }
    // The distinct byte offsets become classes. Offsets 0, 20, 20, 40 reduce to 0, 20, 40 and give
    // the glyphs classes 0, 1, 1, 2, so the matrix has one row or column per offset, not per
    // glyph.
    distinct[side] = offsets[side];
    std::sort(distinct[side].begin(), distinct[side].end());
    distinct[side].erase(std::unique(distinct[side].begin(), distinct[side].end()),
                         distinct[side].end());
  }
  std::size_t rows = distinct[0].size(), cols = distinct[1].size();
  if (rows > 0xFFFF || cols > 0xFFFF || !budget.take(rows * cols)) return false;
  out.classes = true;
  out.class1_count = std::uint16_t(rows);
  out.class2_count = std::uint16_t(cols);
  out.cells.resize(rows * cols);
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      std::uint32_t sum = std::uint32_t(distinct[0][i]) + distinct[1][j];
      if (sum < array_off) continue;  // before the array: HarfBuzz finds nothing
      // An odd distance is rounded down to a whole value: with the array at 100 and a sum of 105,
      // the value at 104 is read.
      out.cells[i * cols + j].f[2] =
          kern_value_at(data, at + array_off + 2 * ((sum - array_off) / 2));
    }
  GlyphMap* maps[2] = {&out.first, &out.second};
  for (int side = 0; side < 2; ++side) {
    maps[side]->v.resize(num_glyphs);
    for (std::uint32_t g = 0; g < num_glyphs; ++g)
      maps[side]->v[g] = std::uint16_t(
          std::lower_bound(distinct[side].begin(), distinct[side].end(), offsets[side][g]) -
          distinct[side].begin());
  }
  return true;
}

// A kern subtable of class indices (Apple's format 3): glyphs beyond its glyph count are not
// kerned.
bool read_kern_indices(ByteSpan data, std::size_t body, std::uint16_t num_glyphs, Subtable& out,
                       Budget& budget) {
  Reader r(data, body);
  std::uint16_t glyph_count = r.u16();
  std::uint8_t value_count = r.u8(), left_count = r.u8(), right_count = r.u8();
  r.u8();  // flags
  // Four arrays follow each other: values, left classes, right classes and the index matrix. One
  // slice check over their total length covers the direct reads of `data` below.
  std::size_t values = r.pos(), left = values + 2u * value_count, right = left + glyph_count,
              index = right + glyph_count;
  std::size_t cells = std::size_t(left_count) * right_count;
  if (!r.ok() || !slice(data, values, index + cells - values) ||
      !budget.take(2u * glyph_count + cells))
    return false;
  out.classes = true;
  out.class1_count = left_count;
  out.class2_count = right_count;
  out.cells.resize(cells);
  for (std::size_t i = 0; i < cells; ++i)
    out.cells[i].f[2] = kern_value_at(data, values + 2u * data[index + i]);
  std::uint16_t n = std::min(glyph_count, num_glyphs);
  out.first.v.assign(data.begin() + left, data.begin() + left + n);
  out.second.v.assign(data.begin() + right, data.begin() + right + n);
  // 0xFFFF is beyond any right class count, so glyphs without an entry are left alone; `first` has
  // the same fallback by default.
  out.second.fallback = kNone;
  return true;
}

// The kern table's horizontal subtables (pair lists, and the class formats a shaper applies),
// one lookup each; false for damaged data. Apple's state tables set `other_formats`.
bool read_kern(const Face& face, const Gdef& gdef, std::uint16_t num_glyphs, Budget& budget,
               std::vector<Lookup>& out, bool& other_formats) {
  ByteSpan data = face.table("kern");
  Reader r(data);
  std::uint16_t version = r.u16();
  bool apple = version == 1;
  // Apple's header has a 32-bit version, of which the upper half has been read, and a 32-bit
  // count; the other has 16-bit fields.
  std::uint32_t count = apple ? (r.u16(), r.u32()) : r.u16();
  if (!r.ok()) return false;
  std::vector<bool> marks = ignored_glyphs(gdef, 0x0008, 0, num_glyphs);
  std::size_t at = r.pos();
  for (std::uint32_t i = 0; i < count && at < data.size(); ++i) {
    Reader s(data, at);
    std::uint32_t length;
    std::uint8_t format;
    bool horizontal;
    if (apple) {
      length = s.u32();
      std::uint16_t coverage = s.u16();
      s.u16();  // tuple index
      format = coverage & 0xFF;
      // The top three bits mark vertical, cross-stream and variation kerning, so horizontal
      // kerning has none of them. In the other header bit 0 has to be set and bit 2, cross-stream,
      // clear.
      horizontal = !(coverage & 0xE000);
    } else {
      s.u16();
      length = s.u16();
      std::uint16_t coverage = s.u16();
      format = coverage >> 8;
      horizontal = (coverage & 1) && !(coverage & 4);
    }
    if (!s.ok()) return false;
    std::size_t body = s.pos();
    if (format == 2 || (format == 3 && apple)) {
      // A length of 0 would leave `at` in place and the loop would read the same subtable again;
      // any length shorter than the header is refused.
      if (length < body - at) return false;
      Subtable st;
      if (horizontal) {
        bool read = format == 2 ? read_kern_classes(data, at, body, num_glyphs, st, budget)
                                : read_kern_indices(data, body, num_glyphs, st, budget);
        if (!read) return false;
        Lookup l;
        l.legacy = true;
        l.ignored = marks;
        l.subtables.push_back(std::move(st));
        out.push_back(std::move(l));
      }
      at += length;
      continue;
    }
    if (format != 0) {
      // Apple's contextual state tables are not modelled; a shaper skips other formats
      other_formats = other_formats || (apple && format == 1);
      if (length < body - at) return false;
      at += length;
      continue;
    }
    std::uint16_t n = s.u16();
    // Passes over the binary search fields; they are not needed to read all pairs.
    s.skip(6);
    if (!s.ok() || !slice(data, s.pos(), std::size_t(n) * 6) || !budget.take(n)) return false;
    Lookup l;
    l.legacy = true;
    l.ignored = marks;
    Subtable st;
    std::map<std::uint16_t, std::vector<std::pair<std::uint16_t, Value16>>> sets;
    for (std::uint16_t k = 0; k < n; ++k) {
      std::uint16_t left = s.u16(), right = s.u16();
      Value16 v;
      v.f[2] = s.i16();
      // Collected by first glyph in a map, so the subtable need not be sorted. Pairs are dropped
      // here by their first glyph alone; the users of listed seconds check the other.
      if (left < num_glyphs) sets[left].emplace_back(right, v);
    }
    // The 16-bit length of large subtables wraps; the pair count is the truth.
    at = s.pos();
    if (!horizontal || sets.empty()) continue;
    std::uint16_t lo = sets.begin()->first, hi = sets.rbegin()->first;
    st.first.lo = lo;
    st.first.v.assign(hi - lo + 1u, kNone);
    for (auto& [left, list] : sets) {
      std::stable_sort(list.begin(), list.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      // Set numbers are handed out in glyph order and stored where a coverage index would be, so a
      // pair list from kern is searched like GPOS format 1.
      st.first.v[left - lo] = std::uint16_t(st.sets.size());
      st.sets.push_back(std::move(list));
    }
    l.subtables.push_back(std::move(st));
    out.push_back(std::move(l));
  }
  return true;
}

}  // namespace

KerningModel KerningModel::read(const Face& face, std::uint16_t num_glyphs) {
  KerningModel m;
  m.num_glyphs_ = num_glyphs;
  Budget budget;
  Gdef gdef = face.has("GDEF") ? read_gdef(face, num_glyphs, budget) : Gdef{};
  GposRead gpos;
  bool gpos_ok = !face.has("GPOS") || read_gpos(face, num_glyphs, gdef, budget, gpos);
  std::vector<Lookup> legacy;
  bool other_formats = false;
  bool kern_ok =
      !face.has("kern") || read_kern(face, gdef, num_glyphs, budget, legacy, other_formats);
  // Lookups read before the damage was found are dropped, so no part of a broken GPOS is used.
  if (!gpos_ok) gpos = GposRead{};

  m.lookups_ = std::move(gpos.lookups);
  std::map<std::vector<std::uint32_t>, std::size_t> programs;  // lookups -> program
  // Language systems with the same lookup list share a program, so pairs are evaluated once for
  // them all. Two scripts that both reach lookups 0 and 3 become two routes of one program.
  auto program_of = [&](const std::vector<std::uint32_t>& lookups) {
    auto [it, added] = programs.emplace(lookups, m.programs_.size());
    if (added) m.programs_.push_back({lookups, {}});
    return it->second;
  };
  bool any_gpos_kern = false;
  bool unkerned_route = false;
  for (auto& [route, lookups] : gpos.routes) {
    std::optional<std::size_t> p;
    if (lookups) {
      any_gpos_kern = true;
      p = program_of(*lookups);
      m.programs_[*p].routes.push_back(route);
    } else {
      unkerned_route = true;
    }
    m.route_index_.emplace_back(route, p);
  }
  // legacy kern reaches text whose language system has no kern feature, and text of scripts
  // that fall back to no GPOS script at all
  bool fallback = false;
  for (const char* s : {"DFLT", "dflt", "latn"})
    for (const auto& [route, p] : m.route_index_)
      fallback = fallback || (route.script == s && !route.language);
  // Kern lookups are appended after the GPOS ones, so nested positions in rules stay valid.
  std::uint32_t first_legacy = std::uint32_t(m.lookups_.size());
  bool legacy_rules = false;
  for (const auto& l : legacy) legacy_rules = legacy_rules || !l.subtables.empty();
  if (kern_ok && legacy_rules && (unkerned_route || !fallback)) {
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < legacy.size(); ++i) ids.push_back(first_legacy + std::uint32_t(i));
    for (auto& l : legacy) m.lookups_.push_back(std::move(l));
    m.programs_.push_back({ids, {}});
    m.legacy_program_ = m.programs_.size() - 1;
    // Routes without kern features now point at the legacy program. The route with an empty script
    // stands for text whose script has no GPOS entry to fall back on.
    for (auto& [route, p] : m.route_index_)
      if (!p) {
        p = m.legacy_program_;
        m.programs_[*p].routes.push_back(route);
      }
    if (!fallback) m.programs_[*m.legacy_program_].routes.push_back({"", std::nullopt});
  }
  // GPOS counts as the source as soon as one language system has a kern feature, even if legacy
  // kerning serves others. A failed kern table is reported only when GPOS gives no kerning.
  bool gpos_kern = gpos_ok && any_gpos_kern;
  bool legacy_used = m.legacy_program_.has_value();
  if (gpos_kern)
    m.source_ = "gpos";
  else if (legacy_used)
    m.source_ = "kern";
  if (!gpos_ok && !legacy_used) m.source_ = "unreadable";
  if ((!kern_ok || (other_formats && !legacy_rules)) && !gpos_kern) m.source_ = "unreadable";
  m.marks_.assign(num_glyphs, false);
  bool any_mark = false;
  for (std::uint32_t g = 0; g < num_glyphs; ++g)
    any_mark |= m.marks_[g] = gdef.glyph_class.get(std::uint16_t(g)) == 3;
  if (!any_mark) m.marks_.clear();
  for (const Lookup& l : m.lookups_) m.complex_ = m.complex_ || l.kind != Kind::kPair;
  // The reverse of the programs' lists. Lookups that are only nested keep an empty entry, which
  // any_adjusts tests.
  m.lookup_programs_.assign(m.lookups_.size(), {});
  for (std::uint32_t p = 0; p < m.programs_.size(); ++p)
    for (std::uint32_t l : m.programs_[p].lookups) m.lookup_programs_[l].push_back(p);
  return m;
}

std::optional<std::size_t> KerningModel::program_for(
    const std::string& script, const std::optional<std::string>& language) const {
  auto find = [&](const std::string& s, const std::optional<std::string>& l)
      -> const std::pair<KerningRoute, std::optional<std::size_t>>* {
    for (const auto& r : route_index_)
      if (r.first.script == s && r.first.language == l) return &r;
    return nullptr;
  };
  auto listed = [&](const std::string& s) {
    for (const auto& r : route_index_)
      if (r.first.script == s) return true;
    return false;
  };
  std::string chosen;
  // The first script the font lists is final: a missing language falls back to that script's
  // default system, not to the next script. Asking for an unlisted language of a listed cyrl gives
  // cyrl's default, never DFLT.
  for (const std::string& s : {script, std::string("DFLT"), std::string("dflt"),
                               std::string("latn")})
    if (listed(s)) {
      chosen = s;
      break;
    }
  if (chosen.empty()) return legacy_program_;
  const auto* r = language ? find(chosen, language) : nullptr;
  if (!r) r = find(chosen, std::nullopt);
  if (!r) return legacy_program_;
  // May be empty: the script is known, but has neither a kern feature nor legacy kerning.
  return r->second;
}

PairAdjustment KerningModel::adjustment(std::size_t program, std::uint16_t first,
                                        std::uint16_t second) const {
  return Parts::adjust(*this, program, first, second, true);
}

namespace {

// For every first glyph of `keep`: calls fn(first, seconds) with the second glyphs adjusted by
// some program, class by class. `exact` decides a listed pair; `row` the pairs of one group of
// second glyphs for one group of first glyphs.
template <typename Fn>
void each_row(const KerningModel& m, const std::vector<bool>& keep, Fn fn) {
  using P = KerningModel::Parts;
  std::uint16_t n = m.num_glyphs();
  // Built once, since the grouping of second glyphs does not depend on the first.
  Groups cols = group(n, keep, [&](std::uint16_t g, auto& k) { P::column_key(m, g, k); });
  std::unordered_map<std::vector<std::uint16_t>, std::vector<std::int32_t>, VecHash> rows;
  std::vector<std::uint16_t> key, listed;
  std::vector<P::Active> active;
  const auto& in_programs = P::lookup_programs(m);
  std::vector<PairAdjustment> sums(m.programs());
  for (std::uint32_t a = 0; a < n; ++a) {
    if (!keep.empty() && (a >= keep.size() || !keep[a])) continue;
    key.clear();
    P::row_key(m, std::uint16_t(a), key);
    // Rows are cached by key, so first glyphs with equal keys share one scan of the columns. A
    // font with 200 row keys and 300 groups makes at most 60000 tests, however many glyphs it has.
    auto [it, fresh] = rows.try_emplace(key);
    if (fresh && P::complex(m)) {
      // single and contextual lookups: each group of second glyphs is run through the lookups
      for (std::size_t c = 0; c < cols.members.size(); ++c)
        if (P::any_adjusts(m, std::uint16_t(a), cols.members[c][0], false))
          it->second.push_back(std::int32_t(c));
    } else if (fresh) {
      // only the lookups whose class subtables cover `a` can adjust its pairs here
      active.clear();
      P::active_lookups(m, std::uint16_t(a), active);
      if (!active.empty())
        for (std::size_t c = 0; c < cols.members.size(); ++c)
          if (P::class_adjusts(m, active, std::uint16_t(a), cols.members[c][0], in_programs, sums))
            it->second.push_back(std::int32_t(c));
    }
    // Pair lists are not part of the row key, so listed seconds are gathered anew for each glyph,
    // and the callback corrects the class result with them.
    listed.clear();
    P::listed_seconds(m, std::uint16_t(a), listed);
    fn(std::uint16_t(a), it->second, cols, listed);
  }
}

}  // namespace

std::uint64_t KerningModel::count(const std::vector<bool>& keep) const {
  if (programs_.empty()) return 0;
  std::uint64_t total = 0;
  std::vector<std::uint32_t> covering;
  each_row(*this, keep, [&](std::uint16_t a, const std::vector<std::int32_t>& row,
                            const Groups& cols, std::vector<std::uint16_t>& listed) {
    for (std::int32_t c : row) total += cols.members[c].size();
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    if (listed.empty()) return;
    covering.clear();
    Parts::covering_lookups(*this, a, covering);
    for (std::uint16_t b : listed) {
      if (b >= num_glyphs_ || cols.id[b] < 0) continue;
      // the row's groups are those its class subtables adjust
      bool by_classes = std::binary_search(row.begin(), row.end(), cols.id[b]);
      // A listed pair was counted above if its classes adjust it, so the difference corrects the
      // total: +1 if only the list adjusts it, -1 if the list cancels it, 0 if both or neither do.
      total += int(Parts::any_adjusts(*this, a, b, true, &covering)) - int(by_classes);
    }
  });
  return total;
}

std::vector<KernPair> KerningModel::pairs(std::size_t limit) const {
  std::vector<KernPair> out;
  if (programs_.empty()) return out;
  std::vector<std::size_t> order;
  // The primary program comes first, so its value wins where programs disagree; the others only
  // supply pairs it leaves alone.
  if (auto p = primary()) order.push_back(*p);
  for (std::size_t p = 0; p < programs_.size(); ++p)
    if (order.empty() || p != order[0]) order.push_back(p);
  auto value = [&](std::uint16_t a, std::uint16_t b, bool explicit_pairs) -> std::optional<std::int32_t> {
    for (std::size_t p : order) {
      PairAdjustment v = Parts::adjust(*this, p, a, b, explicit_pairs);
      // An adjustment without x advance still makes a pair, with value 0.
      if (v.nonzero()) return v.x_advance1;
    }
    return std::nullopt;
  };
  bool full = false;
  std::vector<std::pair<std::uint16_t, std::int32_t>> line;
  each_row(*this, {}, [&](std::uint16_t a, const std::vector<std::int32_t>& row,
                          const Groups& cols, std::vector<std::uint16_t>& listed) {
    // each_row cannot be stopped, so once the limit is reached the remaining rows return here.
    if (full) return;
    line.clear();
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    // Groups in the row are adjusted by at least one program, so `v` holds a value. Listed seconds
    // are left to the next loop, which evaluates them with their lists.
    for (std::int32_t c : row) {
      // one value for the group, unless a listed pair of it differs
      auto v = value(a, cols.members[c][0], false);
      for (std::uint16_t b : cols.members[c])
        if (!std::binary_search(listed.begin(), listed.end(), b)) line.emplace_back(b, *v);
    }
    for (std::uint16_t b : listed) {
      if (b >= num_glyphs_) continue;
      if (auto v = value(a, b, true)) line.emplace_back(b, *v);
    }
    // Groups interleave their second glyphs, so the line is sorted to give pairs in (left, right)
    // order, which the table writers require.
    std::sort(line.begin(), line.end());
    for (const auto& [b, v] : line) {
      if (out.size() >= limit) {
        full = true;
        return;
      }
      out.push_back({a, b, v});
    }
  });
  return out;
}

std::vector<KernPair> KerningModel::pairs_of(std::size_t program, std::size_t limit) const {
  std::vector<KernPair> out;
  if (program >= programs_.size()) return out;
  // every pair of one program is a pair of some program
  for (const KernPair& p : pairs()) {
    if (out.size() >= limit) break;
    // The value in `p` may come from another program, so it is computed again for this one.
    PairAdjustment v = Parts::adjust(*this, program, p.left, p.right, true);
    if (v.nonzero()) out.push_back({p.left, p.right, v.x_advance1});
  }
  return out;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> first_difference(
    const KerningModel& a, const KerningModel& b, const std::vector<std::int32_t>& map,
    bool values) {
  using P = KerningModel::Parts;
  // program pairs to compare: each language system of either side, as the other picks it
  std::set<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>> pairs;
  auto routes_of = [&](const KerningModel& m) {
    std::vector<KerningRoute> out;
    for (std::size_t p = 0; p < m.programs(); ++p)
      for (const auto& r : m.routes(p)) out.push_back(r);
    out.push_back({"latn", std::nullopt});
    out.push_back({"", std::nullopt});
    return out;
  };
  for (const auto* m : {&a, &b})
    for (const auto& r : routes_of(*m)) {
      std::string script = r.script.empty() ? "Zzzz" : r.script;
      // The set removes repeats, so a hundred language systems with the same two programs cost one
      // comparison. Zzzz stands in for the empty script so that program_for takes its fallback
      // path.
      pairs.emplace(a.program_for(script, r.language), b.program_for(script, r.language));
    }
  std::uint16_t n = a.num_glyphs();
  std::vector<bool> keep(n, false);
  // Glyphs without a counterpart in `b` are left out of the comparison on both sides.
  for (std::uint32_t g = 0; g < n && g < map.size(); ++g)
    keep[g] = map[g] >= 0 && map[g] < b.num_glyphs();
  auto mapped = [&](std::uint16_t g) { return std::uint16_t(map[g]); };
  auto same = [&](const PairAdjustment& x, const PairAdjustment& y) {
    return values ? x == y : x.nonzero() == y.nonzero();
  };
  auto differ = [&](std::uint16_t l, std::uint16_t r, bool explicit_pairs) {
    for (const auto& [pa, pb] : pairs) {
      // A side without a program for the route counts as not kerning at all.
      PairAdjustment x = pa ? P::adjust(a, *pa, l, r, explicit_pairs) : PairAdjustment{};
      PairAdjustment y = pb ? P::adjust(b, *pb, mapped(l), mapped(r), explicit_pairs) : PairAdjustment{};
      if (!same(x, y)) return true;
    }
    return false;
  };
  // Groups must be alike in both fonts for one member to stand for the rest, so the keys of both
  // are joined.
  Groups cols = group(n, keep, [&](std::uint16_t g, auto& k) {
    P::column_key(a, g, k);
    k.push_back(0xFFFF);
    P::column_key(b, mapped(g), k);
  });
  std::unordered_map<std::vector<std::uint16_t>, std::vector<std::int32_t>, VecHash> rows;
  std::vector<std::uint16_t> key, listed, listed_b;
  // Lets seconds listed in `b` be expressed as glyphs of `a`; -1 marks those without a
  // counterpart.
  std::vector<std::int32_t> back(b.num_glyphs(), -1);  // glyph of b -> glyph of a
  for (std::uint32_t g = 0; g < n; ++g)
    if (keep[g]) back[map[g]] = std::int32_t(g);
  for (std::uint32_t l = 0; l < n; ++l) {
    if (!keep[l]) continue;
    key.clear();
    P::row_key(a, std::uint16_t(l), key);
    key.push_back(0xFFFF);
    P::row_key(b, mapped(std::uint16_t(l)), key);
    auto [it, fresh] = rows.try_emplace(key);
    if (fresh)
      for (std::size_t c = 0; c < cols.members.size(); ++c)
        if (differ(std::uint16_t(l), cols.members[c][0], false)) it->second.push_back(std::int32_t(c));
    // the seconds named by a pair list of either side, as glyphs of `a`
    listed.clear();
    P::listed_seconds(a, std::uint16_t(l), listed);
    listed_b.clear();
    P::listed_seconds(b, mapped(std::uint16_t(l)), listed_b);
    for (std::uint16_t g : listed_b)
      if (g < back.size() && back[g] >= 0) listed.push_back(std::uint16_t(back[g]));
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    std::optional<std::uint16_t> worst;
    // Members ascend, so the first hit is the lowest of its group and the group can be left;
    // `worst` keeps the lowest over all groups. Listed seconds are tested below.
    for (std::int32_t c : it->second)
      for (std::uint16_t r : cols.members[c])
        if (!std::binary_search(listed.begin(), listed.end(), r) &&
            differ(std::uint16_t(l), r, true) && (!worst || r < *worst)) {
          worst = r;
          break;
        }
    for (std::uint16_t r : listed)
      if (r < n && keep[r] && differ(std::uint16_t(l), r, true) && (!worst || r < *worst)) worst = r;
    // First glyphs ascend and `worst` is the lowest second, so the result is the smallest
    // differing pair, the same on each run.
    if (worst) return std::pair(std::uint16_t(l), *worst);
  }
  return std::nullopt;
}

std::vector<std::int32_t> identity_map(std::uint16_t n) {
  std::vector<std::int32_t> m(n);
  for (std::uint16_t g = 0; g < n; ++g) m[g] = g;
  return m;
}

}  // namespace cindral
