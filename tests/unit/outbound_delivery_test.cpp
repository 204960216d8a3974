// Outbound delivery pieces that decide bytes: the try-digit edits of a queued head, the
// placeholders of composer mail (never a bare "." line), the AUTH PLAIN token, the greeting name,
// and the code of a remote-command answer. Whole runs are tested end to end (test_outbound_delivery).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "generated_mails.h"
#include "language_pack.h"
#include "outbound.h"
#include "process.h"
#include "queue_heads.h"
#include "queue_wake.h"
#include "rootsession.h"
#include "scratch_dir.h"
#include "wrappers.h"

namespace {

TEST(OutboundHead, DeferAndDeleteEditOneByteInPlace) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Write("h.pre", "100\r\na@x\r\n7b@y\r\n9c@y\r\n*d@y\r\n");
  FILE *f = std::fopen("h.pre", "r+b");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(DeferUser(f, 10), 1);   // '7' -> '8'
  EXPECT_EQ(DeferUser(f, 16), 1);   // '9' -> '*'
  EXPECT_EQ(DeferUser(f, 22), 0);   // '*' stays
  EXPECT_EQ(DeleteUser(f, 10), 1);  // '8' -> '*'
  EXPECT_EQ(DeleteUser(f, 10), 0);
  std::fclose(f);
  EXPECT_EQ(ScratchDir::Read("h.pre"), "100\r\na@x\r\n*b@y\r\n*c@y\r\n*d@y\r\n");
}

// The sending limits charge the account an SMTP session authenticated as, never whoever the
// envelope sender names; composer and generated mail charge the sender's account.
TEST(OutboundHead, ChargedAccountFollowsTheAuthenticatedAccount) {
  struct Case {
    const char *label;
    const char *head;
    const char *real_sender;
    const char *account;
  } cases[] = {
      {"relayed after AUTH, sender names another account",
       "1\r\nlimited@example.com\r\n7x@far.test\r\n\r\n7\r\n[Auth alice\r\n[SubjRHi\r\n", nullptr, "alice"},
      {"relayed after AUTH, read-check index appended", "1\r\nx@y\r\n7x@far.test\r\n\r\n7\r\n[Auth bob\r\n[SubjRHi\r\n55\r\n\r\n",
       nullptr, "bob"},
      {"relayed without AUTH charges no one", "1\r\nlimited@example.com\r\n7x@far.test\r\n\r\n7\r\n[SubjRHi\r\n", nullptr,
       ""},
      {"composer mail charges its sender", "1\r\nann@example.com\r\n\r\n7 0000000000\r\n[SubjWHi\r\n\r\n7x@far.test\r\n",
       nullptr, "ann"},
      {"a virtual sender is resolved first", "1\r\nsales@example.com\r\n7x@far.test\r\n\r\n[SubjAHi\r\n",
       "kim@example.com", "kim"},
  };
  for (const auto &c : cases) {
    QueueHead h;
    ParseQueueHead(c.head, std::strlen(c.head), &h);
    EXPECT_EQ(ChargedAccount(h, c.real_sender), c.account) << c.label;
    // The account line never takes the subject's place.
    EXPECT_EQ(h.subject, "Hi") << c.label;
  }
  QueueHead h;
  h.queuetime = 1;
  h.sender = "x@y";
  h.kind = 'R';
  h.subject = "S";
  h.account = "alice\r\n[SubjRforged";
  const std::string bytes = QueueHeadBytes(h);
  EXPECT_EQ(bytes, "1\r\nx@y\r\n\r\n[Auth alice[SubjRforged\r\n[SubjRS\r\n");
  QueueHead back;
  ParseQueueHead(bytes.data(), bytes.size(), &back);
  EXPECT_EQ(back.subject, "S");
}

