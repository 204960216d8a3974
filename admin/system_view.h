// The rules behind the console's system page and its log and queue viewer, apart from the pages:
// the time window and search of the log viewer, the reading of one day's log from its end, the
// display of a log line, the age rule of the cleanup for log files and the queue viewer's cancel
// check boxes.
//
// Error contract: nothing here logs. The pure rules never fail; LogBackwardReader::Open gives 0
// for a file that cannot be opened, and a read error ends the reading as the start of the file
// would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Lines of one day's log read from its end in blocks of this size.
constexpr size_t LOG_VIEW_BLOCK = 1024;
// A longer log line is shown cut to its first LOG_VIEW_LINE_MAX bytes.
constexpr size_t LOG_VIEW_LINE_MAX = 16384;
// The search runs over a line's first LOG_VIEW_SEARCH_SPAN bytes; a search text keeps at most
// LOG_VIEW_SEARCH_MAX bytes.
constexpr size_t LOG_VIEW_SEARCH_SPAN = 1023;
constexpr size_t LOG_VIEW_SEARCH_MAX = 64;
// The viewer stops after a block once it has shown this many lines and passed below the window's
// last hour.
constexpr int32_t LOG_VIEW_LINES_ENOUGH = 10000;

// An hh:mm window, both ends included.
struct LogViewWindow {
  int32_t fromhour = 0;
  int32_t frommin = 0;
  int32_t tohour = 23;
  int32_t tomin = 59;
};

// The window of the request: the hours when both are given, else the current hour -2 and +2; the
// minutes when both are given, else the current minute for both; each brought into range, and a
// start after the end moved onto the end. The texts are read with atoi; null means not given.
LogViewWindow LogWindowOf(const char *fromhour, const char *frommin, const char *tohour, const char *tomin,
                          int32_t hour, int32_t minute);

// Time and trace number of a line that begins "[YYYY.MM.DD hh:mm:ss] " and may go on with
// "[%010d] ": hour and minute 0 for a line shorter than 22 bytes; trace 0 without that part, and
// for a number that is not positive.
struct LogLineInfo {
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t trace = 0;
};
LogLineInfo LogLineInfoOf(const std::string &line);
bool LogLineInWindow(const LogLineInfo &info, const LogViewWindow &w);

// The search over the line's first LOG_VIEW_SEARCH_SPAN bytes, case-sensitive: method 0 (AND)
// needs every non-empty text, any other method (OR) one of them; two empty texts pass every line.
bool LogLineMatches(const std::string &line, const std::string &s1, const std::string &s2, int32_t method);

// The line as page text, escaped, followed by "<br>\r\n". A line with a trace number shows the
// number as a link: `tracelink` followed by the ten digits.
std::string LogLineHtml(const std::string &line, const LogLineInfo &info, const std::string &tracelink);

// Lines of a file from the newest to the oldest, read in LOG_VIEW_BLOCK-byte blocks from its end;
// CR and LF end lines, empty lines are passed over, a line cut by a block edge comes whole.
class LogBackwardReader {
 public:
  LogBackwardReader() = default;
  ~LogBackwardReader();
  LogBackwardReader(const LogBackwardReader &) = delete;
  LogBackwardReader &operator=(const LogBackwardReader &) = delete;

  [[nodiscard]] int Open(const char *path);
  // The next older line: 1, or 0 at the start of the file.
  [[nodiscard]] int Next(std::string *line);
  // 1 when the lines of the blocks read so far are all taken (the next line needs a new block).
  int BlockDone() const { return ready_.empty() ? 1 : 0; }

 private:
  void ReadBlock();
  int fd_ = -1;
  int64_t pos_ = 0;
  std::string carry_;               // the start of a line whose head lies in an older block
  std::vector<std::string> ready_;  // whole lines, the oldest first (taken from the back)
};

// The cleanup's rule for a file directly in ./logs/: the number its first six characters begin
// with (0 without digits) plus 100 below yyyymm, the current year and month.
bool LogFileExpired(const char *name, int32_t yyyymm);

// A request field "Check<index>_<state>" of the queue viewer (name compared without regard to
// case): true with the index and state when the index is all digits and the state is 3, 5, 7 or 9.
bool QueueCancelCheck(const char *name, int32_t *index, int32_t *state);
