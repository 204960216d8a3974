// The mail import from an old POP3 server, apart from the mailbox: the settings file's lines and
// the save's text, the login name, and the POP3 dialogue against scripted server bytes (what the
// client sends, where a message ends, what a refusal or a cut transfer gives).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "old_server_import.h"
#include "old_server_session.h"

namespace {

// Checks the settings text in both directions, the login name, and whole POP3 sessions. For a
// session, Talk queues all server replies on a socket pair, runs the client against them, then
// collects the bytes the client sent. The store callbacks record messages in an ImportRun, whose
// verdict decides what the session may do with each stored message. Since replies are queued
// beforehand, each script must list them in the order the client asks.
TEST(ExtPopSettings, Lines) {
  struct Case {
    const char *name;
    std::string text;
    std::string server;
    int32_t port, keep, addrlogin;
  } cases[] = {
      {"no file", "", "127.0.0.1", 110, 1, 0},
      {"all four", "old.example\r\n995\r\n0\r\n1\r\n", "old.example", 995, 0, 1},
      {"port with letters", "h\n995abc\n1\n0\n", "h", 995, 1, 0},
      {"port out of range", "h\r\n70000\r\n", "h", 110, 1, 0},
      {"port zero", "h\r\n0\r\n", "h", 110, 1, 0},
      {"empty server, blanks cut", " \t\r\n25 \r\n", "127.0.0.1", 25, 1, 0},
      {"long server", std::string(40, 's') + "\r\n", std::string(31, 's'), 110, 1, 0},
      {"flags not numbers", "h\r\n110\r\nyes\r\nno\r\n", "h", 110, 0, 0},
  };
  // Each line falls back on its own: ports 0 and 70000 become 110 while the server name stays.
  // Letters after the digits are dropped, so "995abc" is 995, and a server name is cut to 31
  // characters. A missing keep line means 1, but a line that is no number means 0.
  for (const Case &c : cases) {
    const ExtPopSettings s = ParseExtPopSettings(c.text);
    EXPECT_EQ(s.server, c.server) << c.name;
    EXPECT_EQ(s.port, c.port) << c.name;
    EXPECT_EQ(s.keep, c.keep) << c.name;
    EXPECT_EQ(s.addrlogin, c.addrlogin) << c.name;
  }
}

TEST(ExtPopSettings, SaveText) {
  // The port text is written as given when its leading number is in range; the parser drops the
  // letters later. 70000 is replaced by 110 instead.
  EXPECT_EQ(ExtPopFileText("old.example", "995abc", true, false), "old.example\r\n995abc\r\n1\r\n0\r\n");
  EXPECT_EQ(ExtPopFileText(nullptr, nullptr, false, true), "127.0.0.1\r\n110\r\n0\r\n1\r\n");
  EXPECT_EQ(ExtPopFileText(std::string(40, 'x').c_str(), "70000", false, false),
            std::string(31, 'x') + "\r\n110\r\n0\r\n0\r\n");
  // A value never becomes a line of its own.
  EXPECT_EQ(ExtPopFileText("a\r\n1", "26\n0", false, false), "a\r\n26\r\n0\r\n0\r\n");
}

TEST(OldServerUser, Forms) {
  // The last argument picks the form: 0 is the bare name, 1 adds the domain, or the main domain if
  // that is empty, and 2 takes the second argument as the whole login.
  EXPECT_EQ(OldServerUser("ann", "old.test", "main.test", 0), "ann");
  EXPECT_EQ(OldServerUser("ann", "old.test", "main.test", 1), "ann@old.test");
  EXPECT_EQ(OldServerUser("ann", "", "main.test", 1), "ann@main.test");
  EXPECT_EQ(OldServerUser("ann", "anna@else.test", "main.test", 2), "anna@else.test");
}

// Reaches the callbacks through store.ctx; verdict is what the end callback answers for a complete
// message.
struct ImportRun {
  std::vector<std::string> bodies;
  std::string current;
  int broken = 0;
  OldServerVerdict verdict = OSV_STORED;
};

OldServerOutcome Talk(const std::string &server, ImportRun *run, std::string *sent, int32_t keep = 1) {
  int sv[2];
  EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  // Nothing reads yet, so the whole script must fit in the socket buffer or this write would
  // block.
  EXPECT_EQ(static_cast<ssize_t>(server.size()), write(sv[0], server.data(), server.size()));
  (void)shutdown(sv[0], SHUT_WR);
  POPSTRUCT p;
  p.sock = sv[1];
  p.sleeptime = 1;
  OldServerLogin login;
  login.user = "ann";
  login.password = "Pw-secret1";
  // Message numbers 1 to 3 are tried, and a refused number uses up one of them.
  login.maxmails = 3;
  login.keep = keep;
  OldServerStore store;
  store.ctx = run;
  store.begin = [](void *c, int32_t) {
    static_cast<ImportRun *>(c)->current.clear();
    return 1;
  };
  store.line = [](void *c, const char *s, long len) { static_cast<ImportRun *>(c)->current.append(s, static_cast<size_t>(len)); };
  store.end = [](void *c, int32_t, int broken) {
    ImportRun *r = static_cast<ImportRun *>(c);
    r->broken += broken;
    if (broken) {
      return OSV_STOP_QUIT;
    }
    r->bodies.push_back(r->current);
    return r->verdict;
  };
  const OldServerOutcome out = RunOldServerSession(&p, login, store);
  // Closing the client's end first lets the read loop below reach end of stream instead of
  // waiting.
  close(sv[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(sv[0], buf, sizeof buf)) > 0) {
    sent->append(buf, static_cast<size_t>(n));
  }
  close(sv[0]);
  return out;
}

// Replies to the connection, USER and PASS, in that order.
const std::string kLogin = "+OK hi\r\n+OK\r\n+OK\r\n";

TEST(OldServerSession, MessagesEndOnlyAtAWholeDotLine) {
  // The line is longer than 4096 bytes and ends in a dot, so a reader taking it in pieces could
  // see ".\r\n" alone and must not take that for the end.
  const std::string longline = std::string(4096, 'a') + ".\r\n";
  const std::string m1 = "Subject: one\r\n\r\n..x\r\n" + longline + ".\r\n";
  const std::string m3 = "Subject: three\r\n\r\nbody\r\n.\r\n";
  ImportRun run;
  std::string sent;
  const OldServerOutcome out =
      Talk(kLogin + "+OK 1 5000\r\n+OK\r\n" + m1 + "-ERR no such message\r\n+OK 3 30\r\n+OK\r\n" + m3 + "+OK bye\r\n",
           &run, &sent);
  EXPECT_EQ(out.failure, OSF_NONE);
  EXPECT_EQ(out.count, 2);
  EXPECT_TRUE(out.quit);
  ASSERT_EQ(run.bodies.size(), 2u);
  // The body arrives as sent: "..x" keeps its doubled dot and the end line is included.
  EXPECT_EQ(run.bodies[0], m1);
  EXPECT_EQ(run.bodies[1], m3);
  EXPECT_EQ(sent, "USER ann\r\nPASS Pw-secret1\r\nLIST 1\r\nRETR 1\r\nLIST 2\r\nLIST 3\r\nRETR 3\r\nQUIT\r\n");
}

TEST(OldServerSession, DeleteOnlyWhatIsStoredDurably) {
  const std::string m = "Subject: m\r\n\r\nx\r\n.\r\n";
  for (OldServerVerdict v : {OSV_STORED, OSV_STORED_KEEP, OSV_PASSED}) {
    ImportRun run;
    run.verdict = v;
    std::string sent;
    // With DELE, the +OK after the message answers it. Without DELE, that +OK falls to LIST 2, and
    // the refusals behind it still keep a second message from being counted.
    const OldServerOutcome out = Talk(kLogin + "+OK 1 1\r\n+OK\r\n" + m + "+OK\r\n-ERR\r\n-ERR\r\n+OK\r\n", &run, &sent, 0);
    EXPECT_EQ(sent.find("DELE 1") != std::string::npos, v == OSV_STORED) << v;
    EXPECT_EQ(out.count, v == OSV_PASSED ? 0 : 1) << v;
  }
}

TEST(OldServerSession, RefusalsAndACutTransfer) {
  struct Case {
    const char *name;
    std::string server;
    int32_t failure;
  } cases[] = {
      {"silent", "", OSF_GREETING},
      {"greeting refused", "-ERR busy\r\n", OSF_GREETING},
      {"user refused", "+OK\r\n-ERR who\r\n", OSF_USER},
      {"password refused", "+OK\r\n+OK\r\n-ERR no\r\n", OSF_PASS},
  };
  for (const Case &c : cases) {
    ImportRun run;
    std::string sent;
    const OldServerOutcome out = Talk(c.server, &run, &sent);
    EXPECT_EQ(out.failure, c.failure) << c.name;
    EXPECT_EQ(out.count, 0) << c.name;
    // The reply text kept for a failure must not carry the password.
    EXPECT_EQ(out.reply.find("Pw-secret1"), std::string::npos) << c.name;
  }
  ImportRun run;
  std::string sent;
  // The stream ends inside a line, so the end callback gets broken = 1 and the partial body is not
  // kept.
  const OldServerOutcome out = Talk(kLogin + "+OK 1 9\r\n+OK\r\nSubject: cut\r\n\r\nhalf a li", &run, &sent);
  EXPECT_EQ(run.broken, 1);
  EXPECT_TRUE(run.bodies.empty());
  EXPECT_EQ(out.count, 0);
  EXPECT_TRUE(out.quit);
}

}  // namespace
