// When a queued mail may be tried again (see retry_schedule.h).
#include "retry_schedule.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "durable_files.h"
#include "language_pack.h"
#include "wrappers.h"

// Works out when a queued mail is tried next and keeps its state in small companion files beside
// the body. NextTryTime adds the doubling gap of RetryGap to the current time and caps it at the
// age limit. DueFilePath checks the body path and supplies the stem from which the other companion
// names are cut, so a path it rejects yields an empty name throughout. Readers treat a missing
// file as a default, and the writers return 0 for an empty path.
int64_t RetryGap(int32_t tries_made, int32_t trycount, int64_t timeout) {
  const int32_t n = trycount < 1 ? 1 : (trycount > 10 ? 10 : trycount);
  const int32_t k = tries_made < 1 ? 1 : (tries_made > 9 ? 9 : tries_made);
  // A single try has no gaps: parts would be 0 and the division below would fail.
  if (n < 2) {
    return kRetryGapMin;
  }
  // n tries have n - 1 gaps: g, 2g, 4g ... add up to g * (2^(n-1) - 1).
  const int64_t parts = (INT64_C(1) << (n - 1)) - 1;
  // With 5 tries in 86400 s, parts is 15 and first is 77760 / 15 = 5184; the gaps 5184, 10368,
  // 20736 and 41472 add up to 77760.
  int64_t first = (timeout > 0 ? timeout : 0) * 9 / 10 / parts;
  // Raising the first gap raises the later ones too, so their sum may pass the timeout;
  // NextTryTime cuts that off.
  if (first < kRetryGapMin) {
    first = kRetryGapMin;
  }
  return first << (k - 1);
}

int64_t NextTryTime(int64_t now, int64_t queuetime, int32_t tries_made, int32_t trycount, int64_t timeout) {
  const int64_t next = now + RetryGap(tries_made, trycount, timeout);
  const int64_t limit = queuetime + timeout + 1;
  if (next <= limit) {
    return next;
  }
  // Once the limit has passed the mail is due at once, never at a time already gone. With
  // queuetime 1000 and timeout 600 the limit is 1601: a try at 1590 gives 1601, one at 1700 gives
  // 1700.
  return limit > now ? limit : now;
}

int64_t QueueClockNow() {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const char *clock = std::getenv("KELV_TEST_CLOCK");
  if (clock == nullptr || clock[0] == '\0') {
    return now;
  }
  std::string text;
  if (!ReadWholeFile(clock, &text)) {
    return now;
  }
  // Text without a leading number adds 0, and a negative number moves the clock back.
  return now + std::strtoll(text.c_str(), nullptr, 10);
}

std::string DueFilePath(const char *body_path) {
  const size_t n = body_path == nullptr ? 0 : std::strlen(body_path);
  // The length test comes first because it keeps body_path + n - 4 inside the string and stops a
  // null path, counted as length 0, from reaching strcmp.
  if (n < 4 || std::strcmp(body_path + n - 4, ".eml") != 0) {
    return std::string();
  }
  return std::string(body_path, n - 4) + ".due";
}

std::string WhyFilePath(const char *body_path) {
  const std::string due = DueFilePath(body_path);
  // Cuts the four characters of ".due" again: "q/12.eml" becomes "q/12.due", then "q/12.why".
  return due.empty() ? due : due.substr(0, due.size() - 4) + ".why";
}

std::string ReadWhyFile(const char *path) {
  std::string text;
  if (path == nullptr || path[0] == '\0' || !ReadWholeFile(path, &text)) {
    return std::string();
  }
  return text.substr(0, text.find_first_of("\r\n"));
}

int WriteWhyFile(const char *path, const std::string &text) {
  if (path == nullptr || path[0] == '\0') {
    return 0;
  }
  std::string line = text.substr(0, 512);
  // ReadWhyFile stops at the first line break, so one inside a reply would hide the rest.
  for (char &c : line) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  line += "\r\n";
  return WriteDurableFile(path, line.data(), line.size(), 0);
}

std::string FirstDigitFilePath(const char *body_path) {
  const std::string due = DueFilePath(body_path);
  return due.empty() ? due : due.substr(0, due.size() - 4) + ".first";
}

