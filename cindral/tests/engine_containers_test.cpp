/*
 * Tests the font containers from raw bytes to parsed faces and back: sfnt, collections, WOFF and
 * WOFF2, then the kerning read from a face. Most inputs are small fonts built in memory, which the
 * damage cases patch at known directory or header offsets and expect to fail with a given code.
 * Installed fonts serve the round trips. Parsed faces hold views into the buffer they came from,
 * so that buffer must outlive them.
 */
#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "formats/detect.h"
#include "formats/load.h"
#include "formats/woff.h"
#include "kerning/pairs.h"

using namespace cindral;
using namespace cindral::test;

namespace {

// Overwrites four bytes in big-endian order, the order of sfnt fields: the first gets v >> 24, the
// last v >> 0. at + 3 must lie inside b, and no checksum is updated.
void patch32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Gives the first error code from loading or from the check of each face, or "ok". A damaged font
// may therefore be caught at either stage and still meet its expected code.
std::string load_code(Bytes bytes) {
  auto font = load_font_bytes(std::move(bytes), "x");
  if (!font) return font.error().code;
  for (const auto& face : (*font)->faces)
    if (auto ok = check_face(face); !ok) return ok.error().code;
  return "ok";
}

// The directory entry of a table in a font we wrote.
std::size_t entry_of(const Bytes& font, const char* tag) {
  // Entries follow the 12-byte header, 16 bytes each: tag at +0, checksum at +4, offset at +8,
  // length at +12. The callers add 8 or 12 to reach a field. As real entries start at 12, 0 means
  // not found.
  for (std::size_t at = 12; at + 16 <= font.size(); at += 16)
    if (Reader(font, at).u32() == make_tag(tag)) return at;
  return 0;
}

}  // namespace

TEST(SfntWriter, WritesSortedPaddedChecksummedFonts) {
  Bytes font = tiny_font();
  EXPECT_EQ(table_checksum(font), 0xB1B0AFBAu);  // head.checkSumAdjustment balances the file
  auto faces = parse_faces(font);
  ASSERT_TRUE(faces);
  const Face& face = faces->front();
  std::uint32_t last = 0;
  for (const auto& t : face.tables) {
    // Strictly greater, so a repeated tag fails as well as a wrong order.
    EXPECT_GT(t.tag, last);
    last = t.tag;
    EXPECT_EQ((t.data.data() - font.data()) % 4, 0);
    // head's directory checksum is taken with the adjustment field as zero, so it does not match a
    // sum over the stored bytes.
    if (t.tag != make_tag("head")) {
      EXPECT_EQ(t.checksum, table_checksum(t.data));
    }
  }
  // Recommended order: head's data comes first.
  EXPECT_EQ(face.table("head").data() - font.data(), 12 + 16 * 6);
  EXPECT_EQ(load_code(font), "ok");
}

