/*
 * Turns pen commands into the bytes of a simple TrueType glyph and packs finished glyphs into glyf
 * and loca. Points of the open contour gather in cur_ at full precision; close() drops the
 * redundant ones, rounds the rest and moves them to done_, and finish() encodes done_ and resets
 * the pen for the next glyph. The size and box fields describe the glyph last finished, so they
 * must be read before the next finish(). assemble_glyf then takes the glyphs in glyph index order.
 */
#include "tables/glyf_build.h"

#include <algorithm>
#include <cmath>

namespace cindral::outline {

void GlyfGlyphPen::move_to(Point p) {
  if (open_) close();
  cur_.clear();
  cur_.push_back({p.x, p.y, true, false});
  open_ = true;
}

void GlyfGlyphPen::add(Point p, bool on, bool implied_ok) {
  if (!open_) move_to(p);
  cur_.push_back({p.x, p.y, on, implied_ok});
}

void GlyfGlyphPen::quad_to(Point c, Point p) {
  // The previous on-curve point may be implied if it is the midpoint of c and the previous
  // off-curve point.
  if (cur_.size() >= 2 && cur_.back().on && !cur_[cur_.size() - 2].on) {
    // The comparison is exact, so a near miss stays a stored point: off-curve (0, 10) and (10, 10)
    // imply (5, 10) and nothing else. The references must be done with before add, which may
    // reallocate cur_.
    const P& prev_off = cur_[cur_.size() - 2];
    P& mid = cur_.back();
    if ((prev_off.x + c.x) * 0.5 == mid.x && (prev_off.y + c.y) * 0.5 == mid.y)
      mid.implied_ok = true;
  }
  add(c, false, false);
  add(p, true, false);
}

void GlyfGlyphPen::cubic_to(Point c1, Point c2, Point p) {
  // Recovers the control point exactly if the cubic is a raised quadratic: on one axis, from 0
  // through 2 and 6 to 12 gives (3 * 8 - 0 - 12) / 4 = 3. It reads the current point, so a contour
  // must have been started.
  Point q{(3 * (c1.x + c2.x) - cur_.back().x - p.x) / 4,
          (3 * (c1.y + c2.y) - cur_.back().y - p.y) / 4};
  quad_to(q, p);
}

void GlyfGlyphPen::close() {
  if (!open_) return;
  open_ = false;
  // Contours close by themselves in glyf, so an end point equal to the start would be stored
  // twice.
  if (cur_.size() > 1 && cur_.back().on && cur_.back().x == cur_[0].x && cur_.back().y == cur_[0].y)
    cur_.pop_back();
  // the start point, implied between the last and the second point
  if (cur_.size() >= 3 && !cur_.back().on && !cur_[1].on &&
      (cur_.back().x + cur_[1].x) * 0.5 == cur_[0].x &&
      (cur_.back().y + cur_[1].y) * 0.5 == cur_[0].y)
    cur_[0].implied_ok = true;
  std::size_t before = done_.size();
  for (const P& p : cur_) {
    if (p.on && p.implied_ok) continue;
    done_.push_back({std::nearbyint(p.x), std::nearbyint(p.y), p.on, false});
  }
  // End indices count through the whole glyph and name the contour's last point.
  if (done_.size() > before) ends_.push_back(static_cast<std::uint16_t>(done_.size() - 1));
  cur_.clear();
}

Bytes GlyfGlyphPen::finish() {
  if (open_) close();
  // Reset before the early return, so that an empty glyph reports zeros.
  points = contours = 0;
  x_min = y_min = x_max = y_max = 0;
  if (done_.empty()) return {};
  contours = static_cast<std::uint32_t>(ends_.size());
  points = static_cast<std::uint32_t>(done_.size());
  // The box covers stored off-curve points too, so it can be larger than the curve itself.
  double xmn = done_[0].x, xmx = xmn, ymn = done_[0].y, ymx = ymn;
  for (const P& p : done_) {
    xmn = std::min(xmn, p.x), xmx = std::max(xmx, p.x);
    ymn = std::min(ymn, p.y), ymx = std::max(ymx, p.y);
  }
  x_min = static_cast<std::int16_t>(xmn), x_max = static_cast<std::int16_t>(xmx);
  y_min = static_cast<std::int16_t>(ymn), y_max = static_cast<std::int16_t>(ymx);

  flags_.resize(done_.size());
  Writer xw(std::move(xw_)), yw(std::move(yw_));
  std::int32_t px = 0, py = 0;
  for (std::size_t i = 0; i < done_.size(); ++i) {
    std::int32_t x = static_cast<std::int32_t>(done_[i].x),
                 y = static_cast<std::int32_t>(done_[i].y);
    std::uint8_t f = done_[i].on ? 1 : 0;
    std::int32_t dx = x - px, dy = y - py;
    // Bit 0x10 has two meanings: without 0x02 it says x is unchanged and takes no bytes, with 0x02
    // it gives a positive sign. A step of -20 sets 0x02 and writes 20; 300 sets neither and writes
    // two bytes. For y the bits are 0x04 and 0x20.
    if (dx == 0)
      f |= 0x10;
    else if (dx >= -255 && dx <= 255)
      f |= 0x02 | (dx > 0 ? 0x10 : 0), xw.u8(static_cast<std::uint8_t>(std::abs(dx)));
    else
      xw.i16(static_cast<std::int16_t>(dx));
    if (dy == 0)
      f |= 0x20;
    else if (dy >= -255 && dy <= 255)
      f |= 0x04 | (dy > 0 ? 0x20 : 0), yw.u8(static_cast<std::uint8_t>(std::abs(dy)));
    else
      yw.i16(static_cast<std::int16_t>(dy));
    flags_[i] = f;
    px = x, py = y;
  }
  Writer w;
  w.i16(static_cast<std::int16_t>(contours));
  w.i16(x_min), w.i16(y_min), w.i16(x_max), w.i16(y_max);
  for (auto e : ends_) w.u16(e);
  w.u16(0);  // no instructions
  // The repeat byte counts extra copies, so a run stops at 256. Five equal flags become the flag
  // with 0x08 set, then 4.
  for (std::size_t i = 0; i < flags_.size();) {
    std::size_t run = 1;
    while (i + run < flags_.size() && flags_[i + run] == flags_[i] && run < 256) ++run;
    if (run > 1) {
      w.u8(flags_[i] | 0x08), w.u8(static_cast<std::uint8_t>(run - 1));
    } else {
      w.u8(flags_[i]);
    }
    i += run;
  }
  w.bytes(xw.data());
  w.bytes(yw.data());
  Bytes bx = xw.take(), by = yw.take();
  bx.clear(), by.clear();
  xw_ = Writer(std::move(bx)), yw_ = Writer(std::move(by));
  done_.clear();
  ends_.clear();
  return w.take();
}

GlyfTables assemble_glyf(const std::vector<Bytes>& glyphs) {
  GlyfTables t;
  std::size_t total = 0;
  // Glyphs are padded to even length, as the short loca stores halved offsets; 0x1FFFE is twice
  // 0xFFFF, the largest it can express.
  for (auto& g : glyphs) total += (g.size() + 1) & ~std::size_t(1);
  t.long_loca = total > 0x1FFFE;
  Writer glyf, loca;
  for (auto& g : glyphs) {
    if (t.long_loca)
      loca.u32(static_cast<std::uint32_t>(glyf.size()));
    else
      loca.u16(static_cast<std::uint16_t>(glyf.size() / 2));
    glyf.bytes(g);
    if (glyf.size() % 2) glyf.u8(0);
  }
  // The extra last entry marks where the final glyph ends. An empty glyph shows as two equal
  // offsets.
  if (t.long_loca)
    loca.u32(static_cast<std::uint32_t>(glyf.size()));
  else
    loca.u16(static_cast<std::uint16_t>(glyf.size() / 2));
  t.glyf = glyf.take();
  t.loca = loca.take();
  return t;
}

}  // namespace cindral::outline
