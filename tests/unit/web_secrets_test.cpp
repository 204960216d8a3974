// Session tokens, the comparison of secrets, the per-account session files and the remote key.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "rootsession.h"
#include "scratch_dir.h"
#include "web_login.h"

namespace {

TEST(WebSecrets, TokensAreRandomAndOfTheSafeAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    char t[WEB_TOKEN_CHARS + 1];
    ASSERT_TRUE(MakeWebToken(t));
    ASSERT_EQ(std::strlen(t), WEB_TOKEN_CHARS);
    // strspn gives the length of the leading run from the alphabet, which equals the full length
    // only if every character belongs to it.
    EXPECT_EQ(std::strspn(t, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), WEB_TOKEN_CHARS);
    // The set drops repeats, so a size of 200 means 200 different tokens.
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(WebSecrets, SecretEquals) {
  // Two empty strings count as unequal, and so does a null on either side, so an unset secret does
  // not match an empty offer.
  const struct {
    const char *a, *b;
    int equal;
  } cases[] = {
      {"abcdef", "abcdef", 1}, {"abcdef", "abcdeg", 0}, {"abcdef", "abcde", 0}, {"abcde", "abcdef", 0},
      {"abc", "ABC", 0},       {"", "", 0},             {nullptr, "a", 0},      {"a", nullptr, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(SecretEquals(c.a, c.b), c.equal) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
  }
}

TEST(WebSecrets, SessionFilesRoundTripAndRefuseUnsafeNames) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Write("data/userd/kim/.keep", "");
  char token[WEB_TOKEN_CHARS + 1], key[WEB_TOKEN_CHARS + 1];
  ASSERT_TRUE(MakeWebToken(token));
  ASSERT_TRUE(MakeWebToken(key));
  EXPECT_TRUE(WriteWebSession("kim", 0, token, key));
  char t[WEB_TOKEN_CHARS + 1], k[WEB_TOKEN_CHARS + 1];
  ASSERT_TRUE(ReadWebSession("kim", 0, t, k));
  EXPECT_STREQ(t, token);
  EXPECT_STREQ(k, key);
  // t still holds the token of the read before, so the empty string checked next shows that a
  // failed read clears it.
  EXPECT_FALSE(ReadWebSession("kim", 1, t, k));  // the mobile session is its own
  EXPECT_STREQ(t, "");
  EXPECT_FALSE(WriteWebSession("../kim", 0, token, key));
  EXPECT_FALSE(WriteWebSession("kim", 0, "short", key));
  RemoveWebSession("kim", 0);
  EXPECT_FALSE(ReadWebSession("kim", 0, t, k));
}

TEST(WebSecrets, RemoteKeyRules) {
  // The cases overwrite the global settings; the copy is put back at the end, which is reached
  // because only EXPECT checks are used here.
  const ROOTSESSION saved = rootsession;
  // Equal keys match only with AllowRemote set and enough length: 15 characters pass, 11 do not.
  const struct {
    int allow;
    const char *stored, *offered;
    int match;
  } cases[] = {
      {1, "0123456789abcde", "0123456789abcde", 1}, {0, "0123456789abcde", "0123456789abcde", 0},
      {1, "0123456789abcde", "0123456789abcdE", 0}, {1, "0123456789a", "0123456789a", 0},
      {1, "", "", 0},                               {1, "0123456789abcde", nullptr, 0},
  };
  for (const auto &c : cases) {
    rootsession.AllowRemote = static_cast<int8_t>(c.allow);
    // memcpy takes no terminator along, so the cleared array supplies it and no tail of a longer
    // earlier key remains.
    std::memset(rootsession.RemoteKey, 0, sizeof rootsession.RemoteKey);
    std::memcpy(rootsession.RemoteKey, c.stored, std::strlen(c.stored));
    EXPECT_EQ(RemoteKeyMatches(c.offered), c.match) << c.stored;
  }
  std::memset(rootsession.RemoteKey, 0, sizeof rootsession.RemoteKey);
  EXPECT_TRUE(FillEmptyRemoteKey());
  EXPECT_EQ(std::strlen(rootsession.RemoteKey), REMOTE_KEY_GENERATED);
  EXPECT_FALSE(FillEmptyRemoteKey());  // a key that is set stays
  rootsession = saved;
}

}  // namespace
