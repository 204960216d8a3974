// Generated mails: exact heads and bodies of the builders, the hardening of texts taken from a
// failed mail or a peer, the suppression rules of every writer, the forward folder's limit, the
// warning file, and that each written mail parses with python's email module.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cgi.h"
#include "charset.h"
#include "config.h"
#include "defs.h"
#include "generated_mails.h"
#include "language_pack.h"
#include "mailserver.h"
#include "process.h"
#include "rootsession.h"
#include "scratch_dir.h"

namespace {

// The numbered texts the builders look up. The error texts end in their own code, so a body shows
// at once which one was chosen: code 450 brings in text 909.
const char kPack[] =
    "001 EUC-KR\n"
    "800 The remote server answered:\n"
    "802 Your mail could not be delivered.\n"
    "803 A new mail has arrived.\n"
    "804 Your mail has been read.\n"
    "805 sender\n"
    "806 receiver\n"
    "807 subject\n"
    "808 index\n"
    "900 Unknown error.\n"
    "909 Mailbox busy. (450)\n"
    "917 No such mailbox. (550)\n";

void LoadPack() {
  // The size leaves out the closing NUL, so the reader sees only the lines of the pack.
  FILE *f = fmemopen(const_cast<char *>(kPack), sizeof kPack - 1, "r");
  LoadLanguagePackStream(f);
  std::fclose(f);
}

// Fixed settings, so that whole heads and bodies can be compared byte for byte. A sendtrycount of
// 3 becomes the digit 7 in the heads, and a gmtshift of 9 becomes "+0900" in the dates.
GeneratedSettings Settings() {
  GeneratedSettings s;
  s.domain = "example.org";
  s.sendtrycount = 3;
  s.charset = "EUC-KR";
  s.gmtshift = 9;
  return s;
}

class GeneratedMailsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dates take their clock time from the process's time zone and only their suffix from
    // gmtshift, so the zone is fixed here; 1800000000 then reads 08:00:00. tzset makes the new TZ
    // take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    LoadPack();
    // Decoded subjects are compared in the stored form, which needs this build's table.
    const char *build = std::getenv("KELV_BUILD_DIR");
    // The environment variable, when set, wins over the folder compiled in. Without the table the
    // decoded subjects couldn't be compared, so a failed load stops the test here.
    ASSERT_EQ(LoadUniTableFile((std::string(build != nullptr ? build : KELV_BUILD_DIR) + "/home/data/unicode.map").c_str()),
              1);
  }
};

}  // namespace

TEST_F(GeneratedMailsTest, SessionBounceHeadAndBodyBytes) {
  BounceFacts f;
  f.sendmail = "alice@remote.net";
  f.recvmail = "bob@example.org";
  f.target = "bob@example.org";
  f.subject = "Lunch";
  f.failedtime = 1799990000;
  f.code = 450;
  f.oms = "450 Error. User account is locked. Try again.\r\n";
  f.has_oms = 1;
  const GeneratedSettings s = Settings();
  // The head is the time, the sender, the try digit joined to the recipient, an empty line, and
  // "[Subj" with a kind letter and the subject. A bounce goes to the failed mail's sender, so
  // alice stands as the recipient.
  EXPECT_EQ(GeneratedHead(1800000000, "POSTMASTER@example.org", s.sendtrycount, f.sendmail, 'E', BounceSubject(f, 0)),
            "1800000000\r\nPOSTMASTER@example.org\r\n7alice@remote.net\r\n\r\n"
            "[SubjEReturnMail (bob@example.org bob@example.org)\r\n");
  // The Message-ID joins the time and the index without a separator: 1800000000 and 42 give
  // 180000000042. The failed mail's own time appears further down, as the second date.
  EXPECT_EQ(BounceBody(f, 0, 1800000000, 42, s),
            "Message-ID: <180000000042@POSTMASTER>\r\n"
            "From: \"POSTMASTER\" <POSTMASTER@example.org>\r\n"
            "To: <alice@remote.net>\r\n"
            "Subject: ReturnMail (bob@example.org bob@example.org)\r\n"
            "Date: Fri, 15 Jan 2027 08:00:00 +0900\r\n"
            "MIME-Version: 1.0\r\nContent-Transfer-Encoding: 8bit\r\n"
            "Content-Type: text/plain; charset=\"EUC-KR\"\r\n\r\n"
            "Your mail could not be delivered.\r\n\r\nSubject: Lunch\r\n"
            "Date: Fri, 15 Jan 2027 05:13:20 +0900\r\n"
            "Sender: alice@remote.net\r\nReceiver: bob@example.org bob@example.org\r\n\r\n"
            "ErrorCode: 450 (Mailbox busy. (450))\r\n"
            "The remote server answered:\r\n450 Error. User account is locked. Try again.\r\n"
            "\r\n.\r\n");
}

