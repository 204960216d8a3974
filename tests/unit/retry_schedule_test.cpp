// The spacing of outbound retries: gaps that double, spread over the sending time-out, never
// below a minute, and a next try never later than just past the age limit; the due file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "language_pack.h"
#include "retry_schedule.h"
#include "scratch_dir.h"

namespace {

TEST(RetrySchedule, GapsDoubleAndSpreadOverTheTimeOut) {
  struct Case {
    const char *label;
    int32_t trycount;
    int64_t timeout;
    int64_t gaps[9];  // after try 1, 2, ... (trycount - 1 of them)
  } cases[] = {
      // 24 hours, ten tries: minutes first, hours at the end; 9/10 of the day in all.
      {"default day, ten tries", 10, 86400, {152, 304, 608, 1216, 2432, 4864, 9728, 19456, 38912}},
      {"an hour, ten tries: never below a minute", 10, 3600, {60, 120, 240, 480, 960, 1920, 3840, 7680, 15360}},
      {"an hour, three tries", 3, 3600, {1080, 2160}},
      {"two tries: one gap", 2, 86400, {77760}},
      {"a week, five tries", 5, 604800, {36288, 72576, 145152, 290304}},
  };
  for (const Case &c : cases) {
    int64_t sum = 0;
    for (int32_t k = 1; k < c.trycount; ++k) {
      EXPECT_EQ(RetryGap(k, c.trycount, c.timeout), c.gaps[k - 1]) << c.label << " after try " << k;
      sum += c.gaps[k - 1];
    }
    if (c.gaps[0] > kRetryGapMin) {
      EXPECT_LE(sum, c.timeout) << c.label;
      EXPECT_GE(sum, c.timeout * 8 / 10) << c.label;
    }
  }
  // Out-of-range inputs are taken as the nearest sensible ones, never as a zero gap.
  EXPECT_EQ(RetryGap(0, 10, 86400), 152);
  EXPECT_EQ(RetryGap(1, 1, 86400), kRetryGapMin);
  EXPECT_EQ(RetryGap(1, 10, 0), kRetryGapMin);
}

TEST(RetrySchedule, NextTryIsNoLaterThanJustPastTheAgeLimit) {
  const int64_t queued = 1000000;
  EXPECT_EQ(NextTryTime(queued + 10, queued, 1, 10, 3600), queued + 70);
  // The gap would cross the age limit: the mail is due one second past it, to be bounced then.
  EXPECT_EQ(NextTryTime(queued + 1860, queued, 6, 10, 3600), queued + 3601);
  // Already past it: due at once.
  EXPECT_EQ(NextTryTime(queued + 5000, queued, 6, 10, 3600), queued + 5000);
}

TEST(RetrySchedule, DueFileBesideTheBody) {
  EXPECT_EQ(DueFilePath("./data/send/000000/0000000042.eml"), "./data/send/000000/0000000042.due");
  EXPECT_EQ(DueFilePath("./data/send/000000/0000000042.pre"), "");
  EXPECT_EQ(DueFilePath(nullptr), "");
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(ReadDueFile("0000000042.due"), 0);
  ASSERT_TRUE(WriteDueFile("0000000042.due", 1700000123));
  EXPECT_EQ(ScratchDir::Read("0000000042.due"), "1700000123\r\n");
  EXPECT_EQ(ReadDueFile("0000000042.due"), 1700000123);
  ScratchDir::Write("0000000043.due", "garbage");
  EXPECT_EQ(ReadDueFile("0000000043.due"), 0);
}

}  // namespace

// The queue's own notes are shown in the pack's words; a remote server's reply is not translated.
TEST(RetrySchedule, WhyNotesInThePacksWords) {
  const std::string home = std::string(KELV_SOURCE_DIR) + "/home/";
  LoadLanguagePack((home + "languagepack.txt").c_str());
  const std::string silent = std::string("dan@far.test: ") + WhyNoteText(WHY_DNS_SILENT);
  EXPECT_EQ(WhyInPackWords(silent), std::string("dan@far.test: ") + LPS(243));
  EXPECT_NE(WhyInPackWords(silent), silent);
  const std::string host = std::string("dan@far.test: ") + WhyNoteText(WHY_NO_ANSWER) + "127.0.0.9";
  EXPECT_NE(WhyInPackWords(host).find("127.0.0.9"), std::string::npos);
  EXPECT_NE(WhyInPackWords(host), host);
  EXPECT_EQ(WhyInPackWords("dan@far.test: 550 no such user"), "dan@far.test: 550 no such user");
  LoadLanguagePack((home + "languagepacken.txt").c_str());
  // In English the words are the notes themselves.
  for (WhyNote n : {WHY_DNS_SILENT, WHY_NO_DOMAIN, WHY_NO_MX}) {
    const std::string why = std::string("a@b.test: ") + WhyNoteText(n);
    EXPECT_EQ(WhyInPackWords(why), why);
  }
  for (WhyNote n : {WHY_NO_ANSWER, WHY_LOST_SENDING, WHY_LOST_WAITING, WHY_TIMEOUT}) {
    const std::string why = std::string("a@b.test: ") + WhyNoteText(n) + "RCPT";
    EXPECT_EQ(WhyInPackWords(why), why);
  }
}
