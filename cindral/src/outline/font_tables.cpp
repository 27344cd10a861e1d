/*
 * Reads and rebuilds the bytes of the post, hmtx, name and meta tables, and converts the text
 * found in them to UTF-8. The parsers walk a Reader over the table, test ok() after a group of
 * reads and turn a failure into a corrupt_table error, while an absent post, name or meta counts
 * as empty. The builders append to a Writer and return its bytes. Both directions of post share
 * one standard name list, and both directions of hmtx depend on the same long_count.
 */
#include "outline/font_tables.h"

#include <map>
#include <sstream>

namespace cindral::outline {

const std::vector<std::string>& mac_glyph_names() {
  // Built once, on the first call, by splitting the text at whitespace. A name's position is its
  // glyph name index, so reordering, adding or dropping a word would shift the names that post
  // tables refer to.
  static const std::vector<std::string> names = [] {
    const char* all =
        ".notdef .null nonmarkingreturn space exclam quotedbl numbersign dollar percent ampersand "
        "quotesingle parenleft parenright asterisk plus comma hyphen period slash zero one two "
        "three four five six seven eight nine colon semicolon less equal greater question at A B "
        "C D E F G H I J K L M N O P Q R S T U V W X Y Z bracketleft backslash bracketright "
        "asciicircum underscore grave a b c d e f g h i j k l m n o p q r s t u v w x y z "
        "braceleft bar braceright asciitilde Adieresis Aring Ccedilla Eacute Ntilde Odieresis "
        "Udieresis aacute agrave acircumflex adieresis atilde aring ccedilla eacute egrave "
        "ecircumflex edieresis iacute igrave icircumflex idieresis ntilde oacute ograve "
        "ocircumflex odieresis otilde uacute ugrave ucircumflex udieresis dagger degree cent "
        "sterling section bullet paragraph germandbls registered copyright trademark acute "
        "dieresis notequal AE Oslash infinity plusminus lessequal greaterequal yen mu "
        "partialdiff summation product pi integral ordfeminine ordmasculine Omega ae oslash "
        "questiondown exclamdown logicalnot radical florin approxequal Delta guillemotleft "
        "guillemotright ellipsis nonbreakingspace Agrave Atilde Otilde OE oe endash emdash "
        "quotedblleft quotedblright quoteleft quoteright divide lozenge ydieresis Ydieresis "
        "fraction currency guilsinglleft guilsinglright fi fl daggerdbl periodcentered "
        "quotesinglbase quotedblbase perthousand Acircumflex Ecircumflex Aacute Edieresis Egrave "
        "Iacute Icircumflex Idieresis Igrave Oacute Ocircumflex apple Ograve Uacute Ucircumflex "
        "Ugrave dotlessi circumflex tilde macron breve dotaccent ring cedilla hungarumlaut "
        "ogonek caron Lslash lslash Scaron scaron Zcaron zcaron brokenbar Eth eth Yacute yacute "
        "Thorn thorn minus multiply onesuperior twosuperior threesuperior onehalf onequarter "
        "threequarters franc Gbreve gbreve Idotaccent Scedilla scedilla Cacute cacute Ccaron "
        "ccaron dcroat";
    std::vector<std::string> v;
    std::istringstream in(all);
    for (std::string s; in >> s;) v.push_back(s);
    return v;
  }();
  return names;
}

Result<std::optional<std::vector<std::string>>> read_post_names(ByteSpan post,
                                                                std::uint32_t glyphs) {
  using Names = std::optional<std::vector<std::string>>;
  if (post.empty()) return Names{};
  Reader r(post);
  std::uint32_t version = r.u32();
  if (!r.ok()) return corrupt_table("post");
  const auto& mac = mac_glyph_names();
  if (version == 0x00010000) {
    // Format 1 stores no names: glyph g simply has standard name g. A font with more glyphs than
    // the list cannot be named this way and reports no names.
    if (glyphs > mac.size()) return Names{};
    return Names{std::vector<std::string>(mac.begin(), mac.begin() + glyphs)};
  }
  if (version == 0x00025000) {
    r.seek(32);
    std::uint16_t n = r.u16();
    std::vector<std::string> out;
    for (std::uint32_t g = 0; g < n && g < glyphs; ++g) {
      // Format 2.5 stores a signed offset from the glyph's own index, so glyph 5 with offset -2
      // takes standard name 3.
      int idx = static_cast<int>(g) + r.i8();
      if (idx < 0 || idx >= int(mac.size())) return corrupt_table("post", "name offset");
      out.push_back(mac[idx]);
    }
    // Here the table must cover every glyph, whereas format 2 below leaves glyphs past its count
    // with an empty name.
    if (!r.ok() || n < glyphs) return corrupt_table("post");
    return Names{out};
  }
  if (version != 0x00020000) return Names{};
  r.seek(32);
  std::uint16_t n = r.u16();
  std::vector<std::uint16_t> idx(n);
  for (auto& i : idx) i = r.u16();
  if (!r.ok()) return corrupt_table("post", "glyph name index");
  std::vector<std::string> custom;
  // The remaining bytes are strings, each led by a length byte. Their order gives the custom
  // index, so an empty string still takes a slot.
  while (r.remaining()) {
    std::uint8_t len = r.u8();
    ByteSpan s = r.bytes(len);
    if (!r.ok()) break;  // a truncated last string: keep what is complete
    custom.emplace_back(s.begin(), s.end());
  }
  std::vector<std::string> out(glyphs);
  for (std::uint32_t g = 0; g < glyphs && g < n; ++g) {
    // Indices below 258 are standard names and the rest count into the custom strings, so 260
    // means custom[2]. A string lost to truncation is an error only when a glyph refers to it.
    if (idx[g] < 258)
      out[g] = mac[idx[g]];
    else if (idx[g] - 258u < custom.size())
      out[g] = custom[idx[g] - 258];
    else
      return corrupt_table("post", "glyph name index out of range");
  }
  return Names{out};
}

namespace {

// Gives the 32-byte header that formats 2 and 3 share: the new version, then bytes 4 to 31 of the
// old table.
Bytes post_header(ByteSpan old, std::uint32_t version) {
  Writer w;
  w.u32(version);
  if (old.size() >= 32) {
    w.bytes(old.subspan(4, 28));
    Bytes b = w.take();
    // The four 32-bit memory fields fill bytes 16 to 31. They described the old format's font, so
    // they are zeroed.
    std::fill(b.begin() + 16, b.end(), 0);  // memory usage fields no longer hold
    return b;
  }
  // Defaults are italic angle 0, underline position -100, underline thickness 50 and not fixed
  // pitch. With the version, 4 + 4 + 2 + 2 + 4 + 16 makes 32 bytes.
  w.u32(0), w.i16(-100), w.i16(50), w.u32(0), w.zeros(16);
  return w.take();
}

}  // namespace

Bytes build_post3(ByteSpan old) { return post_header(old, 0x00030000); }

Bytes build_post2(ByteSpan old, const std::vector<std::string>& names) {
  Writer w(post_header(old, 0x00020000));
  // The reverse of mac_glyph_names, built once, so that standard names cost only an index.
  static const std::map<std::string, std::uint16_t> std_index = [] {
    std::map<std::string, std::uint16_t> m;
    const auto& mac = mac_glyph_names();
    for (std::uint16_t i = 0; i < mac.size(); ++i) m[mac[i]] = i;
    return m;
  }();
  w.u16(static_cast<std::uint16_t>(names.size()));
  // All indices must precede the first string, so strings gather in a second writer that is
  // appended at the end.
  Writer strings;
  std::uint16_t next = 258;
  for (const auto& n : names) {
    auto it = std_index.find(n);
    if (it != std_index.end()) {
      w.u16(it->second);
      continue;
    }
    // Custom names are numbered in the order they are met: the first gets 258, the next 259. A
    // repeated custom name gets a new index and its own string, which keeps indices and strings in
    // step.
    w.u16(next++);
    std::string s = n.substr(0, 255);
    strings.u8(static_cast<std::uint8_t>(s.size()));
    strings.bytes(ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  w.bytes(strings.data());
  return w.take();
}

Result<Metrics> read_hmtx(const TableMap& t, std::uint32_t glyphs) {
  Reader h(table_span(t, tag("hhea")));
  h.seek(34);
  Metrics m;
  m.long_count = h.u16();
  if (!h.ok()) return corrupt_table("hhea");
  // A count of at least one also guarantees that back() below has an advance to repeat.
  if (m.long_count == 0 || m.long_count > glyphs) return corrupt_table("hhea", "numberOfHMetrics");
  Reader r(table_span(t, tag("hmtx")));
  for (std::uint32_t g = 0; g < glyphs; ++g) {
    if (g < m.long_count) {
      m.advance.push_back(r.u16());
    } else {
      // Glyphs past long_count store only a sidebearing and share the last advance. With
      // long_count 2 and 4 glyphs, hmtx holds 2 * 4 + 2 * 2 = 12 bytes.
      m.advance.push_back(m.advance.back());
    }
    m.lsb.push_back(r.i16());
  }
  if (!r.ok()) return corrupt_table("hmtx", "shorter than the glyph count");
  return m;
}

// Inverse of read_hmtx. Advances from long_count on are not written, so they must equal the last
// one that is, and hhea must carry the same long_count. lsb needs an entry for every advance.
Bytes build_hmtx(const Metrics& m) {
  Writer w;
  for (std::size_t g = 0; g < m.advance.size(); ++g) {
    if (g < m.long_count) w.u16(m.advance[g]);
    w.i16(m.lsb[g]);
  }
  return w.take();
}

namespace {

// Picks one to four bytes by the size of the code point; 0xE9, for instance, becomes C3 A9.
void append_utf8(std::string& s, std::uint32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6)), s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12)), s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18)), s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

