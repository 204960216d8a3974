// WriteLog, first form: formats the line in memory and appends it to the category file directly.
// The process model replaces the append by the datagram to the LOG role.
#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

int WriteLog(const char *logfn, int32_t trace, const char *format, ...) {
  if (logfn == nullptr || format == nullptr) {
    return 0;
  }
  const time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  char head[64];
  std::snprintf(head, sizeof head, "[%04d.%02d.%02d %02d:%02d:%02d] ", lt.tm_year + 1900, lt.tm_mon + 1,
                lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
  std::string line = head;
  if (trace > 0) {
    char t[16];
    std::snprintf(t, sizeof t, "[%010d] ", trace);
    line += t;
  }
  va_list ap;
  va_start(ap, format);
  char text[4096];
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  line += text;
  char path[512];
  std::snprintf(path, sizeof path, "./logs/%04d%02d%02d%s", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, logfn);
  FILE *f = std::fopen(path, "ab");
  if (f == nullptr) {
    return 0;
  }
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
  return 1;
}
