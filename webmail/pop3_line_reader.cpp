// The line reader of the external POP3 collection (see pop3_line_reader.h).
#include "pop3_line_reader.h"

#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A piece begins a line only if the one before it ended its line. A line of 5,000 bytes comes as
// 4,096 (linestart 1, lineend 0) and then 904 (linestart 0, lineend 1).
long TakePiece(POPSTRUCT *p, int32_t len, int ended) {
  p->linestart = p->lineend;
  p->lineend = ended;
  p->rp = len;
  return len;
}

}  // namespace

long ReadPop3Line(POPSTRUCT *p) {
  // The last piece is dropped only now, so the caller may use p->s until its next call. The ranges
  // can overlap, hence memmove.
  if (p->rp > 0) {
    std::memmove(p->s, p->s + p->rp, static_cast<size_t>(p->wp - p->rp));
    p->wp -= p->rp;
    p->rp = 0;
  }
  for (;;) {
    // Held bytes are searched before any wait, since one read may bring several lines.
    const void *lf = std::memchr(p->s, '\n', static_cast<size_t>(p->wp));
    if (lf != nullptr) {
      return TakePiece(p, static_cast<int32_t>(static_cast<const char *>(lf) - p->s) + 1, 1);
    }
    // This also keeps the read below from asking for 0 bytes, whose result of 0 would look like a
    // closed connection.
    if (p->wp >= POP3_LINE_BUFFER) {
      return TakePiece(p, POP3_LINE_BUFFER, 0);
    }
    struct pollfd pfd = {p->sock, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&pfd, 1, p->sleeptime * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
      return -1;
    }
    ssize_t got;
    do {
      got = ::read(p->sock, p->s + p->wp, static_cast<size_t>(POP3_LINE_BUFFER - p->wp));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      return -1;
    }
    p->wp += static_cast<int32_t>(got);
  }
}

int IsPop3EndLine(const POPSTRUCT *p, long len) {
  if (!p->linestart || !p->lineend) {
    return 0;
  }
  // ".\r\n" shrinks from 3 to 1 and matches; "..\r\n" shrinks to 2 and does not.
  long n = len;
  while (n > 0 && (p->s[n - 1] == '\n' || p->s[n - 1] == '\r')) {
    --n;
  }
  return n == 1 && p->s[0] == '.';
}

int IsPop3Ok(const POPSTRUCT *p, long len) { return len >= 3 && strncasecmp(p->s, "+OK", 3) == 0; }
