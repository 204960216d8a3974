/*
 * Checks the keyed MD5 digest against known vectors, and the pair of functions that writes a
 * fixed-size field to a file in scrambled form and reads it back. The scramble tests work on a
 * temporary file: crywrite stores the field, then the stored bytes are inspected or cryread
 * restores them after a rewind. The first argument of cryread is a version that selects the
 * treatment: at PASSWORD_PLAIN_MAX_VERSION the bytes are taken as they are, at 104 they are
 * unscrambled. Both functions return 1 on success.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "password.h"

namespace {

// The buffer holds two digits and the NUL. Small values keep their leading zero, so 0x0b gives
// "0b" and the length is always twice n.
std::string Hex(const uint8_t *d, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

// Rewinds first, so it can be called right after a write, but leaves the position at the end. A
// caller that goes on to cryread must rewind again.
std::vector<uint8_t> FileBytes(FILE *fp) {
  std::rewind(fp);
  std::vector<uint8_t> out;
  // An int is needed here: in a char, a stored 0xff byte could be taken for EOF and cut the result
  // short.
  int c;
  while ((c = std::fgetc(fp)) != EOF) {
    out.push_back(static_cast<uint8_t>(c));
  }
  return out;
}

}  // namespace

TEST(HmacMd5, Rfc2202Vectors) {
  // 80 bytes is more than MD5's 64-byte block, so HMAC has to hash this key before using it.
  const std::string aa80(80, '\xaa');
  const struct {
    std::string key;
    std::string data;
    const char *digest;
  } cases[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
      {std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
                   25),
       std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
      {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
      {aa80, "Test Using Larger Than Block-Size Key - Hash Key First", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {aa80, "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  for (const auto &c : cases) {
    uint8_t digest[HMAC_MD5_DIGEST_SIZE];
    hmac_md5(reinterpret_cast<const uint8_t *>(c.data.data()), static_cast<int32_t>(c.data.size()),
             reinterpret_cast<const uint8_t *>(c.key.data()), static_cast<int32_t>(c.key.size()), digest);
    EXPECT_EQ(Hex(digest, sizeof digest), c.digest) << c.data;
  }
}

// The stored bytes of a field are fixed for good once accounts exist: this vector pins them.
TEST(PasswordScramble, StoredBytesArePinned) {
  const char field[6] = {'a', 'b', '\0', '\xff', '\x00', '\x7f'};
  FILE *fp = std::tmpfile();
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(crywrite(field, 6, fp), 1);
  EXPECT_EQ(Hex(FileBytes(fp).data(), 6), "acca85a1bf5b");
  std::fclose(fp);
}

TEST(PasswordScramble, RoundTripKeepsEveryByteOfTheField) {
  char field[64];
  for (int i = 0; i < 64; i++) {
    // The factor is odd, so the 64 values all differ modulo 256. They wrap at the cast: i = 7
    // gives 270, stored as 14.
    field[i] = static_cast<char>(i * 37 + 11);  // bytes after any terminator are kept too
  }
  field[5] = '\0';
  FILE *fp = std::tmpfile();
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(crywrite(field, 64, fp), 1);
  const std::vector<uint8_t> stored = FileBytes(fp);
  ASSERT_EQ(stored.size(), 64u);
  // Without this check, a pair of functions that merely copied the bytes would pass the round
  // trip.
  EXPECT_NE(std::memcmp(stored.data(), field, 64), 0);

  std::rewind(fp);
  char back[64];
  ASSERT_EQ(cryread(104, back, 64, fp), 1);
  EXPECT_EQ(std::memcmp(back, field, 64), 0);
  std::fclose(fp);
}

TEST(PasswordScramble, OldVersionsAreReadRawAndShortFilesFail) {
  FILE *fp = std::tmpfile();
  ASSERT_NE(fp, nullptr);
  std::fwrite("secret\0\0", 1, 8, fp);
  std::rewind(fp);
  char field[8];
  ASSERT_EQ(cryread(PASSWORD_PLAIN_MAX_VERSION, field, 8, fp), 1);
  EXPECT_EQ(std::memcmp(field, "secret\0\0", 8), 0);

  // A file that ends inside the field: 0, and the partial bytes stay in the field.
  std::rewind(fp);
  char wide[12];
  std::memset(wide, 'z', sizeof wide);
  // The file holds 8 bytes and 12 are asked for, so the read comes up four short.
  EXPECT_EQ(cryread(PASSWORD_PLAIN_MAX_VERSION, wide, 12, fp), 0);
  EXPECT_EQ(std::memcmp(wide, "secret", 6), 0);
  std::fclose(fp);
}
