/*
 * Turns a face description into the byte blobs of eight OpenType tables, each serialised field by
 * field through a Writer. build_face_tables is the entry point: it checks the glyph counts, builds
 * the cmap first because that is the only builder that can fail, then collects the rest in tag
 * order. The builders share no mutable state; they agree because they derive shared facts from the
 * same helpers: measure for the bounds in head, hhea and OS/2, hmetric_count for hhea and hmtx,
 * and sorted_unique for cmap and OS/2.
 */
#include "build/face_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace cindral {
namespace {

// Rounds halves away from zero and saturates instead of wrapping, so 39900 becomes 32767. NaN and
// infinities become 0 first, because std::clamp lets NaN through and casting it to an integer is
// undefined.
std::int16_t clamp16(double v) {
  if (!std::isfinite(v)) return 0;
  v = std::round(v);
  return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
}
// Converts to signed 16.16 fixed point by scaling with 65536: an angle of -12.5 becomes -819200.
// Both clamp limits are exactly representable as doubles, so the final cast stays in range.
std::int32_t fixed(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int32_t>(
      std::clamp(std::round(v * 65536.0), -2147483648.0, 2147483647.0));
}

// The fields are int rather than 16-bit so that differences such as advance minus x_max can't wrap
// before a builder clamps them. While any is false no glyph with an outline has been seen and the
// bounds stay 0, which is what the tables then carry.
struct Extent {
  bool any = false;
  int x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  int min_lsb = 0, min_rsb = 0, max_extent = 0;
  int advance_max = 0;
};

// One pass over the glyphs. Empty glyphs count towards the widest advance but not towards the box
// or the bearings, since their coordinates describe no outline.
Extent measure(const FaceDescription& face) {
  Extent e;
  for (const GlyphMetrics& g : face.glyphs) {
    // This comes before the empty check so that a wide space still raises advance_max.
    e.advance_max = std::max<int>(e.advance_max, g.advance);
    if (g.empty) continue;
    // The right bearing is what remains of the advance beyond the outline: advance 600 with x_max
    // 560 gives 40, while x_max 620 gives -20 for a glyph that overhangs.
    int rsb = g.advance - g.x_max;
    if (!e.any) {
      // The first glyph with an outline seeds all the bounds. Starting from the zero defaults
      // would pull the minimum to 0 for a face whose outlines all lie at positive coordinates. The
      // assignment replaces the whole struct, so the advance_max gathered so far has to be passed
      // back in.
      e = {true, g.x_min, g.y_min, g.x_max, g.y_max, g.x_min, rsb, g.x_max, e.advance_max};
      continue;
    }
    e.x_min = std::min<int>(e.x_min, g.x_min);
    e.y_min = std::min<int>(e.y_min, g.y_min);
    e.x_max = std::max<int>(e.x_max, g.x_max);
    e.y_max = std::max<int>(e.y_max, g.y_max);
    e.min_lsb = std::min<int>(e.min_lsb, g.x_min);
    e.min_rsb = std::min(e.min_rsb, rsb);
    e.max_extent = std::max<int>(e.max_extent, g.x_max);
  }
  return e;
}

// Decodes UTF-8 and writes UTF-16 units through w. Malformed input never fails: a bad byte yields
// U+FFFD and decoding resumes at the next byte, so the loop advances by at least one byte each
// time.
void append_utf16(Writer& w, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::uint8_t c = static_cast<std::uint8_t>(s[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 || (c >> 4) == 14 || (c >> 3) == 30) {
      // The lead byte fixes the sequence length: 110xxxxx means 2 bytes, 1110xxxx means 3 and
      // 11110xxx means 4. A stray continuation byte matches none of these and keeps the U+FFFD
      // default with length 1.
      len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
      // The mask keeps only the payload bits of the lead byte: 0x1f for length 2, 0x0f for 3 and
      // 0x07 for 4.
      std::uint32_t v = c & (0x7f >> len);
      // A sequence cut off by the end of the string is rejected here, before the loop would read
      // past it.
      bool good = i + len <= s.size();
      for (std::size_t k = 1; good && k < len; ++k) {
        std::uint8_t d = static_cast<std::uint8_t>(s[i + k]);
        good = (d >> 6) == 2;
        v = (v << 6) | (d & 0x3f);
      }
      // The smallest code point that needs each length, indexed by length. Anything below it is an
      // overlong form: C0 80 decodes to 0, which is under 0x80, so it is refused. Surrogates and
      // values above 0x10FFFF are refused by the same test.
      static const std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
      if (good && v >= min_for_len[len] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
      } else {
        // Only the lead byte is consumed on failure, so a valid character that follows a broken
        // lead byte is still decoded. C0 80 therefore yields two replacement characters, one per
        // byte.
        len = 1;
      }
    }
    i += len;
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair. U+1F600 less 0x10000 is 0xF600; its top ten
      // bits give 0xD83D and its low ten bits give 0xDE00.
      cp -= 0x10000;
      w.u16(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      w.u16(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3ff)));
    } else {
      w.u16(static_cast<std::uint16_t>(cp));
    }
  }
}

