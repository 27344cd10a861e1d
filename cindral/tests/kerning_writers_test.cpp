// Kerning writers: fresh GPOS tables (pairs and classes), class compression and the legacy kern
// table, read back by our pair reader and by fontTools, and checked by ots-sanitize.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "build_test_support.h"
#include "kerning/class_compress.h"
#include "kerning/gpos_writer.h"
#include "kerning/kern_writer.h"
#include "kerning/pairs.h"
#include "kerning/rebuilt_kerning.h"
#include "outline/table_map.h"
#include "sfnt/sfnt.h"

using namespace cindral;
namespace fs = std::filesystem;

namespace {

// This font serves twice: its own kerning is the large real-world input, and its other tables
// carry the tables the tests write, so glyph ids in the made-up pairs have to exist in it.
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A file that cannot be opened gives empty bytes rather than an error, so a missing font shows up
// later, when parsing those bytes is checked.
Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Plain arrays can be compared and printed by gtest, and they turn into JSON as [left, right,
// value], the same shape the Python oracle prints.
std::vector<std::array<std::int64_t, 3>> triples(const std::vector<KernPair>& pairs) {
  std::vector<std::array<std::int64_t, 3>> out;
  for (const KernPair& p : pairs) out.push_back({p.left, p.right, p.value});
  return out;
}

// The pairs a shaper applies: a written zero value adjusts nothing.
std::vector<std::array<std::int64_t, 3>> applied(const std::vector<KernPair>& pairs) {
  // The input order is kept, so a reader's result is compared in order too. For {4, 5, 0} and {4,
  // 6, -20} only {4, 6, -20} is left.
  std::vector<std::array<std::int64_t, 3>> out;
  for (const KernPair& p : pairs)
    if (p.value) out.push_back({p.left, p.right, p.value});
  return out;
}

// Expands the kern feature's pair lookups (first subtable wins within a lookup) and the kern
// table's format 0 pairs of each font, by glyph id.
const char* kOracle = R"PY(
import json, sys
from fontTools.ttLib import TTFont
out = []
for path in sys.argv[1:]:
    f = TTFont(path)
    order = f.getGlyphOrder()
    gid = {n: i for i, n in enumerate(order)}
    gpos = {}
    if "GPOS" in f:
        t = f["GPOS"].table
        lookups = set()
        for rec in t.FeatureList.FeatureRecord:
            if rec.FeatureTag == "kern":
                lookups.update(rec.Feature.LookupListIndex)
        for li in sorted(lookups):
            lk = t.LookupList.Lookup[li]
            taken = {}
            for st in lk.SubTable:
                if lk.LookupType == 9:
                    st = st.ExtSubTable
                cov = st.Coverage.glyphs
                if st.Format == 1:
                    for g, ps in zip(cov, st.PairSet):
                        for r in ps.PairValueRecord:
                            k = (gid[g], gid[r.SecondGlyph])
                            if k not in taken:
                                taken[k] = getattr(r.Value1, "XAdvance", 0) or 0
                else:
                    c1 = st.ClassDef1.classDefs
                    c2 = st.ClassDef2.classDefs
                    members = {}
                    for n in order:
                        members.setdefault(c2.get(n, 0), []).append(gid[n])
                    for g in cov:
                        row = st.Class1Record[c1.get(g, 0)]
                        for c, rec in enumerate(row.Class2Record):
                            v = getattr(rec.Value1, "XAdvance", 0) or 0
                            if v == 0:
                                continue
                            for r in members.get(c, []):
                                taken.setdefault((gid[g], r), v)
            for k, v in taken.items():
                gpos[k] = gpos.get(k, 0) + v
    kern = []
    if "kern" in f:
        for st in f["kern"].kernTables:
            kern += [[gid[a], gid[b], v] for (a, b), v in st.kernTable.items()]
    out.append({"gpos": sorted([k[0], k[1], v] for k, v in gpos.items()), "kern": sorted(kern)})
print(json.dumps(out))
)PY";

// Gives each test a folder of its own for the fonts it writes, removed again in TearDown even when
// an ASSERT ended the test early.
class KerningWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id keep tests that run in parallel processes out of each other's
    // folders.
    dir_ = fs::path(BRELVANE_BUILD_DIR) / "test-tmp" /
           (std::string("kerning-") + info->name() + "-" + std::to_string(getpid()));
    // Process ids are reused, so a folder left by a run that was killed may still be here with old
    // fonts in it.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Child processes inherit these, so what they write to the home or temporary folder lands in
    // the test's own folder.
    setenv("HOME", dir_.c_str(), 1);
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // DejaVu Sans with its GPOS and kern replaced (an empty table is left out), without GDEF:
  // no glyph is a mark whose advance a shaper would zero, so every written pair applies.
  fs::path font_with(const std::string& name, const Bytes& gpos, const Bytes& kern) {
    auto tables = outline::read_sfnt_tables(read_file(kDejaVu));
    EXPECT_TRUE(tables.ok());
    outline::TableMap t = tables.value();
    t.erase(outline::tag("GPOS"));
    t.erase(outline::tag("GDEF"));
    t.erase(outline::tag("kern"));
    if (!gpos.empty()) t[outline::tag("GPOS")] = gpos;
    if (!kern.empty()) t[outline::tag("kern")] = kern;
    Bytes b = outline::write_sfnt(t);
    fs::path p = dir_ / name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the caller reads it or hands its path to another program.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    return p;
  }

