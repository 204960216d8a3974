// The SMTP receiving session driven over a socket pair: exact reply bytes per verb and state,
// pipelining, over-long lines, recipient classification, spool bytes, the end of the data and
// KADM. Mail indexes come from a counter instead of the FREE role, so tests see every release.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acceptance.h"
#include "config.h"
#include "defs.h"
#include "engines.h"
#include "fake_control.h"
#include "generated_mails.h"
#include "login_delay.h"
#include "process.h"
#include "rootsession.h"
#include "scratch_dir.h"
#include "charset.h"
#include "password.h"
#include "smtp_auth.h"
#include "smtp_outlaw.h"
#include "smtp_session.h"
#include "user_store.h"

namespace {

// The mail indexes a session took and gave back.
std::mutex g_index_mutex;
// SetUp puts this back to 100, so in a fresh fixture the first MAIL gets local spool 100, and the
// first relayed recipient of that mail gets relay spool 101.
int32_t g_next_index = 100;
std::vector<int32_t> g_created;
// A multiset, so an index given back twice appears twice and fails the comparison, where a plain
// set would hide it.
std::multiset<int32_t> g_removed;

// Runs on the session's thread while the test may use the same counters, hence the lock. Indexes
// go out in sequence, 100 and then 101, and are not reused after a release.
int32_t CountingCreate(int32_t code) {
  (void)code;
  std::lock_guard<std::mutex> lock(g_index_mutex);
  g_created.push_back(g_next_index);
  return g_next_index++;
}
int32_t CountingRemove(int32_t n) {
  std::lock_guard<std::mutex> lock(g_index_mutex);
  g_removed.insert(n);
  return 0;
}

// Mailbox and generated-mail indexes of the delivery that follows the session: counted apart, so
// the spool numbers the tests expect stay the same.
int32_t g_delivery_index = 5000;
int32_t DeliveryCreate(int32_t) { return g_delivery_index++; }
int32_t DeliveryRemove(int32_t) { return 0; }
// This and the functions around it answer at once with a grant or a success, so delivery and
// queueing run in the test process without the roles that normally hand out locks and indexes.
int32_t GrantUser(const char *, int32_t) { return 1; }
int32_t ReleaseUser(const char *) { return 0; }
void NoPause(int32_t) {}
int32_t GrantMailing(int32_t) { return 1; }
int32_t ReleaseMailing(int32_t) { return 0; }

// An account as registration writes it.
void MakeAccount(const char *id, int8_t state = 0, int8_t userelay = 0, const char *domain = "") {
  // Lays out an account's folder and writes its first sections with the password "pw". State,
  // relay flag and domain are parameters because login checks depend on them. If the sections
  // cannot be set up, it returns without a message and the account is simply missing, which shows
  // later as "User not found".
  ScratchDir::Folders(std::string("./data/userd/") + id + "/");
  USERDATA ud{};
  ROOTSESSION rs{};
  // The limits are given here because a zeroed ROOTSESSION would hand the new account limits of 0.
  rs.MAXDIRECTORY = 100;
  rs.MAXFILTER = rs.MAXPOP = rs.MAXGROUP = rs.MAXREJECT = 1000;
  rs.MAXADDRESS = 10000;
  rs.MAXMAIL = 1000;
  if (!InitNewUserData(&ud, rs, 1700000000)) {
    return;
  }
  std::snprintf(ud.section100->Name, sizeof ud.section100->Name, "%s", id);
  std::snprintf(ud.section100->Password, sizeof ud.section100->Password, "%s", "pw");
  ud.section100->State = state;
  ud.section100->UseRelay = userelay;
  std::snprintf(ud.section100->Domain, sizeof ud.section100->Domain, "%s", domain);
  UserDirty dirty;
  // Both flags are raised so that the new account is stored as a whole, not just a changed part of
  // it.
  dirty.any = dirty.all = 1;
  (void)WriteUserSections(id, 1, 1, &ud, &dirty, ServerUserStoreEnv());
  FreeUserSections(&ud);
}

// Spool and queue files are named by their index in ten digits: 100 becomes "0000000100".
std::string Num(int32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%010d", n);
  return buf;
}

// One session of RealSMTPCore on a thread; the test is the client.
class Session {
 public:
  // RealSMTPCore takes no arguments. It finds its socket and the peer's address in client_sock and
  // client_address, so both are set before the thread starts, and a test must end one Session
  // before it opens the next.
  explicit Session(const char *peer) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fd_ = sv[1];
    client_sock = sv[0];
    std::snprintf(client_address, sizeof client_address, "%s", peer);
    thread_ = std::thread([] { RealSMTPCore(); });
  }
  // The test's end is closed before the join: the server then sees the end of the connection and
  // returns, where otherwise the join would wait for the session's own time-out.
  ~Session() {
    if (fd_ >= 0) {
      close(fd_);
    }
    thread_.join();
  }
  void Send(const std::string &bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  // Reads until `n` bytes arrived or the peer closed or 5 s passed.
  std::string Read(size_t n) {
    // Reads no byte beyond n, so a surplus stays in the socket for the next Read or for Closed. On
    // a time-out or a close it returns what it has, and the caller's comparison fails instead of
    // hanging.
    std::string got;
    while (got.size() < n) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) {
        break;
      }
      char buf[4096];
      const ssize_t r = read(fd_, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) {
        break;
      }
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
  // Reads exactly as many bytes as the expected text has. A reply that is longer but starts the
  // same passes here and upsets the next exchange, which is why many tests end with a NOOP or
  // Closed.
  std::string Ask(const std::string &line, const std::string &expected) {
    Send(line);
    return Read(expected.size());
  }
  // 1 when the server closed the connection (nothing more arrives).
  bool Closed() {
    // A closed socket also counts as readable, so poll wakes up for it and read tells the two
    // cases apart. A byte that still arrives is reported as a failure together with up to 200
    // bytes after it.
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) {
      return false;
    }
    char c;
    const ssize_t r = read(fd_, &c, 1);
    if (r > 0) {
      ADD_FAILURE() << "more bytes: " << c << Read(200);
    }
    return r <= 0;  // unread data makes the close a reset
  }
  // Hangs up and waits until the session has cleaned up. Checks of removed spools and returned
  // indexes belong after this call, since the server does that work on its own thread after its
  // last reply.
  void Finish() {
    close(fd_);
    fd_ = -1;
    thread_.join();
    // The destructor joins without asking, and joining a finished std::thread object throws, so an
    // empty thread takes its place.
    thread_ = std::thread([] {});
  }

 private:
  int fd_ = -1;
  std::thread thread_;
};

const char *kGreeting = "220 example.com Kelv 1.0 ESMTP server.\r\n";

class SmtpSessionTest : public ::testing::Test {
 protected:
  // Some tests call this again inside their loops to start a case at index 100 with an empty
  // ./temp. Files under ./data are left alone, so a relay.cfg or an alias file written before the
  // loop serves every case, while rootsession changes made before the call are lost.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    std::error_code ec;
    std::filesystem::remove_all("./temp", ec);
    ScratchDir::Folders("./data/user/");
    ScratchDir::Folders("./temp/recv/");
    ScratchDir::Folders("./temp/send/");
    ScratchDir::Folders("./logs/");
    ScratchDir::Folders("./data/return/");
    ScratchDir::Folders("./data/head/");  // laid out with every installation
    MakeAccount("bob");
    MakeAccount("carol");
    // The real delivery and return-queue code runs behind the session, but takes its indexes,
    // locks and pauses from the functions above.
    delivery_env = DeliveryOps{DeliveryCreate, DeliveryRemove, GrantUser, ReleaseUser, NoPause};
    return_env = ReturnQueueOps{DeliveryCreate, DeliveryRemove, GrantMailing, ReleaseMailing};
    // Zero switches off the optional features, such as relaying by login, the size limit and the
    // outlaw test. A test turns on just what it needs, and does so before it opens its Session.
    std::memset(&rootsession, 0, sizeof rootsession);
    std::snprintf(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME, "%s", "example.com");
    rootsession.MAXRECEIVERSMTP = 100;
    // The first try digit of a relayed recipient is 10 - 3 = 7, the digit in front of the
    // addresses in the expected relay heads.
    rootsession.SENDTRYCOUNT = 3;
    rootsession.SOCKETTIMEOUT = 60;
    PROTOCOL = ROLE_SMTP;
    GHOSTID = "";
    NOTIID = "";
    // With KADM switched on, a 554 comes from the checks on host and login and not from the
    // switch.
    KXMULTIADMIN = 1;
    smtp_env = {CountingCreate, CountingRemove, 0};
    g_next_index = 100;
    g_created.clear();
    g_removed.clear();
  }
  void TearDown() override {
    GHOSTID = "";
    NOTIID = "";
    // The server's own operations go back in, so later tests in the same process do not run on
    // these counters.
    delivery_env = ServerDeliveryOps();
    return_env = ServerReturnQueueOps();
  }
  ScratchDir dir_;
  FakeControl control_;  // the account loader's board-group lock
};

