/*
 * Parses single fonts and collections into faces and writes them back. A parsed face holds views
 * into the file, not copies, so the file's bytes must outlive it. parse_faces handles both kinds
 * of file and calls parse_sfnt for each face. The writers sort each directory by tag, as lookups
 * in a font expect, and fill in offsets and checksums after the data has been placed.
 */
#include "sfnt/sfnt.h"

#include <algorithm>
#include <optional>
#include <set>

namespace cindral {

namespace {

constexpr std::size_t kMaxTables = 4096;
constexpr std::uint32_t kMaxFaces = 10000;

Error corrupt(const std::string& table, const std::string& reason) {
  return make_error("corrupt_table", Json{{"table", table}, {"reason", reason}});
}

// The lists are built on first use and live until the program ends, so the returned reference
// stays valid. Any flavor other than kCffFlavor gets the TrueType order.
const std::vector<std::uint32_t>& order_for(std::uint32_t flavor) {
  static const std::vector<std::uint32_t> truetype = [] {
    std::vector<std::uint32_t> v;
    for (const char* t :
         {"head", "hhea", "maxp", "OS/2", "hmtx", "LTSH", "VDMX", "hdmx", "cmap", "fpgm",
          "prep", "cvt ", "loca", "glyf", "kern", "name", "post", "gasp", "PCLT", "DSIG"})
      v.push_back(make_tag(t));
    return v;
  }();
  static const std::vector<std::uint32_t> cff = [] {
    std::vector<std::uint32_t> v;
    for (const char* t : {"head", "hhea", "maxp", "OS/2", "name", "cmap", "post", "CFF ", "CFF2"})
      v.push_back(make_tag(t));
    return v;
  }();
  return flavor == kCffFlavor ? cff : truetype;
}

void write_directory_header(Writer& w, std::uint32_t flavor, std::size_t count) {
  std::uint16_t n = static_cast<std::uint16_t>(count);
  // Finds the largest power of two within n for the binary search fields: 20 tables give power 16
  // and selector 4, written as 256, 4 and 64.
  std::uint16_t power = 1, selector = 0;
  while (power * 2 <= n) {
    power *= 2;
    ++selector;
  }
  w.u32(flavor);
  w.u16(n);
  w.u16(static_cast<std::uint16_t>(power * 16));
  w.u16(selector);
  w.u16(static_cast<std::uint16_t>(n * 16 - power * 16));
}

// Table order for the data area: the recommended tags first, the rest by tag.
std::vector<std::size_t> data_order(std::uint32_t flavor,
                                    const std::vector<std::pair<std::uint32_t, ByteSpan>>& tables) {
  const auto& order = order_for(flavor);
  std::vector<std::size_t> idx(tables.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  auto rank = [&](std::uint32_t tag) {
    auto it = std::find(order.begin(), order.end(), tag);
    // A tag outside the list ranks after every listed one, and the comparison below then orders
    // such tags by value.
    return it == order.end() ? order.size() : static_cast<std::size_t>(it - order.begin());
  };
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    auto ra = rank(tables[a].first), rb = rank(tables[b].first);
    if (ra != rb) return ra < rb;
    return tables[a].first < tables[b].first;
  });
  return idx;
}

}  // namespace

const TableRecord* Face::find(std::uint32_t tag) const {
  for (const auto& t : tables)
    if (t.tag == tag) return &t;
  return nullptr;
}

// An absent table and an empty one both give an empty span; find tells them apart.
ByteSpan Face::table(std::uint32_t tag) const {
  const TableRecord* t = find(tag);
  return t ? t->data : ByteSpan{};
}

OutlineKind outline_kind(const Face& face) {
  // CFF outlines win when a font has both kinds. glyf without loca counts as no outlines, since
  // loca is what locates the glyphs.
  if (face.has("CFF ") || face.has("CFF2")) return OutlineKind::kCff;
  if (face.has("glyf") && face.has("loca")) return OutlineKind::kTrueType;
  return OutlineKind::kNone;
}