Result<std::vector<NameRecord>> read_names(ByteSpan name) {
  std::vector<NameRecord> out;
  if (name.empty()) return out;
  Reader r(name);
  r.u16();
  std::uint16_t count = r.u16(), storage = r.u16();
  if (!r.ok()) return corrupt_table("name");
  for (std::uint16_t i = 0; i < count; ++i) {
    // Braced initializers are evaluated left to right, which is what makes these four reads follow
    // the record's field order.
    NameRecord rec{r.u16(), r.u16(), r.u16(), r.u16(), {}};
    std::uint16_t len = r.u16(), off = r.u16();
    if (!r.ok()) return corrupt_table("name", "records");
    // String offsets count from the storage area, not from the start of the table.
    auto s = slice(name, std::size_t(storage) + off, len);
    if (!s) continue;  // a record outside the table is unreadable, not fatal here
    if (rec.platform == 0 || rec.platform == 3) {
      // The bound k + 1 ignores an odd byte at the end.
      for (std::size_t k = 0; k + 1 < s->size(); k += 2) {
        std::uint32_t c = ((*s)[k] << 8) | (*s)[k + 1];
        // A high surrogate followed by a low one makes a single code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of k skips the low half.
        if (c >= 0xD800 && c < 0xDC00 && k + 3 < s->size()) {
          std::uint32_t lo = ((*s)[k + 2] << 8) | (*s)[k + 3];
          if (lo >= 0xDC00 && lo < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00), k += 2;
        }
        append_utf8(rec.text, c);
      }
    } else {
      for (std::uint8_t b : *s) append_utf8(rec.text, b);
    }
    out.push_back(std::move(rec));
  }
  return out;
}