struct Exchange {
  const char *send;
  const char *reply;
};

// The steps share one session, so their order is part of the test: each reply depends on the state
// left by the lines before it. A greeting verb inside a transaction does not end it, as the second
// 503 for MAIL shows; RSET does, and DATA is refused again after it.
TEST_F(SmtpSessionTest, EveryVerbInEveryStateAnswersItsExactText) {
  const Exchange steps[] = {
      {"NOOP\r\n", "250 OK. NOOP response.\r\n"},
      {"RCPT TO:<bob@example.com>\r\n", "503 Error. MAIL is required.\r\n"},
      {"DATA\r\n", "503 Error. MAIL and/or RCPT is required.\r\n"},
      {"RSET\r\n", "250 OK. RSET response.\r\n"},
      {"HELO mx.remote.test\r\n", "250 OK. HELO response.\r\n"},
      {"EHLO mx.remote.test\r\n", "250-192.0.2.7 Hello\r\n250 OK. EHLO response.\r\n"},
      {"KELV mx.remote.test\r\n", "250 OK. HELO response.\r\n"},
      {"AUTH LOGIN\r\n", "502 Error. Authrization is not supported.\r\n"},
      {"MAIL TO:<a@remote.test>\r\n", "501 Error. FROM is required.\r\n"},
      {"mail from:<a@remote.test>\r\n", "250 OK. MAIL response.\r\n"},
      {"MAIL FROM:<a@remote.test>\r\n", "503 Error. MAIL is already appeared.\r\n"},
      {"AUTH LOGIN\r\n", "503 Error. RSET is required.\r\n"},
      {"DATA\r\n", "503 Error. MAIL and/or RCPT is required.\r\n"},
      {"RCPT FROM:<bob@example.com>\r\n", "501 Error. TO is required.\r\n"},
      {"RCPT TO:<>\r\n", "501 Error. Email is required.\r\n"},
      {"RCPT TO:<nonsense>\r\n", "553 Error. Invalid Email address format.\r\n"},
      {"RCPT TO:<nobody@example.com>\r\n", "550 Error. User not found.\r\n"},
      {"RCPT TO:<x@remote.test>\r\n", "551 Error. Relay is refused by no auth.\r\n"},
      {"RCPT TO:<bob@example.com>\r\n", "250 OK. RCPT response.\r\n"},
      {"HELO again.remote.test\r\n", "250 OK. HELO response.\r\n"},
      {"MAIL FROM:<a@remote.test>\r\n", "503 Error. MAIL is already appeared.\r\n"},
      {"NOOP\r\n", "250 OK. NOOP response.\r\n"},
      {"KADM\r\n", "554 Error. 192.0.2.7\r\n"},
      {"RSET\r\n", "250 OK. RSET response.\r\n"},
      {"DATA\r\n", "503 Error. MAIL and/or RCPT is required.\r\n"},
      {"QUIT\r\n", "221 OK. QUIT response.\r\n"},
  };
  Session s("192.0.2.7");
  EXPECT_EQ(s.Read(std::strlen(kGreeting)), kGreeting);
  for (const auto &step : steps) {
    EXPECT_EQ(s.Ask(step.send, step.reply), step.reply) << "after " << step.send;
  }
  EXPECT_TRUE(s.Closed());
  s.Finish();
  // RSET discarded the transaction: its spool gone, its index back. No relayed recipient, so no
  // relay spool was ever made.
  EXPECT_EQ(g_created.size(), 1u);
  // MAIL was accepted once, so one index was taken, and RSET gave that one back. The refused MAIL
  // lines took none.
  EXPECT_EQ(g_removed, std::multiset<int32_t>({100}));
  EXPECT_FALSE(ScratchDir::Exists("./temp/recv/" + Num(100) + ".pre"));
  EXPECT_FALSE(ScratchDir::Exists("./temp/send/" + Num(101) + ".eml"));
}

TEST_F(SmtpSessionTest, EhloOffersAuthOnlyWhileRelayIsUsed) {
  // Set before the Session starts, since its thread reads rootsession.
  rootsession.UseRelay = 1;
  Session s("192.0.2.7");
  s.Read(std::strlen(kGreeting));
  const std::string want = "250-192.0.2.7 Hello\r\n250-AUTH LOGIN PLAIN CRAM-MD5\r\n250 OK. EHLO response.\r\n";
  EXPECT_EQ(s.Ask("EHLO x.test\r\n", want), want);
}

TEST_F(SmtpSessionTest, PipelinedBatchIsAnsweredInOrder) {
  Session s("192.0.2.7");
  s.Read(std::strlen(kGreeting));
  // The whole dialogue goes out in one write, message text included. The server has to switch from
  // commands to data at DATA and back after the line with the dot, without losing the bytes it has
  // already read ahead.
  const std::string batch =
      "HELO mx.remote.test\r\nMAIL FROM:<a@remote.test>\r\nRCPT TO:<Bob@Example.com>\r\nRCPT TO:<carol@example.com>\r\n"
      "DATA\r\nSubject: hi\r\n\r\nbody\r\n.\r\nNOOP\r\nQUIT\r\n";
  const std::string want =
      "250 OK. HELO response.\r\n250 OK. MAIL response.\r\n250 OK. RCPT response.\r\n250 OK. RCPT response.\r\n"
      "354 OK. DATA response.\r\n250 OK. End of data.\r\n250 OK. NOOP response.\r\n221 OK. QUIT response.\r\n";
  EXPECT_EQ(s.Ask(batch, want), want);
  EXPECT_TRUE(s.Closed());
}

// The count of unknown commands runs over the whole session: the valid NOOP and HELO between FOO
// and BAR do not reset it. The NOOP after BAR gets no answer, because the session is already over,
// and an empty line counts as an unknown command too.
TEST_F(SmtpSessionTest, UnknownCommandsCloseTheSessionAtTheSecond) {
  struct Case {
    const char *name;
    std::string input;
    std::string want;
  };
  const std::string unknown = "500 Error. Unknown query message.\r\n";
  const Case cases[] = {
      {"two apart", "FOO\r\nNOOP\r\nHELO x.test\r\nBAR\r\nNOOP\r\n",
       unknown + "250 OK. NOOP response.\r\n250 OK. HELO response.\r\n" + unknown},
      {"empty line", "\r\nBAR\r\n", unknown + unknown},
  };
  for (const auto &c : cases) {
    Session s("192.0.2.7");
    s.Read(std::strlen(kGreeting));
    EXPECT_EQ(s.Ask(c.input, c.want), c.want) << c.name;
    EXPECT_TRUE(s.Closed()) << c.name;
  }
}

TEST_F(SmtpSessionTest, OverLongCommandLinesAreRefusedWholeNeverRunInPieces) {
  const std::string tooLong = "500 Error. Line is too long.\r\n";
  const std::string noop = "250 OK. NOOP response.\r\n";
  const std::string rcpt = "RCPT TO:<x@remote.test>";
  struct Case {
    const char *name;
    std::string input;
    std::string want;
  };
  // The lengths sit at the edge of the line buffer. In the last case NOOP and its padding make 4 +
  // 1019 = 1023 bytes, so a reader that cut the line there would find a complete RCPT at the start
  // of the next piece.
  const Case cases[] = {
      // Refused once however long; the line after it is served, and the session stays open.
      {"2,500 bytes", std::string(2500, 'A') + "\r\nNOOP\r\n", tooLong + noop},
      {"exactly the buffer", std::string(1024, 'A') + "\r\nNOOP\r\n", tooLong + noop},
      {"two in a row", std::string(1500, 'A') + "\r\n" + std::string(3000, 'B') + "\r\nNOOP\r\n",
       tooLong + tooLong + noop},
      // A command hidden behind padding never runs: no recipient is taken (RSET would say so).
      {"padded tail", "MAIL FROM:<a@remote.test>\r\nNOOP" + std::string(1019, ' ') + rcpt + "\r\nNOOP\r\n",
       "250 OK. MAIL response.\r\n" + tooLong + noop},
  };
  for (const auto &c : cases) {
    Session s("192.0.2.7");
    s.Read(std::strlen(kGreeting));
    EXPECT_EQ(s.Ask(c.input, c.want), c.want) << c.name;
    // Still open and in step: the next command is answered, and nothing came before its answer.
    EXPECT_EQ(s.Ask("NOOP\r\n", noop), noop) << c.name;
  }
  // A line just under the limit is still one command.
  Session s("192.0.2.7");
  s.Read(std::strlen(kGreeting));
  // With its line end this is 4 + 1017 + 2 = 1023 bytes, which is still accepted as one command.
  const std::string longNoop = "NOOP" + std::string(1017, ' ') + "\r\n";
  EXPECT_EQ(s.Ask(longNoop, noop), noop);
}

