/*
 * Weighs two sets of face facts against each other and turns them into an ordered list of report
 * properties plus one failure key. compare_facts walks the facts in a fixed order and hands each
 * to a Builder, which writes into the Comparison being returned. The rules decide which
 * differences are expected and so become notes or reported changes instead of failures. Because
 * the first failure wins, the order of the steps decides which key the caller sees. Rights stand
 * apart: their differences go into rights_changed and never into failed.
 */
#include "verify/compare.h"

#include <set>

namespace cindral {

namespace {

// Shortens digests for the report only. The verdicts are worked out on the full strings, so two
// values that look equal in the report can still be judged changed.
std::string short_digest(const std::string& d) { return d.substr(0, 16); }

class Builder {
 public:
  // Keeps a reference, so the Comparison has to outlive the builder.
  explicit Builder(Comparison& c) : c_(c) {}

  // A property that must stay the same: a difference fails the verification.
  void kept(const std::string& key, Json before, Json after, bool same) {
    add(key, std::move(before), std::move(after), same ? "same" : "changed", same);
    // Later failures still show as changed in the list, but they do not replace the first key.
    if (!same && !c_.failed) c_.failed = key;
  }
  // Leaves failed alone whatever the verdict, so a caller that wants a failure here must set it
  // itself, as the redraw branch does for the outlines.
  void add(const std::string& key, Json before, Json after, const std::string& verdict,
           std::optional<bool> preserved) {
    Json p{{"key", key},
           {"before", std::move(before)},
           {"after", std::move(after)},
           {"verdict", verdict}};
    // With nullopt the key is left out instead of written as null: such a property makes no claim
    // about whether the fact survived.
    if (preserved) p["preserved"] = *preserved;
    c_.properties.push_back(std::move(p));
  }

