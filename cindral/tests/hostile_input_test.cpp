// Inputs made to hurt: deep JSON, decompression bombs, resource maps that repeat their data,
// numbers out of every integer's range, a library that crashes or talks on stderr.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <zlib.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>

#include "engine_test_support.h"
#include "subset_test_support.h"
#include "type1_test_support.h"
#include "formats/afm_metrics.h"
#include "formats/mac_resources.h"
#include "formats/type1_font.h"
#include "formats/woff.h"
#include "tables/layout_common.h"
#include "verbs/convert.h"
#include "util/isolated.h"
#include "util/numeric.h"

using namespace cindral;
using namespace cindral::test;
using cindral::testing::box_charstring;
using cindral::testing::build_type1;
using cindral::testing::pfb_to_pfa;

namespace {

std::string nested(int levels) {
  return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

// A resource fork of one 'sfnt' resource, referenced `refs` times by one type entry.
Bytes fork_with_refs(ByteSpan font, std::uint16_t refs) {
  Writer data;
  data.u32(static_cast<std::uint32_t>(font.size()));
  data.bytes(font);
  Writer map;
  map.zeros(24);
  map.u16(28);  // type list
  map.u16(static_cast<std::uint16_t>(28 + 2 + 8 + 12 * refs));  // name list, empty
  map.u16(0);  // one type
  map.u32(make_tag("sfnt"));
  map.u16(static_cast<std::uint16_t>(refs - 1));
  map.u16(10);
  for (std::uint16_t i = 0; i < refs; ++i) {
    map.i16(static_cast<std::int16_t>(128 + i));
    map.u16(0xffff);
    map.u8(0);
    map.u8(0), map.u8(0), map.u8(0);  // every reference at the same data
    map.u32(0);
  }
  Bytes d = data.take(), m = map.take();
  Writer fork;
  fork.u32(256);
  fork.u32(static_cast<std::uint32_t>(256 + d.size()));
  fork.u32(static_cast<std::uint32_t>(d.size()));
  fork.u32(static_cast<std::uint32_t>(m.size()));
  fork.zeros(256 - 16);
  fork.bytes(d);
  fork.bytes(m);
  return fork.take();
}

// A WOFF holding one table of `size` zero bytes, compressed; `total` is its header's sfnt size.
Bytes woff_bomb(std::size_t size, std::uint32_t total) {
  Bytes zeros(size, 0);
  uLongf len = compressBound(size);
  Bytes packed(len);
  compress2(packed.data(), &len, zeros.data(), size, 9);
  packed.resize(len);
  Writer w;
  w.u32(make_tag("wOFF"));
  w.u32(0x00010000);
  w.u32(0);  // length, patched
  w.u16(1);
  w.u16(0);
  w.u32(total);
  w.zeros(24);
  w.u32(make_tag("zzzz"));
  w.u32(44 + 20);
  w.u32(static_cast<std::uint32_t>(packed.size()));
  w.u32(static_cast<std::uint32_t>(size));
  w.u32(0);
  w.bytes(packed);
  w.patch_u32(8, static_cast<std::uint32_t>(w.size()));
  return w.take();
}

// A script list of `scripts` records that all point at one script table, whose default and
// `languages` language records all point at one language system listing `features`; the list
// starts at byte 4 of the data.
Bytes shared_script_list(std::uint16_t scripts, std::uint16_t languages,
                         const std::vector<std::uint16_t>& features) {
  Writer w;
  w.u32(0);
  w.u16(scripts);
  const std::uint16_t script_at = static_cast<std::uint16_t>(2 + 6 * scripts);
  for (std::uint16_t i = 0; i < scripts; ++i) w.u32(0x61616161 + i), w.u16(script_at);
  const std::uint16_t langsys_at = static_cast<std::uint16_t>(4 + 6 * languages);
  w.u16(langsys_at);
  w.u16(languages);
  for (std::uint16_t i = 0; i < languages; ++i) w.u32(0x41414141 + i), w.u16(langsys_at);
  w.u16(0);
  w.u16(0xFFFF);
  w.u16(static_cast<std::uint16_t>(features.size()));
  for (auto f : features) w.u16(f);
  return w.take();
}

// A feature list of `features` kern features that all list the same `lookups` lookups; the list
// starts at byte 4 of the data.
Bytes shared_feature_list(std::uint16_t features, std::uint16_t lookups) {
  Writer w;
  w.u32(0);
  w.u16(features);
  for (std::uint16_t i = 0; i < features; ++i) w.u32(make_tag("kern")), w.u16(2 + 6 * features);
  w.u16(0);
  w.u16(lookups);
  for (std::uint16_t i = 0; i < lookups; ++i) w.u16(i);
  return w.take();
}

std::vector<std::uint16_t> iota(std::uint16_t n) {
  std::vector<std::uint16_t> v(n);
  for (std::uint16_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

}  // namespace

TEST(HostileInput, ScriptListsThatRepeatTheirRecordsStopAtTheLimits) {
  struct Case {
    std::uint16_t scripts, languages;
    std::vector<std::uint16_t> features;
    bool ok;
    std::size_t systems, listed;  // language systems and feature indices read
  };
  auto count = [](const std::vector<ScriptRecord>& scripts) {
    std::pair<std::size_t, std::size_t> n;  // language systems, feature indices kept
    for (const auto& s : scripts) {
      if (s.fallback) ++n.first, n.second += s.fallback->features.size();
      for (const auto& l : s.languages) ++n.first, n.second += l.features.size();
    }
    return n;
  };
  for (const Case& c : std::vector<Case>{
           {32, 31, iota(16), true, 1024, 16384},  // exactly at both limits
           {33, 31, {}, false, 1024, 0},           // a language system too many
           {32, 31, iota(17), false, 963, 16371},  // feature indices too many
           {4000, 4000, iota(200), false, 81, 16200},
           {1, 2, std::vector<std::uint16_t>(5000, 7), true, 3, 3}}) {  // listed 5,000 times
    SCOPED_TRACE(::testing::Message() << c.scripts << " x " << c.languages);
    std::vector<ScriptRecord> out;
    EXPECT_EQ(read_script_list(shared_script_list(c.scripts, c.languages, c.features), 4, out),
              c.ok);
    EXPECT_EQ(count(out), std::make_pair(c.systems, c.listed));
  }

  // A language system past the data keeps what reads; one at offset 0 has no table.
  Bytes cut = shared_script_list(1, 1, {1, 2});
  cut.resize(cut.size() - 2);
  std::vector<ScriptRecord> out;
  EXPECT_FALSE(read_script_list(cut, 4, out));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(out[0].fallback);
  ASSERT_EQ(out[0].languages.size(), 1u);
  for (const LanguageSystem* l : {&*out[0].fallback, &out[0].languages[0]}) {
    EXPECT_FALSE(l->readable);
    EXPECT_EQ(l->features, std::vector<std::uint16_t>{1});
  }
  Bytes none = shared_script_list(1, 1, {1, 2});
  none[4 + 2 + 6 + 4 + 4] = 0, none[4 + 2 + 6 + 4 + 5] = 0;  // the language record's offset
  out.clear();
  EXPECT_FALSE(read_script_list(none, 4, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].fallback->readable);
  EXPECT_EQ(out[0].fallback->features, (std::vector<std::uint16_t>{1, 2}));
  EXPECT_FALSE(out[0].languages.at(0).readable);
  EXPECT_TRUE(out[0].languages[0].features.empty());
}

TEST(HostileInput, FeaturesSharingOneLongListReachNoMoreThanTheLimit) {
  std::map<std::uint16_t, std::vector<std::uint16_t>> kern;
  EXPECT_TRUE(read_feature_lookups(shared_feature_list(3, 20000), 4, make_tag("kern"), kern));
  EXPECT_EQ(kern.size(), 3u);
  std::map<std::uint16_t, std::vector<std::uint16_t>> cut;
  EXPECT_FALSE(read_feature_lookups(shared_feature_list(4, 20000), 4, make_tag("kern"), cut));
  EXPECT_EQ(cut, kern);

  LookupReach reach(kern);
  auto system = [](std::vector<std::uint16_t> features, std::uint16_t required = 0xFFFF) {
    LanguageSystem l;
    l.required = required;
    l.features = std::move(features);
    return l;
  };
  EXPECT_FALSE(reach.of(system({7})));  // no kern feature
  auto both = reach.of(system({1}, 0));  // 40,000 of the 65,536 lookup indices
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, iota(20000));
  EXPECT_EQ(reach.of(system({2}, 2)), iota(20000));  // the required feature listed again
  EXPECT_FALSE(reach.exceeded());
  EXPECT_FALSE(reach.of(system({0})));  // 60,000 + 20,000
  EXPECT_TRUE(reach.exceeded());
}

TEST(HostileInput, RequestFilesNestedTooDeepGetTheVerbsErrors) {
  fs::path dir = test_folder();
  fs::path deep = dir / "deep.json", shallow = dir / "shallow.json";
  std::ofstream(deep) << nested(100000);
  std::ofstream(shallow) << nested(127);
  struct Case {
    std::vector<std::string> args;
    const char* code;
  };
  const std::string out = (dir / "out").string(), report = (dir / "r.json").string();
  for (const auto& request : {deep, shallow}) {
    const std::string r = request.string();
    for (const Case& c : std::vector<Case>{
             {{"subset", "inspect", r}, "invalid_subset_selection"},
             {{"subset", "plan", r}, "invalid_subset_selection"},
             {{"family", "detect", r, "--json"}, "invalid_family_request"},
             {{"family", "plan", r, "--json"}, "invalid_family_request"},
             {{"family", "write", r, "--out", out, "--report", report, "--progress"},
              "invalid_family_request"},
             {{"transfer", "plan", r, "--json"}, "transfer_invalid_request"},
             {{"transfer", "preview", r, "--cache", out, "--json"}, "transfer_invalid_request"},
             {{"transfer", "write", r, "--out", out, "--report", report, "--progress"},
              "transfer_invalid_request"}}) {
      SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + request.filename().string());
      ProgramRun run = run_engine(dir, c.args);
      ASSERT_NE(run.status, -1) << run.err;  // no signal
      ASSERT_FALSE(run.out.empty());
      EXPECT_NE(run.out.find(c.code), std::string::npos) << run.out;
    }
  }
}

TEST(HostileInput, WebFontsMayNotInflateFarBeyondTheirSize) {
  // 20 MiB of zeros packs into some 20 KB
  Bytes bomb = woff_bomb(20u << 20, (20u << 20) + 12 + 16);
  auto r = decode_woff(bomb);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "corrupt_table");
  EXPECT_EQ(r.error().params["reason"], "sfnt_size");
  // a header that understates the size is caught table by table
  Bytes lying = woff_bomb(20u << 20, 64);
  r = decode_woff(lying);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().params["reason"], "table_length");
  // a small table inflating within bounds still decodes
  Bytes fine = woff_bomb(64u << 10, (64u << 10) + 12 + 16);
  ASSERT_TRUE(decode_woff(fine)) << decode_woff(fine).error().params.dump();
  EXPECT_EQ(max_decoded_bytes(1u << 30), kMaxDecodedBytes);
}

