/*
 * Breaks the style fields and names of real fonts and checks that style linking repairs them, and
 * that it leaves consistent fonts alone. A test loads faces into table maps, damages some with
 * set_u16 or set_names, gets one decision for each face from plan, and applies it through
 * repaired. The result is compared with the original font or with expected names, and some fonts
 * are also written out and read back by fontTools and ots. A decision must be applied to the same
 * face it was planned for, so indexes of faces and decisions run in step.
 */
#include "naming/style_linking.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "build_test_support.h"
#include "naming/name_table.h"
#include "outline/table_map.h"
#include "type1_test_support.h"

using namespace cindral;
using namespace cindral::naming;
using namespace cindral::testing;
namespace fs = std::filesystem;

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/";
const char* kLiberation = "/usr/share/fonts/truetype/liberation2/";
const char* kCantarell = "/usr/share/fonts/opentype/cantarell/";

TableMap load(const std::string& path) {
  auto t = outline::read_sfnt_tables(read_all(path));
  EXPECT_TRUE(t.ok()) << path;
  return t.ok() ? t.value() : TableMap{};
}

// Decision i belongs to face i. The pointers refer to the caller's maps, which outlive the call. A
// refused plan is reported and gives an empty list.
std::vector<StyleLinkDecision> plan(const std::vector<TableMap>& faces) {
  std::vector<const TableMap*> ptrs;
  for (const auto& f : faces) ptrs.push_back(&f);
  auto r = plan_style_linking(ptrs);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().code);
  return r.ok() ? *r : std::vector<StyleLinkDecision>{};
}

// The first four characters of t form the table tag, so it must have that many. Font numbers are
// big-endian: the bytes 0x01 0x2C read as 300. at() throws if the table is missing.
std::uint16_t get_u16(const TableMap& m, const char* t, std::size_t at) {
  const auto& b = m.at(outline::tag({t[0], t[1], t[2], t[3], 0}));
  return std::uint16_t((b[at] << 8) | b[at + 1]);
}

// The table must already exist and reach past at + 1, because operator[] would add an empty one
// and the two writes do not extend it.
void set_u16(TableMap& m, const char* t, std::size_t at, std::uint16_t v) {
  auto& b = m[outline::tag({t[0], t[1], t[2], t[3], 0})];
  b[at] = std::uint8_t(v >> 8);
  b[at + 1] = std::uint8_t(v);
}

// Writes name texts into every record of those IDs, as a damaged font would carry them.
void set_names(TableMap& m, std::map<std::uint16_t, std::string> names) {
  // The names go through the same writer as a repair, but head and OS/2 of the result are ignored,
  // so the damage stays within the name table.
  StyleLinkDecision d;
  d.names = std::move(names);
  auto r = apply_style_linking(m, d);
  ASSERT_TRUE(r.ok());
  m[outline::tag("name")] = r->name;
}

// Applies a decision to a copy of the font; noted, if given, tells whether the result carried a
// note. If applying fails, the copy comes back unchanged and noted keeps its old value.
TableMap repaired(const TableMap& m, const StyleLinkDecision& d, bool* noted = nullptr) {
  auto r = apply_style_linking(m, d);
  EXPECT_TRUE(r.ok());
  TableMap out = m;
  if (!r.ok()) return out;
  out[outline::tag("name")] = r->name;
  out[outline::tag("head")] = r->head;
  // An empty os2 means there is no table to store; writing it would wipe the font's own.
  if (!r->os2.empty()) out[outline::tag("OS/2")] = r->os2;
  if (noted) *noted = r->note.has_value();
  if (r->note) {
    EXPECT_EQ(r->note->code, "style_linking_repaired");
    EXPECT_EQ(r->note->params, Json::object());
  }
  return out;
}

std::vector<NameRecord> records(const TableMap& m) {
  Face view;
  // The view holds spans over the map's bytes, so m must stay alive and unchanged while the names
  // are read.
  for (const auto& [t, b] : m) view.tables.push_back({t, 0, ByteSpan(b)});
  auto r = read_names(view);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::vector<NameRecord>{};
}

