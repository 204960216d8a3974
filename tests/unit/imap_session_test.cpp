// The IMAP engine run in a forked child over a socket pair (see mailbox_session_fixture.h): the
// folder views of the maildrop, the literals of FETCH and UID FETCH, AUTHENTICATE LOGIN, the
// IMAP limits of the work after login, and the POP3 verbs after a tag with the end-of-session
// work they lead to.
#include <gtest/gtest.h>

#include <algorithm>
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
    c->Until("s OK [READ-ONLY] SELECT completed\r\n");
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

// UIDVALIDITY is the time the account's UIDs were first given: compared as "V".
std::string ValidityBlanked(const std::string &text) {
  return std::regex_replace(text, std::regex("UIDVALIDITY [0-9]+"), "UIDVALIDITY V");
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
  EXPECT_EQ("* STATUS outbox (MESSAGES 3)\r\n", c->Cmd("t STATUS outbox (MESSAGES)"));
  c->Line();
  // Only the items asked, in their order; every mail is \Seen, so none is unseen.
  EXPECT_EQ("* STATUS Outbox (UIDNEXT 8 UNSEEN 0 RECENT 0 UIDVALIDITY V)\r\n",
            ValidityBlanked(c->Cmd("t STATUS Outbox (UIDNEXT UNSEEN RECENT UIDVALIDITY)")));
  c->Line();
  EXPECT_EQ("t BAD sorry, I can not process these items\r\n", c->Cmd("t STATUS Inbox (SIZE)"));
  c->Send("e EXAMINE OUTBOX\r\n");
  EXPECT_EQ("* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY V] UIDs valid\r\n* OK [UIDNEXT 8] Predicted next UID\r\n"
            "* FLAGS (\\Seen \\Answered \\Flagged \\Deleted)\r\n* OK [PERMANENTFLAGS ()] No permanent flags\r\n"
            "e OK [READ-ONLY] EXAMINE completed\r\n",
            ValidityBlanked(c->Until("EXAMINE completed\r\n")));
  // The selected state takes SELECT, EXAMINE, STATUS and LIST; STORE changes nothing.
  EXPECT_EQ("* STATUS INBOX (MESSAGES 4)\r\n", c->Cmd("t STATUS INBOX (MESSAGES)"));
  c->Line();
  EXPECT_EQ("* LIST (\\Marked) \"/\" Inbox\r\n", c->Cmd("l LIST \"\" *"));
  c->Until("l OK LIST completed\r\n");
  EXPECT_EQ("w NO flags never change here\r\n", c->Cmd("w STORE 1 +FLAGS (\\Deleted)"));
  EXPECT_EQ("w NO flags never change here\r\n", c->Cmd("w UID STORE 1 -FLAGS (\\Seen)"));
  // Adding \Seen, which every mail has, changes nothing and is done (fetchmail asks it).
  EXPECT_EQ("w OK STORE completed, nothing changed\r\n", c->Cmd("w UID STORE 1 +FLAGS.SILENT (\\Seen)"));
  EXPECT_EQ("* 4 EXISTS\r\n", c->Cmd("s SELECT Inbox"));
  c->Until("s OK [READ-ONLY] SELECT completed\r\n");
  // A SELECT that fails leaves no folder selected.
  EXPECT_EQ("s BAD sorry, I do not know this folder\r\n", c->Cmd("s SELECT Trash"));
  EXPECT_EQ("f BAD FETCH must use Selected state\r\n", c->Cmd("f FETCH 1 (FLAGS)"));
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
    c->Until("s OK [READ-ONLY] SELECT completed\r\n");
    EXPECT_EQ("f OK FETCH completed\r\n", c->Cmd("f UID FETCH 1:100 (FLAGS)"));
    EXPECT_EQ("f OK FETCH completed\r\n", c->Cmd("f FETCH 1:* (FLAGS)"));  // '*' of an empty folder
    EXPECT_EQ("f BAD sorry, I can not process this index\r\n", c->Cmd("f FETCH 1 (FLAGS)"));
    c->Cmd("c CLOSE");
  }
  Logout();
}