TEST(HostileInput, ResourceMapsMayNotMultiplyTheirData) {
  Bytes font = read_bytes(kDejaVu);
  for (auto [refs, ok] : std::vector<std::pair<std::uint16_t, bool>>{{1, true}, {3000, false}}) {
    SCOPED_TRACE(refs);
    Bytes fork = fork_with_refs(font, refs);
    auto listed = read_resource_map(fork);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), refs);
    auto fonts = read_mac_fonts(fork);
    ASSERT_EQ(bool(fonts), ok);
    if (!ok) {
      EXPECT_EQ(fonts.error().params["reason"], "shared_data");
    }
  }
  // many type entries sharing one reference list
  Bytes fork = fork_with_refs(font, 2);
  std::size_t map = 256 + 4 + font.size();
  Bytes types = fork;
  types[map + 28] = 0x00, types[map + 29] = 0x01;  // two types, the second one all zero bytes
  EXPECT_EQ(read_resource_map(types).error().code, "corrupt_table");
}

TEST(HostileInput, NumbersOutOfRangeNeverReachAnIntegerCast) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {1e30, -1e30, inf, -inf, std::nan(""), 2147483648.0, -2147483649.0})
    EXPECT_FALSE(to_integer<int>(v)) << v;
  EXPECT_EQ(to_integer<int>(-2147483648.0), std::numeric_limits<int>::min());
  EXPECT_EQ(to_integer<int>(2147483647.9), 2147483647);
  EXPECT_EQ(to_integer<int>(-3.9), -3);
  EXPECT_FALSE(to_integer<std::uint32_t>(-1.0));
  EXPECT_FALSE(to_integer<std::uint32_t>(4294967296.0));
  EXPECT_FALSE(to_integer<std::int64_t>(9.3e18));

  Bytes pfa = pfb_to_pfa(build_type1("T-Regular", {{".notdef", box_charstring(500, 0, 0, 0, 0)}}));
  std::string text(pfa.begin(), pfa.end());
  auto swap = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return parse_type1(Bytes(t.begin(), t.end()));
  };
  auto unique = swap("/PaintType 0 def", "/PaintType 1e30 def /UniqueID -1e30 def");
  ASSERT_TRUE(unique) << unique.error().params.dump();
  EXPECT_FALSE(unique->unique_id);
  auto type = swap("/FontType 1 def", "/FontType 1e30 def");
  ASSERT_FALSE(type);
  EXPECT_EQ(type.error().params["reason"], "font_type");

  std::string afm =
      "StartFontMetrics 2.0\nFontName T\nStartCharMetrics 2\nC 8e14 ; WX 500 ; N a ;\n"
      "C 66 ; WX 600 ; N b ;\nEndCharMetrics\nEndFontMetrics\n";
  auto metrics = parse_afm(Bytes(afm.begin(), afm.end()));
  if (metrics) {
    for (const auto& c : metrics->chars) EXPECT_NE(c.name, "a");
  }
}