int WriteFirstDigitFile(const char *path, char digit) {
  // Has no terminating zero, so sizeof text is exactly the three bytes to write.
  const char text[3] = {digit, '\r', '\n'};
  if (path == nullptr || path[0] == '\0' || digit < '0' || digit > '9') {
    return 0;
  }
  return WriteDurableFile(path, text, sizeof text, 0);
}

char QueueFirstDigit(const char *body_path, int32_t trycount) {
  std::string text;
  const std::string path = FirstDigitFilePath(body_path);
  if (!path.empty() && ReadWholeFile(path.c_str(), &text) && !text.empty() && text[0] >= '0' && text[0] <= '9') {
    return text[0];
  }
  const int32_t n = trycount < 1 ? 1 : (trycount > 10 ? 10 : trycount);
  // More tries start at a lower digit: 10 give '0', 3 give '7', 1 gives '9'.
  return static_cast<char>('0' + 10 - n);
}

std::string FailedFilePath(const char *body_path) {
  const std::string due = DueFilePath(body_path);
  return due.empty() ? due : due.substr(0, due.size() - 4) + ".failed";
}

void CountFailedReceiver(const char *body_path) {
  const std::string path = FailedFilePath(body_path);
  // Append mode adds one byte per call, so the file's size is the count that FailedReceivers
  // reads.
  FILE *f = path.empty() ? nullptr : simplefopen(path.c_str(), "ab");
  if (f != nullptr) {
    (void)std::fputc('x', f);
    (void)safefclose(f);
  }
}

int32_t FailedReceivers(const char *body_path) {
  struct stat st {};
  const std::string path = FailedFilePath(body_path);
  return !path.empty() && ::stat(path.c_str(), &st) == 0 ? static_cast<int32_t>(st.st_size) : 0;
}

std::vector<std::string> QueueCompanionPaths(const char *body_path) {
  std::vector<std::string> out;
  // The names are listed whether or not the files exist; a path not ending in ".eml" gives an
  // empty list.
  for (const std::string &p : {DueFilePath(body_path), WhyFilePath(body_path), FirstDigitFilePath(body_path),
                               FailedFilePath(body_path)}) {
    if (!p.empty()) {
      out.push_back(p);
    }
  }
  return out;
}

int64_t ReadDueFile(const char *path) {
  std::string text;
  if (path == nullptr || path[0] == '\0' || !ReadWholeFile(path, &text)) {
    return 0;
  }
  const int64_t v = std::strtoll(text.c_str(), nullptr, 10);
  return v > 0 ? v : 0;
}

int WriteDueFile(const char *path, int64_t due) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%" PRId64 "\r\n", due);
  if (path == nullptr || path[0] == '\0' || n <= 0 || static_cast<size_t>(n) >= sizeof text) {
    return 0;
  }
  return WriteDurableFile(path, text, static_cast<size_t>(n), 0);
}

namespace {

struct WhyNoteWords {
  const char *english;  // as written, a prefix when text follows
  int32_t text;         // the pack's text
};

// WhyNoteText indexes this table by WhyNote, so the rows must keep the order of that enum.
constexpr WhyNoteWords kWhyNotes[] = {{"the DNS server did not answer", 243},
                                      {"the domain does not exist", 244},
                                      {"no mail server found for its domain", 245},
                                      {"no answer from ", 246},
                                      {"connection lost while sending ", 247},
                                      {"connection lost while waiting for the reply to ", 248},
                                      {"time-out: no reply to ", 249}};

}  // namespace

const char *WhyNoteText(WhyNote note) { return kWhyNotes[note].english; }

std::string WhyInPackWords(const std::string &why) {
  // The first ": " ends the receiver; a later one may belong to the note itself, as in "time-out:
  // no reply to ".
  const size_t colon = why.find(": ");
  const size_t at = colon == std::string::npos ? 0 : colon + 2;
  for (const WhyNoteWords &w : kWhyNotes) {
    const size_t n = std::strlen(w.english);
    if (why.compare(at, n, w.english) == 0) {
      // Keeps the receiver part and hands what follows the note, such as a host name, to the
      // pack's text.
      return why.substr(0, at) + FillLpsText(LPS(w.text), why.substr(at + n).c_str(), nullptr, 0);
    }
  }
  return why;
}
