// The conversion options that rewrite tables of sfnt inputs: style linking across a run,
// kerning compression of a font's own GPOS, and the legacy kern table.
#include <gtest/gtest.h>

#include "build_test_support.h"
#include "engine_test_support.h"

#include <map>

namespace cindral::test {
namespace {

// Fonts made from Debian's DejaVu by fontTools: a regular face, its bold face with broken style
// linking, and faces whose GPOS holds nothing but pair kerning.
constexpr const char* kFixtures = R"(
import json, shutil, sys
from fontTools.ttLib import TTFont
from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
out = sys.argv[1]
dv = '/usr/share/fonts/truetype/dejavu/'
shutil.copy(dv + 'DejaVuSans.ttf', out + '/Sans.ttf')
f = TTFont(dv + 'DejaVuSans-Bold.ttf')
f['OS/2'].fsSelection = (f['OS/2'].fsSelection & ~0x20) | 0x40
f['head'].macStyle = 0
f.save(out + '/Sans-Bold.ttf')

def pairs_font(name, extra='', flag=''):
    f = TTFont(dv + 'DejaVuSans.ttf')
    table = f['kern'].kernTables[0].kernTable
    pairs = sorted(table.items())[:1500]
    del f['kern']
    del f['GPOS']
    fea = ['languagesystem DFLT dflt;', 'languagesystem latn dflt;', 'languagesystem cyrl dflt;',
           'feature kern {', flag]
    fea += ['pos %s %s %d;' % (a, b, v) for (a, b), v in pairs if v]
    fea += [extra, '} kern;']
    addOpenTypeFeaturesFromString(f, '\n'.join(fea))
    f.save(out + '/' + name)
    return len([p for p in pairs if p[1]])

import struct
from fontTools.ttLib.woff2 import WOFF2FlavorData
from fontTools.ttLib.sfnt import WOFFFlavorData
meta = '<?xml version="1.0"?><metadata version="1.0"><vendor name="Brelvane \u00fc"/></metadata>'.encode()
f = TTFont(dv + 'DejaVuSans.ttf')
d = WOFF2FlavorData()
d.metaData, d.privData = meta, bytes(range(7))
f.flavor, f.flavorData = 'woff2', d
f.save(out + '/Meta.woff2')
# this fontTools cannot write a WOFF private block: it is appended here
f = TTFont(dv + 'DejaVuSans.ttf')
d = WOFFFlavorData()
d.metaData = meta
f.flavor, f.flavorData = 'woff', d
f.save(out + '/Meta.woff')
b = bytearray(open(out + '/Meta.woff', 'rb').read())
b += b'\0' * (-len(b) % 4)
at = len(b)
b += bytes(range(7))
struct.pack_into('>I', b, 8, len(b))
struct.pack_into('>II', b, 36, at, 7)
open(out + '/Meta.woff', 'wb').write(b)

count = pairs_font('Pairs.ttf')
pairs_font('Wide.ttf', extra='lookup Big { pos A uni0410 20000; } Big; lookup Big2 { pos A uni0410 20000; } Big2;')
pairs_font('Marks.ttf', flag='lookupflag IgnoreMarks;')
print(json.dumps({'pairs': count}))
)";

// fontTools' reading of the outputs' style linking, GPOS layout and kern table.
constexpr const char* kReadBack = R"(
import json, sys
from fontTools.ttLib import TTFont
out = []
for p in sys.argv[1:]:
    f = TTFont(p)
    r = {'fs': f['OS/2'].fsSelection, 'mac': f['head'].macStyle}
    if 'GPOS' in f:
        g = f['GPOS'].table
        r['scripts'] = [s.ScriptTag for s in g.ScriptList.ScriptRecord]
        r['lookups'] = [[st.Format for st in l.SubTable] for l in g.LookupList.Lookup]
        r['features'] = [fr.Feature.LookupListIndex for fr in g.FeatureList.FeatureRecord]
    if 'kern' in f:
        r['kern'] = len(f['kern'].kernTables[0].kernTable)
    out.append(r)
print(json.dumps(out))
)";

// outputs runs parallel to report["items"]: entry i is the path item i was written to, or an empty
// string where the report gives no path, so one index serves both.
struct Converted {
  Json report;
  std::vector<std::string> outputs;
};