// The last argument of BounceSubject and the second of BounceBody choose the server form, which
// names only the recipient and puts addresses in angle brackets. With has_oms left at its default,
// the part with the remote server's answer is missing.
TEST_F(GeneratedMailsTest, ServerBounceFormAndNoReplyText) {
  BounceFacts f;
  f.sendmail = "alice@example.org";
  f.recvmail = "carol@far.net";
  f.subject = "Report";
  f.failedtime = 1799990000;
  f.code = 550;
  GeneratedSettings s = Settings();
  // This drops the charset parameter from the Content-Type line and nothing else.
  s.automailnochar = 1;
  EXPECT_EQ(BounceSubject(f, 1), "ReturnMail (carol@far.net)");
  EXPECT_EQ(BounceBody(f, 1, 1800000000, 7, s),
            "Message-ID: <18000000007@POSTMASTER>\r\n"
            "From: \"POSTMASTER\" <POSTMASTER@example.org>\r\n"
            "To: <alice@example.org>\r\n"
            "Subject: ReturnMail (carol@far.net)\r\n"
            "Date: Fri, 15 Jan 2027 08:00:00 +0900\r\n"
            "MIME-Version: 1.0\r\nContent-Transfer-Encoding: 8bit\r\nContent-Type: text/plain\r\n\r\n"
            "Your mail could not be delivered.\r\n\r\nSubject: Report\r\n"
            "Date: Fri, 15 Jan 2027 05:13:20 +0900\r\n"
            "Sender: <alice@example.org>\r\nReceiver: <carol@far.net>\r\n\r\n"
            "ErrorCode: 550 (No such mailbox. (550))\r\n"
            "\r\n.\r\n");
}

// The failed mail's subject reads as its characters: in the bounce's EUC-KR, or the whole text in
// UTF-8 when it holds a character EUC-KR lacks; without a charset named the text stays stored.
TEST_F(GeneratedMailsTest, BounceTextIsInTheCharsetItsPartNames) {
  // In the second case one character outside EUC-KR moves the whole text to UTF-8, so the Korean
  // letter that was two bytes in the first case takes three here.
  const struct {
    const char *subject;  // stored form
    int32_t automailnochar;
    const char *type;
    const char *line;
  } cases[] = {
      {"\xc7\xd1\xb1\xdb", 0, "text/plain; charset=\"EUC-KR\"", "Subject: \xc7\xd1\xb1\xdb"},
      {"\xc7\xd1 Zo&#235; &#128512;", 0, "text/plain; charset=\"UTF-8\"",
       "Subject: \xed\x95\x9c Zo\xc3\xab \xf0\x9f\x98\x80"},
      {"Zo&#235;", 1, "text/plain", "Subject: Zo&#235;"},
  };
  for (const auto &c : cases) {
    BounceFacts f;
    f.sendmail = "alice@example.org";
    f.recvmail = "carol@far.net";
    f.subject = c.subject;
    f.code = 550;
    GeneratedSettings s = Settings();
    s.automailnochar = c.automailnochar;
    const std::string body = BounceBody(f, 1, 1800000000, 7, s);
    // The line breaks around the searched text make it match a whole line, so a longer type or
    // subject that merely contains it would fail.
    EXPECT_NE(body.find(std::string("\r\nContent-Type: ") + c.type + "\r\n\r\n"), std::string::npos) << c.subject;
    EXPECT_NE(body.find(std::string("\r\n") + c.line + "\r\n"), std::string::npos) << c.subject;
  }
}

// A subject or a peer's reply can neither add header lines nor end the mail early.
TEST_F(GeneratedMailsTest, PeerTextCannotInjectLinesOrEndTheMail) {
  BounceFacts f;
  f.sendmail = "alice@remote.net";
  f.recvmail = "bob@example.org\r\nBcc: x@y.z";
  f.target = "bob@example.org";
  f.subject = "Hi\r\n.\r\nRCPT TO:<x@y.z>";
  f.code = 554;
  f.oms = ".\r\nQUIT\r\n";
  f.has_oms = 1;
  // Line breaks are dropped from each foreign text before it is placed. The reply ".", break,
  // "QUIT" becomes ".QUIT", and its leading dot is then doubled to "..QUIT".
  const std::string body = BounceBody(f, 0, 1800000000, 1, Settings());
  EXPECT_EQ(body.find("\r\nBcc:"), std::string::npos);
  EXPECT_NE(body.find("\r\nSubject: Hi.RCPT TO:<x@y.z>\r\n"), std::string::npos);
  EXPECT_NE(body.find("\r\n..QUIT\r\n"), std::string::npos);
  // The only line made of a single dot is the last one.
  EXPECT_EQ(body.find("\r\n.\r\n"), body.size() - 5);
  // The same holds for the head: an extra line in the recipient or the subject would shift the
  // fixed order of lines that a reader of the head relies on.
  const std::string head = GeneratedHead(1, "", 3, "a@b.c\r\nx@y.z", 'A', "s\r\n\r\nx");
  EXPECT_EQ(head, "1\r\n\r\n7a@b.cx@y.z\r\n\r\n[SubjAsx\r\n");

  // Each line that starts with a dot gains one more, whether or not it holds anything else; the
  // receiving side takes one off again.
  EXPECT_EQ(DotStuff(".a\r\nb\r\n.\r\n..c"), "..a\r\nb\r\n..\r\n...c");
}

