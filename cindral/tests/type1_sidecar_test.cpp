/*
 * Covers the two metrics formats that can accompany a Type 1 font, and the lookup that finds them.
 * parse_afm is fed a real file and short texts, and parse_pfm a binary built by small_pfm. The
 * last test goes through the file system: find_sidecar picks a path and kind, and read_sidecar
 * turns that into metrics or an error. It changes one folder step by step, so its order matters.
 */
#include "formats/type1_sidecar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/afm_metrics.h"
#include "formats/pfm_metrics.h"
#include "type1_test_support.h"

using namespace cindral;
using namespace cindral::testing;

namespace {

// A view into the string, not a copy, so the string must outlive the span.
std::span<const std::uint8_t> text_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Little-endian store into existing bytes; b must already reach past at + 1, since nothing is
// grown here.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = v & 0xff;
  b[at + 1] = v >> 8;
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A PFM for the codes 65..67 with two kerning pairs.
Bytes small_pfm() {
  // The fixed part is a 117-byte header plus the 30-byte extension, 147 in total. Tables are
  // appended after it, and the kerning and name offsets are patched in from b.size() just before
  // those tables are written.
  Bytes b(147, 0);
  put16(b, 0, 0x100);
  b[85] = 0;           // ANSI
  b[95] = 65;          // first char
  b[96] = 67;          // last char
  put16(b, 83, 700);   // weight
  put16(b, 117, 30);   // extension size
  put32(b, 123, 147);  // extent table
  for (std::uint16_t w : {600, 610, 620}) b.push_back(w & 0xff), b.push_back(w >> 8);
  // Three widths of two bytes end at 153, so the kerning table starts there; its count and two
  // four-byte pairs put the name at 163.
  put32(b, 131, static_cast<std::uint32_t>(b.size()));  // kern table
  b.push_back(2), b.push_back(0);
  for (auto [l, r, v] : {std::tuple{65, 66, -40}, std::tuple{66, 0x92, 15}}) {
    b.push_back(l), b.push_back(r);
    std::uint16_t u = static_cast<std::uint16_t>(v);
    b.push_back(u & 0xff), b.push_back(u >> 8);
  }
  put32(b, 139, static_cast<std::uint32_t>(b.size()));  // PostScript name
  for (char c : std::string("Test-Bold")) b.push_back(c);
  b.push_back(0);
  return b;
}

}  // namespace

TEST(Afm, ReadsWidthsAndKerningOfARealFile) {
  auto m = parse_afm(read_all(afm_path("NimbusSans-Regular")));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->font_name, "NimbusSans-Regular");
  EXPECT_EQ(m->chars.size(), 855u);
  EXPECT_EQ(m->kern_pairs.size(), 3838u);
  EXPECT_EQ(m->cap_height, 729);
  const AfmChar& a = *std::find_if(m->chars.begin(), m->chars.end(),
                                   [](const AfmChar& c) { return c.name == "A"; });
  EXPECT_EQ(a.code, 65);
  EXPECT_EQ(a.width, 667);
  ASSERT_TRUE(a.bbox);
  auto kp = std::find_if(m->kern_pairs.begin(), m->kern_pairs.end(),
                         [](const AfmKernPair& p) { return p.left == "A" && p.right == "y"; });
  ASSERT_NE(kp, m->kern_pairs.end());
  EXPECT_EQ(kp->value, -35);
}