TEST_F(SmtpSessionTest, NinthMailIsRefusedAndEveryIndexComesBack) {
  Session s("192.0.2.7");
  s.Read(std::strlen(kGreeting));
  // Each round takes an index at MAIL and gives it back at RSET, so the limit counts mails begun
  // in the session and not mails that are open.
  for (int i = 0; i < 8; i++) {
    const std::string want = "250 OK. MAIL response.\r\n250 OK. RSET response.\r\n";
    ASSERT_EQ(s.Ask("MAIL FROM:<a@remote.test>\r\nRSET\r\n", want), want) << i;
  }
  const std::string deep = "421 Error. This mail looks like a deep multi.\r\n";
  EXPECT_EQ(s.Ask("MAIL FROM:<a@remote.test>\r\n", deep), deep);
  EXPECT_TRUE(s.Closed());
  s.Finish();
  // The ninth MAIL is refused before it takes an index, so 8 were created. The set has 8 members
  // as well, which shows that no index came back twice.
  EXPECT_EQ(g_created.size(), 8u);
  EXPECT_EQ(g_removed.size(), 8u);
  EXPECT_EQ(std::set<int32_t>(g_removed.begin(), g_removed.end()).size(), 8u);
}

TEST_F(SmtpSessionTest, IdleSessionEndsSilentlyAfterTheTimeout) {
  // One second keeps the test short and stays well below the 5 seconds that Closed waits.
  rootsession.SOCKETTIMEOUT = 1;
  Session s("192.0.2.7");
  s.Read(std::strlen(kGreeting));
  s.Send("MAIL FROM:<a@remote.test>\r\n");
  EXPECT_EQ(s.Read(24), "250 OK. MAIL response.\r\n");
  // Closed reports any further byte as a failure, so this also checks that the time-out sends no
  // message.
  EXPECT_TRUE(s.Closed());
  s.Finish();
  // The open transaction was discarded.
  EXPECT_EQ(g_removed, std::multiset<int32_t>({100}));
}

// ---- recipients ----

struct Heads {
  std::string local;
  std::string relay;
};

// Runs MAIL FROM and the RCPT lines, returns the replies and both spool heads as they stand.
std::string RunRecipients(Session &s, const std::string &from, const std::vector<std::string> &rcpts, Heads *heads) {
  // The Session must be new, because the greeting is read here, and its MAIL must be the first
  // since SetUp, because the spool heads are looked up under 100 and 101.
  s.Read(std::strlen(kGreeting));
  std::string replies = s.Ask("MAIL FROM:<" + from + ">\r\n", "250 OK. MAIL response.\r\n");
  // Only the RCPT replies are returned; the answer to MAIL is read to keep the dialogue in step
  // and then dropped.
  replies.clear();
  for (const auto &r : rcpts) {
    s.Send("RCPT TO:<" + r + ">\r\n");
    std::string got = s.Read(5);
    // Every reply of RCPT is one line.
    while (got.size() < 2 || got.substr(got.size() - 2) != "\r\n") {
      // Read one byte at a time, because the length of the reply is not known and reading further
      // would wait the full 5 seconds.
      const std::string more = s.Read(1);
      if (more.empty()) {
        break;
      }
      got += more;
    }
    replies += got;
  }
  // The transaction is still open here, and the heads exist only until it is discarded or ended,
  // so they are read before the caller closes the session.
  heads->local = ScratchDir::Read("./temp/recv/" + Num(100) + ".pre");
  heads->relay = ScratchDir::Read("./temp/send/" + Num(101) + ".pre");
  return replies;
}

// The lines of a spool head after its time line; "(none)" when the spool was never made.
std::string AfterTime(const std::string &head) {
  // The first line holds the time and differs from run to run, so it is cut off. Text without any
  // line end is taken as a spool that was never made.
  const size_t cut = head.find("\r\n");
  return cut == std::string::npos ? "(none)" : head.substr(cut + 2);
}
// What a spool head must hold: no spool at all without a recipient of its kind (local or relayed).
std::string WantRelay(const std::string &from, const std::string &lines) {
  // Serves for the local and the relay head alike: the sender's line, then the recipient lines, or
  // "(none)" when there are no recipients of that kind.
  return lines.empty() ? "(none)" : from + "\r\n" + lines;
}

TEST_F(SmtpSessionTest, RecipientsAreClassifiedIntoTheTwoSpools) {
  ScratchDir::Write("./data/relay.cfg", "198.51.100\r\n");
  ScratchDir::Write("./data/alias@example.com.rep",
                    "; team\r\nbob@example.com\r\nghost@example.com\r\nOut@Remote.test\r\n");
  // The file is a 4-byte head with 1 in its first byte, followed by one pair of 64-byte fields:
  // the virtual address and the account it stands for. Both addresses are 17 characters long and
  // the rest of each field is zero.
  std::string hosts(4, '\0');
  hosts[0] = 1;
  std::string v(64, '\0'), r(64, '\0');
  std::memcpy(&v[0], "sales@example.com", 17);
  std::memcpy(&r[0], "carol@example.com", 17);
  ScratchDir::Write("./data/hosts.data", hosts + v + r);

  const std::string ok = "250 OK. RCPT response.\r\n";
  struct Case {
    const char *name;
    const char *peer;
    const char *ghost;
    std::vector<std::string> rcpts;
    std::string replies;
    std::string local;  // recipient lines of the local head
    std::string relay;  // recipient lines of the relay head
  };
  // The cases cover what decides the spool: an account at our domain goes to the local head in
  // lower case and once, whatever address led to it, while a foreign address goes to the relay
  // head with its spelling kept. In the alias file, the line starting with ";" and the address
  // without an account add no recipient and cause no error.
  const Case cases[] = {
      {"local in upper case is stored lower, once", "192.0.2.7", "", {"BOB@EXAMPLE.COM", "bob@example.com"}, ok + ok,
       "bob@example.com\r\n", ""},
      {"an account by two of its addresses gets one copy", "192.0.2.7", "",
       {"sales@example.com", "Carol@example.com"}, ok + ok, "carol@example.com\r\n", ""},
      {"foreign without permission, session goes on", "192.0.2.7", "", {"x@remote.test", "carol@example.com"},
       "551 Error. Relay is refused by no auth.\r\n" + ok, "carol@example.com\r\n", ""},
      {"relay.cfg client: first try digit 10-SENDTRYCOUNT, case kept", "198.51.100.9", "", {"X@Remote.test"}, ok, "",
       "7X@Remote.test\r\n"},
      {"virtual address", "192.0.2.7", "", {"sales@example.com"}, ok, "carol@example.com\r\n", ""},
      {"catch-all", "192.0.2.7", "carol", {"nobody@example.com"}, ok, "carol@example.com\r\n", ""},
      {"alias file mixing local and foreign", "192.0.2.7", "", {"alias@example.com"}, ok, "bob@example.com\r\n",
       "7Out@Remote.test\r\n"},
  };
  for (const auto &c : cases) {
    // Starts each case again at index 100 with no spools, while the four files written above stay
    // in ./data. GHOSTID is set afterwards because SetUp empties it.
    SetUp();
    GHOSTID = c.ghost;
    Session s(c.peer);
    Heads heads;
    EXPECT_EQ(RunRecipients(s, "a@remote.test", c.rcpts, &heads), c.replies) << c.name;
    EXPECT_EQ(AfterTime(heads.local), WantRelay("a@remote.test", c.local)) << c.name;
    EXPECT_EQ(AfterTime(heads.relay), WantRelay("a@remote.test", c.relay)) << c.name;
  }
}

TEST_F(SmtpSessionTest, MailingListServesOnlyItsOwnerOverALocalConnection) {
  ScratchDir::Write("./data/team@example.com.list", "owner@example.com\r\nbob@example.com\r\nfar@remote.test\r\n");
  // The owner is not among the accounts that SetUp makes, so this entry is laid down for the name
  // by hand.
  ScratchDir::Write("./data/user/owner", "x");
  struct Case {
    const char *name;
    const char *peer;
    const char *from;
    std::string reply;
    std::string local;
    std::string relay;
  };
  // The list is opened only when sender and client address both fit. Otherwise its name is treated
  // like any other address and gets the 550 of an unknown user, so the reply does not tell that a
  // list exists.
  const Case cases[] = {
      {"owner over 127.0.0.1", "127.0.0.1", "owner@example.com", "250 OK. RCPT response.\r\n",
       "owner@example.com\r\nbob@example.com\r\n", "7far@remote.test\r\n"},
      {"another sender: classified normally", "127.0.0.1", "bob@example.com", "550 Error. User not found.\r\n", "", ""},
      {"another address: classified normally", "192.0.2.7", "owner@example.com", "550 Error. User not found.\r\n", "",
       ""},
  };
  for (const auto &c : cases) {
    SetUp();
    Session s(c.peer);
    Heads heads;
    EXPECT_EQ(RunRecipients(s, c.from, {"team@example.com"}, &heads), c.reply) << c.name;
    EXPECT_EQ(AfterTime(heads.local), WantRelay(c.from, c.local)) << c.name;
    EXPECT_EQ(AfterTime(heads.relay), WantRelay(c.from, c.relay)) << c.name;
  }
}