// The digit is ten minus the try count, cut to one place: 3 gives 7, 1 gives 9 and 10 gives 0.
TEST_F(GeneratedMailsTest, TryDigitMimeBlocksAndCodeTexts) {
  const struct {
    int32_t count;
    const char *line3;
  } tries[] = {{3, "7x@y.z"}, {10, "0x@y.z"}, {1, "9x@y.z"}};
  for (const auto &t : tries) {
    EXPECT_NE(GeneratedHead(5, "", t.count, "x@y.z", 'F', "").find(std::string("\r\n") + t.line3 + "\r\n"),
              std::string::npos)
        << t.count;
  }
  EXPECT_EQ(GeneratedHead(5, "", 3, "x@y.z", 'F', ""), "5\r\n\r\n7x@y.z\r\n\r\n[SubjF\r\n");

  // The first argument picks plain text or HTML, and a second argument of 1 leaves out the charset
  // parameter.
  EXPECT_EQ(GeneratedMimeBlock(GENMIME_NOTICE, 0),
            "MIME-Version: 1.0\r\nContent-Transfer-Encoding: base64\r\nContent-Type: text/plain; charset=\"EUC-KR\"\r\n\r\n");
  EXPECT_EQ(GeneratedMimeBlock(GENMIME_HTML, 0),
            "MIME-Version: 1.0\r\nContent-Transfer-Encoding: base64\r\nContent-Type: text/html; charset=\"EUC-KR\"\r\n\r\n");
  EXPECT_EQ(GeneratedMimeBlock(GENMIME_HTML, 1),
            "MIME-Version: 1.0\r\nContent-Transfer-Encoding: base64\r\nContent-Type: text/html\r\n\r\n");

  // Text numbers run on from group to group instead of following the code: 421 has 908, 450 to 452
  // have 909 to 911, and 500 starts at 912. Codes 8 and 9 therefore sit behind the SMTP codes at
  // 922 and 923. Codes without a text of their own, such as 453, 0 and -1, get 900.
  const struct {
    int32_t code;
    int32_t text;
  } codes[] = {{1, 901}, {7, 907}, {8, 922}, {9, 923}, {0, 900}, {421, 908}, {450, 909}, {451, 910}, {452, 911},
               {453, 900}, {500, 912}, {504, 916}, {550, 917}, {554, 921}, {555, 900}, {-1, 900}};
  for (const auto &c : codes) {
    EXPECT_EQ(ErrorCodeTextNumber(c.code), c.text) << c.code;
  }
}

TEST_F(GeneratedMailsTest, AutoReplyAndNoticeBodies) {
  std::unique_ptr<CGI> cgi(new CGI);
  GeneratedAccount a;
  a.id = "bob";
  a.name = "Kim";
  a.domain = "example.org";
  a.addtext = "Account text";
  GeneratedSettings s = Settings();
  s.addtext = "Site text";
  // The body is base64, whose alphabet has no dot, so a reply text can't produce a line that ends
  // the mail early.
  EXPECT_EQ(AutoReplyBody(cgi.get(), a, "alice@remote.net", "Hello", "I am away.", 1800000000, 9, s),
            "Message-ID: <18000000009@bob>\r\n"
            "From: Kim <bob@example.org>\r\n"
            "To: <alice@remote.net>\r\n"
            "Subject: [AutoReply] Hello\r\n"
            "Date: Fri, 15 Jan 2027 08:00:00 +0900\r\n"
            "MIME-Version: 1.0\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Type: text/html; charset=\"EUC-KR\"\r\n\r\n"
            "SSBhbSBhd2F5Lg0KDQpBY2NvdW50IHRleHQNCg0KU2l0ZSB0ZXh0"
            "\r\n.\r\n");
  EXPECT_EQ(AutoReplySubject("Hello"), "[AutoReply] Hello");

  a.domain = "boss@corp.example";  // a Domain that is an address is used as it is
  EXPECT_EQ(NoticeSubject(a, "Hello"), "[Noti] Hello (boss@corp.example)");
  // The notice goes to the forward address while From names the account. Only the lines before the
  // subject and the closing dot are compared here; NoticeSubject is checked on its own above.
  const std::string notice = NoticeBody(cgi.get(), a, "alice@remote.net", "fw@other.net", "Hello", 1800000000, 3, s);
  EXPECT_EQ(notice.substr(0, notice.find("Subject:")),
            "Message-ID: <18000000003@bob>\r\nFrom: Kim <boss@corp.example>\r\nTo: <fw@other.net>\r\n");
  EXPECT_EQ(notice.substr(notice.size() - 5), "\r\n.\r\n");
}