// OS/2 Unicode range bits of the blocks a converted font commonly covers.
struct RangeBit {
  // Both ends are inclusive. The bit is numbered across all four 32-bit range words, not within
  // one.
  std::uint32_t first, last;
  int bit;
};
// The ranges are disjoint, so a code sets at most one bit, and a code that falls between rows sets
// none. The last row covers everything beyond the basic plane with the single bit 57.
constexpr RangeBit kRanges[] = {
    {0x0000, 0x007F, 0},  {0x0080, 0x00FF, 1},    {0x0100, 0x017F, 2},  {0x0180, 0x024F, 3},
    {0x0250, 0x02AF, 4},  {0x02B0, 0x02FF, 5},    {0x0300, 0x036F, 6},  {0x0370, 0x03FF, 7},
    {0x0400, 0x052F, 9},  {0x0530, 0x058F, 10},   {0x0590, 0x05FF, 11}, {0x0600, 0x06FF, 13},
    {0x0E00, 0x0E7F, 24}, {0x1E00, 0x1EFF, 29},   {0x1F00, 0x1FFF, 30}, {0x2000, 0x206F, 31},
    {0x2070, 0x209F, 32}, {0x20A0, 0x20CF, 33},   {0x20D0, 0x20FF, 34}, {0x2100, 0x214F, 35},
    {0x2150, 0x218F, 36}, {0x2190, 0x21FF, 37},   {0x2200, 0x22FF, 38}, {0x2300, 0x23FF, 39},
    {0x2400, 0x243F, 40}, {0x2440, 0x245F, 41},   {0x2460, 0x24FF, 42}, {0x2500, 0x257F, 43},
    {0x2580, 0x259F, 44}, {0x25A0, 0x25FF, 45},   {0x2600, 0x26FF, 46}, {0x2700, 0x27BF, 47},
    {0x3000, 0x303F, 48}, {0x3040, 0x309F, 49},   {0x30A0, 0x30FF, 50}, {0x4E00, 0x9FFF, 59},
    {0xE000, 0xF8FF, 60}, {0xFB00, 0xFB4F, 62},   {0xFB50, 0xFDFF, 63}, {0xFE20, 0xFE2F, 64},
    {0xFE30, 0xFE4F, 65}, {0xFE50, 0xFE6F, 66},   {0xFE70, 0xFEFF, 67}, {0xFF00, 0xFFEF, 68},
    {0xFFF0, 0xFFFF, 69}, {0x10000, 0x10FFFF, 57}};

// Needs a vector in the order that sorted_unique leaves. The probe carries glyph 0, so finding a
// code mapped to another glyph relies on operator< ranking entries by code alone.
bool has(const std::vector<CmapEntry>& sorted, std::uint32_t code) {
  return std::binary_search(sorted.begin(), sorted.end(), CmapEntry{code, 0});
}

// Takes the vector by value, so callers that pass an lvalue keep their own order. Sorting puts
// equal codes next to each other, which std::unique needs, and it then keeps the first of each
// run; stability means entries that operator< ranks equal stay in input order, so the earliest
// supplied one wins.
std::vector<CmapEntry> sorted_unique(std::vector<CmapEntry> cmap) {
  std::stable_sort(cmap.begin(), cmap.end());
  cmap.erase(std::unique(cmap.begin(), cmap.end(),
                         [](const CmapEntry& a, const CmapEntry& b) { return a.code == b.code; }),
             cmap.end());
  return cmap;
}