using RecordKey = std::tuple<int, int, int, int, Bytes>;
// A set drops the order of records and the offsets of their strings, which may differ between two
// name tables that say the same. The text bytes are copied into the key.
std::set<RecordKey> record_set(const TableMap& m) {
  std::set<RecordKey> out;
  for (const auto& n : records(m))
    out.insert({n.platform_id, n.encoding_id, n.language_id, n.name_id,
                Bytes(n.bytes.begin(), n.bytes.end())});
  return out;
}

// Same tables, and the same name records whatever their storage layout.
void expect_same_font(const TableMap& a, const TableMap& b, const std::string& what) {
  // The loop finds records that b lacks. Once each record of a is known to be in b, equal sizes
  // rule out records that b alone has.
  auto ra = record_set(a), rb = record_set(b);
  for (const auto& r : ra)
    EXPECT_TRUE(rb.count(r)) << what << ": extra name " << std::get<0>(r) << "/" << std::get<3>(r)
                             << " " << std::string(std::get<4>(r).begin(), std::get<4>(r).end());
  EXPECT_EQ(ra.size(), rb.size()) << what;
  for (const auto& [t, bytes] : a)
    if (t != outline::tag("name")) {
      // Outside name there is no layout freedom, so the bytes themselves must match. b must hold
      // each table of a, since at() throws otherwise.
      EXPECT_TRUE(bytes == b.at(t)) << what << " " << tag_text(t);
    }
}

TEST(StyleLinking, ConsistentFamiliesAreLeftByteIdentical) {
  const std::vector<std::vector<std::string>> families = {
      {std::string(kLiberation) + "LiberationSans-Regular.ttf",
       std::string(kLiberation) + "LiberationSans-Bold.ttf",
       std::string(kLiberation) + "LiberationSans-Italic.ttf",
       std::string(kLiberation) + "LiberationSans-BoldItalic.ttf"},
      {std::string(kDejaVu) + "DejaVuSans.ttf", std::string(kDejaVu) + "DejaVuSans-Bold.ttf",
       std::string(kDejaVu) + "DejaVuSans-Oblique.ttf",
       std::string(kDejaVu) + "DejaVuSans-BoldOblique.ttf",
       std::string(kDejaVu) + "DejaVuSansCondensed.ttf"},
      {std::string(kCantarell) + "Cantarell-Thin.otf",
       std::string(kCantarell) + "Cantarell-Light.otf",
       std::string(kCantarell) + "Cantarell-Regular.otf",
       std::string(kCantarell) + "Cantarell-Bold.otf",
       std::string(kCantarell) + "Cantarell-ExtraBold.otf"},
  };
  for (const auto& fam : families) {
    std::vector<TableMap> faces;
    for (const auto& p : fam) faces.push_back(load(p));
    auto ds = plan(faces);
    ASSERT_EQ(ds.size(), faces.size());
    for (std::size_t i = 0; i < ds.size(); ++i) {
      EXPECT_FALSE(ds[i].changed())
          << fam[i] << " " << (ds[i].names.empty() ? "" : ds[i].names.begin()->second);
      // Each run holds one family, so its faces land in group 0, the condensed DejaVu Sans
      // included.
      EXPECT_EQ(ds[i].family, 0u) << fam[i];
      // Starts as true so that the false checked below must have come from repaired().
      bool noted = true;
      TableMap out = repaired(faces[i], ds[i], &noted);
      EXPECT_FALSE(noted);
      EXPECT_EQ(out, faces[i]) << fam[i];
    }
  }
}

// Relinking reads weight words as the family workflow does: a class its word still fits stays.
TEST(StyleLinking, WeightClassesThatFitTheirWordAreKept) {
  const std::vector<std::pair<std::string, std::uint16_t>> cases = {
      {"Cantarell-Thin.otf", 200},       // a Thin beside a Hairline
      {"Cantarell-ExtraBold.otf", 900},  // an Extra Bold at the heavy end
  };
  for (const auto& [file, weight] : cases) {
    TableMap face = load(std::string(kCantarell) + file);
    // Offset 4 of OS/2 is usWeightClass. OpenType lists 200 as Extra-light and 900 as Black, so
    // number and word are one step apart here and must still be left alone.
    set_u16(face, "OS/2", 4, weight);
    auto ds = plan({face});
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_FALSE(ds[0].changed()) << file << " " << ds[0].style_name;
    EXPECT_EQ(ds[0].weight_class, weight) << file;
  }
}

