// The one logging path of every process: WriteLog formats one line in memory and appends it to
// ./logs/YYYYMMDD<logfn> itself, in one O_APPEND write through a file the process keeps open
// (log_files.h), so lines of many processes never interleave and none waits for another process.
// The LOG role still appends the LCP datagrams sent to it. A line that cannot be written is lost.
// SKIPLOG of the settings record turns all of it off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// logfn is one of the category globals (LOGFNw, ...); trace > 0 adds "[%010d] ". Gives 1 when the
// line was written, else 0 (callers ignore it).
int WriteLog(const char *logfn, int32_t trace, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Holding: while on, the lines of one log file gather in memory and go in one write at the next
// LogFlushHeld (or when the buffer fills, the file changes, or holding ends), still whole and in
// order. A session loop holds the lines of one turn and flushes them before it waits again.
void LogHold(int on);
int LogFlushHeld();

// The category code of a log file name (compared without regard to case with LOGFNw, LOGFNo,
// LOGFNr, LOGFNs, LOGFNb, LOGFNf, LOGFNe, LOGFNsh, LOGFNch in that order), or -1.
int32_t LogCategoryCode(const char *logfn);
// The category global's file name for a code, or null for an unassigned code.
const char *LogCategoryName(int32_t code);
// The finished line: time stamp of `when` (codes 10 and 11 take the 14-digit form), trace part,
// text with its control bytes escaped (log_text.h); cut to 1023 bytes. An empty text gives "\n"
// alone.
std::string FormatLogLine(int32_t code, int32_t trace, const struct tm &when, const char *text);
// ./logs/YYYYMMDD<name>, lower-cased as every data-tree path.
std::string LogFilePath(const char *name, const struct tm &when);
// Appends text to path in one write (created 0600). 1 when written whole.
[[nodiscard]] int AppendLogText(const std::string &path, const char *text, size_t len);