// Runs the engine's convert command on files of dir/in and reads back the report it wrote. Outputs
// and report go to dir/name, so runs that share dir need different names or they overwrite each
// other.
Converted convert(const fs::path& dir, const std::string& name, std::vector<std::string> inputs,
            const std::string& target, const std::vector<std::string>& options) {
  fs::path out = dir / name;
  std::vector<std::string> args = {"convert"};
  for (auto& i : inputs) args.push_back((dir / "in" / i).string());
  args.insert(args.end(), {"--to", target, "--out", out.string(), "--report",
                           (out / "report.json").string(), "--progress"});
  // The optional switches follow --progress, because the command line is matched from its end and
  // the fixed options have to come before them.
  args.insert(args.end(), options.begin(), options.end());
  ProgramRun r = run_engine(dir, args);
  Converted run;
  run.report = Json::parse(read_text(out / "report.json"));
  for (const auto& item : run.report["items"])
    run.outputs.push_back(item["output"].is_string() ? item["output"].get<std::string>() : "");
  return run;
}

// Keeps the order of the notes and any repeated code; an item without notes gives an empty list.
std::vector<std::string> codes(const Json& item) {
  std::vector<std::string> out;
  for (const auto& n : item["notes"]) out.push_back(n["code"]);
  return out;
}

// The outputs are held as strings, while the fontTools helper is given paths.
std::vector<fs::path> paths(const std::vector<std::string>& v) {
  return std::vector<fs::path>(v.begin(), v.end());
}

// The tables of an sfnt file, tag to bytes (head without its checksum adjustment).
std::map<std::uint32_t, Bytes> tables_of(const fs::path& path) {
  // Table bytes are copied into the map, so the result does not depend on this local buffer.
  Bytes data = read_bytes(path);
  auto face = parse_sfnt(data);
  EXPECT_TRUE(face.ok()) << path;
  std::map<std::uint32_t, Bytes> out;
  // The expectation above has already failed the test here; returning the empty map avoids reading
  // a face that does not exist.
  if (!face) return out;
  // The adjustment in head is computed over the whole file, so two files with equal tables can
  // still differ in it when the tables are laid out differently. Leaving it out lets whole maps be
  // compared with one EXPECT_EQ.
  for (const auto& t : face->tables)
    out[t.tag] = t.tag == make_tag("head") ? head_without_adjustment(t.data)
                                           : Bytes(t.data.begin(), t.data.end());
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The fixture fonts are built once for the suite, and the tests treat dir/in as read-only input.
// Each test first asserts that fixtures_ has "pairs": the script prints that key as its last step,
// after saving every font, so its presence shows that the inputs are complete.
class ConvertOptions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's folders.
    // An id can come round again, so leftovers are removed before the folder is made.
    dir_ = new fs::path(fs::path(BRELVANE_BUILD_DIR) / "cindral-tests" /
                        ("ConvertOptions-" + std::to_string(::getpid())));
    fs::remove_all(*dir_);
    fs::create_directories(*dir_ / "in");
    // Holds what the script printed: "pairs" is the number of nonzero pairs written to Pairs.ttf.
    // Zero values are left out of both the feature and the count, so it can be lower than the 1500
    // pairs taken from the kern table.
    fixtures_ = new Json(cindral::testing::fonttools_json(*dir_, kFixtures, {*dir_ / "in"}));
  }
  // Frees the two heap objects; the folder with fonts and reports stays on disk.
  static void TearDownTestSuite() {
    delete dir_;
    delete fixtures_;
  }
  static fs::path* dir_;
  static Json* fixtures_;
};
fs::path* ConvertOptions::dir_ = nullptr;
Json* ConvertOptions::fixtures_ = nullptr;

