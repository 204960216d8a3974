// The IMAP engine run in a forked child over a socket pair (see mailbox_session_fixture.h): the
// folder views of the maildrop, the literals of FETCH and UID FETCH, AUTHENTICATE LOGIN, the
// IMAP limits of the work after login, and the POP3 verbs after a tag with the end-of-session
// work they lead to.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "imap_server.h"
#include "mailbox_session_fixture.h"
#include "sockets.h"

namespace {

using namespace mailbox_fixture;

class ImapSession : public MailboxSession {
 protected:
  void Engine() override { RealIMAPCore(); }
  Client *Login(const char *id = "kim", const char *pw = "pw") {
    Client *c = Connect();
    EXPECT_EQ("a OK LOGIN completed\r\n", c->Cmd(std::string("a LOGIN ") + id + " " + pw));
    return c;
  }
  Client *Selected(const char *folder = "Inbox") {
    Client *c = Login();
    c->Send(std::string("s SELECT ") + folder + "\r\n");
    c->Until("s OK [READ-WRITE] SELECT completed\r\n");
    return c;
  }
  void Logout() {
    client_->Send("z LOGOUT\r\n");
    EXPECT_EQ("* BYE IMAP4rev1 Server logging out\r\nz OK LOGOUT completed\r\n",
              client_->Until("z OK LOGOUT completed\r\n"));
    Finish();
  }
  std::string Logs() {
    std::string logs;
    FILESEARCH fs;
    if (fs.FindFirst("logs/")) {
      do {
        if (!fs.FindFileType()) {
          logs += ScratchDir::Read(std::string("logs/") + fs.FindFileName());
        }
      } while (fs.FindNext());
    }
    return logs;
  }
};

const std::string kMail = "From: a@b.test\r\nSubject: s\r\n\r\nline\r\n";

std::string Literal(const std::string &bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; }

// The receive time as INTERNALDATE depends on the machine's time zone: compared as "D".
std::string DatesBlanked(const std::string &text) {
  return std::regex_replace(text, std::regex("INTERNALDATE \"[^\"]*\""), "INTERNALDATE \"D\"");
}

TEST_F(ImapSession, FolderViewsByReadState) {
  // Received mails (unread, read, replied, downloaded) and stored copies of sent mail.
  AddUser("kim", "pw",
          {{10, 1000, kMail, 1, 0}, {11, 1001, kMail, 1, 1}, {12, 1002, kMail, 2, 2}, {13, 1003, kMail, 6, 3},
           {14, 1004, kMail, 2, 4}, {15, 1005, kMail, 1, 6}, {16, 1006, kMail, 2, 5}},
          [](USERDATA *ud) { ud->section200head.AtomNum = 6; });
  Client *c = Login();
  EXPECT_EQ("* LIST (\\Marked) \"/\" Inbox\r\n* LIST () \"/\" Outbox\r\nl OK LIST completed\r\n",
            (c->Send("l LIST \"\" *\r\n"), c->Until("l OK LIST completed\r\n")));
  EXPECT_EQ("* STATUS inBOX (MESSAGES 4 RECENT 1)\r\n", c->Cmd("t STATUS \"inBOX\" (MESSAGES RECENT)"));
  EXPECT_EQ("t OK STATUS completed\r\n", c->Line());
  EXPECT_EQ("* STATUS outbox (MESSAGES 3 RECENT 0)\r\n", c->Cmd("t STATUS outbox (MESSAGES)"));
  c->Line();
  c->Send("e EXAMINE OUTBOX\r\n");
  EXPECT_EQ("* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 2] UIDs valid\r\n"
            "* FLAGS (\\Seen \\Answered \\Flagged \\Deleted)\r\ne OK [READ-ONLY] SELECT completed\r\n",
            c->Until("SELECT completed\r\n"));
  Logout();

  // Every mail in a folder that blocks transfer: both folders are empty, Inbox is not marked.
  Rewrite("kim", [](USERDATA *ud) {
    ud->section200[0].BlockTransfer = 1;
    ud->section200[1].BlockTransfer = 1;
    ud->section200[5].BlockTransfer = 1;
  });
  c = Login();
  EXPECT_EQ("* LIST () \"/\" Inbox\r\n", c->Cmd("l LIST \"\" *"));
  c->Until("l OK LIST completed\r\n");
  for (const char *folder : {"Inbox", "Outbox"}) {
    c->Send(std::string("s SELECT ") + folder + "\r\n");
    EXPECT_EQ("* 0 EXISTS\r\n", c->Line()) << folder;
    EXPECT_EQ("* 0 RECENT\r\n", c->Line()) << folder;
    c->Until("s OK [READ-WRITE] SELECT completed\r\n");
    EXPECT_EQ("f OK FETCH completed\r\n", c->Cmd("f UID FETCH 1:100 (FLAGS)"));
    c->Cmd("c CLOSE");
  }
  Logout();
}

TEST_F(ImapSession, CapabilityBeforeLoginMakesTheMobileCap) {
  AddUser("kim", "pw", {{20, 2000, kMail}, {21, 2001, kMail}, {22, 2002, kMail}});
  rootsession.MobilePOP3Mails = 2;
  Client *c = Connect();
  EXPECT_EQ("* CAPABILITY IMAP4rev1 AUTH=LOGIN\r\n", c->Cmd("1 capability"));
  EXPECT_EQ("1 OK CAPABILITY completed\r\n", c->Line());
  c->Cmd("a LOGIN kim pw");
  EXPECT_EQ("* STATUS Inbox (MESSAGES 2 RECENT 2)\r\n", c->Cmd("t STATUS Inbox"));
  Finish();
  c = Login();
  EXPECT_EQ("* STATUS Inbox (MESSAGES 3 RECENT 3)\r\n", c->Cmd("t STATUS Inbox"));
  Finish();
}

TEST_F(ImapSession, FetchSendsTheWholeMailUnderTheItemNameAsked) {
  const std::string withAttachment =
      "From: a@b.test\r\nSubject: m\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b1\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"x.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAAA\r\n"
      "--b1--\r\n";
  // A mail with bare LF line ends: FETCH loads it without repairing or marking it.
  const std::string bareLf = "From: a@b.test\nSubject: lf\n\nbody\n";
  AddUser("kim", "pw", {{30, 3000, bareLf}, {31, 3001, withAttachment}},
          [](USERDATA *ud) { ud->section800[1].AddFile = 1; });
  Client *c = Selected();
  // Every whole-mail answer also carries the flags, date and size a client asks for beside it.
  const auto whole = [](int uid, const std::string &name, const std::string &mail) {
    return "FETCH (UID " + std::to_string(uid) + " FLAGS (\\Seen) INTERNALDATE \"D\" RFC822.SIZE " +
           std::to_string(mail.size()) + " " + name + " " + Literal(mail) + ")\r\n";
  };
  c->Send("f FETCH 1:* (RFC822)\r\n");
  EXPECT_EQ("* 1 " + whole(31, "RFC822", withAttachment) + "* 2 " + whole(30, "RFC822", bareLf) +
                "f OK FETCH completed\r\n",
            DatesBlanked(c->Until("f OK FETCH completed\r\n")));
  c->Send("f FETCH 1 (BODY.PEEK[])\r\n");
  EXPECT_EQ("* 1 " + whole(31, "BODY[]", withAttachment) + "f OK FETCH completed\r\n",
            DatesBlanked(c->Until("f OK FETCH completed\r\n")));
  c->Send("f FETCH 2 (BODY[])\r\n");
  EXPECT_EQ("* 2 " + whole(30, "BODY[]", bareLf) + "f OK FETCH completed\r\n",
            DatesBlanked(c->Until("f OK FETCH completed\r\n")));
  c->Send("f FETCH 1:2 (UID RFC822.SIZE)\r\n");
  EXPECT_EQ("* 1 FETCH (UID 31 FLAGS (\\Seen) INTERNALDATE \"D\" RFC822.SIZE " +
                std::to_string(withAttachment.size()) + ")\r\n* 2 FETCH (UID 30 FLAGS (\\Seen) INTERNALDATE \"D\" " +
                "RFC822.SIZE " + std::to_string(bareLf.size()) + ")\r\nf OK FETCH completed\r\n",
            DatesBlanked(c->Until("f OK FETCH completed\r\n")));
  Logout();
  EXPECT_EQ(bareLf, ScratchDir::Read(EmlPath("kim", 30)));
  for (const SECTION800 &r : Index("kim")) {
    EXPECT_EQ(0, r.ReadMail) << r.fnsector;
    EXPECT_EQ(0, r.CheckTime) << r.fnsector;
  }
}

TEST_F(ImapSession, NumbersRunOverTheSelectedFolderAlone) {
  // The maildrop, newest first: received, sent, received, sent, received.
  AddUser("kim", "pw",
          {{61, 6100, kMail}, {62, 6200, kMail, 1, 2}, {63, 6300, kMail}, {64, 6400, kMail, 1, 4}, {65, 6500, kMail}});
  Client *c = Selected();
  c->Send("f FETCH 1:* (FLAGS)\r\n");
  EXPECT_EQ("* 1 FETCH (UID 65 FLAGS (\\Seen))\r\n* 2 FETCH (UID 63 FLAGS (\\Seen))\r\n"
            "* 3 FETCH (UID 61 FLAGS (\\Seen))\r\nf OK FETCH completed\r\n",
            c->Until("f OK FETCH completed\r\n"));
  // Every number of the folder answers; one past EXISTS answers nothing.
  for (int n = 1; n <= 3; n++) {
    EXPECT_EQ("* " + std::to_string(n) + " FETCH (UID " + std::to_string(67 - 2 * n) + " FLAGS (\\Seen))\r\n",
              c->Cmd("f FETCH " + std::to_string(n) + " (FLAGS)"));
    EXPECT_EQ("f OK FETCH completed\r\n", c->Line());
  }
  EXPECT_EQ("f OK FETCH completed\r\n", c->Cmd("f FETCH 4 (FLAGS)"));
  // UID FETCH sees the selected folder's mails only, with their numbers in it.
  c->Send("f UID FETCH 1:* (FLAGS)\r\n");
  EXPECT_EQ("* 3 FETCH (UID 61 FLAGS (\\Seen))\r\n* 2 FETCH (UID 63 FLAGS (\\Seen))\r\n"
            "* 1 FETCH (UID 65 FLAGS (\\Seen))\r\nf OK FETCH completed\r\n",
            c->Until("f OK FETCH completed\r\n"));
  EXPECT_EQ("f OK FETCH completed\r\n", c->Cmd("f UID FETCH 62 (FLAGS)"));
  c->Cmd("c CLOSE");
  EXPECT_EQ("* 2 EXISTS\r\n", c->Cmd("s SELECT Outbox"));
  c->Until("s OK [READ-WRITE] SELECT completed\r\n");
  c->Send("f FETCH 1:* (FLAGS)\r\n");
  EXPECT_EQ("* 1 FETCH (UID 64 FLAGS (\\Seen))\r\n* 2 FETCH (UID 62 FLAGS (\\Seen))\r\nf OK FETCH completed\r\n",
            c->Until("f OK FETCH completed\r\n"));
  Logout();
}

TEST_F(ImapSession, UidFetchRepliesInIndexOrderWithLiteralsOfTheMailAsSent) {
  // Stored in transmission form; the literals carry the mail as its sender wrote it.
  const std::string mail =
      "Received: x\r\nFrom: Kim <k@a.test>\r\nX-Other: y\r\nSubject: two\r\n  lines\r\n\r\n.the text\r\n";
  const std::string stored =
      "Received: x\r\nFrom: Kim <k@a.test>\r\nX-Other: y\r\nSubject: two\r\n  lines\r\n\r\n..the text\r\n.\r\n";
  AddUser("kim", "pw", {{42, 4200, stored}, {41, 4100, kMail}, {45, 4500, kMail, 1, 2}});
  Client *c = Selected();
  // '*' is the highest mail index of the selected folder (45 is a sent copy); each reply carries
  // the mail's number in the folder (41 is the first).
  EXPECT_EQ("* 1 FETCH (UID 41 FLAGS (\\Seen))\r\n* 2 FETCH (UID 42 FLAGS (\\Seen))\r\nf OK FETCH completed\r\n",
            (c->Send("f UID FETCH 1:* (FLAGS)\r\n"), c->Until("f OK FETCH completed\r\n")));
  const std::string beside = "FLAGS (\\Seen) INTERNALDATE \"D\" RFC822.SIZE " + std::to_string(mail.size());
  EXPECT_EQ("* 2 FETCH (UID 42 " + beside + " BODY[] " + Literal(mail) + ")\r\nf OK FETCH completed\r\n",
            DatesBlanked((c->Send("f UID FETCH 42 (BODY.PEEK[])\r\n"), c->Until("f OK FETCH completed\r\n"))));
  EXPECT_EQ("* 2 FETCH (UID 42 " + beside + " RFC822 " + Literal(mail) + ")\r\nf OK FETCH completed\r\n",
            DatesBlanked((c->Send("f UID FETCH 42 (RFC822)\r\n"), c->Until("f OK FETCH completed\r\n"))));
  EXPECT_EQ("* 2 FETCH (UID 42 BODY[text] " + Literal(".the text\r\n") + ")\r\nf OK FETCH completed\r\n",
            (c->Send("f UID FETCH 42:42 BODY[TEXT]\r\n"), c->Until("f OK FETCH completed\r\n")));
  c->Send("f UID FETCH 42 (BODY.PEEK[HEADER.FIELDS (FROM)])\r\n");
  EXPECT_EQ("* 2 FETCH (UID 42 FLAGS (\\Seen) INTERNALDATE \"D\" RFC822.SIZE " + std::to_string(mail.size()) +
                " BODY.PEEK[HEADER.FIELDS (date subject from content-type to cc message-id)] " +
                Literal("From: Kim <k@a.test>\r\nSubject: two\r\n  lines\r\n\r\n") + ")\r\nf OK FETCH completed\r\n",
            DatesBlanked(c->Until("f OK FETCH completed\r\n")));
  // No mail index in the range, a range that runs backwards.
  EXPECT_EQ("f OK FETCH completed\r\n", c->Cmd("f UID FETCH 43:44 (FLAGS)"));
  EXPECT_EQ("f BAD sorry, I can not process this index\r\n", c->Cmd("f UID FETCH 50:* (FLAGS)"));
  EXPECT_EQ("f BAD Index is must exist\r\n", c->Cmd("f FETCH"));
  Logout();
}

TEST_F(ImapSession, AuthenticateLoginTakesTheChecksOfLogin) {
  AddUser("kim", "pw", {{50, 5000, kMail}});
  // "kim" / "pw", then a wrong password, a cancelled exchange and a name the path rule refuses.
  Client *c = Connect();
  EXPECT_EQ("+ VXNlcm5hbWU6\r\n", c->Cmd("a1 AUTHENTICATE LOGIN"));
  EXPECT_EQ("+ UGFzc3dvcmQ6\r\n", c->Cmd("a2ltQGEudGVzdA=="));  // kim@a.test
  EXPECT_EQ("a1 OK LOGIN completed\r\n", c->Cmd("cHc="));
  EXPECT_EQ("a2 BAD AUTHENTICATE must use Nonauthenticated state\r\n", c->Cmd("a2 AUTHENTICATE LOGIN"));
  Finish();
  c = Connect();
  c->Cmd("b AUTHENTICATE login");
  c->Cmd("a2lt");
  EXPECT_EQ("b BAD invalid password\r\n", c->Cmd("U2VjcmV0LVdvcmQ="));  // Secret-Word
  c->Cmd("c AUTHENTICATE LOGIN");
  EXPECT_EQ("c BAD AUTHENTICATE cancelled\r\n", c->Cmd("*"));
  c->Cmd("d AUTHENTICATE LOGIN");
  c->Cmd("Li4vLi4va2lt");  // ../../kim
  EXPECT_EQ("d BAD invalid password\r\n", c->Cmd("cHc="));  // an unknown name fails as a wrong password
  EXPECT_EQ("e BAD not supported\r\n", c->Cmd("e AUTHENTICATE PLAIN"));
  EXPECT_EQ("f BAD invalid password\r\n", c->Cmd("f LOGIN kim \"Secret-Word\""));
  EXPECT_EQ("g OK LOGIN completed\r\n", c->Cmd("g LOGIN \"kim\" \"pw\""));
  Finish();
  const std::string logs = Logs();
  EXPECT_NE(std::string::npos, logs.find("IMAP(127.0.0.1): Invalid password error. (ID:kim)"));
  EXPECT_EQ(std::string::npos, logs.find("Secret-Word"));
}

TEST_F(ImapSession, AutomaticDeletionAtLoginStopsAtSevenDays) {
  const int32_t now = static_cast<int32_t>(time(nullptr));
  AddUser("kim", "pw",
          {{60, 100, kMail, 1, 1, now - 3 * 86400},  // read three days ago
           {61, 100, kMail, 2, 5},                   // an old relay-mailing copy: IMAP keeps it
           {62, now - 2 * 86400, kMail, 3}},         // two days in the trash
          [](USERDATA *ud) {
            ud->section100->AutoDeletePOP3 = 8;  // beyond the IMAP limit: off
            ud->section100->AutoDeleteTrash = 1;
          });
  Login();
  Logout();
  std::vector<SECTION800> idx = Index("kim");
  ASSERT_EQ(2u, idx.size());
  EXPECT_EQ(60, idx[0].fnsector);
  EXPECT_EQ(61, idx[1].fnsector);
  Rewrite("kim", [](USERDATA *ud) { ud->section100->AutoDeletePOP3 = 2; });
  Login();
  Logout();
  idx = Index("kim");
  ASSERT_EQ(1u, idx.size());
  EXPECT_EQ(61, idx[0].fnsector);
  EXPECT_FALSE(ScratchDir::Exists(EmlPath("kim", 60)));
}

TEST_F(ImapSession, PopVerbsAfterATagAndTheEndOfSession) {
  const std::string dotted = "Subject: d\r\n\r\nbody\r\n.\r\n";
  AddUser("kim", "pw", {{70, 7000, kMail}, {71, 7001, dotted}, {72, 7002, kMail}});
  Client *c = Login();
  EXPECT_EQ("-ERR RETR must use TRANSACTION state\r\n", c->Cmd("r RETR 1"));
  const std::string plain = std::to_string(kMail.size());
  EXPECT_EQ("+OK\r\n1 7002.72." + plain + "\r\n2 7001.71." + std::to_string(dotted.size() - 3) + "\r\n3 7000.70." +
                plain + "\r\n.\r\n",
            c->Multi("u _UIDL"));
  c->Send("s SELECT Inbox\r\n");
  c->Until("SELECT completed\r\n");
  EXPECT_EQ("-ERR LIST must use Authenticated state\r\n", c->Cmd("l _LIST"));
  // RETR streams the mail with one terminating line; one stored with it goes unchanged.
  EXPECT_EQ("+OK " + plain + " octets\r\n" + kMail + ".\r\n", c->Multi("r RETR 1"));
  EXPECT_EQ("+OK " + std::to_string(dotted.size() - 3) + " octets\r\n" + dotted, c->Multi("r RETR 2"));
  EXPECT_EQ("+OK Top 0 lines of message 3\r\nFrom: a@b.test\r\nSubject: s\r\n\r\n.\r\n", c->Multi("t TOP 3 0"));
  EXPECT_EQ("c OK CLOSE completed\r\n", c->Cmd("c CLOSE"));
  Logout();
  // No deletion: the retrieved mails are marked downloaded with their check time.
  std::vector<SECTION800> idx = Index("kim");
  ASSERT_EQ(3u, idx.size());
  EXPECT_EQ(0, idx[0].ReadMail);
  EXPECT_EQ(6, idx[1].ReadMail);
  EXPECT_EQ(6, idx[2].ReadMail);
  EXPECT_NE(0, idx[2].CheckTime);

  // DELE, CLOSE and a dropped connection: the mark is applied at the end all the same, and the
  // mail retrieved in that session stays unmarked.
  Rewrite("kim", [](USERDATA *ud) {
    ud->section800[1].ReadMail = 0;
    ud->section800[1].CheckTime = 0;
  });
  c = Selected();
  EXPECT_EQ("+OK message 3 deleted\r\n", c->Cmd("d DELE 3"));
  c->Multi("r RETR 2");
  EXPECT_EQ("c OK CLOSE completed\r\n", c->Cmd("c CLOSE"));
  Finish();
  idx = Index("kim");
  ASSERT_EQ(2u, idx.size());
  EXPECT_EQ(71, idx[0].fnsector);
  EXPECT_EQ(0, idx[0].ReadMail);
  EXPECT_FALSE(ScratchDir::Exists(EmlPath("kim", 70)));
}

TEST_F(ImapSession, CommandBreaksARunningRetrOffAndTheMailStaysUnmarked) {
  std::string big = "Subject: big\r\n\r\n";
  while (big.size() < 3 * 1024 * 1024) {
    big += std::string(70, 'x') + "\r\n";
  }
  AddUser("kim", "pw", {{90, 9000, big}});
  Client *c = Selected();
  c->Send("r RETR 1\r\n");
  EXPECT_EQ("+OK " + std::to_string(big.size()) + " octets\r\n", c->Line());
  usleep(100000);  // let the buffer fill while nothing is read
  c->Send("n NOOP\r\n");
  const std::string rest = c->Until("n OK NOOP completed\r\n");
  EXPECT_LT(rest.size(), big.size());
  EXPECT_EQ(std::string::npos, rest.find("\r\n.\r\n"));
  // Back in the selected state: FETCH works again.
  EXPECT_EQ("f OK FETCH completed\r\n", c->Cmd("f UID FETCH 1 (FLAGS)"));
  Logout();
  EXPECT_EQ(0, Index("kim")[0].ReadMail);
}

TEST_F(ImapSession, ALongTagKeepsItsReplyWhole) {
  AddUser("kim", "pw", {});
  Client *c = Connect();
  const std::string tag(1000, 't');
  EXPECT_EQ(tag + " OK NOOP completed\r\n", c->Cmd(tag + " NOOP"));
  EXPECT_EQ("x BAD not supported\r\n", c->Cmd("x"));
  Finish();
}

}  // namespace