Result<std::vector<std::pair<std::uint32_t, Bytes>>> read_meta(ByteSpan meta) {
  std::vector<std::pair<std::uint32_t, Bytes>> out;
  if (meta.empty()) return out;
  Reader r(meta);
  std::uint32_t version = r.u32();
  r.u32();
  r.u32();
  std::uint32_t count = r.u32();
  // Each map entry takes 12 bytes, so this bound rejects an impossible count before the loop
  // starts.
  if (!r.ok() || version != 1 || count > meta.size() / 12) return corrupt_table("meta");
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t t = r.u32(), off = r.u32(), len = r.u32();
    // Offsets are measured from the start of the table. Unlike read_names, one bad range fails the
    // whole table.
    auto s = slice(meta, off, len);
    if (!r.ok() || !s) return corrupt_table("meta", "data map");
    out.emplace_back(t, Bytes(s->begin(), s->end()));
  }
  return out;
}

Bytes build_meta(const std::vector<std::pair<std::uint32_t, Bytes>>& maps) {
  Writer w;
  w.u32(1), w.u32(0), w.u32(0), w.u32(static_cast<std::uint32_t>(maps.size()));
  // Data starts after the 16-byte header and 12 bytes per entry, so with two maps the first block
  // sits at 40. The blocks must be written in the same order as the entries, without padding, for
  // these offsets to hold.
  std::size_t off = 16 + 12 * maps.size();
  for (auto& [t, b] : maps) {
    w.u32(t), w.u32(static_cast<std::uint32_t>(off)), w.u32(static_cast<std::uint32_t>(b.size()));
    off += b.size();
  }
  for (auto& m : maps) w.bytes(m.second);
  return w.take();
}

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    // n is the number of continuation bytes the lead byte announces, or -1 when it cannot start a
    // character.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + n >= s.size() + (n ? 0 : 1)) return false;
    // Each continuation byte must have 10 as its top two bits.
    for (int k = 1; k <= n; ++k)
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

// A lone E9 byte announces two continuation bytes that do not follow, so the text counts as
// Latin-1 and each byte becomes its own code point.
std::string cff_text_to_utf8(const std::string& s) {
  if (valid_utf8(s)) return s;
  std::string out;
  for (unsigned char c : s) append_utf8(out, c);
  return out;
}

}  // namespace cindral::outline