  fs::path dir_;
};

// The face only holds spans into the file's bytes, so the buffer has to outlive it; being static,
// it is also read just once for all the tests. The source check makes sure the pairs come from
// GPOS and not from the font's kern table.
std::vector<KernPair> dejavu_pairs() {
  static Bytes bytes = read_file(kDejaVu);
  auto face = parse_sfnt(bytes);
  EXPECT_TRUE(face.ok());
  Kerning k = read_kerning(*face, 6253);
  EXPECT_EQ(k.source, "gpos");
  return k.pairs;
}

// Every glyph of `lefts` against every glyph of `rights` by class, values never zero.
std::vector<KernPair> class_grid(std::uint16_t first_classes, std::uint16_t second_classes,
                                 std::uint16_t per_class) {
  // Left glyphs count up from 1 and right glyphs from 3000, in the rising order the writers
  // demand. Glyphs of one class share a quotient by per_class and so get equal values.
  std::vector<KernPair> out;
  for (std::uint32_t l = 0; l < std::uint32_t(first_classes) * per_class; ++l)
    for (std::uint32_t r = 0; r < std::uint32_t(second_classes) * per_class; ++r) {
      // The remainder less 99 lies in -99 to 99. Left class 3 and right class 6 give 21 + 78 = 99
      // and so 0, which becomes 5, because a zero value would rule out compression.
      std::int32_t v = std::int32_t((l / per_class) * 7 + (r / per_class) * 13) % 199 - 99;
      out.push_back({static_cast<std::uint16_t>(1 + l), static_cast<std::uint16_t>(3000 + r),
                     v == 0 ? 5 : v});
    }
  return out;
}

}  // namespace

// Checks that pairs become classes only if expanding the classes gives back exactly the pairs put
// in, and that other input is reported as not compressed, with no classes.
TEST(KerningCompression, GroupsOnlyWhenExpansionIsExact) {
  struct Case {
    const char* name;
    std::vector<KernPair> pairs;
    bool compressed;
    std::size_t classes;
  };
  // The count adds up both sides: "grouped" has first classes {1, 2} and {3} and second classes
  // {10, 11} and {12}, so 4. Glyph 3 has no pair with 12; that cell is zero and expands to
  // nothing. An explicit zero, as in "zero value", would look just like such a missing pair, so it
  // cannot be compressed exactly. 40000 does not fit a signed 16-bit value.
  std::vector<Case> cases = {
      // 1 and 2 kern alike, 3 differs; 10 and 11 are kerned alike by every first glyph
      {"grouped",
       {{1, 10, -50},
        {1, 11, -50},
        {1, 12, 20},
        {2, 10, -50},
        {2, 11, -50},
        {2, 12, 20},
        {3, 10, 7},
        {3, 11, 7}},
       true,
       4},
      {"sparse", {{5, 6, -1}, {7, 8, 300}}, true, 4},
      {"zero value", {{1, 10, -50}, {1, 11, 0}}, false, 0},
      {"beyond 16 bits", {{1, 10, 40000}}, false, 0},
      {"empty", {}, false, 0},
  };
  for (const Case& c : cases) {
    Compression r = compress_pairs(c.pairs);
    EXPECT_EQ(r.compressed, c.compressed) << c.name;
    EXPECT_EQ(r.classes, c.classes) << c.name;
    if (c.compressed) {
      EXPECT_EQ(r.pairs, c.pairs.size()) << c.name;
      EXPECT_EQ(triples(expand_classes(r.table)), triples(c.pairs)) << c.name;
    }
  }
}

