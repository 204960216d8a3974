// The queue of a board's new threads: one holder adds every waiting record, a writer without the
// lock takes its record back only while nobody has taken it, and what a holder that died left
// taken is added once (never twice, however far it got).
#include "board_add_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board_list.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kQueue = "session/b1.add";

class BoardAddQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    fs::create_directories("data");
    fs::create_directories("session");
    BOARDLIST bl;
    ASSERT_EQ(bl.Create("b1", "t", "a", 10, 33, 0, 0, 0, 0), 1);
  }
  static BOARDINDEX Rec(int32_t dbsector) { return NewBoardRecord("w", "", "s", "", dbsector, 0, 0, 100 + dbsector); }
  static std::vector<int32_t> Sectors() {
    BOARDLIST bl;
    std::vector<int32_t> out;
    if (bl.Load("b1") == 1) {
      for (const BOARDINDEX &r : bl.boardindex) {
        out.push_back(r.dbsector);
      }
    }
    return out;
  }
  // What another process wrote into slot k of the queue file: its state and writer.
  static void SetSlot(int k, int32_t state, int32_t pid) {
    const int fd = open(kQueue, O_RDWR);
    ASSERT_GE(fd, 0);
    const off_t at = static_cast<off_t>(k) * static_cast<off_t>(sizeof(BOARDADDSLOT));
    ASSERT_EQ(pwrite(fd, &state, 4, at), 4);
    ASSERT_EQ(pwrite(fd, &pid, 4, at + 4), 4);
    close(fd);
  }
  static int32_t DeadPid() {
    const pid_t p = fork();
    if (p == 0) {
      _exit(0);
    }
    waitpid(p, nullptr, 0);
    return static_cast<int32_t>(p);
  }

 private:
  ScratchDir scratch_;
};

TEST_F(BoardAddQueueTest, TheFirstHolderAddsEveryWaitingRecordAndTheOthersFindTheirs) {
  BoardAddQueue a, b, c;
  const int sa = a.Put("b1", Rec(500), 1000);
  const int sb = b.Put("b1", Rec(501), 1000);
  const int sc = c.Put("B1", Rec(502), 1000);
  ASSERT_GE(sa, 0);
  ASSERT_GE(sb, 0);
  ASSERT_GE(sc, 0);
  EXPECT_NE(sa, sb);
  // c gives up without the lock: nobody had taken its record, so nobody adds it.
  int32_t pos = 0;
  BOARDINDEX r{};
  EXPECT_EQ(c.Withdraw(sc, &pos, &r), BoardAddQueue::Left::kWithdrawn);
  EXPECT_EQ(pos, BOARD_NOT_FOUND);
  // b holds the lock first and adds a's record with its own.
  ASSERT_EQ(b.Settle(sb, &r), 1);
  EXPECT_EQ(r.dbsector, 501);
  EXPECT_EQ(r.index1, 2);
  EXPECT_EQ(Sectors(), (std::vector<int32_t>{500, 501}));
  // a, without the lock, learns its record stands; under it, Settle would have said the same.
  EXPECT_EQ(a.Withdraw(sa, &pos, &r), BoardAddQueue::Left::kAdded);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(r.dbsector, 500);
  EXPECT_EQ(r.index1, 1);
  EXPECT_EQ(Sectors(), (std::vector<int32_t>{500, 501}));
  // Every slot is free again: a full round of new writers finds room.
  std::vector<BoardAddQueue> many(BOARD_ADD_SLOTS);
  for (auto &q : many) {
    EXPECT_GE(q.Put("b1", Rec(600), 1000), 0);
  }
  BoardAddQueue over;
  EXPECT_EQ(over.Put("b1", Rec(700), 1000), -1);
  EXPECT_EQ(BoardAddQueue().Put("../b1", Rec(700), 1000), -1);
}

TEST_F(BoardAddQueueTest, RecordsAHolderThatDiedHadTakenAreAddedOnce) {
  const int32_t dead = DeadPid();
  BoardAddQueue q;
  const int mine = q.Put("b1", Rec(510), 1000);
  ASSERT_EQ(mine, 0);
  // Slot 1: taken by a holder that appended it and died before saying so. Slot 2: taken, not
  // appended. Slot 3: its writer died while filling it (free again). Slot 4: its writer died
  // after putting it in: its body is stored, so it is added.
  BoardAddQueue others[4];
  for (int k = 0; k < 4; k++) {
    ASSERT_EQ(others[k].Put("b1", Rec(511 + k), 1000), k + 1);
  }
  BOARDINDEX appended = Rec(511);
  ASSERT_EQ(AppendBoardThreads("b1", &appended, 1), 0);
  SetSlot(1, BOARD_ADD_TAKEN, dead);
  SetSlot(2, BOARD_ADD_TAKEN, dead);
  SetSlot(3, BOARD_ADD_FILLING, dead);
  SetSlot(4, BOARD_ADD_WAITING, dead);
  // The writer of slot 2, without the lock, must wait: its record is being added.
  int32_t pos = 0;
  BOARDINDEX r{};
  EXPECT_EQ(others[1].Withdraw(2, &pos, &r), BoardAddQueue::Left::kTaken);
  ASSERT_EQ(q.Settle(mine, &r), 1);
  EXPECT_EQ(r.dbsector, 510);
  EXPECT_EQ(Sectors(), (std::vector<int32_t>{511, 510, 512, 514}));
  ASSERT_EQ(others[0].Settle(1, &r), 0);
  EXPECT_EQ(r.dbsector, 511);
  ASSERT_EQ(others[1].Settle(2, &r), 2);
  EXPECT_EQ(r.index1, 3);
  // Free again: the settled slots, the one left half filled, and slot 4 once added (its writer gone).
  BoardAddQueue next[6];
  for (int k = 0; k < 6; k++) {
    EXPECT_EQ(next[k].Put("b1", Rec(520 + k), 1000), k);
  }
}

}  // namespace
