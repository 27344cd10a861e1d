// Small hand-made TrueType glyph tables and helpers for the outline tests.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "outline/pen.h"
#include "outline/table_map.h"

namespace cindral::outline::testing {

struct TPoint {
  int x, y;
  bool on;
};
using TContour = std::vector<TPoint>;

// A simple glyph with every coordinate as a word.
inline Bytes simple_glyph(const std::vector<TContour>& contours) {
  Writer w;
  int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  bool first = true;
  for (auto& c : contours)
    for (auto& p : c) {
      // Starts the box at the first point, not at zero, so a glyph lying away from the origin gets
      // a tight box. Without points the box stays zero.
      if (first) xmin = xmax = p.x, ymin = ymax = p.y, first = false;
      xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x);
      ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
    }
  w.i16(static_cast<std::int16_t>(contours.size()));
  w.i16(xmin), w.i16(ymin), w.i16(xmax), w.i16(ymax);
  // Starting at -1 turns running totals into last point indices: contours of 4 and 3 points give 3
  // and 6.
  int end = -1;
  for (auto& c : contours) w.u16(static_cast<std::uint16_t>(end += c.size()));
  // No instructions.
  w.u16(0);
  for (auto& c : contours)
    for (auto& p : c) w.u8(p.on ? 1 : 0);
  // Coordinates are stored as differences from the previous point, carried across contours: x of
  // 10, 30, 25 is written 10, 20, -5. All x values come before the y values, which start again
  // from zero.
  int last = 0;
  for (auto& c : contours)
    for (auto& p : c) w.i16(p.x - last), last = p.x;
  last = 0;
  for (auto& c : contours)
    for (auto& p : c) w.i16(p.y - last), last = p.y;
  return w.take();
}

struct Component {
  std::uint16_t glyph;
  int dx, dy;
  double scale = 1.0;        // uniform scale; 1 writes none
  bool point_match = false;  // dx, dy are then the parent and child point numbers
};

inline Bytes composite_glyph(const std::vector<Component>& comps) {
  Writer w;
  // A contour count of -1 marks a composite; the bounding box is left at zero.
  w.i16(-1);
  w.i16(0), w.i16(0), w.i16(0), w.i16(0);
  for (std::size_t i = 0; i < comps.size(); ++i) {
    const auto& c = comps[i];
    // 0x1 makes both arguments words and 0x2 makes them offsets, not point numbers. 0x8 announces
    // a scale and 0x20 another component, so an unscaled offset component that is not the last has
    // 0x23.
    std::uint16_t flags = 0x1 | (c.point_match ? 0 : 0x2);
    if (c.scale != 1.0) flags |= 0x8;
    if (i + 1 < comps.size()) flags |= 0x20;
    w.u16(flags);
    w.u16(c.glyph);
    if (c.point_match)
      w.u16(static_cast<std::uint16_t>(c.dx)), w.u16(static_cast<std::uint16_t>(c.dy));
    else
      w.i16(static_cast<std::int16_t>(c.dx)), w.i16(static_cast<std::int16_t>(c.dy));
    // The scale is 2.14 fixed point: 0.5 is written as 8192. It must stay below 2, since 2.0 would
    // need 32768, too large for an int16.
    if (c.scale != 1.0) w.i16(static_cast<std::int16_t>(std::lround(c.scale * 16384)));
  }
  return w.take();
}

