/*
 * Exercises big-endian reads and writes, including a read past the end, which gives 0, turns ok()
 * false and leaves nothing remaining.
 */
#include <gtest/gtest.h>

#include "io/bytes.h"

using namespace cindral;

TEST(Reader, ReadsBigEndianAndFailsPastTheEnd) {
  const std::uint8_t data[] = {0x00, 0x01, 0xff, 0xfe, 0x12, 0x34, 0x56};
  Reader r(data);
  EXPECT_EQ(r.u16(), 1);
  EXPECT_EQ(r.i16(), -2);
  EXPECT_EQ(r.u24(), 0x123456u);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.u8(), 0);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(Writer, RoundTripsThroughReader) {
  Writer w;
  w.u32(0xdeadbeef);
  w.tag("OS/2");
  w.i16(-300);
  // The 4 + 4 + 2 = 10 bytes so far are padded to 12.
  w.pad4();
  EXPECT_EQ(w.size(), 12u);
  Reader r(w.data());
  EXPECT_EQ(r.u32(), 0xdeadbeefu);
  EXPECT_EQ(tag_text(r.tag()), "OS/2");
  EXPECT_EQ(r.i16(), -300);
  EXPECT_TRUE(r.ok());
}
