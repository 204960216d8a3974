/*
 * Checks how the control records turn into raw bytes and back: field offsets, byte order, exact
 * sizes and the cutting of overlong text. Each test fills its own local buffers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "wire.h"

TEST(Wire, ScpBytesAreLittleEndianAndZeroFilled) {
  SCP r{};
  r.index = -31;
  std::memset(r.id, 'x', sizeof r.id);  // garbage after the terminator must not reach the wire
  std::strcpy(r.id, "alice");
  r.protocol = 0x01020304;
  uint8_t out[SCP_SIZE];
  ScpWrite(r, out);
  // -31 is 0xFFFFFFE1 in two's complement, sent low byte first, so E1 leads.
  const uint8_t head[] = {0xE1, 0xFF, 0xFF, 0xFF, 'a', 'l', 'i', 'c', 'e', 0, 0};
  EXPECT_EQ(0, std::memcmp(out, head, sizeof head));
  // Four index bytes, five letters and the terminator end at offset 9; the rest of the 32-byte id
  // runs to 35.
  for (int i = 9; i < 36; ++i) {
    EXPECT_EQ(out[i], 0) << i;
  }
  const uint8_t tail[] = {0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(0, std::memcmp(out + 36, tail, 4));
}

TEST(Wire, ReadersAcceptOnlyTheirExactSize) {
  uint8_t buf[RCP_SIZE + 1] = {};
  SCP s;
  RCP r;
  LCP l;
  EXPECT_EQ(ScpRead(buf, 39, &s), 0);
  EXPECT_EQ(ScpRead(buf, 41, &s), 0);
  EXPECT_EQ(ScpRead(buf, 40, &s), 1);
  EXPECT_EQ(RcpRead(buf, 40, &r), 0);
  EXPECT_EQ(RcpRead(buf, 521, &r), 0);
  EXPECT_EQ(RcpRead(buf, 520, &r), 1);
  EXPECT_EQ(LcpRead(buf, 387, &l), 0);
  EXPECT_EQ(LcpRead(buf, 388, &l), 1);
}

TEST(Wire, UnterminatedTextIsCutWithinItsField) {
  uint8_t buf[RCP_SIZE];
  std::memset(buf, 'A', sizeof buf);
  SCP s;
  ASSERT_EQ(ScpRead(buf, SCP_SIZE, &s), 1);
  // One byte of each field is kept for the terminator: 32 gives 31.
  EXPECT_EQ(std::strlen(s.id), 31u);
  RCP r;
  ASSERT_EQ(RcpRead(buf, RCP_SIZE, &r), 1);
  EXPECT_EQ(std::strlen(r.file), 255u);
  EXPECT_EQ(std::strlen(r.recv), 255u);
  LCP l;
  ASSERT_EQ(LcpRead(buf, LCP_SIZE, &l), 1);
  EXPECT_EQ(std::strlen(l.msg), 383u);
}

TEST(Wire, RcpRoundTrip) {
  RCP in{};
  in.index = CTRL_RML_LINE;
  std::strcpy(in.file, "list-1");
  std::strcpy(in.recv, ">first line");
  in.protocol = ROLE_RELAY;
  uint8_t out[RCP_SIZE];
  RcpWrite(in, out);
  // recv starts after 4 index bytes and 256 of file.
  EXPECT_EQ(out[260], '>');
  RCP back;
  ASSERT_EQ(RcpRead(out, sizeof out, &back), 1);
  // The literal number makes a changed constant fail here.
  EXPECT_EQ(back.index, -67);
  EXPECT_STREQ(back.file, "list-1");
  EXPECT_STREQ(back.recv, ">first line");
  EXPECT_EQ(back.protocol, 14);
}