std::uint32_t table_checksum(ByteSpan data) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 4 <= data.size(); i += 4)
    sum += (std::uint32_t(data[i]) << 24) | (std::uint32_t(data[i + 1]) << 16) |
           (std::uint32_t(data[i + 2]) << 8) | data[i + 3];
  // The last one to three bytes are padded with zeros on the right, so 01 02 03 adds 0x01020300.
  // Padding a table to four bytes therefore leaves its checksum unchanged.
  if (i < data.size()) {
    std::uint32_t last = 0;
    for (std::size_t k = 0; k < 4; ++k)
      last = (last << 8) | (i + k < data.size() ? data[i + k] : 0);
    sum += last;
  }
  return sum;
}

// `offset` is where the directory starts; the table offsets inside it count from the start of the
// file, which lets the faces of a collection share tables.
Result<Face> parse_sfnt(ByteSpan file, std::size_t offset) {
  Reader r(file, offset);
  Face face;
  face.flavor = r.u32();
  std::uint16_t count = r.u16();
  r.skip(6);
  if (!r.ok()) return corrupt("table_directory", "truncated_header");
  if (face.flavor != kTrueTypeFlavor && face.flavor != kCffFlavor &&
      face.flavor != make_tag("true"))
    return make_error("unsupported_format", Json{{"reason", "sfnt_flavor"}});
  if (count == 0 || count > kMaxTables) return corrupt("table_directory", "table_count");
  std::set<std::uint32_t> seen;
  // A file cut short leaves every table from the cut on out of range: name the one it cut into.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> cut;  // tag, offset
  for (std::uint16_t i = 0; i < count; ++i) {
    TableRecord t;
    t.tag = r.u32();
    t.checksum = r.u32();
    std::uint32_t off = r.u32();
    std::uint32_t len = r.u32();
    if (!r.ok()) return corrupt("table_directory", "truncated_directory");
    auto span = slice(file, off, len);
    if (!span) {
      // Parsing goes on after a bad range because the directory need not follow the data order.
      // With tables at 9000 and then 4800 both out of range, the one at 4800 is named.
      if (!cut || off < cut->second) cut = {t.tag, off};
      continue;
    }
    if (!seen.insert(t.tag).second) {
      // a second signature (some font editors write two) is left out: no output keeps it valid
      if (t.tag == make_tag("DSIG")) continue;
      return corrupt(tag_text(t.tag), "duplicate_table");
    }
    t.data = *span;
    face.tables.push_back(t);
  }
  // Reported only after the whole directory has been read, so a duplicate table or a truncated
  // directory is reported first.
  if (cut) return corrupt(tag_text(cut->first), "offset_out_of_range");
  return face;
}

// The first four bytes decide between one font and a collection. A single damaged face fails the
// whole collection.
Result<std::vector<Face>> parse_faces(ByteSpan file) {
  Reader r(file);
  std::uint32_t tag = r.u32();
  if (!r.ok()) return corrupt("table_directory", "truncated_header");
  std::vector<Face> faces;
  if (tag != kCollectionTag) {
    auto face = parse_sfnt(file, 0);
    if (!face) return face.error();
    faces.push_back(face.take());
    return faces;
  }
  r.u32();  // version
  std::uint32_t n = r.u32();
  if (!r.ok()) return corrupt("ttcf", "truncated_header");
  // Each face needs a four-byte offset, so 40 remaining bytes allow at most 10 faces. This refuses
  // an inflated count before the loop starts.
  if (n == 0 || n > kMaxFaces || n > r.remaining() / 4) return corrupt("ttcf", "face_count");
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t off = r.u32();
    auto face = parse_sfnt(file, off);
    if (!face) return face.error();
    faces.push_back(face.take());
  }
  return faces;
}

// The checksum of head is defined with its adjustment field as zero. A table too short to have the
// field is copied as it is.
Bytes head_without_adjustment(ByteSpan head) {
  Bytes copy(head.begin(), head.end());
  if (copy.size() >= 12) std::fill(copy.begin() + 8, copy.begin() + 12, 0);
  return copy;
}

