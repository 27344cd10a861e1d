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
    const P& prev_off = cur_[cur_.size() - 2];
    P& mid = cur_.back();
    if ((prev_off.x + c.x) * 0.5 == mid.x && (prev_off.y + c.y) * 0.5 == mid.y)
      mid.implied_ok = true;
  }
  add(c, false, false);
  add(p, true, false);
}

void GlyfGlyphPen::cubic_to(Point c1, Point c2, Point p) {
  Point q{(3 * (c1.x + c2.x) - cur_.back().x - p.x) / 4,
          (3 * (c1.y + c2.y) - cur_.back().y - p.y) / 4};
  quad_to(q, p);
}

void GlyfGlyphPen::close() {
  if (!open_) return;
  open_ = false;
  if (cur_.size() > 1 && cur_.back().on && cur_.back().x == cur_[0].x && cur_.back().y == cur_[0].y)
    cur_.pop_back();
  // the start point, implied between the last and the second point
  if (cur_.size() >= 3 && !cur_.back().on && !cur_[1].on &&
      (cur_.back().x + cur_[1].x) * 0.5 == cur_[0].x &&
      (cur_.back().y + cur_[1].y) * 0.5 == cur_[0].y)
    cur_[0].implied_ok = true;
  std::vector<P> kept;
  for (const P& p : cur_) {
    if (p.on && p.implied_ok) continue;
    kept.push_back({std::nearbyint(p.x), std::nearbyint(p.y), p.on, false});
  }
  if (!kept.empty()) done_.push_back(std::move(kept));
  cur_.clear();
}

Bytes GlyfGlyphPen::finish() {
  if (open_) close();
  if (done_.empty()) return {};
  std::vector<std::int32_t> xs, ys;
  std::vector<std::uint8_t> on;
  std::vector<std::uint16_t> ends;
  for (auto& c : done_) {
    for (auto& p : c) {
      xs.push_back(static_cast<std::int32_t>(p.x));
      ys.push_back(static_cast<std::int32_t>(p.y));
      on.push_back(p.on);
    }
    ends.push_back(static_cast<std::uint16_t>(xs.size() - 1));
  }
  contours = static_cast<std::uint32_t>(done_.size());
  points = static_cast<std::uint32_t>(xs.size());
  auto [xmn, xmx] = std::minmax_element(xs.begin(), xs.end());
  auto [ymn, ymx] = std::minmax_element(ys.begin(), ys.end());
  x_min = static_cast<std::int16_t>(*xmn), x_max = static_cast<std::int16_t>(*xmx);
  y_min = static_cast<std::int16_t>(*ymn), y_max = static_cast<std::int16_t>(*ymx);

  std::vector<std::uint8_t> flags(xs.size());
  Writer xw, yw;
  std::int32_t px = 0, py = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    std::uint8_t f = on[i] ? 1 : 0;
    std::int32_t dx = xs[i] - px, dy = ys[i] - py;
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
    flags[i] = f;
    px = xs[i], py = ys[i];
  }
  Writer w;
  w.i16(static_cast<std::int16_t>(contours));
  w.i16(x_min), w.i16(y_min), w.i16(x_max), w.i16(y_max);
  for (auto e : ends) w.u16(e);
  w.u16(0);  // no instructions
  for (std::size_t i = 0; i < flags.size();) {
    std::size_t run = 1;
    while (i + run < flags.size() && flags[i + run] == flags[i] && run < 256) ++run;
    if (run > 1) {
      w.u8(flags[i] | 0x08), w.u8(static_cast<std::uint8_t>(run - 1));
    } else {
      w.u8(flags[i]);
    }
    i += run;
  }
  w.bytes(xw.data());
  w.bytes(yw.data());
  return w.take();
}

GlyfTables assemble_glyf(const std::vector<Bytes>& glyphs) {
  GlyfTables t;
  std::size_t total = 0;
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
  if (t.long_loca)
    loca.u32(static_cast<std::uint32_t>(glyf.size()));
  else
    loca.u16(static_cast<std::uint16_t>(glyf.size() / 2));
  t.glyf = glyf.take();
  t.loca = loca.take();
  return t;
}

}  // namespace cindral::outline
