// The control clients against the real control service of a main role (and of a LOG role) run in
// a forked process on endpoints of a private folder: lock hand-over, wait budgets, locks of dead
// processes, senders of another user, and log lines from many processes at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "config.h"
#include "control_client.h"
#include "control_sockets.h"
#include "defs.h"
#include "log.h"
#include "mailserver.h"
#include "process.h"
#include "rename_set.h"
#include "scratch_dir.h"
#include "sockets.h"

namespace {

int64_t Ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A role serving its endpoint in a child process until it is killed. A main role tells through a
// pipe each time a lock request has come to wait at it.
class RoleProcess {
 public:
  explicit RoleProcess(int32_t role) {
    if (pipe(parked_) != 0) {
      parked_[0] = parked_[1] = -1;
    }
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      Serve(role);
    }
    close(parked_[1]);
    for (int i = 0; i < 500 && !CTLSOCK_Held(AUTHPORT + role); ++i) {
      usleep(10 * 1000);
    }
  }
  ~RoleProcess() {
    Stop();
    close(parked_[0]);
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // 1 once a lock request waits at this main role (within ms).
  int AwaitParked(int ms) {
    struct pollfd p = {parked_[0], POLLIN, 0};
    char b;
    return poll(&p, 1, ms) == 1 && read(parked_[0], &b, 1) == 1 ? 1 : 0;
  }

 private:
  [[noreturn]] void Serve(int32_t role) {
    close(parked_[0]);
    PROTOCOL = role;
    static SHV block;
    block.ms_live = LIVE_RUNNING;
    shv = &block;
    if ((role == ROLE_MAIN && !LockTablesInit(&ms.locks)) || !CTLSOCK_MakeServer(&authsock, AUTHPORT + role)) {
      _exit(3);
    }
    int32_t seen = 0;
    for (;;) {
      struct pollfd p = {authsock, POLLIN, 0};
      if (poll(&p, 1, 1000) > 0) {
        RefreshClock();
        ms.AUTHConnect();
      }
      if (role == ROLE_MAIN) {
        if (ms.locks.nwaiters > seen) {
          (void)!write(parked_[1], "p", 1);
        }
        seen = ms.locks.nwaiters;
      }
    }
  }
  pid_t pid_ = -1;
  int parked_[2] = {-1, -1};
};

class ControlClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    saved_folder_ = CTLSOCK_Folder();
    CTLSOCK_SetFolder((scratch_.path() + "/control").c_str());
    saved_port_ = AUTHPORT;
    AUTHPORT = 9000;
    PROTOCOL = ROLE_SMTP;
    ScratchDir::Folders("data/user/");
    ScratchDir::Folders("logs/");
    std::ofstream("data/user/alice").put('x');
  }
  void TearDown() override {
    AUTHPORT = saved_port_;
    PROTOCOL = ROLE_MAIN;
    CTLSOCK_SetFolder(saved_folder_.c_str());
  }
  // Runs fn in a child process; its int result comes back as the exit status.
  static pid_t Child(int (*fn)()) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      _exit(fn());
    }
    return pid;
  }
  static int Status(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  ScratchDir scratch_;
  std::string saved_folder_;
  int32_t saved_port_ = 0;
};

}  // namespace

TEST(LockBackoff, GrowsFromOneToFiftyMillisecondsWithJitter) {
  const struct {
    int32_t attempt;
    int64_t low, high;
  } cases[] = {{0, 0, 1}, {1, 1, 2}, {3, 4, 8}, {5, 16, 32}, {6, 25, 50}, {40, 25, 50}};
  for (const auto &c : cases) {
    for (uint32_t r : {0u, 1u, 7u, 12345u, 0xFFFFFFFFu}) {
      const int64_t ms = LockBackoffMs(c.attempt, r);
      EXPECT_GE(ms, c.low) << c.attempt;
      EXPECT_LE(ms, c.high) << c.attempt;
    }
  }
  EXPECT_NE(LockBackoffMs(6, 0), LockBackoffMs(6, 13)) << "jitter spreads waiters refused together";
}

