// The session object's connection I/O: buffered reads of a request, buffered page output with the
// CR LF conversion and the script-wrapping mode, and the request environment lookup.
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cgi.h"
#include "sockets.h"

namespace {
const char kPageHead[] = "Pragma: no-cache\r\nContent-type: text/html\r\n\r\n";
// While output is wrapped as script text: the line continuation, the quote escape, the tag breaker.
const char kGtspLine[] = "\");\r\n    writeln (\"";
const char kGtspQuote[] = "\\";
const char kGtspLt[] = "<\"+\"";
static_assert(sizeof kGtspLine - 1 == 19, "line continuation is 19 characters");
}  // namespace

int32_t CGI::sock_readflush() {
  srp_sp = srp_buff;
  srp_bl = 0;
  if (preread_at < preread.size()) {
    const size_t n = std::min(sizeof srp_buff, preread.size() - preread_at);
    std::memcpy(srp_buff, preread.data() + preread_at, n);
    preread_at += n;
    srp_bl = static_cast<int32_t>(n);
    return srp_bl;
  }
  if (sock < 0) {
    return 0;
  }
  // One blocking receive whose timeout is the wait: what has arrived is taken at once, and an
  // empty socket costs no poll before the read. While the timeout set differs from the wait (a
  // connection's first read, a head running late), what has arrived is taken without it; the
  // timeout is set only when the receive must wait.
  for (;;) {
    int32_t wait = 10000;
    if (readdeadline != 0) {
      // A request head has a deadline of its own: a client sending a byte now and then gains nothing.
      struct timespec ts;
      clock_gettime(CLOCK_MONOTONIC, &ts);
      const int64_t left = readdeadline - (static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
      if (left <= 0) {
        return 0;
      }
      wait = left < wait ? static_cast<int32_t>(left) : wait;
    }
    ssize_t n = recv(sock, srp_buff, sizeof srp_buff, wait == readwait ? 0 : MSG_DONTWAIT);
    if (n < 0 && wait != readwait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const struct timeval tv = {wait / 1000, (wait % 1000) * 1000};
      if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return 0;
      }
      readwait = wait;
      n = recv(sock, srp_buff, sizeof srp_buff, 0);
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    srp_bl = n > 0 ? static_cast<int32_t>(n) : 0;  // a timeout (EAGAIN) reads nothing, as a close does
    return srp_bl;
  }
}

int32_t CGI::sock_getstr(char *buf, int32_t len) {
  if (buf == nullptr || len <= 0) {
    return 0;
  }
  for (int32_t i = 0; i < len; ++i) {
    if (srp_bl <= 0 && sock_readflush() <= 0) {
      return 0;
    }
    buf[i] = *srp_sp++;
    --srp_bl;
  }
  return len;
}

void CGI::sock_writeflush() {
  if (musthead) {
    musthead = 0;
    (void)TCPSOCK_Write(sock, kPageHead, sizeof kPageHead - 1);
  }
  const int32_t used = static_cast<int32_t>(sizeof swp_buff) - swp_bl;
  if (used > 0) {
    (void)TCPSOCK_Write(sock, swp_buff, used);
  }
  swp_sp = swp_buff;
  swp_bl = sizeof swp_buff;
}

void CGI::sock_flush() {
  sock_writeflush();
  std::fflush(nullptr);
}

void CGI::sock_putstr(const char *data, int32_t len) {
  // Whole runs at a time: downloads pass through here. A run larger than the buffer goes out
  // directly, after what is already buffered.
  if (data != nullptr && len >= static_cast<int32_t>(sizeof swp_buff)) {
    sock_writeflush();
    while (len > 0) {
      const int32_t n = TCPSOCK_Write(sock, data, len);
      if (n <= 0 && errno != EINTR) {
        return;
      }
      data += n > 0 ? n : 0;
      len -= n > 0 ? n : 0;
    }
    return;
  }
  while (data != nullptr && len > 0) {
    const int32_t n = len < swp_bl ? len : swp_bl;
    std::memcpy(swp_sp, data, static_cast<size_t>(n));
    swp_sp += n;
    swp_bl -= n;
    data += n;
    len -= n;
    if (swp_bl <= 0) {
      sock_writeflush();
    }
  }
}

void CGI::sock_putstring(const char *text) {
  if (text == nullptr) {
    return;
  }
  // Runs of plain characters go out whole; line ends (and, inside a script string, quotes and
  // '<') are rewritten one by one.
  const char *run = text;
  for (const char *p = text;; ++p) {
    const char c = *p;
    if (c != '\0' && c != '\r' && c != '\n' && (gtsp == nullptr || (c != '"' && c != '\\' && c != '<'))) {
      continue;
    }
    if (p > run) {
      sock_putstr(run, static_cast<int32_t>(p - run));
    }
    if (c == '\0') {
      return;
    }
    run = p + 1;
    if (c == '\n') {
      if (gtsp != nullptr) {
        sock_putstr(kGtspLine, sizeof kGtspLine - 1);
      } else {
        sock_putstr("\r\n", 2);
      }
    } else if (c == '"' || c == '\\') {
      // A backslash is escaped too, or a text holding \" would close the script string.
      sock_putstr(kGtspQuote, sizeof kGtspQuote - 1);
      sock_putstr(p, 1);
    } else if (c == '<') {
      sock_putstr(kGtspLt, sizeof kGtspLt - 1);
    }
  }
}

void CGI::sock_printf(const char *format, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) {
    return;
  }
  sock_putstring(text);
}

const char *CGI::GetHttpEnv(const char *name) const {
  if (name == nullptr) {
    return nullptr;
  }
  const struct {
    const char *key;
    const char *value;
  } fields[] = {
      {"REMOTE_ADDR", http.REMOTE_ADDR},   {"REQUEST_METHOD", http.REQUEST_METHOD},
      {"CONTENT_TYPE", http.CONTENT_TYPE}, {"QUERY_STRING", http.QUERY_STRING},
      {"CONTENT_LENGTH", http.CONTENT_LENGTH}, {"HTTP_REFERER", http.HTTP_REFERER},
      {"HTTP_HOST", http.HTTP_HOST},
  };
  for (const auto &f : fields) {
    if (strcasecmp(f.key, name) == 0) {
      return f.value;
    }
  }
  return nullptr;
}

int CGI::ReadData(int32_t s, char *buf, int32_t *wp) { return ::ReadData(s, buf, wp); }

int CGI::ReadLineFromBuff(char *buf, int32_t *rp, int32_t *wp) { return ::ReadLineFromBuff(buf, rp, wp); }