// Builds the segmented 16-bit subtable. The input must be sorted, free of duplicate codes and
// limited to 0xFFFF. Returns nullopt when the subtable can't describe its own size in its 16-bit
// length field.
std::optional<Bytes> cmap_format4(const std::vector<CmapEntry>& bmp) {
  // A run of consecutive codes. When delta is true, every glyph equals code plus id_delta modulo
  // 65536 and no array is needed; otherwise glyphs holds one explicit index per code and is
  // written to the shared glyphIdArray.
  struct Segment {
    std::uint16_t start, end;
    bool delta;
    std::int16_t id_delta;
    std::vector<std::uint16_t> glyphs;
  };
  std::vector<Segment> segs;
  for (std::size_t i = 0; i < bmp.size();) {
    // Extends the run while codes are consecutive, so bmp[i..j) becomes one segment. It stops
    // short of 0xFFFF, because that code may only appear in the closing segment.
    std::size_t j = i + 1;
    while (j < bmp.size() && bmp[j].code == bmp[j - 1].code + 1 && bmp[j].code < 0xFFFF) ++j;
    if (bmp[i].code == 0xFFFF) break;  // taken by the closing segment
    Segment s{static_cast<std::uint16_t>(bmp[i].code),
              static_cast<std::uint16_t>(bmp[j - 1].code),
              true,
              0,
              {}};
    // Codes 65, 66, 67 mapped to glyphs 5, 6, 7 all give -60, so the segment stays a delta
    // segment. One glyph that breaks the pattern switches the whole segment to explicit indices;
    // it isn't split.
    int delta = int(bmp[i].glyph) - int(bmp[i].code);
    for (std::size_t k = i; k < j; ++k) {
      s.glyphs.push_back(bmp[k].glyph);
      if (int(bmp[k].glyph) - int(bmp[k].code) != delta) s.delta = false;
    }
    // The delta can lie outside the signed 16-bit range, but only its value modulo 65536 matters:
    // -60 is stored as 0xFFC4, and 65 + 0xFFC4 wraps to 5.
    s.id_delta = static_cast<std::int16_t>(static_cast<std::uint16_t>(delta));
    segs.push_back(std::move(s));
    i = j;
  }
  // The format requires a last segment ending at 0xFFFF. Its delta of 1 wraps 0xFFFF to glyph 0,
  // the missing glyph. It also guarantees that n is at least 1, even for an empty cmap.
  segs.push_back({0xFFFF, 0xFFFF, true, 1, {}});
  std::size_t n = segs.size();
  std::size_t array_words = 0;
  for (const Segment& s : segs)
    if (!s.delta) array_words += s.glyphs.size();
  // 14 bytes of header plus the 2-byte pad, then four words per segment, then the explicit glyph
  // indices. One delta segment and the closing one give 16 + 16 = 32 bytes.
  std::size_t length = 16 + 8 * n + 2 * array_words;
  // Must run before anything is written, since the length, the counts and the range offsets below
  // are all narrowed to 16 bits on the strength of it.
  if (length > 0xFFFF || n > 0x7FFF) return std::nullopt;
  Writer w;
  w.u16(4);
  w.u16(static_cast<std::uint16_t>(length));
  w.u16(0);
  w.u16(static_cast<std::uint16_t>(2 * n));
  // Finds the largest power of two not above n, for the binary search hints in the header. With n
  // = 5, pow is 4 and log is 2, so searchRange is 8, entrySelector 2 and rangeShift 2.
  std::uint16_t pow = 1, log = 0;
  while (pow * 2 <= n) pow *= 2, ++log;
  w.u16(static_cast<std::uint16_t>(2 * pow));
  w.u16(log);
  w.u16(static_cast<std::uint16_t>(2 * n - 2 * pow));
  // The format stores parallel arrays, not records: all end codes, a zero pad word, all start
  // codes, all deltas, then all range offsets. Each loop must walk segs in the same order.
  for (const Segment& s : segs) w.u16(s.end);
  w.u16(0);
  for (const Segment& s : segs) w.u16(s.start);
  // Explicit segments get delta 0 because a reader adds the delta to the index it fetches from the
  // array, and those indices are already final.
  for (const Segment& s : segs) w.i16(s.delta ? s.id_delta : 0);
  // Counts the glyphIdArray words claimed by earlier explicit segments, so it must advance in the
  // order the array is written below. With three segments and the second being the first explicit
  // one, the offset is 2 * (3 - 1) + 0 = 4 bytes, which skips its own word and the third one.
  std::size_t array_at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (segs[i].delta) {
      w.u16(0);
    } else {
      // Offset from this idRangeOffset word to the segment's first glyphIdArray entry.
      w.u16(static_cast<std::uint16_t>(2 * (n - i) + 2 * array_at));
      array_at += segs[i].glyphs.size();
    }
  }
  for (const Segment& s : segs)
    if (!s.delta)
      for (std::uint16_t g : s.glyphs) w.u16(g);
  return w.take();
}

// Builds the 32-bit subtable from sorted, duplicate-free entries. A group needs consecutive codes
// and consecutive glyphs, so a break in either starts a new one: 0x1F600, 0x1F601, 0x1F602 mapped
// to 10, 11, 20 become two groups.
Bytes cmap_format12(const std::vector<CmapEntry>& all) {
  struct Group {
    std::uint32_t start, end, glyph;
  };
  std::vector<Group> groups;
  for (const CmapEntry& e : all) {
    // The glyph expected for this code is the group's first glyph plus the distance from its start
    // code. Only the start glyph is stored, so extending the group with anything else would map
    // the code wrongly.
    if (!groups.empty() && groups.back().end + 1 == e.code &&
        groups.back().glyph + (e.code - groups.back().start) == e.glyph) {
      groups.back().end = e.code;
    } else {
      groups.push_back({e.code, e.code, e.glyph});
    }
  }
  Writer w;
  w.u16(12);
  w.u16(0);
  // A 16-byte header plus 12 bytes per group, counted in 32 bits, which is why this format has no
  // overflow path like the one in format 4.
  w.u32(static_cast<std::uint32_t>(16 + 12 * groups.size()));
  w.u32(0);
  w.u32(static_cast<std::uint32_t>(groups.size()));
  for (const Group& g : groups) {
    w.u32(g.start);
    w.u32(g.end);
    w.u32(g.glyph);
  }
  return w.take();
}

// Writes the seconds unchanged as 64 bits, with no epoch shift, so the description's dates must
// already count from 1904 as the font format does.
void put_date(Writer& w, std::int64_t seconds) { w.u64(static_cast<std::uint64_t>(seconds)); }

}  // namespace

// Counts the leading glyphs that need their own advance, since a trailing run of equal advances
// can share one. Advances 500, 600, 600, 600 give 2. A face with glyphs yields at least 1, and an
// empty one yields 0.
std::uint16_t hmetric_count(const FaceDescription& face) {
  std::size_t n = face.glyphs.size();
  while (n > 1 && face.glyphs[n - 1].advance == face.glyphs[n - 2].advance) --n;
  return static_cast<std::uint16_t>(n);
}

