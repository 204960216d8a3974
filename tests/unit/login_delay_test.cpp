// The slowdown of failed logins: the doubling, capped delay and the per-address count that a
// reconnect does not reset, that a quiet quarter of an hour forgets, and the slow-down that refuses at once.
#include "login_delay.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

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

int64_t g_now_ms = 0;
std::vector<int32_t> g_waits;
int64_t FakeClock() { return g_now_ms; }
void FakeSleep(int32_t ms) { g_waits.push_back(ms); }

TEST(LoginDelay, AnAddressInItsSlowDownIsRefusedOnEveryConnection) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(0, mkdir("session", 0700));
  const auto saved_clock = login_delay_clock_ms;
  const auto saved_sleep = login_delay_sleep;
  login_delay_clock_ms = FakeClock;
  login_delay_sleep = FakeSleep;
  g_now_ms = 1700000000000LL;
  EXPECT_EQ(LoginSlowedDown("192.0.2.1"), 0);
  PauseAfterFailedLogin("192.0.2.1");
  const struct {
    int64_t at;  // ms after the first failure
    int slowed;
  } first[] = {{0, 1}, {249, 1}, {250, 0}, {10000, 0}};
  for (const auto &c : first) {
    g_now_ms = 1700000000000LL + c.at;
    EXPECT_EQ(LoginSlowedDown("192.0.2.1"), c.slowed) << c.at;
    EXPECT_EQ(LoginSlowedDown("192.0.2.2"), 0) << "another address";
  }
  // The second failure in a row doubles the slow-down.
  PauseAfterFailedLogin("192.0.2.1");
  g_now_ms += 499;
  EXPECT_EQ(LoginSlowedDown("192.0.2.1"), 1);
  g_now_ms += 1;
  EXPECT_EQ(LoginSlowedDown("192.0.2.1"), 0);
  EXPECT_EQ(g_waits, (std::vector<int32_t>{250, 500}));
  // With failures in a row, one attempt at a time: the asker above holds the address (for the
  // 1000 ms its failure would cost) until it ends; the count stays.
  EXPECT_EQ(LoginSlowedDown("192.0.2.1"), 1) << "a parallel attempt";
  g_now_ms += 999;
  EXPECT_EQ(LoginSlowedDown("192.0.2.1"), 1);
  LoginAttemptEnded("192.0.2.1");
  EXPECT_EQ(LoginSlowedDown("192.0.2.1"), 0);
  LoginAttemptEnded("192.0.2.1");
  EXPECT_EQ(RecordLoginFailure("192.0.2.1", g_now_ms / 1000), 3) << "a success clears no failure";
  // The end of an attempt never shortens the slow-down of a failure.
  PauseAfterFailedLogin("192.0.2.4");
  LoginAttemptEnded("192.0.2.4");
  EXPECT_EQ(LoginSlowedDown("192.0.2.4"), 1);
  // An address without failures is never held: parallel logins go on.
  EXPECT_EQ(LoginSlowedDown("192.0.2.3"), 0);
  EXPECT_EQ(LoginSlowedDown("192.0.2.3"), 0);
  // Text that is no address is never slowed (and names no file).
  EXPECT_EQ(LoginSlowedDown("../x"), 0);
  login_delay_clock_ms = saved_clock;
  login_delay_sleep = saved_sleep;
}

}  // namespace