TEST(Afm, HandlesLineEndingsSectionsAndDamage) {
  // Lines end in a bare CR, and the track kerning block has to be skipped. CH <41> is hexadecimal,
  // so the code is 65, and KP gives an x and a y amount of which the x, 20, is kept.
  std::string ok =
      "StartFontMetrics 2.0\rFontName X\rStartCharMetrics 2\r"
      "C -1 ; WX 250 ; N space ; B 0 0 0 0 ;\rCH <41> ; WX 500 ; N A ;\rEndCharMetrics\r"
      "StartKernData\rStartTrackKern 1\rTrackKern 0 1 1 2 2\rEndTrackKern\r"
      "StartKernPairs 2\rKPX A space -10\rKP space A 20 0\rEndKernPairs\rEndKernData\r"
      "EndFontMetrics\r";
  auto m = parse_afm(text_bytes(ok));
  ASSERT_TRUE(m);
  ASSERT_EQ(m->chars.size(), 2u);
  EXPECT_EQ(m->chars[0].code, -1);
  EXPECT_EQ(m->chars[1].code, 0x41);
  ASSERT_EQ(m->kern_pairs.size(), 2u);
  EXPECT_EQ(m->kern_pairs[1].value, 20);
  for (std::string bad : {std::string("Hello\n"), std::string(""),
                          std::string("StartFontMetrics 2\nStartCharMetrics 1\nC 1 ; N a\n"),
                          std::string("StartFontMetrics 2\nStartKernPairs 1\nKPX A\n")}) {
    auto r = parse_afm(text_bytes(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, "sidecar_unreadable");
  }
}

TEST(Pfm, ReadsWidthsAndKerningByCode) {
  Bytes pfm = small_pfm();
  auto m = parse_pfm(pfm);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->weight, 700);
  EXPECT_EQ(m->postscript_name, "Test-Bold");
  EXPECT_EQ(m->widths, (std::vector<std::uint16_t>{600, 610, 620}));
  ASSERT_EQ(m->kern_pairs.size(), 2u);
  EXPECT_EQ(m->kern_pairs[0].value, -40);
  EXPECT_EQ(m->kern_pairs[1].right, 0x92);
  // Windows-1252 places the right quote at 0x92 and leaves 0x81 unassigned, reported as 0; 0xE9
  // equals its Unicode value.
  EXPECT_EQ(cp1252_to_unicode(0x92), 0x2019u);
  EXPECT_EQ(cp1252_to_unicode(0x81), 0u);
  EXPECT_EQ(cp1252_to_unicode(0xE9), 0xE9u);
  // Every truncation and a lying kerning count are refused.
  for (std::size_t n = 0; n < 147; n += 13) EXPECT_FALSE(parse_pfm(ByteSpan(pfm).first(n))) << n;
  Bytes lying = pfm;
  // Offset 153 holds the pair count; 5000 pairs would need 20000 bytes that are not there.
  put16(lying, 147 + 6, 5000);
  EXPECT_EQ(parse_pfm(lying).error().code, "sidecar_unreadable");
}

TEST(Sidecar, FindsTheAfmOrPfmBesideTheFontInAnyCase) {
  auto dir = fresh_dir("sidecar-find");
  write_all(dir / "Font.pfb", Bytes{1});
  EXPECT_FALSE(find_sidecar(dir / "Font.pfb"));
  write_all(dir / "FONT.PFM", small_pfm());
  auto pfm = find_sidecar(dir / "Font.pfb");
  ASSERT_TRUE(pfm);
  EXPECT_EQ(pfm->kind, SidecarKind::pfm);
  auto read = read_sidecar(*pfm);
  ASSERT_TRUE(read);
  EXPECT_TRUE(std::holds_alternative<PfmMetrics>(read.value()));
  // Both kinds now sit beside the font, and the AFM is expected to win over the PFM.
  write_all(dir / "font.Afm", text_bytes("StartFontMetrics 2\nEndFontMetrics\n"));
  auto afm = find_sidecar(dir / "Font.pfb");
  ASSERT_TRUE(afm);
  EXPECT_EQ(afm->kind, SidecarKind::afm);
  EXPECT_EQ(afm->path.filename(), "font.Afm");
  // A damaged or unreadable sidecar names its path.
  write_all(dir / "font.Afm", text_bytes("garbage"));
  auto bad = read_sidecar(*afm);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "sidecar_unreadable");
  EXPECT_EQ(bad.error().params["path"], afm->path.string());
  std::filesystem::remove(dir / "font.Afm");
  std::filesystem::create_directory(dir / "font.Afm");  // a folder cannot be read as a file
  // The folder has to be what find_sidecar returns: FONT.PFM is still present and valid, so
  // falling back to it would give no error.
  auto dir_sidecar = read_sidecar(*find_sidecar(dir / "Font.pfb"));
  EXPECT_EQ(dir_sidecar.error().code, "sidecar_unreadable");
  std::filesystem::remove_all(dir);
}
