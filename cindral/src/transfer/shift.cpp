/*
 * Moves glyph outlines sideways by whole font units, in glyf or CFF data, and checks the result.
 * shift_unsupported is the dry run: it parses the tables and, for CFF, walks the charstrings
 * without output. For glyf, shift_outlines takes bounds from glyph_boxes, re-packs the glyphs one
 * by one and hands them to assemble_glyf; for CFF, CharStringShifter rewrites charstrings and
 * rebuild_cff splices them in and corrects the offsets. first_unshifted_glyph then compares two
 * whole fonts point by point. The parsed structures are views into the table bytes, which must
 * outlive them.
 */
#include "transfer/shift.h"

#include <algorithm>
#include <cmath>

#include "outline/ft_source.h"
#include "outline/pen.h"
#include "tables/cff_charstring.h"
#include "tables/cff_write.h"
#include "tables/glyf_build.h"
#include "tables/glyf_source.h"
#include "util/numeric.h"

namespace cindral::transfer {

namespace {

// The writers' errors share one code; the reason tells them apart, and extra fields such as
// glyph_index are merged in beside it.
Error failed(const std::string& reason, Json extra = Json::object()) {
  Json p{{"reason", reason}};
  for (auto& [k, v] : extra.items()) p[k] = v;
  return make_error("transfer_write_failed", p);
}

// ---- glyf ----

struct Loca {
  // Byte offsets into glyf, already doubled for the short format. Glyph g spans offsets[g] to
  // offsets[g + 1]; equal neighbours mean an empty glyph.
  std::vector<std::uint32_t> offsets;  // num_glyphs + 1
};

// Callers slice glyf with these offsets unchecked, so the whole table is refused if offsets run
// backwards or past glyf, or if loca is too short for n + 1 entries.
std::optional<Loca> read_loca(const Face& face, std::uint16_t n) {
  ByteSpan head = face.table("head"), loca = face.table("loca"), glyf = face.table("glyf");
  if (head.size() < 54) return std::nullopt;
  // Low byte of the big-endian indexToLocFormat at byte 50. The short format stores halved
  // offsets: a stored 150 means byte 300.
  bool long_loca = head[51] != 0;
  Reader r(loca);
  Loca l;
  for (std::uint32_t g = 0; g <= n; ++g) l.offsets.push_back(long_loca ? r.u32() : 2u * r.u16());
  if (!r.ok()) return std::nullopt;
  for (std::uint32_t g = 0; g < n; ++g)
    if (l.offsets[g] > l.offsets[g + 1] || l.offsets[g + 1] > glyf.size()) return std::nullopt;
  return l;
}

// Composite flags of the glyf format. With kXY the two arguments are signed offsets; without it
// they are unsigned point numbers, so the reader below switches signedness on it.
constexpr std::uint16_t kWords = 0x0001, kXY = 0x0002, kScale = 0x0008, kMore = 0x0020,
                        kXYScale = 0x0040, kTwoByTwo = 0x0080, kInstructions = 0x0100,
                        kScaledOffset = 0x0800;

// One component record. The matrix defaults to identity (0x4000 is 1.0), and matrix_words keeps
// how many words were stored so that the record is written back in the same form.
struct Component {
  std::uint16_t flags = 0, glyph = 0;
  std::int32_t a1 = 0, a2 = 0;
  std::int16_t m[4] = {0x4000, 0, 0, 0x4000};  // xx, xy, yx, yy as F2Dot14
  int matrix_words = 0;
};

// Reads records after the 10-byte header until one lacks kMore. The component limit bounds the
// loop on damaged data. On false, out may hold a partial list.
bool read_components(ByteSpan g, std::vector<Component>& out, ByteSpan& instructions) {
  Reader r(g, 10);
  std::uint16_t flags = 0;
  do {
    Component c;
    c.flags = flags = r.u16();
    c.glyph = r.u16();
    if (flags & kWords) {
      c.a1 = (flags & kXY) ? r.i16() : r.u16();
      c.a2 = (flags & kXY) ? r.i16() : r.u16();
    } else {
      c.a1 = (flags & kXY) ? r.i8() : r.u8();
      c.a2 = (flags & kXY) ? r.i8() : r.u8();
    }
    if (flags & kScale) {
      c.m[0] = c.m[3] = r.i16();
      c.matrix_words = 1;
    } else if (flags & kXYScale) {
      c.m[0] = r.i16();
      c.m[3] = r.i16();
      c.matrix_words = 2;
    } else if (flags & kTwoByTwo) {
      for (auto& v : c.m) v = r.i16();
      c.matrix_words = 4;
    }
    if (!r.ok() || out.size() > outline::GlyfSource::kMaxComponents) return false;
    out.push_back(c);
  } while (flags & kMore);
  // flags outlives the loop, so this tests the last component. The instructions stay a view into
  // g.
  if (flags & kInstructions) {
    std::uint16_t n = r.u16();
    auto s = slice(g, r.pos(), n);
    if (!r.ok() || !s) return false;
    instructions = *s;
  }
  return true;
}

// The glyph header with the x bounds of the moved outline.
Bytes write_header(ByteSpan g, const XBox& box, std::int32_t dx) {
  // Reads run in file order, and the two bare r.i16() calls step over the old x bounds. The
  // narrowing casts rely on the callers having put both sums through fits16.
  Writer w;
  Reader r(g);
  w.i16(r.i16());
  r.i16();
  w.i16(std::int16_t(box.x_min + dx));
  w.i16(r.i16());
  r.i16();
  w.i16(std::int16_t(box.x_max + dx));
  w.i16(r.i16());
  return w.take();
}

bool fits16(std::int64_t v) { return v >= -32768 && v <= 32767; }

// A simple glyph moved by dx: the first point's x delta changes, everything else is re-packed
// as it was read.
Result<Bytes> shift_simple(ByteSpan g, const XBox& box, std::int32_t dx) {
  Reader r(g);
  std::int16_t contours = r.i16();
  r.skip(8);
  if (!fits16(std::int64_t(box.x_min) + dx) || !fits16(std::int64_t(box.x_max) + dx))
    return failed("glyph_overflow");
  std::uint32_t points = 0;
  // Each value is the index of a contour's last point, so the final one plus one is the point
  // count: ends 3 and 7 give 8 points.
  for (int c = 0; c < contours; ++c) points = std::uint32_t(r.u16()) + 1;
  std::uint16_t ilen = r.u16();
  auto instr = slice(g, r.pos(), ilen);
  if (!r.ok() || !instr) return failed("glyf_unreadable");
  std::size_t ends_at = 10, ends_len = 2u * std::size_t(contours);
  r.skip(ilen);
  std::vector<std::uint8_t> flags;
  while (flags.size() < points && r.ok()) {
    std::uint8_t f = r.u8();
    flags.push_back(f);
    // A repeat byte of 3 means four equal flags in all. A run may overshoot the point count; the
    // resize below trims it.
    if (f & 0x08) {
      std::uint8_t rep = r.u8();
      for (int k = 0; k < rep; ++k) flags.push_back(f);
    }
  }
  if (!r.ok() || flags.size() < points) return failed("glyf_unreadable");
  flags.resize(points);
  std::vector<std::int32_t> xs(points);
  for (std::uint32_t i = 0; i < points; ++i) {
    std::uint8_t f = flags[i];
    // Bit 0x02 marks a one-byte delta, positive when 0x10 is set. Without 0x02, a set 0x10 means a
    // zero delta with nothing stored, and a clear one a signed word.
    if (f & 0x02) xs[i] = (f & 0x10) ? r.u8() : -std::int32_t(r.u8());
    else xs[i] = (f & 0x10) ? 0 : r.i16();
  }
  std::size_t y_at = r.pos();
  // The y deltas are stepped over just to find their length. Their flag bits do not change, so the
  // bytes can be copied as they are.
  for (std::uint32_t i = 0; i < points; ++i) {
    std::uint8_t f = flags[i];
    if (f & 0x04) r.u8();
    else if (!(f & 0x20)) r.i16();
  }
  if (!r.ok()) return failed("glyf_unreadable");
  ByteSpan ys = g.subspan(y_at, r.pos() - y_at);
  if (points == 0) return Bytes(g.begin(), g.end());
  // Each delta counts from the point before, the first from the origin, so changing the first
  // moves the whole outline. A first delta of 50 with dx 30 becomes 80.
  xs[0] += dx;
  if (!fits16(xs[0])) return failed("glyph_overflow");
  // The expanded flags still carry the repeat bit. Runs are found again below, because the first
  // flag may no longer equal its neighbours.
  for (auto& f : flags) f &= std::uint8_t(~0x08);
  std::uint8_t& f0 = flags[0];
  // Clears both x bits, then picks the smallest encoding: 80 sets 0x02 and 0x10, -80 sets 0x02
  // alone, 0 sets 0x10 alone, and 300 leaves both clear and takes a word.
  f0 &= std::uint8_t(~0x12);
  if (xs[0] == 0) f0 |= 0x10;
  else if (std::abs(xs[0]) <= 255) f0 |= std::uint8_t(0x02 | (xs[0] > 0 ? 0x10 : 0));

  Bytes out = write_header(g, box, dx);
  Writer w(std::move(out));
  w.bytes(g.subspan(ends_at, ends_len));
  w.u16(ilen);
  w.bytes(*instr);
  for (std::size_t i = 0; i < flags.size();) {
    // A run stops at 256 flags, since the count byte holds the repeats after the first, at most
    // 255.
    std::size_t run = 1;
    while (i + run < flags.size() && flags[i + run] == flags[i] && run < 256) ++run;
    if (run > 1) {
      w.u8(flags[i] | 0x08);
      w.u8(std::uint8_t(run - 1));
    } else {
      w.u8(flags[i]);
    }
    i += run;
  }
  for (std::uint32_t i = 0; i < points; ++i) {
    std::uint8_t f = flags[i];
    if (f & 0x02) w.u8(std::uint8_t(std::abs(xs[i])));
    else if (!(f & 0x10)) w.i16(std::int16_t(xs[i]));
  }
  w.bytes(ys);
  return w.take();
}

// A composite moved by dx, its components' own moves (shifts) taken back out of their offsets.
Result<Bytes> shift_composite(ByteSpan g, std::uint32_t gid, const XBox& box, std::int32_t dx,
                              const std::vector<std::int32_t>& shifts) {
  std::vector<Component> comps;
  ByteSpan instructions;
  if (!read_components(g, comps, instructions)) return failed("glyf_unreadable");
  // A composite that itself stays put must still be rewritten when a child moved, or the child's
  // move would show through.
  bool changes = dx != 0;
  for (const auto& c : comps) changes = changes || (c.glyph < shifts.size() && shifts[c.glyph]);
  if (!changes) return Bytes(g.begin(), g.end());
  if (!fits16(std::int64_t(box.x_min) + dx) || !fits16(std::int64_t(box.x_max) + dx))
    return failed("glyph_overflow");
  Writer w(write_header(g, box, dx));
  for (std::size_t i = 0; i < comps.size(); ++i) {
    Component c = comps[i];
    std::int64_t child = c.glyph < shifts.size() ? shifts[c.glyph] : 0;
    if (c.flags & kXY) {
      // The child's points move by M (child, 0); the composite moves by dx.
      std::int64_t mx = child * c.m[0], my = child * c.m[1];
      bool transformed = c.matrix_words != 0;
      // Offsets are whole units, so the child's move through the matrix must be whole too: at
      // scale 0.5 (0x2000) a child move of 20 gives 10, but 3 gives 1.5 and is refused. With
      // kScaledOffset the offset itself passes through the matrix, so adding plain units to it
      // would move the component by a different amount.
      if (mx % 16384 || my % 16384 ||
          (transformed && (c.flags & kScaledOffset) && (child || dx)))
        return failed("composite_transform", {{"glyph_index", gid}});
      // With a1 10, dx 50 and an unscaled child moved by 20, a1 becomes 40. The child's points
      // then land 20 + 40 = 60 along, which is the old 10 plus 50.
      std::int64_t a1 = c.a1 + dx - mx / 16384, a2 = c.a2 - my / 16384;
      if (!fits16(a1) || !fits16(a2)) return failed("glyph_overflow");
      c.a1 = std::int32_t(a1);
      c.a2 = std::int32_t(a2);
      // An offset that outgrows a signed byte, such as 120 + 20, switches the record to words.
      // This has to happen before the flags are written.
      if (a1 < -128 || a1 > 127 || a2 < -128 || a2 > 127) c.flags |= kWords;
    }
    // Point-matched components follow the points they are attached to.
    w.u16(c.flags);
    w.u16(c.glyph);
    if (c.flags & kWords) {
      w.u16(std::uint16_t(c.a1));
      w.u16(std::uint16_t(c.a2));
    } else {
      w.u8(std::uint8_t(c.a1));
      w.u8(std::uint8_t(c.a2));
    }
    if (c.matrix_words == 1) w.i16(c.m[0]);
    if (c.matrix_words == 2) w.i16(c.m[0]), w.i16(c.m[3]);
    if (c.matrix_words == 4)
      for (auto v : c.m) w.i16(v);
  }
  // A set flag with no instructions still needs its zero length word. comps has at least one
  // entry, since read_components pushes a record before it can return true.
  if (!instructions.empty() || (comps.back().flags & kInstructions)) {
    w.u16(std::uint16_t(instructions.size()));
    w.bytes(instructions);
  }
  return w.take();
}

// ---- CFF ----

struct Index {
  std::size_t start = 0, end = 0;  // byte range of the whole INDEX
  // Views into the table, one per object. An empty INDEX has no items but still takes up two
  // bytes.
  std::vector<ByteSpan> items;
};

// out.end is where the next structure may start, which lets read_cff step from one INDEX to the
// next. Items are appended, so out must come in empty.
bool read_index(ByteSpan d, std::size_t at, Index& out) {
  Reader r(d, at);
  out.start = at;
  std::uint16_t count = r.u16();
  if (!r.ok()) return false;
  if (count == 0) {
    out.end = r.pos();
    return true;
  }
  std::uint8_t off_size = r.u8();
  if (!r.ok() || off_size < 1 || off_size > 4) return false;
  std::vector<std::uint32_t> offs(count + 1u);
  for (auto& o : offs) {
    o = 0;
    for (int k = 0; k < off_size; ++k) o = (o << 8) | r.u8();
  }
  if (!r.ok()) return false;
  // Offsets count from the byte before the object data, so the first is 1. With count 2 and
  // off_size 1 at position 0, the data starts at byte 6 and base is 5.
  std::size_t base = r.pos() - 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (offs[i] < 1 || offs[i + 1] < offs[i]) return false;
    auto s = slice(d, base + offs[i], offs[i + 1] - offs[i]);
    if (!s) return false;
    out.items.push_back(*s);
  }
  out.end = base + offs[count];
  return out.end <= d.size();
}

// raw lets rebuild_cff copy the entries it does not change byte for byte, reals included.
struct DictEntry {
  int op = 0;
  std::vector<double> operands;
  ByteSpan raw;  // operands and operator as stored
};

// Operands pile up until an operator byte (0 to 21) closes the entry. The two-byte operators, 12
// then x, become 1200 + x so that they cannot collide with one-byte ones. Operands left without an
// operator make the DICT invalid.
bool read_dict(ByteSpan d, std::vector<DictEntry>& out) {
  Reader r(d);
  std::size_t start = 0;
  std::vector<double> ops;
  while (r.remaining()) {
    std::uint8_t b = r.u8();
    if (b <= 21) {
      int op = b == 12 ? 1200 + r.u8() : b;
      if (!r.ok()) return false;
      out.push_back({op, ops, d.subspan(start, r.pos() - start)});
      ops.clear();
      start = r.pos();
    } else if (b == 28) {
      ops.push_back(r.i16());
    } else if (b == 29) {
      ops.push_back(r.i32());
    } else if (b == 30) {
      while (r.ok()) {
        // A real is packed as nibbles and ends at a nibble of 0xf, which can be in either half of
        // a byte.
        std::uint8_t n = r.u8();
        if ((n & 0x0f) == 0x0f || (n >> 4) == 0x0f) break;
      }
      ops.push_back(0);  // reals are copied as stored, never read
    } else if (b >= 32 && b <= 246) {
      ops.push_back(b - 139);
    } else if (b >= 247 && b <= 250) {
      // Bytes 248 and 10 give 256 + 10 + 108 = 374.
      ops.push_back((b - 247) * 256 + r.u8() + 108);
    } else if (b >= 251 && b <= 254) {
      ops.push_back(-(b - 251) * 256 - r.u8() - 108);
    } else {
      return false;
    }
    if (!r.ok() || ops.size() > 48) return false;
  }
  return ops.empty();
}

// A DICT operand used as an offset or a size: none when negative, fractional or past 32 bits.
std::optional<std::size_t> offset_of(double v) {
  auto x = to_integer<std::uint32_t>(v);
  if (!x || double(*x) != v) return std::nullopt;
  return *x;
}

// Gives the first entry with this operator, or null. The pointer is into d and is valid while that
// vector is unchanged.
const DictEntry* find(const std::vector<DictEntry>& d, int op) {
  for (const auto& e : d)
    if (e.op == op) return &e;
  return nullptr;
}

struct CffFont {
  ByteSpan data;
  std::size_t header = 0;
  Index names, tops, strings, gsubrs, charstrings, subrs;
  std::vector<DictEntry> top;
  std::size_t private_at = 0, private_size = 0;
};

// Returns a reason when the font cannot be handled and nothing on success. The leading INDEXes
// have no stored positions: after the names, each starts where the one before it ended.
std::optional<std::string> read_cff(ByteSpan d, CffFont& f) {
  f.data = d;
  if (d.size() < 4 || d[0] != 1) return "cff_unreadable";
  f.header = d[2];
  if (!read_index(d, f.header, f.names) || !read_index(d, f.names.end, f.tops) ||
      !read_index(d, f.tops.end, f.strings) || !read_index(d, f.strings.end, f.gsubrs))
    return "cff_unreadable";
  if (f.tops.items.size() != 1 || f.names.items.size() != 1) return "cff_unreadable";
  if (!read_dict(f.tops.items[0], f.top)) return "cff_unreadable";
  // 1230 (ROS) marks a CID-keyed font, whose glyphs choose among several Private DICTs; the single
  // subrs in CffFont could not serve them.
  if (find(f.top, 1230)) return "cff_cid_keyed";
  // A missing CharstringType means type 2, the one CharStringShifter understands.
  if (auto t = find(f.top, 1206); t && !t->operands.empty() && t->operands[0] != 2)
    return "cff_charstring_operator";
  const DictEntry* cs = find(f.top, 17);
  if (!cs || cs->operands.size() != 1 || !offset_of(cs->operands[0]) ||
      !read_index(d, *offset_of(cs->operands[0]), f.charstrings))
    return "cff_unreadable";
  if (const DictEntry* p = find(f.top, 18); p && p->operands.size() == 2) {
    auto size = offset_of(p->operands[0]), at = offset_of(p->operands[1]);
    if (!size || !at) return "cff_unreadable";
    f.private_size = *size;
    f.private_at = *at;
    auto priv = slice(d, f.private_at, f.private_size);
    std::vector<DictEntry> pd;
    if (!priv || !read_dict(*priv, pd)) return "cff_unreadable";
    // The Subrs offset counts from the start of the Private DICT, and rebuild_cff does not rewrite
    // it. It stays right if both blocks move by the same amount, hence the side check below.
    if (const DictEntry* s = find(pd, 19); s && s->operands.size() == 1) {
      auto subrs = offset_of(s->operands[0]);
      if (!subrs || !read_index(d, f.private_at + *subrs, f.subrs)) return "cff_unreadable";
      // The Subrs sit beside their Private DICT: both on one side of the CharStrings.
      if ((f.private_at < f.charstrings.start) != (f.subrs.start < f.charstrings.start))
        return "cff_unreadable";
    }
  }
  return std::nullopt;
}

// Added to a subroutine operand to get its index: with 10 subroutines, operand -107 calls item 0.
int bias(std::size_t n) { return n < 1240 ? 107 : n < 33900 ? 1131 : 32768; }

// Picks the shortest form for whole numbers. 500 takes two bytes: 500 - 108 = 392, giving 1 + 247
// = 248, then 136. A fraction goes out as 16.16 after byte 255, so 12.5 becomes 819200.
void put_number(Writer& w, double v) {
  if (v == std::floor(v) && v >= -32768 && v <= 32767) {
    int i = int(v);
    if (i >= -107 && i <= 107) {
      w.u8(std::uint8_t(i + 139));
    } else if (i >= 108 && i <= 1131) {
      i -= 108;
      w.u8(std::uint8_t((i >> 8) + 247));
      w.u8(std::uint8_t(i));
    } else if (i >= -1131 && i <= -108) {
      i = -i - 108;
      w.u8(std::uint8_t((i >> 8) + 251));
      w.u8(std::uint8_t(i));
    } else {
      w.u8(28);
      w.i16(std::int16_t(i));
    }
    return;
  }
  w.u8(255);
  w.i32(std::int32_t(std::llround(v * 65536.0)));
}

// One operand on the stack. raw is copied out unless changed is set, so numbers that did not move
// keep their stored encoding.
struct Token {
  double v = 0;
  ByteSpan raw;
  bool changed = false;
};

// Walks one charstring with its subroutines inlined; writes it moved by dx when `out` is set.
class CharStringShifter {
 public:
  // Keeps a reference to f and the pointer out, so both must outlive it. Stem count, width and
  // moveto state are not reset, so make a new object for each charstring.
  CharStringShifter(const CffFont& f, std::int32_t dx, Writer* out) : f_(f), dx_(dx), out_(out) {}