TEST_F(GeneratedMailsTest, ReadCheckNoticeBody) {
  std::unique_ptr<CGI> cgi(new CGI);
  GeneratedSettings s = Settings();
  s.addtext = "Site text";
  // The break inside the subject is removed, so "Bcc:" ends up within the subject line instead of
  // starting a header.
  EXPECT_EQ(CheckNoticeSubject("Hello\r\nBcc: x@y", "bob@b.test"), "[Check] HelloBcc: x@y (bob@b.test)");
  // 123 is the index of the mail that was read and goes into the text; 5 is the index of the
  // notice itself and goes into the Message-ID. Base64 is broken after 76 characters.
  EXPECT_EQ(CheckNoticeBody(cgi.get(), "alice@a.test", "bob@b.test", "Hello", 123, 1800000000, 5, s),
            "Message-ID: <18000000005@POSTMASTER>\r\n"
            "From: \"POSTMASTER\" <POSTMASTER@example.org>\r\n"
            "To: <alice@a.test>\r\n"
            "Subject: [Check] Hello (bob@b.test)\r\n"
            "Date: Fri, 15 Jan 2027 08:00:00 +0900\r\n"
            "MIME-Version: 1.0\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Type: text/plain; charset=\"EUC-KR\"\r\n\r\n"
            "WW91ciBtYWlsIGhhcyBiZWVuIHJlYWQuDQoNCnNlbmRlciA6IGFsaWNlQGEudGVzdA0KcmVjZWl2\r\n"
            "ZXIgOiBib2JAYi50ZXN0DQpzdWJqZWN0IDogSGVsbG8NCmluZGV4IDogMTIzDQoNClNpdGUgdGV4\r\n"
            "dA==\r\n.\r\n");
}

// The last argument chooses the first Subject line with 0 and the last one with 1. Header names
// match in any letter case, and the search ends at the empty line, so a subject in the body isn't
// taken.
TEST_F(GeneratedMailsTest, FailedMailSubjectFirstOrLastLine) {
  const std::string mail =
      "Return-Path: <a@b.c>\r\n"
      "subject: =?EUC-KR?B?SGVsbG8=?=\r\n"
      "Subject: second\r\n"
      "\r\n"
      "Subject: in the body\r\n";
  EXPECT_EQ(FailedMailSubject(mail.data(), mail.size(), 0), "Hello");
  EXPECT_EQ(FailedMailSubject(mail.data(), mail.size(), 1), "second");
  const std::string none = "From: a@b.c\r\n\r\nSubject: body\r\n";
  EXPECT_EQ(FailedMailSubject(none.data(), none.size(), 0), "");
  const std::string longer = "Subject: " + std::string(300, 'x') + "\r\n\r\n";
  // With 1 the result is cut at 255 bytes; the form with 0 stops at 127, as the table further down
  // shows.
  EXPECT_EQ(FailedMailSubject(longer.data(), longer.size(), 1).size(), 255u);
  // A folded subject is read whole and decoded in both forms (a bounce never quotes encoded
  // words), cut at a whole character.
  const std::string word = "=?UTF-8?B?7ZWc6riA7ZWc6riA7ZWc6riA7ZWc6riA?=";  // 44 characters
  // The spaces and breaks between encoded words belong to the folding and vanish on decoding. The
  // two Korean words hold four and two pairs of letters, which together make the six pairs of
  // want.
  const std::string folded = "Subject: " + word + "\r\n =?UTF-8?B?7ZWc6riA7ZWc6riA?=\r\n\t=?UTF-8?B?8J+YgA==?=\r\n\r\n";
  std::string six = "Subject: ";
  for (int i = 0; i < 6; ++i) {
    six += word + "\r\n ";
  }
  six += "\r\n";
  std::string want;
  for (int i = 0; i < 6; ++i) {
    want += "\xed\x95\x9c\xea\xb8\x80";  // two Korean letters
  }
  // Six words of four pairs each are 24 pairs, so want is expected four times over.
  EXPECT_EQ(StoredTextToUtf8(FailedMailSubject(six.data(), six.size(), 1)), want + want + want + want);
  EXPECT_EQ(StoredTextToUtf8(FailedMailSubject(folded.data(), folded.size(), 0)), want + "\xf0\x9f\x98\x80");
  std::string many = "Subject: ";
  for (int i = 0; i < 30; ++i) {
    // Each of these words becomes a reference of nine bytes, and thirty of them need 270, more
    // than either limit.
    many += "=?UTF-8?B?8J+YgA==?= ";
  }
  many += "\r\n\r\n";
  const struct {
    int last_wins;
    size_t size;  // whole references of nine bytes within 127 and 255
  } forms[] = {{0, 126u}, {1, 252u}};
  for (const auto &f : forms) {
    const std::string cut = FailedMailSubject(many.data(), many.size(), f.last_wins);
    // Fourteen whole references make 126 bytes and twenty-eight make 252. One more would pass 127
    // or 255, and cutting inside it would leave broken text.
    EXPECT_EQ(cut.size(), f.size) << f.last_wins;
    EXPECT_EQ(cut.substr(f.size - 9), "&#128512;") << f.last_wins;
  }
}