TEST(HostileInput, ACrashInIsolatedWorkFailsOnlyThatWork) {
  auto crashed = run_isolated([]() -> Bytes {
    std::abort();
  });
  EXPECT_FALSE(crashed);
  auto fine = run_isolated([] { return Bytes(200000, 7); });
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, Bytes(200000, 7));
}

TEST(HostileInput, TheWoff2LibraryKeepsOffTheEnginesStderr) {
  fs::path dir = test_folder();
  ProgramRun run = run_engine(dir, {"convert", kDejaVu, "--to", "woff2", "--out",
                                    (dir / "out").string(), "--report",
                                    (dir / "r.json").string(), "--progress"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fs::exists(dir / "out" / "DejaVuSans.woff2"));
}

namespace {

// Publishes, then spoils what it published: the read-back finds no font there.
int link_then_truncate(int fd, int dirfd, const char* temp_name, const char* name) {
  int err = system_link(fd, dirfd, temp_name, name);
  if (err == 0 && std::string(name).find("report") == std::string::npos) {
    int out = ::openat(dirfd, name, O_WRONLY | O_TRUNC);
    if (out >= 0) ::close(out);
  }
  return err;
}

}  // namespace

namespace {

// Dies as a crashing library would in the check of an output: those of DejaVu Sans and of a
// collection's second face.
void die_in_check(const std::string& path) {
  std::string name = fs::path(path).filename();
  if (name.rfind("DejaVuSans.", 0) == 0 || name.find("-2.") != std::string::npos) std::abort();
}

}  // namespace

TEST(HostileInput, AnInputThatCrashesTheEngineFailsAloneAndKeepsTheFacesDoneBefore) {
  fs::path dir = test_folder();
  ConvertArgs args;
  args.paths = {kDejaVu, kWqy, kLiberation};
  args.target = "ttf";
  args.out_dir = (dir / "out").string();
  args.report = (dir / "report.json").string();
  ConvertEnv env;
  env.published = die_in_check;
  std::vector<Json> events;
  EXPECT_EQ(run_convert(args, [&](const Json& e) { events.push_back(e); }, env), 1);
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[4]["status"], "error");
  EXPECT_EQ(events[4]["params"], Json({{"reason", "Aborted"}}));
  EXPECT_EQ(events[5]["faces"], 2);
  EXPECT_EQ(events[5]["failed_faces"], 1);
  EXPECT_NE(events[6]["status"], "error");
  EXPECT_EQ(events[7]["event"], "done");
  // the outputs that were published but never checked are gone; the others stay
  std::set<std::string> outputs;
  for (const auto& e : fs::directory_iterator(dir / "out")) outputs.insert(e.path().filename());
  EXPECT_EQ(outputs, (std::set<std::string>{"wqy-microhei-1.ttf", "LiberationSans-Regular.ttf"}));
  Json report = Json::parse(read_text(dir / "report.json"));
  ASSERT_EQ(report["items"].size(), 4u);
  EXPECT_EQ(report["items"][1]["output"], (dir / "out" / "wqy-microhei-1.ttf").string());
  const Json& struck = report["items"][2];
  EXPECT_EQ(struck["face"], 2);
  EXPECT_TRUE(struck["output"].is_null());
  EXPECT_EQ(struck["notes"][0]["params"],
            Json({{"reason", "Aborted"}, {"face", 2}, {"faces", 2}}));
}

