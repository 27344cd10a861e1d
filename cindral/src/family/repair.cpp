/*
 * Turns a planned face into font bytes and checks a written copy of them. repair_face has
 * build_names merge the planned names into the font's existing records, patches the planned
 * numbers into copies of OS/2 and head, and assembles an sfnt from these and the source's other
 * tables. Notes tell the caller what was dropped or replaced on the way. verify_repaired comes
 * after that, on a face read back from the written file; it needs the same plan and the
 * RepairedFace that repair_face gave, since it compares with both.
 */
#include "family/repair.h"

#include <algorithm>
#include <set>

#include "family/face_facts.h"
#include "naming/name_table.h"

namespace cindral::family {

namespace {

bool rewritten_id(std::uint16_t id) {
  return std::find(std::begin(kFamilyNameIds), std::end(kFamilyNameIds), id) !=
         std::end(kFamilyNameIds);
}

// Big-endian, as sfnt tables store numbers. Gives 0 when the two bytes do not fit in the span.
std::uint16_t u16_at(ByteSpan b, std::size_t at) {
  return at + 2 <= b.size() ? std::uint16_t((b[at] << 8) | b[at + 1]) : 0;
}

// mac_omitted lists IDs whose planned text has no Mac Roman form; localized lists IDs that lost a
// non-English record with a different text. repair_face makes a note of each list that is not
// empty.
struct NameBuild {
  Bytes table;
  std::vector<std::uint16_t> mac_omitted, localized;
};

// Fills one map in two passes: the source records that stay, then the planned texts. A record of a
// rewritten ID that the first pass does not copy is gone, so an ID planned without a text and not
// in `untouched` leaves the table altogether.
Result<NameBuild> build_names(ByteSpan name, const std::vector<NameRecord>& records,
                              const PlannedFace& plan) {
  std::map<NameKey, Bytes> out;
  NameBuild nb;
  bool has_mac = false, symbol = false, unicode_win = false;
  std::set<std::uint16_t> mac_ids;
  std::set<std::uint16_t> localized;
  // An ID whose planned text is the one the face states now keeps every record as it is.
  std::set<std::uint16_t> untouched = plan.unwritten;
  for (auto id : kFamilyNameIds)
    if (plan.names.at(id) && stated_name(records, id) == plan.names.at(id)) untouched.insert(id);
  // A Mac pair that names the planned family and style ("Comfortaa" "Light" beside the Windows
  // "Comfortaa Light" "Regular") is a pair of its own and stays.
  auto mac_pair_record = [](const NameRecord& r) {
    return r.platform_id == 1 && r.encoding_id == 0 && r.language_id == 0 && (r.name_id == 1 || r.name_id == 2);
  };
  // Indexed by name ID, so slot 0 stays unused. A missing record leaves its slot unset, which
  // equals no string, so the pair is kept only when both halves exist and match the plan.
  std::optional<std::string> mac[3];
  for (const auto& r : records)
    if (mac_pair_record(r)) mac[r.name_id] = decode_name(r);
  bool mac_pair_kept = mac[1] == plan.family && mac[2] == plan.style;
  auto mac_kept = [&](const NameRecord& r) { return mac_pair_kept && mac_pair_record(r); };
  for (const auto& r : records) {
    if (r.platform_id == 1 && r.encoding_id == 0) has_mac = true, mac_ids.insert(r.name_id);
    if (r.platform_id == 3 && r.encoding_id == 0) symbol = true;
    if (r.platform_id == 3 && r.encoding_id == 1) unicode_win = true;
    if (!rewritten_id(r.name_id) || untouched.count(r.name_id) || mac_kept(r)) {
      // emplace keeps the first of two records that share a key.
      out.emplace(NameKey{r.platform_id, r.encoding_id, r.language_id, r.name_id},
                  Bytes(r.bytes.begin(), r.bytes.end()));
      continue;
    }
    // Platform 0 records count as English whatever their language ID. A dropped record in another
    // language is reported only when its text was not already the planned one.
    bool english = (r.platform_id == 3 && r.language_id == 0x409) ||
                   (r.platform_id == 1 && r.language_id == 0) || r.platform_id == 0;
    auto planned = plan.names.at(r.name_id);
    if (!english && (!planned || decode_name(r) != planned)) localized.insert(r.name_id);
  }
  bool mac_extended = std::any_of(mac_ids.begin(), mac_ids.end(), [](std::uint16_t id) {
    return id == 16 || id == 17 || id == 21 || id == 22;
  });
  // With symbol records and no Unicode ones, the names stay under encoding 0; with both kinds, or
  // neither, they go under encoding 1.
  std::uint16_t win_encoding = symbol && !unicode_win ? 0 : 1;
  std::set<std::uint16_t> omitted;
  for (auto id : kFamilyNameIds) {
    const auto& text = plan.names.at(id);
    if (!text || untouched.count(id)) continue;
    auto utf16 = encode_utf16be(*text);
    if (!utf16) return make_error("family_write_failed", {{"reason", "name_not_utf8"}});
    out[NameKey{3, win_encoding, 0x409, id}] = *utf16;
    // The Mac records follow: always for the basic names (IDs 1 to 6), for the typographic and
    // WWS names only when the Mac table carries some of them.
    if (has_mac && (id <= 6 || mac_extended) && !(mac_pair_kept && id <= 2)) {
      // The first pass has already left out the old Mac record, so a text that Mac Roman cannot
      // hold leaves no outdated name behind.
      if (auto m = encode_mac_roman(*text)) out[NameKey{1, 0, 0, id}] = *m;
      else omitted.insert(id);
    }
  }
  nb.mac_omitted.assign(omitted.begin(), omitted.end());
  nb.localized.assign(localized.begin(), localized.end());
  auto table = write_name_table(name, out);
  if (!table) return table.error();
  nb.table = table.take();
  return nb;
}

// Does not check the length: the caller must make sure that at + 1 lies inside b. 700 (0x02BC) is
// stored as 02 BC.
void put_u16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = std::uint8_t(v >> 8);
  b[at + 1] = std::uint8_t(v);
}

Json ids_json(const std::vector<std::uint16_t>& ids) {
  Json j = Json::array();
  for (auto i : ids) j.push_back(i);
  return j;
}

}  // namespace