TEST_F(ImapSession, CapabilityBeforeLoginMakesTheMobileCap) {
  AddUser("kim", "pw", {{20, 2000, kMail}, {21, 2001, kMail}, {22, 2002, kMail}});
  rootsession.MobilePOP3Mails = 2;
  Client *c = Connect();
  EXPECT_EQ("* CAPABILITY IMAP4rev1 AUTH=LOGIN AUTH=PLAIN\r\n", c->Cmd("1 capability"));
  EXPECT_EQ("1 OK CAPABILITY completed\r\n", c->Line());
  c->Cmd("a LOGIN kim pw");
  EXPECT_EQ("* STATUS Inbox (MESSAGES 2 RECENT 2)\r\n", c->Cmd("t STATUS Inbox (MESSAGES RECENT)"));
  c->Line();
  // The newest mails, oldest first.
  c->Send("s SELECT Inbox\r\n");
  c->Until("s OK [READ-ONLY] SELECT completed\r\n");
  // The newest mails, oldest first.
  EXPECT_EQ("* 1 FETCH (UID 2)\r\n* 2 FETCH (UID 3)\r\nf OK FETCH completed\r\n",
            (c->Send("f FETCH 1:* UID\r\n"), c->Until("f OK FETCH completed\r\n")));
  Finish();
  c = Login();
  EXPECT_EQ("* STATUS Inbox (MESSAGES 3 RECENT 3)\r\n", c->Cmd("t STATUS Inbox (MESSAGES RECENT)"));
  Finish();
}