TEST_F(SmtpSessionTest, KelvMakesALocalLoopOnlyFromThisServer) {
  // Both peers may relay, so an ordinary refusal to relay cannot be mistaken for the loop answer:
  // 551 here comes from the loop check alone.
  ScratchDir::Write("./data/relay.cfg", "127.0.0.1\r\n192.0.2.7\r\n");
  const std::string loop = "551 Error. Mail loops back to me by MX problem.\r\n";
  const std::string ok = "250 OK. RCPT response.\r\n";
  struct Case {
    const char *peer;
    const char *name;
    std::string reply;
  };
  // The loop needs two things at once: a KELV name equal to our domain in any case, and a
  // connection from this host. The second and third rows each drop one of them and are served
  // normally.
  const Case cases[] = {
      {"127.0.0.1", "EXAMPLE.COM", loop},
      {"192.0.2.7", "example.com", ok},   // a claimed name from elsewhere is a normal session
      {"127.0.0.1", "other.test", ok},
  };
  for (const auto &c : cases) {
    SetUp();
    Session s(c.peer);
    s.Read(std::strlen(kGreeting));
    const std::string pre = "250 OK. HELO response.\r\n250 OK. MAIL response.\r\n";
    EXPECT_EQ(s.Ask(std::string("KELV ") + c.name + "\r\nMAIL FROM:<a@remote.test>\r\n", pre), pre);
    EXPECT_EQ(s.Ask("RCPT TO:<far@remote.test>\r\n", c.reply), c.reply) << c.peer << " " << c.name;
  }
}

TEST_F(SmtpSessionTest, RecipientsPastTheCapAreRefused) {
  rootsession.MAXRECEIVERSMTP = 2;
  Session s("192.0.2.7");
  Heads heads;
  const std::string ok = "250 OK. RCPT response.\r\n";
  // The third recipient repeats the first and is still refused, so the cap is tested before
  // duplicates are dropped.
  EXPECT_EQ(RunRecipients(s, "a@remote.test", {"bob@example.com", "carol@example.com", "bob@example.com"}, &heads),
            ok + ok + "452 Too many recipients\r\n");
  EXPECT_EQ(heads.local.substr(heads.local.find("\r\n") + 2),
            "a@remote.test\r\nbob@example.com\r\ncarol@example.com\r\n");
  // The session goes on.
  EXPECT_EQ(s.Ask("NOOP\r\n", "250 OK. NOOP response.\r\n"), "250 OK. NOOP response.\r\n");
}

TEST_F(SmtpSessionTest, MailAddsNoticeAndSelfCopyLinesAndBouncesSkipAliases) {
  ScratchDir::Write("./data/relay.cfg", "192.0.2.7\r\n");
  ScratchDir::Write("./data/alias@example.com.rep", "bob@example.com\r\n");
  const std::string ok = "250 OK. RCPT response.\r\n";
  struct Case {
    const char *name;
    const char *notiid;
    int32_t freerelaystore;
    const char *from;
    std::vector<std::string> rcpts;
    std::string replies;
    std::string local;  // the local head after its time line
  };
  // The extra lines are written at MAIL, before any recipient is named: first the sender, then the
  // notice account or the sender's own copy. In the second case the later RCPT for bob finds his
  // line already there and adds no second one.
  const Case cases[] = {
      {"notice account first", "carol", 0, "a@remote.test", {"bob@example.com"}, ok,
       "a@remote.test\r\ncarol@example.com\r\nbob@example.com\r\n"},
      {"self copy covers the sender's own address", "", 1, "Bob@example.com", {"bob@example.com", "carol@example.com"},
       ok + ok, "Bob@example.com\r\nbob@example.com\r\ncarol@example.com\r\n"},
      {"null sender: no alias expansion", "", 0, "", {"alias@example.com"}, "550 Error. User not found.\r\n", "(none)"},
  };
  for (const auto &c : cases) {
    SetUp();
    NOTIID = c.notiid;
    FREERELAYSTORE = c.freerelaystore;
    // Has to follow SetUp, which clears rootsession. It is on in every case, so FREERELAYSTORE is
    // what decides about the self copy.
    rootsession.StoreSelfRelay = 1;
    Session s("192.0.2.7");
    Heads heads;
    EXPECT_EQ(RunRecipients(s, c.from, c.rcpts, &heads), c.replies) << c.name;
    EXPECT_EQ(AfterTime(heads.local), c.local) << c.name;
  }
  // SetUp and TearDown do not touch this setting, so it is put back here for the tests that
  // follow.
  FREERELAYSTORE = 0;
}

TEST_F(SmtpSessionTest, LocalLoopIsAnsweredWithTheLocalSpoolIndex) {
  Session s("127.0.0.1");
  s.Read(std::strlen(kGreeting));
  // After a KELV greeting with our own name from this host, the end of the data is answered with
  // 251 and a number instead of the usual 250. The number is the local spool's index, here 100,
  // the first one the counter gives out.
  const std::string want =
      "250 OK. HELO response.\r\n250 OK. MAIL response.\r\n250 OK. RCPT response.\r\n354 OK. DATA response.\r\n"
      "251 100\r\n";
  EXPECT_EQ(s.Ask("KELV example.com\r\nMAIL FROM:<a@remote.test>\r\nRCPT TO:<bob@example.com>\r\nDATA\r\n"
                  "Subject: loop\r\n\r\n.\r\n",
                  want),
            want);
}

// ---- spool bytes and the end of the data ----

// Compares line by line; the Date line of the trace headers is matched by its pattern.
void ExpectSpool(const std::string &got, const std::vector<std::string> &want, const char *what) {
  // Splits the text at CR LF only. A last piece without a line end is marked, so a spool that
  // stops in the middle of a line cannot equal a wanted one.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < got.size()) {
    const size_t end = got.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(got.substr(at) + "<no CR LF>");
      break;
    }
    lines.push_back(got.substr(at, end - at));
    at = end + 2;
  }
  // An ASSERT, because the loop below indexes lines by the length of want.
  ASSERT_EQ(lines.size(), want.size()) << what << ":\n" << got;
  for (size_t i = 0; i < want.size(); i++) {
    // An entry that begins with "re:" is a pattern that has to match the whole line; the others
    // are compared as they stand.
    if (want[i].rfind("re:", 0) == 0) {
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(want[i].substr(3)))) << what << " line " << i << ": " << lines[i];
    } else {
      EXPECT_EQ(lines[i], want[i]) << what << " line " << i;
    }
  }
}

TEST_F(SmtpSessionTest, BothSpoolHalvesHoldTheMessageInTransmissionForm) {
  ScratchDir::Write("./data/relay.cfg", "192.0.2.7\r\n");
  // The relay half is moved into this queue folder at the end of the data, so the folder has to be
  // there first.
  ScratchDir::Folders("./data/send/");
  Session s("192.0.2.7");
  s.Read(std::strlen(kGreeting));
  const std::string want =
      "250 OK. HELO response.\r\n250 OK. MAIL response.\r\n250 OK. RCPT response.\r\n250 OK. RCPT response.\r\n"
      "354 OK. DATA response.\r\n250 OK. End of data.\r\n";
  EXPECT_EQ(s.Ask("HELO mx.remote.test\r\nMAIL FROM:<a@remote.test>\r\nRCPT TO:<Bob@example.com>\r\n"
                  "RCPT TO:<Far@remote.test>\r\nDATA\r\nSubject: Tea\r\n\r\n..dot line\r\n \r\n.\r\n",
                  want),
            want);
  const std::string date = "re:          \\w{3}, \\d{2} \\w{3} \\d{4} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4}";
  // The head lists the time, the sender and the recipients, and an empty line closes it. The
  // recipient was sent as Bob and is stored as bob.
  ExpectSpool(ScratchDir::Read("./temp/recv/" + Num(100) + ".pre"),
              {"re:\\d{10}", "a@remote.test", "bob@example.com", ""}, "local head");
  // The message is kept as it came over the wire: the doubled dot is not reduced to one, the line
  // with a single blank survives, and the closing dot is part of the file.
  ExpectSpool(ScratchDir::Read("./temp/recv/" + Num(100) + ".eml"),
              {"Return-Path: <a@remote.test>", "Received: from mx.remote.test ([192.0.2.7])",
               "          by example.com (Kelv SMTP Server) with ESMTP id " + Num(100) + ";", date, "Subject: Tea", "",
               "..dot line", " ", "."},
              "local body");
  // The relay half went on into the send queue under its spool's index (101) before the 250; its
  // spool is gone and the index stays with the queued mail.
  EXPECT_FALSE(ScratchDir::Exists("./temp/send/" + Num(101) + ".pre"));
  EXPECT_FALSE(ScratchDir::Exists("./temp/send/" + Num(101) + ".eml"));
  // In the queue the head has gained lines after the empty one, among them the subject. The
  // recipient keeps its spelling behind the try digit 7.
  ExpectSpool(ScratchDir::Read("./data/send/000000/" + Num(101) + ".pre"),
              {"re:\\d{10}", "a@remote.test", "7Far@remote.test", "", "7", "[SubjRTea"}, "relay head");
  // The relay copy differs from the local one in two places: it has no Return-Path line, and its
  // trace header names index 101.
  ExpectSpool(ScratchDir::Read("./data/send/000000/" + Num(101) + ".eml"),
              {"Received: from mx.remote.test ([192.0.2.7])",
               "          by example.com (Kelv SMTP Server) with ESMTP id " + Num(101) + ";", date, "Subject: Tea", "",
               "..dot line", " ", "."},
              "relay body");
  // The local spool stays until the connection closes; then it goes and its index comes back.
  EXPECT_EQ(s.Ask("QUIT\r\n", "221 OK. QUIT response.\r\n"), "221 OK. QUIT response.\r\n");
  s.Finish();
  EXPECT_FALSE(ScratchDir::Exists("./temp/recv/" + Num(100) + ".pre"));
  EXPECT_FALSE(ScratchDir::Exists("./temp/recv/" + Num(100) + ".eml"));
  EXPECT_EQ(g_removed, std::multiset<int32_t>({100}));
}

