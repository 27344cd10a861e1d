// The kern splice on a GPOS whose kept lookup lies far behind the kern lookup it replaces: the
// kept lookup ends up past a 16-bit offset from the lookup list unless it is reached through an
// extension header.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kerning/gpos_writer.h"
#include "transfer/apply.h"

namespace cindral::test {
namespace {

using namespace transfer;

// A single adjustment subtable: glyph `glyph` gets `x` more advance.
Bytes single_adjustment(std::uint16_t glyph, std::int16_t x) {
  Writer w;
  w.u16(1), w.u16(8), w.u16(4), w.i16(x);
  w.u16(1), w.u16(1), w.u16(glyph);
  return w.take();
}

// DFLT with two features: kern (lookup 1, a pair list followed by `padding` bytes) and mark
// (lookups 0 and 2, single adjustments); lookup 2's header sits `far` bytes past the list.
Bytes far_gpos(std::size_t far) {
  Writer w;
  w.u32(0x00010000), w.u16(10), w.u16(32), w.u16(60);
  // script list at 10: DFLT, default language system with both features
  w.u16(1), w.tag("DFLT"), w.u16(8);
  w.u16(4), w.u16(0);
  w.u16(0), w.u16(0xFFFF), w.u16(2), w.u16(0), w.u16(1);
  // feature list at 32
  w.u16(2), w.tag("kern"), w.u16(14), w.tag("mark"), w.u16(20);
  w.u16(0), w.u16(1), w.u16(1);
  w.u16(0), w.u16(2), w.u16(0), w.u16(2);
  // lookup list at 60
  const std::size_t ll = 60;
  w.u16(3), w.u16(8), w.u16(8 + 8 + 14), w.u16(std::uint16_t(far));
  w.u16(1), w.u16(0), w.u16(1), w.u16(8);  // lookup 0
  w.bytes(single_adjustment(5, 10));
  w.u16(2), w.u16(0), w.u16(1), w.u16(8);  // lookup 1: A V -50
  w.u16(1), w.u16(12), w.u16(4), w.u16(0), w.u16(1), w.u16(18);
  w.u16(1), w.u16(1), w.u16(3);
  w.u16(1), w.u16(4), w.i16(-50);
  while (w.size() < ll + far) w.u8(0);
  w.u16(1), w.u16(0), w.u16(1), w.u16(8);  // lookup 2
  w.bytes(single_adjustment(6, 20));
  return w.take();
}

std::uint16_t u16_at(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] << 8 | b[at + 1]); }
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return std::uint32_t(u16_at(b, at)) << 16 | u16_at(b, at + 2);
}

// Where a lookup's first subtable is, through an extension header when there is one, and its type.
std::pair<std::uint16_t, std::size_t> first_subtable(const Bytes& gpos, std::size_t lookup) {
  std::uint16_t type = u16_at(gpos, lookup);
  std::size_t sub = lookup + u16_at(gpos, lookup + 6);
  if (type != 9) return {type, sub};
  return {u16_at(gpos, sub + 2), sub + u32_at(gpos, sub + 4)};
}

TEST(TransferSplice, AKeptLookupOutOfReachIsReachedThroughAnExtension) {
  const Bytes old = far_gpos(65530);
  auto kern = pair_kerning_subtables({{3, 4, -70}});
  ASSERT_TRUE(kern);
  auto spliced = splice_kern_lookups(old, {*kern});
  ASSERT_TRUE(spliced) << spliced.error().params.dump();
  const Bytes& g = *spliced;
  const std::size_t ll = u16_at(g, 8);
  ASSERT_EQ(u16_at(g, ll), 3);  // the two single adjustments, then the new kern lookup
  const std::size_t lookups[] = {ll + u16_at(g, ll + 2), ll + u16_at(g, ll + 4), ll + u16_at(g, ll + 6)};
  struct Case {
    std::uint16_t type;
    Bytes subtable;  // empty: not compared
  } cases[] = {{1, single_adjustment(5, 10)}, {1, single_adjustment(6, 20)}, {2, (*kern)[0]}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto [type, at] = first_subtable(g, lookups[i]);
    EXPECT_EQ(type, cases[i].type);
    ASSERT_LE(at + cases[i].subtable.size(), g.size());
    EXPECT_EQ(Bytes(g.begin() + at, g.begin() + at + cases[i].subtable.size()), cases[i].subtable);
  }
  EXPECT_EQ(u16_at(g, lookups[1]), 9);  // lookup 2 of old, now 1, through an extension
  // Features: kern reaches the new lookup, mark the kept two.
  const std::size_t fl = u16_at(g, 6);
  std::map<std::string, std::vector<std::uint16_t>> features;
  for (std::uint16_t i = 0; i < u16_at(g, fl); ++i) {
    std::string tag(g.begin() + fl + 2 + 6 * i, g.begin() + fl + 6 + 6 * i);
    std::size_t f = fl + u16_at(g, fl + 6 + 6 * i);
    for (std::uint16_t k = 0; k < u16_at(g, f + 2); ++k) features[tag].push_back(u16_at(g, f + 4 + 2 * k));
  }
  EXPECT_EQ(features["kern"], std::vector<std::uint16_t>({2}));
  EXPECT_EQ(features["mark"], std::vector<std::uint16_t>({0, 1}));
}

}  // namespace
}  // namespace cindral::test