// ---- the writers, with a fake index source in a scratch folder ----

namespace {

int32_t g_next_index = 0;
int32_t g_removed = 0;
int32_t g_locked = 0;
// Only the code for generated mails yields an index; a writer that asked with another code would
// get -1 and queue nothing.
int32_t FakeCreate(int32_t code) { return code == CTRL_IDX_GENERATED ? g_next_index++ : -1; }
int32_t FakeRemove(int32_t) {
  ++g_removed;
  return 0;
}
// Lock and unlock move the same counter, so a path that leaves without unlocking shows up in
// TearDown as a value other than 0.
int32_t FakeLock(int32_t) {
  ++g_locked;
  return 1;
}
int32_t FakeUnlock(int32_t) {
  --g_locked;
  return 0;
}
// The four functions have the same signature, so two of them in the wrong order would still
// compile; the order has to follow the fields of ReturnQueueOps.
ReturnQueueOps g_ops{FakeCreate, FakeRemove, FakeLock, FakeUnlock};

// Only the .eml files are counted, since each queued mail also has a .pre head. Passing an error
// code makes a missing queue folder give an empty list instead of an exception. The order of the
// paths isn't fixed.
std::vector<std::string> QueuedBodies() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : std::filesystem::recursive_directory_iterator("data/return", ec)) {
    if (e.path().extension() == ".eml") {
      out.push_back(e.path().string());
    }
  }
  return out;
}

size_t QueuedCount() { return QueuedBodies().size(); }

// The queue's top folder exists from the server's start; buckets are made by the writer.
void ClearQueue() {
  std::filesystem::remove_all("data/return");
  ScratchDir::Folders("data/return/");
}

class GeneratedWritersTest : public GeneratedMailsTest {
 protected:
  void SetUp() override {
    GeneratedMailsTest::SetUp();
    ASSERT_TRUE(dir_.ok());
    // The cancel flags live in this global too, so clearing it keeps a setting of one test from
    // suppressing mails in the next.
    std::memset(&rootsession, 0, sizeof rootsession);
    std::strcpy(rootsession.DOMAINNAME, "example.org");
    rootsession.SENDTRYCOUNT = 3;
    // Counting starts at 100, so the first mail of a test is data/return/000000/0000000100 with
    // .pre and .eml.
    g_next_index = 100;
    g_removed = 0;
    g_locked = 0;
    ClearQueue();
    cgi_.reset(new CGI);
    cgi_->returnops = &g_ops;
    // The failed mail as the spool holds it: a head with time, sender and recipient, and a body
    // whose dots are already doubled and which ends in a single dot.
    ScratchDir::Write("temp/recv/0000000005.pre", "1799990000\r\nalice@remote.net\r\nbob@example.org\r\n\r\n");
    ScratchDir::Write("temp/recv/0000000005.eml",
                      "Return-Path: <alice@remote.net>\r\nSubject: Lunch\r\n\r\n..dotted\r\nbody\r\n.\r\n");
  }
  void TearDown() override { EXPECT_EQ(g_locked, 0); }
  ScratchDir dir_;
  std::unique_ptr<CGI> cgi_;
};

}  // namespace

// Each case runs through both writers, PostErrorMail with paths and RealErrorMail with open files,
// because both have to follow the same rules. A missing sender, the postmaster on either side, an
// empty recipient or CancelReply leaves the queue empty.
TEST_F(GeneratedWritersTest, BouncesAreNeverAnswersToPostmasterOrNullSenders) {
  const struct {
    const char *sendmail;
    const char *recvmail;
    int32_t cancelreply;
    size_t written;
  } cases[] = {
      {"alice@remote.net", "bob@example.org", 0, 1},
      {"", "bob@example.org", 0, 0},
      {nullptr, "bob@example.org", 0, 0},
      {"POSTMASTER@example.org", "bob@example.org", 0, 0},
      {"alice@remote.net", "POSTMASTER@example.org", 0, 0},
      {"alice@remote.net", "", 0, 0},
      {"postmaster@example.org", "bob@example.org", 0, 1},  // compared exactly
      {"alice@remote.net", "bob@example.org", 1, 0},
  };
  for (const auto &c : cases) {
    ClearQueue();
    rootsession.CancelReply = static_cast<int8_t>(c.cancelreply);
    cgi_->PostErrorMail(c.sendmail, c.recvmail, "bob", 450, "450 x\r\n", "temp/recv/0000000005.pre",
                        "temp/recv/0000000005.eml");
    EXPECT_EQ(QueuedCount(), c.written) << "post " << (c.sendmail ? c.sendmail : "(null)") << " " << c.recvmail;
    // Cleared again so that the second count holds only what RealErrorMail wrote.
    ClearQueue();
    // Opened anew for each case, so the writer starts at the beginning of both files whatever the
    // case before has read.
    FILE *h = std::fopen("temp/recv/0000000005.pre", "rb");
    FILE *b = std::fopen("temp/recv/0000000005.eml", "rb");
    cgi_->RealErrorMail(c.sendmail, c.recvmail, "bob@example.org", "Lunch", 450, nullptr, h, b);
    EXPECT_EQ(QueuedCount(), c.written) << "session " << (c.sendmail ? c.sendmail : "(null)") << " " << c.recvmail;
    std::fclose(h);
    std::fclose(b);
  }
}

