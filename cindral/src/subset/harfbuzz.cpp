/*
 * Cuts a font held as a table map down to the wanted characters and glyphs with HarfBuzz, then
 * puts back the kerning that this cut leaves out. run_hb_subset does the cutting in a child
 * process: subset_here does the work there, pack flattens its outcome to bytes, and unpack
 * rebuilds it in the parent. carry_kerning comes afterwards, as it needs the finished subset and a
 * map from source glyph to new glyph, the inverse of old_gids. It settles the kern table first,
 * because the GPOS rewrite depends on whether any legacy pair is left.
 */
#include "subset/harfbuzz.h"

#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <memory>

#include "kerning/model.h"
#include "outline/table_map.h"
#include "subset/kern_routes.h"
#include "tables/layout_common.h"
#include "tables/basic.h"
#include "util/isolated.h"

namespace cindral::subset {

namespace {

// The blob borrows data's bytes instead of copying them, so data has to live as long as the face.
// It does: the initialiser list fills data before the body uses it, and members die after the
// destructor body has run.
struct HbFace {
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  Bytes data;
  explicit HbFace(const TableMap& tables) : data(outline::write_sfnt(tables)) {
    blob = hb_blob_create(reinterpret_cast<const char*>(data.data()),
                          static_cast<unsigned>(data.size()), HB_MEMORY_MODE_READONLY, nullptr,
                          nullptr);
    face = hb_face_create(blob, 0);
  }
  ~HbFace() {
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }
};

// Frees a HarfBuzz object on every return path. A null pointer is allowed, so the result of an
// *_or_fail call can be wrapped first and tested afterwards.
template <class T, void (*Destroy)(T*)>
struct Owned {
  T* p = nullptr;
  ~Owned() {
    if (p) Destroy(p);
  }
};

Error failed(const char* stage) {
  return make_error("conversion_failed", Json{{"reason", "subsetting_failed"}, {"stage", stage}});
}

void add_ranges(hb_set_t* set, const std::vector<CodeRange>& ranges) {
  for (const auto& r : ranges) hb_set_add_range(set, r.first, r.last);
}

// Clearing comes first: inverting a set that still held its default members would leave out
// exactly those.
void keep_all(hb_set_t* set) {
  hb_set_clear(set);
  hb_set_invert(set);
}

}  // namespace

// The result is ascending and free of duplicates even when ranges overlap. Asking for 0x41 to 0x43
// in a font that maps only 0x41 and 0x43 gives those two.
std::vector<std::uint32_t> mapped_characters(const TableMap& tables,
                                             const std::vector<CodeRange>& ranges) {
  HbFace f(tables);
  Owned<hb_set_t, hb_set_destroy> all{hb_set_create()}, asked{hb_set_create()};
  hb_face_collect_unicodes(f.face, all.p);
  add_ranges(asked.p, ranges);
  hb_set_intersect(asked.p, all.p);
  std::vector<std::uint32_t> out;
  // Starting from HB_SET_VALUE_INVALID makes the first hb_set_next call return the smallest
  // member.
  for (hb_codepoint_t c = HB_SET_VALUE_INVALID; hb_set_next(asked.p, &c);) out.push_back(c);
  return out;
}

namespace {

Result<HbResult> subset_here(const TableMap& tables, const HbRequest& request) {
  HbFace f(tables);
  Owned<hb_subset_input_t, hb_subset_input_destroy> input{hb_subset_input_create_or_fail()};
  if (!input.p) return failed("input");
  hb_subset_input_set_flags(input.p, HB_SUBSET_FLAGS_GLYPH_NAMES | HB_SUBSET_FLAGS_NAME_LEGACY |
                                         HB_SUBSET_FLAGS_NOTDEF_OUTLINE |
                                         HB_SUBSET_FLAGS_NO_PRUNE_UNICODE_RANGES |
                                         HB_SUBSET_FLAGS_PASSTHROUGH_UNRECOGNIZED);
  // These sets begin with every value, so names, features and scripts stay unless request.features
  // narrows the features below.
  for (auto set : {HB_SUBSET_SETS_NAME_ID, HB_SUBSET_SETS_NAME_LANG_ID,
                   HB_SUBSET_SETS_LAYOUT_FEATURE_TAG, HB_SUBSET_SETS_LAYOUT_SCRIPT_TAG})
    keep_all(hb_subset_input_set(input.p, set));
  hb_set_t* drop = hb_subset_input_set(input.p, HB_SUBSET_SETS_DROP_TABLE_TAG);
  // PCLT holds no glyph ids: it passes through unchanged
  hb_set_del(drop, HB_TAG('P', 'C', 'L', 'T'));
  // Kerning pairs name glyphs by id, so a copy that was not renumbered would kern the wrong
  // glyphs. carry_kerning adds a rebuilt table later.
  hb_set_add(drop, HB_TAG('k', 'e', 'r', 'n'));
  for (auto t : request.drop) hb_set_add(drop, t);

  hb_set_t* unicodes = hb_subset_input_unicode_set(input.p);
  if (request.unicodes) {
    add_ranges(unicodes, *request.unicodes);
  } else {
    // Characters alone would lose glyphs that no character reaches, so every glyph id is added
    // too: 3 glyphs add 0 to 2. With no glyphs, n - 1 would wrap to the largest unsigned value,
    // hence the test.
    hb_face_collect_unicodes(f.face, unicodes);
    unsigned n = hb_face_get_glyph_count(f.face);
    if (n) hb_set_add_range(hb_subset_input_glyph_set(input.p), 0, n - 1);
  }
  if (request.glyphs)
    for (auto g : *request.glyphs) hb_set_add(hb_subset_input_glyph_set(input.p), g);
  if (request.features) {
    hb_set_t* features = hb_subset_input_set(input.p, HB_SUBSET_SETS_LAYOUT_FEATURE_TAG);
    // The set holds every tag at this point, so adding the requested ones without clearing would
    // restrict nothing.
    hb_set_clear(features);
    for (auto t : *request.features) hb_set_add(features, t);
  }
  for (const auto& [tag, value] : request.pins)
    if (!hb_subset_input_pin_axis_location(input.p, f.face, tag, static_cast<float>(value)))
      return failed("pin_axis");

  Owned<hb_subset_plan_t, hb_subset_plan_destroy> plan{
      hb_subset_plan_create_or_fail(f.face, input.p)};
  if (!plan.p) return failed("plan");
  HbResult res;
  // The map goes from new id to old id. Walking new ids upwards makes the index in old_gids the
  // new id: keeping source glyphs 0, 5 and 9 gives {0, 5, 9}. New ids must run from 0 without
  // gaps, and a hole fails as "glyph_map".
  const hb_map_t* new_to_old = hb_subset_plan_new_to_old_glyph_mapping(plan.p);
  unsigned count = hb_map_get_population(new_to_old);
  for (unsigned g = 0; g < count; ++g) {
    hb_codepoint_t old = hb_map_get(new_to_old, g);
    if (old == HB_MAP_VALUE_INVALID) return failed("glyph_map");
    res.old_gids.push_back(old);
  }
  if (request.plan_only) return res;
  Owned<hb_face_t, hb_face_destroy> out{hb_subset_plan_execute_or_fail(plan.p)};
  if (!out.p) return failed("execute");
  Owned<hb_blob_t, hb_blob_destroy> blob{hb_face_reference_blob(out.p)};
  unsigned len = 0;
  const char* data = hb_blob_get_data(blob.p, &len);
  auto parsed =
      outline::read_sfnt_tables(ByteSpan(reinterpret_cast<const std::uint8_t*>(data), len));
  if (!parsed.ok()) return failed("output");
  res.tables = std::move(parsed.value());
  return res;
}

// The result as the isolated child hands it back: a stage (empty when it succeeded), the old
// glyph ids and the tables.
Bytes pack(const Result<HbResult>& r) {
  Writer w;
  // The stage must not be empty on failure, since unpack takes a zero length as success; hence the
  // fallback "output". Its length is written in one byte, which limits a stage name to 255
  // characters. A failed "plan" is packed as the byte 4 and those four letters, with nothing after
  // them.
  std::string stage = r ? "" : r.error().params.value("stage", "output");
  w.u8(static_cast<std::uint8_t>(stage.size()));
  w.bytes(ByteSpan(reinterpret_cast<const std::uint8_t*>(stage.data()), stage.size()));
  if (!r) return w.take();
  w.u32(static_cast<std::uint32_t>(r->old_gids.size()));
  for (auto g : r->old_gids) w.u32(g);
  w.u32(static_cast<std::uint32_t>(r->tables.size()));
  for (const auto& [tag, data] : r->tables) {
    w.u32(tag);
    w.u32(static_cast<std::uint32_t>(data.size()));
    w.bytes(data);
  }
  return w.take();
}

Result<HbResult> unpack(ByteSpan b) {
  Reader r(b);
  std::uint8_t n = r.u8();
  ByteSpan stage = r.bytes(n);
  if (!r.ok()) return failed("isolated");
  if (n) return failed(std::string(stage.begin(), stage.end()).c_str());
  HbResult res;
  std::uint32_t gids = r.u32();
  // Each id takes 4 bytes, so a count that the remaining bytes cannot hold is refused before the
  // loop. Dividing avoids the overflow that gids * 4 could have in 32 bits.
  if (!r.ok() || gids > r.remaining() / 4) return failed("isolated");
  for (std::uint32_t i = 0; i < gids; ++i) res.old_gids.push_back(r.u32());
  std::uint32_t count = r.u32();
  for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
    std::uint32_t tag = r.u32(), len = r.u32();
    ByteSpan data = r.bytes(len);
    if (r.ok()) res.tables[tag] = Bytes(data.begin(), data.end());
  }
  // Bytes left over mean that the two sides disagree about the layout, so they fail just like a
  // short read.
  if (!r.ok() || r.remaining()) return failed("isolated");
  return res;
}

}  // namespace