TEST_F(ControlClientTest, WaiterGetsAReleasedLockAtOnceAndTheBudgetStillHolds) {
  RoleProcess main(ROLE_MAIN);
  ASSERT_EQ(systemcall(CTRL_BG_LOCK, "7", PROTOCOL, AUTHPORT), 1);
  // The waiter reports how long after the release it held the lock (the release time is written
  // to a file just before the unlock).
  const pid_t waiter = Child([] {
    if (LockBoardGroup(7) != 1) {
      return 255;
    }
    const int64_t got = Ms();
    std::ifstream f("released");
    int64_t released = 0;
    f >> released;
    return static_cast<int>(std::min<int64_t>(got - released, 254));
  });
  ASSERT_TRUE(main.AwaitParked(5000)) << "the waiter waits at the main role";
  std::ofstream("released") << Ms();
  ASSERT_EQ(UnlockBoardGroup(7), 0);
  const int late = Status(waiter);
  EXPECT_GE(late, 0);
  EXPECT_LT(late, 200) << "the lock is handed over, not found by a retry a second later";

  // A lock held for good (its holder lives) is refused once the wait's budget is used.
  ASSERT_EQ(systemcall(CTRL_USER_LOCK, "alice", PROTOCOL, AUTHPORT), 1);
  const int64_t start = Ms();
  EXPECT_EQ(LockUser("alice", 3), 0);
  const int64_t took = Ms() - start;
  EXPECT_GE(took, 1900) << "three tries one second apart: two seconds of waiting";
  EXPECT_LT(took, 4000);
  EXPECT_EQ(LockUser("alice", 1), 0) << "a single try";
  EXPECT_EQ(LockUser("nobody-here", 3), -1) << "not an account";
}