TEST_F(SmtpSessionTest, SpoolsWithoutRecipientsGoAtDataAndQuitBeforeDataRemovesBoth) {
  Session s("192.0.2.7");
  s.Read(std::strlen(kGreeting));
  const std::string want = "250 OK. MAIL response.\r\n250 OK. RCPT response.\r\n354 OK. DATA response.\r\n";
  EXPECT_EQ(s.Ask("MAIL FROM:<a@remote.test>\r\nRCPT TO:<bob@example.com>\r\nDATA\r\n", want), want);
  // All recipients local: no relay spool was made, no index taken for it.
  EXPECT_FALSE(ScratchDir::Exists("./temp/send/" + Num(101) + ".pre"));
  EXPECT_TRUE(g_removed.empty());
  const std::string next = "250 OK. End of data.\r\n250 OK. MAIL response.\r\n250 OK. RCPT response.\r\n";
  // The dot ends the first mail and the next one starts in the same write. No relay spool took a
  // number, so the second mail's local spool gets 101.
  EXPECT_EQ(s.Ask(".\r\nMAIL FROM:<a@remote.test>\r\nRCPT TO:<carol@example.com>\r\n", next), next);
  EXPECT_TRUE(ScratchDir::Exists("./temp/recv/" + Num(101) + ".pre"));
  // QUIT arrives while the second mail has a recipient but no data, so this spool is discarded by
  // the close and not delivered.
  EXPECT_EQ(s.Ask("QUIT\r\n", "221 OK. QUIT response.\r\n"), "221 OK. QUIT response.\r\n");
  s.Finish();
  for (const char *f : {"recv/0000000100.pre", "recv/0000000100.eml", "recv/0000000101.pre", "recv/0000000101.eml",
                        "send/0000000001.pre", "send/0000000001.eml"}) {
    EXPECT_FALSE(ScratchDir::Exists(std::string("./temp/") + f)) << f;
  }
  // Every index exactly once; none was handed out for a relay spool.
  EXPECT_EQ(g_removed, std::multiset<int32_t>({100, 101}));
  EXPECT_EQ(g_created.size(), 2u);
}

// Declared ahead because the next test needs it and it is defined with the AUTH tests below.
std::string AllLogs();

// A mail with relayed recipients only makes no local spool files: the local index taken at MAIL
// (the one its receive log lines name) goes back at DATA, the relay spool becomes the queue entry.
TEST_F(SmtpSessionTest, RelayedOnlyMailMakesNoLocalSpool) {
  ScratchDir::Write("./data/relay.cfg", "192.0.2.7\r\n");
  ScratchDir::Folders("./data/send/");
  Session s("192.0.2.7");
  s.Read(std::strlen(kGreeting));
  const std::string want = "250 OK. MAIL response.\r\n250 OK. RCPT response.\r\n354 OK. DATA response.\r\n";
  ASSERT_EQ(s.Ask("MAIL FROM:<a@remote.test>\r\nRCPT TO:<far@remote.test>\r\nDATA\r\n", want), want);
  // These checks run right after the 354 reply, so the local index is already back before any of
  // the message text is sent.
  EXPECT_FALSE(ScratchDir::Exists("./temp/recv/" + Num(100) + ".pre"));
  EXPECT_FALSE(ScratchDir::Exists("./temp/recv/" + Num(100) + ".eml"));
  EXPECT_EQ(g_removed, std::multiset<int32_t>({100}));
  const std::string end = "250 OK. End of data.\r\n";
  EXPECT_EQ(s.Ask("Subject: far\r\n\r\nbody\r\n.\r\n", end), end);
  EXPECT_TRUE(ScratchDir::Exists("./data/send/000000/" + Num(101) + ".eml"));
  EXPECT_EQ(s.Ask("QUIT\r\n", "221 OK. QUIT response.\r\n"), "221 OK. QUIT response.\r\n");
  s.Finish();
  // Still only 100 after the session has ended: 101 now belongs to the queued mail and must not be
  // released by the session.
  EXPECT_EQ(g_removed, std::multiset<int32_t>({100}));
  // The log names 100 although the mail is queued under 101, because receive lines use the index
  // taken at MAIL.
  EXPECT_NE(AllLogs().find("RCPT TO (snd:a@remote.test rcv:far@remote.test fn:100)"), std::string::npos);
}

TEST_F(SmtpSessionTest, OnlyCrLfDotCrLfEndsTheData) {
  struct Case {
    const char *name;
    std::string data;
    std::vector<std::string> body;  // after the trace headers
  };
  // A dot line that follows or ends with a bare LF is stored as "..", so it cannot end the message
  // when the spool is sent on, and the MAIL line after it stays text. In the last case 1023 bytes
  // come before the dot, so a reader working in pieces of that size meets it at the start of a
  // piece and must still treat it as the middle of a line.
  const Case cases[] = {
      {"LF.LF is data", "Subject: a\r\n\r\nline1\n.\nMAIL FROM:<evil@remote.test>\r\n.\r\n",
       {"Subject: a", "", "line1", "..", "MAIL FROM:<evil@remote.test>", "."}},
      {"CRLF.LF is data", "Subject: a\r\n\r\nline1\r\n.\nmore\r\n.\r\n", {"Subject: a", "", "line1", "..", "more", "."}},
      {"rest of a long line", "Subject: a\r\n\r\n" + std::string(1023, 'x') + ".\r\nafter\r\n.\r\n",
       {"Subject: a", "", std::string(1023, 'x') + ".", "after", "."}},
  };
  for (const auto &c : cases) {
    SetUp();
    Session s("192.0.2.7");
    s.Read(std::strlen(kGreeting));
    const std::string want = "250 OK. MAIL response.\r\n250 OK. RCPT response.\r\n354 OK. DATA response.\r\n";
    ASSERT_EQ(s.Ask("MAIL FROM:<a@remote.test>\r\nRCPT TO:<bob@example.com>\r\nDATA\r\n", want), want);
    const std::string end = "250 OK. End of data.\r\n";
    EXPECT_EQ(s.Ask(c.data, end), end) << c.name;
    // Exactly one answer: nothing of the data was taken as a command.
    EXPECT_EQ(s.Ask("NOOP\r\n", "250 OK. NOOP response.\r\n"), "250 OK. NOOP response.\r\n") << c.name;
    // The first four lines are trace headers. No greeting verb was sent, so the host is written as
    // unknown; the two lines that carry the server name and the date are not compared here.
    std::vector<std::string> want_body = {"Return-Path: <a@remote.test>", "Received: from unknown ([192.0.2.7])",
                                          "re:.*", "re:.*"};
    want_body.insert(want_body.end(), c.body.begin(), c.body.end());
    ExpectSpool(ScratchDir::Read("./temp/recv/" + Num(100) + ".eml"), want_body, c.name);
  }
}

// Only the local spool's index is granted: FREE has none left for the relay spool.
int32_t OneIndexOnly(int32_t code) { return g_created.empty() ? CountingCreate(code) : -1; }

TEST_F(SmtpSessionTest, RelayedRecipientWithoutASpoolIndexIsRefusedWith451) {
  ScratchDir::Write("./data/relay.cfg", "192.0.2.7\r\n");
  // Changed after SetUp and before the session starts; the next SetUp puts the counting function
  // back.
  smtp_env.create_index = OneIndexOnly;
  Session s("192.0.2.7");
  s.Read(std::strlen(kGreeting));
  // The refusal concerns this one recipient only: the transaction stays open and bob is accepted
  // right after it.
  const std::string want =
      "250 OK. MAIL response.\r\n451 Error. File handle not assigned. Try again.\r\n250 OK. RCPT response.\r\n";
  EXPECT_EQ(s.Ask("MAIL FROM:<a@remote.test>\r\nRCPT TO:<far@remote.test>\r\nRCPT TO:<bob@example.com>\r\n", want),
            want);
  EXPECT_EQ(s.Ask("QUIT\r\n", "221 OK. QUIT response.\r\n"), "221 OK. QUIT response.\r\n");
  s.Finish();
  // The refused request returned -1 without counting, so one index was created and the same one
  // came back.
  EXPECT_EQ(g_created.size(), 1u);
  EXPECT_EQ(g_removed, std::multiset<int32_t>({100}));
}

