// Loading a stored mail into the session: line-end repair, whole and ranged parses, the cache, the
// read mark and its mirror, and the read-only mode.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cgi.h"
#include "email_parse.h"
#include "scratch_dir.h"
#include "user_store.h"

namespace {

const char *kBody42 = "data/userd/alice/eml/0000000042.eml";
const char *kBody43 = "data/userd/alice/eml/0000000043.eml";
constexpr int32_t kTime = 1700000000;

// Puts a CR before every LF, even one that already has it, so the input must use bare LF line
// ends.
std::string Crlf(const std::string &lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

// Gives the reference result: the text is parsed straight from memory, without the session, the
// file or the cache. The start value is the offset of the text within its mail.
std::vector<uint8_t> ParseDirect(const std::string &mail, int32_t sector, int32_t start = 0) {
  auto ep = std::make_unique<EMAILPARSE>();
  ep->Start(sector, kTime, start);
  ep->Parse(mail.data(), static_cast<int32_t>(mail.size()), nullptr);
  std::vector<uint8_t> img(EMAILPARSESTRUCT_SIZE);
  // The image is taken before the receivers are released and the parser goes out of scope, so the
  // returned bytes stand on their own.
  PutEmailParseStruct(img.data(), *ep->End(-1, nullptr, 0));
  ep->ReleaseReceivers();
  return img;
}

std::vector<uint8_t> Image(const EMAILPARSESTRUCT *e) {
  std::vector<uint8_t> img(EMAILPARSESTRUCT_SIZE);
  PutEmailParseStruct(img.data(), *e);
  return img;
}

// A multipart mail written with bare LF line ends, a lone LF line and a final line without end.
const std::string kLfMail =
    "From: a@example.org\n"
    "To: b@example.com\n"
    "Subject: outer\n"
    "Content-Type: multipart/mixed; boundary=\"lf-b\"\n"
    "\n"
    "--lf-b\n"
    "Content-Type: text/plain\n"
    "\n"
    "text\n"
    "\n"
    "--lf-b\n"
    "Content-Type: message/rfc822\n"
    "\n"
    "From: inner@example.org\n"
    "Subject: inner\n"
    "\n"
    "inner body\n"
    "--lf-b--\n"
    "x";

// Each CGI object stands for one request. The records belong to the fixture and outlive the
// sessions, so marks made by one request can be seen after the next NewSession.
class MailLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ScratchDir::Folders("data/userd/alice/eml/");
    ScratchDir::Folders("data/userd/alice/temp/");
    ScratchDir::Folders("data/board/notice/eml/");
    records_.assign(4, SECTION800{});
    records_[0].fnsector = 42;
    records_[1].fnsector = 43;
    NewSession();
  }
  void TearDown() override { Drop(); }
  void NewSession() {
    Drop();
    cgi_ = std::make_unique<CGI>();
    cgi_->userdata.section800 = records_.data();
    // Only two of the four records count as present, which lets a test ask for a position that has
    // memory behind it but is out of range.
    cgi_->userdata.section800head.AtomNum = 2;
  }
  void Drop() {
    if (cgi_) {
      // The session only borrows the records, so the pointer is taken back before the session is
      // destroyed.
      cgi_->userdata.section800 = nullptr;
      cgi_->ep.ReleaseReceivers();
      cgi_.reset();
    }
  }
  void Store(const char *path, const std::string &mail, int rec) {
    ScratchDir::Write(path, mail);
    // The size goes into the record along with the file, because a record whose size is 0 is not
    // loaded.
    records_[rec].FileSize = static_cast<int32_t>(mail.size());
  }
  void Ask(const std::string &query) {
    query_ = query;
    // insert() gets a writable pointer into query_, so the text is kept in a member and not in a
    // temporary.
    cgi_->insert(&query_[0]);
  }

  ScratchDir dir_;
  std::vector<SECTION800> records_;
  std::unique_ptr<CGI> cgi_;
  std::string query_;
};