// long_loca must match the width of the offsets in the loca table that goes with this head,
// because it is the only thing that tells a reader how to parse them.
Bytes build_head(const FaceDescription& face, bool long_loca) {
  Extent e = measure(face);
  Writer w;
  w.u32(0x00010000);
  w.u32(face.font_revision);
  // Left at zero because the real value depends on the checksum of the whole font, which isn't
  // known while a single table is being built.
  w.u32(0);  // checkSumAdjustment
  w.u32(0x5F0F3CF5);
  // The left bearing bit holds because build_hmtx writes each outline's x_min as its bearing;
  // change the two together.
  w.u16(0x0003);  // baseline at y=0, left sidebearing at x=0
  w.u16(face.units_per_em);
  put_date(w, face.created);
  put_date(w, face.modified);
  w.i16(static_cast<std::int16_t>(e.x_min));
  w.i16(static_cast<std::int16_t>(e.y_min));
  w.i16(static_cast<std::int16_t>(e.x_max));
  w.i16(static_cast<std::int16_t>(e.y_max));
  // Bit 0 is bold and bit 1 is italic, so bold italic is 3. build_os2 encodes the same two flags
  // in different bits, and the tables should tell the same story.
  w.u16(static_cast<std::uint16_t>((face.bold ? 1 : 0) | (face.italic ? 2 : 0)));
  w.u16(8);  // lowestRecPPEM
  w.i16(2);  // fontDirectionHint
  w.i16(long_loca ? 1 : 0);
  w.i16(0);
  return w.take();
}

// Line metrics come straight from the description, while the extremes are measured from the
// glyphs. build_os2 writes the same ascender, descender and line gap, which its typographic
// metrics bit depends on.
Bytes build_hhea(const FaceDescription& face) {
  Extent e = measure(face);
  Writer w;
  w.u32(0x00010000);
  w.i16(face.ascender);
  w.i16(face.descender);
  w.i16(face.line_gap);
  w.u16(static_cast<std::uint16_t>(e.advance_max));
  w.i16(static_cast<std::int16_t>(e.min_lsb));
  // Clamped, unlike its neighbours, because it is a difference: an unsigned advance of 40000 with
  // x_max 100 gives 39900, which doesn't fit a signed word.
  w.i16(clamp16(e.min_rsb));
  w.i16(static_cast<std::int16_t>(e.max_extent));
  // An upright caret is the slope 1 over 0. For an italic face the rise is the em and the run
  // follows from the angle, which is negative for a rightward lean: -12 degrees at 1000 units
  // gives tan(12°) * 1000, or 213.
  if (face.italic_angle == 0) {
    w.i16(1);
    w.i16(0);
  } else {
    w.i16(static_cast<std::int16_t>(face.units_per_em));
    w.i16(clamp16(face.units_per_em * std::tan(-face.italic_angle * M_PI / 180.0)));
  }
  w.i16(0);  // caretOffset
  // Four reserved words that must be zero.
  w.zeros(8);
  w.i16(0);  // metricDataFormat
  w.u16(hmetric_count(face));
  return w.take();
}

// Writes an advance and a bearing for the first n glyphs and a bearing alone for the rest, which
// reuse the last advance. The size is 2 bytes per glyph plus 2 per advance: four glyphs with n = 2
// take 12 bytes. A reader finds n in hhea, so both must use hmetric_count.
Bytes build_hmtx(const FaceDescription& face) {
  std::uint16_t n = hmetric_count(face);
  Writer w;
  for (std::size_t i = 0; i < face.glyphs.size(); ++i) {
    const GlyphMetrics& g = face.glyphs[i];
    if (i < n) w.u16(g.advance);
    w.i16(g.empty ? 0 : g.x_min);
  }
  return w.take();
}

// CFF outlines use the short version 0.5 table, which holds only the glyph count, so the profile
// is ignored for them. TrueType uses the 32-byte version 1.0 with the outline limits from the
// profile.
Bytes build_maxp(const FaceDescription& face, OutlineFlavor flavor, const TrueTypeProfile& p) {
  Writer w;
  std::uint16_t glyphs = static_cast<std::uint16_t>(face.glyphs.size());
  if (flavor == OutlineFlavor::cff) {
    w.u32(0x00005000);
    w.u16(glyphs);
    return w.take();
  }
  w.u32(0x00010000);
  w.u16(glyphs);
  w.u16(p.max_points);
  w.u16(p.max_contours);
  w.u16(p.max_composite_points);
  w.u16(p.max_composite_contours);
  w.u16(2);     // maxZones
  // Six words at zero declare that the font needs no resources for glyph programs.
  w.zeros(12);  // twilight points, storage, function and instruction defs, stack, instructions
  w.u16(p.max_component_elements);
  w.u16(p.max_component_depth);
  return w.take();
}

