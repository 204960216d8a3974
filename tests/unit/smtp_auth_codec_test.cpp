// The pure pieces of SMTP authentication: dialogue words, PLAIN responses, the CRAM-MD5 digest
// (RFC 2195's own example) and the failure slowdown.
#include <gtest/gtest.h>

#include <string>

#include "smtp_auth.h"

namespace {

TEST(SmtpAuthCodec, PlainResponsesSplitIntoNameAndPassword) {
  struct Case {
    const char *token;
    int result;
    const char *user;
    const char *password;
  } cases[] = {
      {"AGJvYgBwdw==", 1, "bob", "pw"},                      // NUL bob NUL pw
      {"YWRtaW4AYm9iAHB3", 1, "admin", "bob"},               // an authorisation identity pushes the fields on
      {"AGJvYgA=", 1, "bob", ""},                            // no password
      {"ACNCb2JAZXhhbXBsZS5jb20AcHc=", 1, "#Bob@example.com", "pw"},
      {"", 0, "untouched", "untouched"},
      {"ab", 0, "untouched", "untouched"},                   // shorter than one group: nothing decoded
  };
  for (const auto &c : cases) {
    std::string user = "untouched";
    std::string password = "untouched";
    EXPECT_EQ(SplitPlainResponse(c.token, &user, &password), c.result) << c.token;
    EXPECT_EQ(user, c.user) << c.token;
    EXPECT_EQ(password, c.password) << c.token;
  }
  // Fields longer than a password field are cut.
  std::string user;
  std::string password;
  const std::string longname = "AGFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh";
  ASSERT_EQ(SplitPlainResponse(longname.c_str(), &user, &password), 1);
  EXPECT_EQ(user.size(), SMTP_AUTH_SECRET_MAX);
}

TEST(SmtpAuthCodec, DialogueWordsDecodeWithTheirNuls) {
  std::string out;
  EXPECT_EQ(DecodeAuthWord("AGJvYgBwdw==", &out), 7u);
  EXPECT_EQ(out, std::string("\0bob\0pw", 7));
  EXPECT_EQ(DecodeAuthWord("VXNlcm5hbWU6", &out), 9u);
  EXPECT_EQ(out, "Username:");
  EXPECT_EQ(DecodeAuthWord("", &out), 0u);
  EXPECT_EQ(DecodeAuthWord(nullptr, &out), 0u);
  EXPECT_EQ(DecodeAuthWord("bob", &out), 0u);  // a plain name of three letters is no Base64
  // Only the first SMTP_AUTH_WORD_MAX characters are read.
  const std::string huge(4000, 'Q');
  EXPECT_EQ(DecodeAuthWord(huge.c_str(), &out), SMTP_AUTH_WORD_MAX / 4 * 3);
}

TEST(SmtpAuthCodec, CramDigestIsHmacMd5InLowerCaseHex) {
  char out[33];
  CramDigestHex("<1896.697170952@postoffice.reston.mci.net>", "tanstaaftanstaaf", 16, out);
  EXPECT_STREQ(out, "b913a602c7eda7a495b4e6e7334d3890");
}

TEST(SmtpAuthCodec, FailuresInARowWaitLongerUpToTheCap) {
  const int64_t now = 1700000000;
  EXPECT_EQ(AuthFailureCount(nullptr, now), 1);
  EXPECT_EQ(AuthFailureCount("3 1699999990\n", now), 4);
  EXPECT_EQ(AuthFailureCount("3 1699990000\n", now), 1);  // the last failure is too long ago
  EXPECT_EQ(AuthFailureCount("junk", now), 1);
  EXPECT_EQ(AuthFailureCount("5 1800000000", now), 1);    // a stamp from the future counts for nothing
  EXPECT_EQ(AuthFailureCount("1000 1699999999", now), 1000);
  const int32_t delays[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 4}, {5, 8}, {6, 16}, {7, 16}, {1000, 16}};
  for (const auto &d : delays) {
    EXPECT_EQ(AuthFailureDelay(d[0]), d[1]) << d[0];
  }
}

}  // namespace
