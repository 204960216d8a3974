// The rules of the console's log and queue viewer and of the cleanup's log ages (system_view.h).
#include "system_view.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text_utils.h"

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Reads two bytes without a length check, so the caller must know that the line reaches past at +
// 1. Text that is no number counts as 0.
int32_t TwoDigits(const std::string &line, size_t at) {
  const char both[3] = {line[at], line[at + 1], '\0'};
  return std::atoi(both);
}

bool Holds(const std::string &span, const std::string &text) { return span.find(text) != std::string::npos; }

}  // namespace

LogViewWindow LogWindowOf(const char *fromhour, const char *frommin, const char *tohour, const char *tomin,
                          int32_t hour, int32_t minute) {
  LogViewWindow w;
  const bool hours = fromhour != nullptr && tohour != nullptr;
  const bool minutes = frommin != nullptr && tomin != nullptr;
  // Without hours in the request at 01:30, the hours -1 and 3 become 0 and 3, so the window is
  // 00:30 to 03:30; it doesn't wrap into the day before.
  w.fromhour = Clamp(hours ? std::atoi(fromhour) : hour - 2, 0, 23);
  w.tohour = Clamp(hours ? std::atoi(tohour) : hour + 2, 0, 23);
  if (w.tohour < w.fromhour) {
    w.fromhour = w.tohour;
  }
  w.frommin = Clamp(minutes ? std::atoi(frommin) : minute, 0, 59);
  w.tomin = Clamp(minutes ? std::atoi(tomin) : minute, 0, 59);
  // The minutes are compared only once the hours are settled and equal: 10:40 to 09:20 first
  // becomes 09:40 to 09:20, then 09:20 to 09:20.
  if (w.fromhour == w.tohour && w.tomin < w.frommin) {
    w.frommin = w.tomin;
  }
  return w;
}

LogLineInfo LogLineInfoOf(const std::string &line) {
  LogLineInfo info;
  // The time stamp and its space fill bytes 0 to 21, with the hour at 12 and the minute at 15, so
  // this check covers both reads below.
  if (line.size() < 22) {
    return info;
  }
  info.hour = TwoDigits(line, 12);
  info.minute = TwoDigits(line, 15);
  // Only a bracketed ten-digit field right after the time stamp is a trace number.
  if (line.size() >= 35 && line[22] == '[' && line[33] == ']') {
    const int32_t n = std::atoi(line.substr(23, 10).c_str());
    info.trace = n > 0 ? n : 0;
  }
  return info;
}

bool LogLineInWindow(const LogLineInfo &info, const LogViewWindow &w) {
  // Minutes of the day make the hour change harmless: 09:50 to 10:05 is 590 to 605, and 10:00 is
  // 600.
  const int32_t t = info.hour * 60 + info.minute;
  return t >= w.fromhour * 60 + w.frommin && t <= w.tohour * 60 + w.tomin;
}

bool LogLineMatches(const std::string &line, const std::string &s1, const std::string &s2, int32_t method) {
  if (s1.empty() && s2.empty()) {
    return true;
  }
  const std::string span = line.substr(0, LOG_VIEW_SEARCH_SPAN);
  if (method == 0) {
    return (s1.empty() || Holds(span, s1)) && (s2.empty() || Holds(span, s2));
  }
  // An empty text is found in every line, so under OR it must not count as a hit, while under AND
  // it counts as met.
  return (!s1.empty() && Holds(span, s1)) || (!s2.empty() && Holds(span, s2));
}

std::string LogLineHtml(const std::string &line, const LogLineInfo &info, const std::string &tracelink) {
  std::string out;
  // A nonzero trace implies at least 35 bytes, which the fixed offsets 22 and 34 rely on; info
  // must therefore come from this same line.
  if (info.trace == 0) {
    AppendHtmlEscapedKeepingRefs(&out, line.data(), line.size());
  } else {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%010d", info.trace);
    AppendHtmlEscaped(&out, line.data(), 22);
    out += "[<a href=\"";
    out += tracelink;
    out += digits;
    out += "\" target=\"_blank\">";
    out += digits;
    out += "</a>]";
    AppendHtmlEscapedKeepingRefs(&out, line.data() + 34, line.size() - 34);
  }
  out += "<br>\r\n";
  return out;
}

LogBackwardReader::~LogBackwardReader() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