Result<RepairedFace> repair_face(const Face& face, const PlannedFace& plan) {
  RepairedFace rf;
  auto records = read_names(face);
  if (!records) return records.error();
  auto names = build_names(face.table("name"), *records, plan);
  if (!names) return names.error();
  rf.name = names->table;
  ByteSpan os2 = face.table("OS/2"), head = face.table("head");
  // fsSelection, the last field patched, takes bytes 62 and 63, so 64 bytes are the least that
  // will do.
  if (os2.size() < 64) return make_error("corrupt_table", {{"table", "OS/2"}});
  if (head.size() < 54) return make_error("corrupt_table", {{"table", "head"}});
  rf.os2.assign(os2.begin(), os2.end());
  put_u16(rf.os2, 4, plan.weight_class);
  put_u16(rf.os2, 6, plan.width_class);
  put_u16(rf.os2, 62, plan.fs_selection);
  rf.head.assign(head.begin(), head.end());
  put_u16(rf.head, 44, plan.mac_style);

  // The spans of the three rewritten tables view rf's own buffers, so these must not be resized
  // before write_sfnt has run.
  std::vector<std::pair<std::uint32_t, ByteSpan>> tables;
  for (const auto& t : face.tables) {
    // A signature is made over the font's bytes and would no longer match the changed tables.
    if (t.tag == make_tag("DSIG")) {
      rf.notes.push_back(Json{{"code", "family_dsig_removed"}, {"params", Json::object()}});
      continue;
    }
    if (t.tag == make_tag("name")) tables.emplace_back(t.tag, rf.name);
    else if (t.tag == make_tag("OS/2")) tables.emplace_back(t.tag, rf.os2);
    else if (t.tag == make_tag("head")) tables.emplace_back(t.tag, rf.head);
    else tables.emplace_back(t.tag, t.data);
  }
  rf.sfnt = write_sfnt(face.flavor, tables);
  if (!names->mac_omitted.empty())
    rf.notes.push_back(Json{{"code", "family_mac_name_omitted"},
                            {"params", {{"name_ids", ids_json(names->mac_omitted)}}}});
  if (!names->localized.empty())
    rf.notes.push_back(Json{{"code", "family_localized_names_normalized"},
                            {"params", {{"name_ids", ids_json(names->localized)}}}});
  return rf;
}

std::optional<std::string> verify_repaired(const Face& source, const Face& written,
                                           const RepairedFace& repaired, const PlannedFace& plan,
                                           bool woff2) {
  // Giving both ends makes spans of different length compare unequal.
  auto same = [](ByteSpan a, ByteSpan b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); };
  std::set<std::uint32_t> expected;
  for (const auto& t : source.tables)
    if (t.tag != make_tag("DSIG")) expected.insert(t.tag);
  std::set<std::uint32_t> got;
  for (const auto& t : written.tables) got.insert(t.tag);
  if (got != expected) return "table_set";
  if (!same(written.table("name"), repaired.name)) return "name";
  if (!same(written.table("OS/2"), repaired.os2)) return "OS/2";
  Bytes head_a = head_without_adjustment(repaired.head), head_b = head_without_adjustment(written.table("head"));
  // The flags field starts at byte 16 with its high byte, so bit 11 is 0x08 there and 0xF7 clears
  // it. Both sides are masked, so it does not matter which one has it set.
  if (woff2 && head_a.size() > 17 && head_b.size() > 17) head_a[16] &= 0xF7, head_b[16] &= 0xF7;
  if (head_a != head_b) return "head";
  for (const auto& t : source.tables) {
    std::string tag = tag_text(t.tag);
    if (tag == "DSIG" || tag == "name" || tag == "OS/2" || tag == "head") continue;
    // WOFF2 can store these two in a transformed form and rebuild them, so their bytes may change;
    // the table set check above still requires them to be present.
    if (woff2 && (tag == "glyf" || tag == "loca")) continue;
    if (!same(t.data, written.table(t.tag))) return "table_" + tag;
  }
  // The names as a reader picks them.
  auto records = read_names(written);
  if (!records) return "name";
  auto source_names = read_names(source);
  for (auto id : kFamilyNameIds) {
    // The repair leaves the records of an unwritten ID alone, so what must come back is the
    // source's own name, not the planned one.
    auto want = plan.unwritten.count(id) && source_names ? best_name(*source_names, id)
                                                         : plan.names.at(id);
    if (best_name(*records, id) != want) return "name_" + std::to_string(id);
  }
  // The tables matched the repair above; this and the next line compare them with the plan itself.
  if (u16_at(written.table("OS/2"), 62) != plan.fs_selection) return "fs_selection";
  if (u16_at(written.table("head"), 44) != plan.mac_style) return "mac_style";
  return std::nullopt;
}

}  // namespace cindral::family
