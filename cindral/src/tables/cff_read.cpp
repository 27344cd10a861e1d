/*
 * Parses just enough of a CFF table to report the first font's name and texts, its hint
 * parameters, and whether stem hint operators occur in its glyph programs. The public functions
 * are independent: they start again from the raw bytes, seek past the header by its stated size,
 * and walk the INDEXes in file order, because where an INDEX ends is known only after its offsets
 * are read. A DICT becomes a map from operator to operands, from which the callers pick what they
 * need. Items are views into the input while parsing, but the results are copies and do not refer
 * to it.
 */
#include "tables/cff_read.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "util/numeric.h"

namespace cindral::outline {

namespace {

struct Index {
  std::vector<ByteSpan> items;
};

// Reads an INDEX at the reader's position and moves past it.
bool read_index(Reader& r, Index& out) {
  std::uint16_t count = r.u16();
  if (!r.ok()) return false;
  // An empty INDEX is the two count bytes alone, with no offset size after them.
  if (count == 0) return true;
  std::uint8_t off_size = r.u8();
  if (!r.ok() || off_size < 1 || off_size > 4) return false;
  // Item i runs from offs[i] to offs[i + 1], so there is one offset more than there are items.
  std::vector<std::uint32_t> offs(count + 1u);
  for (auto& o : offs) {
    o = 0;
    for (int k = 0; k < off_size; ++k) o = (o << 8) | r.u8();
  }
  if (!r.ok()) return false;
  // Offsets count from the byte before the data, so the first is 1. With two items at position 0
  // and one-byte offsets 1, 4, 6, the data starts at 6 and base is 5: the items are bytes 6 to 8
  // and 9 to 10, and the reader ends at 11.
  std::size_t base = r.pos() - 1;
  for (std::size_t i = 0; i < count; ++i) {
    // Rising offsets keep the unsigned length below from wrapping.
    if (offs[i] < 1 || offs[i + 1] < offs[i]) return false;
    auto s = slice(r.data(), base + offs[i], offs[i + 1] - offs[i]);
    if (!s) return false;
    out.items.push_back(*s);
  }
  if (offs[count] < 1) return false;
  r.seek(base + offs[count]);
  return r.ok();
}

// A real operand: nibbles up to the end nibble 0xf.
double read_real(Reader& r) {
  std::string text;
  bool done = false;
  while (!done && r.remaining()) {
    std::uint8_t byte = r.u8();
    // The high nibble comes first: bytes 0x0a 0x5f give '0', '.', '5' and the end, which is 0.5.
    for (int nibble : {byte >> 4, byte & 0x0f}) {
      if (nibble <= 9)
        text += static_cast<char>('0' + nibble);
      else if (nibble == 0xa)
        text += '.';
      else if (nibble == 0xb)
        text += 'E';
      else if (nibble == 0xc)
        text += "E-";
      else if (nibble == 0xe)
        text += '-';
      else if (nibble == 0xf) {
        // The break leaves just the nibble loop; done is what stops the byte loop. A low nibble
        // after the end mark is ignored.
        done = true;
        break;
      }
      if (text.size() > 64) return 0;
    }
  }
  // An empty text converts to 0, and a value too large for a double comes back infinite and is
  // replaced by 0.
  double v = std::strtod(text.c_str(), nullptr);
  return std::isfinite(v) ? v : 0;
}

// Operator (escaped ones as 1200 + b) to its operands.
bool read_dict(ByteSpan d, std::map<int, std::vector<double>>& out) {
  Reader r(d);
  std::vector<double> ops;
  while (r.remaining()) {
    std::uint8_t b = r.u8();
    // Operands precede their operator, so whatever has gathered since the last operator belongs to
    // this one. A repeated operator replaces the earlier entry.
    if (b <= 21) {
      int op = b;
      if (b == 12) op = 1200 + r.u8();
      out[op] = ops;
      ops.clear();
    } else if (b == 28) {
      ops.push_back(r.i16());
    } else if (b == 29) {
      ops.push_back(r.i32());
    } else if (b == 30) {
      ops.push_back(read_real(r));
    } else if (b >= 32 && b <= 246) {
      ops.push_back(b - 139);
    } else if (b >= 247 && b <= 250) {
      // Two-byte integers continue where the single byte form stops at 107: 247 0 is 108 and 250
      // 255 is 3 * 256 + 255 + 108 = 1131. The next branch mirrors this for -108 to -1131.
      ops.push_back((b - 247) * 256 + r.u8() + 108);
    } else if (b >= 251 && b <= 254) {
      ops.push_back(-(b - 251) * 256 - r.u8() - 108);
    } else {
      return false;
    }
    // Also catches an operand or escape byte cut off by the end of the DICT.
    if (!r.ok() || ops.size() > 48) return false;
  }
  return true;
}

}  // namespace

Result<CffTopInfo> read_cff_top(ByteSpan cff) {
  Reader r(cff);
  std::uint8_t major = r.u8();
  r.u8();
  std::uint8_t hdr = r.u8();
  if (!r.ok() || major != 1 || hdr < 4) return corrupt_table("CFF", "header");
  r.seek(hdr);
  Index names, tops, strings;
  if (!read_index(r, names) || !read_index(r, tops) || !read_index(r, strings))
    return corrupt_table("CFF", "INDEX");
  if (names.items.empty() || tops.items.empty()) return corrupt_table("CFF", "no font");
  std::map<int, std::vector<double>> dict;
  if (!read_dict(tops.items[0], dict)) return corrupt_table("CFF", "Top DICT");
  CffTopInfo info;
  info.font_name.assign(names.items[0].begin(), names.items[0].end());
  // Operator 12 30 (ROS) marks a CID-keyed font.
  info.cid_keyed = dict.count(1230) != 0;
  auto str = [&](int op) -> std::optional<std::string> {
    auto it = dict.find(op);
    if (it == dict.end() || it->second.size() != 1) return std::nullopt;
    double sid = it->second[0];
    // Ids below 391 name the standard's predefined strings, which are not stored in the table, so
    // they give no value. Id 391 is item 0 of the String INDEX; with two items, 391 and 392 are
    // accepted.
    if (sid < 391 || sid - 391 >= double(strings.items.size())) return std::nullopt;
    ByteSpan s = strings.items[static_cast<std::size_t>(sid - 391)];
    return std::string(s.begin(), s.end());
  };
  info.notice = str(1);
  info.copyright = str(1200);
  info.full_name = str(2);
  info.family_name = str(3);
  info.weight = str(4);
  return info;
}

}  // namespace cindral::outline