  // The walk must reach endchar, in the charstring itself or in a subroutine. After an error the
  // writer holds part of a glyph, which shift_outlines drops.
  std::optional<std::string> run(ByteSpan cs) {
    auto r = walk(cs, 0);
    if (r) return r;
    if (!ended_) return "cff_unreadable";
    return std::nullopt;
  }
  bool has_outline() const { return moved_; }

 private:
  void emit_args(std::size_t from = 0) {
    if (!out_) return;
    for (std::size_t i = from; i < stack_.size(); ++i) {
      if (stack_[i].changed) put_number(*out_, stack_[i].v);
      else out_->bytes(stack_[i].raw);
    }
  }
  void emit_op(ByteSpan op) {
    if (out_) out_->bytes(op);
  }
  void move(Token& t) {
    t.v += dx_;
    t.changed = true;
  }
  // The first stack-clearing operator may carry the width before its arguments.
  std::size_t width_at(bool odd_when_width) {
    // Gives the index of the first real argument: 1 when a width sits below it, else 0. Calls
    // after the first give 0, since a charstring states its width once.
    std::size_t w = 0;
    if (!width_seen_) {
      width_seen_ = true;
      if (odd_when_width && !stack_.empty()) w = 1;
    }
    return w;
  }

  // The stack is shared across calls, and operands are written when an operator clears it. That is
  // what inlines subroutines: the callee's operators go out in place, while the call and its index
  // are not written. The depth limit stops subroutines that call themselves.
  std::optional<std::string> walk(ByteSpan cs, int depth) {
    if (depth > 10) return "cff_unreadable";
    Reader r(cs);
    while (r.remaining() && !ended_) {
      std::size_t at = r.pos();
      std::uint8_t b = r.u8();
      if (b >= 32 || b == 28) {
        Token t;
        if (b == 28) t.v = r.i16();
        else if (b <= 246) t.v = b - 139;
        else if (b <= 250) t.v = (b - 247) * 256 + r.u8() + 108;
        else if (b <= 254) t.v = -(b - 251) * 256 - r.u8() - 108;
        else t.v = r.i32() / 65536.0;
        if (!r.ok() || stack_.size() >= 48) return "cff_unreadable";
        t.raw = cs.subspan(at, r.pos() - at);
        stack_.push_back(t);
        continue;
      }
      int op = b == 12 ? 1200 + r.u8() : b;
      if (!r.ok()) return "cff_unreadable";
      ByteSpan opbytes = cs.subspan(at, r.pos() - at);
      switch (op) {
        case 1: case 18: case 3: case 23: {  // stems
          // Stems come in pairs, so an odd count includes a width: three operands are a width and
          // one stem. The vertical operators (3 and 23) hold x positions, the first from the
          // origin and the others from the edge before, so moving the first moves them together.
          std::size_t w = width_at(stack_.size() % 2 == 1);
          if ((op == 3 || op == 23) && stack_.size() > w) move(stack_[w]);
          stems_ += (stack_.size() - w) / 2;
          emit_args();
          emit_op(opbytes);
          stack_.clear();
          break;
        }
        case 19: case 20: {  // hintmask, cntrmask: arguments left are vertical stems
          std::size_t w = width_at(stack_.size() % 2 == 1);
          if (stack_.size() > w) move(stack_[w]);
          stems_ += (stack_.size() - w) / 2;
          emit_args();
          emit_op(opbytes);
          // One bit per stem declared so far, rounded up to bytes: 9 stems take 2. The mask
          // follows the operator and must be copied and skipped, or its bytes would be read as
          // operators, so stems_ has to be exact.
          auto mask = slice(cs, r.pos(), (stems_ + 7) / 8);
          if (!mask) return "cff_unreadable";
          if (out_) out_->bytes(*mask);
          r.skip(mask->size());
          stack_.clear();
          break;
        }
        case 21: case 22: case 4: {  // moveto: only the first one is from the origin
          std::size_t need = op == 21 ? 2 : 1;
          // rmoveto takes two arguments and the others one; an extra operand is the width if none
          // has been seen.
          std::size_t w = width_at(stack_.size() > need);
          if (stack_.size() < w + need) return "cff_unreadable";
          const bool first = !moved_;
          moved_ = true;
          if (first && dx_ && op == 4) {
            // vmoveto dy becomes rmoveto dx dy
            Token dy = stack_[w];
            // Cutting back to w keeps a width at the bottom. With dx 30, the sequence 100 vmoveto
            // becomes 30 100 rmoveto.
            stack_.resize(w);
            Token x;
            x.v = dx_;
            x.changed = true;
            stack_.push_back(x);
            stack_.push_back(dy);
            emit_args();
            static const std::uint8_t rmoveto = 21;
            emit_op(ByteSpan(&rmoveto, 1));
          } else {
            if (first && dx_) move(stack_[w]);
            emit_args();
            emit_op(opbytes);
          }
          stack_.clear();
          break;
        }
        case 5: case 6: case 7: case 8: case 24: case 25: case 26: case 27: case 30: case 31:
        case 1234: case 1235: case 1236: case 1237:
          // Lines, curves and flexes are relative to the current point, so they follow the moved
          // start and need no change.
          emit_args();
          emit_op(opbytes);
          stack_.clear();
          break;
        case 10: case 29: {  // callsubr, callgsubr
          if (stack_.empty()) return "cff_unreadable";
          const Index& subrs = op == 10 ? f_.subrs : f_.gsubrs;
          // The fallback stays negative even after the largest bias, 32768, so an operand that
          // to_integer rejects fails the range check below.
          long n = to_integer<long>(stack_.back().v).value_or(-1 << 20) + bias(subrs.items.size());
          stack_.pop_back();
          if (n < 0 || std::size_t(n) >= subrs.items.size()) return "cff_unreadable";
          if (auto e = walk(subrs.items[std::size_t(n)], depth + 1)) return e;
          break;
        }
        case 11:  // return
          return std::nullopt;
        case 14: {  // endchar
          // endchar takes no arguments or four, so one or five operands include a width. The form
          // with four builds the glyph from two others, which may have shifts of their own, so it
          // is refused.
          std::size_t w = width_at(stack_.size() == 1 || stack_.size() == 5);
          if (stack_.size() - w == 4) return "cff_seac";
          emit_args();
          emit_op(opbytes);
          stack_.clear();
          // Also stops the loops of the callers, so nothing after endchar is copied.
          ended_ = true;
          break;
        }
        default:
          // Arithmetic and storage operators end up here: they compute operands, while this stack
          // just holds numbers as stored.
          return "cff_charstring_operator";
      }
    }
    return std::nullopt;
  }

