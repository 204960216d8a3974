/*
 * Checks how a delivery result is recorded for one recipient of a stored mail. SendingReportAt
 * either changes the mark and time inside the head file at once (first argument 1) or leaves a
 * report file to be applied later (first argument 0). The fixture lays out a head for mail 42 and
 * a temporary folder, and the tests compare the whole file afterwards, so a change to a wrong line
 * shows as well. TEMPDIR, RELAYCHECK and RELAYMAILING are process-wide settings, which the fixture
 * puts back after each test.
 */
#include "status_marks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config.h"
#include "scratch_dir.h"

namespace {

// Mail 42 as a ten-digit name; the folder number 000000 is the one used for the low indexes.
const char kHeadPath[] = "./data/head/000000/0000000042.pre";
constexpr long kTime = 1700000000;
// Ten digits, as wide as the zeros in the status lines, so it can replace them without moving a
// byte.
constexpr long kNow = 1712345678;

// A stored copy's head: time, sender, recipient lines, then the status section, in which the
// longer address comes first so that a prefix match would hit it.
std::string Head(const std::string &status) {
  return "1700000000\r\n"
         "Kim@Example.com,Kim\r\n"
         "lee@example.org\r\n"
         "\r\n" +
         status +
         "\r\n"
         "?after@example.com() 0000000000\r\n";
}

// Each line is a mark, an address with an optional copy number such as _07, a name in brackets and
// a ten-digit time. The [SubjW line holds a recipient's address but does not start with a mark, so
// it must stay as it is.
const char kStatus[] =
    "?lee@example.org.uk() 0000000000\r\n"
    "?lee@example.org(Lee) 0000000000\r\n"
    "[SubjW ?lee@example.org(\r\n"
    "*park@example.net() 0000000000\r\n"
    "?multi@example.com_07(M) 0000000000\r\n"
    "?multi@example.com(M) 0000000000\r\n"
    ">send@example.com() 0000000000\r\n"
    "=deny@example.com() 0000000000\r\n";

class StatusMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ScratchDir::Write(kHeadPath, Head(kStatus));
    ScratchDir::Folders("./temp/report/");
    saved_temp_ = TEMPDIR;
    TEMPDIR = "./temp/";
  }
  // The settings outlive a test, so a relay-check case would otherwise change the outcome of the
  // tests that follow.
  void TearDown() override {
    TEMPDIR = saved_temp_;
    RELAYCHECK = 0;
    RELAYMAILING = 0;
  }
  ScratchDir dir_;
  const char *saved_temp_ = nullptr;
};

}  // namespace

TEST(StatusCharacters, EachCodeHasItsMark) {
  EXPECT_EQ(StatusCharacter(-1), '>');
  EXPECT_EQ(StatusCharacter(-7), '>');
  // The code is the position in this string: 0 gives *, 1 gives # and 6 gives the colon. Negative
  // codes give > and those from 10 up give the slash.
  const char expect[] = "*#=~$&:+.-";
  for (long code = 0; code <= 9; code++) {
    EXPECT_EQ(StatusCharacter(code), expect[code]) << code;
  }
  EXPECT_EQ(StatusCharacter(10), '/');
  EXPECT_EQ(StatusCharacter(99), '/');
}