TEST_F(MailLoading, BareLineEndsAreRepairedAndGiveTheRangesOfACrlfCopy) {
  Store(kBody42, kLfMail, 0);
  cgi_->RealReadEmail("alice", 0, kTime);
  const std::string repaired = Crlf(kLfMail);
  EXPECT_EQ(ScratchDir::Read(kBody42), repaired);  // the last line "x" keeps having no line end
  ASSERT_NE(cgi_->eps, nullptr);
  EXPECT_EQ(Image(cgi_->eps), ParseDirect(repaired, 42));
  EXPECT_EQ(cgi_->eps->afn, 2);
  // The offset of the attached message refers to the repaired file. Taken from the LF original it
  // would be short by one byte for each line before it.
  EXPECT_EQ(cgi_->eps->Add[1].ReadPoint, static_cast<int32_t>(repaired.find("From: inner")));
  // The work file is gone and the read mark reached the record, the flags and the mirror.
  EXPECT_TRUE(std::filesystem::is_empty("data/userd/alice/temp"));
  EXPECT_EQ(records_[0].ReadMail, 1);
  EXPECT_EQ(records_[0].AddFile, 1);
  EXPECT_EQ(cgi_->cud, 1);
  EXPECT_EQ(cgi_->cud8, 1);
  // The mirror is the separate copy of the list record, read back here from disk to show that it
  // was written and not just the record in memory.
  SECTION800 mirror{};
  ASSERT_EQ(ReadMailListFile("alice", 42, &mirror), 1);
  EXPECT_EQ(mirror.ReadMail, 1);
  EXPECT_EQ(mirror.AddFile, 1);
}

TEST_F(MailLoading, RepairLooksOnlyAtTheFirstHundredLinesAndKeepsSplitCrlf) {
  // One hundred regular lines come first, so the bare LF ends behind them lie outside the lines
  // that are looked at, and the file must stay byte for byte the same.
  std::string late;
  for (int i = 0; i < 100; ++i) {
    late += "Line " + std::to_string(i) + "\r\n";
  }
  late += "\r\nbare\nends\n";
  Store(kBody42, late, 0);
  cgi_->RealReadEmail("alice", 0, kTime);
  EXPECT_EQ(ScratchDir::Read(kBody42), late);
  EXPECT_EQ(records_[0].ReadMail, 1);

  // A 4,096-byte line with CR LF is read in two pieces split between CR and LF: that is no
  // irregular line end, and a repair caused by a later bare LF must not double it.
  const std::string longline = std::string(4094, 'a') + "\r\n";
  // Pieces end only after LF, so a CR inside a line stays as it is.
  const std::string mixed = "Subject: s\r\n\r\n" + longline + "in\rline\nbare\n.\r\n";
  Store(kBody43, mixed, 1);
  // A session without an open board keeps its first mail, so each further load needs a new one.
  NewSession();
  cgi_->RealReadEmail("alice", 1, kTime);
  // The repair touches just the lines ending in a bare LF, here "in\rline" and "bare"; the CR in
  // the middle of a line is kept.
  EXPECT_TRUE(ScratchDir::Read(kBody43) == "Subject: s\r\n\r\n" + longline + "in\rline\r\nbare\r\n.\r\n");
  const std::string regular = "Subject: s\r\n\r\n" + longline + ".\r\n";
  Store(kBody43, regular, 1);
  NewSession();
  cgi_->RealReadEmail("alice", 1, kTime);
  EXPECT_TRUE(ScratchDir::Read(kBody43) == regular);
}

TEST_F(MailLoading, PeekModeLeavesBodyMirrorAndRecordUntouched) {
  Store(kBody42, kLfMail, 0);
  // In this mode the mail is parsed with its bare LF ends and nothing is written: no repair, no
  // mirror file, no mark in the record and no change flag.
  cgi_->RealReadEmail("alice", 0, kTime, READMAIL_PEEK);
  ASSERT_NE(cgi_->eps, nullptr);
  EXPECT_STREQ(cgi_->eps->Subject, "outer");
  EXPECT_EQ(ScratchDir::Read(kBody42), kLfMail);
  EXPECT_FALSE(ScratchDir::Exists("data/userd/alice/800/0000000042.800"));
  EXPECT_EQ(records_[0].ReadMail, 0);
  EXPECT_EQ(records_[0].AddFile, 0);
  EXPECT_EQ(cgi_->cud, 0);
}

