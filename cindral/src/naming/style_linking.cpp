/*
 * Turns the tables of a run of faces into naming and flag decisions, then writes a decision back
 * into table bytes. plan_style_linking reads each face into FaceFacts and stops the run at the
 * first one it cannot read; it then groups the faces by normalized family name and lets decide
 * settle weight, slope and style name before name_face derives the linked names and bits. A
 * decision lists differences, not full contents, so apply_style_linking must get the same tables
 * the plan saw. FaceFacts holds spans into the callers' table maps, which must stay alive and
 * unchanged during planning.
 */
#include "naming/style_linking.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <set>
#include <string_view>
#include <tuple>

#include "family/naming.h"
#include "naming/name_table.h"

namespace cindral::naming {

namespace {

// The italic flag is bit 0 in fsSelection but bit 1 in macStyle, so the two masks are not
// interchangeable.
constexpr std::uint16_t kFsItalic = 1;
constexpr std::uint16_t kMacItalic = 2;
constexpr std::array<std::uint16_t, 5> kLinkIds = {1, 2, 4, 16, 17};

std::uint32_t tag4(const char* t) {
  // The unsigned casts keep a byte above 0x7F from sign-extending over the higher bytes. "head"
  // gives 0x68656164.
  return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
         (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// A missing table and an empty one both come back as an empty span; read_facts asks the map itself
// where it must tell a missing name table apart.
ByteSpan table_of(const TableMap& m, const char* t) {
  auto it = m.find(tag4(t));
  return it == m.end() ? ByteSpan{} : ByteSpan(it->second);
}

std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values, which a plain char holding a UTF-8 byte can be.
  for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next word
      // starts.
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

constexpr const char* kStandardWeight[] = {
    "Thin", "ExtraLight", "Light", "Regular", "Medium", "SemiBold", "Bold", "ExtraBold", "Black"};

namespace fm = cindral::family;

// Style words are read as the family workflow reads them.
bool regular_kind(const fm::StyleWord& w) {
  return w.kind == fm::StyleWord::kRegular ||
         (w.kind == fm::StyleWord::kWeight && lower(w.text) == "book");
}

// How many of a name's last words make its closing weight word ("Extra Bold": 2), 0 for none.
std::size_t weight_tail(const std::vector<std::string>& w) {
  auto one_weight = [](const std::string& t) {
    fm::StyleParts p = fm::parse_style(t);
    return p.words.size() == 1 && p.words[0].kind == fm::StyleWord::kWeight;
  };
  // The two-word form is tried first, or "Foo Extra Bold" would give up just "Bold" and leave "Foo
  // Extra" as the family. The size checks leave at least one word for the family, so a family
  // called just "Black" keeps its name.
  if (w.size() > 2 && one_weight(w[w.size() - 2] + w.back())) return 2;
  if (w.size() > 1 && one_weight(w.back())) return 1;
  return 0;
}

std::uint16_t bucket(std::uint16_t weight) {
  // Rounds to the nearest hundred, halves upward: 349 gives 300 and 350 gives 400. The clamp keeps
  // 30 at 100 and 1000 at 900, so the result divided by 100, less one, is a valid index into
  // kStandardWeight.
  int b = (weight + 50) / 100 * 100;
  return std::uint16_t(std::clamp(b, 100, 900));
}

struct FaceFacts {
  ByteSpan os2, head, post;
  std::vector<NameRecord> names;
  // Indexed directly by name ID; the size follows from 17, the highest ID in kLinkIds.
  std::optional<std::string> id[18];
  std::string family, style;
};

Result<FaceFacts> read_facts(const TableMap& m, Face& view) {
  FaceFacts f;
  f.os2 = table_of(m, "OS/2");
  f.head = table_of(m, "head");
  f.post = table_of(m, "post");
  // These length checks cover the fixed offsets used later: macStyle at 44 in head and fsSelection
  // at 62 in OS/2. An absent OS/2 is accepted, and decide then falls back on defaults.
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
    std::vector<std::string> fw = words(fam), sw = words(sty);
    std::size_t tail = weight_tail(fw);
    fm::StyleParts ss = fm::parse_style(sty);
    bool style_weight = std::any_of(ss.words.begin(), ss.words.end(), [](const fm::StyleWord& w) {
      return w.kind == fm::StyleWord::kWeight && !regular_kind(w);
    });
    // The weight moves only when the style has no weight of its own beyond a regular one: "Foo
    // Light" / "Bold" stays as it is, while "Foo Extra Bold" / "Italic" becomes "Foo" / "Extra
    // Bold Italic". A family ending in "Book" also keeps that word.
    if (tail && !(tail == 1 && lower(fw.back()) == "book") && !style_weight) {
      std::vector<std::string> moved(fw.end() - long(tail), fw.end());
      fw.resize(fw.size() - tail);
      // A Regular word of the style says nothing beside the moved weight.
      auto r = std::find_if(sw.begin(), sw.end(), [](const std::string& w) {
        fm::StyleParts p = fm::parse_style(w);
        return p.words.size() == 1 && regular_kind(p.words[0]);
      });
      if (r != sw.end()) sw.erase(r);
      moved.insert(moved.end(), sw.begin(), sw.end());
      fam = join(fw), sty = join(moved);
    }
  }
  f.family = join(words(fam));
  f.style = join(words(sty));
  // Without a family name that says anything there is nothing to link the face under.
  if (!name_has_text(f.family))
    return make_error("corrupt_table", {{"table", "name"}, {"reason", "no_family_name"}});
  return f;
}

std::uint16_t u16_at(ByteSpan b, std::size_t at) {
  return at + 2 <= b.size() ? std::uint16_t((b[at] << 8) | b[at + 1]) : 0;
}

StyleLinkDecision decide(const FaceFacts& f, const std::string& family) {
  StyleLinkDecision d;
  d.family_name = family;
  fm::StyleParts st = fm::parse_style(f.style);
  std::uint16_t os2_weight = f.os2.empty() ? 0 : u16_at(f.os2, 4);
  // A class outside 1 to 1000, or no OS/2 at all, yields to the weight the style name gives, and
  // to 400 if it gives none.
  d.weight_class = os2_weight >= 1 && os2_weight <= 1000 ? os2_weight : st.weight.value_or(400);
  std::uint16_t fs = f.os2.empty() ? 0 : u16_at(f.os2, 62);
  std::uint16_t mac = u16_at(f.head, 44);
  double angle = 0;
  if (f.post.size() >= 8)
    angle = std::int32_t(std::uint32_t(u16_at(f.post, 4)) << 16 | u16_at(f.post, 6)) / 65536.0;
  // Slope by majority of the flags, the angle and the name; the name decides a tie.
  int votes = (fs & kFsItalic ? 1 : 0) + (mac & kMacItalic ? 1 : 0) + (angle != 0 ? 1 : 0);
  bool named_italic = st.slope.has_value();
  // The name counts as a fourth vote. "Italic" with one agreeing flag is a 2 to 2 tie and stays
  // italic; a name without a slope word is overruled only when both flags and the angle all say
  // italic.
  d.italic = named_italic ? votes >= 1 : votes >= 3;

  // The class fits the style's weight word, or Regular's 350 to 450 without one; the word that
  // a rewrite replaces is the weight word, else a Regular word.
  const fm::StyleWord* ww = nullptr;
  // A weight word ends the search; a Regular word is held only until one turns up. ww points into
  // st.words and is later matched by address, so that vector must not change in between.
  for (const auto& w : st.words)
    if (w.kind == fm::StyleWord::kWeight || (!ww && w.kind == fm::StyleWord::kRegular)) {
      ww = &w;
      if (w.kind == fm::StyleWord::kWeight) break;
    }
  bool weight_ok = st.weight ? d.weight_class >= st.weight_low && d.weight_class <= st.weight_high
                             : d.weight_class >= 350 && d.weight_class <= 450;
  if (weight_ok && named_italic == d.italic) {
    d.style_name = f.style.empty() ? "Regular" : f.style;
  } else {
    // Rebuilds the style word by word: the weight is replaced in place, or appended if there was
    // no word to replace, and slope words are removed and re-added at the end for an italic face.
    // "Bold Italic" at class 400, if that lies outside Bold's range, becomes "Regular Italic" and
    // then "Italic".
    std::vector<std::string> out;
    std::string slope_word = st.slope_text.value_or("Italic");
    std::string weight_text = weight_ok && ww ? ww->source : kStandardWeight[bucket(d.weight_class) / 100 - 1];
    bool placed = false;
    for (const auto& w : st.words) {
      if (&w == ww) {
        out.push_back(weight_text), placed = true;
        continue;
      }
      if (w.kind == fm::StyleWord::kSlope) continue;
      out.push_back(w.source);
    }
    if (!placed) out.push_back(weight_text);
    if (d.italic) out.push_back(slope_word);
    // Regular is dropped only beside other words, since a style consisting of it alone would end
    // up empty.
    if (out.size() > 1) {
      auto r = std::find_if(out.begin(), out.end(), [](const std::string& s) {
        fm::StyleParts p = fm::parse_style(s);
        return p.words.size() == 1 && regular_kind(p.words[0]);
      });
      if (r != out.end()) out.erase(r);
    }
    d.style_name = join(out);
  }

  // Names and bits from the style's words, as the family workflow makes them.
  cindral::family::StoredNaming stored;
  for (std::uint16_t id : {1, 2, 4, 6, 16, 17, 21, 22}) stored.names[id] = best_name(f.names, id);
  stored.weight_class = d.weight_class;
  stored.width_class = f.os2.empty() ? 5 : u16_at(f.os2, 6);
  stored.fs_selection = fs;
  stored.mac_style = mac;
  stored.os2_version = f.os2.empty() ? 0 : u16_at(f.os2, 0);
  cindral::family::FaceNaming n = cindral::family::name_face(family, d.style_name, stored);
  // name_face has the last word on bold and slope, replacing the slope voted above, so the
  // decision agrees with the names and bits it carries.
  d.bold = n.bold;
  d.italic = n.sloped;
  d.legacy_family = *n.names[1];
  d.legacy_style = *n.names[2];
  d.full_name = *n.names[4];
  for (std::uint16_t id : {1, 2, 4, 16, 17}) {
    // An ID that name_face marks as unwritten or leaves without text is no change, so an existing
    // record for it is kept, not removed.
    if (n.unwritten.count(id) || !n.names[id]) continue;
    if (!stored.names[id] || *stored.names[id] != *n.names[id]) d.names[id] = *n.names[id];
  }
  if (!f.os2.empty()) {
    d.fs_selection = n.fs_selection;
    d.fs_selection_changed = n.fs_selection != fs;
  }
  d.mac_style = n.mac_style;
  d.mac_style_changed = d.mac_style != mac;
  return d;
}

bool writable(std::uint16_t platform, std::uint16_t encoding) {
  return encode_name(platform, encoding, "").has_value();
}

Result<Bytes> rewrite_names(ByteSpan name, const std::vector<NameRecord>& records,
                            const std::map<std::uint16_t, std::string>& changes) {
  std::map<NameKey, Bytes> out;
  std::set<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>> carriers, others;
  for (const auto& n : records) {
    NameKey k{n.platform_id, n.encoding_id, n.language_id, n.name_id};
    // Places are collected before the duplicate check and whether or not the ID changes, because
    // they also decide where new IDs go.
    if ((n.name_id == 1 || n.name_id == 2 || n.name_id == 4) && writable(n.platform_id, n.encoding_id))
      (n.name_id == 1 ? carriers : others).emplace(n.platform_id, n.encoding_id, n.language_id);
    // The first record stored under a key wins; later duplicates are left out of the rewritten
    // table.
    if (out.count(k)) continue;
    auto change = changes.find(n.name_id);
    // A record in an encoding that cannot be written keeps its old bytes even when its ID changes.
    if (change == changes.end() || !writable(n.platform_id, n.encoding_id)) {
      out[k] = Bytes(n.bytes.begin(), n.bytes.end());
    } else if (auto text = encode_name(n.platform_id, n.encoding_id, change->second)) {
      out[k] = *text;
    }
    // A record whose encoding cannot hold the new text is dropped rather than left stale.
  }
  // An ID the face does not carry yet goes wherever it carries its family name (else its style
  // or full name, else Windows English).
  if (carriers.empty()) carriers = others;
  if (carriers.empty()) carriers.emplace(3, 1, 0x409);
  for (const auto& [id, text] : changes) {
    // An ID with a writable record somewhere is updated in place and not spread to further
    // platforms or languages. The id = id capture is there because C++17 lambdas cannot capture
    // structured bindings.
    bool present = std::any_of(records.begin(), records.end(), [&, id = id](const NameRecord& n) {
      return n.name_id == id && writable(n.platform_id, n.encoding_id);
    });
    if (present) continue;
    for (auto [p, e, l] : carriers)
      if (auto bytes = encode_name(p, e, text)) out[NameKey{p, e, l, id}] = *bytes;
  }
  // The old table is passed along for the language tags of a format 1 table, which the records do
  // not contain.
  return write_name_table(name, out);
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
    // "Foo Sans" and "foo  sans" share the key "foo sans"; the second face is then given the
    // spelling "Foo Sans", which can by itself change its names.
    std::string key = norm(f.family);
    auto it = std::find(keys.begin(), keys.end(), key);
    // For a new key this equals the size of keys before the push, which is the index the key is
    // about to take. keys and spellings must grow together for the index to fit both.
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
  // Returning here leaves note unset, which is how callers tell an untouched face from a relinked
  // one.
  if (!d.changed()) return t;
  if (d.mac_style_changed) {
    // Font tables are big-endian, so the high byte goes first.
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
