// The pure pieces of SMTP authentication: dialogue words, PLAIN responses, the CRAM-MD5 digest
// (RFC 2195's own example) and the failure slowdown.
#include <gtest/gtest.h>

#include <string>

#include "smtp_auth.h"

namespace {

TEST(SmtpAuthCodec, PlainResponsesSplitIntoTheirThreeFields) {
  struct Case {
    const char *token;
    int result;
    const char *authzid;
    const char *user;
    const char *password;
    int accepted;  // the authorisation identity may be used
  } cases[] = {
      {"AGJvYgBwdw==", 1, "", "bob", "pw", 1},
      {"Ym9iAGJvYgBwdw==", 1, "bob", "bob", "pw", 1},                    // the user's own identity
      {"Qm9iAGJPQgBwdw==", 1, "Bob", "bOB", "pw", 1},                    // in any case
      {"YWRtaW4AYm9iAHB3", 1, "admin", "bob", "pw", 0},                  // another identity
      {"AGJvYgAgcCB3IA==", 1, "", "bob", " p w ", 1},                    // blanks belong to the password
      {"AGJvYgA=", 1, "", "bob", "", 1},                         // no password
      {"ACNCb2JAZXhhbXBsZS5jb20AcHc=", 1, "", "#Bob@example.com", "pw", 1},
      {"AGJvYnB3", 0, "-", "-", "-", 0},                         // one NUL: no PLAIN message
      {"AGJvYgBwdwA=", 0, "-", "-", "-", 0},                         // three NULs
      {"", 0, "-", "-", "-", 0},
      {"ab", 0, "-", "-", "-", 0},                         // shorter than one group: nothing decoded
  };
  for (const auto &c : cases) {
    PlainResponse r{"-", "-", "-"};
    EXPECT_EQ(SplitPlainResponse(c.token, &r), c.result) << c.token;
    EXPECT_EQ(r.authzid, c.authzid) << c.token;
    EXPECT_EQ(r.user, c.user) << c.token;
    EXPECT_EQ(r.password, c.password) << c.token;
    if (c.result == 1) {
      EXPECT_EQ(PlainIdentityAccepted(r), c.accepted) << c.token;
    }
  }
  // Fields longer than a password field are cut.
  PlainResponse r;
  const std::string longname = "AGFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhAHB3";
  ASSERT_EQ(SplitPlainResponse(longname.c_str(), &r), 1);
  EXPECT_EQ(r.user.size(), SMTP_AUTH_SECRET_MAX);
  EXPECT_EQ(r.password, "pw");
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