TEST_F(MailLoading, OneMailPerRequestUntilTheResultIsCleared) {
  Store(kBody42, Crlf(kLfMail), 0);
  Store(kBody43, "Subject: second\r\n\r\nbody\r\n.\r\n", 1);
  cgi_->RealReadEmail("alice", 0, kTime);
  // Does nothing, since eps still holds the first mail. Position 1 is neither loaded nor marked as
  // read.
  cgi_->RealReadEmail("alice", 1, kTime);
  EXPECT_EQ(cgi_->ep.sector, 42);
  EXPECT_EQ(records_[1].ReadMail, 0);
  cgi_->eps = nullptr;
  cgi_->RealReadEmail("alice", 1, kTime);
  EXPECT_EQ(cgi_->ep.sector, 43);
  EXPECT_STREQ(cgi_->eps->Subject, "second");
  EXPECT_EQ(records_[1].ReadMail, 1);
}

TEST_F(MailLoading, RequestsThatReadNothing) {
  Store(kBody42, Crlf(kLfMail), 0);
  const struct {
    const char *what;
    // Zero or more is a position in the list; a negative value names a board article.
    int32_t mailidx;
    int32_t filesize;
  } cases[] = {
      {"position not below AtomNum", 2, 100},
      {"large position", 1000000, 100},
      {"record without size", 0, 0},
      {"missing body file", 1, 100},
      {"article without an open board", -43, 100},
  };
  for (const auto &c : cases) {
    NewSession();
    records_[0].FileSize = c.filesize;
    // Both records get the size of the row, so the row for the missing file fails because of the
    // file and not because of an empty record.
    records_[1].FileSize = c.filesize;
    cgi_->RealReadEmail("alice", c.mailidx, kTime);
    EXPECT_EQ(cgi_->eps, nullptr) << c.what;
  }
}

TEST_F(MailLoading, AttachedMessageRangeAndRangesThatAreNotUsed) {
  const std::string mail = Crlf(kLfMail);
  Store(kBody42, mail, 0);
  const int32_t fp = static_cast<int32_t>(mail.find("From: inner"));
  // The range ends where the closing boundary starts. TP is inclusive, which is why the reference
  // below takes tp - fp + 1 bytes.
  const int32_t tp = static_cast<int32_t>(mail.find("--lf-b--"));
  // Leftover cache files for the same mail. A ranged read must neither use them nor leave them, as
  // a cache describes the whole mail.
  ScratchDir::Write("data/userd/alice/temp/42.xed", "old");
  ScratchDir::Write("data/userd/alice/temp/42.rcv", "old");
  Ask("FP=" + std::to_string(fp) + "&TP=" + std::to_string(tp));
  cgi_->RealReadEmail("alice", 0, kTime);
  ASSERT_NE(cgi_->eps, nullptr);
  // The range is parsed as a mail of its own whose last line is part of its body.
  EXPECT_EQ(Image(cgi_->eps), ParseDirect(mail.substr(static_cast<size_t>(fp), static_cast<size_t>(tp - fp) + 1), 42, fp));
  EXPECT_STREQ(cgi_->eps->Subject, "inner");
  ASSERT_EQ(cgi_->eps->afn, 1);
  // Points within a ranged result count from the start of the range, so fp is added to find the
  // text in the mail.
  EXPECT_EQ(mail.substr(static_cast<size_t>(fp + cgi_->eps->Add[0].ReadPoint),
                        static_cast<size_t>(cgi_->eps->Add[0].TailPoint - cgi_->eps->Add[0].ReadPoint)),
            "inner body\r\n");
  EXPECT_EQ(cgi_->eps->startpoint, fp);
  EXPECT_EQ(records_[0].ReadMail, 0);  // an attached message does not mark the mail read
  EXPECT_FALSE(ScratchDir::Exists("data/userd/alice/temp/42.xed"));
  EXPECT_FALSE(ScratchDir::Exists("data/userd/alice/temp/42.rcv"));

  // An end past the file, a reversed range, a missing end and a negative start. Each is ignored,
  // and the whole mail is loaded and marked as if no range had been given.
  const std::string bad[] = {
      "FP=" + std::to_string(fp) + "&TP=" + std::to_string(mail.size() + 1),
      "FP=" + std::to_string(tp) + "&TP=" + std::to_string(fp),
      "FP=" + std::to_string(fp),
      "FP=-5&TP=10",
  };
  for (const auto &q : bad) {
    records_[0].ReadMail = 0;
    NewSession();
    Ask(q);
    cgi_->RealReadEmail("alice", 0, kTime);
    ASSERT_NE(cgi_->eps, nullptr) << q;
    EXPECT_STREQ(cgi_->eps->Subject, "outer") << q;
    EXPECT_EQ(cgi_->eps->startpoint, 0) << q;
    EXPECT_EQ(records_[0].ReadMail, 1) << q;
  }
}