TEST_F(ImapSession, EveryItemAnswersWithItsOwnContent) {
  // Stored in transmission form; the literals carry the mail as its sender wrote it. The second
  // mail is too large to be read into memory at once.
  const std::string header = "Received: x\r\nFrom: Kim <k@a.test>\r\nX-Other: y\r\nSubject: two\r\n  lines\r\n\r\n";
  const std::string text = ".the text\r\nsecond\r\n";
  const std::string stored = header + "..the text\r\nsecond\r\n.\r\n";
  std::string bigText = text;
  std::string bigStored = header + "..the text\r\nsecond\r\n";
  while (bigText.size() < 300 * 1024) {
    bigText += "..." + std::string(70, 'y') + "\r\n";
    bigStored += "...." + std::string(70, 'y') + "\r\n";
  }
  bigStored += ".\r\n";
  const std::string bareLf = "From: a@b.test\nSubject: lf\n\nbody\n";
  AddUser("kim", "pw", {{42, 4200, stored}, {17, 4100, bigStored}, {45, 4500, kMail, 1, 2}, {30, 4600, bareLf}});
  Client *c = Selected();
  struct Case {
    const char *items;
    std::string want;  // what follows "FETCH (" up to ")\r\n"; "UID U" stands for the mail's UID
  };
  for (const std::string &body : {text, bigText}) {
    const std::string mail = header + body;
    const std::string fields = "From: Kim <k@a.test>\r\nSubject: two\r\n  lines\r\n\r\n";
    const std::string others = "Received: x\r\nX-Other: y\r\n\r\n";
    const Case cases[] = {
        {"UID", "UID U"},
        {"(FLAGS)", "FLAGS (\\Seen)"},
        {"INTERNALDATE", "INTERNALDATE \"D\""},
        {"(RFC822.SIZE)", "RFC822.SIZE " + std::to_string(mail.size())},
        {"FAST", "FLAGS (\\Seen) INTERNALDATE \"D\" RFC822.SIZE " + std::to_string(mail.size())},
        {"(RFC822)", "RFC822 " + Literal(mail)},
        {"(RFC822.HEADER)", "RFC822.HEADER " + Literal(header)},
        {"RFC822.TEXT", "RFC822.TEXT " + Literal(body)},
        {"(BODY.PEEK[])", "BODY[] " + Literal(mail)},
        {"(BODY[])", "BODY[] " + Literal(mail)},  // \Seen is never set: flags never change
        {"(BODY.PEEK[HEADER])", "BODY[HEADER] " + Literal(header)},
        {"BODY[TEXT]", "BODY[TEXT] " + Literal(body)},
        {"(BODY.PEEK[HEADER.FIELDS (subject FROM)])", "BODY[HEADER.FIELDS (subject FROM)] " + Literal(fields)},
        {"(BODY.PEEK[HEADER.FIELDS (X-None)])", "BODY[HEADER.FIELDS (X-None)] " + Literal("\r\n")},
        {"(BODY.PEEK[HEADER.FIELDS.NOT (subject FROM)])",
         "BODY[HEADER.FIELDS.NOT (subject FROM)] " + Literal(others)},
        {"(BODY.PEEK[]<5.10>)", "BODY[]<5> " + Literal(mail.substr(5, 10))},
        {"(BODY.PEEK[TEXT]<1.300000>)", "BODY[TEXT]<1> " + Literal(body.substr(1, 300000))},
        {"(BODY[TEXT]<900000.10>)", "BODY[TEXT]<900000> " + Literal("")},
        {"(UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (X-Other)] FLAGS)",
         "UID U RFC822.SIZE " + std::to_string(mail.size()) + " BODY[HEADER.FIELDS (X-Other)] " +
             Literal("X-Other: y\r\n\r\n") + " FLAGS (\\Seen)"},
    };
    // UIDs follow the mailbox's order (42 is the oldest), not the mail indexes.
    const std::string uid = body == text ? "1" : "2";
    for (const Case &k : cases) {
      const std::string want = std::regex_replace(k.want, std::regex("UID U"), "UID " + uid);
      c->Send("f FETCH " + uid + " " + k.items + "\r\n");
      EXPECT_EQ("* " + uid + " FETCH (" + want + ")\r\nf OK FETCH completed\r\n",
                DatesBlanked(c->Until("f OK FETCH completed\r\n")))
          << k.items << " of mail " << uid;
      // UID FETCH answers the same, with the UID put first when it was not asked for.
      const std::string withUid = want.compare(0, 4, "UID ") == 0 ? want : "UID " + uid + " " + want;
      c->Send("u UID FETCH " + uid + " " + k.items + "\r\n");
      EXPECT_EQ("* " + uid + " FETCH (" + withUid + ")\r\nu OK FETCH completed\r\n",
                DatesBlanked(c->Until("u OK FETCH completed\r\n")))
          << k.items << " of mail " << uid;
    }
  }
  // Items this server does not build are refused before anything is sent.
  for (const char *items : {"(UID ENVELOPE)", "BODYSTRUCTURE", "(BODY)", "ALL", "(BODY[1])", "(BODY.PEEK[]<0>)"}) {
    EXPECT_EQ("b BAD sorry, I can not process these items\r\n", c->Cmd(std::string("b FETCH 1 ") + items)) << items;
  }
  // A mail with bare LF line ends is answered as stored, and nothing is repaired or marked.
  c->Send("f FETCH 3 (RFC822.HEADER BODY[TEXT])\r\n");
  EXPECT_EQ("* 3 FETCH (RFC822.HEADER " + Literal("From: a@b.test\nSubject: lf\n\n") + " BODY[TEXT] " +
                Literal("body\n") + ")\r\nf OK FETCH completed\r\n",
            c->Until("f OK FETCH completed\r\n"));
  Logout();
  EXPECT_EQ(stored, ScratchDir::Read(EmlPath("kim", 42)));
  EXPECT_EQ(bareLf, ScratchDir::Read(EmlPath("kim", 30)));
  for (const SECTION800 &r : Index("kim")) {
    EXPECT_EQ(r.fnsector == 45 ? 2 : 0, r.ReadMail) << r.fnsector;
    EXPECT_EQ(0, r.CheckTime) << r.fnsector;
  }
}

