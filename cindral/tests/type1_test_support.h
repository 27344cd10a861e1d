// Helpers shared by the Type 1 and Mac tests: real fonts from the system and small builders.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "io/bytes.h"

namespace cindral::testing {

inline const char* kType1Dir = "/usr/share/fonts/X11/Type1";
inline const char* kAfmDir = "/usr/share/fonts/type1/urw-base35";

// A file that cannot be opened yields empty Bytes rather than an error, so a caller has to check
// for that itself.
inline Bytes read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file and reports no failure; an empty span leaves an empty file, which the
// Mac tests use as the data fork.
inline void write_all(const std::filesystem::path& p, ByteSpan data) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::filesystem::path pfb_path(const std::string& name) {
  return std::filesystem::path(kType1Dir) / (name + ".pfb");
}
inline std::filesystem::path afm_path(const std::string& name) {
  return std::filesystem::path(kAfmDir) / (name + ".afm");
}

// A fresh folder under the test's TMPDIR (or /tmp) for one test.
inline std::filesystem::path fresh_dir(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The process id keeps parallel runs apart, but within one
  // process the name must be unique, because an existing folder is deleted first.
  std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
  std::filesystem::path dir = base / ("cindral-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The PFB rewritten as PFA text with a hex eexec part.
inline Bytes pfb_to_pfa(ByteSpan pfb) {
  Bytes out;
  std::size_t pos = 0;
  const char* hex = "0123456789abcdef";
  // Walks the PFB segments: 0x80, a type, a four-byte little-endian length, then the body. Type 3
  // ends the file and has no length, so the loop stops before reading one. The input must be a
  // complete, well-formed PFB, since lengths are taken as given.
  while (pos + 2 <= pfb.size() && pfb[pos] == 0x80 && pfb[pos + 1] != 3) {
    std::uint32_t len = pfb[pos + 2] | (pfb[pos + 3] << 8) | (pfb[pos + 4] << 16) |
                        (std::uint32_t(pfb[pos + 5]) << 24);
    int type = pfb[pos + 1];
    pos += 6;
    for (std::uint32_t i = 0; i < len; ++i) {
      std::uint8_t c = pfb[pos + i];
      if (type == 1) {
        // Text keeps its length, with CR turned into LF; the binary branch writes two digits per
        // byte, so 0xa1 becomes a1, and breaks the line after 32 bytes, or 64 digits.
        out.push_back(c == '\r' ? '\n' : c);
      } else {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
        if (i % 32 == 31) out.push_back('\n');
      }
    }
    if (type == 2) out.push_back('\n');
    pos += len;
  }
  return out;
}

}  // namespace cindral::testing

namespace cindral::testing {

struct FixtureResource {
  std::string type;
  std::int16_t id;
  std::string name;  // empty for none
  Bytes data;
};

// A resource fork holding the resources, types in order of first appearance.
inline Bytes build_resource_fork(const std::vector<FixtureResource>& resources) {
  std::vector<std::string> types;
  for (const auto& r : resources)
    if (std::find(types.begin(), types.end(), r.type) == types.end()) types.push_back(r.type);
  Writer data;
  Writer names;
  std::vector<std::uint32_t> data_offsets;
  std::vector<int> name_offsets;
  for (const auto& r : resources) {
    data_offsets.push_back(static_cast<std::uint32_t>(data.size()));
    // A resource's offset points at this length word, not at its payload, and counts from the
    // start of the data area.
    data.u32(static_cast<std::uint32_t>(r.data.size()));
    data.bytes(r.data);
    if (r.name.empty()) {
      name_offsets.push_back(-1);
    } else {
      name_offsets.push_back(static_cast<int>(names.size()));
      names.u8(static_cast<std::uint8_t>(r.name.size()));
      names.bytes(ByteSpan(reinterpret_cast<const std::uint8_t*>(r.name.data()), r.name.size()));
    }
  }
  const std::uint32_t data_offset = 256;
  const std::uint32_t map_offset = data_offset + static_cast<std::uint32_t>(data.size());
  Writer map;
  // The first 16 of these bytes are later overwritten with a copy of the fork header. Two offset
  // words follow the 24, which puts the type list at 28.
  map.zeros(24);
  std::size_t type_list = 28;
  // With two resources of one type, the references start at 28 + 2 + 8 = 38 and the names at 38 +
  // 24 = 62.
  std::size_t refs_start = type_list + 2 + 8 * types.size();
  std::size_t name_list = refs_start + 12 * resources.size();
  map.u16(static_cast<std::uint16_t>(type_list));
  map.u16(static_cast<std::uint16_t>(name_list));
  // Counts are stored less one, here and per type, so resources must not be empty or this would
  // wrap to 0xffff.
  map.u16(static_cast<std::uint16_t>(types.size() - 1));
  std::size_t ref_cursor = refs_start;
  std::vector<std::size_t> order;
  for (const auto& t : types) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < resources.size(); ++i)
      if (resources[i].type == t) order.push_back(i), ++count;
    map.tag(t);
    map.u16(static_cast<std::uint16_t>(count - 1));
    map.u16(static_cast<std::uint16_t>(ref_cursor - type_list));
    ref_cursor += 12 * count;
  }
  // References go out grouped by type, since a type entry covers one contiguous run; order maps
  // back to the original index so the offsets recorded earlier still fit.
  for (std::size_t i : order) {
    map.u16(static_cast<std::uint16_t>(resources[i].id));
    map.u16(name_offsets[i] < 0 ? 0xffff : static_cast<std::uint16_t>(name_offsets[i]));
    map.u8(0);
    map.u24(data_offsets[i]);
    map.u32(0);
  }
  map.bytes(names.data());
  Writer header;
  header.u32(data_offset);
  header.u32(map_offset);
  header.u32(static_cast<std::uint32_t>(data.size()));
  header.u32(static_cast<std::uint32_t>(map.size()));
  Bytes m = map.take();
  std::copy(header.data().begin(), header.data().end(), m.begin());
  Writer fork;
  fork.bytes(header.data());
  fork.zeros(data_offset - 16);
  fork.bytes(data.data());
  fork.bytes(m);
  Bytes out = fork.take();
  return out;
}

// A kerning subtable of a FOND: its style code and pairs of Mac codes with raw 4.12 values.
struct FondKerning {
  std::uint16_t style = 0;
  // In 4.12 the low 12 bits are the fraction, so 0x0100 is 256 / 4096 = 0.0625.
  std::vector<std::tuple<std::uint8_t, std::uint8_t, std::uint16_t>> pairs;
};

// A FOND resource of the given version with one font association entry and the kerning
// subtables (no kerning table when there are none).
inline Bytes build_fond(std::uint16_t version, const std::vector<FondKerning>& kerning) {
  Writer w;
  w.zeros(20);
  // The header is 52 bytes (20 + 4 + 26 + 2) and the association table 2 + 6, so kerning starts at
  // 60; 0 means no kerning table.
  w.u32(kerning.empty() ? 0 : 52 + 2 + 6);  // ffKernOff
  w.zeros(26);
  w.u16(version);
  w.u16(0);  // one association: size 0, plain, id 128
  w.u16(0), w.u16(0), w.u16(128);
  if (kerning.empty()) return w.take();
  w.u16(static_cast<std::uint16_t>(kerning.size() - 1));
  for (const FondKerning& k : kerning) {
    w.u16(k.style);
    // Unlike the subtable count above, the pair count is stored as is, without taking one off.
    w.u16(static_cast<std::uint16_t>(k.pairs.size()));
    for (const auto& [first, second, raw] : k.pairs) w.u8(first), w.u8(second), w.u16(raw);
  }
  return w.take();
}

// An AppleDouble companion carrying a resource fork.
inline Bytes build_apple_double(ByteSpan fork) {
  Writer w;
  w.u32(0x00051607);
  w.u32(0x00020000);
  w.zeros(16);
  w.u16(1);
  w.u32(2);
  // The fork starts right after the 26-byte header and its one 12-byte entry, at 38; entry id 2
  // stands for the resource fork.
  w.u32(26 + 12);
  w.u32(static_cast<std::uint32_t>(fork.size()));
  w.bytes(fork);
  return w.take();
}

// A PFB cut into 'POST' resources of at most `chunk` bytes, as Mac LWFN files hold it.
inline std::vector<FixtureResource> pfb_to_post_resources(ByteSpan pfb, std::size_t chunk) {
  std::vector<FixtureResource> out;
  std::int16_t id = 501;
  std::size_t pos = 0;
  while (pos + 2 <= pfb.size() && pfb[pos] == 0x80 && pfb[pos + 1] != 3) {
    std::uint8_t type = pfb[pos + 1];
    std::uint32_t len = pfb[pos + 2] | (pfb[pos + 3] << 8) | (pfb[pos + 4] << 16) |
                        (std::uint32_t(pfb[pos + 5]) << 24);
    pos += 6;
    // A 1200-byte segment with chunk 500 gives bodies of 500, 500 and 200 bytes. chunk must be
    // above 0 or at would not advance.
    for (std::size_t at = 0; at < len; at += chunk) {
      std::size_t n = std::min(chunk, len - at);
      Bytes body = {type, 0};
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t c = pfb[pos + at + i];
        // Mac text lines end in CR, so LF is swapped in text; the encrypted bytes must pass
        // unchanged or they would no longer decrypt.
        body.push_back(type == 1 && c == '\n' ? '\r' : c);
      }
      out.push_back({"POST", id++, "", body});
    }
    pos += len;
  }
  // Type 5 marks the end of the font and carries no data.
  out.push_back({"POST", id, "", Bytes{5, 0}});
  return out;
}

}  // namespace cindral::testing

