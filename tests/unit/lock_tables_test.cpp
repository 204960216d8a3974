/*
 * Drives the lock tables through request records and checks both the answers and the entries left
 * behind. The first fixture calls LockTablesServe with code, key, role and time; the second calls
 * LockTablesServeFrom, which also takes the caller's process id and return address, so waiting,
 * handing over and dead holders can be tested. Time is an argument, so a test ages a lock by
 * passing a later number instead of sleeping. Steps build on the state that earlier steps left, so
 * their order matters, while SetUp gives each test fresh tables.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lock_tables.h"

namespace {

class LockTablesTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but gtest still runs TearDown.
  void SetUp() override { ASSERT_EQ(LockTablesInit(&t_), 1); }
  void TearDown() override { LockTablesFree(&t_); }
  int32_t Ask(int32_t code, const char *id, int32_t protocol, int32_t now, int32_t keep = 14400) {
    SCP r{};
    r.index = code;
    // strncpy adds no terminator when the key has 31 characters or more; the zeroed record
    // supplies it.
    std::strncpy(r.id, id, 31);
    r.protocol = protocol;
    return LockTablesServe(&t_, r, now, keep);
  }
  LockTables t_;
};

}  // namespace

// A refused request does not renew the lock: the one taken at T is refused at T + 5 and T + 30,
// yet is stale at T + 31 because its age still counts from T.
TEST_F(LockTablesTest, UserLockSequence) {
  const int32_t T = 1000000;
  const struct {
    int32_t code;
    const char *id;
    int32_t protocol;
    int32_t now;
    int32_t answer;
    const char *why;
  } steps[] = {
      {CTRL_USER_LOCK, "Alice", ROLE_SMTP, T, 1, "first lock granted"},
      {CTRL_USER_LOCK, "alice", ROLE_POP3, T + 5, 0, "same key in other case is held"},
      {CTRL_USER_LOCK, "alice", ROLE_POP3, T + 30, 0, "exactly at the limit still held"},
      {CTRL_USER_LOCK, "alice", ROLE_HTTP, T + 31, 1, "one second later stale: taken over"},
      {CTRL_USER_LOCK, "alice", ROLE_HTTP, T + 35, 0, "holder after takeover is 0: the 3 s rule no longer applies"},
      {CTRL_USER_UNLOCK, "ALICE", ROLE_HTTP, T + 36, 0, "unlock"},
      {CTRL_USER_LOCK, "alice", ROLE_HTTP, T + 36, 1, "relock after unlock at once"},
      {CTRL_USER_LOCK, "alice", ROLE_HTTP, T + 39, 0, "HTTP to HTTP: at 3 s still held"},
      {CTRL_USER_LOCK, "alice", ROLE_HTTP, T + 40, 1, "HTTP to HTTP: after 3 s stale"},
      {CTRL_USER_UNLOCK, "alice", 0, T + 40, 0, "unlock"},
      {CTRL_USER_LOCK, "alice", ROLE_HTTP, T + 41, 1, "HTTP child holds"},
      {CTRL_USER_LOCK, "alice", ROLE_HTTP1, T + 45, 0, "an extra web role is not the HTTP role"},
      {CTRL_USER_LOCK, "alice", ROLE_SMTP, T + 45, 0, "SMTP must wait 30 s"},
      {CTRL_USER_LOCK, "alice", ROLE_SMTP, T + 72, 1, "SMTP after 31 s"},
      {CTRL_USER_UNLOCK, "nobody", 0, T + 72, 0, "unlock of an unknown key answers 0"},
  };
  // All rows share one table, so moving or removing a row changes the age and holder that later
  // rows meet.
  for (const auto &s : steps) {
    EXPECT_EQ(Ask(s.code, s.id, s.protocol, s.now), s.answer) << s.why;
  }
  // Every spelling of alice used one entry, and unlocking the unknown key added none.
  EXPECT_EQ(LockTableCount(t_.user, USERLOCK_ENTRIES), 1);
}

TEST_F(LockTablesTest, KeysAreCutTo31CharactersAndForgetFreesTheSlot) {
  // Both keys have 32 characters and differ only in the last, which is cut off.
  const std::string a = std::string(31, 'k') + "A";
  const std::string b = std::string(31, 'k') + "B";
  EXPECT_EQ(Ask(CTRL_BOARD_LOCK, a.c_str(), 0, 100), 1);
  EXPECT_EQ(Ask(CTRL_BOARD_LOCK, b.c_str(), 0, 100), 0) << "same first 31 characters: one lock";
  EXPECT_EQ(Ask(CTRL_BOARD_LOCK, "second", 0, 100), 1);
  EXPECT_EQ(Ask(CTRL_BOARD_FORGET, a.c_str(), 0, 100), 0);
  // A blank as the first byte of the key marks a forgotten slot.
  EXPECT_EQ(t_.board[0].id[0], ' ');
  EXPECT_EQ(Ask(CTRL_BOARD_LOCK, "third", 0, 100), 1);
  EXPECT_STREQ(t_.board[0].id, "third") << "a freed slot is reused first";
  EXPECT_EQ(Ask(CTRL_BOARD_LOCK, "second", 0, 100), 0) << "found past the reused slot";
}

TEST_F(LockTablesTest, FullTableRefusesNewKeys) {
  // The keys run from 0 to BGLOCK_ENTRIES - 1. The checks below need 999 to be among them and 1000
  // to be new, which fits a table of exactly 1000 entries.
  for (int i = 0; i < BGLOCK_ENTRIES; ++i) {
    ASSERT_EQ(Ask(CTRL_BG_LOCK, std::to_string(i).c_str(), 0, 100), 1);
  }
  EXPECT_EQ(Ask(CTRL_BG_LOCK, "1000", 0, 100), 0);
  // The lock dates from 100, so at 131 it is 31 seconds old. A full table still serves the keys it
  // already has.
  EXPECT_EQ(Ask(CTRL_BG_LOCK, "999", 0, 131), 1) << "stale entry still taken over";
  EXPECT_EQ(Ask(CTRL_BG_FORGET, "5", 0, 131), 0);
  EXPECT_EQ(Ask(CTRL_BG_LOCK, "1000", 0, 131), 1);
}

TEST_F(LockTablesTest, QueuedMailChannels) {
  // For this table the protocol field selects the channel, and values that name no channel are
  // refused.
  EXPECT_EQ(Ask(CTRL_MAILING_LOCK, "12", 3, 100), 0);
  EXPECT_EQ(Ask(CTRL_MAILING_LOCK, "12", -1, 100), 0);
  EXPECT_EQ(Ask(CTRL_MAILING_LOCK, "12", CHANNEL_SEND, 100), 1);
  EXPECT_EQ(Ask(CTRL_MAILING_LOCK, "12", CHANNEL_RETURN, 100), 1) << "channels are separate";
  EXPECT_EQ(Ask(CTRL_MAILING_LOCK, "13", CHANNEL_SEND, 100), 1);
  // The count goes by channel alone: keys 12 and 13 on the send channel make 2, and the return
  // lock on 12 is left out.
  EXPECT_EQ(Ask(CTRL_MAILING_COUNT, "", CHANNEL_SEND, 100), 2);
  EXPECT_EQ(Ask(CTRL_MAILING_COUNT, "", 7, 100), 0);
  EXPECT_EQ(Ask(CTRL_MAILING_LOCK, "12", CHANNEL_SEND, 160, 60), 0) << "keep time 60: at the limit";
  EXPECT_EQ(Ask(CTRL_MAILING_LOCK, "12", CHANNEL_SEND, 161, 60), 1);
  EXPECT_EQ(Ask(CTRL_MAILING_UNLOCK, "12", CHANNEL_SEND, 161), 0);
  EXPECT_EQ(Ask(CTRL_MAILING_COUNT, "", CHANNEL_SEND, 161), 1) << "unlock frees the entry";
  EXPECT_EQ(t_.mailing[0].protocol, CHANNEL_SEND);
}

// This lock has no key. Taken at 50, it is held at 60 and gone at 61.
TEST_F(LockTablesTest, RelayMailingListLockLapsesAfterTenSeconds) {
  EXPECT_EQ(RmlLockHeld(&t_, 50), 0);
  EXPECT_EQ(Ask(CTRL_RML_LOCK, "", 0, 50), 1);
  EXPECT_EQ(RmlLockHeld(&t_, 60), 1);
  EXPECT_EQ(RmlLockHeld(&t_, 61), 0);
  EXPECT_EQ(Ask(CTRL_RML_LOCK, "", 0, 70), 1);
  // Only one second after locking, so it is the unlock and not the lapse that frees it.
  EXPECT_EQ(Ask(CTRL_RML_UNLOCK, "", 0, 71), 0);
  EXPECT_EQ(RmlLockHeld(&t_, 71), 0);
}

namespace {

// The tables with holders that the test declares dead or alive, and callers with addresses.
class LockWaitersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LockTablesInit(&t_), 1);
    // Installed after LockTablesInit so that nothing set there can replace it. Every process id
    // but kDead counts as living, so no real processes are needed.
    t_.alive = [](int32_t pid) { return pid == kDead ? 0 : 1; };
  }
  void TearDown() override { LockTablesFree(&t_); }
  static CtlPeer Peer(uint8_t tag) {
    CtlPeer p;
    p.len = 8;
    p.addr[0] = 1;
    p.addr[3] = tag;
    return p;
  }
  // The time stays at 100 unless a test passes another, so locks do not go stale by age. A null
  // peer means the caller has no address for a later answer.
  int32_t Ask(int32_t code, const char *id, int32_t pid, const CtlPeer *peer, int32_t now = 100) {
    SCP r{};
    r.index = code;
    std::strncpy(r.id, id, 31);
    r.protocol = ROLE_SMTP;
    LockCaller c;
    c.pid = pid;
    c.peer = peer;
    return LockTablesServeFrom(&t_, r, c, now, 14400);
  }
  // The tag of the next waiter handed a lock, or 0.
  int NextGrant(int32_t now = 100) {
    LockWaiter w;
    // 0 stands for no grant, so test peers need tags from 1 up.
    return LockTablesHandOver(&t_, now, &w) ? w.peer.addr[3] : 0;
  }
  static constexpr int32_t kDead = 666;
  LockTables t_;
};

}  // namespace

TEST_F(LockWaitersTest, ReleasedKeyGoesToItsWaitersInOrder) {
  const CtlPeer a = Peer(1), b = Peer(2), c = Peer(3);
  EXPECT_EQ(Ask(CTRL_USER_LOCK_WAIT, "alice", 10, &a), 1) << "a free key is granted at once";
  EXPECT_EQ(Ask(CTRL_USER_LOCK_WAIT, "ALICE", 11, &b), LOCK_PARKED);
  EXPECT_EQ(Ask(CTRL_USER_LOCK_WAIT, "alice", 12, &c), LOCK_PARKED);
  EXPECT_EQ(Ask(CTRL_BG_LOCK_WAIT, "alice", 13, &c), 1) << "tables are separate";
  EXPECT_EQ(NextGrant(), 0) << "nothing released yet";
  EXPECT_EQ(Ask(CTRL_USER_UNLOCK, "alice", 10, nullptr), 0);
  EXPECT_EQ(NextGrant(), 2) << "first waiter first";
  EXPECT_EQ(NextGrant(), 0) << "the key is held again: the second waiter stays";
  EXPECT_EQ(t_.user[0].lock, 1);
  // The grant records the waiter's process as holder, not the process that released the key.
  EXPECT_EQ(t_.user_pid[0], 11);
  EXPECT_EQ(Ask(CTRL_USER_FORGET, "alice", 11, nullptr), 0);
  EXPECT_EQ(NextGrant(), 3) << "a forgotten key is handed over as well";
  EXPECT_EQ(t_.nwaiters, 0);
}

TEST_F(LockWaitersTest, WithdrawnGoneAndUnaddressedWaiters) {
  const CtlPeer a = Peer(1), b = Peer(2), c = Peer(3);
  ASSERT_EQ(Ask(CTRL_BOARD_LOCK_WAIT, "news", 10, &a), 1);
  EXPECT_EQ(Ask(CTRL_BOARD_LOCK_WAIT, "news", 11, nullptr), 0) << "no address to answer: refused, not parked";
  EXPECT_EQ(Ask(CTRL_BOARD_LOCK_WAIT, "news", 11, &b), LOCK_PARKED);
  EXPECT_EQ(Ask(CTRL_BOARD_LOCK_WAIT, "news", 12, &c), LOCK_PARKED);
  // The withdrawal carries no key; the waiter is found by who is asking.
  EXPECT_EQ(Ask(CTRL_LOCK_WITHDRAW, "", 11, &b), 0);
  EXPECT_EQ(t_.nwaiters, 1);
  EXPECT_EQ(Ask(CTRL_BOARD_UNLOCK, "news", 10, nullptr), 0);
  LockWaiter w;
  // Called directly instead of through NextGrant because LockTablesUngrant needs the whole waiter
  // record.
  ASSERT_EQ(LockTablesHandOver(&t_, 100, &w), 1);
  EXPECT_EQ(w.peer.addr[3], 3) << "the withdrawn waiter was passed over";
  // The granted waiter could not be told: the lock is free again for the next request.
  LockTablesUngrant(&t_, w);
  EXPECT_EQ(t_.board[0].lock, 0);
  EXPECT_EQ(Ask(CTRL_BOARD_LOCK, "news", 13, nullptr), 1);
}

TEST_F(LockWaitersTest, LocksOfAGoneProcessAreFree) {
  const CtlPeer a = Peer(1);
  ASSERT_EQ(Ask(CTRL_USER_LOCK, "bob", kDead, nullptr), 1);
  ASSERT_EQ(Ask(CTRL_BOARD_LOCK, "news", kDead, nullptr), 1);
  ASSERT_EQ(Ask(CTRL_BG_LOCK, "3", 20, nullptr), 1);
  // The lock is one second old, far from the 30-second limit, so only the holder's death can
  // explain the grant.
  EXPECT_EQ(Ask(CTRL_USER_LOCK, "bob", 21, nullptr, 101), 1) << "a dead holder's lock is taken at once";
  EXPECT_EQ(Ask(CTRL_USER_LOCK, "bob", 22, nullptr, 102), 0) << "the new holder lives";

  // The reaper's release: only the gone process's locks, and only once it is gone.
  EXPECT_EQ(Ask(CTRL_BG_LOCK_WAIT, "3", 23, &a), LOCK_PARKED);
  // The process id travels as text in the key field, and the answer is the number of locks
  // released.
  EXPECT_EQ(Ask(CTRL_LOCK_RELEASE_PID, "20", 0, nullptr), 0) << "process 20 still exists";
  EXPECT_EQ(Ask(CTRL_LOCK_RELEASE_PID, "666", 0, nullptr), 1) << "the board lock of the dead process";
  EXPECT_EQ(t_.board[0].lock, 0);
  EXPECT_EQ(t_.user[0].lock, 1) << "bob's lock has another holder by now";
  // Empty, zero, negative and partly numeric text releases nothing.
  for (const char *bad : {"", "0", "-5", "12x"}) {
    EXPECT_EQ(Ask(CTRL_LOCK_RELEASE_PID, bad, 0, nullptr), 0) << bad;
  }
  // Rewrites the holder in place, since the lock must keep its parked waiter while its process 20
  // becomes a dead one.
  t_.bg_pid[0] = kDead;
  EXPECT_EQ(Ask(CTRL_LOCK_RELEASE_PID, "666", 0, nullptr), 1);
  EXPECT_EQ(NextGrant(), 1) << "the waiter of the released group lock gets it";
}

TEST_F(LockWaitersTest, ALateUnlockOfTheHolderTakenOverFromFreesNothing) {
  // A worker's unlock can still be on its way when its death lets another process take the lock:
  // read then, it must not free the new holder's lock. Others' orders still do.
  ASSERT_EQ(Ask(CTRL_USER_LOCK, "bob", kDead, nullptr), 1);
  ASSERT_EQ(Ask(CTRL_USER_LOCK, "bob", 21, nullptr, 101), 1) << "taken over from the dead holder";
  // The sender is the process the lock was taken over from, so both its unlock and its forget are
  // ignored.
  EXPECT_EQ(Ask(CTRL_USER_UNLOCK, "bob", kDead, nullptr), 0);
  EXPECT_EQ(Ask(CTRL_USER_FORGET, "bob", kDead, nullptr), 0);
  EXPECT_EQ(t_.user[0].lock, 1) << "still held by its new holder";
  EXPECT_EQ(Ask(CTRL_USER_LOCK, "bob", 22, nullptr, 102), 0);
  EXPECT_EQ(Ask(CTRL_USER_UNLOCK, "bob", 21, nullptr), 0);
  // At 103 the lock from 101 would still be held, so the grant comes from the unlock.
  EXPECT_EQ(Ask(CTRL_USER_LOCK, "bob", 22, nullptr, 103), 1) << "its own unlock frees it";
  // Process 23 never held this lock. Because process 22 got it after a normal unlock and not by
  // takeover, the order still works.
  EXPECT_EQ(Ask(CTRL_USER_UNLOCK, "bob", 23, nullptr), 0);
  EXPECT_EQ(t_.user[0].lock, 0) << "a lock taken freely is freed by any process's order, as before";
}