int LogBackwardReader::Open(const char *path) {
  fd_ = open(path, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    return 0;
  }
  const off_t end = lseek(fd_, 0, SEEK_END);
  // pos_ counts the bytes still unread, fixed here, so lines appended later are not shown. An
  // empty file opens well and ends at the first Next.
  pos_ = end > 0 ? static_cast<int64_t>(end) : 0;
  return 1;
}

void LogBackwardReader::ReadBlock() {
  // A file of 2500 bytes is read as 1476 to 2500, 452 to 1476 and 0 to 452.
  const int64_t start = pos_ > static_cast<int64_t>(LOG_VIEW_BLOCK) ? pos_ - static_cast<int64_t>(LOG_VIEW_BLOCK) : 0;
  char block[LOG_VIEW_BLOCK];
  const size_t want = static_cast<size_t>(pos_ - start);
  const ssize_t got = pread(fd_, block, want, start);
  if (got != static_cast<ssize_t>(want)) {
    pos_ = 0;  // a read error ends the file here; what was carried is the oldest line
  } else {
    pos_ = start;
    carry_.insert(0, block, want);
  }
  // Whole lines lie after the first line end of what is held; before it only at the file start.
  std::vector<std::string> lines;
  size_t at = 0;
  // What is held ends at a line end or at the file's end, so every piece after the first line end
  // is whole: "lo\nabc\nde" gives "abc" and "de" and carries "lo". Without a line end everything
  // is carried.
  const size_t first = carry_.find_first_of("\r\n");
  std::string head = carry_.substr(0, first);
  if (first != std::string::npos) {
    at = first;
    while (at < carry_.size()) {
      while (at < carry_.size() && (carry_[at] == '\r' || carry_[at] == '\n')) {
        ++at;
      }
      const size_t end = carry_.find_first_of("\r\n", at);
      const size_t stop = end == std::string::npos ? carry_.size() : end;
      if (stop > at) {
        lines.push_back(carry_.substr(at, std::min(stop - at, LOG_VIEW_LINE_MAX)));
      }
      at = stop;
    }
  }
  // A very long line keeps its head, where its time is.
  if (head.size() > LOG_VIEW_LINE_MAX) {
    // Older bytes are put in front, so cutting the tail on every block keeps the line's start and
    // bounds the memory held.
    head.resize(LOG_VIEW_LINE_MAX);
  }
  if (pos_ == 0) {
    if (!head.empty()) {
      lines.insert(lines.begin(), head);
    }
    head.clear();
  }
  carry_.swap(head);
  // ready_ is taken from its back: the newest line last. Older blocks go in front.
  ready_.insert(ready_.begin(), lines.begin(), lines.end());
}

int LogBackwardReader::Next(std::string *line) {
  // A block inside a long line may yield nothing, hence the loop; it ends because each read lowers
  // pos_ or sets it to 0.
  while (ready_.empty()) {
    if (fd_ < 0 || pos_ == 0) {
      return 0;
    }
    ReadBlock();
  }
  line->swap(ready_.back());
  ready_.pop_back();
  return 1;
}

bool LogFileExpired(const char *name, int32_t yyyymm) {
  char first[7] = {};
  std::strncpy(first, name, 6);
  int32_t n = 0;
  for (const char *p = first; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
  }
  // Adding 100 is one year: 202301 gives 202401, kept in 202401 and expired from 202402. A name
  // without leading digits gives 100 and counts as expired.
  return n + 100 < yyyymm;
}

bool QueueCancelCheck(const char *name, int32_t *index, int32_t *state) {
  if (name == nullptr || strncasecmp(name, "Check", 5) != 0) {
    return false;
  }
  const char *digits = name + 5;
  const char *sep = std::strchr(digits, '_');
  // At most ten digits keep the sum far inside 64 bits; the range check below then refuses values
  // such as 4294967295. The outputs stay untouched on every refusal.
  if (sep == nullptr || sep == digits || sep - digits > 10) {
    return false;
  }
  int64_t n = 0;
  for (const char *p = digits; p < sep; ++p) {
    if (*p < '0' || *p > '9') {
      return false;
    }
    n = n * 10 + (*p - '0');
  }
  const int32_t s = std::atoi(sep + 1);
  if (n > INT32_MAX || (s != 3 && s != 5 && s != 7 && s != 9)) {
    return false;
  }
  *index = static_cast<int32_t>(n);
  *state = s;
  return true;
}