  const CffFont& f_;
  std::int32_t dx_;
  Writer* out_;
  std::vector<Token> stack_;
  std::size_t stems_ = 0;
  bool width_seen_ = false, moved_ = false, ended_ = false;
};

// The CFF with new charstrings: the Top DICT written again (offsets in five bytes, FontBBox
// set), the CharStrings INDEX replaced in place and every structure after it moved along.
Result<Bytes> rebuild_cff(const CffFont& f, const std::vector<Bytes>& charstrings,
                          const std::optional<XBox>& box) {
  ByteSpan d = f.data;
  std::vector<ByteSpan> items;
  for (const auto& c : charstrings) items.push_back(c);
  Writer cs_w;
  outline::write_index(cs_w, items);
  Bytes cs = cs_w.take();
  const std::size_t cs_start = f.charstrings.start, cs_end = f.charstrings.end;
  // Two size changes displace data: growth affects what follows the CharStrings, and delta, from
  // the new Top DICT, affects what follows the Top DICT INDEX.
  const std::int64_t growth = std::int64_t(cs.size()) - std::int64_t(cs_end - cs_start);
  const std::size_t rest = f.gsubrs.end;
  // The output keeps everything up to the global subroutines as leading blocks, so the CharStrings
  // must come after them.
  if (cs_start < rest) return failed("cff_unreadable");

  auto top_dict = [&](std::int64_t delta) -> Result<Bytes> {
    // Maps an old offset to its new place. With CharStrings at 1000 to 5000, delta 6 and growth
    // 40, 900 becomes 906, 1000 becomes 1006 and 5200 becomes 5246. Offsets into the leading
    // INDEXes or inside the old CharStrings are refused.
    auto where = [&](double v) -> std::optional<std::int64_t> {
      auto at = offset_of(v);
      if (!at) return std::nullopt;
      std::size_t x = *at;
      if (x < rest) return std::nullopt;
      if (x < cs_start) return std::int64_t(x) + delta;
      if (x == cs_start) return std::int64_t(x) + delta;
      if (x < cs_end) return std::nullopt;
      return std::int64_t(x) + delta + growth;
    };
    Writer w;
    for (const auto& e : f.top) {
      bool offset = e.op == 15 || e.op == 16 || e.op == 17;
      // Low charset (15) and Encoding (16) values, 0 to 2 and 0 to 1, name predefined tables and
      // are not positions, so they are copied as stored.
      if (offset && e.operands.size() == 1 && (e.op == 17 || e.operands[0] > (e.op == 15 ? 2 : 1))) {
        auto x = where(e.operands[0]);
        if (!x) return failed("cff_unreadable");
        outline::dict_int5(w, std::int32_t(*x));
        w.u8(std::uint8_t(e.op));
      } else if (e.op == 18 && e.operands.size() == 2) {
        auto x = where(e.operands[1]);
        if (!x) return failed("cff_unreadable");
        outline::dict_int5(w, std::int32_t(e.operands[0]));
        outline::dict_int5(w, std::int32_t(*x));
        w.u8(18);
      } else if (e.op == 5 && e.operands.size() == 4 && box) {
        outline::dict_number(w, box->x_min);
        // yMin and yMax as stored: copy the bytes of the second and fourth operand
        std::vector<ByteSpan> ops;
        // Splits raw into operands by the length that each first byte implies, without decoding
        // the values.
        Reader r(e.raw);
        while (r.remaining()) {
          std::size_t s = r.pos();
          std::uint8_t b = r.u8();
          if (b == 5) break;
          if (b == 28) r.skip(2);
          else if (b == 29) r.skip(4);
          else if (b == 30) {
            while (r.ok()) {
              std::uint8_t n = r.u8();
              if ((n & 0x0f) == 0x0f || (n >> 4) == 0x0f) break;
            }
          } else if (b >= 247 && b <= 254) r.skip(1);
          ops.push_back(e.raw.subspan(s, r.pos() - s));
        }
        if (ops.size() != 4) return failed("cff_unreadable");
        w.bytes(ops[1]);
        outline::dict_number(w, box->x_max);
        w.bytes(ops[3]);
        w.u8(5);
      } else {
        w.bytes(e.raw);
      }
    }
    return w.take();
  };
  // The size of the DICT must be known before its offsets can be. They take five bytes whatever
  // their value, so this pass with delta 0 already has the final size, and the second pass fills
  // in the real offsets.
  auto first = top_dict(0);
  if (!first) return first.error();
  Writer probe;
  outline::write_index(probe, {ByteSpan(*first)});
  const std::int64_t delta = std::int64_t(probe.size()) - std::int64_t(f.tops.end - f.tops.start);
  auto dict = top_dict(delta);
  if (!dict) return dict.error();
  Writer w;
  // The old order is kept, gap and tail included. The subroutines stay although moved glyphs no
  // longer call them, since charstrings copied as stored still may.
  w.bytes(d.subspan(0, f.names.end));
  outline::write_index(w, {ByteSpan(*dict)});
  w.bytes(d.subspan(f.strings.start, rest - f.strings.start));
  w.bytes(d.subspan(rest, cs_start - rest));
  w.bytes(cs);
  w.bytes(d.subspan(cs_end));
  return w.take();
}

}  // namespace

