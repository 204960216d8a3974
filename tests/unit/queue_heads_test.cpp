// Head files of queued mail: fixture heads of both layouts read as the queue runner reads them,
// the writers' bytes, the in-place changes and the companion file names.
#include "queue_heads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "scratch_dir.h"

namespace {

// A recipient as the reader should return it. The digit is the character that stands before the
// address in the file, either a try digit or '*'.
struct Want {
  const char *address;
  char digit;
  const char *name;
};

// One head as raw bytes together with the values the reader must find in it. Every field is
// compared for every case, so a value that the head lacks is written here as the default the
// reader leaves.
struct HeadCase {
  const char *label;
  std::string bytes;
  // In these heads the layout follows from what comes after the sender line: an empty line there
  // means the trailer comes first, a recipient line means the recipients do.
  int32_t layout;
  std::string sender;
  // Taken from behind the comma of the sender line and cut when long: the case with the long name
  // keeps 31 characters.
  std::string sendername;
  // Read from the pass line, so "7 0000000000" gives 7. Without such a line it is -1, which
  // differs from a pass of 0.
  int32_t pass;
  // The letter right after "[Subj", or 0 when the head has no subject line. An unknown letter such
  // as 'Q' is kept as it is and only its category becomes "Unknown".
  char kind;
  std::string category;
  std::string subject;
  // A number standing alone on a trailer line, 0 when there is none. With "7" before the subject
  // and "1234567" after it, the result is 1234567.
  int32_t checksector;
  // Expected in file order. A line that begins with neither a digit nor '*', such as "-bad line",
  // gives no entry.
  std::vector<Want> recipients;
  // Recipients whose digit is not '*': two starred ones give 0, while '7' and '8' give 2.
  int32_t waiting;
};

// Each head is parsed from memory, so no scratch folder is needed. The recipient with the long
// name shows where a cut may fall: the name ends after 62 characters, before "&#9749;", so that no
// half of a character reference is left behind.
TEST(QueueHeads, FixtureHeadsReadAsTheQueueRunnerReadsThem) {
  const HeadCase cases[] = {
      {"all recipients done", "1700000000\r\na@remote.test\r\n*x@far.test\r\n*y@far.test\r\n\r\n[SubjRHello\r\n",
       HEAD_RECIPIENT_FIRST, "a@remote.test", "", -1, 'R', "Relay", "Hello", 0,
       {{"x@far.test", '*', ""}, {"y@far.test", '*', ""}}, 0},
      {"trailer-first with passes",
       "1700000000\r\nme@example.com,Me\r\n\r\n7 0000000000\r\n[SubjWHi there\r\n42\r\n\r\n7a@far.test,Ann\r\n"
       "8b@far.test\r\n",
       HEAD_TRAILER_FIRST, "me@example.com", "Me", 7, 'W', "Webmail", "Hi there", 42,
       {{"a@far.test", '7', "Ann"}, {"b@far.test", '8', ""}}, 2},
      {"sender with a name, long names cut", "1\r\nme@example.com,A very long display name of the sender\r\n"
       "0x@far.test,Sixty chars of name, then a character the page charset lacks: &#9749;X\r\n\r\n",
       HEAD_RECIPIENT_FIRST, "me@example.com", "A very long display name of the", -1, 0, "Unknown", "", 0,
       {{"x@far.test", '0', "Sixty chars of name, then a character the page charset lacks: "}}, 1},
      {"copies of a relay mailing", "1\r\n\r\n\r\n0 0000000000\r\n[SubjMOffer\r\n\r\n0x@far.test_07\r\n0x@far.test_7\r\n",
       HEAD_TRAILER_FIRST, "", "", 0, 'M', "Mailing", "Offer", 0,
       {{"x@far.test_07", '0', ""}, {"x@far.test_7", '0', ""}}, 2},
      {"unknown kind letter keeps the subject, junk lines skipped",
       "5\r\na@b.test\r\n3x@far.test\r\n-bad line\r\n\r\n[SubjQStrange\r\n", HEAD_RECIPIENT_FIRST, "a@b.test", "", -1,
       'Q', "Unknown", "Strange", 0, {{"x@far.test", '3', ""}}, 1},
      {"two numeric trailers: the last wins", "5\r\na@b.test\r\n7x@far.test\r\n\r\n7\r\n[SubjRS\r\n1234567\r\n",
       HEAD_RECIPIENT_FIRST, "a@b.test", "", -1, 'R', "Relay", "S", 1234567, {{"x@far.test", '7', ""}}, 1},
      {"bare LF, trailing blanks", "5\na@b.test \t\n7x@far.test  \n\n[SubjEBounce\n", HEAD_RECIPIENT_FIRST, "a@b.test",
       "", -1, 'E', "Error", "Bounce", 0, {{"x@far.test", '7', ""}}, 1},
  };
  for (const auto &c : cases) {
    QueueHead h;
    ParseQueueHead(c.bytes.data(), c.bytes.size(), &h);
    EXPECT_EQ(h.layout, c.layout) << c.label;
    EXPECT_EQ(h.sender, c.sender) << c.label;
    EXPECT_EQ(h.sendername, c.sendername) << c.label;
    EXPECT_EQ(h.pass, c.pass) << c.label;
    EXPECT_EQ(h.kind, c.kind) << c.label;
    EXPECT_STREQ(HeadCategory(h.kind), c.category.c_str()) << c.label;
    EXPECT_EQ(h.subject, c.subject) << c.label;
    EXPECT_EQ(h.checksector, c.checksector) << c.label;
    // Stops the test when the counts differ, because the loop below uses one index for both lists.
    ASSERT_EQ(h.recipients.size(), c.recipients.size()) << c.label;
    for (size_t i = 0; i < c.recipients.size(); i++) {
      EXPECT_EQ(h.recipients[i].address, c.recipients[i].address) << c.label;
      EXPECT_EQ(h.recipients[i].trydigit, c.recipients[i].digit) << c.label;
      EXPECT_EQ(h.recipients[i].name, c.recipients[i].name) << c.label;
      // The offset points at the try digit in the file.
      EXPECT_EQ(c.bytes[static_cast<size_t>(h.recipients[i].offset)], c.recipients[i].digit) << c.label;
    }
    EXPECT_EQ(HeadWaitingCount(h), c.waiting) << c.label;
  }
}

// A copy number is an underscore and two digits at the very end of the address. When it is there
// the delivery address is the text before it, so "_12" leaves an empty one. When it is not, the
// result is -1 and the delivery address is the whole input, which callers can therefore use in
// both cases.
TEST(QueueHeads, CopyNumberNeedsUnderscoreAndTwoDigits) {
  struct Case {
    const char *address;
    int32_t copy;
    const char *delivery;
  } cases[] = {
      {"x@far.test_07", 7, "x@far.test"},
      {"x@far.test_99", 99, "x@far.test"},
      {"x@far.test_7", -1, "x@far.test_7"},
      {"x@far.test07", -1, "x@far.test07"},
      {"_12", 12, ""},
  };
  for (const auto &c : cases) {
    std::string delivery;
    EXPECT_EQ(HeadCopyNumber(c.address, &delivery), c.copy) << c.address;
    EXPECT_EQ(delivery, c.delivery) << c.address;
  }
}

// One head is written in both layouts and compared byte for byte, since the reader finds its
// fields by line order and by the first characters of a line.
TEST(QueueHeads, WritersProduceTheGrammarTheReaderTakes) {
  QueueHead h;
  h.layout = HEAD_TRAILER_FIRST;
  h.queuetime = 1700000000;
  h.sender = "me@example.com";
  // The line break must vanish from the written name. Left in, it would begin a new line in the
  // head, and the reader would take the rest of the name for something else. The subject below is
  // treated the same way.
  h.sendername = "Me\r\nInjected: yes";
  h.pass = 7;
  h.kind = 'W';
  h.subject = "Line\r\nbreak";
  h.checksector = 55;
  HeadRecipient r;
  r.trydigit = '7';
  r.address = "a@far.test";
  r.name = "Ann";
  h.recipients.push_back(r);
  const std::string bytes = QueueHeadBytes(h);
  EXPECT_EQ(bytes,
            "1700000000\r\nme@example.com,MeInjected: yes\r\n\r\n7 0000000000\r\n[SubjWLinebreak\r\n55\r\n\r\n"
            "7a@far.test,Ann\r\n");

  // The same head in the other layout has no pass line, although pass is still 7. With the name
  // cleared, the sender line also loses its comma.
  h.layout = HEAD_RECIPIENT_FIRST;
  h.sendername.clear();
  h.subject = "S";
  EXPECT_EQ(QueueHeadBytes(h), "1700000000\r\nme@example.com\r\n7a@far.test,Ann\r\n\r\n[SubjWS\r\n55\r\n");
  // A digit of 0 writes no digit character at all, and a null name writes no comma.
  EXPECT_EQ(HeadRecipientLine(0, "bob@example.com", nullptr), "bob@example.com\r\n");
  EXPECT_EQ(HeadTryLine(3, 1700000123), "3 1700000123\r\n");
}

// The digit and the pass line are overwritten with text of the same length, so the offsets of
// everything behind them stay valid. Only the append makes the file longer.
TEST(QueueHeads, InPlaceChangesKeepTheFileLength) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  QueueHead h;
  h.layout = HEAD_TRAILER_FIRST;
  h.queuetime = 10;
  h.pass = 7;
  h.kind = 'W';
  h.subject = "s";
  HeadRecipient r;
  r.trydigit = '7';
  r.address = "a@far.test";
  h.recipients = {r, r};
  h.recipients[1].address = "b@far.test";
  ASSERT_EQ(WriteQueueHead("h.pre", h), 1);
  // The temporary name must be gone once the write has reported success.
  EXPECT_FALSE(ScratchDir::Exists("h.pre.tmp"));