TEST_F(ImapSession, NumbersAndUidsAscendTogetherOverTheSelectedFolder) {
  // Oldest first: received, sent, received, sent, received; mail indexes in no order.
  AddUser("kim", "pw",
          {{61, 6100, kMail}, {92, 6200, kMail, 1, 2}, {13, 6300, kMail}, {64, 6400, kMail, 1, 4}, {5, 6500, kMail}});
  Client *c = Selected();
  struct Case {
    const char *command;
    const char *want;
  };
  const Case cases[] = {
      {"f FETCH 1:* (UID)", "* 1 FETCH (UID 1)\r\n* 2 FETCH (UID 3)\r\n* 3 FETCH (UID 5)\r\n"},
      {"f FETCH 1,3 (UID)", "* 1 FETCH (UID 1)\r\n* 3 FETCH (UID 5)\r\n"},
      {"f FETCH 3:2 (UID)", "* 2 FETCH (UID 3)\r\n* 3 FETCH (UID 5)\r\n"},
      {"f FETCH * (UID)", "* 3 FETCH (UID 5)\r\n"},
      {"f FETCH 2,1:2 (UID)", "* 1 FETCH (UID 1)\r\n* 2 FETCH (UID 3)\r\n"},  // each mail once
      {"f UID FETCH 1:* (FLAGS)",
       "* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n* 2 FETCH (UID 3 FLAGS (\\Seen))\r\n* 3 FETCH (UID 5 FLAGS (\\Seen))\r\n"},
      {"f UID FETCH 2:4 (UID)", "* 2 FETCH (UID 3)\r\n"},  // UIDs of the Outbox and gaps answer nothing
      {"f UID FETCH 2 (UID)", ""},
      {"f UID FETCH 6:* (UID)", "* 3 FETCH (UID 5)\r\n"},  // n:* past the highest UID: the newest
      {"f UID FETCH 4294967295 (UID)", ""},
      {"f UID FETCH 5,1 (UID)", "* 1 FETCH (UID 1)\r\n* 3 FETCH (UID 5)\r\n"},
  };
  for (const Case &k : cases) {
    c->Send(std::string(k.command) + "\r\n");
    EXPECT_EQ(std::string(k.want) + "f OK FETCH completed\r\n", c->Until("f OK FETCH completed\r\n")) << k.command;
  }
  for (const char *set : {"4", "0", "1:4", "1,", "x"}) {
    EXPECT_EQ("f BAD sorry, I can not process this index\r\n", c->Cmd(std::string("f FETCH ") + set + " (UID)"))
        << set;
  }
  EXPECT_EQ("f BAD Index is must exist\r\n", c->Cmd("f FETCH"));
  EXPECT_EQ("* 2 EXISTS\r\n", c->Cmd("s SELECT Outbox"));
  c->Until("s OK [READ-ONLY] SELECT completed\r\n");
  c->Send("f FETCH 1:* (UID)\r\n");
  EXPECT_EQ("* 1 FETCH (UID 2)\r\n* 2 FETCH (UID 4)\r\nf OK FETCH completed\r\n", c->Until("f OK FETCH completed\r\n"));
  c->Send("v STATUS Inbox (UIDVALIDITY)\r\n");
  const std::string validity = c->Until("v OK STATUS completed\r\n");
  Logout();

  // The next session: mail 13 has gone, its index serves a new mail, and another arrived. The
  // mails kept keep their UIDs, the new ones come after them under the same UIDVALIDITY.
  AddUser("kim", "pw", {{61, 6100, kMail}, {92, 6200, kMail, 1, 2}, {64, 6400, kMail, 1, 4}, {5, 6500, kMail},
                        {13, 7000, kMail}, {1, 7001, kMail}});
  c = Selected();
  c->Send("f FETCH 1:* (UID)\r\n");
  EXPECT_EQ("* 1 FETCH (UID 1)\r\n* 2 FETCH (UID 5)\r\n* 3 FETCH (UID 6)\r\n* 4 FETCH (UID 7)\r\nf OK FETCH completed\r\n",
            c->Until("f OK FETCH completed\r\n"));
  c->Send("v STATUS Inbox (UIDVALIDITY)\r\n");
  EXPECT_EQ(validity, c->Until("v OK STATUS completed\r\n"));
  EXPECT_EQ("* STATUS Inbox (UIDNEXT 8)\r\n", c->Cmd("v STATUS Inbox (UIDNEXT)"));
  c->Line();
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
  EXPECT_EQ("e NO this mechanism is not supported\r\n", c->Cmd("e AUTHENTICATE CRAM-MD5"));
  EXPECT_EQ("f BAD invalid password\r\n", c->Cmd("f LOGIN kim \"Secret-Word\""));
  EXPECT_EQ("g OK LOGIN completed\r\n", c->Cmd("g LOGIN \"kim\" \"pw\""));
  Finish();
  const std::string logs = Logs();
  EXPECT_NE(std::string::npos, logs.find("IMAP(127.0.0.1): Invalid password error. (ID:kim)"));
  EXPECT_EQ(std::string::npos, logs.find("Secret-Word"));
}