TEST_F(SmtpSessionTest, OversizeMailIsReadToItsEndAndRefused) {
  rootsession.LimitSize = 100;
  Session s("192.0.2.7");
  s.Read(std::strlen(kGreeting));
  const std::string want = "250 OK. MAIL response.\r\n250 OK. RCPT response.\r\n354 OK. DATA response.\r\n";
  ASSERT_EQ(s.Ask("MAIL FROM:<a@remote.test>\r\nRCPT TO:<bob@example.com>\r\nDATA\r\n", want), want);
  std::string data;
  // 20 lines of 42 bytes make 840 bytes against a limit of 100.
  for (int i = 0; i < 20; i++) {
    data += "0123456789012345678901234567890123456789\r\n";
  }
  const std::string refused = "552 Error. Mail size exceeds the limit.\r\n250 OK. NOOP response.\r\n";
  // The refusal comes only after the closing dot, and the NOOP in the same write is answered next.
  // Had the server stopped reading at the limit, the remaining text would have been taken for
  // commands.
  EXPECT_EQ(s.Ask(data + ".\r\nNOOP\r\n", refused), refused);
  EXPECT_FALSE(ScratchDir::Exists("./temp/recv/" + Num(100) + ".eml"));
  EXPECT_EQ(g_removed, std::multiset<int32_t>({100}));
}

// ---- AUTH ----

// Every log file of the scratch folder, concatenated.
std::string AllLogs() {
  std::string all;
  // The order of a directory listing is not fixed, so the result is good for searching and
  // counting but not for comparing the order of lines in different logs.
  for (const auto &e : std::filesystem::directory_iterator("./logs")) {
    all += ScratchDir::Read("./logs/" + e.path().filename().string());
  }
  return all;
}

int Count(const std::string &text, const std::string &needle) {
  int n = 0;
  // The search goes on one character after each hit, so overlapping hits count as well: "aa" is
  // found twice in "aaa".
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) {
    ++n;
  }
  return n;
}

// The shared slow-down of failed logins runs on a clock that the recorded waits move on.
std::vector<int32_t> g_auth_pauses;
int64_t g_auth_clock_ms = 0;
// Takes the place of the real sleep: it notes the wait and moves the clock on by the same amount,
// so the delay logic sees the time pass while the test does not wait.
void RecordPause(int32_t ms) {
  g_auth_pauses.push_back(ms);
  g_auth_clock_ms += ms;
}
int64_t AuthClock() { return g_auth_clock_ms; }

class SmtpAuthTest : public SmtpSessionTest {
 protected:
  // Adds to the base fixture what logins need: the ./session folder, relaying by login, and the
  // recording clock and sleep. Unlike the base SetUp it must not be repeated inside a test,
  // because a second call would save RecordPause and AuthClock as the functions to restore.
  void SetUp() override {
    SmtpSessionTest::SetUp();
    ScratchDir::Folders("./session/");
    // The base SetUp clears rootsession, so this has to come after it. Without it AUTH is answered
    // with 502.
    rootsession.UseRelay = 1;
    saved_sleep_ = login_delay_sleep;
    saved_clock_ = login_delay_clock_ms;
    login_delay_sleep = RecordPause;
    login_delay_clock_ms = AuthClock;
    g_auth_clock_ms = 1700000000000LL;
    g_auth_pauses.clear();
  }
  // Restores the shared hooks first, then lets the base fixture finish. PROTOCOL goes back because
  // one test switches it to the relay role.
  void TearDown() override {
    login_delay_sleep = saved_sleep_;
    login_delay_clock_ms = saved_clock_;
    PROTOCOL = ROLE_SMTP;
    SmtpSessionTest::TearDown();
  }
 private:
  void (*saved_sleep_)(int32_t) = nullptr;
  int64_t (*saved_clock_)() = nullptr;
};

// A dialogue as a list of lines and exact replies. closes tells the test whether to expect a
// hang-up after the last reply or a session that still answers NOOP.
struct AuthCase {
  const char *name;
  std::vector<Exchange> steps;
  bool closes;  // the last answer ends the session
};

const char *kOk = "235 OK. AUTH response.\r\n";
// The one text used for every failed login, so a client cannot tell an unknown name from a wrong
// password.
const char *kNo = "535 authorization failed.\r\n";
const char *kCancelled = "501 Error. AUTH is cancelled.\r\n";

TEST_F(SmtpAuthTest, DialoguesOfEveryMechanism) {
  // Failed logins end the session, while cancelled dialogues, a missing or unknown mechanism and a
  // wrong state leave it open. The cases share one client address and the failures add up across
  // them, so adding or moving a failing case changes the waits checked at the end.
  const AuthCase cases[] = {
      {"plain with initial response", {{"AUTH PLAIN AGJvYgBwdw==\r\n", kOk}}, false},
      {"login dialogue", {{"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"}, {"Ym9i\r\n", "334 UGFzc3dvcmQ6\r\n"}, {"cHc=\r\n", kOk}}, false},
      // A bare AUTH PLAIN gets an empty challenge; the response follows on the next line.
      {"plain after an empty challenge", {{"auth plain\r\n", "334 \r\n"}, {"AGJvYgBwdw==\r\n", kOk}}, false},
      {"plain response where a name was expected", {{"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"}, {"AGJvYgBwdw==\r\n", kOk}}, false},
      {"login initial response is the name", {{"AUTH LOGIN Ym9i\r\n", "334 UGFzc3dvcmQ6\r\n"}, {"cHc=\r\n", kOk}}, false},
      {"cancelled plain", {{"AUTH PLAIN\r\n", "334 \r\n"}, {"*\r\n", kCancelled}}, false},
      {"cancelled login",
       {{"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"}, {"Ym9i\r\n", "334 UGFzc3dvcmQ6\r\n"}, {"*\r\n", kCancelled}},
       false},
      // An authorisation identity is taken when it names the user itself, in any case.
      {"authorisation identity of the user", {{"AUTH PLAIN Ym9iAGJvYgBwdw==\r\n", kOk}}, false},
      {"authorisation identity in another case", {{"AUTH PLAIN Qk9CAGJvYgBwdw==\r\n", kOk}}, false},
      {"mobile mark and own domain", {{"AUTH PLAIN ACNCb2JAZXhhbXBsZS5jb20AcHc=\r\n", kOk}}, false},
      // An unknown name is asked for its password and refused as a wrong one is.
      {"unknown name at our domain",
       {{"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"}, {"bm9ib2R5QGV4YW1wbGUuY29t\r\n", "334 UGFzc3dvcmQ6\r\n"},
        {"cHc=\r\n", kNo}},
       true},
      {"unknown name without a domain",
       {{"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"}, {"bm9ib2R5\r\n", "334 UGFzc3dvcmQ6\r\n"}, {"cHc=\r\n", kNo}},
       true},
      {"unknown name after the empty challenge", {{"auth plain\r\n", "334 \r\n"}, {"AG5vYm9keQBwdw==\r\n", kNo}}, true},
      {"foreign domain", {{"AUTH PLAIN AGJvYkByZW1vdGUudGVzdABwdw==\r\n", kNo}}, true},
      {"name that is no safe path", {{"AUTH PLAIN AC4uL2JvYgBwdw==\r\n", kNo}}, true},
      {"wrong password", {{"AUTH PLAIN AGJvYgB3cm9uZ3Bhc3M=\r\n", kNo}}, true},
      {"password with the wrong case", {{"AUTH PLAIN AGJvYgBQVw==\r\n", kNo}}, true},
      {"another authorisation identity", {{"AUTH PLAIN Y2Fyb2wAYm9iAHB3\r\n", kNo}}, true},
      {"no plain message", {{"AUTH PLAIN Ym9iIHB3\r\n", kNo}}, true},
      {"empty plain response", {{"AUTH PLAIN\r\n", "334 \r\n"}, {"\r\n", kNo}}, true},
      {"empty name", {{"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"}, {"\r\n", kNo}}, true},
      {"empty password", {{"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"}, {"Ym9i\r\n", "334 UGFzc3dvcmQ6\r\n"}, {"\r\n", kNo}}, true},
      {"no mechanism", {{"AUTH\r\n", "501 Error. Auth-Method is required.\r\n"}}, false},
      {"unknown mechanism", {{"AUTH NTLM\r\n", "501 Error. NTLM is not supported.\r\n"}}, false},
      {"inside a transaction",
       {{"MAIL FROM:<a@remote.test>\r\n", "250 OK. MAIL response.\r\n"}, {"AUTH PLAIN AGJvYgBwdw==\r\n", "503 Error. RSET is required.\r\n"}},
       false},
  };
  for (const auto &c : cases) {
    Session s("192.0.2.7");
    s.Read(std::strlen(kGreeting));
    for (const auto &step : c.steps) {
      EXPECT_EQ(s.Ask(step.send, step.reply), step.reply) << c.name << ": " << step.send;
    }
    if (c.closes) {
      EXPECT_TRUE(s.Closed()) << c.name;
    } else {
      EXPECT_EQ(s.Ask("NOOP\r\n", "250 OK. NOOP response.\r\n"), "250 OK. NOOP response.\r\n") << c.name;
    }
  }
  // No password or PLAIN response reaches a log; every failure is there once per log.
  const std::string logs = AllLogs();
  EXPECT_EQ(logs.find("wrongpass"), std::string::npos);
  EXPECT_EQ(logs.find("AGJvYgB3cm9uZ3Bhc3M"), std::string::npos);
  // (Each line is in the receive log and in the block log.)
  EXPECT_EQ(Count(logs, "Auth required but invalid password. (username:bob bob@example.com password:*)"), 2 * 2);
  EXPECT_EQ(Count(logs, "Auth required but other authorization identity. (username:bob authzid:carol)"), 2);
  EXPECT_EQ(Count(logs, "Auth required but unknown user. (username:nobody@example.com authname:nobody)"), 2);
  // Each failure of this address in a row waited longer than the one before, up to the cap
  // (LOGINFAILDELAYMAX); the successes between them cleared nothing.
  ASSERT_GE(g_auth_pauses.size(), 7u);
  // The wait doubles from 250 ms. After 4000 the next step would be 8000 and is cut to 5000, where
  // it stays.
  EXPECT_EQ(std::vector<int32_t>(g_auth_pauses.begin(), g_auth_pauses.begin() + 7),
            (std::vector<int32_t>{250, 500, 1000, 2000, 4000, 5000, 5000}));
  EXPECT_EQ(g_auth_pauses.back(), 5000);
}

