// Turns at a published file's code: an address's few wrong tries at once and one at a time, then
// one lane per file for every address past them, never holding up an address without failures.
#include "code_tries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

#include "login_delay.h"
#include "scratch_dir.h"

namespace {

constexpr int64_t kLane = CODE_LANE_SECONDS * 1000;

class CodeTries : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_EQ(0, mkdir("session", 0700));
  }
  // n wrong tries of ip at file, each compared at once, ending at t.
  void Fail(const char *file, const char *ip, int n, int64_t t) {
    for (int i = 0; i < n; ++i) {
      const CodeTurn turn = TakeCodeTry(file, ip, t);
      ASSERT_EQ(turn.waitMs, 0) << ip << " " << i;
      ASSERT_EQ(turn.refuseMs, 0) << ip << " " << i;
      EndCodeTry(file, ip, CodeTryEnd::Wrong, t);
    }
  }
  ScratchDir dir_;
  const int64_t t_ = 1700000000000LL;
};

TEST_F(CodeTries, AnAddressHasItsFreeTriesOneAtATime) {
  // A second try while the first is compared is refused, wherever it comes from on that address.
  ASSERT_EQ(TakeCodeTry("bob/plan.txt", "10.1.0.1", t_).refuseMs, 0);
  EXPECT_GT(TakeCodeTry("bob/plan.txt", "10.1.0.1", t_).refuseMs, 0);
  EXPECT_EQ(TakeCodeTry("bob/plan.txt", "10.1.0.2", t_).refuseMs, 0);  // another address
  EXPECT_EQ(TakeCodeTry("bob/other.txt", "10.1.0.1", t_).refuseMs, 0);  // another file
  EndCodeTry("bob/plan.txt", "10.1.0.1", CodeTryEnd::Wrong, t_);
  // An ended try frees the address; a try nobody ends frees it after its bound.
  Fail("bob/plan.txt", "10.1.0.1", CODE_FREE_TRIES - 1, t_);
  EXPECT_EQ(TakeCodeTry("bob/plan.txt", "10.1.0.2", t_ + CODE_IN_FLIGHT_MS).refuseMs, 0);
}

TEST_F(CodeTries, PastItsFreeTriesAnAddressTakesTurnsInTheFilesLane) {
  const char *file = "bob/plan.txt";
  for (const char *ip : {"10.2.0.1", "10.2.0.2", "10.2.0.3"}) {
    Fail(file, ip, CODE_FREE_TRIES, t_);
  }
  // The lane is free: compared at once; the next turn is taken by a waiting try; a third is
  // refused until that turn can be taken.
  CodeTurn a = TakeCodeTry(file, "10.2.0.1", t_);
  EXPECT_EQ(a.waitMs, 0);
  EXPECT_EQ(a.refuseMs, 0);
  CodeTurn b = TakeCodeTry(file, "10.2.0.2", t_ + 1000);
  EXPECT_EQ(b.waitMs, kLane - 1000);
  CodeTurn c = TakeCodeTry(file, "10.2.0.3", t_ + 1000);
  EXPECT_EQ(c.waitMs, 0);
  EXPECT_EQ(c.refuseMs, kLane - 1000);
  EndCodeTry(file, "10.2.0.1", CodeTryEnd::Wrong, t_ + 1);
  EndCodeTry(file, "10.2.0.2", CodeTryEnd::Wrong, t_ + kLane);
  // An address without failures (the code's holder) is not held up meanwhile, nor another file.
  EXPECT_EQ(TakeCodeTry(file, "10.2.0.9", t_ + 1000).waitMs, 0);
  EXPECT_EQ(TakeCodeTry("bob/other.txt", "10.2.0.3", t_ + 1000).waitMs, 0);
  // Once the waiting turn has begun, the lane's next one can be taken again.
  c = TakeCodeTry(file, "10.2.0.3", t_ + kLane);
  EXPECT_EQ(c.refuseMs, 0);
  EXPECT_EQ(c.waitMs, kLane);
}

TEST_F(CodeTries, RightCodesAndQuietSpellsForget) {
  const char *file = "bob/plan.txt";
  Fail(file, "10.3.0.1", CODE_FREE_TRIES, t_);
  Fail(file, "10.3.0.2", CODE_FREE_TRIES, t_);
  // Holding the lane so that a try past its free ones shows as waiting.
  ASSERT_EQ(TakeCodeTry(file, "10.3.0.2", t_).waitMs, 0);
  EXPECT_GT(TakeCodeTry(file, "10.3.0.1", t_).waitMs, 0);
  // The right code clears the address's failures; a try that was not compared counts none.
  EndCodeTry(file, "10.3.0.1", CodeTryEnd::Right, t_);
  EXPECT_EQ(TakeCodeTry(file, "10.3.0.1", t_).waitMs, 0);
  EndCodeTry(file, "10.3.0.1", CodeTryEnd::NotCompared, t_);
  // Failures are forgotten a quiet spell after the last one.
  Fail(file, "10.3.0.3", CODE_FREE_TRIES, t_);
  const int64_t later = t_ + CODE_FORGET_SECONDS * 1000;
  const CodeTurn turn = TakeCodeTry(file, "10.3.0.3", later);
  EXPECT_EQ(turn.waitMs, 0);
  EXPECT_EQ(turn.refuseMs, 0);
}

