// The receive-and-block log line shared by the SMTP checks and AUTH (see receive_block_log.h).
#include "receive_block_log.h"

#include <cstdarg>
#include <cstdio>

#include "config.h"
#include "log.h"

void LogReceiveAndBlock(int32_t trace, const char *format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) {
    return;
  }
  WriteLog(LOGFNr, trace, "%s", buf);
  WriteLog(LOGFNb, trace, "%s", buf);
}
