/*
 * Compares a source face with its repaired copy and turns the result into report rows. Fields the
 * repair may set are shown as plain values and decide the changed flag. Everything else is reduced
 * to short digests or tag lists with those fields masked out, so a difference there means
 * something was touched that should have stayed.
 */
#include "verbs/family_report.h"

#include <algorithm>

#include "family/face_facts.h"
#include "naming/name_table.h"
#include "util/digest.h"

namespace cindral {

namespace {

// Reads a big-endian value, so bytes 01 90 give 400. A missing or short table gives 0 instead of
// reading past its end.
std::uint16_t u16_at(ByteSpan b, std::size_t at) {
  return at + 2 <= b.size() ? std::uint16_t((b[at] << 8) | b[at + 1]) : 0;
}

// A table with the fields the repair may set blanked out, as a short digest.
std::string digest_without(ByteSpan table, std::initializer_list<std::pair<std::size_t, std::size_t>> fields) {
  // Works on a copy, so the face's own bytes stay intact. Ranges that run past the end are cut
  // off, which lets short or missing tables through.
  Bytes b(table.begin(), table.end());
  for (auto [at, len] : fields)
    for (std::size_t i = at; i < at + len && i < b.size(); ++i) b[i] = 0;
  // 16 hex digits keep 64 bits of the hash.
  return sha256_hex(b).substr(0, 16);
}

// The name records outside the planned IDs, as one digest and a count.
Json other_names(const Face& face, const std::set<std::uint16_t>& unwritten) {
  auto records = read_names(face);
  // Unreadable names give null, which equals only another null in the row comparison.
  if (!records) return nullptr;
  Bytes all;
  std::size_t count = 0;
  std::vector<const NameRecord*> kept;
  for (const auto& r : *records) {
    // A planned ID that the repair left unwritten counts as kept, so its records must match the
    // source as well.
    bool planned = std::find(std::begin(family::kFamilyNameIds), std::end(family::kFamilyNameIds),
                             r.name_id) != std::end(family::kFamilyNameIds) &&
                   !unwritten.count(r.name_id);
    if (!planned) kept.push_back(&r);
  }
  // Sorted by key so that a different record order in the rewritten name table does not change the
  // digest.
  std::sort(kept.begin(), kept.end(), [](const NameRecord* a, const NameRecord* b) {
    return std::tie(a->platform_id, a->encoding_id, a->language_id, a->name_id) <
           std::tie(b->platform_id, b->encoding_id, b->language_id, b->name_id);
  });
  for (const auto* r : kept) {
    // Five 16-bit values go before the text, the last being its length, so the bytes of one record
    // cannot be taken for the start of the next.
    for (auto v : {r->platform_id, r->encoding_id, r->language_id, r->name_id,
                   std::uint16_t(r->bytes.size())})
      all.push_back(std::uint8_t(v >> 8)), all.push_back(std::uint8_t(v));
    all.insert(all.end(), r->bytes.begin(), r->bytes.end());
    ++count;
  }
  return Json{{"records", count}, {"digest", sha256_hex(all).substr(0, 16)}};
}

// Lists tags, not contents. The three tables the repair edits and DSIG are left out, so a dropped
// signature does not count as a difference.
Json table_tags(const Face& face) {
  Json tags = Json::array();
  for (const auto& t : face.tables) {
    std::string tag = tag_text(t.tag);
    if (tag != "name" && tag != "OS/2" && tag != "head" && tag != "DSIG") tags.push_back(tag);
  }
  return tags;
}

}  // namespace

FamilyProperties family_properties(const Face& source, const Face& written,
                                   const family::PlannedFace& plan, bool woff2) {
  FamilyProperties out;
  // Only these rows set the changed flag, which the caller uses to decide on the repair note;
  // kept_row leaves it alone.
  auto changed_row = [&](const std::string& key, Json before, Json after) {
    bool same = before == after;
    out.changed = out.changed || !same;
    out.rows.push_back(Json{{"key", key}, {"before", std::move(before)},
                            {"after", std::move(after)}, {"verdict", same ? "same" : "changed"}});
  };
  auto source_names = read_names(source);
  auto written_names = read_names(written);
  for (auto id : family::kFamilyNameIds) {
    // Gives null both for an unreadable name table and for an ID with no stated text.
    auto name_of = [&](const Result<std::vector<NameRecord>>& records) -> Json {
      if (!records) return nullptr;
      auto text = stated_name(*records, id);
      return text ? Json(*text) : Json(nullptr);
    };
    changed_row("name_" + std::to_string(id), name_of(source_names), name_of(written_names));
  }
  ByteSpan os2_a = source.table("OS/2"), os2_b = written.table("OS/2");
  ByteSpan head_a = source.table("head"), head_b = written.table("head");
  changed_row("weight_class", u16_at(os2_a, 4), u16_at(os2_b, 4));
  changed_row("width_class", u16_at(os2_a, 6), u16_at(os2_b, 6));
  changed_row("fs_selection", u16_at(os2_a, 62), u16_at(os2_b, 62));
  changed_row("mac_style", u16_at(head_a, 44), u16_at(head_b, 44));

  auto kept_row = [&](const std::string& key, Json before, Json after) {
    bool same = before == after;
    out.rows.push_back(Json{{"key", key}, {"before", before}, {"after", after},
                            {"verdict", same ? "same" : "changed"}, {"preserved", same}});
  };
  // The range {4, 4} covers weight and width class in bytes 4 to 7, and {62, 2} covers
  // fsSelection; each has a row of its own above.
  kept_row("os2_preserved", digest_without(os2_a, {{4, 4}, {62, 2}}),
           digest_without(os2_b, {{4, 4}, {62, 2}}));
  // The checksum adjustment, macStyle and the flag a WOFF2 encoder sets are the repair's.
  auto head_digest = [&](ByteSpan head) {
    // The flags field starts at byte 16, so masking its high byte with 0xF7 clears bit 11. Both
    // sides are masked, so it does not matter which of them has the bit set.
    Bytes b(head.begin(), head.end());
    if (woff2 && b.size() > 17) b[16] &= 0xF7;
    return digest_without(b, {{8, 4}, {44, 2}});
  };
  kept_row("head_preserved", head_digest(head_a), head_digest(head_b));
  kept_row("nonderived_names", other_names(source, plan.unwritten), other_names(written, plan.unwritten));
  kept_row("preserved_tables", table_tags(source), table_tags(written));
  return out;
}

}  // namespace cindral
