#include "naming/style_linking.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <set>
#include <string_view>
#include <tuple>

#include "naming/name_table.h"

namespace cindral::naming {

namespace {

constexpr std::uint16_t kFsItalic = 1, kFsBold = 1 << 5, kFsRegular = 1 << 6;
constexpr std::uint16_t kMacBold = 1, kMacItalic = 2;
constexpr std::array<std::uint16_t, 5> kLinkIds = {1, 2, 4, 16, 17};

std::uint32_t tag4(const char* t) {
  return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
         (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

ByteSpan table_of(const TableMap& m, const char* t) {
  auto it = m.find(tag4(t));
  return it == m.end() ? ByteSpan{} : ByteSpan(it->second);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string join(const std::vector<std::string>& w) {
  std::string out;
  for (const auto& s : w) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Trimmed, single-spaced, lower case: the form names are compared in.
std::string norm(std::string_view s) { return lower(join(words(s))); }

struct WeightWord {
  const char* key;  // lower case, without blanks or hyphens
  std::uint16_t nominal, low, high;
};
constexpr WeightWord kWeights[] = {
    {"thin", 100, 1, 150},         {"hairline", 100, 1, 150},      {"extralight", 200, 150, 250},
    {"ultralight", 200, 150, 250}, {"light", 300, 250, 350},       {"book", 400, 300, 450},
    {"regular", 400, 350, 450},    {"normal", 400, 350, 450},      {"roman", 400, 350, 450},
    {"plain", 400, 350, 450},      {"medium", 500, 450, 550},      {"semibold", 600, 550, 650},
    {"demibold", 600, 550, 650},   {"demi", 600, 550, 650},        {"bold", 700, 600, 750},
    {"extrabold", 800, 750, 850},  {"ultrabold", 800, 750, 850},   {"heavy", 900, 750, 950},
    {"black", 900, 850, 1000},     {"extrablack", 950, 900, 1000}, {"ultrablack", 950, 900, 1000},
};
constexpr const char* kStandardWeight[] = {
    "Thin", "ExtraLight", "Light", "Regular", "Medium", "SemiBold", "Bold", "ExtraBold", "Black"};

const WeightWord* weight_word(std::string_view key) {
  for (const auto& w : kWeights)
    if (key == w.key) return &w;
  return nullptr;
}
bool regular_word(const WeightWord* w) { return w && w->nominal == 400; }
bool is_slope(const std::string& word) {
  auto l = lower(word);
  return l == "italic" || l == "oblique";
}

// A style name taken apart: where its weight word stands (one or two words) and its slope word.
struct Style {
  std::vector<std::string> w;
  std::size_t weight_at = 0, weight_len = 0;
  const WeightWord* weight = nullptr;
  std::optional<std::size_t> slope_at;
};

Style parse_style(std::string_view text) {
  Style s;
  s.w = words(text);
  for (std::size_t i = 0; i < s.w.size(); ++i) {
    if (!s.slope_at && is_slope(s.w[i])) s.slope_at = i;
    if (s.weight) continue;
    std::string one = lower(s.w[i]);
    one.erase(std::remove(one.begin(), one.end(), '-'), one.end());
    if (i + 1 < s.w.size())
      if (auto* w = weight_word(one + lower(s.w[i + 1]))) {
        s.weight = w, s.weight_at = i, s.weight_len = 2;
        continue;
      }
    if (auto* w = weight_word(one)) s.weight = w, s.weight_at = i, s.weight_len = 1;
  }
  return s;
}

bool in_range(const WeightWord* w, std::uint16_t weight) {
  return weight >= w->low && weight <= w->high;
}

std::uint16_t bucket(std::uint16_t weight) {
  int b = (weight + 50) / 100 * 100;
  return std::uint16_t(std::clamp(b, 100, 900));
}

struct FaceFacts {
  ByteSpan os2, head, post;
  std::vector<NameRecord> names;
  std::optional<std::string> id[18];
  std::string family, style;
};

Result<FaceFacts> read_facts(const TableMap& m, Face& view) {
  FaceFacts f;
  f.os2 = table_of(m, "OS/2");
  f.head = table_of(m, "head");
  f.post = table_of(m, "post");
  if (f.head.size() < 54) return make_error("corrupt_table", {{"table", "head"}});
  if (!f.os2.empty() && f.os2.size() < 64) return make_error("corrupt_table", {{"table", "OS/2"}});
  if (!m.count(tag4("name")))
    return make_error("corrupt_table", {{"table", "name"}, {"reason", "missing"}});
  for (const auto& [t, data] : m) view.tables.push_back({t, 0, ByteSpan(data)});
  auto names = read_names(view);
  if (!names) return names.error();
  f.names = names.take();
  for (auto id : kLinkIds) f.id[id] = best_name(f.names, id);
  std::string fam = f.id[16] ? *f.id[16] : f.id[1].value_or("");
  std::string sty = f.id[17] ? *f.id[17] : f.id[2].value_or("");
  if (!f.id[16]) {
    // A legacy family that ends in its weight ("Cantarell Light" / "Regular") gives the weight
    // back to the style.
    Style fs = parse_style(fam), ss = parse_style(sty);
    if (fs.weight && !regular_word(fs.weight) && fs.weight_at + fs.weight_len == fs.w.size() &&
        fs.weight_at > 0 && (!ss.weight || regular_word(ss.weight))) {
      std::vector<std::string> moved(fs.w.begin() + long(fs.weight_at), fs.w.end());
      fs.w.resize(fs.weight_at);
      if (ss.weight) ss.w.erase(ss.w.begin() + long(ss.weight_at));
      moved.insert(moved.end(), ss.w.begin(), ss.w.end());
      fam = join(fs.w), sty = join(moved);
    }
  }
  f.family = join(words(fam));
  f.style = join(words(sty));
  return f;
}

std::uint16_t u16_at(ByteSpan b, std::size_t at) {
  return at + 2 <= b.size() ? std::uint16_t((b[at] << 8) | b[at + 1]) : 0;
}

StyleLinkDecision decide(const FaceFacts& f, const std::string& family) {
  StyleLinkDecision d;
  d.family_name = family;
  Style st = parse_style(f.style);
  std::uint16_t os2_weight = f.os2.empty() ? 0 : u16_at(f.os2, 4);
  d.weight_class = os2_weight >= 1 && os2_weight <= 1000 ? os2_weight
                   : st.weight                           ? st.weight->nominal
                                                         : 400;
  std::uint16_t fs = f.os2.empty() ? 0 : u16_at(f.os2, 62);
  std::uint16_t mac = u16_at(f.head, 44);
  double angle = 0;
  if (f.post.size() >= 8)
    angle = std::int32_t(std::uint32_t(u16_at(f.post, 4)) << 16 | u16_at(f.post, 6)) / 65536.0;
  // Slope by majority of the flags, the angle and the name; the name decides a tie.
  int votes = (fs & kFsItalic ? 1 : 0) + (mac & kMacItalic ? 1 : 0) + (angle != 0 ? 1 : 0);
  bool named_italic = st.slope_at.has_value();
  d.italic = named_italic ? votes >= 1 : votes >= 3;

  const WeightWord* ww = st.weight;
  bool weight_ok =
      ww ? in_range(ww, d.weight_class) : in_range(weight_word("regular"), d.weight_class);
  if (weight_ok && named_italic == d.italic) {
    d.style_name = f.style.empty() ? "Regular" : f.style;
  } else {
    std::vector<std::string> out;
    std::string slope_word = st.slope_at ? st.w[*st.slope_at] : "Italic";
    std::string weight_text = weight_ok && ww
                                  ? join({st.w.begin() + long(st.weight_at),
                                          st.w.begin() + long(st.weight_at + st.weight_len)})
                                  : kStandardWeight[bucket(d.weight_class) / 100 - 1];
    bool placed = false;
    for (std::size_t i = 0; i < st.w.size(); ++i) {
      if (ww && i >= st.weight_at && i < st.weight_at + st.weight_len) {
        if (!placed) out.push_back(weight_text), placed = true;
        continue;
      }
      if (st.slope_at && i == *st.slope_at) continue;
      out.push_back(st.w[i]);
    }
    if (!placed) out.push_back(weight_text);
    if (d.italic) out.push_back(slope_word);
    if (out.size() > 1) {
      auto r = std::find_if(out.begin(), out.end(), [](const std::string& s) {
        return regular_word(weight_word(lower(s)));
      });
      if (r != out.end()) out.erase(r);
    }
    d.style_name = join(out);
  }

  Style fin = parse_style(d.style_name);
  d.bold = fin.weight && std::string_view(fin.weight->key) == "bold";
  std::vector<std::string> residual;
  for (std::size_t i = 0; i < fin.w.size(); ++i) {
    bool weight_here = fin.weight && i >= fin.weight_at && i < fin.weight_at + fin.weight_len;
    if (weight_here && (d.bold || regular_word(fin.weight))) continue;
    if (fin.slope_at && i == *fin.slope_at) continue;
    residual.push_back(fin.w[i]);
  }
  std::string legacy_family = residual.empty() ? family : family + " " + join(residual);
  std::string slope_text = fin.slope_at ? fin.w[*fin.slope_at] : "Italic";
  std::string legacy_style;
  if (d.bold)
    legacy_style = d.italic ? "Bold " + slope_text : "Bold";
  else if (d.italic)
    legacy_style = slope_text;
  else
    legacy_style = fin.w.size() == 1 && regular_word(fin.weight) ? fin.w[0] : "Regular";

  // ID 1 and 2: the face's own text stays when it already names the right slot.
  // Family names must match the family's spelling exactly, so faces that differ only in case or
  // blanks are brought together.
  d.legacy_family = legacy_family;
  if (!f.id[1] || d.legacy_family != *f.id[1]) d.names[1] = d.legacy_family;
  bool id2_ok = false;
  if (f.id[2]) {
    Style s2 = parse_style(*f.id[2]);
    std::size_t used = (s2.weight ? s2.weight_len : 0) + (s2.slope_at ? 1 : 0);
    bool s2_bold = s2.weight && std::string_view(s2.weight->key) == "bold";
    id2_ok = used == s2.w.size() && !s2.w.empty() &&
             (!s2.weight || s2_bold || regular_word(s2.weight)) && s2_bold == d.bold &&
             s2.slope_at.has_value() == d.italic;
  }
  d.legacy_style = id2_ok ? *f.id[2] : legacy_style;
  if (!id2_ok) d.names[2] = d.legacy_style;

  bool regular_slot = !d.bold && !d.italic;
  std::vector<std::string> full_forms = {family + " " + d.style_name,
                                         d.legacy_family + " " + d.legacy_style};
  if (regular_slot) full_forms.push_back(d.legacy_family);
  if (f.id[4] && std::any_of(full_forms.begin(), full_forms.end(),
                             [&](const std::string& s) { return norm(s) == norm(*f.id[4]); })) {
    d.full_name = *f.id[4];
  } else {
    d.full_name = regular_slot && norm(d.legacy_style) == "regular"
                      ? d.legacy_family
                      : d.legacy_family + " " + d.legacy_style;
    d.names[4] = d.full_name;
  }

  bool pair_same =
      norm(d.legacy_family) == norm(family) && norm(d.legacy_style) == norm(d.style_name);
  if (!pair_same) {
    if (!f.id[16] || *f.id[16] != family) d.names[16] = family;
    if (!f.id[17] || norm(*f.id[17]) != norm(d.style_name)) d.names[17] = d.style_name;
  }

  if (!f.os2.empty()) {
    std::uint16_t want =
        std::uint16_t((fs & ~(kFsItalic | kFsBold | kFsRegular)) | (d.italic ? kFsItalic : 0) |
                      (d.bold ? kFsBold : 0) | (regular_slot ? kFsRegular : 0));
    d.fs_selection = want;
    d.fs_selection_changed = want != fs;
  }
  d.mac_style = std::uint16_t((mac & ~(kMacBold | kMacItalic)) | (d.bold ? kMacBold : 0) |
                              (d.italic ? kMacItalic : 0));
  d.mac_style_changed = d.mac_style != mac;
  return d;
}

// Text in a record's encoding, or none when the encoding is not one we write.
std::optional<Bytes> encode(std::uint16_t platform, std::uint16_t encoding,
                            const std::string& text) {
  std::vector<std::uint32_t> cps;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    std::uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
      cp = (cp << 6) | (text[i + k] & 0x3F);
    cps.push_back(cp);
    i += n;
  }
  Bytes out;
  bool utf16 =
      platform == 0 || (platform == 3 && (encoding == 0 || encoding == 1 || encoding == 10));
  if (utf16) {
    for (auto cp : cps) {
      if (cp >= 0x10000) {
        cp -= 0x10000;
        std::uint16_t hi = std::uint16_t(0xD800 + (cp >> 10)),
                      lo = std::uint16_t(0xDC00 + (cp & 0x3FF));
        out.insert(out.end(), {std::uint8_t(hi >> 8), std::uint8_t(hi), std::uint8_t(lo >> 8),
                               std::uint8_t(lo)});
      } else {
        out.insert(out.end(), {std::uint8_t(cp >> 8), std::uint8_t(cp)});
      }
    }
    return out;
  }
  if (platform == 1 && encoding == 0) {
    for (auto cp : cps) {
      if (cp < 0x80) {
        out.push_back(std::uint8_t(cp));
        continue;
      }
      std::uint8_t found = '?';
      for (int b = 0x80; b < 0x100; ++b) {
        std::uint8_t byte = std::uint8_t(b);
        std::string one = mac_roman_to_utf8(ByteSpan(&byte, 1));
        std::string want;
        append_utf8(want, cp);
        if (one == want) {
          found = byte;
          break;
        }
      }
      out.push_back(found);
    }
    return out;
  }
  return std::nullopt;
}

Result<Bytes> rewrite_names(ByteSpan name, const std::vector<NameRecord>& records,
                            const std::map<std::uint16_t, std::string>& changes) {
  Reader r(name);
  std::uint16_t format = r.u16();
  std::uint16_t count = r.u16();
  r.u16();
  r.skip(std::size_t(count) * 12);
  std::vector<ByteSpan> lang_tags;
  if (format == 1) {
    std::uint16_t n = r.u16();
    std::size_t storage = u16_at(name, 4);
    for (std::uint16_t i = 0; i < n; ++i) {
      std::uint16_t len = r.u16(), off = r.u16();
      auto s = slice(name, storage + off, len);
      if (!r.ok() || !s) return make_error("corrupt_table", {{"table", "name"}});
      lang_tags.push_back(*s);
    }
  }
  if (!r.ok()) return make_error("corrupt_table", {{"table", "name"}});

  using Key = std::tuple<std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t>;
  std::map<Key, Bytes> out;
  std::set<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>> carriers, others;
  for (const auto& n : records) {
    Key k{n.platform_id, n.encoding_id, n.language_id, n.name_id};
    auto change = changes.find(n.name_id);
    std::optional<Bytes> text;
    if (change != changes.end()) text = encode(n.platform_id, n.encoding_id, change->second);
    if ((n.name_id == 1 || n.name_id == 2 || n.name_id == 4) &&
        encode(n.platform_id, n.encoding_id, ""))
      (n.name_id == 1 ? carriers : others).emplace(n.platform_id, n.encoding_id, n.language_id);
    if (!out.count(k)) out[k] = text ? *text : Bytes(n.bytes.begin(), n.bytes.end());
  }
  // An ID the face does not carry yet goes wherever it carries its family name (else its style
  // or full name, else Windows English).
  if (carriers.empty()) carriers = others;
  if (carriers.empty()) carriers.emplace(3, 1, 0x409);
  for (const auto& [id, text] : changes) {
    bool present = std::any_of(records.begin(), records.end(), [&, id = id](const NameRecord& n) {
      return n.name_id == id && encode(n.platform_id, n.encoding_id, "");
    });
    if (present) continue;
    for (auto [p, e, l] : carriers) out[Key{p, e, l, id}] = *encode(p, e, text);
  }

  Writer w;
  w.u16(format == 1 ? 1 : 0);
  w.u16(std::uint16_t(out.size()));
  std::size_t header = 6 + out.size() * 12 + (format == 1 ? 2 + lang_tags.size() * 4 : 0);
  w.u16(std::uint16_t(header));
  Bytes storage;
  auto place = [&](ByteSpan s) {
    // Shared strings are stored once.
    auto it = std::search(storage.begin(), storage.end(), s.begin(), s.end());
    std::size_t off = s.empty() ? 0 : std::size_t(it - storage.begin());
    if (!s.empty() && it == storage.end()) storage.insert(storage.end(), s.begin(), s.end());
    return off;
  };
  for (const auto& [k, bytes] : out) {
    auto [p, e, l, id] = k;
    std::size_t off = place(bytes);
    w.u16(p), w.u16(e), w.u16(l), w.u16(id), w.u16(std::uint16_t(bytes.size())),
        w.u16(std::uint16_t(off));
  }
  if (format == 1) {
    w.u16(std::uint16_t(lang_tags.size()));
    for (auto s : lang_tags) {
      std::size_t off = place(s);
      w.u16(std::uint16_t(s.size())), w.u16(std::uint16_t(off));
    }
  }
  if (header > 0xFFFF || storage.size() > 0x10000)
    return make_error("corrupt_table", {{"table", "name"}, {"reason", "too_large"}});
  w.bytes(storage);
  return w.take();
}

}  // namespace

Result<std::vector<StyleLinkDecision>> plan_style_linking(
    const std::vector<const TableMap*>& faces) {
  std::vector<FaceFacts> facts;
  std::vector<Face> views(faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) {
    auto f = read_facts(*faces[i], views[i]);
    if (!f) return f.error();
    facts.push_back(f.take());
  }
  // Families by typographic family name, compared without case; the first face's spelling is
  // the one written.
  std::vector<std::string> keys, spellings;
  std::vector<StyleLinkDecision> out;
  for (const auto& f : facts) {
    std::string key = norm(f.family);
    auto it = std::find(keys.begin(), keys.end(), key);
    std::size_t group = std::size_t(it - keys.begin());
    if (it == keys.end()) keys.push_back(key), spellings.push_back(f.family);
    StyleLinkDecision d = decide(f, spellings[group]);
    d.family = group;
    out.push_back(std::move(d));
  }
  return out;
}

Result<RelinkedTables> apply_style_linking(const TableMap& face, const StyleLinkDecision& d) {
  RelinkedTables t;
  ByteSpan name = table_of(face, "name"), os2 = table_of(face, "OS/2"),
           head = table_of(face, "head");
  if (head.size() < 54) return make_error("corrupt_table", {{"table", "head"}});
  if (!os2.empty() && os2.size() < 64) return make_error("corrupt_table", {{"table", "OS/2"}});
  t.head.assign(head.begin(), head.end());
  t.os2.assign(os2.begin(), os2.end());
  t.name.assign(name.begin(), name.end());
  if (!d.changed()) return t;
  if (d.mac_style_changed) {
    t.head[44] = std::uint8_t(d.mac_style >> 8);
    t.head[45] = std::uint8_t(d.mac_style);
  }
  if (d.fs_selection_changed && d.fs_selection && !t.os2.empty()) {
    t.os2[62] = std::uint8_t(*d.fs_selection >> 8);
    t.os2[63] = std::uint8_t(*d.fs_selection);
  }
  if (!d.names.empty()) {
    Face view;
    for (const auto& [tg, data] : face) view.tables.push_back({tg, 0, ByteSpan(data)});
    auto records = read_names(view);
    if (!records) return records.error();
    auto rewritten = rewrite_names(name, *records, d.names);
    if (!rewritten) return rewritten.error();
    t.name = rewritten.take();
  }
  t.note = StyleLinkNote{"style_linking_repaired", Json::object()};
  return t;
}

}  // namespace cindral::naming
