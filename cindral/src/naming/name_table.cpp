/*
 * Carries name table strings from font bytes to UTF-8 and back. Reading yields records with
 * undecoded bytes; decoding happens when a name is chosen, so a string in an unsupported encoding
 * does not spoil the others. Writing takes strings that are already encoded and packs them into a
 * new table. Decoder and encoder accept the same platform and encoding pairs and answer nullopt
 * for the rest.
 */
#include "naming/name_table.h"

#include <algorithm>

#include "io/bytes.h"
#include "tables/basic.h"

namespace cindral {

namespace {

// An entry's index is its Mac Roman code minus 0x80. Decoding indexes the table and encoding
// searches it, so the order of entries matters to both.
constexpr std::uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// An odd byte count or an unpaired surrogate rejects the whole string; empty input gives an empty
// string.
std::optional<std::string> utf16be(ByteSpan b) {
  if (b.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 2) {
    std::uint32_t u = (std::uint32_t(b[i]) << 8) | b[i + 1];
    if (u >= 0xD800 && u < 0xDC00) {
      if (i + 3 >= b.size()) return std::nullopt;
      std::uint32_t lo = (std::uint32_t(b[i + 2]) << 8) | b[i + 3];
      if (lo < 0xDC00 || lo >= 0xE000) return std::nullopt;
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      // The extra step below passes the low half.
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u < 0xE000) {
      return std::nullopt;
    }
    append_utf8(out, u);
  }
  return out;
}

}  // namespace

// Expects a Unicode scalar value and does not check for it. U+00E9 takes the two-byte branch and
// becomes C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

bool valid_utf8(ByteSpan b) {
  std::size_t i = 0;
  while (i < b.size()) {
    std::uint8_t c = b[i];
    // The lead byte's top bits give the sequence length; 0 marks a stray continuation byte or a
    // lead of F8 and above.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > b.size()) return false;
    std::uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF. C0 80, for one, decodes to 0 in
    // two bytes and fails the first test.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
      return false;
    i += n;
  }
  return true;
}

std::uint32_t mac_roman_to_unicode(std::uint8_t code) {
  return code < 0x80 ? code : kMacRomanHigh[code - 0x80];
}

std::string mac_roman_to_utf8(ByteSpan bytes) {
  std::string out;
  for (auto c : bytes) append_utf8(out, c < 0x80 ? c : kMacRomanHigh[c - 0x80]);
  return out;
}

// A face without a name table gives an empty list, not an error, but a single record whose string
// lies outside the table fails the whole read.
Result<std::vector<NameRecord>> read_names(const Face& face) {
  std::vector<NameRecord> names;
  if (!face.has("name")) return names;
  ByteSpan data = face.table("name");
  Reader r(data);
  r.u16();  // format
  std::uint16_t count = r.u16();
  std::uint16_t storage = r.u16();
  if (!r.ok()) return corrupt_table("name", "truncated");
  for (std::uint16_t i = 0; i < count; ++i) {
    NameRecord n;
    n.platform_id = r.u16();
    n.encoding_id = r.u16();
    n.language_id = r.u16();
    n.name_id = r.u16();
    std::uint16_t len = r.u16(), off = r.u16();
    if (!r.ok()) return corrupt_table("name", "truncated_records");
    auto bytes = slice(data, std::size_t(storage) + off, len);
    if (!bytes) return corrupt_table("name", "string_out_of_range");
    n.bytes = *bytes;
    names.push_back(n);
  }
  return names;
}

std::optional<std::string> decode_name(const NameRecord& n) {
  if (n.platform_id == 0) return utf16be(n.bytes);
  if (n.platform_id == 3 && (n.encoding_id == 0 || n.encoding_id == 1 || n.encoding_id == 10))
    return utf16be(n.bytes);
  if (n.platform_id == 1 && n.encoding_id == 0) return mac_roman_to_utf8(n.bytes);
  return std::nullopt;
}

// One letter or digit is enough: "-A" has text, "--" and the empty string do not, nor does invalid
// UTF-8. Setting bit 0x20 folds ASCII capitals onto small letters, so one range test covers both.
bool name_has_text(std::string_view text) {
  auto cps = utf8_code_points(text);
  if (!cps) return false;
  return std::any_of(cps->begin(), cps->end(), [](std::uint32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    // Latin-1 controls, signs and spaces; general punctuation, zero widths and bidi marks; the
    // ideographic space, the byte order mark and the specials.
    return c >= 0xC0 && !(c >= 0x2000 && c <= 0x206F) && c != 0x3000 && c != 0xFEFF &&
           !(c >= 0xFFF0 && c <= 0xFFFF);
  });
}

// Tries ever wider groups: Windows US English, any Windows language, platform 0, Macintosh
// language 0, then any record. Within a group the first record in table order that decodes to real
// text wins; one that fails lets the search go on.
std::optional<std::string> best_name(const std::vector<NameRecord>& names, std::uint16_t id) {
  auto pick = [&](auto pred) -> std::optional<std::string> {
    for (const auto& n : names)
      if (n.name_id == id && pred(n))
        if (auto s = decode_name(n); s && name_has_text(*s)) return s;
    return std::nullopt;
  };
  if (auto s = pick([](auto& n) { return n.platform_id == 3 && n.language_id == 0x409; })) return s;
  if (auto s = pick([](auto& n) { return n.platform_id == 3; })) return s;
  if (auto s = pick([](auto& n) { return n.platform_id == 0; })) return s;
  if (auto s = pick([](auto& n) { return n.platform_id == 1 && n.language_id == 0; })) return s;
  return pick([](auto&) { return true; });
}

std::optional<std::string> stated_name(const std::vector<NameRecord>& names, std::uint16_t id) {
  auto win_english = [](const NameRecord& n) { return n.platform_id == 3 && n.language_id == 0x409; };
  // The test looks at records of every name id. Once the font has any Windows US English record,
  // an id missing in that language yields nullopt, even if another language has it. Text without
  // letters or digits is accepted on that path, unlike in best_name.
  if (std::none_of(names.begin(), names.end(), win_english)) return best_name(names, id);
  for (const auto& n : names)
    if (n.name_id == id && win_english(n))
      if (auto s = decode_name(n)) return s;
  return std::nullopt;
}

// Validation comes first, so the loop can read continuation bytes without bounds checks and take
// any remaining lead byte as a four-byte one.
std::optional<std::vector<std::uint32_t>> utf8_code_points(std::string_view text) {
  ByteSpan bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!valid_utf8(bytes)) return std::nullopt;
  std::vector<std::uint32_t> cps;
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint8_t c = bytes[i];
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    std::uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
    cps.push_back(cp);
    i += n;
  }
  return cps;
}

