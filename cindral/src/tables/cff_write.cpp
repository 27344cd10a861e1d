/*
 * Serialises a one-font CFF table and converts hint parameters to and from the form the table
 * needs. The work in build_cff is ordered by what depends on what: the Private and Top DICTs are
 * encoded first, with fixed-size placeholders for offsets, then the INDEXes and charset, and once
 * their sizes are known the offsets are computed and patched in. The order in which the parts are
 * appended must match the order in which the offsets were summed. Hints reach the Private DICT as
 * entries made by cff_hint_entries and passed in through the font info.
 */
#include "tables/cff_write.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tables/cff_charstring.h"

namespace cindral::outline {

// The count is stored in 16 bits, so the caller must pass at most 65535 items.
void write_index(Writer& w, const std::vector<ByteSpan>& items) {
  w.u16(static_cast<std::uint16_t>(items.size()));
  if (items.empty()) return;
  std::size_t total = 1;
  for (auto& i : items) total += i.size();
  // The last offset is the largest and equals total, so it decides the width: 254 data bytes give
  // 255 and one-byte offsets, 255 give 256 and two-byte ones.
  std::uint8_t off_size = total <= 0xff ? 1 : total <= 0xffff ? 2 : total <= 0xffffff ? 3 : 4;
  w.u8(off_size);
  std::size_t off = 1;
  auto put = [&](std::size_t v) {
    for (int k = off_size - 1; k >= 0; --k) w.u8(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  put(off);
  for (auto& i : items) put(off += i.size());
  for (auto& i : items) w.bytes(i);
}

bool glyph_name_expressible(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  for (unsigned char c : name)
    if (c < 33 || c > 126 || std::strchr("[](){}<>/%", c)) return false;
  return true;
}

std::string cff_safe_font_name(const std::string& name) {
  std::string out;
  // Bytes are taken as unsigned so that those from 0x80 up fail the upper bound. Characters are
  // dropped, not replaced: "My Font (v2)" becomes "MyFontv2".
  for (unsigned char c : name) {
    if (c < 33 || c > 126 || std::strchr("[](){}<>/%", c)) continue;
    out += static_cast<char>(c);
  }
  if (out.size() > 63) out.resize(63);
  return out.empty() ? "Untitled" : out;
}

// Asks the function that makes the entries, so the two cannot disagree about what gets written.
bool CffHints::empty() const { return cff_hint_entries(*this).empty(); }

std::vector<CffDictEntry> cff_hint_entries(const CffHints& h) {
  std::vector<CffDictEntry> out;
  auto delta = [&](int op, const std::vector<double>& values) {
    if (values.empty()) return;
    CffDictEntry e{op, {}};
    double prev = 0;
    // Each value is stored as its distance from the one before: 500, 510, 700 becomes 500, 10,
    // 190. read_cff_hints sums them back.
    for (double v : values) e.operands.push_back(v - prev), prev = v;
    out.push_back(std::move(e));
  };
  auto number = [&](int op, const std::optional<double>& v) {
    if (v) out.push_back({op, {*v}});
  };
  delta(6, h.blue_values);
  delta(7, h.other_blues);
  delta(8, h.family_blues);
  delta(9, h.family_other_blues);
  number(1209, h.blue_scale);
  number(1210, h.blue_shift);
  number(1211, h.blue_fuzz);
  number(10, h.std_hw);
  number(11, h.std_vw);
  delta(1212, h.stem_snap_h);
  delta(1213, h.stem_snap_v);
  if (h.force_bold) out.push_back({1214, {1}});
  if (h.language_group) out.push_back({1217, {double(h.language_group)}});
  number(1218, h.expansion_factor);
  return out;
}

bool cff_hints_agree(const CffHints& a, const CffHints& b) {
  auto close = [](double x, double y) {
    // The tolerance is relative but has a floor of 1e-6: values near 500 may differ by about
    // 0.0005, values below 1 by 0.000001.
    return std::fabs(x - y) <= 1e-6 * std::max({1.0, std::fabs(x), std::fabs(y)});
  };
  auto same_array = [&](const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!close(x[i], y[i])) return false;
    return true;
  };
  auto same_number = [&](const std::optional<double>& x, const std::optional<double>& y) {
    // An absent number agrees only with another absent one, not with a default written out.
    return x.has_value() == y.has_value() && (!x || close(*x, *y));
  };
  return same_array(a.blue_values, b.blue_values) && same_array(a.other_blues, b.other_blues) &&
         same_array(a.family_blues, b.family_blues) &&
         same_array(a.family_other_blues, b.family_other_blues) &&
         same_array(a.stem_snap_h, b.stem_snap_h) && same_array(a.stem_snap_v, b.stem_snap_v) &&
         same_number(a.blue_scale, b.blue_scale) && same_number(a.blue_shift, b.blue_shift) &&
         same_number(a.blue_fuzz, b.blue_fuzz) && same_number(a.std_hw, b.std_hw) &&
         same_number(a.std_vw, b.std_vw) && same_number(a.expansion_factor, b.expansion_factor) &&
         a.force_bold == b.force_bold && a.language_group == b.language_group;
}

namespace {

// The result is a view, so the string must stay alive and unchanged while it is used.
ByteSpan span_of(const std::string& s) {
  return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace

Bytes build_cff(const CffFontInfo& info, const std::vector<std::string>& glyph_names,
                const std::vector<Bytes>& charstrings, const std::vector<Bytes>& local_subrs) {
  constexpr int kStdStrings = 391;
  std::vector<std::string> strings;
  // Gives the string the next free id. Equal strings are not merged, which is what keeps the glyph
  // name ids consecutive further down.
  auto sid = [&](const std::string& s) {
    strings.push_back(s);
    return static_cast<int>(kStdStrings + strings.size() - 1);
  };

  // Private DICT
  Writer priv;
  for (const CffDictEntry& e : info.private_entries) {
    for (double v : e.operands) dict_number(priv, v);
    if (e.op >= 1200) priv.u8(12);
    priv.u8(static_cast<std::uint8_t>(e.op >= 1200 ? e.op - 1200 : e.op));
  }
  // Zero is what a reader assumes for an absent width operator, so it need not be written.
  if (info.default_width != 0) dict_number(priv, info.default_width), priv.u8(20);
  if (info.nominal_width != 0) dict_number(priv, info.nominal_width), priv.u8(21);
  Writer subr_index;
  // This must stay the last entry of the Private DICT. The offset takes five bytes and its
  // operator one: if 10 bytes come before, the offset is 16, exactly where the DICT ends and the
  // Subrs INDEX is appended.
  if (!local_subrs.empty()) {
    // Subrs: offset from the Private DICT's start, which is the DICT's own size
    dict_int5(priv, static_cast<std::int32_t>(priv.size() + 6));
    priv.u8(19);
    std::vector<ByteSpan> items;
    for (auto& s : local_subrs) items.push_back(ByteSpan(s));
    write_index(subr_index, items);
  }

  // Top DICT without offsets first; offsets are five-byte integers patched below.
  Writer top;
  auto str_op = [&](const std::optional<std::string>& s, int op, bool escape) {
    if (!s) return;
    dict_number(top, sid(*s));
    if (escape) top.u8(12);
    top.u8(static_cast<std::uint8_t>(op));
  };
  str_op(info.notice, 1, false);
  str_op(info.copyright, 0, true);
  str_op(info.full_name, 2, false);
  str_op(info.family_name, 3, false);
  str_op(info.weight, 4, false);
  // Small integers are stored as value + 139, so this is the operand 1.
  if (info.fixed_pitch) top.u8(139 + 1), top.u8(12), top.u8(1);
  if (info.italic_angle != 0) dict_number(top, info.italic_angle), top.u8(12), top.u8(2);
  // As with the pitch, angle, thickness and matrix, a value equal to the format's default is left
  // out.
  if (info.underline_position != -100)
    dict_number(top, info.underline_position), top.u8(12), top.u8(3);
  if (info.underline_thickness != 50)
    dict_number(top, info.underline_thickness), top.u8(12), top.u8(4);
  if (info.units_per_em != 1000) {
    // The font matrix scales glyph units to the em: 2048 units give 1 / 2048 = 0.00048828125 on
    // both axes.
    double s = 1.0 / info.units_per_em;
    for (double v : {s, 0.0, 0.0, s, 0.0, 0.0}) dict_number(top, v);
    top.u8(12), top.u8(7);
  }
  for (double v : info.bbox) dict_number(top, v);
  top.u8(5);
  // Remembers where the placeholder starts. Real offsets depend on the size of the Top DICT, so it
  // must not change when they are filled in.
  std::size_t charset_at = top.size();
  dict_int5(top, 0), top.u8(15);
  std::size_t charstrings_at = top.size();
  dict_int5(top, 0), top.u8(17);
  std::size_t private_at = top.size();
  dict_int5(top, static_cast<std::int32_t>(priv.size())), dict_int5(top, 0), top.u8(18);

  // Glyph name strings: in glyph order, so the charset is one range.
  int first_sid = 0;
  // Glyph 0 has no charset entry, so its name is not stored. With two Top DICT strings holding ids
  // 391 and 392, glyph 1 gets 393.
  for (std::size_t g = 1; g < glyph_names.size(); ++g) {
    int s = sid(glyph_names[g]);
    if (g == 1) first_sid = s;
  }

  Writer name_index, top_index, string_index, gsubr_index;
  write_index(name_index, {span_of(info.postscript_name)});
  write_index(top_index, {ByteSpan(top.data())});
  // These spans point into strings, so sid must not be called from here on: growing the vector
  // could leave them dangling.
  std::vector<ByteSpan> sp;
  for (auto& s : strings) sp.push_back(span_of(s));
  write_index(string_index, sp);
  write_index(gsubr_index, {});

  Writer charset;
  std::size_t n = glyph_names.size();
  if (n > 1) {
    charset.u8(2);
    // A range holds its first id and how many more follow. Five glyphs leave 3, so one range
    // covers the four named ones.
    std::size_t left = n - 2;
    int s = first_sid;
    while (true) {
      std::size_t chunk = std::min<std::size_t>(left, 0xffff);
      charset.u16(static_cast<std::uint16_t>(s)), charset.u16(static_cast<std::uint16_t>(chunk));
      if (left == chunk) break;
      // The count of followers has 16 bits, so a longer run goes on in a new range; the one just
      // written covered chunk + 1 glyphs.
      left -= chunk + 1;
      s += static_cast<int>(chunk) + 1;
    }
  } else {
    charset.u8(0);
  }

  Writer cs_index;
  std::vector<ByteSpan> cs;
  std::size_t cs_bytes = 0;
  for (auto& c : charstrings) cs.push_back(ByteSpan(c)), cs_bytes += c.size();
  // An upper bound: count and offset size take 3 bytes, and offsets are at most 4 bytes wide.
  cs_index.reserve(3 + 4 * (cs.size() + 1) + cs_bytes);
  write_index(cs_index, cs);

  std::size_t header = 4;
  std::size_t top_index_at = header + name_index.size();
  // The DICT's bytes come last in its INDEX, so the size difference is the INDEX's own header: 5
  // bytes while one-byte offsets suffice.
  std::size_t top_data_at = top_index.size() - top.size() + top_index_at;
  std::size_t charset_off =
      top_index_at + top_index.size() + string_index.size() + gsubr_index.size();
  std::size_t cs_off = charset_off + charset.size();
  std::size_t priv_off = cs_off + cs_index.size();

  Writer out;
  out.reserve(priv_off + priv.size() + subr_index.size());
  out.u8(1), out.u8(0), out.u8(4), out.u8(4);
  out.bytes(name_index.data());
  Bytes ti = top_index.take();
  std::size_t rel = top_data_at - top_index_at;
  auto patch5 = [&](std::size_t at, std::size_t v) {
    // The extra 1 skips the prefix byte of the five-byte integer; the value follows, high byte
    // first.
    for (int k = 0; k < 4; ++k) ti[rel + at + 1 + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
  };
  patch5(charset_at, charset_off);
  patch5(charstrings_at, cs_off);
  // The Private operator takes size and offset. The size was already right, so just the second
  // operand, five bytes on, is patched.
  patch5(private_at + 5, priv_off);
  out.bytes(ti);
  out.bytes(string_index.data());
  out.bytes(gsubr_index.data());
  out.bytes(charset.data());
  out.bytes(cs_index.data());
  out.bytes(priv.data());
  out.bytes(subr_index.data());
  return out.take();
}

}  // namespace cindral::outline
