// Control bytes in log text are escaped; 8-bit text stays whole.
#include "log_text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "defs.h"
#include "log.h"

namespace {

// Only a line feed at the very end survives. Others become \n, carriage returns and tabs get their
// letter escapes, and remaining control bytes, 0x7f included, become \x with two hex digits. Bytes
// from 0x80 up pass unchanged.
TEST(LogText, ControlBytesAreEscapedAndEightBitTextKept) {
  const struct {
    const char *text;
    const char *logged;
  } cases[] = {
      {"R(1.2.3.4): subj:Gr\xc3\xbc\xc3\x9f" "e\n", "R(1.2.3.4): subj:Gr\xc3\xbc\xc3\x9f" "e\n"},  // UTF-8
      {"subj:\xc7\xd1\xb1\xdb\n", "subj:\xc7\xd1\xb1\xdb\n"},                                          // EUC-KR
      {"cmd:\x1b[31mred\n", "cmd:\\x1b[31mred\n"},
      {"a\r\nforged line\n", "a\\r\\nforged line\n"},  // no line of the client's own
      {"tab\there\x7f\x01\n", "tab\\there\\x7f\\x01\n"},
      {"no line end", "no line end"},
      {"\n", "\n"},
      {"", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(EscapeLogText(c.text), c.logged) << c.text;
  }
}

// FormatLogLine does the escaping itself, so callers hand it raw text.
TEST(LogText, FinishedLinesCarryTheEscapedText) {
  struct tm when = {};
  // Years count from 1900, so 124 is 2024.
  when.tm_year = 124;
  when.tm_mon = 0;
  when.tm_mday = 31;
  EXPECT_EQ(FormatLogLine(LOGCAT_RECEIVE, 42, when, "subj:\xb0\xa1\x1b\n"),
            "[2024.01.31 00:00:00] [0000000042] subj:\xb0\xa1\\x1b\n");
}

}  // namespace