namespace cindral::testing {

// Type 1 charstring pieces for synthetic fonts.
struct CharstringWriter {
  Bytes out;
  // Uses the shortest Type 1 number form. 500 takes two bytes: 500 - 108 = 392, giving 247 + 1 =
  // 248 and 136. Values beyond 1131 either way take 255 and four big-endian bytes.
  CharstringWriter& n(int v) {
    if (v >= -107 && v <= 107) {
      out.push_back(static_cast<std::uint8_t>(v + 139));
    } else if (v >= 108 && v <= 1131) {
      out.push_back(static_cast<std::uint8_t>(247 + (v - 108) / 256));
      out.push_back(static_cast<std::uint8_t>((v - 108) % 256));
    } else if (v <= -108 && v >= -1131) {
      out.push_back(static_cast<std::uint8_t>(251 + (-v - 108) / 256));
      out.push_back(static_cast<std::uint8_t>((-v - 108) % 256));
    } else {
      out.push_back(255);
      for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(std::uint32_t(v) >> (8 * i)));
    }
    return *this;
  }
  // Codes from 32 up stand for the two-byte operators: 32 + 6 is written as 12, 6.
  CharstringWriter& op(int o) {
    if (o >= 32)
      out.push_back(12), out.push_back(static_cast<std::uint8_t>(o - 32));
    else
      out.push_back(static_cast<std::uint8_t>(o));
    return *this;
  }
};