  QueueHead got;
  // The offsets used below come from this read. The head built above was never parsed and has none
  // to offer.
  ASSERT_EQ(ReadQueueHead("h.pre", &got), 1);
  const size_t before = ScratchDir::Read("h.pre").size();
  // This mode updates the file without emptying it, and binary keeps the CRLF bytes and the
  // offsets exact.
  FILE *f = std::fopen("h.pre", "r+b");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(SetHeadTryDigit(f, got.recipients[1].offset, '*'), 1);
  EXPECT_EQ(SetHeadTryLine(f, got.tryline_offset, 8, 1700000999), 1);
  // Closing flushes the changes, so the append and the second read see them.
  std::fclose(f);
  // In this layout the recipients end the file, so a line added at the end is one more recipient.
  ASSERT_EQ(AppendHeadLines("h.pre", "8c@far.test\r\n"), 1);

  ASSERT_EQ(ReadQueueHead("h.pre", &got), 1);
  // The appended line has 13 bytes: the digit, ten characters of address and CRLF.
  EXPECT_EQ(ScratchDir::Read("h.pre").size(), before + 13);
  EXPECT_EQ(got.pass, 8);
  EXPECT_EQ(got.passtime, 1700000999);
  ASSERT_EQ(got.recipients.size(), 3u);
  EXPECT_EQ(got.recipients[0].trydigit, '7');
  EXPECT_EQ(got.recipients[1].trydigit, '*');
  EXPECT_EQ(got.recipients[2].address, "c@far.test");
  EXPECT_EQ(ReadQueueHead("missing.pre", &got), 0);
}