// The bold input claims to be regular: its bold bit is cleared, its regular bit set and macStyle
// is 0. Both faces go through one run, since the option works on the family formed by the inputs.
TEST_F(ConvertOptions, RelinkingRepairsOnlyTheBrokenFaceOfTheFamily) {
  ASSERT_TRUE(fixtures_->contains("pairs")) << fixtures_->dump();
  const fs::path& dir = *dir_;
  for (std::string target : {"ttf", "woff2"}) {
    Converted run = convert(dir, "relink-" + target, {"Sans.ttf", "Sans-Bold.ttf"}, target,
                      {"--relink-family"});
    const Json& items = run.report["items"];
    ASSERT_EQ(items.size(), 2u) << run.report.dump();
    EXPECT_FALSE(has(codes(items[0]), "style_linking_repaired")) << items[0].dump();
    EXPECT_TRUE(has(codes(items[1]), "style_linking_repaired")) << items[1].dump();
    EXPECT_EQ(items[1]["status"], "note");
    // tables_of parses plain sfnt files, so the table checks belong to the ttf run; for woff2 the
    // report's notes are checked.
    if (target == "ttf") {
      EXPECT_EQ(tables_of(run.outputs[0]), tables_of(dir / "in" / "Sans.ttf"));
      auto back = cindral::testing::fonttools_json(dir, kReadBack, {run.outputs[1]});
      // 0x61 selects italic (0x01), bold (0x20) and regular (0x40). The fixture's regular bit
      // would give 0x40 here; 0x20 means bold was set and regular cleared, as the two exclude each
      // other.
      EXPECT_EQ(back[0]["fs"].get<int>() & 0x61, 0x20) << back.dump();
      // In macStyle bit 0 is bold and bit 1 italic, so 1 means bold and upright, in agreement with
      // fsSelection.
      EXPECT_EQ(back[0]["mac"].get<int>() & 3, 1) << back.dump();
      EXPECT_EQ(cindral::testing::ots_problems(run.outputs[1]), "");
    }
  }
  // Without the option the broken face is written as it is.
  Converted plain = convert(dir, "no-relink", {"Sans-Bold.ttf"}, "ttf", {});
  // The repair has to be asked for: equal maps show that the wrong flags are kept too.
  EXPECT_EQ(tables_of(plain.outputs[0]), tables_of(dir / "in" / "Sans-Bold.ttf"));
}

TEST_F(ConvertOptions, PairListsBecomeExactClassesKeepingScripts) {
  ASSERT_TRUE(fixtures_->contains("pairs")) << fixtures_->dump();
  const fs::path& dir = *dir_;
  // No option is passed, as compression is on by default. Pairs.ttf can be expressed in classes
  // and Wide.ttf cannot, so one run covers both outcomes.
  Converted run = convert(dir, "compress", {"Pairs.ttf", "Wide.ttf"}, "ttf", {});
  const Json& items = run.report["items"];
  ASSERT_EQ(items.size(), 2u) << run.report.dump();
  ASSERT_TRUE(has(codes(items[0]), "kerning_compressed")) << items[0].dump();
  for (const auto& n : items[0]["notes"])
    if (n["code"] == "kerning_compressed") {
      // The count has to match the script's count of nonzero pairs, so a pair lost or invented
      // while classes are formed would show here.
      EXPECT_EQ(n["params"]["pairs"], (*fixtures_)["pairs"]);
      EXPECT_GT(n["params"]["classes"].get<int>(), 0);
    }
  // the engine's verification compared every pair read back; fontTools sees the new layout
  auto back = cindral::testing::fonttools_json(dir, kReadBack, {run.outputs[0]});
  // The fixture's feature is registered for these three scripts. A rebuilt GPOS that kept just the
  // default script would still hold all pairs but no longer name Latin and Cyrillic.
  EXPECT_EQ(back[0]["scripts"], Json::parse(R"(["DFLT","cyrl","latn"])")) << back.dump();
  // Format 2 is class-based pair positioning, format 1 lists single pairs; a leftover format 1
  // subtable would fail this.
  for (const auto& lookup : back[0]["lookups"])
    for (const auto& format : lookup) EXPECT_EQ(format, 2) << back.dump();
  EXPECT_EQ(cindral::testing::ots_problems(run.outputs[0]), "");
  EXPECT_LT(fs::file_size(run.outputs[0]), fs::file_size(dir / "in" / "Pairs.ttf"));

  // Two lookups add up to a value no class cell holds: the pairs stay as they are.
  EXPECT_TRUE(has(codes(items[1]), "kerning_compression_skipped")) << items[1].dump();
  // Big and Big2 both move A before uni0410 by 20000, together 40000, while a signed 16-bit value
  // ends at 32767. Skipping must leave the whole font as it was, not just GPOS.
  EXPECT_EQ(tables_of(run.outputs[1]), tables_of(dir / "in" / "Wide.ttf"));

  // With compression off the status is "ok", where a changed font such as the relinked bold face
  // gets "note".
  Converted off = convert(dir, "no-compress", {"Pairs.ttf"}, "woff2", {"--no-compress-kerning"});
  EXPECT_EQ(off.report["items"][0]["status"], "ok") << off.report.dump();
}