TEST_F(CodeTries, AFullTableLetsTheQuietestAddressGo) {
  const char *file = "bob/plan.txt";
  Fail(file, "10.4.0.1", CODE_FREE_TRIES, t_);
  for (int i = 0; i < CODE_TABLE_ADDRESSES; ++i) {
    const std::string ip = "10.5." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    Fail(file, ip.c_str(), 1, t_ + 1000 + i);
  }
  // The first address was the quietest: its failures (none in its slow-down) are gone with its line.
  EXPECT_EQ(TakeCodeTry(file, "10.4.0.1", t_ + 2000).waitMs, 0);
  EXPECT_EQ(TakeCodeTry(nullptr, "10.4.0.1", t_).refuseMs, 0);
  // Text that is no address shares one line.
  ASSERT_EQ(TakeCodeTry(file, "../x", t_).refuseMs, 0);
  EXPECT_GT(TakeCodeTry(file, "a b", t_).refuseMs, 0);
}

TEST_F(CodeTries, AddressesLetGoForRoomComeBackWithTheirFailures) {
  // More guessing addresses than the table has room for, each with its free wrong codes (counted
  // by the slow-down too, as the download counts them), in turn: each pushes the quietest out.
  const char *file = "bob/plan.txt";
  const int n = CODE_TABLE_ADDRESSES + 20;
  auto ipOf = [](int i) { return "10.6." + std::to_string(i / 250) + "." + std::to_string(i % 250); };
  for (int i = 0; i < n; ++i) {
    const std::string ip = ipOf(i);
    const int64_t at = t_ + 1000 * i;
    for (int k = 0; k < CODE_FREE_TRIES; ++k) {
      Fail(file, ip.c_str(), 1, at);
      (void)RecordLoginFailure(ip.c_str(), at / 1000);
    }
  }
  const int64_t later = t_ + 1000 * n + 10 * kLane;
  // The first ones went for room; back, they take turns like the others: one compared, the next
  // waits for its turn, the one after is refused.
  EXPECT_EQ(TakeCodeTry(file, ipOf(0).c_str(), later).waitMs, 0);
  EXPECT_EQ(TakeCodeTry(file, ipOf(1).c_str(), later).waitMs, kLane);
  EXPECT_GT(TakeCodeTry(file, ipOf(2).c_str(), later).refuseMs, 0);
  // An address without failures is not held up, however full the table.
  const CodeTurn holder = TakeCodeTry(file, "10.7.0.1", later);
  EXPECT_EQ(holder.waitMs, 0);
  EXPECT_EQ(holder.refuseMs, 0);
}

// The text of the one table in session/.
std::string TableText() {
  std::string name;
  DIR *d = opendir("session");
  for (struct dirent *e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
    if (std::string(e->d_name).rfind("code_", 0) == 0) {
      name = e->d_name;
    }
  }
  if (d != nullptr) {
    closedir(d);
  }
  std::ostringstream text;
  text << std::ifstream("session/" + name).rdbuf();
  return text.str();
}

TEST_F(CodeTries, RefusalsLeaveTheTableAsItWas) {
  // A flood of refused tries must not rewrite the file's table each time: the holder's try waits
  // for its lock meanwhile. A line forgotten since the last write shows whether a refusal wrote.
  const char *file = "bob/plan.txt";
  Fail(file, "10.8.0.1", 1, t_);
  const int64_t before = t_ + (CODE_FORGET_SECONDS - 4) * 1000;
  for (const char *ip : {"10.8.0.2", "10.8.0.3", "10.8.0.4"}) {
    Fail(file, ip, CODE_FREE_TRIES, before);
  }
  ASSERT_EQ(TakeCodeTry(file, "10.8.0.2", before).waitMs, 0);      // in flight, the lane taken
  ASSERT_EQ(TakeCodeTry(file, "10.8.0.3", before).waitMs, kLane);  // the next turn taken
  const int64_t later = t_ + CODE_FORGET_SECONDS * 1000 + 500;     // 10.8.0.1 forgotten by now
  EXPECT_GT(TakeCodeTry(file, "10.8.0.2", later).refuseMs, 0);     // one try at a time
  EXPECT_GT(TakeCodeTry(file, "10.8.0.4", later).refuseMs, 0);     // the turn after is taken
  EXPECT_NE(TableText().find("10.8.0.1 "), std::string::npos);
  EndCodeTry(file, "10.8.0.2", CodeTryEnd::Wrong, later);  // a change is written, and forgets
  EXPECT_EQ(TableText().find("10.8.0.1 "), std::string::npos);
}

}  // namespace