// For glyf this checks loca alone, so a composite can still be refused in shift_outlines. For CFF
// one unusable charstring refuses the face, even if that glyph would not move.
std::optional<std::string> shift_unsupported(const Face& face, std::uint16_t n) {
  if (face.has("glyf")) {
    auto loca = read_loca(face, n);
    if (!loca) return "glyf_unreadable";
    return std::nullopt;
  }
  if (!face.has("CFF ")) return "no_outlines";
  CffFont f;
  if (auto e = read_cff(face.table("CFF "), f)) return e;
  if (f.charstrings.items.size() != n) return "cff_unreadable";
  for (const auto& cs : f.charstrings.items) {
    CharStringShifter walk(f, 0, nullptr);
    if (auto e = walk.run(cs)) return e;
  }
  return std::nullopt;
}

Result<Boxes> glyph_boxes(const Face& face, std::uint16_t n) {
  Boxes out(n);
  if (face.has("glyf")) {
    // The header's bounds: rasterizers place the outline by them and the hmtx sidebearing.
    auto loca = read_loca(face, n);
    if (!loca) return failed("glyf_unreadable");
    ByteSpan glyf = face.table("glyf");
    for (std::uint32_t g = 0; g < n; ++g) {
      ByteSpan data = glyf.subspan(loca->offsets[g], loca->offsets[g + 1] - loca->offsets[g]);
      // Too short for a header, so the entry stays none, which shift_outlines takes as nothing to
      // move.
      if (data.size() < 10) continue;
      Reader r(data);
      std::int16_t contours = r.i16(), x_min = r.i16();
      r.i16();
      std::int16_t x_max = r.i16();
      if (contours == 0) continue;
      out[g] = XBox{x_min, x_max};
    }
    return out;
  }
  // Whole font bytes for FreeType: the face's tables as an sfnt.
  outline::TableMap tables;
  for (const auto& t : face.tables) tables[t.tag].assign(t.data.begin(), t.data.end());
  auto src = outline::FreeTypeSource::open(outline::write_sfnt(tables));
  if (!src.ok()) return failed("cff_unreadable");
  for (std::uint32_t g = 0; g < n; ++g) {
    outline::BoundsPen pen;
    if (!(*src)->draw(g, pen).ok()) return failed("cff_unreadable");
    if (pen.exact.empty) continue;
    // A curve's extreme computed a hair past a whole unit counts as that unit, so the same
    // outline moved by whole units gets the same box moved.
    auto snap = [](double v) {
      // 200.0003 snaps to 200, where ceil alone would give 201; 200.4 is left alone and becomes
      // 201.
      double r = std::round(v);
      return std::abs(v - r) < 1.0 / 1024 ? r : v;
    };
    out[g] = XBox{std::int32_t(std::floor(snap(pen.exact.x_min))),
                  std::int32_t(std::ceil(snap(pen.exact.x_max)))};
  }
  return out;
}