// What to break in a font before the repair. An unset field or an empty map leaves that part as it
// is. fs_selection replaces just the italic, bold and regular bits, mac_style the whole field;
// names maps name IDs to the texts written in their place.
struct Damage {
  std::string file;
  std::optional<std::uint16_t> fs_selection, mac_style;
  std::map<std::uint16_t, std::string> names;
};

// Each case damages one font, plans with that face alone and expects the original back, so the
// evidence for the repair has to come from what is still intact in the face itself. The repaired
// fonts are collected on disk and read by fontTools in one go at the end.
TEST(StyleLinking, BrokenFieldsAreRestoredAndReadBackByFontTools) {
  const std::vector<Damage> cases = {
      {std::string(kLiberation) + "LiberationSans-Bold.ttf", 0x40, std::nullopt, {}},
      {std::string(kLiberation) + "LiberationSans-Italic.ttf",
       std::nullopt,
       std::nullopt,
       {{2, "Regular"}}},
      {std::string(kLiberation) + "LiberationSerif-BoldItalic.ttf",
       0x01,
       2,
       {{2, "Italic"}, {4, "Liberation Serif"}}},
      {std::string(kDejaVu) + "DejaVuSans-Oblique.ttf", 0x40, std::nullopt, {}},
      {std::string(kDejaVu) + "DejaVuSans-Bold.ttf", std::nullopt, 2, {{2, "Italic"}}},
      {std::string(kDejaVu) + "DejaVuSans.ttf", 0x21, 3, {}},
      {std::string(kDejaVu) + "DejaVuSansCondensed.ttf", 0, 0, {{1, "DejaVu Sans"}}},
  };
  fs::path dir = fresh_dir("style-linking");
  std::vector<fs::path> written;
  std::vector<TableMap> originals;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    TableMap original = load(c.file), broken = original;
    // Offset 62 is fsSelection. The mask 0x61 clears italic (0x01), bold (0x20) and regular (0x40)
    // and keeps the other bits, because the repaired OS/2 must equal the original to the byte. The
    // first case thus leaves a bold font marked as regular.
    if (c.fs_selection)
      set_u16(broken, "OS/2", 62,
              std::uint16_t((get_u16(broken, "OS/2", 62) & ~0x61) | *c.fs_selection));
    if (c.mac_style) set_u16(broken, "head", 44, *c.mac_style);
    if (!c.names.empty()) set_names(broken, c.names);
    // Damage that matches what the font already had would prove nothing.
    ASSERT_NE(broken, original) << c.file;
    auto ds = plan({broken});
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_TRUE(ds[0].changed()) << c.file;
    bool noted = false;
    TableMap out = repaired(broken, ds[0], &noted);
    EXPECT_TRUE(noted) << c.file;
    expect_same_font(out, original, c.file);
    // A second pass finds nothing left to do.
    auto again = plan({out});
    EXPECT_FALSE(again[0].changed()) << c.file;
    written.push_back(dir / ("face" + std::to_string(i) + ".ttf"));
    write_all(written.back(), outline::write_sfnt(out));
    originals.push_back(original);
  }
  // fontTools reads the fonts from disk, so a mistake shared by the name writer and the reader
  // used above would show here.
  auto facts = fonttools_json(dir, R"(
import json, sys
from fontTools.ttLib import TTFont
out = []
for p in sys.argv[1:]:
    f = TTFont(p)
    n = f['name']
    out.append({'fs': f['OS/2'].fsSelection, 'mac': f['head'].macStyle,
                'win2': n.getName(2, 3, 1, 0x409).toUnicode(), 'mac2': n.getName(2, 1, 0, 0).toUnicode(),
                'win4': n.getName(4, 3, 1, 0x409).toUnicode(), 'count': len(n.names)})
print(json.dumps(out))
)",
                              written);
  ASSERT_TRUE(facts.is_array()) << facts.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto names = records(originals[i]);
    // These repairs rewrite texts and must not add or drop records.
    EXPECT_EQ(facts[i]["count"], names.size());
    // The Windows and Mac records of a name ID must say the same, since a program may read either.
    EXPECT_EQ(facts[i]["win2"], facts[i]["mac2"]) << cases[i].file;
    EXPECT_EQ(facts[i]["win2"], *best_name(names, 2)) << cases[i].file;
    EXPECT_EQ(facts[i]["win4"], *best_name(names, 4)) << cases[i].file;
  }
  EXPECT_EQ(ots_problems(written[0]), "");
}

}  // namespace