// head, maxp, glyf and loca (long form) for these glyphs.
inline TableMap glyf_font(const std::vector<Bytes>& glyphs, std::uint16_t upem = 1000) {
  TableMap t;
  Writer glyf, loca;
  for (const Bytes& g : glyphs) {
    // A glyph's length is the distance to the next offset, so an empty entry repeats its offset
    // and has no outline. Padding counts in that distance: a 33-byte glyph moves the next offset
    // on by 36.
    loca.u32(static_cast<std::uint32_t>(glyf.size()));
    glyf.bytes(g);
    glyf.pad4();
  }
  // One offset more than there are glyphs, to give the last one its end.
  loca.u32(static_cast<std::uint32_t>(glyf.size()));
  Writer head;
  head.u32(0x00010000), head.u32(0x00010000), head.u32(0), head.u32(0x5F0F3CF5);
  head.u16(0x000B), head.u16(upem);
  head.zeros(16);
  head.i16(0), head.i16(0), head.i16(0), head.i16(0);
  head.u16(0), head.u16(8), head.i16(2);
  // The 1 declares 32-bit loca offsets and must match the u32 writes above.
  head.i16(1), head.i16(0);
  Writer maxp;
  maxp.u32(0x00010000), maxp.u16(static_cast<std::uint16_t>(glyphs.size()));
  maxp.zeros(26);
  t[tag("head")] = head.take();
  t[tag("maxp")] = maxp.take();
  t[tag("glyf")] = glyf.take();
  t[tag("loca")] = loca.take();
  return t;
}

// Text form of a recording, e.g. "M0,0 L10,0 Q5,5 0,0 Z".
inline std::string describe(const RecordingPen& r) {
  std::string s;
  // %g drops trailing zeros, so 10.0 prints as "10", and keeps six significant digits.
  auto num = [](double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return std::string(b);
  };
  for (const auto& g : r.segs) {
    if (!s.empty()) s += ' ';
    // The segment kind is used as an index, so its numeric values must follow the order of these
    // letters.
    s += "MLQCZ"[g.kind];
    for (int i = 0; i < g.count(); ++i)
      s += (i ? " " : "") + num(g.pts[i].x) + "," + num(g.pts[i].y);
  }
  return s;
}

}  // namespace cindral::outline::testing

namespace cindral::outline::testing {

// hhea, hmtx (all advances 500, lsb 0), post format 2 with these names, and a Windows name
// table with the PostScript name, added to a glyf font.
inline void add_metrics_and_names(TableMap& t, const std::vector<std::string>& names,
                                  const std::string& ps_name) {
  // names needs one entry per glyph of the font, in glyph order, as its size sets the metric count
  // here and the glyph count in post.
  Writer hhea;
  hhea.u32(0x00010000), hhea.i16(800), hhea.i16(-200), hhea.i16(0), hhea.u16(500);
  hhea.zeros(22);
  hhea.u16(static_cast<std::uint16_t>(names.size()));
  t[tag("hhea")] = hhea.take();
  Writer hmtx;
  for (std::size_t i = 0; i < names.size(); ++i) hmtx.u16(500), hmtx.i16(0);
  t[tag("hmtx")] = hmtx.take();
  Writer post;
  post.u32(0x00020000), post.zeros(28);
  post.u16(static_cast<std::uint16_t>(names.size()));
  // Indices below 258 mean the standard Macintosh names, so stored names count from 258, even for
  // a glyph with a standard name.
  for (std::size_t i = 0; i < names.size(); ++i) post.u16(static_cast<std::uint16_t>(258 + i));
  for (auto& n : names) {
    // A single length byte limits a name to 255 characters.
    post.u8(static_cast<std::uint8_t>(n.size()));
    post.bytes(ByteSpan(reinterpret_cast<const std::uint8_t*>(n.data()), n.size()));
  }
  t[tag("post")] = post.take();
  Writer name;
  // The strings start at 18, after the 6-byte header and one 12-byte record.
  name.u16(0), name.u16(1), name.u16(6 + 12);
  name.u16(3), name.u16(1), name.u16(0x409), name.u16(6);
  // The length is in bytes, two for each character: "Test" gives 8.
  name.u16(static_cast<std::uint16_t>(ps_name.size() * 2)), name.u16(0);
  // The cast keeps a negative char from being sign-extended into the 16-bit unit.
  for (char c : ps_name) name.u16(static_cast<std::uint8_t>(c));
  t[tag("name")] = name.take();
}

}  // namespace cindral::outline::testing