TEST_F(StatusMarks, MarksAreWrittenInPlaceOnTheMatchingLineOnly) {
  const struct {
    const char *what;
    long code;
    const char *sender;
    const char *recipient;
    // Set to 77 in the delivered cases to prove that the status line gets kNow and not this
    // number.
    long rcvidx;
    // The copy number: 7 picks the line with _07, and -1 picks the line of the same address
    // without a suffix.
    long index;
    int relaycheck;
    std::string status;
  } cases[] = {
      {"delivered carries its time, not the received index; case ignored", 0, "kim@EXAMPLE.com", "LEE@example.org", 77,
       -1, 0,
       "?lee@example.org.uk() 0000000000\r\n"
       "*lee@example.org(Lee) 1712345678\r\n"
       "[SubjW ?lee@example.org(\r\n"
       "*park@example.net() 0000000000\r\n"
       "?multi@example.com_07(M) 0000000000\r\n"
       "?multi@example.com(M) 0000000000\r\n"
       ">send@example.com() 0000000000\r\n"
       "=deny@example.com() 0000000000\r\n"},
      {"delivered in relay-check mode takes the time", 0, "Kim@Example.com", "lee@example.org.uk", 77, -1, 1,
       "*lee@example.org.uk() 1712345678\r\n"
       "?lee@example.org(Lee) 0000000000\r\n"
       "[SubjW ?lee@example.org(\r\n"
       "*park@example.net() 0000000000\r\n"
       "?multi@example.com_07(M) 0000000000\r\n"
       "?multi@example.com(M) 0000000000\r\n"
       ">send@example.com() 0000000000\r\n"
       "=deny@example.com() 0000000000\r\n"},
      {"copy 7 of a relay mailing", 6, "kim@example.com", "multi@example.com", 0, 7, 0,
       "?lee@example.org.uk() 0000000000\r\n"
       "?lee@example.org(Lee) 0000000000\r\n"
       "[SubjW ?lee@example.org(\r\n"
       "*park@example.net() 0000000000\r\n"
       ":multi@example.com_07(M) 1712345678\r\n"
       "?multi@example.com(M) 0000000000\r\n"
       ">send@example.com() 0000000000\r\n"
       "=deny@example.com() 0000000000\r\n"},
      {"being sent, no copy number", -1, "kim@example.com", "multi@example.com", 0, -1, 0,
       "?lee@example.org.uk() 0000000000\r\n"
       "?lee@example.org(Lee) 0000000000\r\n"
       "[SubjW ?lee@example.org(\r\n"
       "*park@example.net() 0000000000\r\n"
       "?multi@example.com_07(M) 0000000000\r\n"
       ">multi@example.com(M) 1712345678\r\n"
       ">send@example.com() 0000000000\r\n"
       "=deny@example.com() 0000000000\r\n"},
      {"cancel marks every open line whoever asks, with its time", 10, "", "", 0, -1, 0,
       "/lee@example.org.uk() 1712345678\r\n"
       "/lee@example.org(Lee) 1712345678\r\n"
       "[SubjW ?lee@example.org(\r\n"
       "*park@example.net() 0000000000\r\n"
       "/multi@example.com_07(M) 1712345678\r\n"
       "/multi@example.com(M) 1712345678\r\n"
       "/send@example.com() 1712345678\r\n"
       "=deny@example.com() 0000000000\r\n"},
  };
  for (const auto &c : cases) {
    // The previous case has changed the head, so each one starts from a new copy.
    ScratchDir::Write(kHeadPath, Head(kStatus));
    RELAYCHECK = c.relaycheck;
    SendingReportAt(1, 42, kTime, c.sender, c.recipient, c.code, c.rcvidx, c.index, kNow);
    const std::string after = ScratchDir::Read(kHeadPath);
    EXPECT_EQ(after, Head(c.status)) << c.what;
    // An equal length shows that marks and times overwrite old bytes and nothing is inserted. In
    // the cancel case the lines marked ? or > change, while the finished ones, * and =, keep both
    // mark and time.
    EXPECT_EQ(after.size(), Head(kStatus).size()) << c.what;
  }
}

TEST_F(StatusMarks, AHeadOfAnotherMailOrSenderIsLeftUntouched) {
  const struct {
    const char *what;
    long rt;
    const char *sender;
    const char *recipient;
  } cases[] = {
      {"time on line 1 differs", kTime + 1, "kim@example.com", "lee@example.org"},
      {"no time", 0, "kim@example.com", "lee@example.org"},
      {"other sender", kTime, "lee@example.org", "lee@example.org"},
      {"sender is a prefix of line 2", kTime, "Kim@Example.co", "lee@example.org"},
      {"no such recipient", kTime, "kim@example.com", "nobody@example.org"},
      {"recipient only after the section", kTime, "kim@example.com", "after@example.com"},
      {"null sender", kTime, nullptr, "lee@example.org"},
  };
  // The head is written once, by SetUp, and not renewed here, because no case may change it.
  for (const auto &c : cases) {
    SendingReportAt(1, 42, c.rt, c.sender, c.recipient, 0, 5, -1, kNow);
    EXPECT_EQ(ScratchDir::Read(kHeadPath), Head(kStatus)) << c.what;
  }
  // A missing head is no fault.
  SendingReportAt(1, 43, kTime, "kim@example.com", "lee@example.org", 0, 5, -1, kNow);
  EXPECT_FALSE(ScratchDir::Exists("./data/head/000000/0000000043.pre"));
}