Result<ShiftedTables> shift_outlines(const Face& face, std::uint16_t n,
                                     const std::vector<std::int32_t>& shifts,
                                     const std::optional<XBox>& font_box) {
  // shifts is indexed by glyph without a check, so it needs at least n entries. font_box is used
  // for CFF alone.
  ShiftedTables out;
  if (face.has("glyf")) {
    auto boxes = glyph_boxes(face, n);
    if (!boxes) return boxes.error();
    auto loca = read_loca(face, n);
    if (!loca) return failed("glyf_unreadable");
    ByteSpan glyf = face.table("glyf");
    std::vector<Bytes> glyphs(n);
    for (std::uint32_t g = 0; g < n; ++g) {
      ByteSpan data = glyf.subspan(loca->offsets[g], loca->offsets[g + 1] - loca->offsets[g]);
      if (data.size() < 10) {
        glyphs[g].assign(data.begin(), data.end());
        continue;
      }
      std::int16_t contours = std::int16_t((data[0] << 8) | data[1]);
      if (contours >= 0) {
        // An unshifted simple glyph can be copied here, but composites below go to shift_composite
        // even with shift 0, because their children may have moved.
        if (shifts[g] == 0) {
          glyphs[g].assign(data.begin(), data.end());
          continue;
        }
        if (!(*boxes)[g]) {
          glyphs[g].assign(data.begin(), data.end());
          continue;
        }
        auto s = shift_simple(data, *(*boxes)[g], shifts[g]);
        if (!s) return s.error();
        glyphs[g] = s.take();
      } else {
        if (!(*boxes)[g]) {  // components without outline: nothing moves
          glyphs[g].assign(data.begin(), data.end());
          continue;
        }
        auto s = shift_composite(data, g, *(*boxes)[g], shifts[g], shifts);
        if (!s) return s.error();
        glyphs[g] = s.take();
      }
    }
    auto t = outline::assemble_glyf(glyphs);
    out.tables[make_tag("glyf")] = std::move(t.glyf);
    out.tables[make_tag("loca")] = std::move(t.loca);
    out.long_loca = t.long_loca;
    return out;
  }
  CffFont f;
  if (auto e = read_cff(face.table("CFF "), f)) return failed(*e);
  if (f.charstrings.items.size() != n) return failed("cff_unreadable");
  std::vector<Bytes> cs(n);
  for (std::uint32_t g = 0; g < n; ++g) {
    ByteSpan old = f.charstrings.items[g];
    // Copied with its subroutine calls. They still resolve because rebuild_cff keeps the
    // subroutine INDEXes, and with them the bias.
    if (shifts[g] == 0) {
      cs[g].assign(old.begin(), old.end());
      continue;
    }
    Writer w;
    CharStringShifter walk(f, shifts[g], &w);
    if (auto e = walk.run(old)) return failed(*e);
    cs[g] = w.take();
  }
  auto cff = rebuild_cff(f, cs, font_box);
  if (!cff) return cff.error();
  out.tables[make_tag("CFF ")] = cff.take();
  return out;
}

