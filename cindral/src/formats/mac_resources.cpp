/*
 * Reads classic Mac resource maps and extracts the fonts and kerning they carry. read_resource_map
 * lists resources as views into the fork; read_mac_fonts copies out the font data and has
 * assemble_post_resources join 'POST' pieces into one PFB. read_fond_kerning works later on the
 * bytes of a single FOND. The fork must outlive the resource list, but not the MacFonts result.
 */
#include "formats/mac_resources.h"

#include <algorithm>

namespace cindral {
namespace {

constexpr std::uint32_t kSfnt = 0x73666e74;  // 'sfnt'
constexpr std::uint32_t kPost = 0x504f5354;  // 'POST'
constexpr std::uint32_t kFond = 0x464f4e44;  // 'FOND'

FaceError corrupt(std::string reason) {
  return face_error("corrupt_table", {{"table", "resource_map"}, {"reason", std::move(reason)}});
}

// Writes one PFB segment: the marker 0x80, the type, a four-byte little-endian length and the
// body. A body of 300 bytes gets the length bytes 2C 01 00 00.
void append_segment(Bytes& out, std::uint8_t type, ByteSpan body) {
  out.push_back(0x80);
  out.push_back(type);
  std::uint32_t n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

bool looks_like_resource_fork(ByteSpan data) {
  Reader r(data);
  std::uint32_t data_offset = r.u32(), map_offset = r.u32(), data_length = r.u32(),
                map_length = r.u32();
  if (!r.ok() || map_length < 30) return false;
  // Lengths are compared with the space left after the offset, because adding two 32-bit values
  // could wrap around and appear to fit.
  return map_offset <= data.size() && map_length <= data.size() - map_offset &&
         data_offset <= data.size() && data_length <= data.size() - data_offset;
}

FaceResult<std::vector<MacResource>> read_resource_map(ByteSpan fork) {
  Reader head(fork);
  std::uint32_t data_offset = head.u32(), map_offset = head.u32(), data_length = head.u32(),
                map_length = head.u32();
  if (!head.ok()) return corrupt("truncated_header");
  auto map = slice(fork, map_offset, map_length);
  auto data = slice(fork, data_offset, data_length);
  if (!map || !data) return corrupt("header_offsets");
  Reader m(*map);
  // Skips the copy of the file header and the fields used by the system in memory; the two list
  // offsets follow.
  m.seek(24);
  std::uint16_t type_list = m.u16();
  std::uint16_t name_list = m.u16();
  if (!m.ok() || type_list > map->size()) return corrupt("map_header");
  Reader types(*map, type_list);
  // Stored as one less than the count. The cast back to 16 bits turns 0xFFFF into 0, so an empty
  // map yields no types.
  std::uint32_t type_count = static_cast<std::uint16_t>(types.u16() + 1);
  if (!types.ok()) return corrupt("type_list");
  std::vector<MacResource> out;
  for (std::uint32_t t = 0; t < type_count; ++t) {
    std::uint32_t type = types.u32();
    // Widened here instead of wrapped, so 0xFFFF means 65536 references; times 12 that still fits
    // in 32 bits.
    std::uint32_t count = types.u16() + 1u;
    std::uint16_t refs = types.u16();
    if (!types.ok()) return corrupt("type_list");
    // Reference lists are located from the start of the type list, not from the start of the map.
    std::size_t ref_start = std::size_t(type_list) + refs;
    if (ref_start > map->size() || count * 12 > map->size() - ref_start) return corrupt("ref_list");
    // every reference takes 12 bytes of its own in a real map; more mean shared reference lists
    if (out.size() + count > map->size() / 12) return corrupt("ref_list");
    Reader ref(*map, ref_start);
    for (std::uint32_t k = 0; k < count; ++k) {
      MacResource res;
      res.type = type;
      res.id = ref.i16();
      std::uint16_t name_offset = ref.u16();
      res.attributes = ref.u8();
      std::uint32_t offset = ref.u24();
      ref.skip(4);
      if (!ref.ok()) return corrupt("ref_list");
      // Resource offsets count from the data section, where a four-byte length precedes the
      // content.
      Reader body(*data);
      body.seek(offset);
      std::uint32_t length = body.u32();
      if (!body.ok() || length > body.remaining()) return corrupt("resource_data");
      res.data = body.bytes(length);
      // 0xffff marks a resource without a name; other offsets lead to a length byte followed by
      // the text.
      if (name_offset != 0xffff) {
        Reader name(*map);
        name.seek(std::size_t(name_list) + name_offset);
        std::uint8_t len = name.u8();
        ByteSpan text = name.bytes(len);
        if (!name.ok()) return corrupt("name_list");
        res.name = std::string(text.begin(), text.end());
      }
      out.push_back(std::move(res));
    }
  }
  return out;
}

FaceResult<Bytes> assemble_post_resources(const std::vector<MacResource>& posts) {
  std::vector<const MacResource*> order;
  for (const MacResource& r : posts) order.push_back(&r);
  // Sorting pointers leaves the caller's list alone, and the stable sort keeps map order among
  // equal ids.
  std::stable_sort(order.begin(), order.end(),
                   [](const MacResource* a, const MacResource* b) { return a->id < b->id; });
  Bytes out;
  Bytes pending;
  std::uint8_t pending_type = 0;
  // Neighbouring resources of one type are gathered in pending and written as a single segment;
  // types 1, 1, 2, 2, 1 give three segments.
  auto flush = [&] {
    if (pending_type) append_segment(out, pending_type, pending);
    pending.clear();
    pending_type = 0;
  };
  for (const MacResource* r : order) {
    // The first byte is the type and the second is skipped, so the data proper starts at offset 2.
    if (r->data.size() < 2) return face_error("rebuild_failed", {{"reason", "post_resource"}});
    std::uint8_t kind = r->data[0];
    ByteSpan body = r->data.subspan(2);
    if (kind == 0) continue;
    // Ends the font; resources with higher ids are not looked at.
    if (kind == 3 || kind == 5) break;
    if (kind != 1 && kind != 2) return face_error("rebuild_failed", {{"reason", "post_resource"}});
    if (kind != pending_type) flush();
    pending_type = kind;
    if (kind == 1) {
      // Text segments change Mac line ends to line feeds. Binary segments are copied as they are,
      // because a byte of 13 there is data.
      for (std::uint8_t c : body) pending.push_back(c == '\r' ? '\n' : c);
    } else {
      pending.insert(pending.end(), body.begin(), body.end());
    }
  }
  // The last run is still pending here; without this a font of one segment would look empty below.
  flush();
  if (out.empty()) return face_error("rebuild_failed", {{"reason", "post_resource"}});
  // The end marker has no length field, so append_segment cannot write it.
  out.push_back(0x80);
  out.push_back(3);
  return out;
}

FaceResult<std::vector<MacKernPair>> read_fond_kerning(ByteSpan fond, std::uint16_t style) {
  auto damaged = [](const char* reason) {
    return face_error("corrupt_table", {{"table", "FOND"}, {"reason", reason}});
  };
  Reader head(fond);
  head.seek(20);
  std::uint32_t kern_offset = head.u32();
  head.seek(50);
  std::uint16_t version = head.u16();
  if (!head.ok()) return damaged("header");
  std::vector<MacKernPair> pairs;
  if (kern_offset == 0) return pairs;
  if (kern_offset >= fond.size()) return damaged("kerning_offset");
  Reader r(fond, kern_offset);
  // Also stored less one: -1 means no subtables.
  int entries = r.i16() + 1;
  if (!r.ok()) return damaged("kerning_table");
  for (int e = 0; e < entries; ++e) {
    std::uint16_t entry_style = r.u16();
    std::uint16_t count = r.u16();
    if (!r.ok() || std::size_t(count) * 4 > r.remaining()) return damaged("kerning_table");
    for (std::uint16_t i = 0; i < count; ++i) {
      MacKernPair p;
      p.first = r.u8();
      p.second = r.u8();
      std::uint16_t raw = r.u16();
      double units;
      // In older versions 0x8010 has magnitude 16 and 0xFFEF has 32751, whose complement is 16.
      // Both give -16, or about -0.0039 em.
      if (version >= 2 || !(raw & 0x8000)) {
        units = static_cast<std::int16_t>(raw);
      } else {
        int magnitude = raw & 0x7fff;
        units = -std::min(magnitude, 0x7fff - magnitude);
      }
      p.value = units / 4096.0;
      // Pairs of other styles are read as well, since that moves the reader on to the next
      // subtable.
      if (entry_style == style) pairs.push_back(p);
    }
    // The first subtable of the style wins.
    if (entry_style == style) break;
  }
  return pairs;
}

FaceResult<MacFonts> read_mac_fonts(ByteSpan fork) {
  auto resources = read_resource_map(fork);
  if (!resources) return resources.error();
  MacFonts fonts;
  std::vector<MacResource> posts;
  // The fonts are copied out of the fork; references that point again and again at the same
  // data would multiply it, which no real file does.
  std::size_t copied = 0;
  for (const MacResource& r : resources.value())
    if (r.type == kSfnt || r.type == kPost || r.type == kFond) copied += r.data.size();
  if (copied > fork.size()) return corrupt("shared_data");
  for (const MacResource& r : resources.value()) {
    if (r.type == kSfnt) fonts.sfnts.push_back({r.id, r.name, Bytes(r.data.begin(), r.data.end())});
    if (r.type == kPost) posts.push_back(r);
    if (r.type == kFond && r.name) fonts.families.push_back(*r.name);
    if (r.type == kFond) fonts.fonds.push_back({r.id, r.name, Bytes(r.data.begin(), r.data.end())});
  }
  // Joined only after the loop, because the segments depend on the id order of the whole set.
  if (!posts.empty()) {
    auto pfb = assemble_post_resources(posts);
    if (!pfb) return pfb.error();
    fonts.type1 = std::move(pfb.value());
  }
  if (fonts.sfnts.empty() && !fonts.type1) return face_error("missing_outlines");
  return fonts;
}

}  // namespace cindral