// A result that comes after a cancel (a try that was under way, a report file applied late) never
// shows a cancelled receiver as waiting or failed again; a delivery that did happen is told.
TEST_F(StatusMarks, ACancelledLineTakesOnlyADelivery) {
  // The time differs from kNow, so a cancelled line that was stamped again would be noticed.
  const std::string cancelled = "/lee@example.org(Lee) 1711111111\r\n";
  const struct {
    const char *what;
    long code;
    std::string line;
  } cases[] = {
      {"being sent", -1, cancelled},
      {"failed for good", 7, cancelled},
      {"no DNS", 8, cancelled},
      {"cancelled again keeps its first time", 10, cancelled},
      {"delivered", 0, "*lee@example.org(Lee) 1712345678\r\n"},
  };
  for (const auto &c : cases) {
    ScratchDir::Write(kHeadPath, Head(cancelled));
    SendingReportAt(1, 42, kTime, "kim@example.com", "lee@example.org", c.code, 0, -1, kNow);
    EXPECT_EQ(ScratchDir::Read(kHeadPath), Head(c.line)) << c.what;
  }
}

TEST_F(StatusMarks, AShortLineGetsItsMarkButNoNumberOutsideIt) {
  // The first line ends at its bracket and the second has two digits where ten belong. Writing a
  // full time there would run over the line end and into what follows, so only the mark changes,
  // here to # for code 1.
  ScratchDir::Write(kHeadPath, "1700000000\r\nkim@example.com\r\n\r\n?a@b.c(\r\n?d@e.f() 00\r\n");
  SendingReportAt(1, 42, kTime, "kim@example.com", "a@b.c", 1, 0, -1, kNow);
  SendingReportAt(1, 42, kTime, "kim@example.com", "d@e.f", 1, 0, -1, kNow);
  EXPECT_EQ(ScratchDir::Read(kHeadPath), "1700000000\r\nkim@example.com\r\n\r\n#a@b.c(\r\n#d@e.f() 00\r\n");
}

TEST_F(StatusMarks, DeferredModeWritesTheSevenLineReportFile) {
  // The seven lines are mail index, mail time, sender, recipient, code, received index and copy
  // number. Unlike in the head, the received index is kept, and the addresses keep their case in
  // both the name and the text.
  SendingReportAt(0, 42, kTime, "Kim@Example.com", "Lee@Example.org", 6, 0, -1, kNow);
  SendingReportAt(0, 42, kTime, "kim@example.com", "multi@example.com", 0, 1234, 7, kNow);
  EXPECT_EQ(ScratchDir::Read("./temp/report/0000000042_1700000000_Kim@Example.com_Lee@Example.org.report"),
            "42\r\n1700000000\r\nKim@Example.com\r\nLee@Example.org\r\n6\r\n0\r\n-1\r\n");
  EXPECT_EQ(ScratchDir::Read("./temp/report/0000000042_1700000000_kim@example.com_multi@example.com_07.report"),
            "42\r\n1700000000\r\nkim@example.com\r\nmulti@example.com\r\n0\r\n1234\r\n7\r\n");
  // Nothing reaches the head until the report is applied.
  EXPECT_EQ(ScratchDir::Read(kHeadPath), Head(kStatus));

  // Addresses that could name a path elsewhere are not written at all.
  SendingReportAt(0, 42, kTime, "kim@example.com", "x/../../../../evil", 1, 0, -1, kNow);
  // A backslash is refused just like a slash, and in the sender as well as in the recipient.
  SendingReportAt(0, 42, kTime, "a\\b", "lee@example.org", 1, 0, -1, kNow);
  size_t reports = 0;
  // Searches every folder below the current one, so a report written outside temp/report but still
  // below here would be counted too. The two allowed are those of the first two calls.
  for (const auto &e : std::filesystem::recursive_directory_iterator(".")) {
    reports += e.path().extension() == ".report" ? 1 : 0;
  }
  EXPECT_EQ(reports, 2U);
  EXPECT_FALSE(ScratchDir::Exists("./evil_"));
}