// Combines the description with values derived from it: the average width, the Unicode and code
// page coverage bits, and the clipping extents. It works on its own sorted copy of the cmap, so
// the coverage and the first and last codes don't depend on input order.
Bytes build_os2(const FaceDescription& face) {
  Extent e = measure(face);
  std::vector<CmapEntry> cmap = sorted_unique(face.cmap);
  double upem = face.units_per_em;
  // The average leaves out zero-width glyphs such as combining marks: advances 500, 0 and 700
  // average 600, not 400. The 64-bit sum can't overflow for any glyph count the tables allow.
  std::uint64_t total = 0, counted = 0;
  for (const GlyphMetrics& g : face.glyphs)
    if (g.advance) total += g.advance, ++counted;
  // The 128 coverage bits as four words. Code 0x20AC falls in the row with bit 33, which is bit 1
  // of ranges[1]. A single mapped code is enough to claim a block.
  std::uint32_t ranges[4] = {0, 0, 0, 0};
  for (const CmapEntry& c : cmap)
    for (const RangeBit& r : kRanges)
      if (c.code >= r.first && c.code <= r.last) ranges[r.bit / 32] |= 1u << (r.bit % 32);
  // A code page is claimed from one or two letters that are typical of it, not from full coverage:
  // 0x411 stands for Cyrillic and 0x386 for Greek. A symbol face claims only bit 31, whatever its
  // cmap holds.
  std::uint32_t pages = 0;
  if (!face.symbol) {
    if (has(cmap, 0xE9) && has(cmap, 0xFC)) pages |= 1u << 0 | 1u << 29;  // Latin 1, Mac Roman
    if (has(cmap, 0x151) && has(cmap, 0x159)) pages |= 1u << 1;
    if (has(cmap, 0x411)) pages |= 1u << 2;
    if (has(cmap, 0x386)) pages |= 1u << 3;
    if (has(cmap, 0x11F) && has(cmap, 0x130)) pages |= 1u << 4;
    if (has(cmap, 0x173) && has(cmap, 0x117)) pages |= 1u << 7;
  } else {
    pages |= 1u << 31;
  }
  // Italic is bit 0, bold bit 5 and regular bit 6. Regular is set only when neither of the others
  // is, as the format forbids combining them. Bold italic comes to 1 + 32 + 128 = 161.
  std::uint16_t selection = 0;
  if (face.italic) selection |= 1;
  if (face.bold) selection |= 1 << 5;
  if (!face.italic && !face.bold) selection |= 1 << 6;
  selection |= 1 << 7;  // hhea and the typographic metrics agree
  // A missing or negative underline thickness falls back to 5% of the em, 50 at 1000 units, so the
  // strikeout keeps a visible stroke.
  std::int16_t thickness =
      face.underline_thickness > 0 ? face.underline_thickness : clamp16(upem * 0.05);
  Writer w;
  w.u16(4);
  // The guard avoids dividing by zero when every glyph has zero advance.
  w.i16(counted ? clamp16(double(total) / double(counted)) : 0);
  w.u16(face.weight_class);
  w.u16(face.width_class);
  w.u16(face.fs_type);
  w.i16(clamp16(upem * 0.65));  // subscript x size
  w.i16(clamp16(upem * 0.6));   // subscript y size
  w.i16(0);
  w.i16(clamp16(upem * 0.075));
  w.i16(clamp16(upem * 0.65));  // superscript
  w.i16(clamp16(upem * 0.6));
  w.i16(0);
  w.i16(clamp16(upem * 0.35));
  w.i16(thickness);  // strikeout size
  // The position is the top of the stroke, so half the thickness is added to centre it on half the
  // x-height: x-height 500 and thickness 50 give 275, a stroke from 225 to 275. Without an
  // x-height it sits at a quarter of the em.
  w.i16(face.x_height ? clamp16(*face.x_height / 2.0 + thickness / 2.0) : clamp16(upem * 0.25));
  w.i16(0);     // family class
  w.zeros(10);  // PANOSE
  for (std::uint32_t r : ranges) w.u32(r);
  std::string vendor = face.vendor_id;
  // The tag is exactly four bytes, so a short vendor id is padded with spaces and a longer one is
  // cut.
  vendor.resize(4, ' ');
  w.tag(vendor);
  w.u16(selection);
  // The first and last codes can be read from the ends because cmap is sorted. The fields are 16
  // bits wide, so codes beyond 0xFFFF are reported as 0xFFFF, as the format asks.
  w.u16(cmap.empty()
            ? 0
            : static_cast<std::uint16_t>(std::min<std::uint32_t>(cmap.front().code, 0xFFFF)));
  w.u16(cmap.empty()
            ? 0
            : static_cast<std::uint16_t>(std::min<std::uint32_t>(cmap.back().code, 0xFFFF)));
  w.i16(face.ascender);
  w.i16(face.descender);
  w.i16(face.line_gap);
  // The Windows ascent takes whichever is higher, the tallest outline or the ascender, since
  // renderers may clip glyphs to it.
  w.u16(static_cast<std::uint16_t>(std::clamp(std::max(e.y_max, int(face.ascender)), 0, 65535)));
  // The Windows descent is measured downwards as a positive number, hence the negations: y_min
  // -250 and descender -200 give 250. The int arithmetic keeps -(-32768) representable, and a face
  // entirely above the baseline clamps to 0.
  w.u16(static_cast<std::uint16_t>(std::clamp(std::max(-e.y_min, -int(face.descender)), 0, 65535)));
  w.u32(pages);
  w.u32(0);
  w.i16(face.x_height.value_or(0));
  w.i16(face.cap_height.value_or(0));
  w.u16(0);   // default char
  w.u16(32);  // break char
  w.u16(face.max_context);
  return w.take();
}

