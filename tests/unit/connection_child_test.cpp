// Connection children forked from this test process: the engine runs in a child, a worker serves
// the next connection without a fork until retired, a web worker accepts its next connections
// itself (keeping the per-address cap, and giving back to the role a connection made after a
// reload), keeps kept-alive connections between their requests (answering the quick ones itself,
// counting them for the cap, handing them on before a session), the alarm ends a child that runs too long with its log line and status 1, trace numbers
// rise and wrap.
#include "connection_child.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>

#include "config.h"
#include "defs.h"
#include "engines.h"
#include "prelogin_slots.h"
#include "process.h"
#include "sockets.h"
#include "web_worker_loop.h"

namespace {

TEST(ConnectionChild, TraceNumbers) {
  const struct {
    int32_t current;
    int32_t next;
  } cases[] = {{0, 1}, {41, 42}, {2147483646, 2147483647}, {2147483647, 1}, {-7, 1}};
  for (const auto &c : cases) {
    EXPECT_EQ(NextTraceNumber(c.current), c.next) << c.current;
  }
}

TEST(ConnectionChild, FreeBranchSlot) {
  for (auto &row : branches) {
    for (auto &slot : row) {
      slot = 1;
    }
  }
  EXPECT_EQ(GetFreeBranchIndex(1), -1);
  branches[1][40] = 0;
  branches[2][40] = 0;
  EXPECT_EQ(GetFreeBranchIndex(1), 40);
  EXPECT_EQ(GetFreeBranchIndex(2), -1) << "rows other than 1 have 32 slots";
  branches[2][31] = 0;
  EXPECT_EQ(GetFreeBranchIndex(2), 31);
  EXPECT_EQ(GetFreeBranchIndex(5), -1);
  EXPECT_EQ(GetFreeBranchIndex(-1), -1);
  for (auto &row : branches) {
    for (auto &slot : row) {
      slot = 0;
    }
  }
}

TEST(ConnectionChild, AdmissionCapsTheRoleAndEachAddress) {
  const uint32_t a = 0x0100007f;
  const uint32_t b = 0x0200007f;
  ChildEntry t[4] = {{10, a}, {11, a}, {0, 0}, {12, b}};
  const struct {
    uint32_t addr;
    int32_t maxAll;
    int32_t maxPerAddr;
    int32_t want;
  } cases[] = {
      {a, 10, 10, 0}, {a, 3, 10, 1},  {b, 3, 10, 1},  // three running: a role cap of 3 is reached
      {a, 10, 2, 2},  {b, 10, 2, 0},  {b, 10, 1, 2},  // per address
      {a, 0, 0, 0},                                  // no limits
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ChildAdmission(t, 4, c.addr, c.maxAll, c.maxPerAddr), c.want) << c.maxAll << " " << c.maxPerAddr;
  }
  t[2] = {13, b};
  EXPECT_EQ(ChildAdmission(t, 4, b, 0, 0), 1) << "a full table refuses whatever the limits";
  t[2].idle = 1;
  t[3].idle = 1;
  EXPECT_EQ(ChildAdmission(t, 4, b, 3, 1), 0) << "idle workers serve no connection: they count for neither cap";
  EXPECT_EQ(ChildAdmission(t, 4, a, 2, 10), 1);
}