// The cancel folder follows from the first argument, and a value without a folder, such as 0,
// gives an empty name. List files pad the number to ten digits, cancel files do not.
TEST(QueueHeads, CompanionFileNames) {
  EXPECT_EQ(HeadCancelFile(3, 42), "./data/cancel/send/42.cancel");
  EXPECT_EQ(HeadCancelFile(9, 42), "./data/cancel/return/42.cancel");
  EXPECT_EQ(HeadCancelFile(5, 42), "./data/cancel/list/42.cancel");
  EXPECT_EQ(HeadCancelFile(7, 42), "./data/cancel/tool/42.cancel");
  EXPECT_EQ(HeadCancelFile(0, 42), "");
  EXPECT_EQ(HeadListAppendFile(42), "./data/list/0000000042.pl");
  EXPECT_EQ(HeadBranchHead("./data/list/000000/0000000042.pre", 3), "./data/list/000000/0000000042.pre.03");
  EXPECT_EQ(HeadDomainHoldFile("far.test"), "./session/list/far.test.try");
  EXPECT_EQ(HeadDomainHoldFile("../x"), "");

  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    // A branch is a number from 1 to 99. Zero, 100, text and a file that does not exist all read
    // as 0, which thus means no branch.
    const char *content;
    int32_t branch;
  } cases[] = {{"7", 7}, {"99", 99}, {"0", 0}, {"100", 0}, {"x", 0}};
  for (const auto &c : cases) {
    ScratchDir::Write("b.branch", c.content);
    EXPECT_EQ(ReadHeadBranch("b.branch"), c.branch) << c.content;
  }
  EXPECT_EQ(ReadHeadBranch("none.branch"), 0);
}

// A canceller takes back only a marker it placed itself: the answer tells the two apart.
TEST(QueueHeads, CancelMarkerSaysWhoPlacedIt) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // Only the top folder is made here. The marker lies in data/cancel/send, so placing it has to
  // create the folders in between.
  ASSERT_EQ(mkdir("data", 0700), 0);
  ScratchDir::Write("entry.pre", "1\r\n");
  const std::string marker = HeadCancelFile(3, 7);
  // The answer is 2 when this call created the marker and 1 when it was already there.
  EXPECT_EQ(PlaceCancelMarker(3, 7, "entry.pre"), 2);
  EXPECT_EQ(PlaceCancelMarker(3, 7, "entry.pre"), 1);
  EXPECT_EQ(access(marker.c_str(), F_OK), 0);
  // The mail ended before the marker was there: none stays, whoever placed it.
  EXPECT_EQ(PlaceCancelMarker(3, 7, "gone.pre"), 0);
  // The marker for 7 was left by the calls above and is removed all the same. The one for 8 had
  // never been there before its call.
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
  EXPECT_EQ(PlaceCancelMarker(3, 8, "gone.pre"), 0);
  EXPECT_NE(access(HeadCancelFile(3, 8).c_str(), F_OK), 0);
}

}  // namespace