 private:
  Comparison& c_;
};

Json tag_list(const std::set<std::uint32_t>& tags) {
  Json j = Json::array();
  for (auto t : tags) j.push_back(tag_text(t));
  return j;
}

// The kinds and texts of a rights group, whatever their sources.
std::multiset<std::pair<std::string, std::string>> notice_texts(const Json& group) {
  // A multiset makes the order of the records irrelevant but still counts repeats. A record whose
  // text is not a string takes part with an empty text.
  std::multiset<std::pair<std::string, std::string>> out;
  for (const auto& r : group["records"])
    out.emplace(r["kind"].get<std::string>(),
                r["text"].is_string() ? r["text"].get<std::string>() : "");
  return out;
}

// Whether `after` holds the names of `before` where CFF requires them unique: a repeated name
// (and a name that .notdef must give up) followed by "." and a number, every other name as it was.
bool names_made_unique(const std::vector<std::string>& before,
                       const std::vector<std::string>& after) {
  if (before.empty() || before.size() != after.size()) return false;
  // seen collects source names to recognise repeats, out collects output names to prove them
  // unique.
  std::set<std::string> seen, out;
  for (std::size_t g = 0; g < before.size(); ++g) {
    const std::string &b = before[g], &a = after[g];
    if (!out.insert(a).second) return false;
    // For the source names .notdef, a, a the third insert fails, so that glyph counts as repeated
    // and may no longer keep its plain name.
    bool repeated = !seen.insert(b).second || (g == 0 && b != ".notdef");
    if (a == b && !repeated) continue;
    if (g == 0 && a == ".notdef") continue;
    // The length test demands at least one character after the dot. With b "a", the name "a.1" has
    // the needed 3 characters, starts with "a." and holds only digits from index 2, so it passes;
    // "a." is too short and "a.x" is no number.
    if (!repeated || a.size() < b.size() + 2 || a.compare(0, b.size() + 1, b + ".") != 0 ||
        a.find_first_not_of("0123456789", b.size() + 1) != std::string::npos)
      return false;
  }
  return true;
}

}  // namespace

Comparison compare_facts(const FaceFacts& b, const FaceFacts& a, const CompareRules& rules) {
  Comparison c;
  Builder p(c);
  p.kept("glyph_count", b.num_glyphs, a.num_glyphs, b.num_glyphs == a.num_glyphs);
  p.kept("units_per_em", b.units_per_em, a.units_per_em, b.units_per_em == a.units_per_em);
  // Source glyphs without names give a redraw nothing to compare with, hence unknown. Outside a
  // redraw the last branch applies, and renaming for uniqueness is not excused there.
  if (rules.redraw && !b.has_glyph_names)
    p.add("glyph_order", nullptr, short_digest(a.glyph_order), "unknown", std::nullopt);
  else if (rules.redraw && b.glyph_order != a.glyph_order &&
           names_made_unique(b.glyph_names, a.glyph_names))
    p.add("glyph_order", short_digest(b.glyph_order), short_digest(a.glyph_order), "note", false);
  else
    p.kept("glyph_order", short_digest(b.glyph_order), short_digest(a.glyph_order),
           b.glyph_order == a.glyph_order);
  // Redrawn outlines are not expected to give equal digests, so these are only shown and the
  // verdict rests on outlines_agree. The caller must set that from its own tolerance check, since
  // the default of true accepts any outline. Advances have no tolerance and must match exactly
  // even here.
  if (rules.redraw) {
    p.add("outline_digest", short_digest(b.outline_digest), short_digest(a.outline_digest),
          rules.outlines_agree ? "note" : "changed", false);
    if (!rules.outlines_agree && !c.failed) c.failed = "outline_digest";
    p.kept("advances", short_digest(b.advances), short_digest(a.advances),
           b.advances == a.advances);
    p.add("sidebearings", short_digest(b.sidebearings), short_digest(a.sidebearings),
          b.sidebearings == a.sidebearings ? "same"
          : rules.metrics_agree            ? "note"
                                           : "changed",
          b.sidebearings == a.sidebearings);
    if (!rules.metrics_agree && !c.failed) c.failed = "sidebearings";
  } else {
    p.kept("outline_digest", short_digest(b.outline_digest), short_digest(a.outline_digest),
           b.outline_digest == a.outline_digest);
    p.kept("advances", short_digest(b.advances), short_digest(a.advances),
           b.advances == a.advances);
    p.kept("sidebearings", short_digest(b.sidebearings), short_digest(a.sidebearings),
           b.sidebearings == a.sidebearings);
  }
  // The report shows only the counts while the digest decides, so a code point moved to another
  // glyph reads as changed with equal numbers on both sides.
  p.kept("cmap", b.cmap_count, a.cmap_count, b.cmap == a.cmap && b.cmap_count == a.cmap_count);
  p.kept("vertical", vertical_json(b.vertical), vertical_json(a.vertical),
         b.vertical == a.vertical);
  // These three values are part of what the vertical property has already compared, so a
  // difference here has failed there first and this key cannot become the failure.
  auto line = [](const VerticalMetrics& v) {
    return Json{{"ascender", v.hhea_ascender},
                {"descender", v.hhea_descender},
                {"line_gap", v.hhea_line_gap}};
  };
  p.kept("vertical_metrics", line(b.vertical), line(a.vertical),
         line(b.vertical) == line(a.vertical));
  // One side with OS/2 is enough to compare. The other side then brings its empty default, so
  // losing readable ranges counts as a change.
  if (b.has_os2 || a.has_os2)
    p.kept("unicode_coverage", b.unicode_ranges, a.unicode_ranges,
           b.unicode_ranges == a.unicode_ranges);
  else
    p.add("unicode_coverage", nullptr, nullptr, "unknown", std::nullopt);

  // Layout other than kerning: GSUB kept byte for byte, GPOS's other features kept.
  auto same_table = [&](const char* t) {
    auto x = b.tables.find(make_tag(t)), y = a.tables.find(make_tag(t));
    // Absent from both faces counts as the same, absent from just one as different.
    if (x == b.tables.end() || y == a.tables.end()) return x == b.tables.end() && y == a.tables.end();
    return x->second == y->second;
  };
  if (b.substitutions.empty() && a.substitutions.empty())
    p.add("substitutions", Json::array(), Json::array(), "unknown", std::nullopt);
  else
    p.kept("substitutions", b.substitutions, a.substitutions,
           b.substitutions == a.substitutions && same_table("GSUB"));
  // A rewritten GPOS may differ in its bytes, but its list of features other than kern must still
  // be equal.
  if (b.nonkern_positioning.empty() && a.nonkern_positioning.empty())
    p.add("nonkern_positioning", Json::array(), Json::array(), "unknown", std::nullopt);
  else
    p.kept("nonkern_positioning", b.nonkern_positioning, a.nonkern_positioning,
           b.nonkern_positioning == a.nonkern_positioning &&
               (same_table("GPOS") || rules.rewritten.count(make_tag("GPOS"))));

  // The source is part of the test, so equal pairs that are now read from another place still fail
  // unless the kerning was dropped on purpose.
  bool kerning_same = b.kerning_digest == a.kerning_digest && b.kerning.source == a.kerning.source;
  if (rules.kerning_dropped) {
    p.add("kerning_pairs", b.kerning.pairs.size(), a.kerning.pairs.size(), "changed", false);
    p.add("kerning", b.kerning.source, a.kerning.source, "changed", false);
  } else {
    p.kept("kerning_pairs", b.kerning.pairs.size(), a.kerning.pairs.size(),
           b.kerning.pairs.size() == a.kerning.pairs.size());
    if (b.kerning.source == a.kerning.source &&
        (b.kerning.source == "none" || b.kerning.source == "unreadable"))
      p.add("kerning", b.kerning.source, a.kerning.source, "unknown", std::nullopt);
    else
      p.kept("kerning", b.kerning.source, a.kerning.source, kerning_same);
  }
  p.add("kerning_source", b.kerning.source, a.kerning.source,
        b.kerning.source == a.kerning.source ? "same" : "changed", std::nullopt);
  // every source pair with its value: the pairs whose value reads back the same
  std::size_t identical = 0;
  // A merge walk that relies on both lists being sorted by left, then right glyph; unsorted lists
  // would miss matches. With (1,2)=-50 and (1,3)=-20 before, and (1,2)=-50 and (1,3)=-10 after,
  // both pairs meet but only the first adds to identical, giving 1.
  for (std::size_t i = 0, j = 0; i < b.kerning.pairs.size() && j < a.kerning.pairs.size();) {
    const KernPair &x = b.kerning.pairs[i], &y = a.kerning.pairs[j];
    if (std::pair(x.left, x.right) < std::pair(y.left, y.right))
      ++i;
    else if (std::pair(y.left, y.right) < std::pair(x.left, x.right))
      ++j;
    else
      identical += x.value == y.value, ++i, ++j;
  }
  // The after value is the number of matches, not of output pairs. It must equal both sizes, so an
  // added pair fails too: 2 source pairs all found among 3 output pairs gives 2, which is not 3.
  if (b.kerning.pairs.empty() && a.kerning.pairs.empty())
    p.add("kerning_values_identical", 0, 0, "unknown", std::nullopt);
  else if (rules.kerning_dropped)
    p.add("kerning_values_identical", b.kerning.pairs.size(), identical, "changed", false);
  else
    p.kept("kerning_values_identical", b.kerning.pairs.size(), identical,
           identical == b.kerning.pairs.size() && identical == a.kerning.pairs.size());
  // classes change only where the kerning was rewritten (compressed into classes)
  if (b.kerning_classes == 0 && a.kerning_classes == 0)
    p.add("kerning_classes", 0, 0, "unknown", std::nullopt);
  else if (rules.rewritten.count(make_tag("GPOS")) && b.kerning_classes != a.kerning_classes)
    p.add("kerning_classes", b.kerning_classes, a.kerning_classes, "note", false);
  else
    p.kept("kerning_classes", b.kerning_classes, a.kerning_classes,
           b.kerning_classes == a.kerning_classes);

  // The kind of hinting can stay the same while its programs change, so the digest is compared as
  // well.
  bool hinting_same = b.hinting == a.hinting && b.hinting_digest == a.hinting_digest;
  if (b.hinting == "none" && a.hinting == "none")
    p.add("hinting", b.hinting, a.hinting, "unknown", std::nullopt);
  else if (rules.redraw)
    p.add("hinting", b.hinting, a.hinting, "note", false);
  else
    p.kept("hinting", b.hinting, a.hinting, hinting_same);

  // The font-wide hint parameters and the glyphs' own hints; a redraw drops both.
  if (b.hint_parameters.is_null() && a.hint_parameters.is_null())
    p.add("hint_parameters", nullptr, nullptr, "unknown", std::nullopt);
  else if (rules.redraw && a.hint_parameters.is_null())
    p.add("hint_parameters", b.hint_parameters, nullptr, "note", false);
  else
    p.kept("hint_parameters", b.hint_parameters, a.hint_parameters,
           b.hint_parameters == a.hint_parameters);
  // The override stands in for the source's value in both the verdict and the report. If it says
  // stem_hints and the output has none, that is a note even without a redraw; a change to another
  // kind still fails.
  const std::string& hints_before = rules.glyph_hints_before ? *rules.glyph_hints_before : b.glyph_hints;
  if (hints_before == "none" && a.glyph_hints == "none")
    p.add("glyph_hints", hints_before, a.glyph_hints, "unknown", std::nullopt);
  else if ((rules.redraw || rules.glyph_hints_before) && a.glyph_hints == "none")
    p.add("glyph_hints", hints_before, a.glyph_hints, "note", false);
  else
    p.kept("glyph_hints", hints_before, a.glyph_hints, hints_before == a.glyph_hints);

  // Every table byte for byte, except what the container rewrites.
  std::set<std::uint32_t> source_tags, kept_tags;
  bool tables_same = true, tables_dropped = false;
  for (const auto& [tag, digest] : b.tables) {
    // Rewritten tables are left out of both reported lists, not just excused.
    if (rules.rewritten.count(tag)) continue;
    source_tags.insert(tag);
    auto it = a.tables.find(tag);
    // A reencoded table only has to be present. For head, the digest without the lossless bit is
    // accepted in place of the full one when the rules allow it.
    bool same = it != a.tables.end() && (it->second == digest || rules.reencoded.count(tag) ||
                                         (tag == make_tag("head") && rules.head_flag_lossless &&
                                          b.head_lossless == a.head_lossless));
    // A table listed in dropped is excused only when it is gone. If it is still there with other
    // bytes it reaches the last branch and fails.
    if (same)
      kept_tags.insert(tag);
    else if (it == a.tables.end() && rules.dropped.count(tag))
      tables_dropped = true;
    else
      tables_same = false;
  }
  // The loop above sees only the source's tables, so additions are caught here. An added table is
  // in neither reported list, which means the lists can be equal while the verdict is changed.
  for (const auto& [tag, digest] : a.tables)
    if (!b.tables.count(tag) && !rules.rewritten.count(tag)) tables_same = false;
  if (tables_same && tables_dropped)
    p.add("preserved_tables", tag_list(source_tags), tag_list(kept_tags), "note", false);
  else
    p.kept("preserved_tables", tag_list(source_tags), tag_list(kept_tags), tables_same);

  p.kept("embedding_flags", b.fs_type, a.fs_type, b.fs_type == a.fs_type);
  // Derived from the value just compared, so it cannot fail first. Different values may share a
  // word: 0x0000 and 0x0100 are both installable.
  p.kept("embedding_permission", embedding_permission(b.fs_type), embedding_permission(a.fs_type),
         embedding_permission(b.fs_type) == embedding_permission(a.fs_type));
  auto relinkable = [&](const std::string& key, Json before, Json after) {
    // The kept call copies its values: argument order is unspecified, so moving them in the same
    // call could compare values that were already emptied.
    if (rules.names_relinked && before != after)
      p.add(key, std::move(before), std::move(after), "note", false);
    else
      p.kept(key, before, after, before == after);
  };
  relinkable("family_name", b.family, a.family);
  relinkable("subfamily_name", b.subfamily, a.subfamily);
  // the style bits of fsSelection (italic, bold, regular) and macStyle (bold, italic)
  auto linking = [](const FaceFacts& f) {
    // Other bits are masked away: 0x00C0 gives 0x40, so a change of bit 7 alone does not show as a
    // change of style linking.
    return Json{{"fs_selection", f.fs_selection & 0x61}, {"mac_style", f.mac_style & 0x3}};
  };
  relinkable("style_linking", linking(b), linking(a));
  // Relinking does not excuse this name; it must stay as it was even when the family names
  // changed.
  p.kept("postscript_name", b.postscript_name, a.postscript_name,
         b.postscript_name == a.postscript_name);

  Json names_before = rights_group_json(b.rights, false),
       names_after = rights_group_json(a.rights, false);
  bool names_same = names_before == names_after;
  p.add("embedded_rights_names", names_before, names_after, names_same ? "same" : "changed",
        names_same);
  bool has_cff = false;
  for (const auto& r : b.rights.records) has_cff |= r.source != "name";
  for (const auto& r : a.rights.records) has_cff |= r.source != "name";
  bool cff_same = true;
  // A CFF source gets this property even when it holds no notices, so the report shows the group
  // as empty instead of leaving it out.
  if (has_cff || b.outlines == OutlineKind::kCff) {
    Json cff_before = rights_group_json(b.rights, true),
         cff_after = rights_group_json(a.rights, true);
    cff_same = cff_before == cff_after;
    // A redraw to TrueType moves CFF notices into meta BVRN: the same texts, another place.
    bool moved = rules.redraw && !cff_same;
    if (moved) {
      // The output's texts from any source join the pool under an empty kind, so a notice is found
      // wherever it ended up.
      auto kept = notice_texts(cff_after);
      for (const auto& r : a.rights.records)
        if (r.text) kept.emplace("", *r.text);
      for (const auto& [kind, text] : notice_texts(cff_before)) {
        // Only the text is searched for, not the kind, and containment is enough: "Made by A" is
        // found inside "Made by A, all rights reserved". A single notice that is not found clears
        // moved.
        bool found = false;
        // the redraw leaves out notices that a kept text already contains
        for (const auto& k : kept) found |= k.second.find(text) != std::string::npos;
        moved &= found;
      }
    }
    p.add("embedded_rights_cff", cff_before, cff_after,
          cff_same ? "same"
          : moved  ? "note"
                   : "changed",
          cff_same);
    // Has to follow the add above, which still reports the move as a note with preserved false.
    // From here on a move no longer counts towards rights_changed.
    if (moved) cff_same = true;
  }
  c.rights_changed = !names_same || !cff_same;
  return c;
}

}  // namespace cindral