// Writes Windows Unicode records in US English only. The format wants records sorted by name id,
// and since the other keys are constant, the order of the fields array provides that; a new entry
// has to go in at its sorted place.
Bytes build_name(const FaceNames& names) {
  const std::pair<std::uint16_t, const std::string*> fields[] = {
      {0, &names.copyright},           {1, &names.family},
      {2, &names.subfamily},           {3, &names.unique_id},
      {4, &names.full_name},           {5, &names.version},
      {6, &names.postscript_name},     {7, &names.trademark},
      {16, &names.typographic_family}, {17, &names.typographic_subfamily}};
  struct Record {
    // The offset counts from the start of the string storage, not from the start of the table.
    std::uint16_t id, offset, length;
  };
  std::vector<Record> records;
  Writer storage;
  // Maps encoded strings to their place in storage, so equal names share bytes: a family and a
  // typographic family with the same text become two records with one offset.
  std::map<Bytes, std::uint16_t> seen;
  for (const auto& [id, text] : fields) {
    if (text->empty()) continue;
    Writer s;
    append_utf16(s, *text);
    Bytes b = s.take();
    // The record length is 16 bits. Cutting to 0xFFFE rather than 0xFFFF keeps the byte count
    // even, so no UTF-16 unit is halved.
    if (b.size() > 0xFFFF) b.resize(0xFFFE);
    auto it = seen.find(b);
    std::uint16_t offset;
    if (it != seen.end()) {
      offset = it->second;
    } else {
      // A string that would push storage past 16-bit offsets loses its record, but the table is
      // still built, and a later string that is shorter or already stored can still get in.
      if (storage.size() + b.size() > 0xFFFF) continue;
      offset = static_cast<std::uint16_t>(storage.size());
      storage.bytes(b);
      seen.emplace(b, offset);
    }
    records.push_back({id, offset, static_cast<std::uint16_t>(b.size())});
  }
  Writer w;
  w.u16(0);
  w.u16(static_cast<std::uint16_t>(records.size()));
  // The storage starts after the 6-byte header and 12 bytes per record. That is only known once
  // every skipped field has been dropped, which is why records are collected before anything is
  // written.
  w.u16(static_cast<std::uint16_t>(6 + 12 * records.size()));
  for (const Record& r : records) {
    w.u16(3);
    w.u16(1);
    w.u16(0x409);
    w.u16(r.id);
    // The format puts length before offset, the reverse of the order in Record.
    w.u16(r.length);
    w.u16(r.offset);
  }
  w.bytes(storage.data());
  return w.take();
}

// Writes a format 4 subtable for the basic plane and adds format 12 only when some code lies above
// 0xFFFF. Format 4 is written even when no code falls in the basic plane, and an error is returned
// when it overflows.
FaceResult<Bytes> build_cmap(std::vector<CmapEntry> cmap) {
  cmap = sorted_unique(std::move(cmap));
  std::vector<CmapEntry> bmp;
  for (const CmapEntry& c : cmap)
    if (c.code <= 0xFFFF) bmp.push_back(c);
  // The list is sorted, so its last entry alone tells whether any code needs 32 bits.
  bool full = !cmap.empty() && cmap.back().code > 0xFFFF;
  auto f4 = cmap_format4(bmp);
  if (!f4) return face_error("rebuild_failed", {{"reason", "cmap_overflow"}});
  // Gets the full list, not just the high codes, because a reader that picks format 12 consults no
  // other subtable.
  Bytes f12 = full ? cmap_format12(cmap) : Bytes{};
  Writer w;
  // Must equal the number of record calls below, since it also places the first subtable.
  std::uint16_t count = full ? 4 : 2;
  w.u16(0);
  w.u16(count);
  // Offsets count from the start of the table: 4 header bytes plus 8 per record, so 20 with two
  // records and 36 with four. If format 4 then takes 32 bytes, format 12 starts at 68.
  std::uint32_t at4 = 4 + 8u * count;
  std::uint32_t at12 = at4 + static_cast<std::uint32_t>(f4->size());
  auto record = [&](std::uint16_t platform, std::uint16_t encoding, std::uint32_t offset) {
    w.u16(platform);
    w.u16(encoding);
    w.u32(offset);
  };
  // Records must ascend by platform and then encoding, so the Unicode and Windows entries can't be
  // grouped by format. Both platforms point at the same subtable bytes.
  record(0, 3, at4);
  if (full) record(0, 4, at12);
  record(3, 1, at4);
  if (full) record(3, 10, at12);
  w.bytes(*f4);
  w.bytes(f12);
  return w.take();
}

