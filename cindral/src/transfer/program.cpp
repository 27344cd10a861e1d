/*
 * Turns the kerning of one face into a KerningProgram, then renders that program as JSON, counts
 * it and lists the pairs a kerning model applies. The GPOS reader has to run before the legacy
 * kern reader, because whether it stored any lookups decides which source is named and whether
 * problems in the kern table are reported. Both readers note trouble as strings in a set and carry
 * on where they can, so a damaged font gives a partial program with its gaps named instead of an
 * error. The JSON and counting functions work from the finished program and never go back to the
 * font.
 */
#include "transfer/program.h"

#include <algorithm>
#include <set>

#include "io/bytes.h"
#include "tables/layout_common.h"

namespace cindral::transfer {

namespace {

// Each of the low eight format bits stands for one 16-bit field, so 0x0004 takes 2 bytes and
// 0x0005 takes 4. Higher bits are masked off, just as read_value ignores them; the two must agree
// or the matrix size check would measure something other than what is read.
int value_size(std::uint16_t format) { return 2 * __builtin_popcount(format & 0xFF); }

// Fields are stored in bit order with absent ones left out, so each set bit must consume its two
// bytes even when the value is of no interest. Format 0x0044 reads an x advance, then one device
// offset. Failure is not reported here; callers test the reader afterwards.
ValueRecord read_value(Reader& r, std::uint16_t format) {
  ValueRecord v;
  for (int bit = 0; bit < 8; ++bit) {
    if (!(format & (1 << bit))) continue;
    std::int16_t f = r.i16();
    switch (bit) {
      case 0: v.x_placement = f; break;
      case 1: v.y_placement = f; break;
      case 2: v.x_advance = f; break;
      case 3: v.y_advance = f; break;
      default:
        // A zero offset means no device table, so only set offsets count. The offset itself is not
        // kept.
        if (f) ++v.devices;
    }
  }
  return v;
}


// One pair adjustment subtable; false for data that does not fit.
bool read_pair_subtable(ByteSpan data, std::size_t off, std::uint16_t num_glyphs,
                        PairSubtable& out, std::set<std::string>& caps) {
  Reader r(data, off);
  // Declarators in one declaration are evaluated left to right, so these reads follow the order of
  // the fields in the data.
  std::uint16_t format = r.u16(), cov_off = r.u16(), vf1 = r.u16(), vf2 = r.u16();
  if (!r.ok()) return false;
  out.format = format;
  // An unknown format is reported but is not a failure: the caller keeps the subtable with neither
  // rules nor cells and the lookup stays readable. program_json later leaves such a subtable out.
  if (format != 1 && format != 2) {
    caps.insert("gpos_pair_format_unsupported");
    return true;
  }
  std::vector<std::uint16_t> coverage;
  if (!read_coverage(data, off + cov_off, coverage)) return false;
  if (format == 1) {
    std::uint16_t set_count = r.u16();
    if (!r.ok()) return false;
    // Pair set i belongs to the i-th covered glyph, so coverage order matters. Sets beyond the end
    // of the coverage have no first glyph and are ignored.
    for (std::uint16_t i = 0; i < set_count && i < coverage.size(); ++i) {
      // Pair set offsets count from the start of the subtable, not from the offset array.
      Reader s(data, off + r.u16());
      std::uint16_t n = s.u16();
      for (std::uint16_t k = 0; k < n && s.ok(); ++k) {
        PairRule rule;
        rule.first = coverage[i];
        rule.second = s.u16();
        rule.value1 = read_value(s, vf1);
        rule.value2 = read_value(s, vf2);
        if (s.ok()) out.rules.push_back(rule);
      }
      // One damaged set rejects the subtable. The rules already collected in out go with it, since
      // the caller drops the subtable on false.
      if (!s.ok() || !r.ok()) return false;
    }
    return true;
  }
  std::uint16_t cd1 = r.u16(), cd2 = r.u16(), c1_count = r.u16(), c2_count = r.u16();
  if (!r.ok()) return false;
  // Glyphs that a class definition does not list belong to class 0, hence the zero fill.
  std::vector<std::uint16_t> class1(num_glyphs, 0), class2(num_glyphs, 0);
  if (!read_class_def(data, off + cd1, class1) || !read_class_def(data, off + cd2, class2))
    return false;
  std::size_t record = value_size(vf1) + value_size(vf2);
  std::size_t values_at = r.pos();
  // The whole matrix must lie within the data before any cell is built. With 3 first classes, 4
  // second classes and a 2-byte record, that is 24 bytes from values_at.
  if (!slice(data, values_at, std::size_t(c1_count) * c2_count * record)) return false;
  ClassMatrix& m = out.matrix;
  m.first_classes.assign(c1_count, {});
  m.second_classes.assign(c2_count, {});
  // Coverage decides which glyphs can come first, so class 0 here holds just the covered glyphs
  // without a class of their own. Glyphs whose class has no row are left out.
  for (std::uint16_t g : coverage)
    if (g < num_glyphs && class1[g] < c1_count) m.first_classes[class1[g]].push_back(g);
  // Second class 0 means every glyph not classed otherwise, so its list stays empty, yet its
  // column of cells is still read below.
  for (std::uint32_t g = 0; g < num_glyphs; ++g)
    if (class2[g] > 0 && class2[g] < c2_count) m.second_classes[class2[g]].push_back(std::uint16_t(g));
  m.cells.assign(c1_count, {});
  Reader v(data, values_at);
  // Cells are stored row by row: all second classes of first class 0, then those of first class 1.
  // The loops must keep this nesting for values to land in the right cell.
  for (std::uint16_t c1 = 0; c1 < c1_count; ++c1)
    for (std::uint16_t c2 = 0; c2 < c2_count; ++c2) {
      ValueRecord a = read_value(v, vf1), b = read_value(v, vf2);
      m.cells[c1].emplace_back(a, b);
    }
  return v.ok();
}

std::string tag4(std::uint32_t t) { return tag_text(t); }

// Fills routes and lookups from the kern features alone. A return before any lookup is stored
// leaves p.lookups empty, which the caller takes as leave to use the kern table.
void read_gpos(const Face& face, std::uint16_t num_glyphs, KerningProgram& p,
               std::set<std::string>& caps) {
  ByteSpan data = face.table("GPOS");
  Reader h(data);
  h.u32();
  std::uint16_t script_list = h.u16(), feature_list = h.u16(), lookup_list = h.u16();
  if (!h.ok()) {
    caps.insert("gpos_lookup_index_invalid");
    return;
  }
  // kern features and their lookups
  std::map<std::uint16_t, std::vector<std::uint16_t>> kern_features;
  if (!read_feature_lookups(data, feature_list, make_tag("kern"), kern_features))
    caps.insert("gpos_lookup_index_invalid");
  if (kern_features.empty()) return;

  // routes: every language system that uses a kern feature
  LookupReach reach(kern_features);
  // Adds a route only for a language system that reaches at least one kern lookup, so one without
  // kerning simply does not appear among the routes.
  auto add_route = [&](const std::string& script, std::optional<std::string> lang,
                       const LanguageSystem& l) {
    if (!l.readable) return;
    auto lookups = reach.of(l);
    if (!lookups || lookups->empty()) return;
    p.routes.push_back({script, std::move(lang), std::move(*lookups)});
  };
  std::vector<ScriptRecord> scripts;
  read_script_list(data, script_list, scripts);
  for (const ScriptRecord& s : scripts) {
    std::string script = tag4(s.tag);
    // The script's default language system is stored with no language tag, which program_json
    // turns into default_language true.
    if (s.fallback) add_route(script, std::nullopt, *s.fallback);
    for (const LanguageSystem& l : s.languages) add_route(script, tag4(l.tag), l);
  }
  if (reach.exceeded()) caps.insert("gpos_lookup_index_invalid");

  // Several features may share a lookup; the set reads each once, in ascending index order.
  // Features listing 3, 1 and 3, 5 give 1, 3, 5. Lookups that no route reaches are read too.
  std::set<std::uint16_t> used;
  for (const auto& [fi, list] : kern_features) used.insert(list.begin(), list.end());
  Reader ll(data, lookup_list);
  std::uint16_t lookup_count = lookup_list ? ll.u16() : 0;
  for (std::uint16_t index : used) {
    KernLookup lk;
    lk.index = index;
    // An index past the list still gets an entry, marked unreadable. That keeps p.lookups
    // non-empty, so the source stays "gpos" and the kern table does not step in for a broken
    // feature.
    if (index >= lookup_count) {
      caps.insert("gpos_lookup_index_invalid");
      lk.readable = false;
      p.lookups.push_back(std::move(lk));
      continue;
    }
    // The offset array follows the 2-byte count, so lookup 5 has its entry 12 bytes into the list.
    // The offset found there counts from the start of the lookup list.
    Reader lo(data, std::size_t(lookup_list) + 2 + 2 * std::size_t(index));
    std::size_t lookup_at = std::size_t(lookup_list) + lo.u16();
    Reader lr(data, lookup_at);
    lk.type = lr.u16();
    lk.flags = lr.u16();
    std::uint16_t sub_count = lr.u16();
    if (!lr.ok()) {
      caps.insert("gpos_lookup_index_invalid");
      lk.readable = false;
      p.lookups.push_back(std::move(lk));
      continue;
    }
    // IgnoreMarks is carried when both fonts class the rules' glyphs alike (the plan checks);
    // RightToLeft concerns cursive attachment only
    if (lk.flags & ~std::uint16_t(0x0009)) caps.insert("gpos_lookup_flag_unsupported");
    // Type 9 only wraps another lookup type to allow 32-bit offsets. The stored type stays 9,
    // while the subtables stored are the unwrapped ones.
    lk.extension = lk.type == 9;
    if (lk.extension) ++p.extension_lookups;
    if (lk.type != 2 && lk.type != 9) {
      caps.insert("gpos_lookup_type_unsupported");
      lk.readable = false;
      p.lookups.push_back(std::move(lk));
      continue;
    }
    for (std::uint16_t k = 0; k < sub_count && lr.ok(); ++k) {
      std::size_t sub_at = lookup_at + lr.u16();
      if (lk.extension) {
        Reader ext(data, sub_at);
        ext.u16();
        std::uint16_t inner = ext.u16();
        // The 32-bit offset counts from the extension subtable itself, so it is added to sub_at
        // rather than to the lookup's start.
        sub_at += ext.u32();
        if (!ext.ok()) {
          caps.insert("gpos_lookup_index_invalid");
          lk.readable = false;
          break;
        }
        if (inner != 2) {
          caps.insert("gpos_extension_type_unsupported");
          lk.readable = false;
          continue;
        }
      }
      PairSubtable sub;
      // A subtable that fails is skipped and the lookup marked unreadable, but its other subtables
      // are still collected.
      if (!read_pair_subtable(data, sub_at, num_glyphs, sub, caps)) {
        caps.insert("gpos_pair_format_unsupported");
        lk.readable = false;
        continue;
      }
      // Passes pairs that change nothing or only the first glyph's x advance, such as -40 with an
      // empty second record. Any other value clears advances_only and names a capability, with
      // device offsets taking precedence in the name. The subtable is kept either way.
      auto value_check = [&](const ValueRecord& a, const ValueRecord& b) {
        if (a.advance_only() && !b.nonzero()) return;
        lk.advances_only = false;
        caps.insert(a.devices || b.devices ? "gpos_device_adjustment"
                                           : "gpos_pair_format_unsupported");
      };
      for (const auto& r : sub.rules) value_check(r.value1, r.value2);
      for (const auto& row : sub.matrix.cells)
        for (const auto& [a, b] : row) value_check(a, b);
      lk.subtables.push_back(std::move(sub));
    }
    p.lookups.push_back(std::move(lk));
  }
}

// Reads both layouts of the kern table, which differ in header sizes and in where the coverage
// field keeps the format. Unsupported subtables are stored as well, marked as such.
void read_kern(const Face& face, KerningProgram& p, std::set<std::string>& caps) {
  ByteSpan data = face.table("kern");
  Reader r(data);
  std::uint16_t version = r.u16();
  bool apple = version == 1;
  // Apple's version is the 32-bit value 0x00010000, so its lower half is discarded before the
  // 32-bit count. The comma operator guarantees that order.
  std::uint32_t count = apple ? (r.u16(), r.u32()) : r.u16();
  if (!r.ok()) {
    caps.insert("legacy_kern_subtable_unsupported");
    return;
  }
  std::size_t at = r.pos();
  for (std::uint32_t i = 0; i < count && at < data.size(); ++i) {
    Reader s(data, at);
    std::uint32_t length;
    std::uint8_t format;
    bool horizontal;
    if (apple) {
      length = s.u32();
      std::uint16_t coverage = s.u16();
      s.u16();
      format = coverage & 0xFF;
      // Apple's top three bits mark vertical, cross-stream and variation data; any of them rules
      // the subtable out.
      horizontal = !(coverage & 0xE000);
    } else {
      s.u16();
      length = s.u16();
      std::uint16_t coverage = s.u16();
      format = coverage >> 8;
      // Bit 0 must be set for horizontal data, while bits 1 and 2 mark minimum values and
      // cross-stream kerning. Coverage 0x0001 passes; 0x0003 does not.
      horizontal = (coverage & 1) && !(coverage & 0x6);
    }
    std::size_t body = s.pos();
    LegacySubtable sub;
    sub.supported = s.ok() && format == 0 && horizontal;
    if (format == 0 && s.ok()) {
      std::uint16_t n = s.u16();
      // Skips the three binary search fields, which a sequential read does not need.
      s.skip(6);
      for (std::uint16_t k = 0; k < n && s.ok(); ++k) {
        PairRule rule;
        rule.first = s.u16();
        rule.second = s.u16();
        rule.value1.x_advance = s.i16();
        if (s.ok()) sub.pairs.push_back(rule);
      }
      if (!s.ok()) sub.supported = false;
      // Steps on from where the pairs ended, not by the length field, which is 16 bits wide in the
      // non-Apple layout: 10921 pairs need 14 + 6 * 10921 = 65540 bytes, more than it can hold.
      // Truncated data ends the loop instead.
      at = s.ok() ? s.pos() : data.size();
    } else {
      // The length includes the subtable header, so anything shorter than the header is damage. A
      // length of zero would otherwise leave the position where it is, so reading stops here.
      if (!s.ok() || length < body - at) {
        sub.supported = false;
        p.legacy.push_back(std::move(sub));
        caps.insert("legacy_kern_subtable_unsupported");
        break;
      }
      at += length;
    }
    if (!sub.supported) caps.insert("legacy_kern_subtable_unsupported");
    p.legacy.push_back(std::move(sub));
  }
}

Json value_json(const ValueRecord& v) {
  Json devices = Json::array();
  // Only the number of device offsets was kept, so each is shown by the same placeholder.
  for (std::uint16_t i = 0; i < v.devices; ++i) devices.push_back("device");
  return Json{{"x_placement", v.x_placement}, {"y_placement", v.y_placement},
              {"x_advance", v.x_advance}, {"y_advance", v.y_advance}, {"device_fields", devices}};
}

// Classes without members are listed too, so an entry's position matches its row or column in the
// matrix.
Json members_json(const std::vector<std::vector<std::uint16_t>>& classes) {
  Json out = Json::array();
  for (std::size_t c = 0; c < classes.size(); ++c)
    out.push_back(Json{{"class", c}, {"members", classes[c]}});
  return out;
}

}  // namespace

KerningProgram read_kerning_program(const Face& face, std::uint16_t num_glyphs) {
  KerningProgram p;
  std::set<std::string> caps;
  if (face.has("GPOS")) read_gpos(face, num_glyphs, p, caps);
  // A shaper reads the kern table only where GPOS has no kern feature: beside one, the table's
  // subtables are listed (the target's is dropped on a write) but neither counted nor carried.
  std::set<std::string> legacy_caps;
  if (face.has("kern")) read_kern(face, p, p.lookups.empty() ? caps : legacy_caps);
  bool legacy_rules = false;
  // Only a supported subtable with at least one pair makes the kern table a source; otherwise the
  // source is "none", even though capabilities may have been reported.
  for (const auto& l : p.legacy) legacy_rules = legacy_rules || (l.supported && !l.pairs.empty());
  p.source = !p.lookups.empty() ? "gpos" : legacy_rules ? "kern" : "none";
  p.capabilities.assign(caps.begin(), caps.end());
  return p;
}

Json program_json(const KerningProgram& p) {
  Json lookups = Json::array();
  for (const auto& l : p.lookups) {
    Json subs = Json::array();
    for (const auto& s : l.subtables) {
      if (s.format == 1) {
        Json records = Json::array();
        for (const auto& r : s.rules)
          records.push_back(Json{{"first", r.first}, {"second", r.second},
                                 {"value1", value_json(r.value1)},
                                 {"value2", value_json(r.value2)}});
        subs.push_back(Json{{"format", 1}, {"records", std::move(records)}});
      } else if (s.format == 2) {
        Json matrix = Json::array();
        for (const auto& row : s.matrix.cells) {
          Json cells = Json::array();
          for (const auto& [a, b] : row)
            cells.push_back(Json{{"value1", value_json(a)}, {"value2", value_json(b)}});
          matrix.push_back(std::move(cells));
        }
        subs.push_back(Json{{"format", 2},
                            {"first_classes", members_json(s.matrix.first_classes)},
                            {"second_classes", members_json(s.matrix.second_classes)},
                            {"matrix", std::move(matrix)}});
      }
    }
    lookups.push_back(Json{{"lookup_index", l.index}, {"lookup_type", l.type},
                           {"lookup_flag", l.flags}, {"extension", l.extension},
                           {"subtables", std::move(subs)}});
  }
  Json routes = Json::array();
  for (const auto& r : p.routes)
    routes.push_back(Json{{"script_tag", r.script},
                          {"language_tag", r.language ? Json(*r.language) : Json(nullptr)},
                          {"default_language", !r.language}, {"lookup_indices", r.lookups}});
  Json legacy = Json::array();
  // The conditional yields a temporary vector, which the range-for keeps alive for the whole loop.
  // With any source but "kern" the list comes out empty.
  for (const auto& l : p.source == "kern" ? p.legacy : std::vector<LegacySubtable>{}) {
    Json pairs = Json::array();
    for (const auto& r : l.pairs)
      pairs.push_back(Json{{"first", r.first}, {"second", r.second}, {"value", r.value1.x_advance}});
    legacy.push_back(Json{{"supported", l.supported}, {"pairs", std::move(pairs)}});
  }
  return Json{{"source", p.source}, {"lookups", std::move(lookups)},
              {"routes", std::move(routes)}, {"legacy_subtables", std::move(legacy)}};
}

PairMap effective_pairs(const KerningModel& kerning) {
  PairMap out;
  // one kern lookup serves every language system of the output: the pairs of Latin text
  auto primary = kerning.primary();
  // emplace keeps the first value if the same pair comes up twice.
  for (const KernPair& p : primary ? kerning.pairs_of(*primary) : kerning.pairs())
    out.emplace(std::pair(p.left, p.right), EffectivePair{p.value});
  return out;
}

ProgramCounts program_counts(const KerningProgram& p, const KerningModel& kerning) {
  ProgramCounts c;
  c.lookups = std::uint32_t(p.lookups.size());
  c.routes = std::uint32_t(p.routes.size());
  for (const auto& l : p.lookups)
    for (const auto& s : l.subtables) {
      // Rules and cells can be added without testing the format, because a format 1 subtable has
      // no cells and a format 2 one has no rules. Cells that are zero in both values are not
      // counted.
      c.explicit_rules += std::uint32_t(s.rules.size());
      for (std::size_t c1 = 0; c1 < s.matrix.cells.size(); ++c1)
        for (std::size_t c2 = 0; c2 < s.matrix.cells[c1].size(); ++c2)
          if (s.matrix.cells[c1][c2].first.nonzero() || s.matrix.cells[c1][c2].second.nonzero())
            ++c.class_cells;
    }
  if (p.source == "kern")
    for (const auto& l : p.legacy)
      if (l.supported) c.explicit_rules += std::uint32_t(l.pairs.size());
  // Caps the total at 4294967295 before narrowing, so a larger count does not wrap to a small one.
  c.effective_pairs = std::uint32_t(std::min<std::uint64_t>(kerning.count(), 0xFFFFFFFFu));
  return c;
}

Json counts_json(const ProgramCounts& c) {
  return Json{{"lookups", c.lookups}, {"explicit_rules", c.explicit_rules},
              {"class_cells", c.class_cells}, {"effective_pairs", c.effective_pairs},
              {"routes", c.routes}};
}

// Glyphs of class 0 are left out, so a glyph missing from the map is unclassed. A zero class
// definition offset or unreadable classes give an empty map, not a partial one.
std::map<std::uint16_t, std::uint16_t> read_gdef_classes(const Face& face,
                                                         std::uint16_t num_glyphs) {
  std::map<std::uint16_t, std::uint16_t> out;
  ByteSpan data = face.table("GDEF");
  Reader r(data);
  r.u32();
  std::uint16_t off = r.u16();
  if (!r.ok() || !off) return out;
  std::vector<std::uint16_t> classes(num_glyphs, 0);
  if (!read_class_def(data, off, classes)) return out;
  for (std::uint32_t g = 0; g < num_glyphs; ++g)
    if (classes[g]) out[std::uint16_t(g)] = classes[g];
  return out;
}

}  // namespace cindral::transfer
