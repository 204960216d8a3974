/*
 * Checks the timing rules for search results, periodic restarts, spool files and ended roles with
 * clock values passed in as numbers, so no test waits. RelieveState and RoleWatch carry what one
 * call learned into the next, which makes the order of calls in their tests matter. The
 * lower-casing of account files runs on real files in a scratch folder instead.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "defs.h"
#include "le_bytes.h"
#include "role_loop.h"
#include "role_start.h"
#include "scratch_dir.h"

TEST(RoleLoop, SearchResultFilesExpireAfterAnHour) {
  uint8_t head[4];
  // The first four bytes hold a little-endian time, so 1000 + 3600 = 4600 is the last moment the
  // file is kept. With fewer than four bytes no time can be read and the answer is 0.
  PutLe32(head, 1000);
  EXPECT_EQ(SearchResultExpired(head, 4, 4600), 0) << "exactly an hour";
  EXPECT_EQ(SearchResultExpired(head, 4, 4601), 1);
  EXPECT_EQ(SearchResultExpired(head, 0, 999999), 0) << "an empty file counts as new";
  EXPECT_EQ(SearchResultExpired(head, 3, 999999), 0);
}

TEST(RoleLoop, PeriodicRestartComesAfterWholePeriodsNotOnTheFirstPass) {
  RelieveState s;
  EXPECT_EQ(RelieveDue(&s, 0, 60), 0) << "first pass";
  EXPECT_EQ(RelieveDue(&s, 10, 60), 0);
  EXPECT_EQ(RelieveDue(&s, 3599, 60), 0);
  // The call that fires also begins the next period, so 3610 is not due again. A period of 0
  // switches the restart off.
  EXPECT_EQ(RelieveDue(&s, 3600, 60), 1) << "60 minutes after the loop began";
  EXPECT_EQ(RelieveDue(&s, 3610, 60), 0);
  RelieveState never;
  EXPECT_EQ(RelieveDue(&never, 0, 0), 0);
  EXPECT_EQ(RelieveDue(&never, 999999, 0), 0);
}

TEST(RoleStart, SpoolFilesAfterARestartKeepWhatChildrenMayStillOwn) {
  const int64_t now = 100000;
  const struct {
    const char *name;
    int keepIdx;
    int32_t restart;
    int64_t age;
    int removable;
  } cases[] = {
      {"0000000001.eml", 0, 0, 0, 1},       {"0000000001.idx", 1, 0, 99999, 0},
      {"0000000001.IDX", 1, 0, 99999, 0},   {"0000000001.idx", 0, 0, 0, 1},
      {"0000000001.eml", 0, 1, 14400, 0},   {"0000000001.eml", 0, 1, 14401, 1},
      {"0000000001.pre", 1, 1, 100, 0},
  };
  // With keepIdx set, an .idx file stays whatever its age. Otherwise restart 0 removes at once,
  // and restart 1 waits until the age is above 14400 seconds, four hours.
  for (const auto &c : cases) {
    EXPECT_EQ(SpoolFileRemovable(c.name, c.keepIdx, c.restart, now - c.age, now), c.removable)
        << c.name << " restart " << c.restart << " age " << c.age;
  }
}

TEST(RoleStart, LowerCasingAccountFilesNeverOverwrites) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  mkdir("data", 0700);
  mkdir("data/user", 0700);
  mkdir("logs", 0700);
  std::ofstream("data/user/Alice") << "upper";
  std::ofstream("data/user/alice") << "lower";
  std::ofstream("data/user/Bob") << "bob";
  mkdir("data/user/Dir", 0700);
  LowerCaseAccountFiles();
  auto read = [](const char *p) {
    std::ifstream f(p);
    std::string s;
    f >> s;
    return s;
  };
  EXPECT_EQ(read("data/user/alice"), "lower");
  EXPECT_EQ(read("data/user/Alice"), "upper") << "kept, not lost";
  EXPECT_EQ(read("data/user/bob"), "bob");
  struct stat st;
  EXPECT_EQ(stat("data/user/Dir", &st), 0) << "folders are not renamed";
}

TEST(RoleLoop, AnEndedRoleIsStartedAgainWithABackoffOnlyWhenItKeepsDying) {
  RoleWatch w;
  w.pid = 42;
  w.started = 1000;
  // A role that ran long is started again at once.
  EXPECT_EQ(RoleRestartTime(&w, 5000), 5000);
  EXPECT_EQ(w.pid, 0);
  // Quick deaths wait 1, 2, 4 ... seconds, at most ROLE_RESTART_BACKOFF_MAX.
  const int64_t waits[] = {1, 2, 4, 8, 16, 32, 60, 60};
  int64_t now = 10000;
  for (int64_t wait : waits) {
    // Setting started anew makes each life one second long, so the wait doubles from the previous
    // backoff until 64 is held at 60.
    w.started = now;
    EXPECT_EQ(RoleRestartTime(&w, now + 1), now + 1 + wait);
    now += 1000;
  }
  // A long life again resets the wait.
  w.started = now;
  EXPECT_EQ(RoleRestartTime(&w, now + ROLE_QUICK_DEATH_SECONDS), now + ROLE_QUICK_DEATH_SECONDS);
  EXPECT_EQ(w.backoff, 0);
}
