// Lossless grouping of kerning pairs into first and second glyph classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kerning/pairs.h"

namespace cindral {

// A class matrix: first classes 0..first_count-1, second classes 1..second_count-1 (class 0 of
// the second glyph holds every other glyph and only zero values). Zero cells kern nothing.
struct PairClassTable {
  std::vector<std::uint16_t> first_glyphs;   // sorted
  std::vector<std::uint16_t> first_class;    // class of each entry of first_glyphs
  std::vector<std::uint16_t> second_glyphs;  // sorted
  std::vector<std::uint16_t> second_class;   // class of each entry of second_glyphs, from 1
  std::uint16_t first_count = 0, second_count = 1;
  std::vector<std::int16_t> values;  // first_count * second_count, row by first class
};

struct Compression {
  bool compressed = false;  // false: the pairs stay individual pairs
  std::size_t pairs = 0;    // pairs grouped
  std::size_t classes = 0;  // first classes plus non-empty second classes
  PairClassTable table;
};

// Whether pairs are sorted by (left, right) with one entry per pair, as the writers need.
bool pairs_sorted_unique(const std::vector<KernPair>& pairs);

// Groups glyphs with identical rows and columns. Compresses only when expanding the classes
// gives back exactly `pairs` (sorted, unique), which fails for zero values and values outside
// 16 bits.
Compression compress_pairs(const std::vector<KernPair>& pairs);

// The pairs a class table kerns: every first glyph with every second glyph of a non-zero cell,
// sorted by (left, right).
std::vector<KernPair> expand_classes(const PairClassTable& table);

}  // namespace cindral