// With names it writes version 2.0: the 32-byte header, one index per glyph, then the custom
// names. Without them it writes version 3.0, which is the header alone.
Bytes build_post(const FaceDescription& face, bool with_names) {
  Writer w;
  w.u32(with_names ? 0x00020000 : 0x00030000);
  w.i32(fixed(face.italic_angle));
  w.i16(face.underline_position);
  w.i16(face.underline_thickness);
  w.u32(face.fixed_pitch ? 1 : 0);
  w.zeros(16);
  if (!with_names) return w.take();
  const auto& standard = mac_standard_glyph_names();
  // The keys are views into the static name list, which lives until the program ends. custom_index
  // holds views into face.glyph_names instead, which outlives this call.
  std::map<std::string_view, std::uint16_t> standard_index;
  for (std::size_t i = 0; i < standard.size(); ++i)
    standard_index.emplace(standard[i], static_cast<std::uint16_t>(i));
  std::map<std::string_view, std::uint16_t> custom_index;
  Writer names;
  // Indices 0 to 257 refer to the standard list, so custom names count from 258. The glyph names
  // .notdef, A, foo, foo, bar get the indices 0, 36, 258, 258, 259.
  std::uint16_t next = 258;
  w.u16(static_cast<std::uint16_t>(face.glyph_names.size()));
  for (const std::string& name : face.glyph_names) {
    if (auto it = standard_index.find(name); it != standard_index.end()) {
      w.u16(it->second);
      continue;
    }
    // A repeated custom name reuses its index, so its text is stored once and next isn't advanced.
    if (auto it = custom_index.find(name); it != custom_index.end()) {
      w.u16(it->second);
      continue;
    }
    // Names are stored with a one-byte length, so anything beyond 255 bytes is cut. The lookup
    // still uses the full name, so two long names that differ only after the cut get separate
    // entries.
    std::string_view n = std::string_view(name).substr(0, 255);
    names.u8(static_cast<std::uint8_t>(n.size()));
    names.bytes(ByteSpan(reinterpret_cast<const std::uint8_t*>(n.data()), n.size()));
    custom_index.emplace(name, next);
    w.u16(next++);
  }
  // The strings follow the complete index array, hence the separate Writer. Their order must match
  // the numbers handed out, as a reader finds a name by counting strings from 258.
  w.bytes(names.data());
  return w.take();
}

FaceResult<std::vector<std::pair<std::string, Bytes>>> build_face_tables(
    const FaceDescription& face, OutlineFlavor flavor, const TrueTypeProfile& profile,
    bool long_loca) {
  // The glyph count is stored in 16 bits by several tables, and post writes one name index per
  // glyph, so the names must pair up with the glyphs. The builders below rely on this check and
  // don't repeat it.
  if (face.glyphs.empty() || face.glyphs.size() > 0xFFFF ||
      face.glyph_names.size() != face.glyphs.size())
    return face_error("rebuild_failed", {{"reason", "glyph_count"}});
  // Done before the other tables so that an overflow returns its error without building anything
  // else.
  auto cmap = build_cmap(face.cmap);
  if (!cmap) return cmap.error();
  std::vector<std::pair<std::string, Bytes>> tables;
  // The tables are added in ascending byte order of their tags; uppercase sorts before lowercase,
  // so OS/2 comes first.
  tables.emplace_back("OS/2", build_os2(face));
  tables.emplace_back("cmap", std::move(cmap.value()));
  tables.emplace_back("head", build_head(face, long_loca));
  tables.emplace_back("hhea", build_hhea(face));
  tables.emplace_back("hmtx", build_hmtx(face));
  tables.emplace_back("maxp", build_maxp(face, flavor, profile));
  tables.emplace_back("name", build_name(face.names));
  // Only TrueType faces store glyph names here; a CFF face gets the version without them.
  tables.emplace_back("post", build_post(face, flavor == OutlineFlavor::truetype));
  return tables;
}