TEST(SfntReader, RefusesDamagedFontsWithCodes) {
  Bytes good = tiny_font();
  struct Case {
    const char* name;
    Bytes bytes;
    const char* code;
  };
  std::vector<Case> cases;
  cases.push_back({"garbage", Bytes{'a', 'b', 'c', 'd', 'e'}, "unsupported_format"});
  cases.push_back({"truncated header", Bytes(good.begin(), good.begin() + 10), "corrupt_table"});
  cases.push_back({"truncated directory", Bytes(good.begin(), good.begin() + 40), "corrupt_table"});
  Bytes lying = good;
  patch32(lying, entry_of(lying, "hmtx") + 8, 0x7FFFFFF0);
  cases.push_back({"lying offset", lying, "corrupt_table"});
  Bytes long_table = good;
  // The length becomes that of the whole file; as the table starts after the directory, offset
  // plus length runs past the end.
  patch32(long_table, entry_of(long_table, "glyf") + 12, static_cast<std::uint32_t>(good.size()));
  cases.push_back({"lying length", long_table, "corrupt_table"});
  Bytes duplicate = good;
  // Renaming loca's entry leaves two entries tagged head.
  patch32(duplicate, entry_of(duplicate, "loca"), make_tag("head"));
  cases.push_back({"duplicate table", duplicate, "corrupt_table"});
  Bytes magic = good;
  // The offset is read from the directory entry, since the magic number lies 12 bytes into head's
  // own data.
  std::size_t head_at = Reader(magic, entry_of(magic, "head") + 8).u32();
  patch32(magic, head_at + 12, 0);
  cases.push_back({"head magic", magic, "corrupt_table"});
  Bytes short_hmtx = good;
  // Two bytes cannot hold even one 4-byte metric of advance width and side bearing.
  patch32(short_hmtx, entry_of(short_hmtx, "hmtx") + 12, 2);
  cases.push_back({"short hmtx", short_hmtx, "corrupt_table"});
  Bytes no_outlines = good;
  // With glyf under an unknown tag the face has no outline table, which has a code of its own.
  patch32(no_outlines, entry_of(no_outlines, "glyf"), make_tag("zzzz"));
  cases.push_back({"no outlines", no_outlines, "missing_outlines"});
  // The header announces two fonts at offsets 16 and 0xFF000000; the second lies far beyond these
  // 20 bytes.
  Bytes collection{'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 16, 0xFF, 0, 0, 0};
  cases.push_back({"collection offset", collection, "corrupt_table"});
  Bytes woff = *encode_woff(parse_faces(good)->front());
  Bytes woff_length = woff;
  // Bytes 8 to 11 of a WOFF header state the file's length, here 4 more than there is.
  patch32(woff_length, 8, static_cast<std::uint32_t>(woff.size() + 4));
  cases.push_back({"woff length", woff_length, "corrupt_table"});
  Bytes woff_count = woff;
  // Sets the high byte of the table count, claiming at least 65280 entries.
  woff_count[12] = 0xFF;
  cases.push_back({"woff table count", woff_count, "corrupt_table"});
  Bytes woff2{'w', 'O', 'F', '2', 0, 1, 0, 0, 0, 0, 0, 48};
  // Fills up to the stated length of 48, so the length field is true and the zeroed rest of the
  // header is what fails.
  woff2.resize(48);
  cases.push_back({"woff2 garbage", woff2, "corrupt_table"});
  for (auto& c : cases) EXPECT_EQ(load_code(c.bytes), c.code) << c.name;
  // A file cut short names the table the cut falls in, not the first one its directory lists.
  std::size_t head_offset = Reader(good, entry_of(good, "head") + 8).u32();
  // The cut falls 20 bytes into head, whose data comes first. glyf precedes head in the sorted
  // directory and is missing too, yet the error must name head.
  Bytes cut(good.begin(), good.begin() + head_offset + 20);
  auto faces = parse_faces(cut);
  ASSERT_FALSE(faces);
  EXPECT_EQ(faces.error().params["table"], "head");
}

TEST(SfntReader, FileErrorsHaveTheirCodes) {
  fs::path dir = test_folder();
  write_bytes(dir / "empty.ttf", Bytes{});
  EXPECT_EQ(load_font((dir / "empty.ttf").string()).error().code, "empty_file");
  EXPECT_EQ(load_font((dir / "missing.ttf").string()).error().code, "unreadable_path");
  EXPECT_EQ(load_font(dir.string()).error().code, "unreadable_path");
}

TEST(Detect, RecognisesFormatsByContent) {
  Bytes otto = tiny_font();
  // Changing the first four bytes is enough for "otf", although the tables are still those of a
  // TrueType font.
  patch32(otto, 0, kCffFlavor);
  struct Case {
    Bytes bytes;
    const char* format;
  };
  std::vector<Case> cases = {
      {tiny_font(), "ttf"},
      {otto, "otf"},
      {Bytes{'t', 't', 'c', 'f', 0, 1, 0, 0}, "ttc"},
      {Bytes{'w', 'O', 'F', 'F', 0, 0}, "woff"},
      {Bytes{'w', 'O', 'F', '2', 0, 0}, "woff2"},
      {Bytes{0x80, 0x01, 0x10, 0, 0, 0, '%', '!'}, "pfb"},
      {Bytes{'%', '!', 'P', 'S', '-', 'A', 'd', 'o', 'b', 'e', 'F', 'o', 'n', 't', '-'}, "pfa"},
      {Bytes{'G', 'I', 'F', '8', '9', 'a'}, "unknown"},
  };
  for (auto& c : cases) EXPECT_EQ(detect_format(c.bytes), c.format);
}

TEST(Woff, RoundTripsEveryTableByteForByte) {
  Bytes source = read_bytes(kDejaVu);
  Face face = parse_faces(source)->front();
  auto woff = encode_woff(face);
  ASSERT_TRUE(woff);
  EXPECT_LT(woff->size(), source.size());
  EXPECT_EQ(detect_format(*woff), "woff");
  auto sfnt = decode_woff(*woff);
  ASSERT_TRUE(sfnt);
  Face back = parse_faces(*sfnt)->front();
  ASSERT_EQ(back.tables.size(), face.tables.size());
  for (const auto& t : face.tables) {
    ByteSpan b = back.table(t.tag);
    // Decoding builds a new sfnt file, whose whole-file adjustment need not equal the source's.
    if (t.tag == make_tag("head")) {
      EXPECT_EQ(head_without_adjustment(b), head_without_adjustment(t.data));
    } else {
      EXPECT_TRUE(std::equal(b.begin(), b.end(), t.data.begin(), t.data.end())) << tag_text(t.tag);
    }
  }
}

TEST(Woff2, CarriesCollectionsAndCffFonts) {
  Bytes one = tiny_font(2), two = tiny_font(2);
  // head's data starts at 12 + 16 * 6 = 108 and unitsPerEm is at +18, so +19 is its low byte;
  // flipping the lowest bit turns 1000 into 1001, for instance.
  two[12 + 16 * 6 + 19] ^= 1;  // another unitsPerEm makes head differ
  Bytes ttc_tiny = write_collection({parse_faces(one)->front(), parse_faces(two)->front()});
  auto tiny_faces = parse_faces(ttc_tiny);
  ASSERT_TRUE(tiny_faces);
  ASSERT_EQ(tiny_faces->size(), 2u);
  // Identical tables of both faces are stored once, different ones twice.
  EXPECT_EQ((*tiny_faces)[0].table("glyf").data(), (*tiny_faces)[1].table("glyf").data());
  EXPECT_NE((*tiny_faces)[0].table("head").data(), (*tiny_faces)[1].table("head").data());

  Bytes regular = read_bytes(kCantarell);
  Bytes bold = read_bytes("/usr/share/fonts/opentype/cantarell/Cantarell-Bold.otf");
  Bytes ttc = write_collection({parse_faces(regular)->front(), parse_faces(bold)->front()});
  auto faces = parse_faces(ttc);
  ASSERT_TRUE(faces);
  ASSERT_EQ(faces->size(), 2u);
  auto woff2 = encode_woff2(ttc);
  ASSERT_TRUE(woff2);
  auto back = decode_woff2(*woff2);
  ASSERT_TRUE(back);
  auto back_faces = parse_faces(*back);
  ASSERT_TRUE(back_faces);
  EXPECT_EQ(back_faces->size(), 2u);

  Bytes& cff = regular;
  auto cff_woff2 = encode_woff2(cff);
  ASSERT_TRUE(cff_woff2);
  auto cff_back = decode_woff2(*cff_woff2);
  ASSERT_TRUE(cff_back);
  Face original = parse_faces(cff)->front(), decoded = parse_faces(*cff_back)->front();
  ByteSpan x = original.table("CFF "), y = decoded.table("CFF ");
  // CFF data has no transform in WOFF2, so its bytes must come back unchanged.
  EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin(), y.end()));
}