TEST_F(ImapSession, LoginTakesAtomsQuotedStringsAndLiterals) {
  AddUser("sq", "a b\"c\\d", {});
  AddUser("kim", "pw", {});
  const std::string prompt = "+ Ready for literal data\r\n";
  const struct {
    std::vector<std::string> lines;    // sent one after the other
    std::vector<std::string> answers;  // the answer to each
  } cases[] = {
      {{"a LOGIN sq \"a b\\\"c\\\\d\""}, {"a OK LOGIN completed\r\n"}},
      {{"a LOGIN {2}", "sq {7}", "a b\"c\\d"}, {prompt, prompt, "a OK LOGIN completed\r\n"}},
      {{"a LOGIN \"kim\" {2}", "pw"}, {prompt, "a OK LOGIN completed\r\n"}},
      {{"a LOGIN kim pw"}, {"a OK LOGIN completed\r\n"}},
      {{"a LOGIN sq \"a b\"c\\d\""}, {"a BAD sorry, I can not read this password\r\n"}},
      {{"a LOGIN sq \"a b\\c\""}, {"a BAD sorry, I can not read this password\r\n"}},
      {{"a LOGIN sq a b\"c\\d"}, {"a BAD invalid password\r\n"}},
      {{"a LOGIN \"sq"}, {"a BAD sorry, I can not read this name\r\n"}},
      {{"a LOGIN sq"}, {"a BAD Password is must exist\r\n"}},
      // A literal larger than a command may be is refused before the client sends it.
      {{"a LOGIN sq {9000}", "b NOOP"}, {"a BAD command is too long\r\n", "b OK NOOP completed\r\n"}},
  };
  for (const auto &k : cases) {
    Client *c = Connect();
    for (size_t i = 0; i < k.lines.size(); i++) {
      EXPECT_EQ(k.answers[i], c->Cmd(k.lines[i])) << k.lines[0];
    }
    Finish();
  }
  EXPECT_EQ(std::string::npos, Logs().find("b\"c"));
}

TEST_F(ImapSession, FolderNamesAreReadAsLoginReadsItsArguments) {
  AddUser("kim", "pw", {{20, 2000, kMail}});
  Client *c = Connect();
  c->Cmd("a LOGIN kim pw");
  EXPECT_EQ("+ Ready for literal data\r\n", c->Cmd("s SELECT {5}"));
  EXPECT_EQ("* 1 EXISTS\r\n", c->Cmd("Inbox"));
  c->Until("s OK [READ-ONLY] SELECT completed\r\n");
  EXPECT_EQ("* STATUS Inbox (MESSAGES 1)\r\n", c->Cmd("t STATUS \"Inbox\" (MESSAGES)"));
  c->Line();
  EXPECT_EQ("e BAD sorry, I do not know this folder\r\n", c->Cmd("e EXAMINE \"Inbox"));
  EXPECT_EQ("e BAD Foldername is must exist\r\n", c->Cmd("e EXAMINE"));
  Finish();
}

