// The POP3 engine run in a forked child over a socket pair, against accounts written into a
// scratch folder: what the maildrop offers, what reaches the mailbox at the end of a session, and
// the streams of RETR and TOP. A stand-in control service answers the lock and index requests.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines.h"
#include "config.h"
#include "pop3_maildrop.h"
#include "pop3_server.h"
#include "rootsession.h"
#include "mailbox_session_fixture.h"
#include "scratch_dir.h"
#include "sockets.h"
#include "user_store.h"

namespace {

using namespace mailbox_fixture;

class Pop3Session : public MailboxSession {
 protected:
  void Engine() override { RealPOP3Core(); }
  Client *Login(const char *id = "kim", const char *pw = "pw") {
    Client *c = Connect();
    EXPECT_EQ("+OK please give me password\r\n", c->Cmd(std::string("USER ") + id));
    EXPECT_EQ("+OK maildrop locked and ready\r\n", c->Cmd(std::string("PASS ") + pw));
    return c;
  }
  void Quit() {
    EXPECT_EQ("+OK goodbye\r\n", client_->Cmd("QUIT"));
    Finish();
  }
};

const std::string kPlain = "Subject: a\r\n\r\nline\r\n";  // no end-of-data line: only ".\r\n" follows
const std::string kDotted = "Subject: b\r\n\r\n..dot\r\n.\r\n";

TEST_F(Pop3Session, MaildropOffersNewestFirstWithTheFiveByteRule) {
  AddUser("kim", "pw",
          {{10, 1000, kDotted}, {11, 1001, kPlain, 2, 2},  // a sent copy
           {12, 1002, ""},                                  // body missing
           {13, 1003, "abc"},                               // body too small
           {14, 1004, kPlain, 6}, {15, 1005, kPlain}},
          [](USERDATA *ud) {
            ud->section200head.AtomNum = 6;  // a sixth folder that blocks transfer
            ud->section200[5].BlockTransfer = 1;
          });
  Client *c = Connect();
  EXPECT_EQ("+OK Hello. a.test Kelv 1.0 POP3 server.\r\n", greeting_);
  c->Cmd("USER kim");
  ASSERT_EQ("+OK maildrop locked and ready\r\n", c->Cmd("PASS pw"));
  const int32_t plain = static_cast<int32_t>(kPlain.size());
  const int32_t dotted = static_cast<int32_t>(kDotted.size()) - 3;  // its end-of-data line is the terminator
  const int32_t dottedMail = dotted - 1;  // the size counts the line "..dot" as the mail's ".dot"
  EXPECT_EQ("+OK 2 " + std::to_string(plain + dottedMail) + "\r\n", c->Cmd("STAT"));
  EXPECT_EQ("+OK\r\n1 " + std::to_string(plain) + "\r\n2 " + std::to_string(dottedMail) + "\r\n.\r\n",
            c->Multi("LIST"));
  // The identifiers keep the stored size.
  EXPECT_EQ("+OK\r\n1 1005.15." + std::to_string(plain) + "\r\n2 1000.10." + std::to_string(dotted) + "\r\n.\r\n",
            c->Multi("UIDL"));
  EXPECT_EQ("+OK 0\r\n", c->Cmd("LAST"));
  // Bodies go out unchanged; one without the end-of-data line gets it appended.
  EXPECT_EQ("+OK " + std::to_string(dottedMail) + " octets\r\n" + kDotted, c->Multi("RETR 2"));
  EXPECT_EQ("+OK " + std::to_string(plain) + " octets\r\n" + kPlain + ".\r\n", c->Multi("RETR 1"));
  EXPECT_EQ("+OK 2\r\n", c->Cmd("LAST"));
  Quit();
}

TEST_F(Pop3Session, EndOfSessionDeletesMarkedMailsAndMarksRetrievedOnes) {
  AddUser("kim", "pw", {{20, 2000, kPlain}, {21, 2001, kPlain}, {22, 2002, kPlain}});
  Client *c = Login();
  c->Multi("RETR 1");  // mail 22
  EXPECT_EQ("+OK message 3 deleted\r\n", c->Cmd("DELE 3"));
  EXPECT_EQ("-ERR message 3 is already deleted\r\n", c->Cmd("DELE 3"));
  // A marked mail is still counted, listed and sent.
  EXPECT_EQ("+OK 3 " + std::to_string(3 * (kPlain.size())) + "\r\n", c->Cmd("STAT"));
  EXPECT_NE(std::string::npos, c->Multi("RETR 3").find("line"));
  Quit();
  std::vector<SECTION800> idx = Index("kim");
  ASSERT_EQ(2u, idx.size());
  EXPECT_EQ(21, idx[0].fnsector);
  EXPECT_EQ(22, idx[1].fnsector);
  EXPECT_FALSE(ScratchDir::Exists(EmlPath("kim", 20)));
  EXPECT_TRUE(ScratchDir::Exists(EmlPath("kim", 21)));
  // A session that deleted something leaves its retrieved mails unmarked.
  EXPECT_EQ(0, idx[1].ReadMail);
  EXPECT_EQ(0, idx[1].CheckTime);

  // A session that deletes nothing marks them downloaded; sharing off then hides them.
  const int32_t before = static_cast<int32_t>(time(nullptr));
  c = Login();
  c->Multi("RETR 1");
  Quit();
  idx = Index("kim");
  ASSERT_EQ(2u, idx.size());
  EXPECT_EQ(6, idx[1].ReadMail);
  EXPECT_GE(idx[1].CheckTime, before);
  EXPECT_EQ(0, idx[0].ReadMail);
  rootsession.SharePOP3 = 0;
  c = Login();
  EXPECT_EQ("+OK\r\n1 " + std::to_string(kPlain.size()) + "\r\n.\r\n", c->Multi("LIST"));
  Quit();
}

TEST_F(Pop3Session, QuitIsAnsweredOnceTheChangesAreStored) {
  AddUser("kim", "pw", {{40, 4000, kPlain}, {41, 4001, kPlain}});
  Client *c = Login();
  EXPECT_EQ("+OK message 1 deleted\r\n", c->Cmd("DELE 1"));
  // The answer comes after the end-of-session work: the index and the body are already updated.
  EXPECT_EQ("+OK goodbye\r\n", c->Cmd("QUIT"));
  std::vector<SECTION800> idx = Index("kim");
  ASSERT_EQ(1u, idx.size());
  EXPECT_EQ(40, idx[0].fnsector);
  EXPECT_FALSE(ScratchDir::Exists(EmlPath("kim", 41)));
  EXPECT_FALSE(ScratchDir::Exists("data/userd/kim/800.sec.new")) << "no temporary file is left";
  Finish();
}

TEST_F(Pop3Session, OverLongLinesAreRefusedWhole) {
  AddUser("kim", "pw", {{50, 5000, kPlain}});
  Client *c = Connect();
  // The hidden USER never runs: PASS is still out of order afterwards.
  EXPECT_EQ("-ERR line is too long\r\n", c->Cmd("NOOP" + std::string(1020, ' ') + "USER kim"));
  EXPECT_EQ("-ERR PASS must use AUTHORIZATION state before USER\r\n", c->Cmd("PASS pw"));
  EXPECT_EQ("+OK\r\n", c->Cmd("NOOP"));
  EXPECT_EQ("+OK goodbye\r\n", c->Cmd("QUIT"));
  Finish();
}

TEST_F(Pop3Session, PassTakesTheRestOfTheLine) {
  AddUser("sp", " a b\"c\\d:<x>; ", {});
  const struct {
    std::string pass;
    std::string want;
  } cases[] = {
      {"PASS  a b\"c\\d:<x>; ", "+OK maildrop locked and ready\r\n"},
      {"PASS\t a b\"c\\d:<x>; ", "+OK maildrop locked and ready\r\n"},
      {"PASS a b\"c\\d:<x>;", "-ERR invalid password\r\n"},  // the blanks count, leading and trailing
      {"PASS  a", "-ERR invalid password\r\n"},
      {"PASS ", "-ERR Password is must exist\r\n"},
  };
  for (const auto &k : cases) {
    Client *c = Connect();
    EXPECT_EQ("+OK please give me password\r\n", c->Cmd("USER sp"));
    EXPECT_EQ(k.want, c->Cmd(k.pass)) << k.pass;
    Finish();
  }
}

TEST_F(Pop3Session, ResetNoopAndDroppedConnection) {
  AddUser("kim", "pw", {{30, 3000, kPlain}, {31, 3001, kPlain}});
  // DELE, RSET, QUIT removes nothing.
  Client *c = Login();
  c->Cmd("DELE 1");
  EXPECT_EQ("+OK maildrop has 2 messages (" + std::to_string(2 * (kPlain.size())) + " octets)\r\n", c->Cmd("RSET"));
  Quit();
  EXPECT_EQ(2u, Index("kim").size());
  // NOOP right after a RETR takes it back: the DELE mark goes and nothing is marked downloaded.
  c = Login();
  c->Multi("RETR 2");
  c->Cmd("DELE 2");
  EXPECT_EQ("+OK\r\n", c->Cmd("NOOP"));
  Quit();
  std::vector<SECTION800> idx = Index("kim");
  ASSERT_EQ(2u, idx.size());
  EXPECT_EQ(0, idx[0].ReadMail);
  // DELE and a dropped connection removes the mail all the same.
  c = Login();
  c->Cmd("DELE 1");
  Finish();
  idx = Index("kim");
  ASSERT_EQ(1u, idx.size());
  EXPECT_EQ(30, idx[0].fnsector);
  EXPECT_FALSE(ScratchDir::Exists(EmlPath("kim", 31)));
}

TEST_F(Pop3Session, VanishedRecordDoesNotHideLaterMarks) {
  AddUser("kim", "pw", {{40, 4000, kPlain}, {41, 4001, kPlain}, {42, 4002, kPlain}});
  Client *c = Login();
  c->Cmd("DELE 1");  // 42
  c->Cmd("DELE 2");  // 41
  c->Cmd("DELE 3");  // 40
  // Another process removes 41's record and reuses its index for a new mail meanwhile.
  Rewrite("kim", [](USERDATA *ud) {
    ud->section800[1] = ud->section800[2];
    ud->section800[2].fnsector = 41;
    ud->section800[2].RecvTime = 4999;
  });
  Quit();
  std::vector<SECTION800> idx = Index("kim");
  ASSERT_EQ(1u, idx.size());
  EXPECT_EQ(41, idx[0].fnsector);
  EXPECT_EQ(4999, idx[0].RecvTime);
  EXPECT_TRUE(ScratchDir::Exists(EmlPath("kim", 41)));
  EXPECT_FALSE(ScratchDir::Exists(EmlPath("kim", 40)));
  EXPECT_FALSE(ScratchDir::Exists(EmlPath("kim", 42)));
}

TEST_F(Pop3Session, LocksAreTakenOnlyAroundLoginAndEndOfLoggedInSessions) {
  AddUser("kim", "pw", {{50, 5000, kPlain}});
  // A bare USER and a disconnect neither lock nor rewrite the account.
  Client *c = Connect();
  c->Cmd("USER kim");
  Finish();
  EXPECT_EQ(0, LockCalls());
  // A session that retrieved and deleted nothing has nothing to store: locked at login only.
  c = Login();
  c->Cmd("STAT");
  c->Cmd("DELE 1");
  c->Cmd("RSET");
  Quit();
  EXPECT_EQ(1, LockCalls());
  // A lock refused at the end keeps every mark out of the store.
  c = Login();
  EXPECT_EQ(2, LockCalls());
  c->Cmd("DELE 1");
  SetLockAnswer(0);
  Quit();
  EXPECT_EQ(3, LockCalls());
  EXPECT_EQ(1u, Index("kim").size());
  EXPECT_TRUE(ScratchDir::Exists(EmlPath("kim", 50)));
  // A lock refused at login.
  c = Connect();
  c->Cmd("USER kim");
  EXPECT_EQ("-ERR The user is locked\r\n", c->Cmd("PASS pw"));
  EXPECT_EQ("-ERR PASS must use AUTHORIZATION state before USER\r\n", c->Cmd("PASS pw"));
  Quit();
}

TEST_F(Pop3Session, AutomaticDeletionAtLogin) {
  const int32_t now = static_cast<int32_t>(time(nullptr));
  AddUser("kim", "pw",
          {{60, 100, kPlain, 1, 1, now - 3 * 86400},        // read three days ago: goes
           {61, 100, kPlain, 1, 1, now - 86400 + 100},      // read yesterday: stays
           {62, now - 2 * 86400, kPlain, 3},                // two days in the trash: goes
           {63, now - 3600, kPlain, 3}},                    // an hour in the trash: stays
          [](USERDATA *ud) {
            ud->section100->AutoDeletePOP3 = 2;
            ud->section100->AutoDeleteTrash = 1;
          });
  Client *c = Login();
  EXPECT_EQ("+OK 2 " + std::to_string(2 * (kPlain.size())) + "\r\n", c->Cmd("STAT"));
  Quit();
  std::vector<SECTION800> idx = Index("kim");
  ASSERT_EQ(2u, idx.size());
  EXPECT_EQ(61, idx[0].fnsector);
  EXPECT_EQ(63, idx[1].fnsector);
  EXPECT_FALSE(ScratchDir::Exists(EmlPath("kim", 60)));
  EXPECT_FALSE(ScratchDir::Exists(EmlPath("kim", 62)));
}

TEST_F(Pop3Session, ReservedMailsAndTheMobileCap) {
  AddUser("kim", "pw", {{70, 7000, kPlain}, {71, 7001, kPlain}, {72, 7002, kPlain}});
  rootsession.KeepPOP3 = 1;
  Client *c = Login();
  EXPECT_EQ("+OK message 1 is reserved\r\n", c->Cmd("DELE 1"));
  Quit();
  EXPECT_EQ(3u, Index("kim").size());
  rootsession.KeepPOP3 = 0;
  // '#' makes a mobile session: the mobile cap, newest first.
  c = Login("#kim");
  EXPECT_EQ("+OK\r\n1 7002.72." + std::to_string(kPlain.size()) + "\r\n2 7001.71." +
                std::to_string(kPlain.size()) + "\r\n.\r\n",
            c->Multi("UIDL"));
  c->Multi("RETR 1");
  Quit();
  std::vector<SECTION800> idx = Index("kim");
  ASSERT_EQ(3u, idx.size());
  EXPECT_EQ(6, idx[2].ReadMail);
  EXPECT_EQ(0, idx[2].CheckTime);
  EXPECT_NE(0, idx[2].MobileCheckTime);
}

TEST_F(Pop3Session, TopSendsHeaderAndCountedBodyLinesAsRetrSendsThem) {
  // Long lines (one whose 1,024th byte is a dot), a stuffed dot line, trailing blanks and 8-bit
  // text go as stored.
  const std::string longLine(1500, 'x');
  const std::string mail = "From: a\r\nSubject: t  \r\n\r\nb1 \t\r\n" + longLine + "\r\n" + std::string(1023, 'z') +
                           ".\r\n..\r\n\xc7\xd1\xb1\xdb\r\n.\r\n";
  AddUser("kim", "pw", {{80, 8000, mail}, {81, 8001, "H: 1\r\n\r\nonly\r\nopen"}, {82, 8002, "H: 2\r\nno body\r\n"}});
  Client *c = Login();
  const std::string head = "From: a\r\nSubject: t  \r\n\r\n";
  const std::string wire = mail.substr(0, mail.size() - 3);  // what RETR sends before ".\r\n"
  const struct {
    const char *command;
    std::string sent;  // after the reply line
  } cases[] = {
      {"TOP 3 0", head + ".\r\n"},
      {"TOP 3 1", head + "b1 \t\r\n.\r\n"},
      {"TOP 3 3", head + "b1 \t\r\n" + longLine + "\r\n" + std::string(1023, 'z') + ".\r\n.\r\n"},
      {"TOP 3 4", head + "b1 \t\r\n" + longLine + "\r\n" + std::string(1023, 'z') + ".\r\n..\r\n.\r\n"},
      // More lines than the body: all of it, as RETR sends it.
      {"TOP 3 99999999", wire + ".\r\n"},
      {"TOP 3 2147483647", wire + ".\r\n"},
      // A last line left open is closed before the terminating line.
      {"TOP 2 1", "H: 1\r\n\r\nonly\r\n.\r\n"},
      {"TOP 2 9", "H: 1\r\n\r\nonly\r\nopen\r\n.\r\n"},
      // A mail without an empty line is all header.
      {"TOP 1 0", "H: 2\r\nno body\r\n.\r\n"},
  };
  for (const auto &t : cases) {
    const std::string cmd = t.command;
    const std::string k = cmd.substr(cmd.rfind(' ') + 1);
    const std::string n = cmd.substr(4, 1);
    EXPECT_EQ("+OK Top " + k + " lines of message " + n + "\r\n" + t.sent, c->Multi(cmd)) << cmd;
  }
  EXPECT_EQ("+OK " + std::to_string(wire.size() - 1) + " octets\r\n" + wire + ".\r\n", c->Multi("RETR 3"));
  EXPECT_EQ("-ERR line is must exist\r\n", c->Cmd("TOP 1"));
  EXPECT_EQ("-ERR No such message\r\n", c->Cmd("TOP 4 1"));
  Quit();
  // TOP marks nothing downloaded.
  EXPECT_EQ(0, Index("kim")[1].ReadMail);
  Rewrite("kim", [](USERDATA *ud) { ud->section100->POP3TopMode = 1; });
  c = Login();
  EXPECT_EQ("+OK Top 2 lines of message 3\r\n" + head + ".\r\n", c->Multi("TOP 3 2"));
  Quit();
}

TEST_F(Pop3Session, RetrEndsWithOneTerminatingLineAndAnnouncesWhatItSends) {
  // Stored body, then what RETR sends after its "+OK n octets" line; n counts all but ".\r\n",
  // less the stuffed dots (the mail's size once the client has undone them).
  const struct {
    const char *stored;
    const char *sent;
    size_t stuffed;
  } cases[] = {
      {"Subject: a\r\n\r\n..x\r\ny\r\n.\r\n", "Subject: a\r\n\r\n..x\r\ny\r\n.\r\n", 1},  // as stored
      {"Subject: a\r\n\r\ny\r\n", "Subject: a\r\n\r\ny\r\n.\r\n", 0},                      // no empty line added
      {"Subject: a\r\n\r\ny", "Subject: a\r\n\r\ny\r\n.\r\n", 0},                            // an open line is closed
  };
  std::vector<Mail> mails;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    mails.push_back({static_cast<int32_t>(80 + i), static_cast<int32_t>(8000 + i), cases[i].stored});
  }
  AddUser("kim", "pw", mails);
  Client *c = Login();
  size_t total = 0;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    const std::string sent = cases[i].sent;
    const std::string n = std::to_string(sizeof cases / sizeof cases[0] - i);  // newest first
    const size_t size = sent.size() - 3 - cases[i].stuffed;
    EXPECT_EQ("+OK " + n + " " + std::to_string(size) + "\r\n", c->Cmd("LIST " + n)) << cases[i].stored;
    EXPECT_EQ("+OK " + std::to_string(size) + " octets\r\n" + sent, c->Multi("RETR " + n)) << cases[i].stored;
    total += size;
  }
  EXPECT_EQ("+OK 3 " + std::to_string(total) + "\r\n", c->Cmd("STAT"));
  Quit();
}

