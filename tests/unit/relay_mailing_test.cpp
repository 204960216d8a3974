// Relay-mailing content sets: slot choice with expiry, names that would leave the content folder,
// the decoding of a stored body part (the mail's last line included), and the markers that send a
// content set.
#include "relay_mailing.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config.h"
#include "email_parse.h"
#include "outbound.h"
#include "rootsession.h"
#include "scratch_dir.h"

namespace {

// The content folder is named by the sender and the subject joined with '^'. The tests below use
// this pair wherever they expect a file to be stored.
const std::string kFolder = "./temp/content/bob@example.com^Offer/";

std::string SetFile(const char *kind, int slot) {
  char name[64];
  std::snprintf(name, sizeof name, "x@far.test^Offer.%s.%02d", kind, slot);
  return kFolder + name;
}

// Gives each test its own scratch folder with the content folder already in it.
class RelayMailingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ScratchDir::Folders(kFolder);
    // The session is global and would carry values over from an earlier test. It has to be cleared
    // before the timeout is set, or the timeout would be lost.
    std::memset(&rootsession, 0, sizeof rootsession);
    // The age in seconds after which a stored file no longer holds its slot.
    rootsession.SENDTIMEOUTLIST = 60;
  }
  ScratchDir dir_;
};

// A store takes the lowest free slot from 00 to 99 and returns its number, or -1 when none is
// free.
TEST_F(RelayMailingTest, SlotsSkipTakenSetsAndReuseExpiredOnes) {
  const int64_t now = 1700000000;
  ScratchDir::Write(SetFile("mail", 0), "old");
  ScratchDir::Write(SetFile("mail", 1), "old");
  for (const int slot : {0, 1}) {
    // Age is measured from the file's modification time to the time passed in, not to the clock.
    // The files just written carry the real time, so it is set back to match now.
    struct utimbuf t {now, now};
    ASSERT_EQ(utime(SetFile("mail", slot).c_str(), &t), 0);
  }
  EXPECT_EQ(StoreMailEML("M\r\n.\r\n", "bob@example.com", "x@far.test", "Offer", now), 2);
  EXPECT_EQ(ScratchDir::Read(SetFile("mail", 2)), "M\r\n.\r\n");
  // Slot 01 expires: it is freed and, as the lowest free slot, taken again.
  struct utimbuf old {now - 61, now - 61};
  // 61 seconds is just past the timeout of 60. Slot 00 stays at age 0 and remains taken.
  ASSERT_EQ(utime(SetFile("mail", 1).c_str(), &old), 0);
  ScratchDir::Write(SetFile("body", 1), "x");  // another kind's file is not this kind's slot
  EXPECT_EQ(StoreMailEML("N", "bob@example.com", "x@far.test", "Offer", now), 1);
  EXPECT_EQ(ScratchDir::Read(SetFile("mail", 1)), "N");
  for (int slot = 3; slot < 100; ++slot) {
    ScratchDir::Write(SetFile("mail", slot), "x");
  }
  // At now + 30 slot 00 is 30 seconds old, still within the timeout, so it is not freed either.
  EXPECT_EQ(StoreMailEML("O", "bob@example.com", "x@far.test", "Offer", now + 30), -1) << "every slot taken";
  EXPECT_EQ(StoreMailAddition("bob@example.com", "x@far.test", "Offer", 4, ""), -1) << "empty addition";
  // An addition goes into the slot it is given instead of looking for a free one, and its text
  // gets a line end.
  EXPECT_EQ(StoreMailAddition("bob@example.com", "x@far.test", "Offer", 4, "Hi"), 4);
  EXPECT_EQ(ScratchDir::Read(SetFile("sadd", 4)), "Hi\r\n");
}