std::optional<Bytes> encode_utf16be(std::string_view text) {
  auto cps = utf8_code_points(text);
  if (!cps) return std::nullopt;
  Bytes out;
  for (auto cp : *cps) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // The reverse of the surrogate sum in utf16be: U+1F600 less 0x10000 is 0xF600, which splits
      // into 0x3D and 0x200 and gives D83D DE00.
      std::uint16_t hi = std::uint16_t(0xD800 + (cp >> 10)), lo = std::uint16_t(0xDC00 + (cp & 0x3FF));
      out.insert(out.end(), {std::uint8_t(hi >> 8), std::uint8_t(hi), std::uint8_t(lo >> 8),
                             std::uint8_t(lo)});
    } else {
      out.insert(out.end(), {std::uint8_t(cp >> 8), std::uint8_t(cp)});
    }
  }
  return out;
}

// A single character without a Mac Roman code makes the whole string fail; nothing is replaced or
// dropped.
std::optional<Bytes> encode_mac_roman(std::string_view text) {
  auto cps = utf8_code_points(text);
  if (!cps) return std::nullopt;
  Bytes out;
  for (auto cp : *cps) {
    if (cp < 0x80) {
      out.push_back(std::uint8_t(cp));
      continue;
    }
    const auto* at = std::find(std::begin(kMacRomanHigh), std::end(kMacRomanHigh), cp);
    if (at == std::end(kMacRomanHigh)) return std::nullopt;
    out.push_back(std::uint8_t(0x80 + (at - std::begin(kMacRomanHigh))));
  }
  return out;
}

