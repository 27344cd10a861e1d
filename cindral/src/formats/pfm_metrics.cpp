/*
 * Decodes a PFM file from fixed offsets in its header and the tables that header points to.
 * parse_pfm checks the size and version before reading fields, then follows the offsets for names,
 * widths and kerning, where zero means absent. cp1252_to_unicode is a separate lookup for callers
 * that need to match character codes to glyphs.
 */
#include "formats/pfm_metrics.h"

namespace cindral {
namespace {

// The 117-byte header plus 30 bytes of extension; the fixed-offset reads below rely on this size
// having been checked.
constexpr std::size_t kHeaderSize = 147;

FaceError unreadable(std::string reason) {
  return face_error("sidecar_unreadable", {{"reason", std::move(reason)}});
}

// Neither reader checks bounds, so the caller must know that the bytes exist.
std::uint16_t le16(ByteSpan d, std::size_t at) { return d[at] | (d[at + 1] << 8); }
std::uint32_t le32(ByteSpan d, std::size_t at) {
  // The top byte is made unsigned before the shift, as 0x80 shifted by 24 does not fit a signed
  // int.
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (std::uint32_t(d[at + 3]) << 24);
}

// A NUL-terminated string at `offset`, at most 255 bytes; empty when the offset is outside.
std::string c_string(ByteSpan d, std::uint32_t offset) {
  std::string s;
  if (offset == 0 || offset >= d.size()) return s;
  for (std::size_t i = offset; i < d.size() && d[i] && s.size() < 255; ++i)
    s.push_back(static_cast<char>(d[i]));
  return s;
}

}  // namespace

FaceResult<PfmMetrics> parse_pfm(ByteSpan d) {
  if (d.size() < kHeaderSize) return unreadable("truncated");
  std::uint16_t version = le16(d, 0);
  if (version != 0x100 && version != 0x200 && version != 0x300) return unreadable("not_pfm");
  PfmMetrics m;
  m.italic = d[80] != 0;
  m.weight = le16(d, 83);
  m.charset = d[85];
  m.pix_width = le16(d, 86);
  m.first_char = d[95];
  m.last_char = d[96];
  if (m.last_char < m.first_char) return unreadable("char_range");
  m.face_name = c_string(d, le32(d, 105));
  m.postscript_name = c_string(d, le32(d, 139));
  if (le16(d, 117) < 30) return unreadable("extension");

  std::uint32_t extents = le32(d, 123);
  if (extents) {
    // Both ends are included: codes 32 to 255 give 224 widths, or 448 bytes.
    std::size_t count = m.last_char - m.first_char + 1u;
    if (extents > d.size() || count * 2 > d.size() - extents) return unreadable("extent_table");
    for (std::size_t i = 0; i < count; ++i) m.widths.push_back(le16(d, extents + 2 * i));
  }
  std::uint32_t kerning = le32(d, 131);
  if (kerning) {
    if (kerning > d.size() || d.size() - kerning < 2) return unreadable("kern_table");
    std::size_t count = le16(d, kerning);
    // The two bytes of the count come off first, then a pair takes four: left code, right code and
    // a signed value, so 0xFFD8 is -40.
    if (count * 4 > d.size() - kerning - 2) return unreadable("kern_table");
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t at = kerning + 2 + 4 * i;
      m.kern_pairs.push_back({d[at], d[at + 1], static_cast<std::int16_t>(le16(d, at + 2))});
    }
  }
  return m;
}

std::uint32_t cp1252_to_unicode(std::uint8_t code) {
  static const std::uint16_t high[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  // Only 0x80 to 0x9F needs the table; the other printable codes equal their Unicode values.
  if (code >= 0x80 && code < 0xA0) return high[code - 0x80];
  if (code < 0x20 || code == 0x7F) return 0;
  return code;
}

}  // namespace cindral
