// When a queued mail may be tried again. A recipient whose host answered 4xx, or could not be
// reached, is tried again after gaps that double, from minutes at first to hours at the end, so
// that its SENDTRYCOUNT tries spread over SENDTIMEOUT (RFC 5321 section 4.5.4.1) instead of using
// up every try within a few minutes. The time a mail is next due is kept in a companion file
// beside its body ("<index>.due", one decimal number); the queue runner skips a mail until then.
// The LIST queue keeps its own delays (RESENDDELAYLIST, SAMEDELAYLIST) and writes no due file.
//
//   RetryGap / NextTryTime    pure: the gap after the k-th try, the next due time
//   QueueClockNow             the queue's clock (see below)
//   DueFilePath / ...         the companion file: its name, reading, writing, removal
//
// Error contract: nothing logs. A due file that cannot be read counts as none (the mail is due);
// one that cannot be written leaves the mail due at the next scan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Shortest gap between two tries of a mail, in seconds.
constexpr int64_t kRetryGapMin = 60;

// Seconds between try k (1 for the first, which comes at once) and try k + 1 of a recipient
// that gets trycount tries (1..10) within timeout seconds: gaps doubling from the first, which is
// chosen so that the gaps add up to nine tenths of the timeout (never below kRetryGapMin).
int64_t RetryGap(int32_t tries_made, int32_t trycount, int64_t timeout);
// The time the mail is due again after its k-th try at `now`: now + RetryGap, but no later than
// one second past queuetime + timeout, when the age limit bounces what is still waiting.
int64_t NextTryTime(int64_t now, int64_t queuetime, int32_t tries_made, int32_t trycount, int64_t timeout);

// The current time of the queue roles. A test may move it forward: when the environment variable
// KELV_TEST_CLOCK names a file, the decimal number in it is added (a test-only time source, so
// that hours of retry gaps pass in seconds).
int64_t QueueClockNow();

// "<folder>/<index>.due" beside a queued body path ending in ".eml"; "" for any other path.
std::string DueFilePath(const char *body_path);
// The due time in the file, 0 when it is missing or holds no number.
int64_t ReadDueFile(const char *path);
// Writes the due time (temporary name, rename). 1 or 0.
[[nodiscard]] int WriteDueFile(const char *path, int64_t due);

// "<folder>/<index>.why" beside a queued body: the last refusal or failure of a try of the mail, one
// line ("<receiver>: <reply or failure>"), which the queue viewer shows; "" for a path not ending
// in ".eml". Read gives "" when there is none.
std::string WhyFilePath(const char *body_path);
std::string ReadWhyFile(const char *path);
[[nodiscard]] int WriteWhyFile(const char *path, const std::string &text);

// The queue's own failure notes, written in these words and shown by WhyInPackWords in the
// page's language (the pack's text of the same number, "%s" taking what follows the note).
enum WhyNote { WHY_DNS_SILENT, WHY_NO_DOMAIN, WHY_NO_MX, WHY_NO_ANSWER, WHY_LOST_SENDING, WHY_LOST_WAITING, WHY_TIMEOUT };
const char *WhyNoteText(WhyNote note);
// A why line ("<receiver>: <note>") with a note of the queue's own in the pack's words; a remote
// server's reply stays as it came.
std::string WhyInPackWords(const std::string &why);

// "<folder>/<index>.first" beside a queued body: the first try digit of a mail queued again from
// its delivery-status page with a try count of its own, so that its tries count from there.
std::string FirstDigitFilePath(const char *body_path);
[[nodiscard]] int WriteFirstDigitFile(const char *path, char digit);
// The first try digit of the queued mail: its .first file's, else that of trycount tries (1..10).
char QueueFirstDigit(const char *body_path, int32_t trycount);
// "<folder>/<index>.failed" beside a queued body: one byte for each receiver that failed for good,
// so that the line that ends the mail says whether every receiver got it.
std::string FailedFilePath(const char *body_path);
void CountFailedReceiver(const char *body_path);
int32_t FailedReceivers(const char *body_path);
// Every companion file of a queued body (due, why, first, failed): they go with the mail.
std::vector<std::string> QueueCompanionPaths(const char *body_path);