TEST(HostileInput, AnOutputThatCannotBeReadBackDoesNotStay) {
  fs::path dir = test_folder();
  ConvertArgs args;
  args.paths = {kDejaVu};
  args.target = "woff2";
  args.out_dir = (dir / "out").string();
  args.report = (dir / "report.json").string();
  ConvertEnv env;
  env.publish.link = link_then_truncate;
  std::vector<Json> events;
  EXPECT_EQ(run_convert(args, [&](const Json& e) { events.push_back(e); }, env), 1);
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  Json report = Json::parse(read_text(dir / "report.json"));
  const Json& item = report["items"][0];
  EXPECT_EQ(item["status"], "error");
  EXPECT_TRUE(item["output"].is_null());
  EXPECT_EQ(item["notes"][0]["params"]["reason"], "output_unreadable");
}

TEST(HostileInput, GlyphsThatCrashHarfBuzzsInstancerFailOnlyTheirFont) {
  fs::path dir = test_folder();
  make_variable_fonts(dir);
  // the test font with glyph A's points running past its record (found by fuzzing; the
  // fuzz reproducer's last byte picks its options)
  Bytes damaged = read_bytes(fs::path(CINDRAL_SOURCE_DIR) /
                             "../fuzz/reproducers/subset/instance-glyph-points-past-record");
  damaged.pop_back();
  write_bytes(dir / "damaged.ttf", damaged);
  // a sound font whose composite Aacute is made of two empty glyphs, as a no-break space made
  // of the space glyph is; the test font with a glyph data format of 0x3000 in head
  ProgramRun made = run_program(
      dir, {"/usr/bin/python3", "-c",
            "import sys\n"
            "from fontTools.ttLib import TTFont\n"
            "from fontTools.ttLib.tables._g_l_y_f import Glyph\n"
            "f = TTFont(sys.argv[1])\n"
            "for n in ('A', 'acute'):\n"
            "    f['glyf'][n] = Glyph()\n"
            "    f['gvar'].variations[n] = []\n"
            "f.save(sys.argv[2])\n"
            "f = TTFont(sys.argv[1])\n"
            "f['head'].glyphDataFormat = 0x3000\n"
            "f.save(sys.argv[3])\n",
            (dir / "var.ttf").string(), (dir / "spaces.ttf").string(),
            (dir / "format.ttf").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  ProgramRun run = run_engine(
      dir, {"convert", (dir / "damaged.ttf").string(), (dir / "spaces.ttf").string(),
            (dir / "format.ttf").string(), (dir / "var.ttf").string(), "--to", "ttf", "--out",
            (dir / "out").string(), "--report", (dir / "r.json").string(), "--progress",
            "--instance", "wght=700"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  auto events = event_lines(run.out);
  ASSERT_EQ(events.size(), 10u) << run.out;
  EXPECT_EQ(events[5]["error"], "corrupt_table");
  EXPECT_EQ(events[5]["params"]["table"], "glyf");
  EXPECT_EQ(events[6]["error"], "conversion_failed");
  EXPECT_EQ(events[6]["params"],
            Json({{"reason", "subsetting_failed"}, {"stage", "instance_glyphs"}, {"glyph_id", 8}}));
  EXPECT_EQ(events[7]["params"], Json({{"table", "head"}, {"reason", "glyphDataFormat"}}));
  EXPECT_EQ(events[8]["status"], "note");
  EXPECT_TRUE(fs::exists(dir / "out" / "var.ttf"));
}