TEST(ConnectionChild, TheLongestConnectedBeforeItsLoginGivesItsPlace) {
  const uint32_t a = 0x0100007f;
  const uint32_t b = 0x0200007f;
  const int64_t now = 1700000000000;  // ms
  const int64_t old = now - PRELOGIN_YIELD_SECONDS * 1000;
  // Ranked by the time since each was accepted, whatever it sends meanwhile: only the stage counts.
  ChildEntry t[8] = {{10, a}, {11, b}, {12, a}, {13, b}, {14, a}, {15, b}, {16, a}, {0, 0}};
  const struct {
    int32_t stage;
    int64_t accepted;
  } rows[] = {
      {kStageBeforeLogin, old},        // a, connected long enough
      {kStageBeforeLogin, old - 9},    // b, connected longest
      {kStageBeforeLogin, now - 1000},  // a, too briefly
      {kStageHeld, old - 50},          // b, logged in: never
      {kStageBeforeLogin, old - 5},    // a, longer than t[0]
      {kStageTransaction, old - 90},   // b, a transaction: only when no other is left
      {kStageTransaction, old - 90},   // a, a transaction
  };
  for (int i = 0; i < 7; ++i) {
    t[i].stage = rows[i].stage;
    t[i].acceptedAt = rows[i].accepted;
  }
  const struct {
    const char *what;
    uint32_t addr;
    int sameAddr;
    int32_t want;
  } cases[] = {
      {"the role's cap: any address, the longest connected", a, 0, 1},
      {"the address's cap: its own longest connected", a, 1, 4},
      {"the address's cap, of b", b, 1, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(PreLoginYielder(t, 8, c.addr, c.sameAddr, now), c.want) << c.what;
  }
  // One asked already, an idle worker and a free slot never yield; then the transactions do.
  t[1].yielding = 1;
  t[4].idle = 1;
  EXPECT_EQ(PreLoginYielder(t, 8, a, 0, now), 0);
  EXPECT_EQ(PreLoginYielder(t, 8, b, 1, now), 5) << "b has only its transaction left";
  t[0].acceptedAt = now - PRELOGIN_YIELD_SECONDS * 1000 + 1;
  EXPECT_EQ(PreLoginYielder(t, 8, a, 1, now), -1) << "a's transaction waits while a's others may give way later";
  t[0].stage = t[2].stage = kStageHeld;
  EXPECT_EQ(PreLoginYielder(t, 8, a, 1, now), 6) << "a has only its transaction left";
  t[2].stage = kStageBeforeLogin;
  t[5].stage = kStageHeld;  // in DATA
  t[6].stage = kStageEnded;
  EXPECT_EQ(PreLoginYielder(t, 8, a, 0, now), -1) << "DATA, logins and ended sessions never";
  t[0].acceptedAt = 0;
  t[0].stage = kStageBeforeLogin;
  EXPECT_EQ(PreLoginYielder(t, 8, a, 0, now), -1) << "a connection of unknown age is kept";
  // An entry asked to yield, or whose session ended, no longer counts for the caps.
  ChildEntry full[2] = {{20, a}, {21, a}};
  EXPECT_EQ(ChildAdmission(full, 2, a, 2, 2), 1);
  full[0].yielding = 1;
  EXPECT_EQ(ChildAdmission(full, 2, a, 2, 2), 0);
  full[0].yielding = 0;
  full[1].stage = kStageEnded;
  EXPECT_EQ(ChildAdmission(full, 2, a, 2, 2), 0) << "QUIT answered: its worker serves nobody";
}

TEST(ConnectionChild, RefusedConnectionsGetTheProtocolsServiceNotAvailable) {
  EXPECT_STREQ(ServiceUnavailableReply(SERVICE_SMTP), "421 Service not available, closing transmission channel\r\n");
  EXPECT_STREQ(ServiceUnavailableReply(SERVICE_POP3), "-ERR Service not available\r\n");
  EXPECT_STREQ(ServiceUnavailableReply(SERVICE_IMAP), "* BYE Service not available\r\n");
  EXPECT_EQ(std::string(ServiceUnavailableReply(SERVICE_WEB)).rfind("HTTP/1.0 503 ", 0), 0u);
}

// A loopback listener on a free port, a working folder with logs/, and the child's alarm short.
class Children : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener_, 16), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldcwd_ = cwd;
    dir_ = "/tmp/kelvchild_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_ + "/logs").c_str(), 0700), 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    saved_alarm_ = child_alarm_seconds;
    child_alarm_seconds = 1;
  }
  void TearDown() override {
    child_alarm_seconds = saved_alarm_;
    close(listener_);
    ASSERT_EQ(chdir(oldcwd_.c_str()), 0);
    const std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // A connection from 127.0.0.`from`.
  int Connect(int from = 1) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<uint32_t>(from));
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&me), sizeof me), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    return s;
  }
  // Status of the one child, waited for.
  int ReapChild() {
    int status = 0;
    EXPECT_GT(waitpid(-1, &status, 0), 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Retires every worker and waits for all children; 1 when each ended with status 0.
  int RetireAndReapAll() {
    RetireConnectionWorkers();
    int all = 1;
    for (int status = 0; waitpid(-1, &status, 0) > 0;) {
      all = all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return all;
  }
  std::string ErrorLog() {
    std::string all;
    DIR *d = opendir("logs");
    for (dirent *e = d ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
      std::ifstream in(std::string("logs/") + e->d_name);
      std::ostringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    if (d) {
      closedir(d);
    }
    return all;
  }

  int listener_ = -1;
  int port_ = 0;
  std::string dir_, oldcwd_;
  int32_t saved_alarm_ = 0;
};

// Answers with the serving process's pid, its peer's address and trace number, then closes.
void WhoEngine() {
  const std::string text =
      std::to_string(getpid()) + " " + client_address + " " + std::to_string(logtracecount) + "\n";
  (void)TCPSOCK_Write(client_sock, text.c_str(), static_cast<int32_t>(text.size()));
  SOCK_Disconnect(&client_sock);
}

std::string ReadAll(int s) {
  std::string all;
  char buf[256];
  for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;) {
    all.append(buf, static_cast<size_t>(n));
  }
  close(s);
  return all;
}

TEST_F(Children, EngineRunsInAWorkerThatEndsWhenRetired) {
  logtracecount = 2147483647;
  const int c = Connect();
  WebMailStart(listener_, -1, nullptr, nullptr, nullptr, nullptr, SERVICE_WEB);
  EXPECT_EQ(logtracecount, 2147483647) << "web connections take no trace number";
  EXPECT_EQ(client_sock, -1) << "the parent closed its copy";
  shutdown(c, SHUT_WR);
  char b;
  EXPECT_EQ(read(c, &b, 1), 0) << "the child's engine closed the connection";
  close(c);
  for (int i = 0; i < 500 && IdleConnectionWorkers() != 1; ++i) {
    usleep(10 * 1000);
  }
  EXPECT_EQ(IdleConnectionWorkers(), 1) << "a web child waits for the next connection too";
  RetireConnectionWorkers();
  EXPECT_EQ(ReapChild(), 0);
}

TEST_F(Children, AWorkerServesTheNextConnectionsWithoutAForkUntilRetired) {
  ASSERT_EQ(RegisterEngine(SERVICE_POP3, WhoEngine), 1);
  logtracecount = 2147483647;
  int c = Connect();
  WebMailStart(listener_, -1, nullptr, nullptr, nullptr, nullptr, SERVICE_POP3);
  EXPECT_EQ(client_sock, -1) << "the parent closed its copy";
  const std::string first = ReadAll(c);
  EXPECT_EQ(first.substr(first.find(' ')), " 127.0.0.1 1\n") << "after the largest trace number comes 1";
  const std::string worker = first.substr(0, first.find(' '));
  for (int i = 0; i < 500 && IdleConnectionWorkers() != 1; ++i) {
    usleep(10 * 1000);
  }
  ASSERT_EQ(IdleConnectionWorkers(), 1) << "the worker reports itself idle once its session ended";
  for (int32_t trace : {2, 3}) {
    c = Connect();
    WebMailStart(listener_, -1, nullptr, nullptr, nullptr, nullptr, SERVICE_POP3);
    EXPECT_EQ(ReadAll(c), worker + " 127.0.0.1 " + std::to_string(trace) + "\n")
        << "the same process serves the next connection, with its own trace number";
    for (int i = 0; i < 500 && IdleConnectionWorkers() != 1; ++i) {
      usleep(10 * 1000);
    }
  }
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), 0) << "the idle worker waits";
  RetireConnectionWorkers();
  EXPECT_EQ(ReapChild(), 0) << "a retired worker ends";
  EXPECT_EQ(IdleConnectionWorkers(), 0);
  (void)RegisterEngine(SERVICE_POP3, MinimalEngine);
}