// The three inputs are the three outcomes, in order: Pairs.ttf has GPOS kerning and no kern table,
// Sans.ttf brings its own kern table, and Marks.ttf has kerning under a lookup flag that a kern
// table cannot express.
TEST_F(ConvertOptions, LegacyKernIsAddedPreservedOrRefused) {
  ASSERT_TRUE(fixtures_->contains("pairs")) << fixtures_->dump();
  const fs::path& dir = *dir_;
  Converted run = convert(dir, "legacy", {"Pairs.ttf", "Sans.ttf", "Marks.ttf"}, "ttf",
                    {"--no-compress-kerning", "--legacy-kern"});
  const Json& items = run.report["items"];
  ASSERT_EQ(items.size(), 3u) << run.report.dump();
  // A kern table that cannot be made is reported as a note; the font is still converted.
  for (const auto& item : items) EXPECT_NE(item["status"], "error") << item.dump();
  auto back = cindral::testing::fonttools_json(dir, kReadBack, paths(run.outputs));
  // The new table must list every nonzero pair of the feature, so its size equals the script's
  // count.
  EXPECT_EQ(back[0]["kern"], (*fixtures_)["pairs"]) << back.dump();
  EXPECT_TRUE(has(codes(items[1]), "legacy_kern_preserved")) << items[1].dump();
  // A kern table already present is neither rebuilt nor merged with GPOS: the font comes through
  // with equal tables.
  EXPECT_EQ(tables_of(run.outputs[1]), tables_of(dir / "in" / "Sans.ttf"));
  EXPECT_TRUE(has(codes(items[2]), "legacy_kern_unrepresentable")) << items[2].dump();
  // No kern table at all is written, rather than one that drops the IgnoreMarks condition.
  EXPECT_FALSE(back[2].contains("kern"));
  EXPECT_EQ(cindral::testing::ots_problems(run.outputs[0]), "");
}

// fontTools' reading of a web font's metadata and private blocks.
constexpr const char* kBlocks = R"(
import json, sys
from fontTools.ttLib import TTFont
out = []
for p in sys.argv[1:]:
    d = TTFont(p).flavorData
    out.append({'meta': d.metaData.decode() if d and d.metaData else None,
                'priv': list(d.privData) if d and d.privData else None})
print(json.dumps(out))
)";

// Crosses both web containers as source and target, so each block is also carried from one
// container format to the other. The inputs hold an XML text with a non-ASCII letter and the seven
// private bytes 0 to 6.
TEST_F(ConvertOptions, WebFontMetadataAndPrivateDataAreNeverLost) {
  ASSERT_TRUE(fixtures_->contains("pairs")) << fixtures_->dump();
  const fs::path& dir = *dir_;
  for (const char* source : {"Meta.woff", "Meta.woff2"}) {
    // Gathers the outputs for both targets, so that fontTools reads them back in one call per
    // source.
    std::vector<fs::path> outputs;
    for (const char* target : {"woff", "woff2"}) {
      Converted run = convert(dir, std::string("blocks-") + source + "-" + target, {source}, target, {});
      ASSERT_EQ(run.report["items"][0]["status"], "ok") << run.report.dump();
      outputs.push_back(run.outputs[0]);
      EXPECT_EQ(cindral::testing::ots_problems(run.outputs[0]), "");
    }
    auto back = cindral::testing::fonttools_json(dir, kBlocks, outputs);
    for (const auto& b : back) {
      // The search text includes the letter ü, so metadata that was cut or re-encoded on the way
      // would not match.
      EXPECT_NE(b["meta"].get<std::string>().find("Brelvane \u00fc"), std::string::npos)
          << back.dump();
      EXPECT_EQ(b["priv"], Json::parse("[0,1,2,3,4,5,6]")) << back.dump();
    }
    // A desktop font cannot hold them; the report does.
    Converted desk = convert(dir, std::string("blocks-") + source + "-otf", {source}, "ttf", {});
    const Json& item = desk.report["items"][0];
    EXPECT_TRUE(has(codes(item), "subset_container_data_saved")) << item.dump();
    EXPECT_NE(item["container_data"]["metadata"].get<std::string>().find("Brelvane"),
              std::string::npos);
    // Base64 of the bytes 0 to 6: 0 1 2 gives AAEC, 3 4 5 gives AwQF, and the single 6 left over
    // gives Bg with two padding signs.
    EXPECT_EQ(item["container_data"]["private_data_base64"], "AAECAwQFBg==");
  }
}

}  // namespace
}  // namespace cindral::test