// HarfBuzz's subsetter runs in a child process: a damaged font that crashes it fails this face
// alone.
Result<HbResult> run_hb_subset(const TableMap& tables, const HbRequest& request) {
  // The outcome, errors included, has to cross as bytes because nothing the child writes to its
  // own memory reaches the parent.
  auto packed = run_isolated([&] { return pack(subset_here(tables, request)); });
  if (!packed) return failed("isolated");
  return unpack(*packed);
}

std::optional<Bytes> subset_kern(ByteSpan kern, const std::vector<std::int64_t>& new_gid) {
  Reader r(kern);
  std::uint16_t version = r.u16(), count = r.u16();
  if (!r.ok() || version != 0) return std::nullopt;
  Writer w;
  w.u16(0), w.u16(count);
  for (std::uint16_t t = 0; t < count; ++t) {
    std::size_t start = r.pos();
    r.u16();  // subtable version
    std::uint16_t length = r.u16(), coverage = r.u16();
    // The high byte of coverage is the subtable format. One subtable of another format gives up
    // the whole table, not just that subtable.
    if (!r.ok() || (coverage >> 8) != 0) return std::nullopt;
    std::uint16_t pairs = r.u16();
    r.skip(6);
    struct Pair {
      std::uint16_t left, right;
      std::int16_t value;
    };
    std::vector<Pair> kept;
    for (std::uint16_t p = 0; p < pairs; ++p) {
      std::uint16_t left = r.u16(), right = r.u16();
      std::int16_t value = r.i16();
      // A source glyph was removed when its entry is negative or lies past the end of new_gid. A
      // pair survives only if both of its glyphs do.
      if (left < new_gid.size() && right < new_gid.size() && new_gid[left] >= 0 &&
          new_gid[right] >= 0)
        kept.push_back({static_cast<std::uint16_t>(new_gid[left]),
                        static_cast<std::uint16_t>(new_gid[right]), value});
    }
    if (!r.ok()) return std::nullopt;
    // the length field of a subtable past 64 KiB wraps; its pair count is what counts
    if (length >= 14 + 6u * pairs) r.seek(start + length);
    // Shapers search pairs by binary search on left then right glyph, and renumbering may have
    // changed that order.
    std::sort(kept.begin(), kept.end(), [](const Pair& a, const Pair& b) {
      return a.left != b.left ? a.left < b.left : a.right < b.right;
    });
    // range becomes the largest power of two not above n, and selector its exponent. For n = 10
    // they are 8 and 3, so the search fields are 48, 3 and (10 - 8) * 6 = 12. With no pairs, range
    // is reset to 0 to keep the last field from going negative.
    std::uint16_t n = static_cast<std::uint16_t>(kept.size()), range = 1, selector = 0;
    while (range * 2 <= n) range *= 2, ++selector;
    if (n == 0) range = 0;
    // A subtable left without pairs is still written, so the count in the table header stays true.
    w.u16(0), w.u16(static_cast<std::uint16_t>(14 + 6 * kept.size())), w.u16(coverage);
    w.u16(n), w.u16(static_cast<std::uint16_t>(range * 6)), w.u16(selector);
    w.u16(static_cast<std::uint16_t>((n - range) * 6));
    for (const auto& p : kept) w.u16(p.left), w.u16(p.right), w.i16(p.value);
  }
  return w.take();
}