Bytes write_sfnt(std::uint32_t flavor, const std::vector<std::pair<std::uint32_t, ByteSpan>>& in) {
  std::vector<std::pair<std::uint32_t, ByteSpan>> tables = in;
  std::sort(tables.begin(), tables.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::uint32_t head_tag = make_tag("head");
  // Owns the bytes that the head entry of `tables` views from here on, so it must live until the
  // data and checksums are written.
  Bytes head_copy;
  for (auto& t : tables)
    if (t.first == head_tag && t.second.size() >= 12) {
      head_copy = head_without_adjustment(t.second);
      t.second = head_copy;
    }

  Writer w;
  write_directory_header(w, flavor, tables.size());
  std::size_t dir_at = w.size();
  // Reserves the directory, which is filled in below once the data has been placed and the offsets
  // are known.
  w.zeros(16 * tables.size());
  // Indexed by place in the sorted directory, not by the order in which the data is written.
  std::vector<std::uint32_t> offsets(tables.size());
  for (std::size_t i : data_order(flavor, tables)) {
    offsets[i] = static_cast<std::uint32_t>(w.size());
    w.bytes(tables[i].second);
    w.pad4();
  }
  std::size_t head_at = 0;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    std::size_t at = dir_at + 16 * i;
    w.patch_u32(at, tables[i].first);
    w.patch_u32(at + 4, table_checksum(tables[i].second));
    w.patch_u32(at + 8, offsets[i]);
    w.patch_u32(at + 12, static_cast<std::uint32_t>(tables[i].second.size()));
    if (tables[i].first == head_tag && !head_copy.empty()) head_at = offsets[i];
  }
  Bytes out = w.take();
  // head_at stays zero when there is no head table long enough to adjust; a real offset is never
  // zero because the directory comes first. A sum of 0x10000000 gives the adjustment 0xA1B0AFBA,
  // stored high byte first.
  if (head_at) {
    std::uint32_t adjust = 0xB1B0AFBAu - table_checksum(out);
    for (int k = 0; k < 4; ++k)
      out[head_at + 8 + k] = static_cast<std::uint8_t>(adjust >> (24 - 8 * k));
  }
  return out;
}

Bytes write_sfnt(const Face& face) {
  std::vector<std::pair<std::uint32_t, ByteSpan>> tables;
  for (const auto& t : face.tables) tables.emplace_back(t.tag, t.data);
  return write_sfnt(face.flavor, tables);
}

// Three passes: reserve the face offsets, write every directory with blanks, then store the data
// and patch the blanks.
Bytes write_collection(const std::vector<Face>& faces) {
  Writer w;
  w.u32(kCollectionTag);
  w.u32(0x00010000);
  w.u32(static_cast<std::uint32_t>(faces.size()));
  std::vector<std::size_t> face_at;
  for (std::size_t i = 0; i < faces.size(); ++i) w.u32(0);
  // Directories first, then the data; identical tables are stored once.
  struct Entry {
    std::size_t dir_at;
    ByteSpan data;
  };
  std::vector<Entry> entries;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    // The collection header takes 12 bytes, so the offset of face f sits at 12 + 4 * f.
    w.patch_u32(12 + 4 * f, static_cast<std::uint32_t>(w.size()));
    std::vector<TableRecord> tables = faces[f].tables;
    std::sort(tables.begin(), tables.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
    write_directory_header(w, faces[f].flavor, tables.size());
    for (const auto& t : tables) {
      // Remembers where this record starts; its checksum, offset and length are the 12 zero bytes
      // written next.
      entries.push_back({w.size(), t.data});
      w.u32(t.tag);
      w.zeros(12);
    }
  }
  std::vector<std::pair<ByteSpan, std::uint32_t>> stored;
  for (const auto& e : entries) {
    std::uint32_t off = 0;
    bool found = false;
    for (const auto& [data, at] : stored)
      if (data.size() == e.data.size() && std::equal(data.begin(), data.end(), e.data.begin())) {
        off = at;
        found = true;
        break;
      }
    if (!found) {
      off = static_cast<std::uint32_t>(w.size());
      w.bytes(e.data);
      w.pad4();
      stored.emplace_back(e.data, off);
    }
    // Patched for shared tables too, since every directory needs its own complete record even when
    // the data is stored once.
    w.patch_u32(e.dir_at + 4, table_checksum(e.data));
    w.patch_u32(e.dir_at + 8, off);
    w.patch_u32(e.dir_at + 12, static_cast<std::uint32_t>(e.data.size()));
  }
  return w.take();
}

}  // namespace cindral