namespace {

// Plans five faces of two families in one run. Two of the faces have a weight that does not fit
// the four legacy styles, so they need a legacy family of their own (IDs 1 and 2) beside the
// typographic family and style (IDs 16 and 17).
TEST(StyleLinking, FamiliesOfARunAreGroupedAndOtherWeightsGetTypographicNames) {
  std::vector<TableMap> faces = {load(std::string(kDejaVu) + "DejaVuSans.ttf"),
                                 load(std::string(kLiberation) + "LiberationSans-Regular.ttf"),
                                 load(std::string(kDejaVu) + "DejaVuSans-ExtraLight.ttf"),
                                 load(std::string(kLiberation) + "LiberationSans-Bold.ttf"),
                                 load(std::string(kLiberation) + "LiberationSans-Italic.ttf")};
  // Case and spacing differ from "Liberation Sans", yet the face must join that family and get its
  // spelling back.
  set_names(faces[3], {{1, " LIBERATION  SANS "}});
  set_u16(faces[4], "OS/2", 4, 300);  // a Light italic that still calls itself Italic
  auto ds = plan(faces);
  ASSERT_EQ(ds.size(), 5u);
  // The numbers follow first appearance: DejaVu Sans is 0 and Liberation Sans is 1, though their
  // faces are interleaved.
  const std::vector<std::size_t> groups = {0, 1, 0, 1, 1};
  for (std::size_t i = 0; i < ds.size(); ++i) EXPECT_EQ(ds[i].family, groups[i]) << i;
  EXPECT_FALSE(ds[0].changed());
  EXPECT_FALSE(ds[1].changed());

  // ExtraLight keeps its typographic pair and gets a legacy family of its own weight, in whose
  // Regular slot it stands; its macStyle loses the extended bit that its normal width
  // contradicts.
  using Names = std::map<std::uint16_t, std::string>;
  // IDs 4, 16 and 17 are not listed because they are already right; the read-back below finds them
  // in the font.
  EXPECT_EQ(ds[2].names, (Names{{1, "DejaVu Sans ExtraLight"}, {2, "Regular"}}));
  EXPECT_EQ(ds[2].fs_selection, 0x00);
  EXPECT_EQ(ds[2].mac_style, 0x00);
  // The family's own spelling wins over a face's variant of it.
  EXPECT_EQ(ds[3].names, (Names{{1, "Liberation Sans"}}));
  // ID 2 is not listed because Italic is already the right legacy style. ID 1 takes on the weight,
  // and 16 and 17 keep family and full style apart.
  EXPECT_EQ(ds[4].names, (Names{{1, "Liberation Sans Light"},
                                {4, "Liberation Sans Light Italic"},
                                {16, "Liberation Sans"},
                                {17, "Light Italic"}}));
  EXPECT_EQ(ds[4].fs_selection, 0x01);

  fs::path dir = fresh_dir("style-linking-groups");
  std::vector<fs::path> written;
  // Faces 2 and 4 are the two with a legacy family of their own. They come back as facts[0] and
  // facts[1].
  for (std::size_t i : {2u, 4u}) {
    written.push_back(dir / ("face" + std::to_string(i) + ".ttf"));
    write_all(written.back(), outline::write_sfnt(repaired(faces[i], ds[i])));
    EXPECT_EQ(ots_problems(written.back()), "") << i;
  }
  auto facts = fonttools_json(dir, R"(
import json, sys
from fontTools.ttLib import TTFont
out = []
for p in sys.argv[1:]:
    n = TTFont(p)['name']
    out.append(sorted([r.platformID, r.nameID, r.toUnicode()] for r in n.names if r.nameID in (1, 2, 4, 16, 17)))
print(json.dumps(out))
)",
                              written);
  ASSERT_TRUE(facts.is_array()) << facts.dump();
  nlohmann::json extralight = nlohmann::json::array(), light = nlohmann::json::array();
  // Platform 1 is Macintosh and 3 is Windows; both must carry the same five names.
  for (int p : {1, 3}) {
    extralight.push_back({p, 1, "DejaVu Sans ExtraLight"});
    extralight.push_back({p, 2, "Regular"});
    extralight.push_back({p, 4, "DejaVu Sans ExtraLight"});
    extralight.push_back({p, 16, "DejaVu Sans"});
    extralight.push_back({p, 17, "ExtraLight"});
    light.push_back({p, 1, "Liberation Sans Light"});
    light.push_back({p, 2, "Italic"});
    light.push_back({p, 4, "Liberation Sans Light Italic"});
    light.push_back({p, 16, "Liberation Sans"});
    light.push_back({p, 17, "Light Italic"});
  }
  // The script returns its rows sorted, and JSON arrays compare in order, so the expected rows are
  // sorted the same way.
  std::sort(extralight.begin(), extralight.end());
  std::sort(light.begin(), light.end());
  EXPECT_EQ(facts[0], extralight);
  EXPECT_EQ(facts[1], light);
}