namespace cindral::outline {

Result<CffHints> read_cff_hints(ByteSpan cff) {
  Reader r(cff);
  std::uint8_t major = r.u8();
  r.u8();
  std::uint8_t hdr = r.u8();
  if (!r.ok() || major != 1 || hdr < 4) return corrupt_table("CFF", "header");
  r.seek(hdr);
  Index names, tops;
  if (!read_index(r, names) || !read_index(r, tops)) return corrupt_table("CFF", "INDEX");
  if (tops.items.empty()) return corrupt_table("CFF", "no font");
  std::map<int, std::vector<double>> top, priv;
  if (!read_dict(tops.items[0], top)) return corrupt_table("CFF", "Top DICT");
  CffHints h;
  auto at = top.find(18);
  // A font without a Private DICT is valid here and gives default, empty hints.
  if (at == top.end()) return h;
  // Tested while still a double, because converting a negative or too large double to size_t is
  // undefined.
  auto in_font = [&](double v) { return v >= 0 && v <= double(cff.size()); };
  if (at->second.size() != 2 || !in_font(at->second[0]) || !in_font(at->second[1]))
    return corrupt_table("CFF", "Private DICT");
  // The operands are size, then offset, the reverse of the order slice takes.
  auto body = slice(cff, static_cast<std::size_t>(at->second[1]),
                    static_cast<std::size_t>(at->second[0]));
  if (!body || !read_dict(*body, priv)) return corrupt_table("CFF", "Private DICT");
  auto array = [&](int op, std::vector<double>& out) {
    auto it = priv.find(op);
    if (it == priv.end()) return;
    double sum = 0;
    // Undoes the delta encoding with a running sum: stored -10, 10, 500 becomes -10, 0, 500.
    for (double d : it->second) out.push_back(sum += d);
  };
  // An entry with other than one operand is treated as absent.
  auto number = [&](int op, std::optional<double>& out) {
    auto it = priv.find(op);
    if (it != priv.end() && it->second.size() == 1) out = it->second[0];
  };
  array(6, h.blue_values);
  array(7, h.other_blues);
  array(8, h.family_blues);
  array(9, h.family_other_blues);
  array(1212, h.stem_snap_h);
  array(1213, h.stem_snap_v);
  number(1209, h.blue_scale);
  number(1210, h.blue_shift);
  number(1211, h.blue_fuzz);
  number(10, h.std_hw);
  number(11, h.std_vw);
  number(1218, h.expansion_factor);
  std::optional<double> flag, group;
  number(1214, flag);
  number(1217, group);
  h.force_bold = flag && *flag != 0;
  h.language_group = group ? to_integer<int>(*group).value_or(0) : 0;
  return h;
}

}  // namespace cindral::outline