TEST_F(Pop3Session, MobileRetrCutsLargeMailsBeforeTheFirstAttachment) {
  const std::string head =
      "From: a@b.test\r\nSubject: m\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n";
  const std::string text = "--BB\r\nContent-Type: text/plain\r\n\r\nhello text\r\n";
  const std::string file =
      "--BB\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      std::string(76, 'Q') + "\r\n";
  const std::string withText = head + text + file + "--BB--\r\n.\r\n";
  const std::string fileFirst = head + file + text + "--BB--\r\n.\r\n";
  AddUser("kim", "pw", {{95, 9500, fileFirst}, {96, 9600, withText}}, [](USERDATA *ud) {
    ud->section800[0].AddFile = 1;
    ud->section800[1].AddFile = 1;
  });
  rootsession.MobilePOP3LimitSize = 100;
  Client *c = Login("#kim");
  const std::string cut = c->Multi("RETR 1");
  EXPECT_EQ(0u, cut.find("+OK " + std::to_string(withText.size() - 3) + " octets\r\n"));
  const std::string sent = cut.substr(cut.find("\r\n") + 2);
  EXPECT_NE(std::string::npos, sent.find("hello text"));
  EXPECT_EQ(std::string::npos, sent.find("a.bin"));
  EXPECT_EQ(0u, withText.find(sent.substr(0, sent.size() - 5)));  // a prefix of the stored mail
  // A mail whose first part is the attachment goes whole.
  EXPECT_EQ("+OK " + std::to_string(fileFirst.size() - 3) + " octets\r\n" + fileFirst, c->Multi("RETR 2"));
  Quit();
  // Not mobile: whole.
  c = Login();
  EXPECT_EQ("+OK " + std::to_string(withText.size() - 3) + " octets\r\n" + withText, c->Multi("RETR 1"));
  Quit();
}