TEST_F(ImapSession, LongCommandLinesGetTheirTaggedAnswer) {
  std::vector<Mail> mails;
  for (int32_t i = 0; i < 5; i++) {
    mails.push_back({100 + i, 1000 + i, kMail});
  }
  AddUser("kim", "pw", mails);
  Client *c = Selected();
  // 2,000 bytes of scattered UIDs, as a client asks for the flags of the mails it knows.
  std::string set = "1";
  for (int32_t u = 3; set.size() < 2000; u += 2) {
    set += "," + std::to_string(u);
  }
  c->Send("u UID FETCH " + set + " (FLAGS)\r\n");
  const std::string flags = c->Until("u OK FETCH completed\r\n");
  EXPECT_EQ(3u, std::count(flags.begin(), flags.end(), '*')) << flags;  // UIDs 1, 3 and 5
  // 10,000 bytes: its tag is answered, and what follows is read as the next command.
  EXPECT_EQ("v BAD line is too long\r\n", c->Cmd("v NOOP " + std::string(10000, 'x') + " w LOGOUT"));
  EXPECT_EQ("n OK NOOP completed\r\n", c->Cmd("n NOOP"));
  Logout();
  // A long answer to AUTHENTICATE gets the tag of its command.
  c = Connect();
  EXPECT_EQ("+ \r\n", c->Cmd("p AUTHENTICATE PLAIN"));
  EXPECT_EQ("p BAD line is too long\r\n", c->Cmd(std::string(10000, 'A')));
  EXPECT_EQ("q OK LOGIN completed\r\n", c->Cmd("q LOGIN kim pw"));
  Logout();
}

TEST_F(ImapSession, AuthenticatePlainActsOnlyAsTheUserItself) {
  AddUser("kim", "pw", {{50, 5000, kMail}});
  AddUser("sp", "pass word ", {});
  struct Case {
    const char *command;  // the AUTHENTICATE line; the answer follows the prompt when given
    const char *answer;
    const char *want;
  };
  const Case cases[] = {
      {"a AUTHENTICATE PLAIN", "AGtpbQBwdw==", "a OK LOGIN completed\r\n"},             // NUL kim NUL pw
      {"a AUTHENTICATE plain", "S0lNAGtpbQBwdw==", "a OK LOGIN completed\r\n"},         // KIM NUL kim NUL pw
      {"a AUTHENTICATE PLAIN", "AHNwAHBhc3Mgd29yZCA=", "a OK LOGIN completed\r\n"},     // a blank in the password
      {"a AUTHENTICATE PLAIN AGtpbQBwdw==", nullptr, "a OK LOGIN completed\r\n"},       // initial response
      {"a AUTHENTICATE PLAIN", "Ym9iAGtpbQBwdw==", "a NO not authorized to act as another user\r\n"},
      {"a AUTHENTICATE PLAIN", "AGtpbQB3cm9uZw==", "a BAD invalid password\r\n"},
      {"a AUTHENTICATE PLAIN", "a2ltAHB3", "a BAD malformed AUTHENTICATE answer\r\n"},  // one NUL only
      {"a AUTHENTICATE PLAIN", "*", "a BAD AUTHENTICATE cancelled\r\n"},
  };
  for (const Case &k : cases) {
    Client *c = Connect();
    if (k.answer != nullptr) {
      EXPECT_EQ("+ \r\n", c->Cmd(k.command)) << k.command;
      EXPECT_EQ(k.want, c->Cmd(k.answer)) << k.answer;
    } else {
      EXPECT_EQ(k.want, c->Cmd(k.command)) << k.command;
    }
    Finish();
  }
  EXPECT_EQ(std::string::npos, Logs().find("pass word"));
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
  c->Send("f UID FETCH 1 (FLAGS)\r\n");
  EXPECT_EQ("* 1 FETCH (UID 1 FLAGS (\\Seen))\r\nf OK FETCH completed\r\n", c->Until("f OK FETCH completed\r\n"));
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