namespace {

// Whether a layout table's ScriptList holds `script`.
bool lists_script(const Face& face, const char* table, const char* script) {
  if (!face.has(table)) return false;
  ByteSpan data = face.table(table);
  Reader r(data);
  r.seek(4);
  std::size_t list = r.u16();
  std::vector<ScriptRecord> scripts;
  if (r.ok()) read_script_list(data, list, scripts);
  return std::any_of(scripts.begin(), scripts.end(),
                     [&](const ScriptRecord& s) { return s.tag == make_tag(script); });
}

}  // namespace

std::optional<Bytes> subset_legacy_kern(const TableMap& tables,
                                        const std::vector<std::int64_t>& new_gid) {
  auto kern = tables.find(outline::tag("kern"));
  if (kern == tables.end()) return std::nullopt;
  Bytes sfnt = outline::write_sfnt(tables);
  auto face = parse_sfnt(sfnt);
  if (!face) return std::nullopt;
  // If the glyph count cannot be read, the test below is skipped and the kern table is kept.
  auto n = read_num_glyphs(*face);
  // HarfBuzz shapes Hebrew text without GPOS, by the kern table, unless GPOS lists hebr
  if (n && !KerningModel::read(*face, *n).legacy_applies() && lists_script(*face, "GPOS", "hebr"))
    return std::nullopt;
  return subset_kern(kern->second, new_gid);
}

