// The subset selection strings: code points and ranges, and the items that are refused.
#include <gtest/gtest.h>

#include "subset/selection.h"

using namespace cindral;
using namespace cindral::subset;

// Ranges come back in the order written, neither sorted nor merged: U+41,U+42 stays two ranges,
// and U+10FFFF stands before 0-10ffff, which already covers it. One code point becomes a range
// with equal ends.
TEST(SubsetSelection, ReadsCodePointsAndRanges) {
  using R = std::vector<CodeRange>;
  struct Case {
    const char* text;
    R ranges;
  } cases[] = {
      {"U+41", R{{0x41, 0x41}}},
      {"u+0041-005a", R{{0x41, 0x5A}}},
      {"U+41,U+42", R{{0x41, 0x41}, {0x42, 0x42}}},
      {"  U+41 , U+42\tU+1F600-1F64F\n", R{{0x41, 0x41}, {0x42, 0x42}, {0x1F600, 0x1F64F}}},
      {"U+10FFFF U+0-10ffff", R{{0x10FFFF, 0x10FFFF}, {0, 0x10FFFF}}},
      {"U+00e9-E9", R{{0xE9, 0xE9}}},
  };
  for (const auto& c : cases) {
    auto r = parse_selection(c.text);
    // The message is built only on failure, so error() is not called on a good result, and the
    // assertion ends the test before *r is read.
    ASSERT_TRUE(r.ok()) << c.text << " " << r.error().params.dump();
    EXPECT_EQ(*r, c.ranges) << c.text;
  }
}

// Blanks alone are an empty selection, while a comma with nothing beside it is an empty item.
// Otherwise the refused item is named as written: U+41 U+4G names only U+4G.
TEST(SubsetSelection, RefusesWhatIsNotAListOfItems) {
  struct Case {
    const char* text;
    const char* reason;
    const char* item;  // null: no item named
  } cases[] = {
      {"", "subset_empty", nullptr},
      {" \t\n", "subset_empty", nullptr},
      {"U+41,,U+42", "subset_unparsable", ""},
      {",U+41", "subset_unparsable", ""},
      {"U+41,", "subset_unparsable", ""},
      {"U+41 ,", "subset_unparsable", ""},
      {"41", "subset_unparsable", "41"},
      {"U+", "subset_unparsable", "U+"},
      {"U+110000", "subset_unparsable", "U+110000"},
      {"U+1234567", "subset_unparsable", "U+1234567"},
      {"U+42-41", "subset_unparsable", "U+42-41"},
      {"U+41-", "subset_unparsable", "U+41-"},
      {"U+41-U+42", "subset_unparsable", "U+41-U+42"},
      {"U+41;U+42", "subset_unparsable", "U+41;U+42"},
      {"U+41 U+4G", "subset_unparsable", "U+4G"},
      {"U+-41", "subset_unparsable", "U+-41"},
  };
  for (const auto& c : cases) {
    auto r = parse_selection(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().code, "invalid_subset_selection") << c.text;
    EXPECT_EQ(r.error().params["reason"], c.reason) << c.text;
    // The pointer decides, not the text: "" still demands an item key, null demands that there is
    // none.
    if (c.item)
      EXPECT_EQ(r.error().params["item"], c.item) << c.text;
    else
      EXPECT_FALSE(r.error().params.contains("item")) << c.text;
  }
}