TEST_F(GeneratedWritersTest, DeliveryBounceReadsTheFailedMail) {
  cgi_->PostErrorMail("alice@remote.net", "UNKNOWN", "unknown", 450, nullptr, "temp/recv/0000000005.pre",
                      "temp/recv/0000000005.eml");
  ASSERT_EQ(QueuedCount(), 1u);
  const std::string head = ScratchDir::Read("data/return/000000/0000000100.pre");
  const std::string body = ScratchDir::Read("data/return/000000/0000000100.eml");
  EXPECT_NE(head.find("\r\nPOSTMASTER@example.org\r\n7alice@remote.net\r\n\r\n[SubjEReturnMail (bob@example.org unknown)\r\n"),
            std::string::npos);
  EXPECT_NE(body.find("\r\nSubject: Lunch\r\nDate: Fri, 15 Jan 2027 05:13:20 +0900\r\n"), std::string::npos);
  EXPECT_NE(body.find("Receiver: bob@example.org unknown\r\n"), std::string::npos);
  // Once the mail is queued, no temporary head may remain beside the finished one.
  EXPECT_FALSE(ScratchDir::Exists("data/return/000000/0000000100.pre.tmp"));
}

// Each role obeys its own switch: CancelReply silences ROLE_SEND and CancelMailingReturn silences
// ROLE_LIST. The rows with the other switch set show that it has no effect.
TEST_F(GeneratedWritersTest, ServerBounceSuppressionByRole) {
  const struct {
    int32_t role;
    int32_t cancelreply;
    int32_t cancelmailing;
    size_t written;
  } cases[] = {
      {ROLE_SEND, 0, 0, 1}, {ROLE_SEND, 1, 0, 0}, {ROLE_SEND, 0, 1, 1},
      {ROLE_LIST, 1, 0, 1}, {ROLE_LIST, 0, 1, 0},
  };
  std::unique_ptr<MAILSERVER> server(new MAILSERVER);
  server->returnops = &g_ops;
  // PROTOCOL is global to the test program, so the value is kept here and put back after the loop.
  const int32_t saved = PROTOCOL;
  for (const auto &c : cases) {
    ClearQueue();
    PROTOCOL = c.role;
    rootsession.CancelReply = static_cast<int8_t>(c.cancelreply);
    rootsession.CancelMailingReturn = static_cast<int8_t>(c.cancelmailing);
    FILE *h = std::fopen("temp/recv/0000000005.pre", "rb");
    FILE *b = std::fopen("temp/recv/0000000005.eml", "rb");
    // The offset is neither the start nor the end of the file, so the check below notices a writer
    // that merely rewinds.
    std::fseek(b, 10, SEEK_SET);
    server->RealErrorMail("alice@remote.net", "carol@far.net", 550, "550 no\r\n", h, b);
    EXPECT_EQ(QueuedCount(), c.written) << c.role << " " << c.cancelreply << " " << c.cancelmailing;
    EXPECT_EQ(std::ftell(b), 10);  // the body is returned to where it was
    std::fclose(h);
    std::fclose(b);
  }
  PROTOCOL = saved;
  rootsession.CancelMailingReturn = 0;
  ClearQueue();
  // Both cancel flags are 0 at this point, so the postmaster as sender has to be enough to stop
  // the bounce. stdin only fills the two stream arguments.
  server->RealErrorMail("POSTMASTER@example.org", "carol@far.net", 550, nullptr, stdin, stdin);
  EXPECT_EQ(QueuedCount(), 0u);
}

