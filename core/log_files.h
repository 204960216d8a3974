// Every process's appender (WriteLog, and the LOG role for its datagrams): it keeps the day's
// file of each category open between lines instead of opening and closing it for every line. A kept file is checked against its path once a second,
// so a file moved away or removed is reopened (created anew) within that second. Lines are
// appended in one write each, as every writer of the log files does. 1 when written whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

[[nodiscard]] int LogFilesAppend(const std::string &path, const char *text, size_t len, int64_t now);
// Closes every kept file.
void LogFilesCloseAll();
