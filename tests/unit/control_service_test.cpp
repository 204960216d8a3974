/*
 * Encodes control requests and hands them straight to the global ms object, with no socket in
 * between, then checks the answer and what the request changed. Most tests go through Serve, which
 * sets the role, writes the record into a byte buffer and calls ServeControl; the log and list
 * tests call their own entry points. The state is process-wide, so the fixture sets up shv and the
 * lock tables before each test and undoes both afterwards. Stop orders lower ms_live in the
 * fixture's block, so an unchanged value shows that a dropped request did nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "config.h"
#include "defs.h"
#include "mailserver.h"
#include "process.h"
#include "rootsession.h"
#include "scratch_dir.h"
#include "wire.h"

namespace {

// Serves requests as a role of the test's choice, with a shared-memory block of its own.
class ControlServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&block_, 0, sizeof block_);
    block_.ms_live = LIVE_RUNNING;
    shv = &block_;
    ASSERT_EQ(LockTablesInit(&ms.locks), 1);
    gtime = 1000000;
  }
  void TearDown() override {
    LockTablesFree(&ms.locks);
    // block_ dies with the fixture, so the global pointer must not outlive it.
    shv = nullptr;
    PROTOCOL = ROLE_MAIN;
  }
  // The answer, or kNone when the request is dropped.
  int32_t Serve(int32_t role, int32_t code, const char *id = "", int32_t protocol = 0, size_t len = SCP_SIZE) {
    PROTOCOL = role;
    SCP r{};
    r.index = code;
    std::strncpy(r.id, id, 31);
    r.protocol = protocol;
    // The buffer has the relay size, so the lengths 39, 41 and RCP_SIZE passed by the size test
    // all stay inside real memory.
    uint8_t buf[RCP_SIZE] = {};
    ScpWrite(r, buf);
    // A request that is served without an answer being written shows up as -777, which differs
    // both from kNone and from a plain 0.
    int32_t answer = -777;
    return ms.ServeControl(buf, len, &answer) ? answer : kNone;
  }
  static constexpr int32_t kNone = -1000;
  SHV block_;
};

}  // namespace

// The role decides as much as the code: CTRL_USER_LOCK gets 1 from ROLE_MAIN and is dropped by
// ROLE_HTTP.
TEST_F(ControlServiceTest, WhichRoleAnswersWhat) {
  const struct {
    int32_t role;
    int32_t code;
    int32_t answer;
  } cases[] = {
      {ROLE_HTTP, CTRL_ALIVE, 0},           {ROLE_MAIN, CTRL_ALIVE, 0},
      {ROLE_HTTP, CTRL_USER_LOCK, kNone},   {ROLE_MAIN, CTRL_USER_LOCK, 1},
      {ROLE_SMTP, CTRL_IDX_LOCAL, kNone},   {ROLE_MAIN, 12, kNone},
      {ROLE_MAIN, -99, kNone},              {ROLE_MAIN, -2, kNone},
      {ROLE_HTTP, CTRL_RELOAD_VADDR, 0},    {ROLE_MAIN, CTRL_RML_LINE, 0},
      {ROLE_SEND, CTRL_MAILING_LOCK, kNone},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Serve(c.role, c.code, "key"), c.answer) << "role " << c.role << " code " << c.code;
  }
  EXPECT_EQ(ms.after_answer, 0);
  EXPECT_EQ(Serve(ROLE_POP3, CTRL_RELOAD_SETTINGS), 0);
  EXPECT_EQ(ms.after_answer, CTRL_RELOAD_SETTINGS) << "the reload runs after the answer went out";
}

// The orders add up on one block: two stops give 99 and 98, then restart and recover together
// bring it to 96.
TEST_F(ControlServiceTest, StopRestartRecoverLowerTheLiveValue) {
  EXPECT_EQ(Serve(ROLE_HTTP, CTRL_STOP), 0);
  EXPECT_EQ(block_.ms_live, 99);
  EXPECT_EQ(block_.ms_restart, RESTART_NONE);
  EXPECT_EQ(Serve(ROLE_HTTP, CTRL_STOP), 0);
  EXPECT_EQ(block_.ms_live, 98) << "a second stop lowers it again";
  EXPECT_EQ(Serve(ROLE_MAIN, CTRL_RESTART), 0);
  EXPECT_EQ(block_.ms_restart, RESTART_FRESH);
  EXPECT_EQ(Serve(ROLE_MAIN, CTRL_RECOVER), 0);
  EXPECT_EQ(block_.ms_restart, RESTART_SWEEP);
  EXPECT_EQ(block_.ms_live, 96);
}

// Each buffer holds a valid stop order, so only the length can be the reason for dropping it.
TEST_F(ControlServiceTest, WrongSizesAreDroppedWhateverTheyHold) {
  EXPECT_EQ(Serve(ROLE_MAIN, CTRL_STOP, "", 0, 39), kNone);
  EXPECT_EQ(Serve(ROLE_MAIN, CTRL_STOP, "", 0, 41), kNone);
  EXPECT_EQ(Serve(ROLE_MAIN, CTRL_STOP, "", 0, RCP_SIZE), kNone) << "520 bytes only in the relay modes";
  EXPECT_EQ(block_.ms_live, LIVE_RUNNING);
}

TEST_F(ControlServiceTest, LogRoleObeysOnlyStopOrders) {
  PROTOCOL = ROLE_LOG;
  const struct {
    int32_t code;
    size_t len;
    int answered;
  } cases[] = {
      {CTRL_ALIVE, SCP_SIZE, 0}, {CTRL_RELOAD_SETTINGS, SCP_SIZE, 0}, {CTRL_USER_LOCK, SCP_SIZE, 0},
      {LOGCAT_WEB, SCP_SIZE, 0}, {CTRL_STOP, SCP_SIZE, 1},            {CTRL_RESTART, LCP_SIZE, 1},
  };
  for (const auto &c : cases) {
    uint8_t buf[LCP_SIZE] = {};
    LCP l{};
    l.index = c.code;
    // The whole LCP is written each time, and c.len decides how much of it is presented; orders
    // are answered at both sizes.
    LcpWrite(l, buf);
    int32_t answer = -5;
    EXPECT_EQ(ms.ServeLogDatagram(buf, c.len, &answer), c.answered) << c.code;
  }
  // One stop and one restart were obeyed, hence two steps down.
  EXPECT_EQ(block_.ms_live, 98);
  EXPECT_EQ(block_.ms_restart, RESTART_FRESH);
}

namespace {

// Binary mode keeps the CR LF pairs for an exact comparison; a file that can't be opened gives an
// empty string.
std::string Slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(ControlServiceTest, ARelayMailingListAlwaysBeginsWithItsTwoHeadLines) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Folders("temp/list/");
  ScratchDir::Folders("temp/content/");
  const char *saved = TEMPDIR;
  TEMPDIR = "./temp/";
  const int32_t savedTimeout = rootsession.SENDTIMEOUTLIST;
  // With a limit of 60, the continuation list aged 120 is too old and the ones aged 0 still count.
  rootsession.SENDTIMEOUTLIST = 60;
  // The fixture's fixed time would not fit the timestamps of files created now, so this test uses
  // the real clock.
  gtime = std::time(nullptr);
  const std::string list = "./temp/list/a@b.test^S.list";
  const std::string cont = "./temp/list/a@b.test^S.cont";
  // What the continuation list holds, and how old it is: the head lines the new list begins with.
  const struct {
    const char *name;
    const char *cont;  // nullptr: none
    int age;
    const char *head;
  } cases[] = {
      {"no continuation list", nullptr, 0, "-1\r\n-1\r\n"},
      {"a batch's continuation list", "1700000000\r\n0000000042\r\n0000000007\r\n", 0, "1700000000\r\n0000000042\r\n"},
      {"one still empty", "", 0, "-1\r\n-1\r\n"},
      {"one with a single line", "1700000000\r\n", 0, "-1\r\n-1\r\n"},
      {"an old one", "1700000000\r\n0000000042\r\n", 120, "-1\r\n-1\r\n"},
  };
  for (const auto &c : cases) {
    std::remove(list.c_str());
    std::remove(cont.c_str());
    if (c.cont != nullptr) {
      // The temporary stream closes at the end of this statement, so the text is on file before
      // utime sets the age; a later write would renew the time.
      std::ofstream(cont, std::ios::binary) << c.cont;
      const struct utimbuf t = {static_cast<time_t>(gtime - c.age), static_cast<time_t>(gtime - c.age)};
      ASSERT_EQ(utime(cont.c_str(), &t), 0);
    }
    // The order matters: a line is refused until a text starting with ">" has created the list, a
    // second start is refused, and then lines are appended. The ">" itself is not stored.
    EXPECT_EQ(ms.RegisterListLine("a@b.test^S", "x@c.test_00,"), 0) << c.name << ": no list to add to";
    EXPECT_EQ(ms.RegisterListLine("a@b.test^S", ">S\r\na@b.test,A"), 1) << c.name;
    EXPECT_EQ(ms.RegisterListLine("a@b.test^S", ">S\r\na@b.test,A"), 0) << c.name << ": started once";
    EXPECT_EQ(ms.RegisterListLine("a@b.test^S", "x@c.test_00,"), 1) << c.name;
    EXPECT_EQ(Slurp(list), std::string(c.head) + "S\r\na@b.test,A\r\nx@c.test_00,\r\n") << c.name;
  }
  rootsession.SENDTIMEOUTLIST = savedTimeout;
  TEMPDIR = saved;
}
