// The log viewer's window, search, trace links and backward reading; the cleanup's log ages; the
// queue viewer's cancel check boxes.
#include "system_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

// The result is 22 bytes for two-digit values: a 20-byte bracketed stamp, its "]" included, then a
// blank. Other tests rely on that width when they place text at a known offset. The second is
// fixed at 07, so minutes are the finest step a case can choose.
std::string Stamp(int hour, int minute) {
  char s[32];
  std::snprintf(s, sizeof s, "[2026.12.15 %02d:%02d:07] ", hour, minute);
  return s;
}

// Collects lines in the order the reader hands them out, newest first. A file that cannot be
// opened gives the same empty vector as an empty file, so a test that must tell the two apart has
// to call Open itself.
std::vector<std::string> ReadAll(const std::string &path) {
  LogBackwardReader r;
  std::vector<std::string> lines;
  if (!r.Open(path.c_str())) {
    return lines;
  }
  std::string line;
  while (r.Next(&line)) {
    lines.push_back(line);
  }
  return lines;
}

// With no request values the window reaches two hours either side of the given time and keeps its
// minute: 14:25 gives 12:25 to 16:25. The hours are then held within 0 to 23, so 1:05 gives 0:05
// to 3:05 and 22:05 gives 20:05 to 23:05. A value that is present but not a number reads as 0
// instead of taking the default.
TEST(LogViewerWindow, RequestValuesDefaultsAndClamps) {
  struct Case {
    const char *fh, *fm, *th, *tm;
    int hour, minute;
    LogViewWindow want;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, 14, 25, {12, 25, 16, 25}},
      {nullptr, nullptr, nullptr, nullptr, 1, 5, {0, 5, 3, 5}},
      {nullptr, nullptr, nullptr, nullptr, 22, 5, {20, 5, 23, 5}},
      {"10", "30", "10", "40", 0, 0, {10, 30, 10, 40}},
      {"15", "20", "9", "50", 0, 0, {9, 20, 9, 50}},   // the start moves onto the end's hour
      {"9", "50", "9", "20", 0, 0, {9, 20, 9, 20}},    // same hour: the start minute too
      {"-4", "-1", "99", "75", 0, 0, {0, 0, 23, 59}},
      {"10", nullptr, "11", "5", 3, 33, {10, 33, 11, 33}},  // minutes only as a pair
      {"x", "y", "z", "w", 3, 33, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    const LogViewWindow w = LogWindowOf(c.fh, c.fm, c.th, c.tm, c.hour, c.minute);
    // The first three rows have a null fh. Streaming it is fine here because a GoogleTest message
    // prints a null pointer as "(null)", which a plain ostream does not promise.
    EXPECT_EQ(w.fromhour, c.want.fromhour) << c.fh << " " << c.hour;
    EXPECT_EQ(w.frommin, c.want.frommin) << c.fh << " " << c.hour;
    EXPECT_EQ(w.tohour, c.want.tohour) << c.fh << " " << c.hour;
    EXPECT_EQ(w.tomin, c.want.tomin) << c.fh << " " << c.hour;
  }
}

TEST(LogViewerWindow, LinesInsideBothEndsIncluded) {
  const LogViewWindow w = LogWindowOf("10", "30", "10", "40", 0, 0);
  EXPECT_TRUE(LogLineInWindow(LogLineInfoOf(Stamp(10, 35) + "a"), w));
  EXPECT_TRUE(LogLineInWindow(LogLineInfoOf(Stamp(10, 30) + "a"), w));
  // This line is stamped 10:40:07 and still counts as inside a window ending at 10:40, so the
  // comparison stops at the minute.
  EXPECT_TRUE(LogLineInWindow(LogLineInfoOf(Stamp(10, 40) + "a"), w));
  EXPECT_FALSE(LogLineInWindow(LogLineInfoOf(Stamp(10, 50) + "a"), w));
  EXPECT_FALSE(LogLineInWindow(LogLineInfoOf(Stamp(9, 35) + "a"), w));
  // A line too short for a time stamp counts as 00:00.
  EXPECT_TRUE(LogLineInWindow(LogLineInfoOf("short"), LogWindowOf("0", "0", "0", "0", 0, 0)));
}