namespace cindral::outline {

namespace {

// Whether a Type 2 charstring holds a stem hint operator (hstem, vstem, hstemhm, vstemhm,
// hintmask, cntrmask). Operands are skipped by their encoding.
bool holds_stem_hints(ByteSpan cs) {
  // Stepping by encoded length keeps operand bytes from passing for operators: in 28 0 1 the last
  // byte belongs to a number and is not hstem. The mask bytes that follow hintmask and cntrmask
  // need no skipping, since the scan has returned by then.
  for (std::size_t i = 0; i < cs.size();) {
    std::uint8_t b = cs[i];
    if (b == 1 || b == 3 || b == 18 || b == 23 || b == 19 || b == 20) return true;
    if (b == 12)
      i += 2;
    else if (b == 28)
      i += 3;
    else if (b >= 247 && b <= 254)
      i += 2;
    else if (b == 255)
      i += 5;
    else
      i += 1;
  }
  return false;
}

}  // namespace

// Gathers the global subroutines, the charstrings and the local subroutines as INDEXes, then scans
// their items until one holds a hint. Subroutines are scanned whether or not a glyph calls them.
Result<bool> read_cff_has_stem_hints(ByteSpan cff) {
  Reader r(cff);
  r.u8(), r.u8();
  std::uint8_t hdr = r.u8();
  r.seek(hdr);
  Index names, tops, strings, gsubrs;
  if (!read_index(r, names) || !read_index(r, tops) || !read_index(r, strings) ||
      !read_index(r, gsubrs) || tops.items.empty())
    return corrupt_table("CFF", "INDEX");
  std::map<int, std::vector<double>> top;
  if (!read_dict(tops.items[0], top)) return corrupt_table("CFF", "Top DICT");
  std::vector<Index> bodies{gsubrs};
  auto in_font = [&](double v) { return v >= 0 && v <= double(cff.size()); };
  auto index_at = [&](double offset) -> bool {
    if (!in_font(offset) || offset == double(cff.size())) return false;
    Reader at(cff);
    at.seek(static_cast<std::size_t>(offset));
    Index ix;
    if (!read_index(at, ix)) return false;
    bodies.push_back(std::move(ix));
    return true;
  };
  auto cs = top.find(17);
  if (cs == top.end() || cs->second.size() != 1 || !index_at(cs->second[0]))
    return corrupt_table("CFF", "CharStrings");
  // The local subroutines are optional: if the Private DICT or its Subrs cannot be read, they are
  // left out of the scan and the call still succeeds. The Subrs offset counts from the start of
  // the Private DICT, hence the sum.
  if (auto pv = top.find(18); pv != top.end() && pv->second.size() == 2 &&
                                in_font(pv->second[0]) && in_font(pv->second[1])) {
    std::map<int, std::vector<double>> priv;
    auto body = slice(cff, static_cast<std::size_t>(pv->second[1]),
                      static_cast<std::size_t>(pv->second[0]));
    if (body && read_dict(*body, priv))
      if (auto subrs = priv.find(19); subrs != priv.end() && subrs->second.size() == 1)
        index_at(pv->second[1] + subrs->second[0]);
  }
  for (const Index& ix : bodies)
    for (ByteSpan item : ix.items)
      if (holds_stem_hints(item)) return true;
  return false;
}

}  // namespace cindral::outline