// The position in this list is the index written to post, so the order is fixed by the format and
// entries can't be inserted, removed or reordered. It holds 258 names, which is where build_post
// starts its custom numbering. The list is built once, on the first call, and shared by reference
// afterwards.
const std::vector<std::string>& mac_standard_glyph_names() {
  static const std::vector<std::string> names = {".notdef",
                                                 ".null",
                                                 "nonmarkingreturn",
                                                 "space",
                                                 "exclam",
                                                 "quotedbl",
                                                 "numbersign",
                                                 "dollar",
                                                 "percent",
                                                 "ampersand",
                                                 "quotesingle",
                                                 "parenleft",
                                                 "parenright",
                                                 "asterisk",
                                                 "plus",
                                                 "comma",
                                                 "hyphen",
                                                 "period",
                                                 "slash",
                                                 "zero",
                                                 "one",
                                                 "two",
                                                 "three",
                                                 "four",
                                                 "five",
                                                 "six",
                                                 "seven",
                                                 "eight",
                                                 "nine",
                                                 "colon",
                                                 "semicolon",
                                                 "less",
                                                 "equal",
                                                 "greater",
                                                 "question",
                                                 "at",
                                                 "A",
                                                 "B",
                                                 "C",
                                                 "D",
                                                 "E",
                                                 "F",
                                                 "G",
                                                 "H",
                                                 "I",
                                                 "J",
                                                 "K",
                                                 "L",
                                                 "M",
                                                 "N",
                                                 "O",
                                                 "P",
                                                 "Q",
                                                 "R",
                                                 "S",
                                                 "T",
                                                 "U",
                                                 "V",
                                                 "W",
                                                 "X",
                                                 "Y",
                                                 "Z",
                                                 "bracketleft",
                                                 "backslash",
                                                 "bracketright",
                                                 "asciicircum",
                                                 "underscore",
                                                 "grave",
                                                 "a",
                                                 "b",
                                                 "c",
                                                 "d",
                                                 "e",
                                                 "f",
                                                 "g",
                                                 "h",
                                                 "i",
                                                 "j",
                                                 "k",
                                                 "l",
                                                 "m",
                                                 "n",
                                                 "o",
                                                 "p",
                                                 "q",
                                                 "r",
                                                 "s",
                                                 "t",
                                                 "u",
                                                 "v",
                                                 "w",
                                                 "x",
                                                 "y",
                                                 "z",
                                                 "braceleft",
                                                 "bar",
                                                 "braceright",
                                                 "asciitilde",
                                                 "Adieresis",
                                                 "Aring",
                                                 "Ccedilla",
                                                 "Eacute",
                                                 "Ntilde",
                                                 "Odieresis",
                                                 "Udieresis",
                                                 "aacute",
                                                 "agrave",
                                                 "acircumflex",
                                                 "adieresis",
                                                 "atilde",
                                                 "aring",
                                                 "ccedilla",
                                                 "eacute",
                                                 "egrave",
                                                 "ecircumflex",
                                                 "edieresis",
                                                 "iacute",
                                                 "igrave",
                                                 "icircumflex",
                                                 "idieresis",
                                                 "ntilde",
                                                 "oacute",
                                                 "ograve",
                                                 "ocircumflex",
                                                 "odieresis",
                                                 "otilde",
                                                 "uacute",
                                                 "ugrave",
                                                 "ucircumflex",
                                                 "udieresis",
                                                 "dagger",
                                                 "degree",
                                                 "cent",
                                                 "sterling",
                                                 "section",
                                                 "bullet",
                                                 "paragraph",
                                                 "germandbls",
                                                 "registered",
                                                 "copyright",
                                                 "trademark",
                                                 "acute",
                                                 "dieresis",
                                                 "notequal",
                                                 "AE",
                                                 "Oslash",
                                                 "infinity",
                                                 "plusminus",
                                                 "lessequal",
                                                 "greaterequal",
                                                 "yen",
                                                 "mu",
                                                 "partialdiff",
                                                 "summation",
                                                 "product",
                                                 "pi",
                                                 "integral",
                                                 "ordfeminine",
                                                 "ordmasculine",
                                                 "Omega",
                                                 "ae",
                                                 "oslash",
                                                 "questiondown",
                                                 "exclamdown",
                                                 "logicalnot",
                                                 "radical",
                                                 "florin",
                                                 "approxequal",
                                                 "Delta",
                                                 "guillemotleft",
                                                 "guillemotright",
                                                 "ellipsis",
                                                 "nonbreakingspace",
                                                 "Agrave",
                                                 "Atilde",
                                                 "Otilde",
                                                 "OE",
                                                 "oe",
                                                 "endash",
                                                 "emdash",
                                                 "quotedblleft",
                                                 "quotedblright",
                                                 "quoteleft",
                                                 "quoteright",
                                                 "divide",
                                                 "lozenge",
                                                 "ydieresis",
                                                 "Ydieresis",
                                                 "fraction",
                                                 "currency",
                                                 "guilsinglleft",
                                                 "guilsinglright",
                                                 "fi",
                                                 "fl",
                                                 "daggerdbl",
                                                 "periodcentered",
                                                 "quotesinglbase",
                                                 "quotedblbase",
                                                 "perthousand",
                                                 "Acircumflex",
                                                 "Ecircumflex",
                                                 "Aacute",
                                                 "Edieresis",
                                                 "Egrave",
                                                 "Iacute",
                                                 "Icircumflex",
                                                 "Idieresis",
                                                 "Igrave",
                                                 "Oacute",
                                                 "Ocircumflex",
                                                 "apple",
                                                 "Ograve",
                                                 "Uacute",
                                                 "Ucircumflex",
                                                 "Ugrave",
                                                 "dotlessi",
                                                 "circumflex",
                                                 "tilde",
                                                 "macron",
                                                 "breve",
                                                 "dotaccent",
                                                 "ring",
                                                 "cedilla",
                                                 "hungarumlaut",
                                                 "ogonek",
                                                 "caron",
                                                 "Lslash",
                                                 "lslash",
                                                 "Scaron",
                                                 "scaron",
                                                 "Zcaron",
                                                 "zcaron",
                                                 "brokenbar",
                                                 "Eth",
                                                 "eth",
                                                 "Yacute",
                                                 "yacute",
                                                 "Thorn",
                                                 "thorn",
                                                 "minus",
                                                 "multiply",
                                                 "onesuperior",
                                                 "twosuperior",
                                                 "threesuperior",
                                                 "onehalf",
                                                 "onequarter",
                                                 "threequarters",
                                                 "franc",
                                                 "Gbreve",
                                                 "gbreve",
                                                 "Idotaccent",
                                                 "Scedilla",
                                                 "scedilla",
                                                 "Cacute",
                                                 "cacute",
                                                 "Ccaron",
                                                 "ccaron",
                                                 "dcroat"};
  return names;
}

}  // namespace cindral
