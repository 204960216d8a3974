// The server's sealed texts, local command key and link keys, in a folder of their own.
#include "server_secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class ServerSecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    char dir[] = "/tmp/kelv-secret-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    ASSERT_EQ(chdir(dir), 0);
    ASSERT_EQ(mkdir("data", 0700), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(cwd_), 0);
    ASSERT_EQ(std::system(("rm -rf " + dir_).c_str()), 0);
  }
  char cwd_[4096] = {};
  std::string dir_;
};

TEST_F(ServerSecretTest, SealedTextOpensOnlyWhole) {
  std::string a, b, back;
  ASSERT_EQ(SealText("Ext-Secret-77", &a), 1);
  ASSERT_EQ(SealText("Ext-Secret-77", &b), 1);
  EXPECT_NE(a, b);  // a fresh nonce each time
  EXPECT_EQ(a.find("Secret"), std::string::npos);
  EXPECT_LT(a.size(), SEALED_FORM_SIZE);
  ASSERT_EQ(OpenSealedText(a.c_str(), a.size(), &back), 1);
  EXPECT_EQ(back, "Ext-Secret-77");
  struct stat st {};
  ASSERT_EQ(stat("data/server.key", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string longest(SEALED_TEXT_MAX, 'x');
  ASSERT_EQ(SealText(longest, &b), 1);
  EXPECT_LT(b.size(), SEALED_FORM_SIZE);
  ASSERT_EQ(OpenSealedText(b.c_str(), b.size(), &back), 1);
  EXPECT_EQ(back, longest);
  EXPECT_EQ(SealText(longest + "x", &b), 0);
  // Any changed character, a cut form or a plain text opens nothing.
  for (size_t i = 2; i < a.size(); ++i) {
    std::string t = a;
    t[i] = t[i] == '0' ? '1' : '0';
    EXPECT_EQ(OpenSealedText(t.c_str(), t.size(), &back), 0) << i;
  }
  EXPECT_EQ(OpenSealedText(a.c_str(), a.size() - 2, &back), 0);
  EXPECT_EQ(OpenSealedText("Ext-Secret-77", 13, &back), 0);
  EXPECT_EQ(OpenSealedText("", 0, &back), 0);
  // Another server's key opens nothing this one sealed.
  std::string key;
  ASSERT_EQ(LocalCommandKey(&key), 1);
  ASSERT_EQ(unlink("data/server.key"), 0);
  EXPECT_EQ(OpenSealedText(a.c_str(), a.size(), &back), 0);
  std::string other;
  ASSERT_EQ(LocalCommandKey(&other), 1);
  EXPECT_NE(key, other);
  EXPECT_EQ(key.size(), 32u);
}

// A known key gives the value the tests' own HMAC computes; each field the key covers changes it,
// the forms of one receiver's address do not.
TEST_F(ServerSecretTest, LinkKeyBindsIndexTimeAndReceiver) {
  std::string hex;
  for (int i = 0; i < 32; ++i) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[i >> 4];
    hex += digits[i & 15];
  }
  std::ofstream("data/server.key") << hex;
  std::string tag;
  ASSERT_EQ(LinkKeyTag(1234, 1700000000, "bob@b.test", &tag), 1);
  EXPECT_EQ(tag, "54e9ac4abc322ad30185c308");
  for (const char *same : {"bob@b.test", "Bob@B.TEST", "bob@b.test.c", "BOB@b.test.C"}) {
    EXPECT_EQ(LinkKeyMatches(tag.c_str(), 1234, 1700000000, same), 1) << same;
  }
  EXPECT_EQ(LinkKeyMatches(tag.c_str(), 1235, 1700000000, "bob@b.test"), 0);
  EXPECT_EQ(LinkKeyMatches(tag.c_str(), 1234, 1700000001, "bob@b.test"), 0);
  EXPECT_EQ(LinkKeyMatches(tag.c_str(), 1234, 1700000000, "cat@b.test"), 0);
  for (const std::string &bad :
       {std::string(), tag.substr(1), tag + "0", std::string(24, '0'), std::string("X") + tag.substr(1)}) {
    EXPECT_EQ(LinkKeyMatches(bad.c_str(), 1234, 1700000000, "bob@b.test"), 0) << bad;
  }
  EXPECT_EQ(LinkKeyMatches(nullptr, 1234, 1700000000, "bob@b.test"), 0);
  // Without the key file no link holds, and checking one makes no key.
  ASSERT_EQ(unlink("data/server.key"), 0);
  EXPECT_EQ(LinkKeyMatches(tag.c_str(), 1234, 1700000000, "bob@b.test"), 0);
  struct stat st {};
  EXPECT_NE(stat("data/server.key", &st), 0);
}

}  // namespace