TEST(LogViewerLine, TraceNumberAndItsLink) {
  const std::string traced = Stamp(10, 35) + "[0000000123] S: Send <a@b.test>";
  const LogLineInfo info = LogLineInfoOf(traced);
  EXPECT_EQ(info.trace, 123);
  EXPECT_EQ(info.hour, 10);
  EXPECT_EQ(info.minute, 35);
  const std::string html = LogLineHtml(traced, info, "/kelv?T=");
  // The link repeats the ten digits as they stand in the line, leading zeros included, not the
  // parsed 123. The text after the bracket is escaped, while the anchor itself must stay markup.
  EXPECT_EQ(html, Stamp(10, 35) + "[<a href=\"/kelv?T=0000000123\" target=\"_blank\">0000000123</a>] S: Send "
                                   "&lt;a@b.test&gt;<br>\r\n");
  // A trace number needs ten digits in brackets directly after the stamp. "[-000000123]" has the
  // right width and would parse as a number, so the sign has to be refused on its own account; the
  // last text ends right after the stamp.
  for (const std::string &plain : {Stamp(10, 35) + "R(1.2.3.4): [0000000123 x", Stamp(10, 35) + "[-000000123] x",
                                   Stamp(10, 35) + "[abcdefghij] x", Stamp(1, 1)}) {
    EXPECT_EQ(LogLineInfoOf(plain).trace, 0) << plain;
  }
  const std::string script = Stamp(1, 2) + "HELO <script>alert(1)</script>";
  EXPECT_EQ(LogLineHtml(script, LogLineInfoOf(script), "x").find("<script"), std::string::npos);
}

// Method 0 asks for both texts and method 1 for either. An empty text is no restriction under
// method 0, but under method 1 it does not count as a hit: "Q(" with "" fails. Two empty texts
// mean no search, and the line passes under both methods.
TEST(LogViewerLine, SearchAndOr) {
  const std::string line = Stamp(1, 2) + "U(kim): Login. R(x)";
  struct Case {
    const char *s1, *s2;
    int method;
    bool want;
  } cases[] = {
      {"U(", "", 0, true},      {"", "U(", 0, true},      {"U(", "R(", 0, true},   {"U(", "Q(", 0, false},
      {"", "", 0, true},        {"", "", 1, true},        {"Q(", "R(", 1, true},   {"Q(", "", 1, false},
      {"u(", "", 0, false},  // case-sensitive
  };
  for (const Case &c : cases) {
    EXPECT_EQ(LogLineMatches(line, c.s1, c.s2, c.method), c.want) << c.s1 << "|" << c.s2 << "|" << c.method;
  }
  // Only the first 1,023 bytes are searched.
  const std::string longline = Stamp(1, 2) + std::string(1100, 'a') + "needle";
  // The needle starts at offset 22 + 1,100 = 1,122, beyond the searched part.
  EXPECT_FALSE(LogLineMatches(longline, "needle", "", 0));
}

