// The stored form of the access codes of published files.
#include "share_code.h"

#include <gtest/gtest.h>

#include <string>

TEST(ShareCode, StoredAsSaltedDigest) {
  std::string a;
  std::string b;
  ASSERT_EQ(MakeShareCode("Secret-1", &a), 1);
  ASSERT_EQ(MakeShareCode("Secret-1", &b), 1);
  EXPECT_EQ(a.find("Secret-1"), std::string::npos);
  EXPECT_NE(a, b);  // a fresh salt each time
  EXPECT_EQ(a.compare(0, 5, "s256$"), 0);
  EXPECT_EQ(ShareCodeMatches("Secret-1", a.c_str()), 1);
  EXPECT_EQ(ShareCodeMatches("Secret-1", b.c_str()), 1);
  EXPECT_EQ(ShareCodeMatches("secret-1", a.c_str()), 0);
  EXPECT_EQ(ShareCodeMatches("", a.c_str()), 0);
  EXPECT_EQ(ShareCodeMatches(nullptr, a.c_str()), 0);
  std::string tampered = a;
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  EXPECT_EQ(ShareCodeMatches("Secret-1", tampered.c_str()), 0);
  // A line in the clear is not a stored code and matches nothing, not even itself.
  EXPECT_EQ(ShareCodeMatches("Secret-1", "Secret-1"), 0);
  EXPECT_EQ(ShareCodeMatches("x", "s256$"), 0);
  EXPECT_EQ(ShareCodeMatches("x", "s256$$"), 0);
  ASSERT_EQ(MakeShareCode("", &a), 1);
  EXPECT_EQ(a, "");
}

TEST(ShareCode, AtLeastSixCharacters) {
  const struct {
    const char *code;
    int ok;
  } cases[] = {
      {"", 0}, {"0", 0}, {"12345", 0}, {"123456", 1}, {"Secret-1", 1},
      // An EUC-KR pair is one character: three Korean characters are three, not six.
      {"\xb0\xa1\xb0\xa1\xb0\xa1", 0}, {"\xb0\xa1\xb0\xa1\xb0\xa1\xb0\xa1\xb0\xa1\xb0\xa1", 1},
      {"\xb0\xa1" "abcd", 0}, {"\xb0\xa1" "abcde", 1},
      // A lone high byte at the end counts as one.
      {"abcde\xb0", 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ShareCodeLongEnough(c.code), c.ok) << c.code;
  }
  EXPECT_EQ(ShareCodeLongEnough(nullptr), 0);
}