TEST_F(SmtpAuthTest, CramMd5DigestInEitherCase) {
  for (bool upper : {false, true}) {
    Session s("192.0.2.7");
    s.Read(std::strlen(kGreeting));
    s.Send("AUTH CRAM-MD5\r\n");
    // The challenge is different each time, so Ask cannot be used: the fixed prefix is read first
    // and the rest byte by byte up to the line end.
    std::string line = s.Read(4);
    ASSERT_EQ(line, "334 ");
    std::string b64;
    for (std::string c = s.Read(1); !c.empty() && c != "\n"; c = s.Read(1)) {
      if (c != "\r") {
        b64 += c;
      }
    }
    std::string decoded;
    ASSERT_GT(DecodeAuthWord(b64.c_str(), &decoded), 0u);
    // The decoded text is two ten-digit numbers and our domain in angle brackets, so its length is
    // the same every time.
    EXPECT_TRUE(std::regex_match(decoded, std::regex("<\\d{10}\\.\\d{10}@example\\.com>"))) << decoded;
    uint8_t mac[HMAC_MD5_DIGEST_SIZE];
    // The digest is taken over the decoded challenge, brackets included, with the password as the
    // key. The reply is the user name, a blank and the digest in hex, all in Base64.
    hmac_md5(reinterpret_cast<const uint8_t *>(decoded.data()), static_cast<int32_t>(decoded.size()),
             reinterpret_cast<const uint8_t *>("pw"), 2, mac);
    std::string answer = "bob ";
    for (uint8_t b : mac) {
      char hex[3];
      std::snprintf(hex, sizeof hex, upper ? "%02X" : "%02x", b);
      answer += hex;
    }
    char encoded[256];
    ASSERT_NE(Text2Base64(answer.data(), static_cast<int32_t>(answer.size()), encoded, sizeof encoded), nullptr);
    EXPECT_EQ(s.Ask(std::string(encoded) + "\r\n", kOk), kOk);
    // A wrong digest fails.
    answer.back() = answer.back() == '0' ? '1' : '0';
    ASSERT_NE(Text2Base64(answer.data(), static_cast<int32_t>(answer.size()), encoded, sizeof encoded), nullptr);
    EXPECT_EQ(s.Ask("AUTH CRAM-MD5\r\n", "334 ").substr(0, 4), "334 ");
    // Skips the rest of the second challenge. It is as long as the first one, plus 2 bytes for CR
    // LF, so nothing is left over to mix with the next reply.
    s.Read(b64.size() + 2);
    EXPECT_EQ(s.Ask(std::string(encoded) + "\r\n", kNo), kNo);
    EXPECT_TRUE(s.Closed());
  }
}


// ---- KADM ----

// KADM adds the client address only when switched on, from this host or a remote.cfg host, and
// within a session authenticated as the administrator's account (bob here).
TEST_F(SmtpAuthTest, KadmNeedsTheAdministratorsSessionFromATrustedHost) {
  // Makes bob the administrator's account; carol can log in but is not the administrator.
  std::snprintf(rootsession.ID, sizeof rootsession.ID, "%s", "bob");
  const char *kBob = "AUTH PLAIN AGJvYgBwdw==\r\n";
  const char *kCarol = "AUTH PLAIN AGNhcm9sAHB3\r\n";
  // Each of the four refused rows lacks one condition and meets the others: the switch, the login,
  // the right account or the listed host. The list must then be unchanged, while an accepted row
  // adds the client's address at its end.
  struct Case {
    const char *label;
    int32_t on;
    const char *peer;
    const char *auth;  // null: no AUTH
    const char *want;
    const char *list;  // multiadmin.dat afterwards
  } cases[] = {
      {"off", 0, "127.0.0.1", kBob, "554", "10.0.0.1\r\n"},
      {"no AUTH", 1, "127.0.0.1", nullptr, "554", "10.0.0.1\r\n"},
      {"another account", 1, "127.0.0.1", kCarol, "554", "10.0.0.1\r\n"},
      {"host not in remote.cfg", 1, "192.0.2.9", kBob, "554", "10.0.0.1\r\n"},
      {"this host", 1, "127.0.0.1", kBob, "250", "10.0.0.1\r\n127.0.0.1\r\n"},
      {"remote.cfg host", 1, "192.0.2.7", kBob, "250", "10.0.0.1\r\n192.0.2.7\r\n"},
  };
  ScratchDir::Write("./data/remote.cfg", "192.0.2.7\r\n");
  for (const auto &c : cases) {
    KXMULTIADMIN = c.on;
    // Written afresh for every row, since an address added by an earlier row would be refused as
    // already listed.
    ScratchDir::Write("./data/multiadmin.dat", "10.0.0.1\r\n");
    {
      // The inner block ends the session and joins its thread before the list is read below.
      Session s(c.peer);
      s.Read(std::strlen(kGreeting));
      if (c.auth != nullptr) {
        EXPECT_EQ(s.Ask(c.auth, kOk), kOk) << c.label;
      }
      const std::string reply = std::string(c.want) + (c.want[0] == '2' ? " OK. " : " Error. ") + c.peer + "\r\n";
      EXPECT_EQ(s.Ask("KADM\r\n", reply), reply) << c.label;
      if (c.want[0] == '2') {
        // Already listed: refused.
        const std::string again = std::string("554 Error. ") + c.peer + "\r\n";
        EXPECT_EQ(s.Ask("KADM\r\n", again), again) << c.label;
      }
    }
    EXPECT_EQ(ScratchDir::Read("./data/multiadmin.dat"), c.list) << c.label;
  }
  // A list that cannot be written is answered as a failure.
  KXMULTIADMIN = 1;
  ScratchDir::Write("./data/multiadmin.dat", "10.0.0.1\r\n");
  // A folder occupies the name under which the new list is prepared, so writing fails although
  // every other condition is met. The old list must come through unchanged.
  ScratchDir::Folders("./data/multiadmin.dat.tmp/");
  {
    Session s("127.0.0.1");
    s.Read(std::strlen(kGreeting));
    EXPECT_EQ(s.Ask(kBob, kOk), kOk);
    EXPECT_EQ(s.Ask("KADM\r\n", "554 Error. 127.0.0.1\r\n"), "554 Error. 127.0.0.1\r\n");
  }
  EXPECT_EQ(ScratchDir::Read("./data/multiadmin.dat"), "10.0.0.1\r\n");
  std::filesystem::remove("./data/multiadmin.dat.tmp");
}