// 36 left and 27 right glyphs make 972 pairs. The steps of 7 and 13 modulo 199 give each class
// different values, so no two of the 12 and 9 classes can merge.
TEST(KerningCompression, ClassGridCompressesToItsClasses) {
  auto pairs = class_grid(12, 9, 3);
  Compression r = compress_pairs(pairs);
  ASSERT_TRUE(r.compressed);
  EXPECT_EQ(r.classes, 12u + 9u);
  EXPECT_EQ(r.pairs, pairs.size());
}

// Each case is written to GPOS, put into a real font and read back three ways. The expected values
// differ: our reader drops zero values, while the oracle also lists the zeros stored in pair
// lists.
TEST_F(KerningWriters, GposRoundTripsThroughOurReaderFontToolsAndOts) {
  struct Case {
    const char* name;
    std::vector<KernPair> pairs;
    bool compress;
    bool expect_classes;
    std::uint16_t lookup_type;  // 9: behind extension subtables
    std::uint16_t min_subtables;
  };
  // 2,499 left glyphs with 40 pairs each are 99,960 pairs. At 4 bytes for a second glyph and its
  // advance they take 399,840 bytes, more than six subtables can reach with 16-bit offsets, hence
  // the minimum of 7. Extension subtables are found by 32-bit offsets.
  std::vector<KernPair> many;  // far beyond one subtable: split and behind extensions
  for (std::uint16_t l = 1; l < 2500; ++l)
    for (std::uint16_t r = 0; r < 40; ++r)
      many.push_back({l, static_cast<std::uint16_t>(100 + r * 37 % 5000),
                      static_cast<std::int32_t>((l * 31 + r) % 401) - 200});
  std::sort(many.begin(), many.end(), [](auto& a, auto& b) {
    return a.left != b.left ? a.left < b.left : a.right < b.right;
  });
  // Half of these values are zero, so compression is asked for but must not happen, and only the
  // 3,000 pairs at -3 come back from our reader.
  std::vector<KernPair> wide;  // one first glyph kerned with 6000 glyphs: its pairs split
  for (std::uint16_t r = 0; r < 6000; ++r) wide.push_back({7, r, r % 2 ? -3 : 0});
  // The class grid has 198 x 198 cells of 2 bytes, 78,408 bytes in all, which is past a 16-bit
  // offset and needs a second subtable. The empty case still writes a lookup, of type 2 with no
  // subtables.
  std::vector<Case> cases = {
      {"dejavu pairs", dejavu_pairs(), false, false, 2, 1},
      {"dejavu compressed", dejavu_pairs(), true, true, 2, 1},
      {"many pairs", many, false, false, 9, 7},
      {"wide row", wide, true, false, 2, 2},  // zero values: compression skipped
      {"class grid", class_grid(198, 198, 1), true, true, 2, 2},  // matrix split by rows
      {"empty", {}, true, false, 2, 0},
  };
  std::vector<fs::path> fonts;
  for (const Case& c : cases) {
    auto g = write_kerning_gpos(c.pairs, c.compress);
    ASSERT_TRUE(g.ok()) << c.name;
    EXPECT_EQ(g->compression.compressed, c.expect_classes) << c.name;
    if (c.expect_classes) {
      EXPECT_EQ(g->compression.pairs, c.pairs.size()) << c.name;
    }
    // The first lookup starts at byte 66, after the header, script list, feature list and a lookup
    // list of one entry. If the writer ever adds a script, feature or lookup, this offset moves
    // and the checks below read other fields.
    Reader lookup(g->table, 10 + 38 + 14 + 4);
    EXPECT_EQ(lookup.u16(), c.lookup_type) << c.name;
    // Steps over the lookup flag, which lies between the type and the subtable count.
    lookup.u16();
    EXPECT_GE(lookup.u16(), c.min_subtables) << c.name;
    // Fonts are added in case order, so fonts[i] and oracle[i] belong to cases[i] in the last
    // loop.
    fonts.push_back(font_with(std::to_string(fonts.size()) + ".ttf", g->table, {}));
    Bytes bytes = read_file(fonts.back());
    auto face = parse_sfnt(bytes);
    ASSERT_TRUE(face.ok()) << c.name;
    auto back = read_gpos_pairs(*face, 6253);
    ASSERT_TRUE(back.ok()) << c.name;
    EXPECT_EQ(triples(*back), applied(c.pairs)) << c.name;
    EXPECT_TRUE(gpos_kerning_is_plain_pairs(face->table("GPOS"))) << c.name;
    EXPECT_EQ(cindral::testing::ots_problems(fonts.back()), "") << c.name;
  }
  // One Python run reads all the fonts, after the loop, instead of starting an interpreter for
  // each case.
  nlohmann::json oracle = cindral::testing::fonttools_json(dir_, kOracle, fonts);
  ASSERT_TRUE(oracle.is_array()) << oracle.dump();
  // Compared with triples and not applied, because the oracle keeps zeros from pair lists. It does
  // skip zero class cells, but the cases that compress have no zero values.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(oracle[i]["gpos"], nlohmann::json(triples(cases[i].pairs))) << cases[i].name;
}

