// Console sessions: ids name files only when well formed, a session holds only for its peer and
// only while used within the idle time-out, removal ends it, and the secret compare is exact.
#include "console_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "scratch_dir.h"

namespace {

TEST(ConsoleSession, SecretCompareIsExact) {
  const struct {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {"Secret", "Secret", true}, {"Secret", "secret", false}, {"Secret", "Secret1", false},
      {"Secret1", "Secret", false}, {"", "", true}, {"", "x", false}, {nullptr, "", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ConsoleSecretEqual(c.a, c.b), c.equal) << (c.a ? c.a : "(null)") << " / " << c.b;
  }
}

TEST(ConsoleSession, IdsNameFilesOnlyWhenWellFormed) {
  EXPECT_TRUE(ConsoleIdWellFormed("0123456789abcdef0123456789abcdef"));
  for (const char *bad : {"", "0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcde",
                          "../../data/root.data00000000000000", "0123456789abcdef0123456789abcdef0"}) {
    EXPECT_FALSE(ConsoleIdWellFormed(bad)) << bad;
  }
  EXPECT_FALSE(ConsoleIdWellFormed(nullptr));
}

TEST(ConsoleSession, BoundToPeerAndIdleTimeOut) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  mkdir("./session", 0700);
  ConsoleSession a, b, got;
  ASSERT_TRUE(ConsoleSessionCreate("127.0.0.1", 1000, &a));
  ASSERT_TRUE(ConsoleSessionCreate("127.0.0.1", 1000, &b));
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.token, a.id);
  struct stat st {};
  ASSERT_EQ(stat(("./session/console_" + a.id + ".ses").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_FALSE(ConsoleSessionCheck(a.id.c_str(), "127.0.0.2", 1001, &got));
  ASSERT_TRUE(ConsoleSessionCheck(a.id.c_str(), "127.0.0.1", 1000 + CONSOLE_IDLE_SECONDS, &got));
  EXPECT_EQ(got.token, a.token);
  // Each use starts the idle time again.
  EXPECT_TRUE(ConsoleSessionCheck(a.id.c_str(), "127.0.0.1", 1000 + 2 * CONSOLE_IDLE_SECONDS, &got));
  // Idle too long: gone for good.
  EXPECT_FALSE(ConsoleSessionCheck(b.id.c_str(), "127.0.0.1", 1001 + CONSOLE_IDLE_SECONDS, &got));
  EXPECT_FALSE(ConsoleSessionCheck(b.id.c_str(), "127.0.0.1", 1000, &got));

  ConsoleSessionRemove(a.id.c_str());
  EXPECT_FALSE(ConsoleSessionCheck(a.id.c_str(), "127.0.0.1", 1000 + 2 * CONSOLE_IDLE_SECONDS, &got));
  EXPECT_FALSE(ConsoleSessionCreate("", 1000, &got));
  EXPECT_FALSE(ConsoleSessionCreate("a b", 1000, &got));
}

}  // namespace