std::optional<Bytes> encode_name(std::uint16_t platform_id, std::uint16_t encoding_id,
                                 std::string_view text) {
  if (platform_id == 0 || (platform_id == 3 && (encoding_id == 0 || encoding_id == 1 ||
                                                encoding_id == 10)))
    return encode_utf16be(text);
  if (platform_id == 1 && encoding_id == 0) return encode_mac_roman(text);
  return std::nullopt;
}

// The source supplies only the format and the language tags; its name records are skipped and
// `records` replaces them all. They are written in the map's order, and the format wants them
// sorted by platform, encoding, language and name id. A source too short for its own header and
// records is corrupt.
Result<Bytes> write_name_table(ByteSpan source, const std::map<NameKey, Bytes>& records) {
  auto corrupt = [] { return make_error("corrupt_table", {{"table", "name"}}); };
  Reader r(source);
  std::uint16_t format = r.u16();
  std::uint16_t count = r.u16();
  std::size_t storage_at = r.u16();
  r.skip(std::size_t(count) * 12);
  std::vector<ByteSpan> lang_tags;
  if (format == 1) {
    std::uint16_t n = r.u16();
    for (std::uint16_t i = 0; i < n; ++i) {
      std::uint16_t len = r.u16(), off = r.u16();
      auto s = slice(source, storage_at + off, len);
      if (!r.ok() || !s) return corrupt();
      lang_tags.push_back(*s);
    }
  }
  if (!r.ok()) return corrupt();
  Writer w;
  w.u16(format == 1 ? 1 : 0);
  w.u16(std::uint16_t(records.size()));
  // Storage starts right after the header: 6 bytes, 12 per record and, in format 1, a tag count
  // and 4 bytes per tag. Ten records in format 0 put it at 126.
  std::size_t header = 6 + records.size() * 12 + (format == 1 ? 2 + lang_tags.size() * 4 : 0);
  w.u16(std::uint16_t(header));
  Bytes storage;
  // Shares bytes between strings: with "Sans Bold" stored in single bytes, "Bold" gets offset 5
  // and adds nothing. The offset is taken before the insert, which invalidates the iterator; for a
  // new string it equals the old storage size.
  auto place = [&](ByteSpan s) {
    if (s.empty()) return std::size_t(0);
    auto it = std::search(storage.begin(), storage.end(), s.begin(), s.end());
    std::size_t off = std::size_t(it - storage.begin());
    if (it == storage.end()) storage.insert(storage.end(), s.begin(), s.end());
    return off;
  };
  // Sizes and offsets are 16-bit fields. Overflow is only noted while writing, and the check
  // before the storage is appended discards the table with its truncated values. A record count
  // above 0xFFFF is caught here too, since the header is then larger still.
  bool overflow = header > 0xFFFF;
  auto entry = [&](ByteSpan s) {
    std::size_t off = place(s);
    overflow = overflow || s.size() > 0xFFFF || off > 0xFFFF;
    w.u16(std::uint16_t(s.size())), w.u16(std::uint16_t(off));
  };
  for (const auto& [k, bytes] : records) {
    auto [p, e, l, id] = k;
    w.u16(p), w.u16(e), w.u16(l), w.u16(id);
    entry(bytes);
  }
  if (format == 1) {
    w.u16(std::uint16_t(lang_tags.size()));
    // Tag strings share the storage with the names, so they must be placed before it is appended.
    for (auto s : lang_tags) entry(s);
  }
  if (overflow) return make_error("corrupt_table", {{"table", "name"}, {"reason", "too_large"}});
  w.bytes(storage);
  return w.take();
}

}  // namespace cindral
