/*
 * Encodes outlines as Type 2 charstrings, moves repeated contours into subroutines, and writes CFF
 * DICT numbers. The pen queues lines and curves as fixed-point deltas; a move or finish makes
 * flush turn the queue into operators and then records the byte range of the contour's body.
 * share_contours takes such ranges for a set of charstrings and replaces bodies that recur with
 * calls. A contour opens with move_to, and finish comes last because it takes the output.
 */
#include "tables/cff_charstring.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

namespace cindral::outline {

namespace {
// The operand stack of a Type 2 charstring holds 48 entries; flush splits its runs to stay within
// that.
constexpr int kMaxArgs = 48;
constexpr std::int64_t kOne = 65536;
}  // namespace

namespace {
// Charstring numbers stop at 32767; longer steps are split.
constexpr double kMaxStep = 32000;
bool too_far(Point a, Point b) {
  return std::fabs(a.x - b.x) > kMaxStep || std::fabs(a.y - b.y) > kMaxStep;
}
Point mid(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }
}  // namespace

// Positions are rounded to 16.16 before deltas are taken, so rounding errors do not add up along a
// contour.
CharStringPen::Fixed CharStringPen::fx(double v) const { return std::llround(v * 65536.0); }

void CharStringPen::number(Fixed v) {
  if (v % kOne == 0 && v / kOne >= -32768 && v / kOne <= 32767) {
    std::int32_t i = static_cast<std::int32_t>(v / kOne);
    if (i >= -107 && i <= 107) {
      out_.u8(static_cast<std::uint8_t>(i + 139));
    } else if (i >= 108 && i <= 1131) {
      // 500 leaves 392 after the subtraction, giving bytes 248 and 136; a reader gets back 1 * 256
      // + 136 + 108.
      i -= 108;
      out_.u8(static_cast<std::uint8_t>((i >> 8) + 247));
      out_.u8(static_cast<std::uint8_t>(i & 0xff));
    } else if (i >= -1131 && i <= -108) {
      i = -i - 108;
      out_.u8(static_cast<std::uint8_t>((i >> 8) + 251));
      out_.u8(static_cast<std::uint8_t>(i & 0xff));
    } else {
      out_.u8(28);
      out_.i16(static_cast<std::int16_t>(i));
    }
  } else {
    // Fractions go out as 32-bit 16.16: 0.5 is 32768, written 255 0 0 128 0.
    out_.u8(255);
    out_.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
  }
  ++args_;
}

void CharStringPen::op(std::uint8_t code) {
  out_.u8(code);
  args_ = 0;
}

void CharStringPen::move_to(Point p) {
  // The queued segments belong to the contour that is ending, so they must be written before its
  // range is closed.
  flush();
  // The range leaves out the move operator, so equal shapes at different places have equal bytes
  // and can be shared.
  if (in_body_ && out_.size() > body_start_) bodies_.push_back({body_start_, out_.size()});
  // Cleared before the nested move below, which would otherwise record the same range again.
  in_body_ = false;
  if (too_far(cur_, p)) move_to(mid(cur_, p));
  Fixed x = fx(p.x), y = fx(p.y);
  Fixed dx = x - cx_, dy = y - cy_;
  bool first = out_.size() == 0;
  // The width is an extra operand ahead of the first move's own, and is valid only there.
  if (first && width_) number(fx(*width_));
  if (dy == 0)
    number(dx), op(22);  // hmoveto
  else if (dx == 0)
    number(dy), op(4);  // vmoveto
  else
    number(dx), number(dy), op(21);  // rmoveto
  cx_ = x, cy_ = y;
  cur_ = p;
  body_start_ = out_.size();
  in_body_ = true;
}

void CharStringPen::line_to(Point p) {
  if (too_far(cur_, p)) {
    Point m = mid(cur_, p);
    line_to(m);
    line_to(p);
    return;
  }
  Fixed x = fx(p.x), y = fx(p.y);
  Op o{0, {x - cx_, y - cy_}};
  // A line that rounds to no movement is dropped; cx_ and cy_ are already at its end.
  if (o.d[0] == 0 && o.d[1] == 0) return;
  pending_.push_back(o);
  cx_ = x, cy_ = y;
  cur_ = p;
}

void CharStringPen::quad_to(Point c, Point p) {
  // A quadratic is exactly a cubic whose controls lie two thirds of the way from each end to c.
  // For 0, 60, 90 they are 40 and 70.
  Point c1{cur_.x + 2.0 / 3.0 * (c.x - cur_.x), cur_.y + 2.0 / 3.0 * (c.y - cur_.y)};
  Point c2{p.x + 2.0 / 3.0 * (c.x - p.x), p.y + 2.0 / 3.0 * (c.y - p.y)};
  cubic_to(c1, c2, p);
}

void CharStringPen::cubic_to(Point c1, Point c2, Point p) {
  if (too_far(cur_, c1) || too_far(c1, c2) || too_far(c2, p)) {
    // Halves the curve by repeated midpoints, which keeps its shape, and recurses until each leg
    // is short enough.
    Point ab = mid(cur_, c1), bc = mid(c1, c2), cd = mid(c2, p);
    Point abc = mid(ab, bc), bcd = mid(bc, cd), m = mid(abc, bcd);
    cubic_to(ab, abc, m);
    cubic_to(bcd, cd, p);
    return;
  }
  Fixed x1 = fx(c1.x), y1 = fx(c1.y), x2 = fx(c2.x), y2 = fx(c2.y), x3 = fx(p.x), y3 = fx(p.y);
  // Kind 1 is a curve, with x and y deltas in turn for both controls and the end; kind 0 is a line
  // using the first two.
  Op o{1, {x1 - cx_, y1 - cy_, x2 - x1, y2 - y1, x3 - x2, y3 - y2}};
  pending_.push_back(o);
  cx_ = x3, cy_ = y3;
  cur_ = p;
}

// Writes the pending segments with the shortest of the common operator forms.
void CharStringPen::flush() {
  std::size_t i = 0;
  const std::size_t n = pending_.size();
  // Each pass writes one operator for a run of segments starting at i. What does not fit in the
  // operand limit begins the next pass.
  while (i < n) {
    const Op& o = pending_[i];
    if (o.kind == 0) {
      // alternating horizontal / vertical lines
      bool h = o.d[1] == 0, v = o.d[0] == 0;
      if (h || v) {
        // The operator implies alternating directions from its first line, so two horizontal lines
        // in a row end the run.
        bool want_h = h;
        std::size_t j = i;
        while (j < n && pending_[j].kind == 0 && args_ < kMaxArgs &&
               (want_h ? pending_[j].d[1] == 0 : pending_[j].d[0] == 0)) {
          number(want_h ? pending_[j].d[0] : pending_[j].d[1]);
          want_h = !want_h;
          ++j;
        }
        op(h ? 6 : 7);
        i = j;
        continue;
      }
      std::size_t j = i;
      // Stops at an axis-aligned line, which the next pass writes with one operand instead of two.
      while (j < n && pending_[j].kind == 0 && pending_[j].d[0] != 0 && pending_[j].d[1] != 0 &&
             args_ + 2 <= kMaxArgs) {
        number(pending_[j].d[0]), number(pending_[j].d[1]);
        ++j;
      }
      // rlineto, or rcurveline? keep it simple: rlineto
      op(5);
      i = j;
      continue;
    }
    // curves
    auto hh = [](const Op& c) { return c.kind == 1 && c.d[1] == 0 && c.d[5] == 0; };
    // The two letters give the directions of the first and last legs. For hv, d[1] and d[4] are
    // zero, so four of the six deltas suffice.
    auto vv = [](const Op& c) { return c.kind == 1 && c.d[0] == 0 && c.d[4] == 0; };
    auto hv = [](const Op& c) { return c.kind == 1 && c.d[1] == 0 && c.d[4] == 0; };
    auto vh = [](const Op& c) { return c.kind == 1 && c.d[0] == 0 && c.d[5] == 0; };
    // A curve with both end legs zero fits all four forms and is left to the alternating case
    // below.
    if (hh(o) && !(vv(o))) {
      std::size_t j = i;
      while (j < n && hh(pending_[j]) && args_ + 4 <= kMaxArgs) {
        const Op& c = pending_[j];
        number(c.d[0]), number(c.d[2]), number(c.d[3]), number(c.d[4]);
        ++j;
      }
      op(27);
      i = j;
      continue;
    }
    if (vv(o) && !hh(o)) {
      std::size_t j = i;
      while (j < n && vv(pending_[j]) && args_ + 4 <= kMaxArgs) {
        const Op& c = pending_[j];
        number(c.d[1]), number(c.d[2]), number(c.d[3]), number(c.d[5]);
        ++j;
      }
      op(26);
      i = j;
      continue;
    }
    if (hv(o) || vh(o)) {
      bool start_h = hv(o);
      bool want_h = start_h;
      std::size_t j = i;
      while (j < n && args_ + 4 <= kMaxArgs) {
        const Op& c = pending_[j];
        // Each curve must start in the direction the previous one ended, so the expected form
        // flips every time.
        if (want_h ? !hv(c) : !vh(c)) break;
        if (want_h)
          number(c.d[0]), number(c.d[2]), number(c.d[3]), number(c.d[5]);
        else
          number(c.d[1]), number(c.d[2]), number(c.d[3]), number(c.d[4]);
        want_h = !want_h;
        ++j;
      }
      op(start_h ? 31 : 30);
      i = j;
      continue;
    }
    std::size_t j = i;
    // Once begun, this run also takes curves that have a shorter form, up to 8 of them at six
    // operands each.
    while (j < n && pending_[j].kind == 1 && args_ + 6 <= kMaxArgs) {
      for (Fixed d : pending_[j].d) number(d);
      ++j;
    }
    op(8);
    i = j;
  }
  pending_.clear();
}

Bytes CharStringPen::finish() {
  flush();
  if (in_body_ && out_.size() > body_start_) bodies_.push_back({body_start_, out_.size()});
  in_body_ = false;
  // An empty glyph has no move to carry the width, so it goes before endchar.
  if (out_.size() == 0 && width_) number(fx(*width_));
  op(14);
  return out_.take();
}

namespace {

void charstring_int(Writer& w, std::int32_t i) {
  if (i >= -107 && i <= 107) {
    w.u8(static_cast<std::uint8_t>(i + 139));
  } else if (i >= 108 && i <= 1131) {
    i -= 108;
    w.u8(static_cast<std::uint8_t>((i >> 8) + 247)), w.u8(static_cast<std::uint8_t>(i & 0xff));
  } else if (i >= -1131 && i <= -108) {
    i = -i - 108;
    w.u8(static_cast<std::uint8_t>((i >> 8) + 251)), w.u8(static_cast<std::uint8_t>(i & 0xff));
  } else {
    w.u8(28), w.i16(static_cast<std::int16_t>(i));
  }
}

}  // namespace

std::vector<Bytes> share_contours(
    std::vector<Bytes>& charstrings,
    const std::vector<std::vector<std::pair<std::size_t, std::size_t>>>& bodies) {
  std::unordered_map<std::string_view, int> count;
  auto view = [&](std::size_t g, const std::pair<std::size_t, std::size_t>& b) {
    return std::string_view(reinterpret_cast<const char*>(charstrings[g].data()) + b.first,
                            b.second - b.first);
  };
  for (std::size_t g = 0; g < charstrings.size(); ++g)
    for (const auto& b : bodies[g]) ++count[view(g, b)];
  // worth a subroutine: (c - 1) * L bytes saved against the subroutine and c calls
  std::vector<std::pair<std::string_view, int>> chosen;
  // A 10-byte body used 3 times saves 20 bytes against a cost of 15 and is chosen; used twice, it
  // saves 10 against 12 and is not.
  for (const auto& [body, c] : count)
    if (c >= 2 && std::int64_t(c - 1) * std::int64_t(body.size()) > 6 + 3 * std::int64_t(c))
      chosen.push_back({body, c});
  // The most used bodies get the lowest indexes. Ties go by content, so the result does not depend
  // on hash order.
  std::sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (chosen.size() > 65535) chosen.resize(65535);
  if (chosen.empty()) return {};
  // A call adds this bias back to its operand. With 300 subroutines the first is called as -107, a
  // single byte; the cap above keeps the largest operand within 16 bits.
  const std::int32_t bias = chosen.size() < 1240 ? 107 : chosen.size() < 33900 ? 1131 : 32768;
  // owned keys: the charstrings are rewritten below
  std::unordered_map<std::string, std::int32_t> index;
  std::vector<Bytes> subrs;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    index[std::string(chosen[i].first)] = static_cast<std::int32_t>(i) - bias;
    Bytes s(chosen[i].first.begin(), chosen[i].first.end());
    s.push_back(11);  // return
    subrs.push_back(std::move(s));
  }
  for (std::size_t g = 0; g < charstrings.size(); ++g) {
    if (bodies[g].empty()) continue;
    const Bytes& old = charstrings[g];
    Writer w;
    std::size_t at = 0;
    // Ranges must be ascending and disjoint, since `at` only moves forward and the bytes between
    // them are copied as they are.
    for (const auto& b : bodies[g]) {
      auto it = index.find(std::string(view(g, b)));
      if (it == index.end()) continue;
      w.bytes(ByteSpan(old).subspan(at, b.first - at));
      charstring_int(w, it->second);
      w.u8(10);  // callsubr
      at = b.second;
    }
    if (at == 0) continue;
    w.bytes(ByteSpan(old).subspan(at));
    charstrings[g] = w.take();
  }
  return subrs;
}

