// Damaged inputs of every parser here: random flips, cuts and insertions must give a value or a
// coded error, never a crash or a read outside the data (run under a sanitizer to see the latter).
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "formats/afm_metrics.h"
#include "formats/mac_resources.h"
#include "formats/pfm_metrics.h"
#include "formats/type1_face.h"
#include "formats/type1_font.h"
#include "type1_test_support.h"

using namespace cindral;
using namespace cindral::testing;

namespace {

// The generator has a fixed seed, so a failing round fails again on the next run. Each round
// damages a fresh copy of the seed with one to eight edits, so damage does not pile up from round
// to round.
void mutate_and_run(const Bytes& seed, int rounds, const std::function<void(const Bytes&)>& run) {
  std::mt19937 rng(12345);
  for (int i = 0; i < rounds; ++i) {
    Bytes b = seed;
    int edits = 1 + static_cast<int>(rng() % 8);
    // A cut at position 0 empties the buffer; the loop must then stop, because the next position
    // would be taken modulo zero. The empty input is still run.
    for (int e = 0; e < edits && !b.empty(); ++e) {
      std::size_t at = rng() % b.size();
      switch (rng() % 4) {
        case 0:
          // The mask is 1 to 255, never 0, so a flip always changes the byte.
          b[at] ^= static_cast<std::uint8_t>(1 + rng() % 255);
          break;
        case 1:
          b.resize(at);
          break;
        case 2:
          b.insert(b.begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng()));
          break;
        default:
          b[at] = (rng() % 2) ? 0xff : 0x00;
          break;
      }
    }
    run(b);
  }
}

}  // namespace

TEST(Type1Damage, EveryParserRefusesDamageCleanly) {
  std::vector<std::pair<std::string, Bytes>> glyphs = {
      {".notdef", box_charstring(500, 0, 0, 0, 0)},
      {"A", box_charstring(600, 10, 0, 500, 700)},
      {"acute", box_charstring(300, 100, 750, 90, 90)},
      {"Aacute", seac_charstring(600, 150, 0, 65, 194)}};
  Bytes pfb = build_type1("Damage-Regular", glyphs);
  std::size_t results = 0;
  // A refusal ends the round. An accepted font has all its glyphs drawn, since damage inside a
  // charstring may show up only there; draw errors are as acceptable as outlines.
  mutate_and_run(pfb, 400, [&](const Bytes& b) {
    auto face = Type1Face::open(b);
    if (!face) return;
    ++results;
    for (std::uint32_t g = 0; g < face->glyph_count(); ++g) {
      outline::RecordingPen pen;
      (void)face->draw(g, pen);
    }
  });
  mutate_and_run(pfb_to_pfa(pfb), 300, [&](const Bytes& b) { results += parse_type1(b).ok(); });

  std::string afm_text =
      "StartFontMetrics 2.0\nFontName X\nStartCharMetrics 2\nC 65 ; WX 600 ; N A ; B 0 0 1 1 ;\n"
      "C -1 ; WX 250 ; N space ;\nEndCharMetrics\nStartKernData\nStartKernPairs 1\n"
      "KPX A space -10\nEndKernPairs\nEndKernData\nEndFontMetrics\n";
  mutate_and_run(Bytes(afm_text.begin(), afm_text.end()), 500,
                 [&](const Bytes& b) { results += parse_afm(b).ok(); });

  Bytes pfm(147, 0);
  // Offset 123 holds 147, the end of the header, where the four width bytes go: two for each of
  // the codes 65 and 66.
  pfm[1] = 1, pfm[95] = 65, pfm[96] = 66, pfm[117] = 30, pfm[123] = 147;
  for (int i = 0; i < 4; ++i) pfm.push_back(0x50);
  // Taken after the widths are appended, so it points at the pair table: 147 + 4 = 151, which
  // still fits in one byte.
  pfm[131] = static_cast<std::uint8_t>(pfm.size());
  for (std::uint8_t v : {1, 0, 65, 66, 0xf0, 0xff}) pfm.push_back(v);
  mutate_and_run(pfm, 500, [&](const Bytes& b) { results += parse_pfm(b).ok(); });

  Bytes fork = build_resource_fork({{"FOND", 128, "Family", Bytes(20, 1)},
                                    {"sfnt", 128, "", Bytes(40, 2)},
                                    {"POST", 501, "", Bytes{1, 0, '%', '!'}},
                                    {"POST", 502, "", Bytes{5, 0}}});
  mutate_and_run(fork, 800, [&](const Bytes& b) {
    results += read_mac_fonts(b).ok();
    (void)looks_like_resource_fork(b);
  });
  // The count is shared by all the parsers, so it shows that some input was accepted, not that
  // each parser accepted one.
  EXPECT_GT(results, 0u);  // some damage is harmless; the point is that nothing crashed
}