// The sender, the recipient and the subject all become parts of a path. A slash, a leading dot or
// a control character in any of them must make the store fail before a file is written.
TEST_F(RelayMailingTest, NamesThatWouldLeaveTheContentFolderAreRefused) {
  struct Case {
    const char *sender;
    const char *recipient;
    const char *subject;
  } cases[] = {
      {"../bob", "x@far.test", "Offer"},
      {"bob@example.com", "../../x", "Offer"},
      {"bob@example.com", "a/b@far.test", "Offer"},
      {"bob@example.com", "x@far.test", "a/../b"},
      {"bob@example.com", ".x@far.test", "Offer"},
      {"bob@example.com", "x\r@far.test", "Offer"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(StoreMailEML("M", c.sender, c.recipient, c.subject, 1), -1) << c.sender << " " << c.recipient;
    // Looking up a file refuses the same names with an empty path, so reading and storing follow
    // one rule.
    EXPECT_EQ(RelayContentFile(c.sender, c.subject, c.recipient, "mail", 0), "") << c.recipient;
  }
  // Subjects are made fit before they name a list.
  struct Subject {
    const char *in;
    const char *out;
  } subjects[] = {{"a/b\\c:d", "a_b_c_d"}, {".hidden", "_hidden"}, {"x..y", "x._y"}, {"tab\there", "tab_here"},
                  {"Plain offer", "Plain offer"}};
  for (const auto &s : subjects) {
    // Separators, the colon and the tab become underscores, and so does a dot at the start or
    // after another dot: "x..y" turns into "x._y".
    EXPECT_EQ(RelayListSubject(s.in), s.out) << s.in;
    EXPECT_TRUE(RelayNameSafe("bob@example.com^" + RelayListSubject(s.in))) << s.in;
  }
}

// The stored file begins with the charset on a line of its own, followed by the decoded text. In
// the base64 case the '=' that ends the first line does not end the decoding: "hello" is followed
// by " world" from the next line.
TEST_F(RelayMailingTest, BodyPartsAreDecodedUpToTheirEnd) {
  struct Case {
    const char *label;
    int32_t encoding;
    const char *part;  // the part's bytes; the spool body adds trace lines before and a tail after
    // Mode 0 wraps the text in a pre element, mode 1 stores it without one.
    int mode;
    const char *want;
  } cases[] = {
      {"plain text in pre, dot lines", MIME_ENC_7BIT, "one\r\n..two\r\n", 0, "us-ascii\r\n<pre>\r\none\r\n.two\r\n\r\n</pre>\r\n"},
      {"a lone dot ends the part", MIME_ENC_7BIT, "one\r\n.\r\nlost\r\n", 1, "us-ascii\r\none\r\n"},
      {"quoted-printable", MIME_ENC_QP, "a =3D b=\r\nc\r\n", 1, "us-ascii\r\na = bc\r\n"},
      {"base64 across lines, blanks and ! skipped", MIME_ENC_BASE64, "aGVs bG8=\r\nIHdv!cmxk\r\n", 1,
       "us-ascii\r\nhello world"},
  };
  // Earlier files stay in place and are not expired, so each case must land in the next slot.
  int slot = 0;
  for (const auto &c : cases) {
    const std::string trace = "Received: x\r\n          (y)\r\n";
    const std::string body = trace + "Subject: s\r\n\r\n" + c.part + "--tail--\r\nmore\r\n.\r\n";
    EMAILDATASTRUCT part{};
    part.Encoding = c.encoding;
    std::strcpy(part.Charset, "us-ascii");
    // Positions in a part count from the end of the trace lines, whose size is passed separately.
    // The header and its empty line take 14 bytes, so the part begins at 14.
    part.ReadPoint = static_cast<int32_t>(std::strlen("Subject: s\r\n\r\n"));
    // One past the last byte of the part. For "one" and "..two" with their line ends that is 14 +
    // 12 = 26, which keeps the tail lines out of the stored file.
    part.TailPoint = part.ReadPoint + static_cast<int32_t>(std::strlen(c.part));
    const int32_t k = StoreMailBody(body, static_cast<int64_t>(trace.size()), "bob@example.com", "x@far.test", "Offer",
                                    part, c.mode, 1700000000);
    ASSERT_EQ(k, slot) << c.label;
    EXPECT_EQ(ScratchDir::Read(SetFile("body", slot)), c.want) << c.label;
    ++slot;
  }
  // An attachment keeps its encoded lines, a doubled leading dot undone.
  const std::string body = "T\r\nU\r\nQUJD\r\n..RE\r\nnext\r\n";
  EMAILDATASTRUCT att{};
  att.Encoding = MIME_ENC_BASE64;
  std::strcpy(att.FileName, "a.bin");
  att.ReadPoint = 0;
  // The base of 6 skips the first two lines, and the two lines of the part have 6 bytes each. The
  // line "next" begins at 12 and stays out.
  att.TailPoint = 12;
  // The 0 goes into the kind, "file0", and the 3 is the slot. The file holds the name, the
  // encoding and then the lines still encoded.
  EXPECT_EQ(StoreMailAttach(body, 6, "bob@example.com", "x@far.test", "Offer", 0, 3, att), 3);
  EXPECT_EQ(ScratchDir::Read(SetFile("file0", 3)), "a.bin\r\nbase64\r\nQUJD\r\n.RE\r\n");
}

// The tail is worked out again from the spool body before storing, so that the last line of a mail
// is kept while the end line and a closing boundary are left out.
TEST_F(RelayMailingTest, TheLastLineOfAMailBelongsToItsLastPart) {
  // Parsed as the SMTP session parses the data; the spool body adds a trace line and the end line.
  struct Case {
    const char *label;
    const char *mail;
    const char *want;  // the stored body
  } cases[] = {
      {"one part, one line", "Subject: s\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<p>Price</p>\r\n",
       "us-ascii\r\n<p>Price</p>\r\n"},
      {"one part, two lines", "Subject: s\r\nContent-Type: text/html; charset=us-ascii\r\n\r\none\r\ntwo\r\n",
       "us-ascii\r\none\r\ntwo\r\n"},
      {"multipart: the closing boundary is no part's", "Subject: s\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
       "--B\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n<p>in</p>\r\n--B--\r\n",
       "us-ascii\r\n<p>in</p>\r\n"},
  };
  int slot = 0;
  for (const auto &c : cases) {
    const std::string trace = "Received: x\r\n";
    const std::string body = trace + c.mail + ".\r\n";
    auto ep = std::make_unique<EMAILPARSE>();
    ep->Start(5, 100, static_cast<int32_t>(trace.size()));
    int32_t vn = 0;
    // Feeds each line and its line end as separate calls. Every mail here must end in CRLF, or
    // find would have no position to return and the step forward would go wrong.
    for (size_t at = 0; at < std::strlen(c.mail);) {
      const size_t end = std::string(c.mail).find("\r\n", at);
      ep->Parse(c.mail + at, static_cast<int32_t>(end - at), &vn);
      ep->Parse("\r\n", 2, &vn);
      at = end + 2;
    }
    const EMAILPARSESTRUCT *eps = ep->End(-1, nullptr, 0);
    std::free(ep->receivers);
    // The list was freed here, so the parser must not keep a pointer to it.
    ep->receivers = nullptr;
    // The last part is read at afn - 1, which needs at least one part.
    ASSERT_GE(eps->afn, 1) << c.label;
    EMAILDATASTRUCT part = eps->Add[eps->afn - 1];
    part.TailPoint = PartTailWithLastLine(body, static_cast<int64_t>(trace.size()), part);
    ASSERT_EQ(StoreMailBody(body, static_cast<int64_t>(trace.size()), "bob@example.com", "x@far.test", "Offer", part, 1,
                            1700000000),
              slot)
        << c.label;
    EXPECT_EQ(ScratchDir::Read(SetFile("body", slot)), c.want) << c.label;
    ++slot;
  }
}

// The sender, subject, recipient and copy number of the run select the files of slot 07 written
// here. Each marker is replaced by the file of its kind: ^m by the mail, ^b by the body and ^a by
// the addition.
TEST_F(RelayMailingTest, MarkersSendTheRecipientsContentSet) {
  ScratchDir::Write(SetFile("mail", 7), "Subject: Offer\r\n\r\n..dotted\r\n.\r\n");
  ScratchDir::Write(SetFile("body", 7), "UTF-8\r\n<b>Hi</b>\r\n.x\r\n");
  ScratchDir::Write(SetFile("sadd", 7), "Extra\r\n");
  OutboundRun run;
  run.stype = 5;
  run.kind = 'M';
  run.sendmail = "bob@example.com";
  run.subject = "Offer";
  run.recvmail = "x@far.test";
  run.copynumber = 7;
  // The mail keeps its transmission form; its own end line stays out.
  EXPECT_EQ(ExpandBodyLine(run, "^m\r\n"), "Subject: Offer\r\n\r\n..dotted\r\n\r\n");
  // The part header and the body come out ahead of the line that held the marker, and the rest of
  // that line follows as "AB". The first line of the stored file becomes the charset, and ".x"
  // gets a second dot for transmission.
  EXPECT_EQ(ExpandBodyLine(run, "A^bB\r\n"), "Content-Type: text/html; charset=\"UTF-8\"\r\n\r\n<b>Hi</b>\r\n..x\r\nAB\r\n");
  // In the quoted-printable part the composer opens for it, the body is encoded: a dot that
  // begins a line too, so no line of it is "." alone.
  (void)ExpandBodyLine(run, "Content-Transfer-Encoding: quoted-printable\r\n");
  EXPECT_EQ(ExpandBodyLine(run, "A^bB\r\n"), "Content-Type: text/html; charset=\"UTF-8\"\r\n\r\n<b>Hi</b>\r\n=2Ex\r\nAB\r\n");
  // Ends the encoded part by hand, so that the remaining lines expand as plain text.
  run.part_qp = false;
  // The addition is stored with a line end, which is dropped here so that it fits inside a line.
  EXPECT_EQ(ExpandBodyLine(run, "[^a]\r\n"), "[Extra]\r\n");
  run.copynumber = 8;  // no set of that copy
  // Without files for the copy, the body and addition markers expand to nothing and the line
  // itself remains.
  EXPECT_EQ(ExpandBodyLine(run, "^b^a\r\n"), "\r\n");
  // A missing mail is different: a short one is made up from the addresses and the subject of the
  // run.
  EXPECT_EQ(ExpandBodyLine(run, "^m\r\n"),
            "From: <bob@example.com>\r\nTo: <x@far.test>\r\nSubject: Offer\r\n\r\nContent\r\n\r\n\r\n");
}

}  // namespace
