/*
 * Names a font container from its bytes, trying four-byte tags first, then the openings of Type 1
 * files, and last a Mac resource map. The map comes last because it has no signature and is
 * recognised only by its offsets agreeing.
 */
#include "formats/detect.h"

#include <cstring>
#include <set>

#include "sfnt/sfnt.h"

namespace cindral {

namespace {

bool starts_with(ByteSpan data, const char* text) {
  std::size_t n = std::strlen(text);
  return data.size() >= n && std::memcmp(data.data(), text, n) == 0;
}

// Resource types of a Mac resource map stored in the data fork, or none when the bytes are not
// one (dfont files keep it there).
std::set<std::uint32_t> resource_types(ByteSpan data) {
  std::set<std::uint32_t> types;
  Reader h(data);
  std::uint32_t data_off = h.u32(), map_off = h.u32(), data_len = h.u32(), map_len = h.u32();
  // The header takes 16 bytes, and a map needs 30 to reach past its type count.
  if (!h.ok() || data_off < 16 || map_len < 30) return types;
  if (!slice(data, data_off, data_len) || !slice(data, map_off, map_len)) return types;
  Reader m(data, map_off);
  // A map begins with a copy of the file header, which tells it from unrelated bytes whose offsets
  // happen to fit.
  if (m.u32() != data_off || m.u32() != map_off || m.u32() != data_len || m.u32() != map_len)
    return types;
  m.seek(map_off + 24);
  std::uint16_t type_list = m.u16();
  Reader t(data, map_off + type_list);
  std::uint16_t count = t.u16();
  if (!m.ok() || !t.ok()) return types;
  // The stored count is one less than the number of types, hence the inclusive bound.
  for (std::uint32_t i = 0; i <= count && t.ok(); ++i) {
    std::uint32_t type = t.u32();
    t.skip(4);
    if (t.ok()) types.insert(type);
  }
  return types;
}

}  // namespace

std::string detect_format(ByteSpan data) {
  Reader r(data);
  std::uint32_t tag = r.u32();
  if (!r.ok()) return "unknown";
  if (tag == kTrueTypeFlavor || tag == make_tag("true") || tag == kCffFlavor) {
    auto face = parse_sfnt(data, 0);
    // CFF outlines outweigh the tag; the tag decides when parsing fails.
    if (face && outline_kind(*face) == OutlineKind::kCff) return "otf";
    return tag == kCffFlavor ? "otf" : "ttf";
  }
  if (tag == kCollectionTag) return "ttc";
  if (tag == make_tag("wOFF")) return "woff";
  if (tag == make_tag("wOF2")) return "woff2";
  if (data[0] == 0x80 && data.size() >= 6 && (data[1] == 1 || data[1] == 2)) return "pfb";
  if (starts_with(data, "%!PS-AdobeFont") || starts_with(data, "%!FontType1")) return "pfa";
  auto types = resource_types(data);
  // The order settles mixed maps: one with both 'sfnt' and 'FOND' is a "dfont".
  if (types.count(make_tag("sfnt"))) return "dfont";
  if (types.count(make_tag("POST"))) return "lwfn";
  if (types.count(make_tag("FOND"))) return "suitcase";
  return "unknown";
}

}  // namespace cindral