// A receiver's name (stored: EUC-KR, references for what it lacks) in the charset of the part
// whose lines carry it, as the part's Content-Type line (or its folded continuation) names it.
TEST(OutboundBody, ReceiverNameInThePartsCharset) {
  OutboundRun run;
  run.recvname = "\xc8\xab Zo&#235; &#128512;";  // Hong, Zoe with its accent, an emoji
  const std::string utf8 = "\xed\x99\x8d Zo\xc3\xab \xf0\x9f\x98\x80";
  struct Case {
    std::vector<std::string> head;  // the lines before the one with the placeholder
    std::string out;
  } const cases[] = {
      {{"Content-Type: text/plain; charset=\"UTF-8\"\r\n", "\r\n"}, utf8},
      {{"Content-Type: text/html;\r\n", "\tcharset=utf-8\r\n", "\r\n"}, utf8},
      {{"Content-Type: text/plain; charset=\"EUC-KR\"\r\n"}, run.recvname},
      {{"content-type: text/plain; charset=ks_c_5601-1987\r\n"}, run.recvname},
      {{"Content-Type: text/plain; charset=ISO-8859-1\r\n"}, "? Zo\xeb ?"},
      // Parts follow one another: the last Content-Type line holds.
      {{"Content-Type: text/plain; charset=UTF-8\r\n", "Content-Type: text/html; charset=EUC-KR\r\n"}, run.recvname},
      {{}, run.recvname},
  };
  for (const Case &c : cases) {
    run.part_cs.clear();
    run.part_type_open = false;
    for (const std::string &line : c.head) {
      (void)ExpandBodyLine(run, line);
    }
    EXPECT_EQ(ExpandBodyLine(run, "Dear ^n,\r\n"), "Dear " + c.out + ",\r\n") << (c.head.empty() ? "" : c.head[0]);
  }
}

TEST(OutboundBody, PlaceholdersExpandWithoutMakingAnEndOfDataLine) {
  OutboundRun run;
  run.recvmail = "kim@example.org.c";
  run.recvname = "Kim";
  run.copynumber = 7;
  struct Case {
    const char *in;
    const char *out;
  } const cases[] = {
      {"Dear ^n (^r, ^c)^d\r\n", "Dear Kim (kim@example.org, kim@example.org.c) 07\r\n"},
      {"no marks\r\n", "no marks\r\n"},
      {"^x and ^ alone^\r\n", "^x and ^ alone^\r\n"},
      {"copy ^i\r\n", "copy 07\r\n"},
      // A placeholder that yields a leading dot is stuffed, so the peer never reads "." early.
      {"^n\r\n", "..\r\n"},
      {"..stuffed\r\n", "..stuffed\r\n"},
  };
  for (const Case &c : cases) {
    if (std::strcmp(c.in, "^n\r\n") == 0) {
      run.recvname = ".";
    }
    EXPECT_EQ(ExpandBodyLine(run, c.in), c.out) << c.in;
  }
  run.recvname = "A\r\n.\r\nB";  // line breaks in a value never reach the wire
  EXPECT_EQ(ExpandBodyLine(run, "^n\r\n"), "A.B\r\n");
  // Filled in wherever it stands, whatever the length of its line.
  run.recvname = "Kim";
  EXPECT_EQ(ExpandBodyLine(run, std::string(3000, 'x') + "RM=^r\r\n"), std::string(3000, 'x') + "RM=kim@example.org\r\n");
  // In the Subject line a placeholder standing alone becomes an encoded word of its own.
  run.recvname = "Kim";
  const std::string label = LPS(1);
  EXPECT_EQ(ExpandBodyLine(run, "Subject: =?X?B?SGkg?= ^n =?X?B?LCB5bw==?=\r\n"),
            "Subject: =?X?B?SGkg?= =?" + label + "?B?S2lt?= =?X?B?LCB5bw==?=\r\n");
  EXPECT_EQ(ExpandBodyLine(run, "subject: ^r\r\n"), "subject: =?" + label + "?B?a2ltQGV4YW1wbGUub3Jn?=\r\n");
  EXPECT_EQ(ExpandBodyLine(run, "Subject: Hi^n\r\n"), "Subject: HiKim\r\n");
  EXPECT_EQ(ExpandBodyLine(run, "Dear ^n\r\n"), "Dear Kim\r\n");
}

TEST(OutboundClient, ProviderAccountGoneNeedsTheProviderAndAFinalText) {
  struct Case {
    const char *recipient;
    const char *text;
    int gone;
  } cases[] = {
      {"x@yahoo.com", "5.1.1 This user doesn't have a yahoo.com account", 1},
      {"x@YMAIL.com", "This account has been disabled or discontinued", 1},
      {"x@yahoo.co.kr", "this user doesn't have an account; try again later", 0},
      {"x@yahoo.com", "temporary: this user doesn't have a mailbox", 0},
      {"x@yahoo.com", "Message refused", 0},
      {"x@notyahoo.com", "This user doesn't have a yahoo.com account", 0},
      {"no-domain", "This user doesn't have a yahoo.com account", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ProviderAccountGone(c.recipient, c.text), c.gone) << c.recipient << ": " << c.text;
  }
}