TEST_F(KerningWriters, KernTableRoundTripsUpToItsPairLimit) {
  auto all = dejavu_pairs();
  ASSERT_GT(all.size(), 0u);
  std::vector<KernPair> at_limit;
  // Fills the table to the last pair: 100 right glyphs for each left glyph, ending at left 110,
  // right 19. The values run from -25 to 24 and include zeros, which the table stores and our
  // reader leaves out.
  for (std::uint32_t i = 0; at_limit.size() < kKernMaxPairs; ++i)
    at_limit.push_back({static_cast<std::uint16_t>(1 + i / 100),
                        static_cast<std::uint16_t>(i % 100),
                        static_cast<std::int32_t>(i % 50) - 25});
  // The subtable's length field has 16 bits: 14 + 6 x 10,920 = 65,534 still fits, one more pair
  // does not.
  EXPECT_EQ(kKernMaxPairs, 10920u);
  std::vector<std::vector<KernPair>> sets = {
      all.size() > kKernMaxPairs ? std::vector<KernPair>(all.begin(), all.begin() + kKernMaxPairs)
                                 : all,
      at_limit,
      {{3, 4, -12}}};
  std::vector<fs::path> fonts;
  for (const auto& pairs : sets) {
    auto kern = write_kern_table(pairs);
    ASSERT_TRUE(kern.ok());
    // A 4-byte table header, a 14-byte subtable header, then left, right and value for each pair;
    // the single pair makes 24 bytes.
    EXPECT_EQ(kern->size(), 4 + 14 + 6 * pairs.size());
    fonts.push_back(font_with(std::to_string(fonts.size()) + ".ttf", {}, *kern));
    Bytes bytes = read_file(fonts.back());
    auto face = parse_sfnt(bytes);
    ASSERT_TRUE(face.ok());
    auto back = read_kern_pairs(*face, 6253);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(triples(*back), applied(pairs));
    EXPECT_EQ(cindral::testing::ots_problems(fonts.back()), "");
  }
  nlohmann::json oracle = cindral::testing::fonttools_json(dir_, kOracle, fonts);
  ASSERT_TRUE(oracle.is_array()) << oracle.dump();
  for (std::size_t i = 0; i < sets.size(); ++i)
    EXPECT_EQ(oracle[i]["kern"], nlohmann::json(triples(sets[i]))) << i;

  // Left glyph 200 sorts after the last one, 110, so the order stays valid and the count of 10,921
  // is the only reason to refuse.
  at_limit.push_back({200, 0, 1});
  auto over = write_kern_table(at_limit);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().params["reason"], "kern_pair_limit");
  EXPECT_FALSE(write_kern_table({{1, 2, -40000}}).ok());
  // Pairs must rise strictly by left, then right. The three lists break this with a falling right
  // glyph, a duplicate and a falling left glyph, and both writers must refuse them for the same
  // reason.
  for (std::vector<KernPair> bad :
       {std::vector<KernPair>{{1, 5, 1}, {1, 4, 1}}, std::vector<KernPair>{{2, 4, 1}, {2, 4, 1}},
        std::vector<KernPair>{{3, 1, 1}, {2, 9, 1}}}) {
    auto kern = write_kern_table(bad);
    auto gpos = write_kerning_gpos(bad, true);
    ASSERT_FALSE(kern.ok());
    ASSERT_FALSE(gpos.ok());
    EXPECT_EQ(kern.error().params["reason"], "kerning_pairs_unsorted");
    EXPECT_EQ(gpos.error().params["reason"], "kerning_pairs_unsorted");
  }
}