// Serves until the peer ends its side (the worker stays busy until then), then answers as WhoEngine.
void HoldThenWhoEngine() {
  char b[64];
  while (read(client_sock, b, sizeof b) > 0) {
  }
  WhoEngine();
}

// Ends the client's side and reads the answer.
std::string Ask(int s) {
  shutdown(s, SHUT_WR);
  return ReadAll(s);
}

std::string PidOf(const std::string &answer) { return answer.substr(0, answer.find(' ')); }

int WaitIdleWorkers(int32_t n) {
  for (int i = 0; i < 500 && IdleConnectionWorkers() != n; ++i) {
    usleep(10 * 1000);
  }
  return IdleConnectionWorkers() == n ? 1 : 0;
}

TEST_F(Children, AWebWorkerAcceptsItsNextConnectionsItself) {
  ASSERT_EQ(RegisterEngine(SERVICE_WEB, HoldThenWhoEngine), 1);
  logtracecount = 0;
  EXPECT_EQ(ConnectionListenerWanted(), 1) << "no worker yet: the role accepts";
  const int first = Connect();
  WebMailStart(listener_, -1, nullptr, nullptr, nullptr, nullptr, SERVICE_WEB);
  const std::string worker = PidOf(Ask(first));
  ASSERT_TRUE(WaitIdleWorkers(1));
  EXPECT_EQ(ConnectionListenerWanted(), 0) << "the idle worker waits on the listener itself";
  for (int i = 0; i < 3; ++i) {
    // The role does nothing for these.
    EXPECT_EQ(Ask(Connect()), worker + " 127.0.0.1 0\n");
    ASSERT_TRUE(WaitIdleWorkers(1));
  }

  // A reload is answered while the worker is busy; the connection made after it is not served
  // with the settings of the worker's fork: the worker gives it back, the role starts a fresh child.
  const int busy = Connect();
  for (int i = 0; i < 500 && IdleConnectionWorkers() != 0; ++i) {
    usleep(10 * 1000);
  }
  MarkConnectionWorkersStale();
  const int after = Connect();
  EXPECT_EQ(PidOf(Ask(busy)), worker);
  shutdown(after, SHUT_WR);
  // The role's loop: notes read as they come (the first may only say no worker is idle).
  struct pollfd answered = {after, POLLIN, 0};
  for (int i = 0; i < 100 && poll(&answered, 1, 0) == 0; ++i) {
    struct pollfd notes = {ConnectionWorkerNotesFd(), POLLIN, 0};
    (void)poll(&notes, 1, 50);
    ServeConnectionWorkerNotes();
  }
  ASSERT_EQ(poll(&answered, 1, 0), 1) << "the connection came back to the role and got a child";
  const std::string fresh = ReadAll(after);
  EXPECT_NE(PidOf(fresh), worker);
  EXPECT_EQ(fresh.substr(fresh.find(' ')), " 127.0.0.1 0\n");
  EXPECT_TRUE(RetireAndReapAll());
  (void)RegisterEngine(SERVICE_WEB, MinimalEngine);
}

