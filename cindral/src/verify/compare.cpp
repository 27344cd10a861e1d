#include "verify/compare.h"

namespace cindral {

namespace {

std::string short_digest(const std::string& d) { return d.substr(0, 16); }

class Builder {
 public:
  explicit Builder(Comparison& c) : c_(c) {}

  // A property that must stay the same: a difference fails the verification.
  void kept(const std::string& key, Json before, Json after, bool same) {
    add(key, std::move(before), std::move(after), same ? "same" : "changed", same);
    if (!same && !c_.failed) c_.failed = key;
  }
  void add(const std::string& key, Json before, Json after, const std::string& verdict,
           std::optional<bool> preserved) {
    Json p{{"key", key},
           {"before", std::move(before)},
           {"after", std::move(after)},
           {"verdict", verdict}};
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
  std::multiset<std::pair<std::string, std::string>> out;
  for (const auto& r : group["records"])
    out.emplace(r["kind"].get<std::string>(),
                r["text"].is_string() ? r["text"].get<std::string>() : "");
  return out;
}

}  // namespace

Comparison compare_facts(const FaceFacts& b, const FaceFacts& a, const CompareRules& rules) {
  Comparison c;
  Builder p(c);
  p.kept("glyph_count", b.num_glyphs, a.num_glyphs, b.num_glyphs == a.num_glyphs);
  p.kept("units_per_em", b.units_per_em, a.units_per_em, b.units_per_em == a.units_per_em);
  if (rules.redraw && !b.has_glyph_names)
    p.add("glyph_order", nullptr, short_digest(a.glyph_order), "unknown", std::nullopt);
  else
    p.kept("glyph_order", short_digest(b.glyph_order), short_digest(a.glyph_order),
           b.glyph_order == a.glyph_order);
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
  p.kept("cmap", b.cmap_count, a.cmap_count, b.cmap == a.cmap && b.cmap_count == a.cmap_count);
  p.kept("vertical", vertical_json(b.vertical), vertical_json(a.vertical),
         b.vertical == a.vertical);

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

  bool hinting_same = b.hinting == a.hinting && b.hinting_digest == a.hinting_digest;
  if (b.hinting == "none" && a.hinting == "none")
    p.add("hinting", b.hinting, a.hinting, "unknown", std::nullopt);
  else if (rules.redraw)
    p.add("hinting", b.hinting, a.hinting, "note", false);
  else
    p.kept("hinting", b.hinting, a.hinting, hinting_same);

  // Every table byte for byte, except what the container rewrites.
  std::set<std::uint32_t> source_tags, kept_tags;
  bool tables_same = true, tables_dropped = false;
  for (const auto& [tag, digest] : b.tables) {
    if (rules.rewritten.count(tag)) continue;
    source_tags.insert(tag);
    auto it = a.tables.find(tag);
    bool same = it != a.tables.end() && (it->second == digest || rules.reencoded.count(tag) ||
                                         (tag == make_tag("head") && rules.head_flag_lossless &&
                                          b.head_lossless == a.head_lossless));
    if (same)
      kept_tags.insert(tag);
    else if (it == a.tables.end() && rules.dropped.count(tag))
      tables_dropped = true;
    else
      tables_same = false;
  }
  for (const auto& [tag, digest] : a.tables)
    if (!b.tables.count(tag) && !rules.rewritten.count(tag)) tables_same = false;
  if (tables_same && tables_dropped)
    p.add("preserved_tables", tag_list(source_tags), tag_list(kept_tags), "note", false);
  else
    p.kept("preserved_tables", tag_list(source_tags), tag_list(kept_tags), tables_same);

  p.kept("embedding_flags", b.fs_type, a.fs_type, b.fs_type == a.fs_type);
  if (rules.names_relinked && b.family != a.family)
    p.add("family_name", b.family, a.family, "note", false);
  else
    p.kept("family_name", b.family, a.family, b.family == a.family);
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
  if (has_cff || b.outlines == OutlineKind::kCff) {
    Json cff_before = rights_group_json(b.rights, true),
         cff_after = rights_group_json(a.rights, true);
    cff_same = cff_before == cff_after;
    // A redraw to TrueType moves CFF notices into meta BVRN: the same texts, another place.
    bool moved = rules.redraw && !cff_same;
    if (moved) {
      auto kept = notice_texts(cff_after);
      for (const auto& r : a.rights.records)
        if (r.text) kept.emplace("", *r.text);
      for (const auto& [kind, text] : notice_texts(cff_before)) {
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
    if (moved) cff_same = true;
  }
  c.rights_changed = !names_same || !cff_same;
  return c;
}

}  // namespace cindral