// A charstring drawing a w x h box at (x, y) with advance `advance`.
inline Bytes box_charstring(int advance, int x, int y, int w, int h) {
  CharstringWriter c;
  c.n(0).n(advance).op(13);                            // hsbw
  c.n(x).n(y).op(21);                                  // rmoveto
  // Three sides suffice because closepath draws the fourth. For x 10, y 0, w 500, h 700 the
  // corners are (10,0), (510,0), (510,700) and (10,700).
  c.n(w).n(0).op(5).n(0).n(h).op(5).n(-w).n(0).op(5);  // rlineto x3
  c.op(9).op(14);                                      // closepath endchar
  return c.out;
}

// seac: accent `achar` over base `bchar` (StandardEncoding codes), accent moved by (adx, ady).
inline Bytes seac_charstring(int advance, int adx, int ady, int bchar, int achar) {
  CharstringWriter c;
  c.n(0).n(advance).op(13);
  c.n(0).n(adx).n(ady).n(bchar).n(achar).op(32 + 6);
  return c.out;
}

// Used for both layers of a Type 1 font, with a different starting key for each. A cipher byte is
// the plain byte XOR the key's high byte, and it then feeds the next key: x (0x78) under 55665
// (0xd971) gives 0xa1. Output has the input's length.
inline Bytes encrypt(ByteSpan plain, std::uint16_t key) {
  Bytes out;
  std::uint16_t r = key;
  for (std::uint8_t p : plain) {
    std::uint8_t c = static_cast<std::uint8_t>(p ^ (r >> 8));
    r = static_cast<std::uint16_t>((c + r) * 52845u + 22719u);
    out.push_back(c);
  }
  return out;
}