TEST_F(Children, AWebWorkerKeepsThePerAddressCap) {
  ASSERT_EQ(RegisterEngine(SERVICE_WEB, HoldThenWhoEngine), 1);
  logtracecount = 0;
  const int32_t saved = MAXCHILDRENPERIP;
  MAXCHILDRENPERIP = 1;
  const int a = Connect(2);
  WebMailStart(listener_, -1, nullptr, nullptr, nullptr, nullptr, SERVICE_WEB);
  const int b = Connect(3);
  WebMailStart(listener_, -1, nullptr, nullptr, nullptr, nullptr, SERVICE_WEB);
  const std::string second = PidOf(Ask(b));
  ASSERT_TRUE(WaitIdleWorkers(1));
  // The idle worker takes it, but 127.0.0.2 already has its one child.
  EXPECT_EQ(ReadAll(Connect(2)), ServiceUnavailableReply(SERVICE_WEB));
  ASSERT_TRUE(WaitIdleWorkers(1));
  EXPECT_EQ(Ask(Connect(3)), second + " 127.0.0.3 0\n") << "another address is served";
  const std::string held = Ask(a);
  EXPECT_NE(PidOf(held), second);
  EXPECT_EQ(held.substr(held.find(' ')), " 127.0.0.2 0\n");
  MAXCHILDRENPERIP = saved;
  EXPECT_NE(ErrorLog().find("refused: too many children for the address"), std::string::npos) << ErrorLog();
  EXPECT_TRUE(RetireAndReapAll());
  (void)RegisterEngine(SERVICE_WEB, MinimalEngine);
}

// A session that answers "keep" and keeps its connection, or answers anything else and closes.
void KeepingEngine() {
  char line[16] = {};
  const ssize_t n = recv(client_sock, line, sizeof line - 1, 0);
  const bool keep = n > 0 && std::string(line, static_cast<size_t>(n)) == "keep\n";
  const std::string text = std::to_string(getpid()) + (keep ? " session\n" : " session-end\n");
  (void)TCPSOCK_Write(client_sock, text.c_str(), static_cast<int32_t>(text.size()));
  if (keep && KeepConnection(client_sock, client_address, logtracecount)) {
    client_sock = -1;
  }
  SOCK_Disconnect(&client_sock);
}