TEST_F(SmtpAuthTest, SettingsAndAccountStatesDecide) {
  MakeAccount("dora", 2);           // a state in which logins are refused
  MakeAccount("erin", 0, 1);        // may relay while only flagged accounts may
  const std::string bob = "AUTH PLAIN AGJvYgBwdw==\r\n";    // bob / pw
  const std::string dora = "AUTH PLAIN AGRvcmEAcHc=\r\n";   // dora / pw
  const std::string erin = "AUTH PLAIN AGVyaW4AcHc=\r\n";   // erin / pw
  struct Case {
    int8_t userelay;
    std::string send;
    const char *reply;
    bool closes;
  } cases[] = {
      {0, bob, "502 Error. Authrization is not supported.\r\n", false},
      {1, dora, kNo, true},
      {2, bob, kNo, true},
      {2, erin, kOk, false},
      {1, bob, kOk, false},
  };
  // UseRelay 0 turns AUTH off without ending the session, 1 admits any account that may log in,
  // and 2 admits only accounts with their own relay flag: bob is refused there and erin is not.
  for (const auto &c : cases) {
    rootsession.UseRelay = c.userelay;
    Session s("192.0.2.8");
    s.Read(std::strlen(kGreeting));
    // The AUTH line is offered for 1 and 2 alike. The greeting cannot know yet whether the account
    // will be flagged.
    const std::string ehlo = c.userelay ? "250-192.0.2.8 Hello\r\n250-AUTH LOGIN PLAIN CRAM-MD5\r\n250 OK. EHLO response.\r\n"
                                        : "250-192.0.2.8 Hello\r\n250 OK. EHLO response.\r\n";
    EXPECT_EQ(s.Ask("EHLO x.test\r\n", ehlo), ehlo);
    EXPECT_EQ(s.Ask(c.send, c.reply), c.reply) << c.send << " UseRelay " << int(c.userelay);
    if (c.closes) {
      EXPECT_TRUE(s.Closed());
    }
  }
  EXPECT_NE(AllLogs().find("R(192.0.2.8): Auth required but invalid user. (username:dora dora@example.com)"),
            std::string::npos);
  EXPECT_NE(AllLogs().find("R(192.0.2.8): Auth required but disallowed user. (username:bob bob@example.com)"),
            std::string::npos);
  EXPECT_NE(AllLogs().find("R(192.0.2.8): Auth required but not supported."), std::string::npos);
  // The success cleared the address's failures.
  EXPECT_FALSE(ScratchDir::Exists("./session/192.0.2.8.auth"));
}

TEST_F(SmtpAuthTest, RelayRoleNeedsAuthAndAuthenticatedSessionsRelay) {
  // In this role a session must log in before MAIL, and a MAIL without it ends the connection,
  // unlike the 503 replies in the SMTP role.
  PROTOCOL = ROLE_RELAY;
  {
    Session s("192.0.2.9");
    s.Read(std::strlen(kGreeting));
    EXPECT_EQ(s.Ask("MAIL FROM:<bob@example.com>\r\n", "503 Error. AUTH is required.\r\n"),
              "503 Error. AUTH is required.\r\n");
    EXPECT_TRUE(s.Closed());
  }
  rootsession.StoreSelfRelay = 1;
  std::filesystem::create_directories("./data/send/000000");
  {
    // An envelope sender every authenticated account may name.
    FILE *f = std::fopen("./data/authsender.cfg", "w");
    ASSERT_NE(f, nullptr);
    std::fputs("carol@example.com\n", f);
    std::fclose(f);
  }
  Session s("192.0.2.9");
  s.Read(std::strlen(kGreeting));
  EXPECT_EQ(s.Ask("AUTH PLAIN AGJvYgBwdw==\r\n", kOk), kOk);
  // The envelope sender names someone else: the copy still goes to the account that logged in.
  const std::string want = "250 OK. MAIL response.\r\n250 OK. RCPT response.\r\n354 OK. DATA response.\r\n"
                           "250 OK. End of data.\r\n";
  // bob is logged in and names carol as the sender, which is accepted because the file above lists
  // her address.
  EXPECT_EQ(s.Ask("MAIL FROM:<carol@example.com>\r\nRCPT TO:<far@remote.test>\r\nDATA\r\n"
                  "From: carol@example.com\r\nSubject: out\r\n\r\nbody\r\n.\r\n",
                  want),
            want);
  EXPECT_EQ(s.Ask("QUIT\r\n", "221 OK. QUIT response.\r\n"), "221 OK. QUIT response.\r\n");
  s.Finish();
  // The relayed recipient is queued for the SEND role under its spool's index.
  EXPECT_NE(ScratchDir::Read("./data/send/000000/" + Num(101) + ".pre").find("far@remote.test\r\n"),
            std::string::npos);
  EXPECT_NE(AllLogs().find("Auth is accepted. (username:bob bob@example.com)"), std::string::npos);
}

TEST_F(SmtpAuthTest, RelayJunkLevelChecksTheSenderAtData) {
  struct Case {
    int8_t level;
    const char *from;
    const char *data_reply;
  } cases[] = {
      {2, "<carol@example.com>", "421 Error. Relay is refused by invalid sender.\r\n"},
      {2, "<Bob@Example.com>", "354 OK. DATA response.\r\n"},
      {2, "<>", "354 OK. DATA response.\r\n"},
      {1, "<>", "421 Error. Relay is refused by no sender.\r\n"},
      {1, "<carol@example.com>", "354 OK. DATA response.\r\n"},
      {3, "<carol@example.com>", "421 Error. Relay is refused by invalid sender.\r\n"},
  };
  {
    // Another address than the account's is refused at MAIL unless data/authsender.cfg names it.
    Session s("192.0.2.10");
    s.Read(std::strlen(kGreeting));
    EXPECT_EQ(s.Ask("AUTH PLAIN AGJvYgBwdw==\r\n", kOk), kOk);
    const char *refused = "553 Error. Sender is not an address of the authenticated account.\r\n";
    EXPECT_EQ(s.Ask("MAIL FROM:<carol@example.com>\r\n", refused), refused);
    FILE *f = std::fopen("./data/authsender.cfg", "w");
    ASSERT_NE(f, nullptr);
    // A bare domain covers every address in it, where the test before listed a full address. The
    // file is picked up by the next MAIL of the same session, so it is not read once at login. It
    // stays for the loop below, which needs carol to get past MAIL.
    std::fputs("example.com\n", f);
    std::fclose(f);
    EXPECT_EQ(s.Ask("MAIL FROM:<carol@example.com>\r\n", "250 OK. MAIL response.\r\n"),
              "250 OK. MAIL response.\r\n");
  }
  for (const auto &c : cases) {
    rootsession.RelayJunkLevel = c.level;
    Session s("192.0.2.10");
    s.Read(std::strlen(kGreeting));
    EXPECT_EQ(s.Ask("AUTH PLAIN AGJvYgBwdw==\r\n", kOk), kOk);
    const std::string want = "250 OK. MAIL response.\r\n250 OK. RCPT response.\r\n";
    EXPECT_EQ(s.Ask(std::string("MAIL FROM:") + c.from + "\r\nRCPT TO:<far@remote.test>\r\n", want), want);
    EXPECT_EQ(s.Ask("DATA\r\n", c.data_reply), c.data_reply) << int(c.level) << c.from;
    // A refusal closes the connection. After a 354 the Session is dropped in the middle of the
    // data, which ends that mail.
    if (c.data_reply[0] == '4') {
      EXPECT_TRUE(s.Closed());
    }
  }
}


// With no DNS answer at all, the address stage no longer vouches for the sender: the outlaw test
// runs every stage and marks (here refuses) the sender whatever OutlawLevel says.
TEST_F(SmtpSessionTest, AnAnswerThatNeverComesIsNoPass) {
  // The name servers and the wait are not reset by the fixture, so they are saved here and put
  // back at the end. The rootsession fields need no such care, as SetUp clears them.
  const char *saved = DNS1;
  const char *saved2 = DNS2;
  DNS1 = "127.201.7.9";  // nobody answers there
  DNS2 = "127.201.7.9";
  // Shortens the wait for each unanswered query, so three sessions without any DNS answer finish
  // quickly.
  outlaw_dns_wait_ms = 100;
  rootsession.BlockOutlaw = 1;
  rootsession.PRESPF = 1;
  rootsession.OutlawTryCount = 1;
  // The same refusal, down to the client address in its text, is expected at every level, and the
  // connection closes after it.
  for (int8_t level : {0, 1, 2}) {
    rootsession.OutlawLevel = level;
    Session s("192.0.2.30");
    s.Read(std::strlen(kGreeting));
    const std::string want =
        "421 Error. This mail is denied with SPF problem. SPF not found for the sender domain or mismatch with "
        "sender IP 192.0.2.30. Request to the server administrator to set SPF-TXT record in the DNS for the sender "
        "domain.\r\n";
    EXPECT_EQ(s.Ask("MAIL FROM:<a@remote.test>\r\n", want), want) << int(level);
    EXPECT_TRUE(s.Closed());
  }
  DNS1 = saved;
  DNS2 = saved2;
  outlaw_dns_wait_ms = OUTLAW_DNS_WAIT_MS;
}

}  // namespace
