// The byte images of the user data records: literal offsets, little-endian order, text zero-filled
// after its terminator, older (shorter) records read into the leading part of the current one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "userdata.h"

namespace {

// Builds a signed 32-bit value from four bytes, lowest first, so the expected values depend on
// neither the host's byte order nor the record code. The top byte is widened to unsigned before
// its shift, since 0x80 or more shifted by 24 would overflow int. The caller keeps off + 3 inside
// the vector.
int32_t LE32(const std::vector<uint8_t> &b, size_t off) {
  return static_cast<int32_t>(b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<uint32_t>(b[off + 3]) << 24));
}

TEST(UserDataRecords, Section100FieldsLandAtTheirFileOffsets) {
  SECTION100 r;
  std::memset(&r, 0x5A, sizeof r);  // garbage after terminators must not reach the file
  std::strcpy(r.Name, "kim");
  r.RegisterTime = 0x01020304;
  r.TotalDiskSize = -2;
  r.State = 7;
  r.MailPerPage = 25;
  r.BoardGroup = 3;
  r.UseRelay = 1;
  r.NickName[0] = '\0';
  r.KEEPEML = 2;
  r.StackEML = 1;
  std::strcpy(r.AddonField4, "last");
  std::vector<uint8_t> b(SECTION100_SIZE);
  RecordToBytes(r, b.data());

  // Compares the full 16-byte field, three letters and thirteen zeros, so a 0x5A left behind the
  // terminator fails.
  EXPECT_EQ(0, std::memcmp(&b[16], "kim\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(0x04, b[208]);  // little-endian
  EXPECT_EQ(0x01, b[211]);
  EXPECT_EQ(-2, LE32(b, 216));
  EXPECT_EQ(7, b[296]);
  EXPECT_EQ(25, LE32(b, 888));
  EXPECT_EQ(3, LE32(b, 900));
  EXPECT_EQ(1, b[920]);
  EXPECT_EQ(2, b[1081]);
  EXPECT_EQ(1, b[1126]);
  for (size_t i = 1008; i < 1048; i++) {
    ASSERT_EQ(0, b[i]) << "NickName byte " << i;
  }
  // Five bytes take in the terminator; offset 1591 is 1528 + 63, the last byte of the field.
  EXPECT_EQ(0, std::memcmp(&b[1528], "last", 5));
  EXPECT_EQ(0, b[1591]);
  // Reserved fields are carried as they are.
  EXPECT_EQ(0x5A, b[144]);
  EXPECT_EQ(0x5A, b[1132]);

  SECTION100 back;
  RecordFromBytes(&back, b.data(), b.size());
  EXPECT_STREQ("kim", back.Name);
  EXPECT_EQ(0x01020304, back.RegisterTime);
  EXPECT_EQ(-2, back.TotalDiskSize);
  EXPECT_EQ(25, back.MailPerPage);
  EXPECT_STREQ("last", back.AddonField4);
}

TEST(UserDataRecords, OlderRecordsReadIntoTheLeadingPart) {
  // A 1,208-byte account record has nothing from etc6 on; a 168-byte external account no Port.
  std::vector<uint8_t> b(SECTION100_SIZE, 0x41);
  SECTION100 r;
  // The buffer is 0x41 throughout and longer than the size passed, so the zeros checked below show
  // that the size, not the data, ends the read and that the rest is cleared.
  RecordFromBytes(&r, b.data(), SECTION100_OLD2_SIZE);
  EXPECT_EQ(0x41, static_cast<uint8_t>(r.etc5[63]));
  EXPECT_EQ(0, r.etc6[0]);
  EXPECT_EQ(0, r.AddonField4[63]);
  RecordFromBytes(&r, b.data(), SECTION100_OLD1_SIZE);
  EXPECT_EQ(0x41, static_cast<uint8_t>(r.AddonField2[63]));
  EXPECT_EQ(0, r.AddonField3[0]);

  SECTION500 e;
  RecordFromBytes(&e, b.data(), SECTION500_OLD_SIZE);
  EXPECT_EQ(0x41, e.etc3);
  EXPECT_EQ(0, e.Port);
  SECTION700 a;
  RecordFromBytes(&a, b.data(), SECTION700_OLD_SIZE);
  EXPECT_EQ(0x41, static_cast<uint8_t>(a.HomePage[63]));
  EXPECT_EQ(0, a.Company[0]);
  SECTION600 g;
  RecordFromBytes(&g, b.data(), SECTION600_OLD_SIZE);
  EXPECT_EQ(0, g.Seq);
}

TEST(UserDataRecords, Section800RoundTripAndOffsets) {
  SECTION800 m;
  // The closing memcmp covers the whole struct, so bytes the test does not set need a known value
  // too.
  std::memset(&m, 0, sizeof m);
  m.Directory = 5;
  m.grade = 200;
  m.ReadMail = -3;
  m.fnsector = 1234567;
  m.RecvTime = 1700000000;
  std::strcpy(m.Sender, "a@b.test");
  std::strcpy(m.Subject, "hi");
  m.sendsector = -1;
  m.searchflag = 1;
  std::vector<uint8_t> b(SECTION800_SIZE);
  RecordToBytes(m, b.data());
  EXPECT_EQ(5, b[0]);
  // -3 in a single byte is 256 - 3 = 0xFD.
  EXPECT_EQ(0xFD, b[5]);
  EXPECT_EQ(200, b[7]);
  EXPECT_EQ(1234567, LE32(b, 8));
  EXPECT_EQ(1700000000, LE32(b, 16));
  EXPECT_EQ(0, std::memcmp(&b[24], "a@b.test", 9));
  EXPECT_EQ(0, std::memcmp(&b[152], "hi", 3));
  EXPECT_EQ(-1, LE32(b, 208));
  EXPECT_EQ(1, b[212]);
  SECTION800 back;
  RecordFromBytes(&back, b.data(), b.size());
  EXPECT_EQ(0, std::memcmp(&m, &back, sizeof m));
}

TEST(UserDataRecords, TerminationClosesTextButLeavesReservedBytes) {
  SECTION700 a;
  // Leaves no terminator anywhere, so each strlen below stops inside its field only if the call
  // wrote a zero in the last byte: 15 for a 16-byte Name.
  std::memset(&a, 'x', sizeof a);
  TerminateTextFields(&a);
  EXPECT_EQ(15u, std::strlen(a.Name));
  EXPECT_EQ(447u, std::strlen(a.Memo));
  EXPECT_EQ(63u, std::strlen(a.NickName));
  SECTION200 f;
  std::memset(&f, 'x', sizeof f);
  TerminateTextFields(&f);
  EXPECT_EQ(31u, std::strlen(f.DirectoryName));
  EXPECT_EQ('x', f.etc4[27]);
}

}  // namespace