// Answers "quick" between sessions; leaves anything else unread for a session.
int QuickRequests(int fd, int32_t, std::string *) {
  char line[16] = {};
  const ssize_t n = recv(fd, line, sizeof line - 1, MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) {
    return n == 0 ? KEPT_ENDED : KEPT_NOTHING;
  }
  if (std::string(line, static_cast<size_t>(n)) != "quick\n") {
    return KEPT_SESSION;
  }
  (void)recv(fd, line, static_cast<size_t>(n), 0);
  const std::string text = std::to_string(getpid()) + " quick\n";
  (void)TCPSOCK_Write(fd, text.c_str(), static_cast<int32_t>(text.size()));
  return KEPT_ANSWERED;
}

std::string Line(int s) {
  std::string got;
  char c;
  while (got.find('\n') == std::string::npos && read(s, &c, 1) == 1) {
    got += c;
  }
  return got;
}

TEST_F(Children, AWebWorkerKeepsConnectionsBetweenRequests) {
  ASSERT_EQ(RegisterEngine(SERVICE_WEB, KeepingEngine), 1);
  RegisterKeptRequestServer(QuickRequests, nullptr);
  const int32_t saved = MAXCHILDRENPERIP;
  MAXCHILDRENPERIP = 2;
  const int a = Connect(2);
  ASSERT_EQ(write(a, "keep\n", 5), 5);
  WebMailStart(listener_, -1, nullptr, nullptr, nullptr, nullptr, SERVICE_WEB);
  const std::string worker = PidOf(Line(a));
  ASSERT_TRUE(WaitIdleWorkers(1));
  // The worker accepts b itself and answers both connections' quick requests without a session.
  const int b = Connect(2);
  for (int s : {b, a, b}) {
    ASSERT_EQ(write(s, "quick\n", 6), 6);
    EXPECT_EQ(Line(s), worker + " quick\n");
  }
  EXPECT_EQ(ReadAll(Connect(2)), ServiceUnavailableReply(SERVICE_WEB)) << "kept connections hold their address's share";
  // A request that needs a session: the other kept connection goes to the role meanwhile, which
  // passes it to an idle worker or forks one that keeps it; it is answered either way.
  ASSERT_EQ(write(b, "end\n", 4), 4);
  EXPECT_EQ(ReadAll(b), worker + " session-end\n");
  ASSERT_EQ(write(a, "quick\n", 6), 6);
  struct pollfd answered = {a, POLLIN, 0};
  for (int i = 0; i < 100 && poll(&answered, 1, 0) == 0; ++i) {
    struct pollfd notes = {ConnectionWorkerNotesFd(), POLLIN, 0};
    (void)poll(&notes, 1, 50);
    ServeConnectionWorkerNotes();
  }
  const std::string after = Line(a);
  EXPECT_NE(after.find(" quick\n"), std::string::npos) << after;
  close(a);
  MAXCHILDRENPERIP = saved;
  RegisterKeptRequestServer(nullptr, nullptr);
  EXPECT_TRUE(RetireAndReapAll());
  (void)RegisterEngine(SERVICE_WEB, MinimalEngine);
}

TEST_F(Children, AlarmEndsALongChildWithItsLogLine) {
  const struct {
    int32_t service;
    const char *line;
    bool counts;
  } cases[] = {
      {SERVICE_WEB, "System: HTTP process timeout.\n", false},
      {SERVICE_IMAP, "System: SMTP/POP3 process timeout.\n", true},
  };
  for (const auto &k : cases) {
    logtracecount = 10;
    const int c = Connect();
    WebMailStart(listener_, -1, nullptr, nullptr, nullptr, nullptr, k.service);
    EXPECT_EQ(logtracecount, k.counts ? 11 : 10);
    // The peer keeps the connection open: only the alarm ends the child.
    EXPECT_EQ(ReapChild(), 1) << k.line;
    char b;
    EXPECT_EQ(read(c, &b, 1), 0);
    close(c);
    EXPECT_NE(ErrorLog().find(k.line), std::string::npos) << ErrorLog();
  }
}

}  // namespace
