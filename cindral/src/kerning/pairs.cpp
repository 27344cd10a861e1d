#include "kerning/pairs.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "tables/basic.h"
#include "tables/layout_common.h"

namespace cindral {

namespace {

Error bad_gpos(const std::string& reason) { return corrupt_table("GPOS", reason); }

int value_size(std::uint16_t format) { return 2 * __builtin_popcount(format & 0xFF); }

// Reads a value record; gives its x advance and whether any field is set.
struct Value {
  std::int32_t x_advance = 0;
  bool nonzero = false;
};

Value read_value(Reader& r, std::uint16_t format) {
  Value v;
  for (int bit = 0; bit < 8; ++bit) {
    if (!(format & (1 << bit))) continue;
    std::int16_t f = r.i16();
    if (f != 0) v.nonzero = true;
    if (bit == 2) v.x_advance = f;
  }
  return v;
}


struct Collector {
  std::vector<std::pair<std::uint32_t, std::int32_t>> pairs;  // key left<<16|right
  bool full = false;
  void add(std::uint16_t l, std::uint16_t r, std::int32_t v) {
    if (pairs.size() >= kMaxKernPairs) {
      full = true;
      return;
    }
    pairs.emplace_back((std::uint32_t(l) << 16) | r, v);
  }
};

// One pair adjustment subtable; `taken` holds the pairs an earlier subtable of the same lookup
// already matched, which later subtables do not see.
bool read_pair_subtable(ByteSpan data, std::size_t off, std::uint16_t num_glyphs,
                        std::unordered_set<std::uint32_t>& taken, Collector& out) {
  Reader r(data, off);
  std::uint16_t format = r.u16();
  std::uint16_t cov_off = r.u16();
  std::uint16_t vf1 = r.u16(), vf2 = r.u16();
  if (!r.ok()) return false;
  std::vector<std::uint16_t> coverage;
  if (!read_coverage(data, off + cov_off, coverage)) return false;
  std::size_t record = value_size(vf1) + value_size(vf2);
  if (format == 1) {
    std::uint16_t set_count = r.u16();
    if (!r.ok()) return false;
    for (std::uint16_t i = 0; i < set_count && i < coverage.size(); ++i) {
      std::uint16_t set_off = r.u16();
      Reader s(data, off + set_off);
      std::uint16_t n = s.u16();
      for (std::uint16_t k = 0; k < n && s.ok(); ++k) {
        std::uint16_t second = s.u16();
        Value v1 = read_value(s, vf1);
        s.skip(value_size(vf2));
        std::uint32_t key = (std::uint32_t(coverage[i]) << 16) | second;
        if (s.ok() && taken.insert(key).second) out.add(coverage[i], second, v1.x_advance);
      }
      if (!s.ok() || !r.ok()) return false;
    }
    return true;
  }
  if (format != 2) return false;
  std::uint16_t cd1 = r.u16(), cd2 = r.u16(), c1_count = r.u16(), c2_count = r.u16();
  if (!r.ok()) return false;
  std::vector<std::uint16_t> class1(num_glyphs, 0), class2(num_glyphs, 0);
  if (!read_class_def(data, off + cd1, class1) || !read_class_def(data, off + cd2, class2))
    return false;
  std::size_t values_at = r.pos();
  if (!slice(data, values_at, std::size_t(c1_count) * c2_count * record)) return false;
  std::vector<std::vector<std::uint16_t>> members(c2_count);
  for (std::uint32_t g = 0; g < num_glyphs; ++g)
    if (class2[g] < c2_count) members[class2[g]].push_back(static_cast<std::uint16_t>(g));
  for (std::uint16_t left : coverage) {
    if (left >= num_glyphs) continue;
    std::uint16_t c1 = class1[left];
    if (c1 >= c1_count) continue;
    for (std::uint16_t c2 = 0; c2 < c2_count; ++c2) {
      Reader v(data, values_at + (std::size_t(c1) * c2_count + c2) * record);
      Value v1 = read_value(v, vf1);
      Value v2 = read_value(v, vf2);
      if (!v1.nonzero && !v2.nonzero) continue;
      for (std::uint16_t right : members[c2]) {
        std::uint32_t key = (std::uint32_t(left) << 16) | right;
        if (taken.insert(key).second) out.add(left, right, v1.x_advance);
        if (out.full) return true;
      }
    }
  }
  return true;
}

std::vector<KernPair> finish(Collector& c) {
  std::sort(c.pairs.begin(), c.pairs.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<KernPair> out;
  for (const auto& [key, value] : c.pairs) {
    if (!out.empty() && ((std::uint32_t(out.back().left) << 16) | out.back().right) == key) {
      out.back().value += value;  // lookups apply one after the other
      continue;
    }
    out.push_back({static_cast<std::uint16_t>(key >> 16), static_cast<std::uint16_t>(key), value});
  }
  return out;
}

// A kern table whose subtables are not all of format 0.
bool kern_has_other_formats(const Face& face) {
  if (!face.has("kern")) return false;
  ByteSpan data = face.table("kern");
  Reader r(data);
  std::uint16_t version = r.u16();
  if (version == 1) {
    r.u16();
    r.u32();
    Reader s(data, r.pos());
    s.u32();
    return s.ok() && (s.u16() & 0xFF) != 0;
  }
  r.u16();
  Reader s(data, r.pos());
  s.u32();
  return s.ok() && (s.u16() >> 8) != 0;
}

}  // namespace

Result<std::vector<KernPair>> read_gpos_pairs(const Face& face, std::uint16_t num_glyphs) {
  if (!face.has("GPOS")) return std::vector<KernPair>{};
  ByteSpan data = face.table("GPOS");
  Reader h(data);
  h.u32();  // version
  h.u16();  // script list
  std::uint16_t feature_list = h.u16(), lookup_list = h.u16();
  if (!h.ok()) return bad_gpos("truncated_header");
  std::set<std::uint16_t> lookups;
  if (feature_list) {
    Reader f(data, feature_list);
    std::uint16_t count = f.u16();
    for (std::uint16_t i = 0; i < count && f.ok(); ++i) {
      std::uint32_t tag = f.u32();
      std::uint16_t off = f.u16();
      if (tag != make_tag("kern")) continue;
      Reader ft(data, std::size_t(feature_list) + off);
      ft.u16();
      std::uint16_t n = ft.u16();
      for (std::uint16_t k = 0; k < n && ft.ok(); ++k) lookups.insert(ft.u16());
      if (!ft.ok()) return bad_gpos("feature_table");
    }
    if (!f.ok()) return bad_gpos("feature_list");
  }
  Collector out;
  if (!lookup_list) return finish(out);
  Reader l(data, lookup_list);
  std::uint16_t lookup_count = l.u16();
  if (!l.ok()) return bad_gpos("lookup_list");
  for (std::uint16_t index : lookups) {
    if (index >= lookup_count) continue;
    Reader lo(data, std::size_t(lookup_list) + 2 + 2 * std::size_t(index));
    std::size_t lookup_at = std::size_t(lookup_list) + lo.u16();
    Reader lk(data, lookup_at);
    std::uint16_t type = lk.u16();
    lk.u16();  // flags
    std::uint16_t sub_count = lk.u16();
    if (!lo.ok() || !lk.ok()) return bad_gpos("lookup_table");
    std::unordered_set<std::uint32_t> taken;
    for (std::uint16_t s = 0; s < sub_count; ++s) {
      std::size_t sub_at = lookup_at + lk.u16();
      if (!lk.ok()) return bad_gpos("lookup_table");
      std::uint16_t sub_type = type;
      if (type == 9) {
        Reader ext(data, sub_at);
        ext.u16();
        sub_type = ext.u16();
        sub_at += ext.u32();
        if (!ext.ok()) return bad_gpos("extension_subtable");
      }
      if (sub_type != 2) continue;
      if (!read_pair_subtable(data, sub_at, num_glyphs, taken, out))
        return bad_gpos("pair_subtable");
      if (out.full) return finish(out);
    }
  }
  return finish(out);
}

Result<std::vector<KernPair>> read_kern_pairs(const Face& face) {
  if (!face.has("kern")) return std::vector<KernPair>{};
  ByteSpan data = face.table("kern");
  Reader r(data);
  std::uint16_t version = r.u16();
  bool apple = version == 1;
  std::uint32_t count = apple ? (r.u16(), r.u32()) : r.u16();
  if (!r.ok()) return corrupt_table("kern", "truncated");
  Collector out;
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
      horizontal = !(coverage & 0x8000) && !(coverage & 0x4000);
    } else {
      s.u16();
      length = s.u16();
      std::uint16_t coverage = s.u16();
      format = coverage >> 8;
      horizontal = (coverage & 1) && !(coverage & 4);
    }
    if (!s.ok()) return corrupt_table("kern", "subtable_header");
    std::size_t body = s.pos();
    if (format == 0) {
      std::uint16_t n = s.u16();
      s.skip(6);
      for (std::uint16_t k = 0; k < n && s.ok(); ++k) {
        std::uint16_t left = s.u16(), right = s.u16();
        std::int16_t v = s.i16();
        if (s.ok() && horizontal) out.add(left, right, v);
      }
      if (!s.ok()) return corrupt_table("kern", "pairs_truncated");
      // The 16-bit length of large subtables wraps; the pair count is the truth.
      at = s.pos();
    } else {
      if (length < body - at) return corrupt_table("kern", "subtable_length");
      at += length;
    }
  }
  return finish(out);
}

Kerning read_kerning(const Face& face, std::uint16_t num_glyphs) {
  Kerning k;
  auto gpos = read_gpos_pairs(face, num_glyphs);
  if (gpos && !gpos->empty()) {
    k.source = "gpos";
    k.pairs = gpos.take();
    return k;
  }
  auto kern = read_kern_pairs(face);
  if (kern && !kern->empty()) {
    k.source = "kern";
    k.pairs = kern.take();
    return k;
  }
  if (!gpos || !kern || kern_has_other_formats(face)) k.source = "unreadable";
  return k;
}

}  // namespace cindral