namespace {

// The glyph's outline as commands, through the font's own reader.
struct Drawn {
  std::vector<outline::Segment> segs;
  // Tells a glyph that failed to draw from an empty one, which has no segments but is ok.
  bool ok = false;
};

class Outlines {
 public:
  // A failure leaves both sources unset, which ok() reports. draw must not be called then, as it
  // would go through a null ft_.
  explicit Outlines(ByteSpan font, bool truetype) {
    auto t = outline::read_sfnt_tables(font);
    if (!t.ok()) return;
    tables_ = std::move(*t);
    if (truetype) {
      auto g = outline::GlyfSource::open(tables_);
      if (g.ok()) glyf_.emplace(std::move(*g));
    } else {
      auto s = outline::FreeTypeSource::open(Bytes(font.begin(), font.end()));
      if (s.ok()) ft_ = std::move(*s);
    }
  }
  bool ok() const { return glyf_ || ft_; }
  Drawn draw(std::uint32_t g) const {
    Drawn d;
    if (glyf_) {
      auto p = glyf_->points(g);
      if (!p.ok()) return d;
      for (std::size_t i = 0; i < p->pts.size(); ++i)
        // one point per entry: on-curve as a line, off-curve as a move
        d.segs.push_back({p->on[i] ? outline::Segment::kLine : outline::Segment::kMove, {p->pts[i]}});
      // Contour ends are recorded with the point index in x, so points divided into different
      // contours do not compare equal.
      for (auto e : p->ends) d.segs.push_back({outline::Segment::kClose, {{double(e), 0}}});
      d.ok = true;
      return d;
    }
    outline::RecordingPen pen;
    if (!ft_->draw(g, pen).ok()) return d;
    d.segs = std::move(pen.segs);
    d.ok = true;
    return d;
  }