// Takes five bytes even for small values, so the length does not depend on the number.
void dict_int5(Writer& w, std::int32_t v) {
  w.u8(29);
  w.i32(v);
}

void dict_number(Writer& w, double v) {
  // The limit keeps the cast within 32 bits; larger whole numbers are written as reals.
  if (v == std::floor(v) && std::fabs(v) < 2e9) {
    std::int32_t i = static_cast<std::int32_t>(v);
    if (i >= -107 && i <= 107)
      w.u8(static_cast<std::uint8_t>(i + 139));
    else if (i >= 108 && i <= 1131)
      i -= 108, w.u8(static_cast<std::uint8_t>((i >> 8) + 247)), w.u8(i & 0xff);
    else if (i >= -1131 && i <= -108)
      i = -i - 108, w.u8(static_cast<std::uint8_t>((i >> 8) + 251)), w.u8(i & 0xff);
    else if (i >= -32768 && i <= 32767)
      w.u8(28), w.i16(static_cast<std::int16_t>(i));
    else
      dict_int5(w, i);
    return;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  std::string s = buf;
  // Reals are packed as decimal nibbles: -2.25 becomes e 2 a 2 5 f, so the bytes after the 30 are
  // e2 a2 5f.
  std::vector<std::uint8_t> nib;
  for (std::size_t k = 0; k < s.size(); ++k) {
    char c = s[k];
    if (c >= '0' && c <= '9')
      nib.push_back(static_cast<std::uint8_t>(c - '0'));
    else if (c == '.')
      nib.push_back(0xa);
    else if (c == '-')
      nib.push_back(0xe);
    else if (c == 'e' || c == 'E') {
      // A negative exponent has a single nibble for the e and its sign; a plus sign has none and
      // is skipped.
      if (k + 1 < s.size() && s[k + 1] == '-')
        nib.push_back(0xc), ++k;
      else {
        nib.push_back(0xb);
        if (k + 1 < s.size() && s[k + 1] == '+') ++k;
      }
    }
  }
  nib.push_back(0xf);
  // Nibbles are written in pairs, so an odd count gets a second terminator.
  if (nib.size() % 2) nib.push_back(0xf);
  w.u8(30);
  for (std::size_t k = 0; k < nib.size(); k += 2)
    w.u8(static_cast<std::uint8_t>(nib[k] << 4 | nib[k + 1]));
}

}  // namespace cindral::outline