TEST(StyleLinking, DamagedTablesAreRefused) {
  TableMap good = load(std::string(kLiberation) + "LiberationSans-Regular.ttf");
  struct Case {
    const char* table;
    std::size_t keep;  // bytes kept; 0 drops the table
  };
  // The cuts fall before fields that style linking works on: macStyle is at offset 44 of head and
  // fsSelection at 62 of OS/2. Ten bytes of name hold the 6-byte header and a third of the first
  // 12-byte record.
  for (const Case& c : {Case{"head", 40}, Case{"OS/2", 60}, Case{"name", 0}, Case{"name", 10}}) {
    TableMap bad = good;
    auto t = outline::tag({c.table[0], c.table[1], c.table[2], c.table[3], 0});
    if (c.keep == 0)
      bad.erase(t);
    else
      bad[t].resize(c.keep);
    // The intact face comes first, so the error has to come from the second one and name its
    // table.
    std::vector<const TableMap*> faces = {&good, &bad};
    auto r = plan_style_linking(faces);
    ASSERT_FALSE(r.ok()) << c.table;
    EXPECT_EQ(r.error().code, "corrupt_table");
    EXPECT_EQ(r.error().params["table"], c.table);
    StyleLinkDecision d;
    // Planning has already refused the font, so this decision is built by hand: applying must
    // reject the short table on its own when a macStyle change is asked for.
    d.mac_style_changed = true;
    if (std::string(c.table) != "name") {
      EXPECT_FALSE(apply_style_linking(bad, d).ok()) << c.table;
    }
  }
  // A family of control characters (a web font generator's names) is no family to link under.
  TableMap unnamed = good;
  auto t = outline::tag({'n', 'a', 'm', 'e', 0});
  // Keys are platform, encoding, language and name ID. The family is a dot and a DEL character,
  // while the style is an ordinary Bold, so the refusal is due to the family.
  std::map<NameKey, Bytes> records = {{{3, 1, 0x409, 1}, *encode_utf16be(".\x7f")},
                                      {{3, 1, 0x409, 2}, *encode_utf16be("Bold")}};
  unnamed[t] = write_name_table(good[t], records).take();
  std::vector<const TableMap*> faces = {&good, &unnamed};
  auto r = plan_style_linking(faces);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().params["table"], "name");
}

}  // namespace