// A PFB holding the glyphs (name, unencrypted charstring), .notdef included by the caller;
// `hints` is the Private dictionary's text between its fixed entries and Subrs.
inline Bytes build_type1(const std::string& font_name,
                         const std::vector<std::pair<std::string, Bytes>>& glyphs,
                         const std::string& weight = "Regular", double italic = 0,
                         const std::string& matrix = "0.001 0 0 0.001 0 0",
                         const std::string& hints = "/BlueValues [-20 0 700 720] def\n"
                                                    "/StdVW [80] def\n") {
  // "M-Regular" gives "M"; without a dash find returns npos and the whole name is the family.
  std::string family = font_name.substr(0, font_name.find('-'));
  std::string clear =
      "%!PS-AdobeFont-1.0: " + font_name + " 001.000\n11 dict begin\n" +
      "/FontInfo 9 dict dup begin\n/version (001.000) readonly def\n" +
      "/Notice (Made for tests) readonly def\n/FullName (" + family + " " + weight +
      ") readonly def\n/FamilyName (" + family + ") readonly def\n" + "/Weight (" + weight +
      ") readonly def\n/ItalicAngle " + std::to_string(italic) + " def\n/isFixedPitch false def\n" +
      "/UnderlinePosition -100 def\n/UnderlineThickness 50 def\nend readonly def\n" +
      "/FontName /" + font_name + " def\n/Encoding StandardEncoding def\n" +
      "/PaintType 0 def\n/FontType 1 def\n" + "/FontMatrix [" + matrix + "] readonly def\n" +
      "/FontBBox {-50 -250 1050 950} readonly def\ncurrentdict end\n" + "currentfile eexec\n";
  std::string head =
      "xxxxdup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly "
      "def\n"
      "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n"
      "/MinFeature {16 16} def\n/password 5839 def\n" + hints +
      "/Subrs 0 array\nND\n2 index /CharStrings " +
      std::to_string(glyphs.size()) + " dict dup begin\n";
  Bytes priv(head.begin(), head.end());
  for (const auto& [name, cs] : glyphs) {
    // Four filler bytes lead the charstring and are dropped after decryption. The length written
    // before RD includes them, and exactly one space may stand between RD and the data.
    Bytes plain(cs.size() + 4, 'a');
    std::copy(cs.begin(), cs.end(), plain.begin() + 4);
    Bytes enc = encrypt(plain, 4330);
    std::string entry = "/" + name + " " + std::to_string(enc.size()) + " RD ";
    priv.insert(priv.end(), entry.begin(), entry.end());
    priv.insert(priv.end(), enc.begin(), enc.end());
    std::string nd = " ND\n";
    priv.insert(priv.end(), nd.begin(), nd.end());
  }
  std::string tail =
      "end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\n"
      "mark currentfile closefile\n";
  priv.insert(priv.end(), tail.begin(), tail.end());
  // The glyphs are encrypted on their own first and then again here as part of the private text,
  // so this has to wait until priv is complete.
  Bytes enc = encrypt(priv, 55665);
  std::string trailer;
  for (int i = 0; i < 8; ++i) trailer += std::string(64, '0') + "\n";
  trailer += "cleartomark\n";
  Bytes out;
  auto segment = [&](std::uint8_t type, ByteSpan body) {
    out.push_back(0x80);
    out.push_back(type);
    std::uint32_t n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
  };
  segment(1, ByteSpan(reinterpret_cast<const std::uint8_t*>(clear.data()), clear.size()));
  segment(2, enc);
  segment(1, ByteSpan(reinterpret_cast<const std::uint8_t*>(trailer.data()), trailer.size()));
  // The end marker has no length, which is the case the segment loops above test for.
  out.push_back(0x80);
  out.push_back(3);
  return out;
}

}  // namespace cindral::testing