TEST_F(Pop3Session, CommandBreaksARunningRetrOff) {
  std::string big = "Subject: big\r\n\r\n";
  while (big.size() < 3 * 1024 * 1024) {
    big += std::string(70, 'x') + "\r\n";
  }
  AddUser("kim", "pw", {{90, 9000, big}});
  Client *c = Login();
  c->Send("RETR 1\r\n");
  EXPECT_EQ("+OK " + std::to_string(big.size()) + " octets\r\n", c->Line());
  usleep(100000);  // let the buffer fill while nothing is read
  c->Send("NOOP\r\n");
  const std::string rest = c->Until("+OK\r\n");
  EXPECT_LT(rest.size(), big.size());
  EXPECT_EQ(std::string::npos, rest.find("\r\n.\r\n"));
  EXPECT_EQ("+OK 1\r\n", c->Cmd("LAST"));
  Quit();
  EXPECT_EQ(0, Index("kim")[0].ReadMail);
}

TEST_F(Pop3Session, NoSecretReachesTheLog) {
  AddUser("kim", "pw", {});
  Client *c = Connect();
  c->Cmd("USER kim");
  EXPECT_EQ("-ERR invalid password\r\n", c->Cmd("PASS Secret-Word"));
  EXPECT_EQ("-ERR invalid password\r\n", c->Cmd("APOP kim 0123456789abcdef0123456789abcdef"));
  Quit();
  std::string logs;
  FILESEARCH fs;
  if (fs.FindFirst("logs/")) {
    do {
      if (!fs.FindFileType()) {
        logs += ScratchDir::Read(std::string("logs/") + fs.FindFileName());
      }
    } while (fs.FindNext());
  }
  EXPECT_NE(std::string::npos, logs.find("Invalid password error. (ID:kim)"));
  EXPECT_EQ(std::string::npos, logs.find("Secret-Word"));
  EXPECT_EQ(std::string::npos, logs.find("0123456789abcdef"));
}

}  // namespace