void carry_kerning(const TableMap& source, TableMap& subset,
                   const std::vector<std::int64_t>& new_gid) {
  auto kern = subset_legacy_kern(source, new_gid);
  // the pairs left in its subtables
  std::size_t pairs = 0;
  if (kern) {
    Reader r(*kern);
    r.skip(2);
    std::uint16_t tables = r.u16();
    for (std::uint16_t t = 0; t < tables && r.ok(); ++t) {
      std::size_t at = r.pos();
      r.skip(6);
      std::uint16_t n = r.u16();
      pairs += n;
      // Steps by pair count, since the length field may have wrapped: a subtable at 4 with 2 pairs
      // ends at 4 + 14 + 12 = 30.
      r.seek(at + 14 + 6 * std::size_t(n));
    }
    if (!r.ok()) pairs = 0;
  }
  // A table without pairs is not stored, and pairs > 0 then tells the GPOS step whether legacy
  // kerning exists.
  if (pairs) subset[outline::tag("kern")] = std::move(*kern);
  ByteSpan source_gpos = outline::table_span(source, outline::tag("GPOS"));
  if (source_gpos.empty()) return;
  auto gpos = gpos_keeping_kern_routes(source_gpos,
                                       outline::table_span(subset, outline::tag("GPOS")), pairs > 0);
  // No result means that the subset's own GPOS stays as it is.
  if (gpos) subset[outline::tag("GPOS")] = std::move(*gpos);
}

}  // namespace cindral::subset