TEST(Kerning, ExpandsClassPairsAndReadsKernTables) {
  Bytes dejavu = read_bytes(kDejaVu);
  Kerning kerning = read_kerning(parse_faces(dejavu)->front(), 6253);
  EXPECT_EQ(kerning.source, "gpos");
  EXPECT_EQ(kerning.pairs.size(), 2727u);  // as fontTools expands the kern feature's lookups

  auto tables = tiny_tables(3);
  Writer kern;
  kern.u16(0);
  kern.u16(1);
  kern.u16(0);
  // The subtable's length: 14 header bytes and 6 for each of two pairs, 26.
  kern.u16(14 + 6 * 2);
  kern.u16(0x0001);  // horizontal, format 0
  kern.u16(2);
  // The three binary search fields stay zero; the pairs must be read without them.
  kern.zeros(6);
  for (auto [l, r, v] : {std::tuple{1, 2, -50}, std::tuple{2, 1, 30}}) {
    kern.u16(l);
    kern.u16(r);
    kern.i16(static_cast<std::int16_t>(v));
  }
  tables.emplace_back(make_tag("kern"), kern.take());
  std::vector<std::pair<std::uint32_t, ByteSpan>> spans;
  // The spans view the buffers in tables, so they are rebuilt after every change to it.
  for (auto& [tag, data] : tables) spans.emplace_back(tag, data);
  Bytes font = write_sfnt(kTrueTypeFlavor, spans);
  Kerning k = read_kerning(parse_faces(font)->front(), 3);
  EXPECT_EQ(k.source, "kern");
  ASSERT_EQ(k.pairs.size(), 2u);
  EXPECT_EQ(k.pairs[0].value, -50);

  // A damaged GPOS does not fail the font: its kerning is unreadable.
  tables.emplace_back(make_tag("GPOS"), Bytes{0, 1, 0, 0, 0, 0, 0, 10, 0, 0});
  spans.clear();
  for (auto& [tag, data] : tables) spans.emplace_back(tag, data);
  // GPOS is ten bytes long and its feature list offset is 10, just past its end.
  Bytes damaged = write_sfnt(kTrueTypeFlavor, spans);
  Kerning d = read_kerning(parse_faces(damaged)->front(), 3);
  EXPECT_EQ(d.source, "kern");  // the kern table still reads
  // GPOS was appended last, so the element before it is kern; what remains is the damaged GPOS
  // alone.
  tables.erase(tables.end() - 2);
  spans.clear();
  for (auto& [tag, data] : tables) spans.emplace_back(tag, data);
  Bytes gpos_only = write_sfnt(kTrueTypeFlavor, spans);
  EXPECT_EQ(read_kerning(parse_faces(gpos_only)->front(), 3).source, "unreadable");
}