namespace {

TEST(StyleLinking, WeightFallbackCffFacesAndMacRomanNames) {
  // Liberation Sans Bold without a usable weight class: its name says Bold, nothing changes.
  TableMap bold = load(std::string(kLiberation) + "LiberationSans-Bold.ttf");
  // 0 is not a valid weight class, so the weight has to come from the name, where Bold gives 700.
  // The decision carries that value but does not count as a change.
  set_u16(bold, "OS/2", 4, 0);
  auto d0 = plan({bold});
  EXPECT_EQ(d0[0].weight_class, 700);
  EXPECT_FALSE(d0[0].changed());

  // A condensed face whose macStyle lacks the condensed bit.
  auto d3 = plan({load(std::string(kDejaVu) + "DejaVuSansCondensed-BoldOblique.ttf")});
  // 0x23 is bold (0x01), italic (0x02) and condensed (0x20) together.
  EXPECT_EQ(d3[0].mac_style, 0x23);
  EXPECT_TRUE(d3[0].names.empty());

  // A CFF face with its bold flag lost.
  TableMap cff = load(std::string(kCantarell) + "Cantarell-Bold.otf");
  // Writes the whole field, so regular (0x40) is the one bit left. The names are untouched and
  // need no repair; the decision below swaps that bit for bold (0x20).
  set_u16(cff, "OS/2", 62, 0x40);
  auto d1 = plan({cff});
  EXPECT_EQ(d1[0].fs_selection, 0x20);
  EXPECT_TRUE(d1[0].names.empty());

  // A Light face named Regular, with a family name outside ASCII: the Mac records get it in
  // Mac Roman.
  TableMap light = load(std::string(kLiberation) + "LiberationSans-Regular.ttf");
  set_u16(light, "OS/2", 4, 300);
  // The bytes c3 a8 are UTF-8 for an e with a grave accent, a letter that Mac Roman has too.
  set_names(light, {{1, "Cr\xc3\xa8me Sans"}, {4, "Cr\xc3\xa8me Sans"}});
  auto d2 = plan({light});
  using Names = std::map<std::uint16_t, std::string>;
  // ID 2 is not listed since the face already says Regular, which is the slot it takes in its
  // Light family. The full name ends in Light, without a Regular after it.
  EXPECT_EQ(d2[0].names, (Names{{1, "Cr\xc3\xa8me Sans Light"},
                                {4, "Cr\xc3\xa8me Sans Light"},
                                {16, "Cr\xc3\xa8me Sans"},
                                {17, "Light"}}));

  fs::path dir = fresh_dir("style-linking-mac");
  std::vector<fs::path> written = {dir / "cff.otf", dir / "light.ttf"};
  write_all(written[0], outline::write_sfnt(repaired(cff, d1[0])));
  write_all(written[1], outline::write_sfnt(repaired(light, d2[0])));
  for (const auto& p : written) EXPECT_EQ(ots_problems(p), "") << p;
  auto facts = fonttools_json(dir, R"(
import json, sys
from fontTools.ttLib import TTFont
out = []
for p in sys.argv[1:]:
    f = TTFont(p)
    n = f['name']
    mac = n.getName(1, 1, 0, 0)
    out.append({'fs': f['OS/2'].fsSelection, 'mac1': mac.toUnicode() if mac else None,
                'mac1_bytes': list(mac.string) if mac else None})
print(json.dumps(out))
)",
                              written);
  ASSERT_TRUE(facts.is_array()) << facts.dump();
  EXPECT_EQ(facts[0]["fs"], 0x20);
  EXPECT_EQ(facts[1]["mac1"], "Cr\xc3\xa8me Sans Light");
  // Index 2 is the accented letter, after C and r. Mac Roman writes it as the single byte 0x8F;
  // UTF-8 copied as it stands would show 0xC3 here.
  EXPECT_EQ(facts[1]["mac1_bytes"][2], 0x8F);
}

}  // namespace
