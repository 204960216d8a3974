// The upload gate decides on the head alone: length rules, the limit, and which sessions open it.
#include "upload_gate.h"

#include <gtest/gtest.h>

#include <string>

#include "request_vars.h"
#include "rootsession.h"
#include "scratch_dir.h"
#include "web_login.h"

namespace {

int console_calls = 0;
int FakeConsole(const char *cookie, const char *peer) {
  ++console_calls;
  return std::string(cookie) == "good" && std::string(peer) == "127.0.0.1" ? 1 : 0;
}

TEST(UploadGate, ContentLengthIsCheckedDigits) {
  // Blanks around the number are accepted, signs and trailing letters are not. 4294967297 is 2^32
  // + 1 and would become 1 in 32 bits; 18446744073709551617 is 2^64 + 1 and would wrap to 1 in 64
  // bits, so it is refused.
  const struct {
    const char *text;
    int ok;
    int64_t value;
  } cases[] = {{"0", 1, 0},          {" 1234 ", 1, 1234},   {"", 0, 0},  {"-1", 0, 0}, {"+5", 0, 0},
               {"12a", 0, 0},        {"999999999999999999", 1, 999999999999999999LL},
               {"4294967297", 1, 4294967297LL}, {"18446744073709551617", 0, 0}, {nullptr, 0, 0}};
  for (const auto &c : cases) {
    int64_t v = -7;
    EXPECT_EQ(ParseContentLength(c.text, &v), c.ok) << (c.text ? c.text : "null");
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(UploadGate, RefusesBeforeTheBodyUnlessASessionIsOffered) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Folders("data/userd/ann/");
  // The session is stored on disk for "ann". The cookies below are matched against this token, and
  // the wrong one differs in its last digit only.
  ASSERT_EQ(WriteWebSession("ann", 0, "TokenTokenTokenToken01", "FormFormFormFormForm01"), 1);
  // The limit and the console callback are global, so both are put back at the end for the tests
  // that follow.
  const int32_t saved = rootsession.LimitSize;
  rootsession.LimitSize = 1000;
  upload_console_session = FakeConsole;
  CookieData none{};
  CookieData user{};
  ASSERT_EQ(StoreCookie(&user, "userAuth=TokenTokenTokenToken01"), 1);
  ASSERT_EQ(StoreCookie(&user, "userID=ann"), 1);
  CookieData wrong{};
  ASSERT_EQ(StoreCookie(&wrong, "userAuth=TokenTokenTokenToken02"), 1);
  ASSERT_EQ(StoreCookie(&wrong, "userID=ann"), 1);
  CookieData console{};
  ASSERT_EQ(StoreCookie(&console, "rootSession=good"), 1);
  const char *mp = "multipart/form-data; boundary=x";
  // Status 0 lets the body be read; any other value is the HTTP status of the refusal. The limit
  // is inclusive: 1000 passes and 1001 gives 413. A token from the path needs the account from the
  // query, where "ann%40example.org" is decoded and stands for "ann". An auth value of "0" leaves
  // the decision to the cookies. Even a valid user cookie is refused when the peer address is
  // empty.
  const struct {
    const char *what;
    const char *length;
    const char *query;
    CookieData *cookies;
    const char *auth;
    const char *peer;
    int32_t status;
  } cases[] = {
      {"no session", "10", nullptr, &none, "0", "127.0.0.1", 403},
      {"no length", nullptr, nullptr, &user, "0", "127.0.0.1", 411},
      {"declared 300 MB", "314572800", nullptr, &user, "0", "127.0.0.1", 413},
      {"declared past the limit", "1001", nullptr, &user, "0", "127.0.0.1", 413},
      {"user cookie session", "1000", nullptr, &user, "0", "127.0.0.1", 0},
      {"path token with the query's ID", "10", "Job=X&ID=ann%40example.org", &none, "TokenTokenTokenToken01",
       "127.0.0.1", 0},
      {"a wrong token", "10", nullptr, &wrong, "0", "127.0.0.1", 403},
      {"path token of no account", "10", "ID=bob", &none, "TokenTokenTokenToken01", "127.0.0.1", 403},
      {"console session", "10", nullptr, &console, "0", "127.0.0.1", 0},
      {"console session from another peer", "10", nullptr, &console, "0", "127.0.0.2", 403},
      {"no peer", "10", nullptr, &user, "0", "", 403},
  };
  for (const auto &c : cases) {
    const UploadHead h{"POST", mp, c.length, c.query, "example.org"};
    EXPECT_EQ(IsMultipartPost(h), 1);
    EXPECT_EQ(UploadGateCheck(h, c.cookies, c.auth, c.peer), c.status) << c.what;
  }
  // Both conditions are needed: a GET with a multipart type and a POST with another type do not
  // count.
  const UploadHead get{"GET", mp, nullptr, nullptr, nullptr};
  EXPECT_EQ(IsMultipartPost(get), 0);
  const UploadHead form{"POST", "application/x-www-form-urlencoded", "3", nullptr, nullptr};
  EXPECT_EQ(IsMultipartPost(form), 0);
  upload_console_session = nullptr;
  rootsession.LimitSize = saved;
}

}  // namespace