// Checks when a legacy kern table is written, kept, skipped or ruled out, and which note goes with
// each outcome.
TEST(KerningLegacyPlan, ChoosesTheNoteForEachFont) {
  Bytes plain = write_pair_gpos({{1, 2, -30}}).take();
  // The flag is the lookup's second 16-bit field, stored high byte first, so the byte changed
  // below, at offset 3 in the lookup, is its low half.
  Bytes flagged = plain;
  // lookup flags of the only lookup: header 10, scripts 38, features 14, lookup list 4, type 2
  flagged[10 + 38 + 14 + 4 + 3] = 0x08;  // ignore marks
  auto grid = class_grid(1, 1, 105);     // 11,025 pairs
  Bytes old_kern = write_kern_table({{1, 2, -30}}).take();
  // DejaVu Sans kerns some scripts with more lookups than others
  Bytes dejavu_file = read_file(kDejaVu);
  auto dejavu = parse_sfnt(dejavu_file);
  ASSERT_TRUE(dejavu.ok());
  Bytes dejavu_gpos(dejavu->table("GPOS").begin(), dejavu->table("GPOS").end());
  // A null table pointer means the font lacks that table. The kerning is given by hand and not
  // read from the tables, so a case can claim a value of -40000 beside a table that holds -30.
  struct Case {
    const char* name;
    const Bytes* gpos;
    const Bytes* kern;
    Kerning kerning;
    LegacyKernAction action;
    std::string note;
    nlohmann::json params;
  };
  // An existing kern table is preserved even where GPOS could be written out as one. Too many
  // pairs give "skipped" with both counts, while kerning that a flat pair list cannot express
  // gives "unrepresentable". With no pairs at all there is neither action nor note.
  std::vector<Case> cases = {
      {"existing kern",
       &plain,
       &old_kern,
       {"gpos", {{1, 2, -30}}},
       LegacyKernAction::kPreserved,
       "legacy_kern_preserved",
       nlohmann::json::object()},
      {"plain gpos",
       &plain,
       nullptr,
       {"gpos", {{1, 2, -30}}},
       LegacyKernAction::kWrite,
       "",
       nlohmann::json::object()},
      {"no gpos",
       nullptr,
       nullptr,
       {"none", {{1, 2, -30}}},
       LegacyKernAction::kWrite,
       "",
       nlohmann::json::object()},
      {"per-script lookups",
       &dejavu_gpos,
       nullptr,
       {"gpos", {{1, 2, -30}}},
       LegacyKernAction::kUnrepresentable,
       "legacy_kern_unrepresentable",
       nlohmann::json::object()},
      {"flagged lookup",
       &flagged,
       nullptr,
       {"gpos", {{1, 2, -30}}},
       LegacyKernAction::kUnrepresentable,
       "legacy_kern_unrepresentable",
       nlohmann::json::object()},
      {"unreadable",
       &plain,
       nullptr,
       {"unreadable", {}},
       LegacyKernAction::kUnrepresentable,
       "legacy_kern_unrepresentable",
       nlohmann::json::object()},
      {"summed beyond 16 bits",
       &plain,
       nullptr,
       {"gpos", {{1, 2, -40000}}},
       LegacyKernAction::kUnrepresentable,
       "legacy_kern_unrepresentable",
       nlohmann::json::object()},
      {"over the limit",
       nullptr,
       nullptr,
       {"gpos", grid},
       LegacyKernAction::kSkipped,
       "legacy_kern_skipped",
       {{"limit", 10920}, {"pairs", 11025}}},
      {"no kerning",
       nullptr,
       nullptr,
       {"none", {}},
       LegacyKernAction::kNone,
       "",
       nlohmann::json::object()},
  };
  for (const Case& c : cases) {
    // A face made of just these spans is enough for the plan; the bytes they point to are declared
    // before the loop and outlive it.
    Face face;
    if (c.gpos) face.tables.push_back({make_tag("GPOS"), 0, ByteSpan(*c.gpos)});
    if (c.kern) face.tables.push_back({make_tag("kern"), 0, ByteSpan(*c.kern)});
    LegacyKernPlan plan = plan_legacy_kern(face, c.kerning);
    EXPECT_EQ(plan.action, c.action) << c.name;
    EXPECT_EQ(plan.note, c.note) << c.name;
    EXPECT_EQ(nlohmann::json(plan.params), c.params) << c.name;
  }
}