// Adds lines of 78 bytes until the mail passes 1100000 bytes, which is enough for the parse result
// to be cached.
std::string BigMail() {
  std::string mail = "Subject: big\r\nTo: Reader <r@example.com>\r\nContent-Type: application/zip; name=\"a.zip\"\r\n\r\n";
  while (mail.size() < 1100000) {
    mail += std::string(76, 'Q') + "\r\n";
  }
  return mail + ".\r\n";
}

TEST_F(MailLoading, LargeMailsAreServedFromTheirCache) {
  Store(kBody42, BigMail(), 0);
  cgi_->RealReadEmail("alice", 0, kTime);
  ASSERT_TRUE(ScratchDir::Exists("data/userd/alice/temp/42.xed"));
  const std::vector<uint8_t> first = Image(cgi_->eps);
  // The body is gone: only the cache can answer, and the read mark still reaches the record.
  std::remove(kBody42);
  // Cleared so that the marks checked below can only come from the request answered by the cache.
  records_[0].ReadMail = 0;
  records_[0].AddFile = 0;
  NewSession();
  cgi_->RealReadEmail("alice", 0, kTime);
  ASSERT_NE(cgi_->eps, nullptr);
  EXPECT_EQ(Image(cgi_->eps), first);
  // The recipients are restored from the cache too, not just the parse result.
  EXPECT_STREQ(cgi_->ep.receivers[0].recvname, "Reader");
  EXPECT_EQ(records_[0].ReadMail, 1);
  EXPECT_EQ(records_[0].AddFile, 1);
  NewSession();
  cgi_->RealReadEmail("alice", 0, kTime + 1);  // another version: the cache does not apply
  EXPECT_EQ(cgi_->eps, nullptr);
}

TEST_F(MailLoading, BoardArticlesAreNotMarkedAndCacheInTheBoardFolder) {
  ScratchDir::Write("data/board/notice/eml/0000000077.eml", BigMail());
  char board[] = "notice";
  cgi_->boardname = board;
  // Articles are passed as -(number + 1), so -78 is article 77. The shift keeps article 0 apart
  // from list position 0.
  cgi_->RealReadEmail("alice", -78, kTime);
  ASSERT_NE(cgi_->eps, nullptr);
  EXPECT_EQ(cgi_->ep.sector, 77);
  EXPECT_TRUE(ScratchDir::Exists("data/board/notice/temp/77.xed"));
  EXPECT_FALSE(ScratchDir::Exists("data/userd/alice/800"));
  EXPECT_EQ(cgi_->cud, 0);
  // With a board open a second mail is loaded in the same request.
  Store(kBody42, Crlf(kLfMail), 0);
  cgi_->RealReadEmail("alice", 0, kTime);
  EXPECT_EQ(cgi_->ep.sector, 42);
}

TEST_F(MailLoading, ConsoleParseReturnsTheResultAndMakesItsRecipientTable) {
  Store(kBody42, Crlf(kLfMail), 0);
  // The recipient table does not exist yet in a new session; the call below has to make it.
  EXPECT_EQ(cgi_->ep.receivers, nullptr);
  // Takes the mail's own number 42, not its position in the list, and leaves the record unmarked.
  EMAILPARSESTRUCT *e = cgi_->RealReadEML("alice", 42, kTime);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e, cgi_->eps);
  EXPECT_STREQ(e->Subject, "outer");
  EXPECT_EQ(cgi_->ep.receiverssize, MIME_RECEIVERS_STEP);
  EXPECT_STREQ(cgi_->ep.receivers[0].recvmail, "b@example.com");
  EXPECT_EQ(ScratchDir::Read(kBody42), Crlf(kLfMail));
  EXPECT_EQ(records_[0].ReadMail, 0);
  NewSession();
  // A number without a body file gives null and leaves eps unset.
  EXPECT_EQ(cgi_->RealReadEML("alice", 99, kTime), nullptr);
  EXPECT_EQ(cgi_->eps, nullptr);
}

}  // namespace