// Twelve files stand in the folder, eleven named as addresses, and the order in which a folder
// lists them isn't fixed. Which ten are taken therefore varies, and the test accepts either
// outcome.
TEST_F(GeneratedWritersTest, ForwardFolderGivesAtMostTenEntries) {
  for (int i = 0; i < 11; i++) {
    ScratchDir::Write("data/userd/bob/forward/fw" + std::to_string(i) + "@other.net", "");
  }
  ScratchDir::Write("data/userd/bob/forward/no-address", "");
  // A folder gives no mail even when its name is an address, and it doesn't use up one of the ten
  // places.
  ScratchDir::Folders("data/userd/bob/forward/folder@other.net/");
  const std::vector<std::string> forwards = ForwardAddresses("bob");
  // Ten of the twelve files are taken; when the junk name is among them only nine give mail.
  bool junk_taken = forwards.size() == 9;
  EXPECT_TRUE(forwards.size() == 10 || junk_taken) << forwards.size();

  // 5 is the spool index, which leads to temp/recv/0000000005.eml, the body SetUp wrote.
  cgi_->RealWriteForwardingMail("alice@remote.net", "bob", 5, 0);
  EXPECT_EQ(QueuedCount(), forwards.size());
  // A forwarded copy is the spool body byte for byte.
  for (const std::string &path : QueuedBodies()) {
    EXPECT_EQ(ScratchDir::Read(path), ScratchDir::Read("temp/recv/0000000005.eml"));
  }
  ClearQueue();
  cgi_->RealWriteForwardingMail("", "bob", 5, 0);
  cgi_->RealWriteForwardingMail("POSTMASTER@example.org", "bob", 5, 0);
  EXPECT_EQ(QueuedCount(), 0u);
  // An account id that climbs out of the user folder finds no forwards.
  cgi_->RealWriteForwardingMail("alice@remote.net", "../bob", 5, 0);
  EXPECT_EQ(QueuedCount(), 0u);
}

// Four files are below the limit of ten, so here the count is exact: the junk name is skipped and
// three notices remain. Notices obey CancelReply as well.
TEST_F(GeneratedWritersTest, ForwardCountWithTheJunkNameAmongTheTen) {
  for (int i = 0; i < 3; i++) {
    ScratchDir::Write("data/userd/bob/forward/fw" + std::to_string(i) + "@other.net", "");
  }
  ScratchDir::Write("data/userd/bob/forward/junk", "");
  cgi_->RealWriteNotiMail("alice@remote.net", "bob", "example.org", "Hello", 5, 0);
  EXPECT_EQ(QueuedCount(), 3u);
  rootsession.CancelReply = 1;
  ClearQueue();
  cgi_->RealWriteNotiMail("alice@remote.net", "bob", "example.org", "Hello", 5, 0);
  EXPECT_EQ(QueuedCount(), 0u);
}

TEST_F(GeneratedWritersTest, WarningNeedsItsFile) {
  // The file is looked for before an index is requested, so a site without a warning text uses up
  // no index numbers.
  cgi_->MakeWarningMail("alice@remote.net", "bob", "example.org");
  EXPECT_EQ(QueuedCount(), 0u);
  EXPECT_EQ(g_next_index, 100);  // no index was even asked for
  ScratchDir::Write("data/warning.mail", "Your mailbox is almost full\r\n<p>Please delete mails.</p>\r\n");
  cgi_->MakeWarningMail("", "bob", "example.org");
  EXPECT_EQ(QueuedCount(), 0u);
  cgi_->MakeWarningMail("alice@remote.net", "bob", "example.org");
  ASSERT_EQ(QueuedCount(), 1u);
  // The first ten characters are the current time, which the test can't know, so the comparison
  // starts behind them. The first line of the file becomes the subject, and the mail goes to the
  // account, not to the sender passed in.
  EXPECT_EQ(ScratchDir::Read("data/return/000000/0000000100.pre").substr(10),
            "\r\nPOSTMASTER@example.org\r\n7bob@example.org\r\n\r\n[SubjAYour mailbox is almost full\r\n");
}

TEST_F(GeneratedWritersTest, GreetingComesOnlyFromTheConsolesOwnText) {
  const int32_t language = SPECLANGUAGE;
  // A shipped text left in data/ by an older installation is no greeting.
  ScratchDir::Write("data/welcome.mail", "Shipped ko\r\n<p>k</p>\r\n");
  ScratchDir::Write("data/welcomeen.mail", "Shipped en\r\n<p>e</p>\r\n");
  // Both language settings are tried with and without the own text, so a choice of text by
  // language would show. A file that exists but is empty still sends a greeting, with "none" as
  // its subject.
  const struct {
    const char *own;  // ./data/greeting.mail, null: none (never saved, or the editor emptied)
    int32_t english;
    const char *subject;  // null: nothing queued and no index taken
  } cases[] = {
      {nullptr, 0, nullptr},
      {nullptr, 1, nullptr},
      {"Own text\r\n<p>o</p>\r\n", 0, "Own text"},
      {"Own text\r\n<p>o</p>\r\n", 1, "Own text"},
      {"", 0, "none"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.own != nullptr ? "own " : "none ") + std::to_string(c.english));
    ClearQueue();
    // Reset so that the head read below has the same file name in each case.
    g_next_index = 100;
    std::remove("data/greeting.mail");
    if (c.own != nullptr) {
      ScratchDir::Write("data/greeting.mail", c.own);
    }
    SPECLANGUAGE = c.english;
    cgi_->MakeGreetingMail("bob", "");
    if (c.subject == nullptr) {
      EXPECT_EQ(QueuedCount(), 0u);
      EXPECT_EQ(g_next_index, 100);
      continue;
    }
    ASSERT_EQ(QueuedCount(), 1u);
    EXPECT_NE(ScratchDir::Read("data/return/000000/0000000100.pre").find("bob@example.org\r\n\r\n[SubjA" +
                                                                         std::string(c.subject) + "\r\n"),
              std::string::npos);
  }
  SPECLANGUAGE = language;
}