// Follows a rebuilt font from its pairs to its tables and notes, then checks that the finished
// font kerns as the pairs say.
TEST_F(KerningWriters, RebuiltFontGetsItsTablesAndNotes) {
  // 200 x 60 = 12,000 pairs, above the kern limit of 10,920 but no trouble for GPOS, so only the
  // kern table is left out.
  std::vector<KernPair> many;
  for (std::uint16_t l = 1; l <= 200; ++l)
    for (std::uint16_t r = 1; r <= 60; ++r)
      many.push_back({l, r, static_cast<std::int32_t>((l * 7 + r * 3) % 97) - 48});
  // The 136 classes expected below follow from this font's own pairs, so a different release of
  // the font may need another number.
  auto dejavu = dejavu_pairs();
  struct Case {
    const char* name;
    const std::vector<KernPair>* pairs;
    bool compress, legacy;
    bool kern;
    nlohmann::json notes;
  };
  std::vector<KernPair> none, zero = {{4, 5, 0}, {4, 6, -20}};
  // every row and column differs: exact classes need a matrix larger than the pair lists
  std::vector<KernPair> sparse;
  // 60 pairs take 240 bytes as pair records, but 60 x 60 class cells would take 7,200.
  for (std::uint16_t g = 1; g <= 60; ++g)
    sparse.push_back({g, static_cast<std::uint16_t>(g + 1), -static_cast<std::int32_t>(g)});
  // Compression that a zero value prevents is reported in a note; compression that would merely
  // save nothing is passed over without one.
  std::vector<Case> cases = {
      {"compressed with kern",
       &dejavu,
       true,
       true,
       true,
       {{{"code", "kerning_compressed"},
         {"params", {{"pairs", dejavu.size()}, {"classes", 136}}}}}},
      {"plain pairs", &dejavu, false, false, false, nlohmann::json::array()},
      {"zero value",
       &zero,
       true,
       false,
       false,
       {{{"code", "kerning_compression_skipped"}, {"params", nlohmann::json::object()}}}},
      {"too many for kern",
       &many,
       false,
       true,
       false,
       {{{"code", "legacy_kern_skipped"}, {"params", {{"limit", 10920}, {"pairs", 12000}}}}}},
      {"no pairs", &none, true, true, false, nlohmann::json::array()},
      {"classes no smaller", &sparse, true, false, false, nlohmann::json::array()},
  };
  for (const Case& c : cases) {
    auto r = write_rebuilt_kerning(*c.pairs, c.compress, c.legacy);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(nlohmann::json(r->notes), c.notes) << c.name;
    // No pairs means no GPOS table at all. font_with then leaves both tables out, and reading the
    // font must find no kerning.
    EXPECT_EQ(r->gpos.empty(), c.pairs->empty()) << c.name;
    EXPECT_EQ(!r->kern.empty(), c.kern) << c.name;
    fs::path font = font_with(std::string(c.name) + ".ttf", r->gpos, r->kern);
    Bytes bytes = read_file(font);
    auto face = parse_sfnt(bytes);
    ASSERT_TRUE(face.ok()) << c.name;
    Kerning k = read_kerning(*face, 6253);
    EXPECT_EQ(triples(k.pairs), applied(*c.pairs)) << c.name;
    // The kern table repeats the whole GPOS kerning, so a program that reads only kern gets the
    // same pairs.
    if (c.kern) {
      auto legacy = read_kern_pairs(*face, 6253);
      ASSERT_TRUE(legacy.ok()) << c.name;
      EXPECT_EQ(triples(*legacy), applied(*c.pairs)) << c.name;
    }
    EXPECT_EQ(cindral::testing::ots_problems(font), "") << c.name;
  }
}