TEST(OutboundClient, AuthTokenGreetingNameAndRemoteCodes) {
  EXPECT_EQ(AuthPlainToken("relayuser", "s3cret"), "AHJlbGF5dXNlcgBzM2NyZXQ=");
  std::snprintf(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME, "%s", "example.com");
  const char *saved = MTANAME;
  MTANAME = "";
  EXPECT_EQ(ClientGreetingName("a@b.test"), "example.com");
  MTANAME = "mail.";
  EXPECT_EQ(ClientGreetingName("a@b.test"), "mail.b.test");
  EXPECT_EQ(ClientGreetingName(""), "mail.example.com");
  MTANAME = saved;
  struct Case {
    const char *answer;
    const char *code;
  } const cases[] = {
      {"HTTP stuff\r\n0|Success", "0"}, {"8|Check and retry by webmail", "8"}, {"x|y 10|User is locked", "10"},
      {"no bar at all", "-1"},          {"|leading", "-1"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(RemoteCommandCode(c.answer), c.code) << c.answer;
  }
}

// A kept connection is handed out again only after it answered RSET with 250; one whose peer has
// closed or answers otherwise is closed, and a connection kept for one host never serves another.
TEST(OutboundClient, KeptConnectionsAnswerRsetBeforeTheyCarryAnotherMail) {
  struct Case {
    const char *label;
    const char *reply;  // the peer's answer to RSET; null: the peer has closed
    int handed_out;
  } const cases[] = {
      {"answers 250", "250 OK\r\n", 1},
      {"answers in several lines", "250-fine\r\n250 OK\r\n", 1},
      {"closing", "421 closing\r\n", 0},
      {"gone", nullptr, 0},
  };
  for (const Case &c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    KeepConnection("192.0.2.1", 25, 0, sv[0]);
    EXPECT_EQ(KeptConnectionCount(), 1u) << c.label;
    EXPECT_EQ(TakeKeptConnection("192.0.2.2", 25, 0, 1000), -1) << c.label;
    EXPECT_EQ(TakeKeptConnection("192.0.2.1", 25, 1, 1000), -1) << c.label;
    std::string seen;
    std::thread peer([&] {
      if (c.reply == nullptr) {
        close(sv[1]);
        return;
      }
      char buf[64];
      const ssize_t n = recv(sv[1], buf, sizeof buf, 0);
      seen.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
      (void)send(sv[1], c.reply, std::strlen(c.reply), 0);
    });
    if (c.reply == nullptr) {
      peer.join();
    }
    const int got = TakeKeptConnection("192.0.2.1", 25, 0, 1000);
    if (c.reply != nullptr) {
      peer.join();
      EXPECT_EQ(seen, "RSET\r\n") << c.label;
      close(sv[1]);
    }
    EXPECT_EQ(got >= 0, c.handed_out == 1) << c.label;
    EXPECT_EQ(KeptConnectionCount(), 0u) << c.label;
    if (got >= 0) {
      EXPECT_EQ(got, sv[0]) << c.label;
      close(got);
    }
  }
  // The end of a worker: every kept connection hears QUIT.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  KeepConnection("192.0.2.1", 25, 0, sv[0]);
  CloseKeptConnections(-1);
  char buf[16] = {};
  EXPECT_EQ(recv(sv[1], buf, sizeof buf - 1, 0), 6);
  EXPECT_STREQ(buf, "QUIT\r\n");
  EXPECT_EQ(KeptConnectionCount(), 0u);
  close(sv[1]);
}

TEST(QueueWake, HintRecordIsIndexAndDomain) {
  QWK q;
  q.index = 1234567;
  std::snprintf(q.domain, sizeof q.domain, "%s", "peer.test");
  uint8_t buf[QWK_SIZE];
  QwkWrite(q, buf);
  EXPECT_EQ(buf[0], 0x87);  // little-endian 0x0012d687
  EXPECT_EQ(buf[2], 0x12);
  QWK back;
  ASSERT_TRUE(QwkRead(buf, sizeof buf, &back));
  EXPECT_EQ(back.index, 1234567);
  EXPECT_STREQ(back.domain, "peer.test");
  EXPECT_FALSE(QwkRead(buf, sizeof buf - 1, &back));
  // A domain that fills its field is cut, never left without its end.
  std::memset(buf + 4, 'x', QWK_DOMAIN);
  ASSERT_TRUE(QwkRead(buf, sizeof buf, &back));
  EXPECT_EQ(std::strlen(back.domain), QWK_DOMAIN - 1);
}

}  // namespace
