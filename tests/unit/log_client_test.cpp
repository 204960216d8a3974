/*
 * Checks how log lines are formatted, how file names map to category codes and dated paths, and
 * how held lines reach their files. The formatting tests use one fixed time and compare returned
 * text. The holding test writes real files in a scratch folder under today's date, and has to
 * switch holding off again because that state outlives a single call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "config.h"
#include "defs.h"
#include "log.h"
#include "scratch_dir.h"

namespace {
// tm_year counts from 1900 and tm_mon from 0, so this is 31 January 2024. The one-digit hour,
// minute and second show the zero padding.
struct tm When() {
  struct tm t {};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 31;
  t.tm_hour = 7;
  t.tm_min = 5;
  t.tm_sec = 9;
  return t;
}
}  // namespace

// The trace number appears only when positive, padded to ten digits: 42 gives [0000000042], while
// 0 and -3 give nothing. The history and check categories use a compact stamp, and the web line
// has neither stamp nor trace.
TEST(LogLine, StampTraceAndText) {
  const struct {
    int32_t code;
    int32_t trace;
    const char *text;
    const char *line;
  } cases[] = {
      {LOGCAT_SEND, 0, "System: x\n", "[2024.01.31 07:05:09] System: x\n"},
      {LOGCAT_SEND, -3, "System: x\n", "[2024.01.31 07:05:09] System: x\n"},
      {LOGCAT_ERROR, 42, "E\n", "[2024.01.31 07:05:09] [0000000042] E\n"},
      {LOGCAT_SENDHISTORY, 0, "|a|b|\n", "20240131070509|a|b|\n"},
      {LOGCAT_CHECKLOG, 7, "|c|\n", "20240131070509[0000000007] |c|\n"},
      {LOGCAT_WEB, 5, "", "\n"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(FormatLogLine(c.code, c.trace, When(), c.text), c.line) << c.text;
  }
  const std::string longText(2000, 'q');
  EXPECT_EQ(FormatLogLine(LOGCAT_WEB, 0, When(), longText.c_str()).size(), 1023u);
}

TEST(LogLine, CategoryCodesAndPaths) {
  EXPECT_EQ(LogCategoryCode("SEND.LOG"), LOGCAT_SEND);
  EXPECT_EQ(LogCategoryCode("_quintel_checklog.log"), LOGCAT_CHECKLOG);
  EXPECT_EQ(LogCategoryCode("other.log"), -1);
  EXPECT_EQ(LogCategoryCode(nullptr), -1);
  EXPECT_EQ(LogCategoryName(8), nullptr);
  EXPECT_STREQ(LogCategoryName(LOGCAT_ERROR), LOGFNe);
  // The name is lowercased and the date put before it without separators.
  EXPECT_EQ(LogFilePath("Send.LOG", When()), "./logs/20240131send.log");

  // Two categories with one name: the later one takes the earlier one's code.
  const char *saved = LOGFNf;
  LOGFNf = LOGFNs;
  EXPECT_EQ(LogCategoryCode(LOGFNf), LOGCAT_SEND);
  LOGFNf = saved;
}

namespace {
// A missing file reads as empty, so a result of "" also covers a file not yet created.
std::string ReadAll(const std::string &path) {
  std::string s;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
      s.append(buf, n);
    }
    std::fclose(f);
  }
  return s;
}
}  // namespace

TEST(LogHold, HeldLinesGoWholeAndInOrderAtTheFlush) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(mkdir("logs", 0700), 0);
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  const std::string outlook = LogFilePath(LOGFNo, lt);
  const std::string error = LogFilePath(LOGFNe, lt);

  LogHold(1);
  EXPECT_EQ(WriteLog(LOGFNo, 3, "one %d\n", 1), 1);
  EXPECT_EQ(WriteLog(LOGFNo, 3, "two\n"), 1);
  EXPECT_EQ(ReadAll(outlook), "");  // held
  // A line of another file sends the held ones first.
  EXPECT_EQ(WriteLog(LOGFNe, 0, "err\n"), 1);
  EXPECT_NE(ReadAll(outlook).find("one 1\n"), std::string::npos);
  EXPECT_LT(ReadAll(outlook).find("one 1\n"), ReadAll(outlook).find("two\n"));
  // The error line is now the held one; switching files flushed only the lines before it.
  EXPECT_EQ(ReadAll(error), "");
  EXPECT_EQ(LogFlushHeld(), 1);
  EXPECT_NE(ReadAll(error).find("err\n"), std::string::npos);
  // More than the buffer holds: nothing is lost or cut.
  const std::string big(900, 'b');  // a line stays below the 1,023-byte cut
  // 40 lines of over 900 bytes come to more than 36,000 bytes.
  for (int i = 0; i < 40; i++) {
    EXPECT_EQ(WriteLog(LOGFNo, 0, "%s %d\n", big.c_str(), i), 1);
  }
  LogHold(0);  // ends holding and sends the rest
  const std::string all = ReadAll(outlook);
  for (int i = 0; i < 40; i++) {
    EXPECT_NE(all.find(big + " " + std::to_string(i) + "\n"), std::string::npos) << i;
  }
  EXPECT_EQ(WriteLog(LOGFNo, 0, "direct\n"), 1);
  EXPECT_NE(ReadAll(outlook).find("direct\n"), std::string::npos);
}
