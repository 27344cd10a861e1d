/*
 * Converts fonts between TrueType and CFF outlines and checks that shapes, metrics, names and
 * notices survive. A font is loaded into a TableMap, passed through redraw_truetype_to_cff or
 * redraw_cff_to_truetype, and the resulting tables are compared with the input by expect_agree.
 * Some results are also written to a scratch directory and judged by a Python script that runs
 * ots-sanitize and fontTools, so the converter is not the sole judge of its output. The tests read
 * fonts from fixed system paths, and those that start a script need /usr/bin/python3 with
 * fontTools.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "outline/compare.h"
#include "outline/font_tables.h"
#include "outline/ft_source.h"
#include "outline/redraw.h"
#include "outline_fixtures.h"

using namespace cindral;
using namespace cindral::outline;
namespace fs = std::filesystem;

namespace {

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// A failed parse is reported, but the test goes on with an empty map, because a function that
// returns a value cannot use ASSERT_TRUE.
TableMap load(const std::string& path) {
  auto t = read_sfnt_tables(read_file(path));
  EXPECT_TRUE(t.ok()) << path;
  return t.ok() ? t.value() : TableMap{};
}

// Notes are JSON objects told apart by their "code". The array is const here, so each note must
// have that key: operator[] cannot add it.
bool has_note(const nlohmann::json& notes, const std::string& code) {
  for (auto& n : notes)
    if (n["code"] == code) return true;
  return false;
}

// The first entry also serves as the glyf font in TiersAndRefusals.
const char* kTrueType[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                           "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf"};
// The first entry is also the source of the font made for Cff2ToTrueType, which expects glyph 3 to
// be quotedbl, so reordering the list affects that test.
const char* kCff[] = {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf",
                      "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf",
                      "/usr/share/fonts/opentype/urw-base35/C059-Italic.otf"};

// Outlines may differ as far as compare_outlines allows, but advances and side bearings must match
// in each glyph. The ASSERT ends just this helper, so the calling test carries on after a failed
// comparison.
void expect_agree(const TableMap& a, const TableMap& b, const std::string& what) {
  auto cmp = compare_outlines(a, b);
  ASSERT_TRUE(cmp.ok()) << what << " " << cmp.error().params.dump();
  EXPECT_TRUE(cmp->outlines_agree()) << what << " " << cmp->to_json().dump();
  EXPECT_EQ(cmp->advance_mismatches, 0u) << what;
  EXPECT_EQ(cmp->sidebearing_mismatches, 0u) << what << " " << cmp->to_json().dump();
}

}  // namespace

TEST(Redraw, TrueTypeToCffAndBackStayWithinTolerance) {
  for (const char* path : kTrueType) {
    TableMap in = load(path);
    auto cff = redraw_truetype_to_cff(in);
    ASSERT_TRUE(cff.ok()) << cff.error().code << cff.error().params.dump();
    EXPECT_TRUE(has_table(cff->tables, tag("CFF ")));
    EXPECT_FALSE(has_table(cff->tables, tag("glyf")));
    EXPECT_FALSE(has_table(cff->tables, tag("fpgm")));
    EXPECT_TRUE(has_note(cff->notes, "hinting_dropped")) << cff->notes.dump();
    // The composites of glyf are flattened into plain contours for CFF, and this note reports it.
    EXPECT_TRUE(has_note(cff->notes, "components_decomposed"));
    // The maxp of a CFF font is version 0.5: four bytes of version and two of glyph count. If the
    // table were missing, operator[] would give an empty one and the check would fail too.
    EXPECT_EQ(cff->tables[tag("maxp")].size(), 6u);
    expect_agree(in, cff->tables, std::string(path) + " to CFF");
    auto back = redraw_cff_to_truetype(cff->tables);
    ASSERT_TRUE(back.ok()) << back.error().params.dump();
    // Compared with the first input, not with the CFF step, so the deviations of both conversions
    // together must stay within the limit.
    expect_agree(in, back->tables, std::string(path) + " round trip");
  }
}

// The same trip from the cubic side. Going to TrueType is the step that approximates, since a
// cubic cannot in general be written as quadratics; the way back can keep the shape of those
// quadratics exactly.
TEST(Redraw, CffToTrueTypeAndBackStayWithinTolerance) {
  for (const char* path : kCff) {
    TableMap in = load(path);
    auto tt = redraw_cff_to_truetype(in);
    ASSERT_TRUE(tt.ok()) << tt.error().code << tt.error().params.dump();
    EXPECT_TRUE(has_table(tt->tables, tag("glyf")));
    EXPECT_FALSE(has_table(tt->tables, tag("CFF ")));
    EXPECT_TRUE(has_note(tt->notes, "hinting_dropped"));
    expect_agree(in, tt->tables, std::string(path) + " to TrueType");
    auto back = redraw_truetype_to_cff(tt->tables);
    ASSERT_TRUE(back.ok());
    expect_agree(in, back->tables, std::string(path) + " round trip");
  }
}

namespace {

// Checks a batch of (input, output) font files in one fontTools process: ots-sanitize accepts
// the output, fontTools opens it, and per glyph the bounds fontTools computes agree within the
// tolerance and the advances are equal. Prints one line per pair: "ok" or the first problem.
const char* kOracle = R"PY(
import json, subprocess, sys
from fontTools.ttLib import TTFont
from fontTools.pens.boundsPen import BoundsPen
def bounds(font, glyphs, order, i):
    """Bounds of glyph i; TrueType composites as rasterizers resolve them (raw component
    offsets, only the glyph itself placed at its lsb), which fontTools' glyph set does not."""
    if "glyf" not in font:
        pen = BoundsPen(glyphs)
        glyphs[order[i]].draw(pen)
        return pen.bounds
    glyf = font["glyf"]
    g = glyf[order[i]]
    if g.numberOfContours == 0:
        return None
    coords, ends, flags = g.getCoordinates(glyf)
    shift = font["hmtx"][order[i]][1] - g.xMin
    pen = BoundsPen(None)
    start = 0
    for end in ends:
        pts = [(x + shift, y) for x, y in coords[start:end + 1]]
        on = [f & 1 for f in flags[start:end + 1]]
        start = end + 1
        if not pts:
            continue
        if not any(on):
            pen.qCurveTo(*pts, None)
            continue
        k = on.index(1)
        pts, on = pts[k:] + pts[:k], on[k:] + on[:k]
        pen.moveTo(pts[0])
        offs = []
        for p, o in list(zip(pts[1:], on[1:])) + [(pts[0], 1)]:
            if not o:
                offs.append(p)
            elif offs:
                pen.qCurveTo(*offs, p)
                offs = []
            else:
                pen.lineTo(p)
        pen.closePath()
    return pen.bounds

for line in sys.stdin:
    src, out, tol = json.loads(line)
    ots = subprocess.run(["ots-sanitize", out, "/dev/null"], capture_output=True, text=True)
    if ots.returncode != 0:
        print("ots " + (ots.stderr or ots.stdout).strip().replace("\n", " | ")[:400]); continue
    a, b = TTFont(src), TTFont(out)
    ga, gb = a.getGlyphSet(), b.getGlyphSet()
    oa, ob = a.getGlyphOrder(), b.getGlyphOrder()
    problem = None
    if len(oa) != len(ob): problem = "glyph count %d %d" % (len(oa), len(ob))
    for i in range(min(len(oa), len(ob))):
        ba, bb = bounds(a, ga, oa, i), bounds(b, gb, ob, i)
        if (ba is None) != (bb is None):
            problem = "glyph %d empty on one side" % i; break
        if ba and max(abs(x - y) for x, y in zip(ba, bb)) > tol + 1e-6:
            problem = "glyph %d bounds %s %s" % (i, ba, bb); break
        if a["hmtx"][oa[i]][0] != b["hmtx"][ob[i]][0]:
            problem = "glyph %d advance" % i; break
    print(problem or "ok", flush=True)
)PY";

// Runs the script once over the whole batch and returns its output lines, one for each pair in the
// same order. tols needs an entry for each pair. A script that stops halfway leaves fewer lines,
// so callers compare the count before they index the result.
std::vector<std::string> run_oracle(const std::vector<std::array<std::string, 2>>& pairs,
                                    const std::vector<double>& tols, const fs::path& dir) {
  fs::path script = dir / "oracle.py", input = dir / "pairs.jsonl", output = dir / "result.txt";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // script before Python opens it.
  std::ofstream(script) << kOracle;
  {
    // The inner block closes this stream before the command runs; otherwise the last lines could
    // still sit in its buffer.
    std::ofstream in(input);
    for (std::size_t i = 0; i < pairs.size(); ++i)
      in << nlohmann::json::array({pairs[i][0], pairs[i][1], tols[i]}).dump() << "\n";
  }
  // HOME and TMPDIR point into the scratch directory, so cache and temporary files that follow
  // them land there and go away with it. The quotes keep paths with spaces in one piece.
  std::string cmd = "HOME='" + dir.string() + "' TMPDIR='" + dir.string() + "' /usr/bin/python3 '" +
                    script.string() + "' < '" + input.string() + "' > '" + output.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::vector<std::string> lines;
  std::ifstream res(output);
  for (std::string l; std::getline(res, l);) lines.push_back(l);
  return lines;
}

// The process id keeps test processes that run at the same time apart, and clearing first removes
// what an earlier process with the same id left behind.
fs::path scratch(const std::string& name) {
  fs::path d = fs::path(BRELVANE_BUILD_DIR) / "test-tmp" / (name + "-" + std::to_string(getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

}  // namespace

TEST(Redraw, OutputsPassOtsAndAgreeWithFontTools) {
  fs::path dir = scratch("outline-oracle");
  std::vector<std::array<std::string, 2>> pairs;
  std::vector<double> tols;
  // Adds to pairs and tols together, so index i means the same font in both and in the script's
  // results.
  auto write = [&](const std::string& src, const TableMap& t, const std::string& name, double tol) {
    fs::path p = dir / name;
    Bytes b = write_sfnt(t);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    pairs.push_back({src, p.string()});
    tols.push_back(tol);
  };
  for (const char* path : kTrueType) {
    TableMap in = load(path);
    auto r = redraw_truetype_to_cff(in);
    ASSERT_TRUE(r.ok());
    // quadratics become cubics exactly: fontTools sees the same bounds
    write(path, r->tables, fs::path(path).stem().string() + ".otf", 0.001);
  }
  for (const char* path : kCff) {
    TableMap in = load(path);
    auto r = redraw_cff_to_truetype(in);
    ASSERT_TRUE(r.ok());
    // Offset 18 of head is unitsPerEm, after 16 bytes of versions, checksum and magic number and 2
    // of flags. The allowed deviation depends on it, unlike the fixed 0.001 of the exact
    // direction.
    Reader h(table_span(in, tag("head")));
    h.seek(18);
    write(path, r->tables, fs::path(path).stem().string() + ".ttf", redraw_tolerance(h.u16()));
  }
  auto results = run_oracle(pairs, tols, dir);
  // Stops here on a short result, because the loop below indexes results by pair.
  ASSERT_EQ(results.size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(results[i], "ok") << pairs[i][1];
  // Set KEEP in the environment to look at the fonts and the script's output afterwards. An ASSERT
  // that fails earlier also leaves the directory in place.
  if (!getenv("KEEP")) fs::remove_all(dir);
}

// Glyph 2 is glyph 1 moved right by 200, and glyphs 1 and 3 share the name "a", so one small font
// triggers the component, duplicate-name and font-name notes.
TEST(Redraw, TrueTypeToCffNotesNamesAndComponents) {
  using namespace cindral::outline::testing;
  const TContour square = {{0, 0, true}, {0, 100, true}, {100, 100, true}, {100, 0, true}};
  TableMap in = glyf_font(
      {Bytes{}, simple_glyph({square}), composite_glyph({{1, 200, 0}}), simple_glyph({square})});
  add_metrics_and_names(in, {"notdef", "a", "acomp", "a"}, "My Font[1]");
  auto r = redraw_truetype_to_cff(in);
  ASSERT_TRUE(r.ok()) << r.error().params.dump();
  // Gives the params of the first note with this code, or null if there is none, so a missing note
  // fails the comparison below instead of stopping the test.
  auto find = [&](const std::string& code) {
    for (auto& n : r->notes)
      if (n["code"] == code) return n["params"];
    return nlohmann::json();
  };
  // The space and the brackets are dropped, since a PostScript font name cannot hold them.
  EXPECT_EQ(find("cff_font_name_adjusted"),
            (nlohmann::json{{"name", "My Font[1]"}, {"written", "MyFont1"}}));
  EXPECT_EQ(find("duplicate_glyph_names"), (nlohmann::json{{"count", 1}}));
  EXPECT_EQ(find("components_decomposed"), (nlohmann::json{{"count", 1}}));
  EXPECT_TRUE(find("hinting_dropped").is_null());  // nothing was hinted
  auto ft = FreeTypeSource::open(write_sfnt(r->tables));
  ASSERT_TRUE(ft.ok());
  std::vector<std::string> got;
  // FreeType reads the names back from the written font. Glyph 0 comes out as .notdef although its
  // input name lacks the dot, and the second "a" becomes "a.1". A glyph without a name would show
  // up as "?".
  for (std::uint32_t g = 0; g < 4; ++g) got.push_back((*ft)->glyph_name(g).value_or("?"));
  EXPECT_EQ(got, (std::vector<std::string>{".notdef", "a", "acomp", "a.1"}));
  expect_agree(in, r->tables, "fixture");
  // and back: post format 2 carries the names
  auto back = redraw_cff_to_truetype(r->tables);
  ASSERT_TRUE(back.ok());
  auto names = read_post_names(table_span(back->tables, tag("post")), 4);
  // ok() alone is not enough: the call can succeed without finding names, so the inner value is
  // checked before it is dereferenced.
  ASSERT_TRUE(names.ok() && *names);
  EXPECT_EQ(**names, got);
  expect_agree(in, back->tables, "fixture back");
}

// plan_cff_notices names the outcome before the conversion runs, and the conversion then has to
// act accordingly: move the notices into meta, leave them alone because name has them, or refuse.
TEST(Redraw, CffNoticesMoveToMetaOnlyWhenNameLacksThem) {
  TableMap nimbus = load("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf");
  EXPECT_EQ(plan_cff_notices(nimbus), "cff_notices_relocated");
  auto r = redraw_cff_to_truetype(nimbus);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(has_note(r->notes, "cff_notices_relocated"));
  EXPECT_TRUE(has_note(r->notes, "cff_notices_archived"));
  auto bvrn = read_bvrn(table_span(r->tables, tag("meta")));
  ASSERT_TRUE(bvrn.ok() && *bvrn);
  EXPECT_EQ((*bvrn)->copyright, "Copyright (URW)++,Copyright 2014 by (URW)++ Design & Development");
  EXPECT_FALSE((*bvrn)->notice);  // name ID 0 already carries it

  // FontAwesome's notice is in name: nothing to move
  TableMap awesome = load("/usr/share/fonts/opentype/font-awesome/FontAwesome.otf");
  EXPECT_EQ(plan_cff_notices(awesome), "");
  auto a = redraw_cff_to_truetype(awesome);
  ASSERT_TRUE(a.ok());
  // With nothing to move, the output must not gain a meta table.
  EXPECT_FALSE(has_table(a->tables, tag("meta")));
  EXPECT_FALSE(has_note(a->notes, "cff_notices_relocated"));

  // other meta entries stay; the same BVRN again is accepted; a different one or an unreadable
  // meta is never overwritten
  Bytes other = {0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 3, 'o', 't', 'h'};
  // meta is put into the input font before the conversion; ok tells whether the conversion may go
  // through.
  struct Case {
    Bytes meta;
    bool ok;
  };
  const Case cases[] = {
      {build_meta({{tag("dlng"), Bytes{'L', 'a', 't', 'n'}}}), true},
      {r->tables[tag("meta")], true},
      {build_meta({{tag("BVRN"), other}}), false},
      {Bytes{0, 0, 0, 9, 1, 2}, false},
  };
  for (const Case& c : cases) {
    TableMap in = nimbus;
    in[tag("meta")] = c.meta;
    EXPECT_EQ(plan_cff_notices(in), c.ok ? "cff_notices_relocated" : "cff_notices_not_retained");
    auto out = redraw_cff_to_truetype(in);
    ASSERT_EQ(out.ok(), c.ok);
    if (!c.ok) {
      // The whole conversion fails rather than hand out a font that has lost its notices.
      EXPECT_EQ(out.error().code, "cff_notice_archive_failed");
      continue;
    }
    auto maps = read_meta(table_span(out->tables, tag("meta")));
    ASSERT_TRUE(maps.ok());
    // The meta of the earlier run already holds the BVRN entry, which is not added twice, so one
    // entry remains. The font with dlng ends up with two, dlng and BVRN.
    EXPECT_EQ(maps->size(), c.meta == r->tables[tag("meta")] ? 1u : 2u);
  }
}

// Changing the kind of outline is a redraw, while keeping it and changing just the container is a
// repack. The rest checks that a bad request or a damaged table gives an error that names the
// cause.
TEST(Redraw, TiersAndRefusals) {
  EXPECT_EQ(outline_tier("glyf", "otf"), "redraw");
  EXPECT_EQ(outline_tier("CFF", "ttf"), "redraw");
  EXPECT_EQ(outline_tier("CFF2", "ttf"), "redraw");
  EXPECT_EQ(outline_tier("CFF", "otf"), "repack");
  EXPECT_EQ(outline_tier("glyf", "woff2"), "repack");
  TableMap cff = load("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf");
  TableMap ttf = load(kTrueType[0]);
  EXPECT_EQ(outline_kind(cff), "CFF");
  EXPECT_EQ(outline_kind(ttf), "glyf");
  EXPECT_EQ(redraw_truetype_to_cff(cff).error().code, "missing_outlines");
  EXPECT_EQ(redraw_cff_to_truetype(ttf).error().code, "missing_outlines");
  TableMap broken = ttf;
  // loca needs one offset more than there are glyphs. 100 bytes hold 50 short or 25 long offsets,
  // far too few for this font.
  broken[tag("loca")].resize(100);
  EXPECT_EQ(redraw_truetype_to_cff(broken).error().params["table"], "loca");
  TableMap no_hmtx = cff;
  // Ten bytes are two full metric records of four bytes and half of a third.
  no_hmtx[tag("hmtx")].resize(10);
  EXPECT_EQ(redraw_cff_to_truetype(no_hmtx).error().params["table"], "hmtx");
  EXPECT_EQ(redraw_cff_to_truetype(cff, {"Bold"}).error().code, "no_such_instance");
  // Cuts the table to nothing, inside its 4-byte header, and at two points further on. The error
  // names the table "CFF", without the trailing space of the tag.
  for (std::size_t keep : {0u, 3u, 60u, 400u}) {
    TableMap cut = cff;
    cut[tag("CFF ")].resize(keep);
    auto r = redraw_cff_to_truetype(cut);
    ASSERT_FALSE(r.ok()) << keep;
    EXPECT_EQ(r.error().code, "corrupt_table") << keep;
    EXPECT_EQ(r.error().params["table"], "CFF") << keep;
  }
}

namespace {

// A static CFF2 font with the first 60 glyphs of a CFF font, made with fontTools.
const char* kMakeCff2 = R"PY(
import sys
from fontTools.ttLib import TTFont
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
src = TTFont(sys.argv[1])
order = src.getGlyphOrder()[:60]
gs = src.getGlyphSet()
fb = FontBuilder(src["head"].unitsPerEm, isTTF=False)
fb.setupGlyphOrder(order)
fb.setupCharacterMap({cp: n for cp, n in src.getBestCmap().items() if n in order})
cs = {}
for n in order:
    pen = T2CharStringPen(None, gs, CFF2=True)
    gs[n].draw(pen)
    cs[n] = pen.getCharString()
fb.setupCFF2(cs)
fb.setupHorizontalMetrics({n: src["hmtx"][n] for n in order})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "Test CFF2", "styleName": "Regular"})
fb.setupOS2()
fb.setupPost(keepGlyphNames=True)
fb.save(sys.argv[2])
)PY";

}  // namespace

TEST(Redraw, Cff2ToTrueType) {
  fs::path dir = scratch("outline-cff2");
  fs::path script = dir / "make.py", font = dir / "cff2.otf", out = dir / "cff2.ttf";
  std::ofstream(script) << kMakeCff2;
  std::string cmd = "HOME='" + dir.string() + "' TMPDIR='" + dir.string() + "' /usr/bin/python3 '" +
                    script.string() + "' " + kCff[0] + " '" + font.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  TableMap in = load(font.string());
  // Makes sure the script really produced CFF2 outlines; with another kind the test would prove
  // nothing about them.
  ASSERT_EQ(outline_kind(in), "CFF2");
  auto r = redraw_cff_to_truetype(in);
  ASSERT_TRUE(r.ok()) << r.error().params.dump();
  EXPECT_FALSE(has_table(r->tables, tag("CFF2")));
  expect_agree(in, r->tables, "CFF2");
  auto names = read_post_names(table_span(r->tables, tag("post")), 60);
  ASSERT_TRUE(names.ok() && *names);
  // CFF2 itself stores no glyph names. The script keeps them in post, and the conversion has to
  // carry them over. The 60 passed above is the number of glyphs the script takes.
  EXPECT_EQ((**names)[3], "quotedbl");
  Bytes b = write_sfnt(r->tables);
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  auto results = run_oracle({{font.string(), out.string()}}, {1.0}, dir);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], "ok");
  fs::remove_all(dir);
}

namespace {

// A variable TrueType font: glyph A, a 400-unit square at wght 400 that grows to 600 units
// (and its advance from 600 to 800) at the named instance "Black", wght 900.
const char* kMakeVariable = R"PY(
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables.TupleVariation import TupleVariation
fb = FontBuilder(1000, isTTF=True)
order = [".notdef", "A"]
fb.setupGlyphOrder(order)
fb.setupCharacterMap({65: "A"})
def square(size):
    p = TTGlyphPen(None)
    p.moveTo((100, 0)); p.lineTo((100, size)); p.lineTo((100 + size, size)); p.lineTo((100 + size, 0)); p.closePath()
    return p.glyph()
fb.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "A": square(400)})
fb.setupHorizontalMetrics({".notdef": (500, 0), "A": (600, 100)})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "Var Test", "styleName": "Regular"})
fb.setupOS2()
fb.setupPost()
fb.setupFvar([("wght", 100, 400, 900, "Weight")], [{"stylename": "Black", "location": {"wght": 900}}])
# at wght 900 the square grows by 200: points 2 and 3 move right, points 1 and 2 up; phantom advance +200
deltas = [(0, 0), (0, 200), (200, 200), (200, 0), (0, 0), (200, 0), (0, 0), (0, 0)]
fb.setupGvar({"A": [TupleVariation({"wght": (0, 1.0, 1.0)}, deltas)], ".notdef": []})
fb.save(sys.argv[1])
)PY";

}  // namespace

TEST(Redraw, VariableFontsRedrawAnInstance) {
  fs::path dir = scratch("outline-var");
  fs::path script = dir / "make.py", font = dir / "var.ttf";
  std::ofstream(script) << kMakeVariable;
  std::string cmd = "HOME='" + dir.string() + "' TMPDIR='" + dir.string() + "' /usr/bin/python3 '" +
                    script.string() + "' '" + font.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  TableMap in = load(font.string());
  struct Case {
    std::string instance;
    double size, advance;
  };
  // An empty instance stands for the default location. wght 650 lies halfway between the default
  // 400 and the maximum 900, so (650 - 400) / 500 = 0.5 of the 200-unit deltas applies: the side
  // becomes 500 and the advance 700.
  for (const Case& c : {Case{"", 400, 600}, Case{"Black", 600, 800}, Case{"wght=650", 500, 700}}) {
    auto r = redraw_truetype_to_cff(in, {c.instance});
    ASSERT_TRUE(r.ok()) << c.instance << r.error().params.dump();
    // The output is a static font; variation tables left behind would describe changes to outlines
    // that are gone.
    EXPECT_FALSE(has_table(r->tables, tag("fvar")));
    EXPECT_FALSE(has_table(r->tables, tag("gvar")));
    EXPECT_TRUE(has_note(r->notes, "variation_data_dropped"));
    auto src = open_outline_source(r->tables);
    ASSERT_TRUE(src.ok());
    BoundsPen b;
    ASSERT_TRUE((*src)->draw(1, b).ok());
    // The square starts at x = 100, so its width is a difference; it stands on the baseline, so
    // y_max alone is its height.
    EXPECT_NEAR(b.exact.x_max - b.exact.x_min, c.size, 1e-6) << c.instance;
    EXPECT_NEAR(b.exact.y_max, c.size, 1e-6) << c.instance;
    auto m = read_hmtx(r->tables, 2);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->advance[1], c.advance) << c.instance;
  }
  // An unknown name, a value above the axis maximum of 900, an axis this font lacks, and an axis
  // without a value. The error has to repeat the request.
  for (const char* bad : {"Bold", "wght=2000", "wdth=100", "wght"}) {
    auto r = redraw_truetype_to_cff(in, {bad});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().code, "no_such_instance");
    EXPECT_EQ(r.error().params["instance"], bad);
  }
  fs::remove_all(dir);
}