TEST_F(GeneratedWritersTest, UnwritableMailGivesItsIndexBack) {
  // The queue bucket is a file, so neither body nor head can be created.
  ScratchDir::Write("data/return/000000", "");
  // Index 100 is taken before the files are created, so the failure has to hand it back; otherwise
  // it would stay in use without a mail.
  EXPECT_EQ(WriteReturnMail(g_ops, "h", "b", nullptr), -1);
  EXPECT_EQ(g_removed, 1);
  // A body file that cannot be read takes no index at all.
  EXPECT_EQ(WriteReturnMail(g_ops, "h", "", "temp/recv/missing.eml"), -1);
  // Still 101 after the second call: the unreadable body file was noticed before an index was
  // requested.
  EXPECT_EQ(g_next_index, 101);
}

TEST_F(GeneratedWritersTest, EveryGeneratedMailParses) {
  USERDATA &ud = cgi_->userdata;
  // The CGI is only lent pointers to these two, so they have to outlive the calls below. Being
  // static they keep their contents between runs and are cleared first.
  static SECTION100 profile;
  static SECTION400 reply;
  std::memset(&profile, 0, sizeof profile);
  std::memset(&reply, 0, sizeof reply);
  std::strcpy(profile.Name, "Kim Bob");
  std::strcpy(profile.AddText, "-- \r\nBob");
  reply.use = 1;
  // The reply text holds a line of a single dot, which would end the mail if it reached the body
  // as it stands.
  std::strcpy(reply.body, "<p>I am away.</p>\r\n.\r\nline after a dot");
  ud.section400 = &reply;
  ud.section400head.AtomNum = 1;
  cgi_->session = &profile;
  cgi_->valideuserdata = 1;
  ScratchDir::Write("data/userd/bob/forward/fw@other.net", "");
  ScratchDir::Write("data/warning.mail", "Almost full\r\n<p>Please delete mails.</p>\r\n");

  cgi_->PostErrorMail("alice@remote.net", "bob@example.org", "bob", 552, ".\r\nsneaky", "temp/recv/0000000005.pre",
                      "temp/recv/0000000005.eml");
  cgi_->RealWriteReplyMail("bob@example.org", "alice@remote.net", "bob", "example.org", "Lunch");
  cgi_->RealWriteNotiMail("alice@remote.net", "bob", "example.org", "Lunch", 5, 0);
  cgi_->MakeWarningMail("alice@remote.net", "bob", "example.org");
  // The borrowed pointers are taken back before the fixture deletes the CGI, which then no longer
  // refers to structs it didn't allocate.
  ud.section400 = nullptr;
  ud.section400head.AtomNum = 0;
  cgi_->session = nullptr;
  cgi_->valideuserdata = 0;
  // One bounce, one automatic reply, one notice for the single forward address and one warning.
  ASSERT_EQ(QueuedCount(), 4u);

  // The SMTP data as sent (dots undone, final "." dropped) must parse without defects and carry
  // a From, a To and a Subject header.
  const std::string script =
      "import email, email.policy, glob, sys\n"
      "bad = 0\n"
      "for p in glob.glob('data/return/*/*.eml'):\n"
      "    raw = open(p, 'rb').read()\n"
      "    assert raw.endswith(b'\\r\\n.\\r\\n'), p\n"
      "    lines = raw[:-3].split(b'\\r\\n')\n"
      "    assert all(l != b'.' for l in lines), p\n"
      "    data = b'\\r\\n'.join(l[1:] if l.startswith(b'.') else l for l in lines)\n"
      "    m = email.message_from_bytes(data, policy=email.policy.default)\n"
      "    if m.defects or not m['From'] or not m['To'] or not m['Subject'] or m.get_content() is None:\n"
      "        print(p, m.defects); bad += 1\n"
      "sys.exit(bad)\n";
  // The script undoes the SMTP form: it cuts the last three bytes, the dot and its break, and
  // takes one dot off each line that starts with one. It exits with the number of mails that
  // failed to parse, so only 0 means all four are good.
  ScratchDir::Write("check.py", script);
  EXPECT_EQ(std::system("/usr/bin/python3 check.py"), 0);
}