TEST_F(ControlClientTest, LocksOfADeadProcessAreFreeWhenItsDeathIsSeen) {
  RoleProcess main(ROLE_MAIN);
  // A holder that ends without unlocking: once it is reaped the next request gets the lock. It
  // ended midway through replacing two of the account's files: the next lock completes them.
  ScratchDir::Folders("data/userd/alice/");
  ScratchDir::Write("data/userd/alice/100.sec", "old 100");
  ScratchDir::Write("data/userd/alice/800.sec", "new 800");
  const pid_t holder = Child([] {
    ScratchDir::Write("data/userd/alice/100.sec.new", "new 100");
    RenameSetRecord record;
    return LockUser("alice", 1) == 1 &&
                   record.Write(AccountRenameRecordPath("alice"), {"./data/userd/alice/100.sec",
                                                                   "./data/userd/alice/800.sec"}) == 1
               ? 0
               : 1;
  });
  ASSERT_EQ(Status(holder), 0);
  const int64_t start = Ms();
  EXPECT_EQ(LockUser("alice", 60), 1);
  EXPECT_LT(Ms() - start, 1000) << "not after the lock's 30 s life";
  EXPECT_EQ(ScratchDir::Read("data/userd/alice/100.sec"), "new 100");
  EXPECT_EQ(ScratchDir::Read("data/userd/alice/800.sec"), "new 800");
  EXPECT_NE(access(AccountRenameRecordPath("alice").c_str(), F_OK), 0);
  ASSERT_EQ(UnlockUser("alice"), 0);

  // A holder killed while a waiter waits: the reaper's release hands the lock over at once.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t stuck = fork();
  if (stuck == 0) {
    const char ok = LockBoard("news") == 1 ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  const pid_t waiter = Child([] { return LockBoard("news") == 1 ? 0 : 1; });
  ASSERT_TRUE(main.AwaitParked(5000)) << "the waiter waits at the main role";
  kill(stuck, SIGKILL);
  waitpid(stuck, nullptr, 0);
  const int64_t seen = Ms();
  EXPECT_EQ(ReleaseLocksOf(stuck), 1);
  EXPECT_EQ(Status(waiter), 0);
  EXPECT_LT(Ms() - seen, 1000);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(ControlClientTest, AnotherUserCanNeitherReachNorUseTheService) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  RoleProcess main(ROLE_MAIN);
  ASSERT_EQ(systemcall(CTRL_USER_LOCK, "alice", PROTOCOL, AUTHPORT), 1);
  struct stat st;
  ASSERT_EQ(stat(CTLSOCK_Folder(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The scratch folder itself must let the other user pass, so only the control folder and the
  // credentials keep it out.
  ASSERT_EQ(chmod(scratch_.path().c_str(), 0755), 0);
  for (int opened : {0, 1}) {
    if (opened) {
      // Even a folder and socket opened by mistake do not let another user's requests through.
      ASSERT_EQ(chmod(CTLSOCK_Folder(), 0755), 0);
      char path[108];
      ASSERT_TRUE(CTLSOCK_Path(AUTHPORT, path, sizeof path));
      ASSERT_EQ(chmod(path, 0666), 0);
    }
    const pid_t other = Child([] {
      if (setgid(65534) != 0 || setuid(65534) != 0) {
        return 9;
      }
      int32_t s = -1;
      const int reached = CTLSOCK_Connect(&s, AUTHPORT, 1);
      SOCK_Disconnect(&s);
      SCP r{};
      r.index = CTRL_USER_UNLOCK;
      std::strcpy(r.id, "alice");
      uint8_t buf[SCP_SIZE];
      ScpWrite(r, buf);
      int32_t answer = 0;
      const int answered = ControlExchange(AUTHPORT, buf, sizeof buf, 300, &answer);
      return reached * 2 + answered;
    });
    EXPECT_EQ(Status(other), opened ? 2 : 0) << "reached only when opened, answered never";
    EXPECT_EQ(systemcall(CTRL_USER_LOCK, "alice", PROTOCOL, AUTHPORT), 0) << "the lock is still held";
  }
}

TEST_F(ControlClientTest, NoLogLineIsLostUnderABurstFromManyProcesses) {
  const int kWriters = 16;
  const int kLines = 400;
  static SHV block;
  block.ms_live = LIVE_RUNNING;
  auto burst = [&](const char *tag) {
    std::vector<pid_t> pids;
    for (int w = 0; w < kWriters; ++w) {
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid == 0) {
        shv = &block;  // a role's process: lines travel to the LOG role
        for (int n = 0; n < kLines; ++n) {
          WriteLog(LOGFNs, 0, "System: %s %d %d\n", tag, w, n);
        }
        _exit(0);
      }
      pids.push_back(pid);
    }
    for (pid_t p : pids) {
      waitpid(p, nullptr, 0);
    }
  };
  auto lines = [](const char *tag) {
    std::set<std::string> seen;
    int total = 0;
    for (int wait = 0; wait < 100; ++wait) {
      seen.clear();
      total = 0;
      RefreshClock();
      std::ifstream f(LogFilePath(LOGFNs, ltime));
      for (std::string l; std::getline(f, l);) {
        if (l.find(std::string("System: ") + tag + " ") != std::string::npos) {
          seen.insert(l.substr(l.find("System: ")));
          ++total;
        }
      }
      if (total >= kWriters * kLines) {
        break;
      }
      usleep(50 * 1000);
    }
    return std::make_pair(total, seen.size());
  };
  {
    RoleProcess log(ROLE_LOG);
    burst("through");
    const auto got = lines("through");
    EXPECT_EQ(got.first, kWriters * kLines);
    EXPECT_EQ(got.second, static_cast<size_t>(kWriters * kLines)) << "every line once";
  }
  // Without a LOG role every line is written by its writer.
  burst("direct");
  const auto got = lines("direct");
  EXPECT_EQ(got.first, kWriters * kLines);
  EXPECT_EQ(got.second, static_cast<size_t>(kWriters * kLines));
}

TEST_F(ControlClientTest, AWorkerBetweenConnectionsGivesBackALockItsSessionKept) {
  RoleProcess main(ROLE_MAIN);
  int ready[2];
  int go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  std::fflush(nullptr);
  const pid_t worker = fork();
  if (worker == 0) {
    // A session that took a lock and never gave it back, then one that gave back what it took.
    char ok = LockUser("alice", 1) == 1 ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    char b;
    (void)!read(go[0], &b, 1);
    ReleaseOwnLocksIfAny();
    ok = LockBoard("news") == 1 && UnlockBoard("news") == 0 ? 'y' : 'n';
    ReleaseOwnLocksIfAny();
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EXPECT_EQ(LockUser("alice", 1), 0) << "the living worker still holds the lock";
  ASSERT_EQ(write(go[1], "x", 1), 1);
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  EXPECT_EQ(LockUser("alice", 1), 1) << "given back between its connections";
  EXPECT_EQ(UnlockUser("alice"), 0);
  kill(worker, SIGKILL);
  waitpid(worker, nullptr, 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) {
    close(fd);
  }
}

namespace {

// How a stand-in main role answers the first request; the second is answered 222 at once.
enum class FirstAnswer { kLate, kTwice, kOversized };

// The next request that reaches endpoint handle s within 5 s: its size, or -1.
ssize_t NextRequest(int32_t s, uint8_t *buf, size_t size, CtlSender *who) {
  for (int i = 0; i < 500; ++i) {
    if (SOCK_WaitReadable(s, 10)) {
      const ssize_t n = CTLSOCK_Receive(s, buf, size, who);
      if (n >= 0) {
        return n;
      }
    }
  }
  return -1;
}

pid_t ScriptedMainRole(FirstAnswer how) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) {
    return pid;
  }
  int32_t s = -1;
  if (!CTLSOCK_MakeServer(&s, AUTHPORT)) {
    _exit(3);
  }
  uint8_t buf[RCP_SIZE];
  CtlSender first;
  if (NextRequest(s, buf, sizeof buf, &first) != SCP_SIZE) {
    _exit(4);
  }
  switch (how) {
    case FirstAnswer::kLate:
      usleep(400 * 1000);  // after the client gave up on it
      (void)CTLSOCK_Answer(s, first.from, 111);
      break;
    case FirstAnswer::kTwice:
      (void)CTLSOCK_Answer(s, first.from, 111);
      (void)CTLSOCK_Answer(s, first.from, 111);
      break;
    case FirstAnswer::kOversized: {
      const uint8_t eight[8] = {111};
      (void)CTLSOCK_Reply(s, first.from, eight, sizeof eight);
      break;
    }
  }
  CtlSender second;
  if (NextRequest(s, buf, sizeof buf, &second) != SCP_SIZE) {
    _exit(5);
  }
  (void)CTLSOCK_Answer(s, second.from, 222);
  pause();
  _exit(0);
}

}  // namespace

TEST_F(ControlClientTest, AnAnswerThatCameWrongIsNeverTakenForTheNextRequest) {
  const struct {
    FirstAnswer how;
    int firstAnswered;  // what the first request gives
    int32_t first;
  } cases[] = {{FirstAnswer::kLate, 0, 0}, {FirstAnswer::kTwice, 1, 111}, {FirstAnswer::kOversized, 0, 0}};
  SCP r{};
  r.index = CTRL_ALIVE;
  uint8_t buf[SCP_SIZE];
  ScpWrite(r, buf);
  for (const auto &c : cases) {
    const int n = static_cast<int>(c.how);
    const pid_t role = ScriptedMainRole(c.how);
    for (int i = 0; i < 500 && !CTLSOCK_Held(AUTHPORT); ++i) {
      usleep(10 * 1000);
    }
    int32_t answer = -1;
    EXPECT_EQ(ControlExchange(AUTHPORT, buf, sizeof buf, 200, &answer), c.firstAnswered) << n;
    if (c.firstAnswered) {
      EXPECT_EQ(answer, c.first) << n;
    }
    usleep(500 * 1000);  // whatever else the first request brings has come by now
    answer = -1;
    EXPECT_EQ(ControlExchange(AUTHPORT, buf, sizeof buf, 3000, &answer), 1) << n;
    EXPECT_EQ(answer, 222) << n << ": the second request's own answer";
    kill(role, SIGKILL);
    waitpid(role, nullptr, 0);
  }
}

TEST_F(ControlClientTest, KeptSocketsFindTheMainRoleStartedAnew) {
  auto main = std::make_unique<RoleProcess>(ROLE_MAIN);
  ASSERT_EQ(systemcall(CTRL_USER_LOCK, "alice", PROTOCOL, AUTHPORT), 1);
  ASSERT_EQ(systemcall(CTRL_BOARD_LOCK, "news", PROTOCOL, AUTHPORT), 1);
  ASSERT_EQ(UnlockBoard("news"), 0);
  // A forked waiter (on a socket of its own, not its parent's) parks at this main role.
  const pid_t waiter = Child([] { return LockUser("alice", 10) == 1 ? 0 : 1; });
  ASSERT_TRUE(main->AwaitParked(5000)) << "the waiter's request waits at the first main role";
  main.reset();
  main = std::make_unique<RoleProcess>(ROLE_MAIN);  // a fresh main role: every key is free
  const int64_t restarted = Ms();
  EXPECT_EQ(Status(waiter), 0) << "the waiter asked the new main role";
  EXPECT_LT(Ms() - restarted, 2500) << "seen within about a second, not at the end of the wait";
  // The parent's sockets lead to the old role; requests and orders reach the new one at once.
  const int64_t t = Ms();
  EXPECT_EQ(systemcall(CTRL_BOARD_LOCK, "news", PROTOCOL, AUTHPORT), 1);
  EXPECT_EQ(UnlockBoard("news"), 0);
  EXPECT_EQ(systemcall(CTRL_BOARD_LOCK, "news", PROTOCOL, AUTHPORT), 1) << "the unlock order reached it";
  EXPECT_LT(Ms() - t, 1000);
  // Without a main role a request fails at once instead of waiting for an answer.
  main.reset();
  const int64_t gone = Ms();
  EXPECT_EQ(systemcall(CTRL_BOARD_LOCK, "other", PROTOCOL, AUTHPORT), -1);
  EXPECT_LT(Ms() - gone, 1000);
}

TEST_F(ControlClientTest, OrdersSentJustBeforeAClientEndedAreStillServed) {
  // A worker sends its last unlock orders and ends without reading their answers: the role must
  // still read every order, whether an answer was left unread (a reset) or came too late (EPIPE).
  const struct {
    const char *name;
    int answerBeforeEnd;  // the first answer reaches the client before it ends, unread
  } cases[] = {{"answer left unread", 1}, {"answer after the end", 0}};
  for (const auto &c : cases) {
    int32_t s = -1;
    ASSERT_TRUE(CTLSOCK_MakeServer(&s, AUTHPORT)) << c.name;
    int answered[2];
    ASSERT_EQ(pipe(answered), 0);
    std::fflush(nullptr);
    const pid_t client = fork();
    if (client == 0) {
      int32_t k = -1;
      uint8_t order[SCP_SIZE];
      SCP r{};
      r.index = CTRL_USER_UNLOCK;
      std::strcpy(r.id, "first");
      ScpWrite(r, order);
      if (!CTLSOCK_ConnectKept(&k, AUTHPORT) || !CTLSOCK_Send(k, order, sizeof order, 1000)) {
        _exit(2);
      }
      if (c.answerBeforeEnd) {
        char b;
        (void)!read(answered[0], &b, 1);
        (void)SOCK_WaitReadable(k, 5000);
      }
      std::strcpy(r.id, "second");
      ScpWrite(r, order);
      _exit(CTLSOCK_Send(k, order, sizeof order, 1000) ? 0 : 2);
    }
    uint8_t buf[RCP_SIZE];
    CtlSender who;
    SCP got{};
    ASSERT_EQ(NextRequest(s, buf, sizeof buf, &who), SCP_SIZE) << c.name;
    if (!c.answerBeforeEnd) {
      EXPECT_EQ(Status(client), 0) << c.name;
    }
    (void)CTLSOCK_Answer(s, who.from, 0);
    (void)!write(answered[1], "x", 1);
    if (c.answerBeforeEnd) {
      EXPECT_EQ(Status(client), 0) << c.name;
    }
    const bool came = NextRequest(s, buf, sizeof buf, &who) == SCP_SIZE;
    EXPECT_TRUE(came) << c.name << ": the last order was lost";
    EXPECT_TRUE(!came || (ScpRead(buf, SCP_SIZE, &got) && std::strcmp(got.id, "second") == 0)) << c.name;
    close(answered[0]);
    close(answered[1]);
    CTLSOCK_Close(&s);
  }
}
