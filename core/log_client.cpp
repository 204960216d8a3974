// WriteLog: formats a log line in memory (no temporary files: forked children share the random
// generator and would collide) and appends it to the day's file in one write, through a file the
// process keeps open. Handing lines to the LOG role was the bottleneck under load: the kernel
// queues at most a handful of datagrams per local socket whatever its buffer, so twenty sessions
// spent their time waiting in the kernel for the one writer; one O_APPEND write per line keeps
// lines whole and in order just the same, and no line waits or is lost.
#include "log.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config.h"
#include "defs.h"
#include "log_files.h"
#include "log_text.h"
#include "process.h"
#include "rootsession.h"
#include "wire.h"

namespace {
struct Category {
  int32_t code;
  const char *const *name;
};
const Category kCategories[] = {
    {LOGCAT_WEB, &LOGFNw},   {LOGCAT_OUTLOOK, &LOGFNo}, {LOGCAT_RECEIVE, &LOGFNr},
    {LOGCAT_SEND, &LOGFNs},  {LOGCAT_BLOCK, &LOGFNb},   {LOGCAT_FAIL, &LOGFNf},
    {LOGCAT_ERROR, &LOGFNe}, {LOGCAT_SENDHISTORY, &LOGFNsh}, {LOGCAT_CHECKLOG, &LOGFNch},
};
constexpr size_t kMaxLine = 1023;

}  // namespace

int32_t LogCategoryCode(const char *logfn) {
  if (logfn == nullptr) {
    return -1;
  }
  for (const auto &c : kCategories) {
    if (*c.name != nullptr && strcasecmp(*c.name, logfn) == 0) {
      return c.code;
    }
  }
  return -1;
}

const char *LogCategoryName(int32_t code) {
  for (const auto &c : kCategories) {
    if (c.code == code) {
      return *c.name;
    }
  }
  return nullptr;
}

std::string FormatLogLine(int32_t code, int32_t trace, const struct tm &when, const char *text) {
  if (text == nullptr || *text == '\0') {
    return "\n";
  }
  char head[64];
  if (code == LOGCAT_SENDHISTORY || code == LOGCAT_CHECKLOG) {
    std::snprintf(head, sizeof head, "%04d%02d%02d%02d%02d%02d", when.tm_year + 1900, when.tm_mon + 1,
                  when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  } else {
    std::snprintf(head, sizeof head, "[%04d.%02d.%02d %02d:%02d:%02d] ", when.tm_year + 1900, when.tm_mon + 1,
                  when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  }
  std::string line = head;
  if (trace > 0) {
    char t[24];
    std::snprintf(t, sizeof t, "[%010d] ", trace);
    line += t;
  }
  line += EscapeLogText(text);
  if (line.size() > kMaxLine) {
    line.resize(kMaxLine);
  }
  return line;
}

std::string LogFilePath(const char *name, const struct tm &when) {
  char date[48];
  std::snprintf(date, sizeof date, "%04d%02d%02d", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday);
  std::string path = std::string("./logs/") + date + (name != nullptr ? name : "");
  for (char &c : path) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return path;
}

int AppendLogText(const std::string &path, const char *text, size_t len) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return 0;
  }
  const ssize_t n = write(fd, text, len);
  close(fd);
  return n == static_cast<ssize_t>(len) ? 1 : 0;
}

namespace {

// Lines held for one write (LogHold): one log file at a time, whole lines only.
constexpr size_t kHeldMax = 16384;
bool g_holding = false;
char g_held[kHeldMax];
size_t g_heldLen = 0;
char g_heldPath[256];
int64_t g_heldNow = 0;

}  // namespace

int LogFlushHeld() {
  if (g_heldLen == 0) {
    return 1;
  }
  const int ok = LogFilesAppend(g_heldPath, g_held, g_heldLen, g_heldNow);
  g_heldLen = 0;
  return ok;
}

void LogHold(int on) {
  if (!on) {
    (void)LogFlushHeld();
  }
  g_holding = on != 0;
}

int WriteLog(const char *logfn, int32_t trace, const char *format, ...) {
  if (rootsession.SKIPLOG != 0 || format == nullptr) {
    return 0;
  }
  const int32_t code = LogCategoryCode(logfn);
  if (code < 0) {
    return 0;
  }
  RefreshClock();
  char text[kMaxLine + 1];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) {
    return 0;
  }
  const std::string line = FormatLogLine(code, trace, ltime, text);
  const std::string path = LogFilePath(logfn, ltime);
  if (g_holding && path.size() < sizeof g_heldPath) {
    if (g_heldLen > 0 && (path != g_heldPath || g_heldLen + line.size() > kHeldMax)) {
      (void)LogFlushHeld();
    }
    if (line.size() <= kHeldMax) {
      std::memcpy(g_heldPath, path.c_str(), path.size() + 1);
      std::memcpy(g_held + g_heldLen, line.data(), line.size());
      g_heldLen += line.size();
      g_heldNow = static_cast<int64_t>(gtime);
      return 1;
    }
  }
  return LogFilesAppend(path, line.data(), line.size(), static_cast<int64_t>(gtime));
}
