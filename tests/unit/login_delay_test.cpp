// The slowdown of failed logins: the doubling, capped delay and the per-address count that a
// reconnect does not reset, that a success clears and that a quiet quarter of an hour forgets.
#include "login_delay.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "scratch_dir.h"

namespace {

TEST(LoginDelay, DoublesFromTheFirstDelayUpToTheCap) {
  const struct {
    int32_t failures;
    int32_t cap;
    int32_t ms;
  } cases[] = {
      {0, 5000, 0},    {1, 5000, 250},  {2, 5000, 500},  {3, 5000, 1000}, {5, 5000, 4000},
      {6, 5000, 5000}, {300, 5000, 5000}, {1, 10, 10},   {4, 0, 0},        {4, -1, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(LoginDelayMs(c.failures, c.cap), c.ms) << c.failures << " " << c.cap;
  }
}

TEST(LoginDelay, CountsPerAddressUntilASuccessOrAQuietSpell) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(0, mkdir("session", 0700));
  EXPECT_EQ(RecordLoginFailure("192.0.2.1", 1000), 1);
  EXPECT_EQ(RecordLoginFailure("192.0.2.1", 1001), 2);
  EXPECT_EQ(RecordLoginFailure("192.0.2.2", 1001), 1) << "each address counts for itself";
  EXPECT_EQ(RecordLoginFailure("192.0.2.1", 1001 + LOGIN_DELAY_FORGET_SECONDS), 3);
  EXPECT_EQ(RecordLoginFailure("192.0.2.1", 1002 + 2 * LOGIN_DELAY_FORGET_SECONDS), 1) << "forgotten";
  struct stat st;
  ASSERT_EQ(0, stat("session/192.0.2.1.login", &st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ClearLoginFailures("192.0.2.1");
  EXPECT_EQ(RecordLoginFailure("192.0.2.1", 5000), 1);
  // Text that is no address never becomes a path.
  EXPECT_EQ(RecordLoginFailure("../x", 5000), 1);
  EXPECT_NE(0, stat("session/../x.login", &st));
}

}  // namespace