 private:
  outline::TableMap tables_;
  std::optional<outline::GlyfSource> glyf_;
  std::unique_ptr<outline::FreeTypeSource> ft_;
};

}  // namespace

std::optional<std::uint32_t> first_unshifted_glyph(ByteSpan before, ByteSpan after, bool truetype,
                                                   const std::vector<std::int32_t>& shifts) {
  Outlines a(before, truetype), b(after, truetype);
  // A font that cannot be opened is reported as glyph 0, so that it does not pass for a match.
  if (!a.ok() || !b.ok()) return 0;
  for (std::uint32_t g = 0; g < shifts.size(); ++g) {
    Drawn x = a.draw(g), y = b.draw(g);
    if (!x.ok || !y.ok || x.segs.size() != y.segs.size()) return g;
    for (std::size_t i = 0; i < x.segs.size(); ++i) {
      const auto& s = x.segs[i];
      const auto& t = y.segs[i];
      if (s.kind != t.kind) return g;
      if (s.kind == outline::Segment::kClose) {
        // For glyf this x is a point index, not a coordinate, so it must match without the shift.
        if (truetype && s.pts[0] != t.pts[0]) return g;
        continue;
      }
      // Compared exactly, with no tolerance, and y must be the same.
      for (int k = 0; k < s.count(); ++k)
        if (s.pts[k].x + shifts[g] != t.pts[k].x || s.pts[k].y != t.pts[k].y) return g;
    }
  }
  return std::nullopt;
}

}  // namespace cindral::transfer