TEST(LogViewerReader, NewestFirstAcrossBlockEdges) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // Lines of every length around the 1,024-byte block, CR LF and LF ends, a 3 KB line and a last
  // line without its end.
  std::vector<std::string> written;
  std::string file;
  for (int i = 0; i < 40; ++i) {
    // The filler length grows by 37 a line up to 1,073 at i = 29, then wraps to 10 at i = 30. With
    // the stamp, lines run from 22 to 1,095 bytes, so block edges fall at many different places
    // within them.
    const std::string line = Stamp(10, i) + std::string(static_cast<size_t>(i * 37 % 1100), 'a' + i % 26);
    written.push_back(line);
    file += line + (i % 2 ? "\r\n" : "\n");
  }
  const std::string big = Stamp(11, 0) + std::string(3072, 'z');
  written.push_back(big);
  // The second line feed makes an empty line that is deliberately not added to written: the reader
  // passes over empty lines, and the size check below depends on it.
  file += big + "\n\n";
  written.push_back(Stamp(11, 1) + "last");
  file += written.back();
  ScratchDir::Write("day.log", file);
  std::vector<std::string> got = ReadAll("day.log");
  ASSERT_EQ(got.size(), written.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // Index 0 is compared with the last line written. The comparison also proves that CR and LF
    // are both stripped, since written holds the lines without their ends.
    EXPECT_EQ(got[i], written[written.size() - 1 - i]) << i;
  }
  // Exactly one block, and an empty file.
  ScratchDir::Write("one.log", std::string(1023, 'q') + "\n");
  // The line begins at the first byte of the file, so no line feed precedes it and the reader must
  // hand it out on reaching the start.
  EXPECT_EQ(ReadAll("one.log"), std::vector<std::string>{std::string(1023, 'q')});
  ScratchDir::Write("empty.log", "");
  EXPECT_TRUE(ReadAll("empty.log").empty());
  LogBackwardReader missing;
  EXPECT_EQ(missing.Open("missing.log"), 0);
}

// Reading from the end meets the tail of a long line first, yet the head has to survive because it
// carries the stamp that the window check needs. The lines on both sides must come out whole, so
// dropping the excess may not disturb the reader's position.
TEST(LogViewerReader, AHugeLineKeepsItsHead) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string huge = Stamp(12, 0) + std::string(LOG_VIEW_LINE_MAX * 3, 'h');
  ScratchDir::Write("huge.log", "before\n" + huge + "\nafter\n");
  const std::vector<std::string> got = ReadAll("huge.log");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "after");
  EXPECT_EQ(got[1], huge.substr(0, LOG_VIEW_LINE_MAX));
  EXPECT_EQ(got[2], "before");
}

TEST(Cleanup, LogFileAges) {
  // In May 2024: a log of the same month a year ago stays, older ones and names without digits go.
  EXPECT_TRUE(LogFileExpired("20230415webmail.log", 202405));
  // The limit is the same month one year back: 202405 - 100 = 202305. April 2023 lies below it and
  // goes, while May 2023 equals it and stays.
  EXPECT_FALSE(LogFileExpired("20230520webmail.log", 202405));
  EXPECT_FALSE(LogFileExpired("20240101webmail.log", 202405));
  EXPECT_TRUE(LogFileExpired("readme", 202405));
  // A year without a month does not protect a file.
  EXPECT_TRUE(LogFileExpired("2023", 202405));
}

// The name carries the index between "Check" and the underscore and the state after it, with the
// first letter in either case. A well-formed name is not enough: state 4 is refused where 3, 7 and
// 9 pass. The index must be plain digits, and 99999999999 would not fit an int32_t.
TEST(QueueView, CancelCheckBoxes) {
  struct Case {
    const char *name;
    bool ok;
    int index, state;
  } cases[] = {
      {"Check0000012345_7", true, 12345, 7}, {"check0000000001_3", true, 1, 3}, {"Check0000012345_4", false, 0, 0},
      {"Check0000000009_9", true, 9, 9},     {"Check_3", false, 0, 0},          {"Check12a_3", false, 0, 0},
      {"Check-1_3", false, 0, 0},            {"Checkx", false, 0, 0},           {"Check99999999999_3", false, 0, 0},
      {"Chec1_3", false, 0, 0},
  };
  for (const Case &c : cases) {
    int32_t index = 0;
    int32_t state = 0;
    EXPECT_EQ(QueueCancelCheck(c.name, &index, &state), c.ok) << c.name;
    // The outputs are compared for accepted names only; the zeros in the refused rows are fillers,
    // not promised results.
    if (c.ok) {
      EXPECT_EQ(index, c.index) << c.name;
      EXPECT_EQ(state, c.state) << c.name;
    }
  }
}

}  // namespace
