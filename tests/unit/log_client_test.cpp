#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config.h"
#include "defs.h"
#include "log.h"

namespace {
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
  EXPECT_EQ(LogFilePath("Send.LOG", When()), "./logs/20240131send.log");

  // Two categories with one name: the later one takes the earlier one's code.
  const char *saved = LOGFNf;
  LOGFNf = LOGFNs;
  EXPECT_EQ(LogCategoryCode(LOGFNf), LOGCAT_SEND);
  LOGFNf = saved;
}
