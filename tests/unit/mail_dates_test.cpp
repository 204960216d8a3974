// Mail and cookie dates under a fixed zone nine hours east of Greenwich.
#include "mail_dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class MailDates : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) {
      old_tz_ = old;
    }
    setenv("TZ", "KST-9", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

// 2026-12-13 10:20:30 in the fixed zone.
constexpr int32_t kDec13 = 1797124830;

TEST_F(MailDates, ParserTable) {
  struct Case {
    const char *text;
    int32_t want;
  } cases[] = {
      // The offset is ignored: the fields are read as local time.
      {"Sun, 13 Dec 2026 10:20:30 +0900", kDec13},
      {"Sun, 13 Dec 2026 10:20:30 -0500", kDec13},
      {"sun, 13 dec 2026 10:20:30 +0900", kDec13},
      {"SUN, 13 DEC 2026 10:20:30", kDec13},
      // An unknown weekday is Sunday and still parses; an unknown month is January.
      {"Xyz, 13 Dec 2026 10:20:30", kDec13},
      {"Sun, 13 Sept 2026 10:20:30", 1768267230},
      // Without seconds the offset becomes the seconds field (900): refused.
      {"Sun, 13 Dec 2026 10:20 +0900", 0},
      {"Sun, 13 Dec 2026 10:20", 1797124800},
      {"Sun, 0 Dec 2026 10:20:30", 0},
      {"Sun, 32 Dec 2026 10:20:30", 0},
      {"Sun, 13 Dec 2026 24:20:30", 0},
      {"Sun, 13 Dec 2026 10:60:30", 0},
      {"Sun, 13 Dec 2026 10:20:60", 0},
      {"Sun, 13 Dec 1899 10:20:30", 0},
      // Every separator ends a field: a doubled blank shifts the fields.
      {"Sun,  13 Dec 2026 10:20:30", 0},
      // No weekday: every field shifts.
      {"13 Dec 2026 10:20:30 +0900", 0},
      {"", 0},
      {"Sun,", 0},
      {"Sun, 99999999999999999999999999999999999999 Dec 2026 10:20:30", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(MakeGMTFromMailTime(c.text), c.want) << c.text;
  }
  EXPECT_EQ(MakeGMTFromMailTime(nullptr), 0);
}

TEST_F(MailDates, ParserLeavesTextAlone) {
  char text[] = "Sun, 13 Dec 2026 10:20:30 +0900";
  EXPECT_EQ(MakeGMTFromMailTime(text), kDec13);
  EXPECT_STREQ(text, "Sun, 13 Dec 2026 10:20:30 +0900");
}

TEST_F(MailDates, FormatterTable) {
  char out[MAIL_DATE_SIZE];
  MakeMailTimeFromGMT(kDec13, 9, out, sizeof out);
  EXPECT_STREQ(out, "Sun, 13 Dec 2026 10:20:30 +0900");
  MakeMailTimeFromGMT(kDec13, 0, out, sizeof out);
  EXPECT_STREQ(out, "Sun, 13 Dec 2026 10:20:30 +0000");
  MakeMailTimeFromGMT(kDec13, -5, out, sizeof out);
  EXPECT_STREQ(out, "Sun, 13 Dec 2026 10:20:30 -0500");

  // 2027-01-01 09:05:09 local: two-digit day in the IMAP form.
  MakeInternalTimeFromGMT(1798761909, 9, out, sizeof out);
  EXPECT_STREQ(out, "01-Jan-2027 09:05:09 +0900");
  MakeInternalTimeFromGMT(1798761909, -11, out, sizeof out);
  EXPECT_STREQ(out, "01-Jan-2027 09:05:09 -1100");
  MakeInternalTimeFromGMT(1798761909, 0, out, sizeof out);
  EXPECT_STREQ(out, "01-Jan-2027 09:05:09 +0000");  // IMAP allows no zone name

  MakeCookieTimeFromGMT(1798761909, out, sizeof out);
  EXPECT_STREQ(out, "Fri, 01-Jan-2027 09:05:09 GMT");

  struct tm lt {};
  lt.tm_year = 126;
  lt.tm_mon = 11;
  lt.tm_mday = 13;
  lt.tm_wday = 0;
  lt.tm_hour = 10;
  lt.tm_min = 20;
  lt.tm_sec = 30;
  MakeMailTimeFromLocal(&lt, out, sizeof out);
  EXPECT_STREQ(out, "Sun, 13 Dec 2026 10:20:30");
}

TEST_F(MailDates, FormattersStayInsideSmallBuffers) {
  char out[8];
  MakeMailTimeFromGMT(kDec13, 9, out, sizeof out);
  EXPECT_STREQ(out, "Sun, 13");
  struct tm bad {};
  bad.tm_wday = 99;
  bad.tm_mon = -4;
  char full[MAIL_DATE_SIZE];
  MakeMailTimeFromLocal(&bad, full, sizeof full);
  EXPECT_STREQ(full, "Sun, 00 Jan 1900 00:00:00");
}

}  // namespace
