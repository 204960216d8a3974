// Streaming of RETR and TOP: one piece of a mail (at most POP3_PIECE_SIZE bytes; RETR sends it
// without waiting, TOP whole) per writable event, so the session loop keeps reading
// commands during a transfer; and the connection output the POP3 engine shares (pop3_io.h).
// The first piece of a POP3 RETR goes at once, in one send with the reply line before it, and
// the piece that ends a mail carries the terminating line: a small mail is one send.
// RETR sends the stored body, which is already in transmission form, up to the mail's end (never
// its stored end-of-data line), then one terminating ".\r\n": the size announced for it.
// A writer gives 0 when the connection failed (the session then ends), else 1. Log lines go to
// LOGFNo with the session's trace number.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cgi.h"
#include "config.h"
#include "defs.h"
#include "email_parse.h"
#include "log.h"
#include "pop3_io.h"
#include "pop3_maildrop.h"
#include "retry_pause.h"
#include "rootsession.h"
#include "sockets.h"
#include "wrappers.h"

namespace {

// A send that moved nothing for now: the socket buffer is full or the call was interrupted.
bool NothingSentYet(int err) { return err == EINPROGRESS || err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

constexpr char kEndOfData[] = "\r\n.\r\n";

}  // namespace

int Pop3SendAll(int32_t sock, const char *data, size_t len) {
  size_t done = 0;
  while (done < len) {
    const int32_t n = TCPSOCK_Write(sock, data + done, static_cast<int32_t>(len - done));
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && NothingSentYet(errno)) {
      pollfd p = {sock, POLLOUT, 0};
      const int32_t wait = rootsession.SOCKETTIMEOUT > 0 ? rootsession.SOCKETTIMEOUT : 60;
      if (poll(&p, 1, wait * 1000) > 0 || errno == EINTR) {
        continue;
      }
    }
    return 0;
  }
  return 1;
}

int Pop3Reply(POP3DATA *pd, const char *format, ...) {
  char text[POP3_REPLY_MAX];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) {
    return 0;
  }
  const size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  return Pop3SendAll(pd->socket, text, len);
}

int32_t Pop3SendNow(int32_t sock, const char *data, size_t len) {
  return static_cast<int32_t>(send(sock, data, len, MSG_NOSIGNAL | MSG_DONTWAIT));
}

const char *Pop3Terminator(FILE *f, int64_t sent) {
  char last = 0;
  if (f != nullptr && sent > 0 && safefseek(f, sent - 1, SEEK_SET) == 0 && simplefread(f, &last, 1) == 1 &&
      last == '\n') {
    return ".\r\n";
  }
  return kEndOfData;
}

void Pop3EndTransfer(POP3DATA *pd, fd_set *writefd) {
  if (pd->realfp != nullptr) {
    safefclose(pd->realfp);
    pd->realfp = nullptr;
  }
  if (writefd != nullptr) {
    FD_CLR(pd->socket, writefd);
  }
  pd->retrreply[0] = '\0';
  pd->step = POP3_STEP_TRANSACTION;
}

long CGI::RealWritePOP3DataByRETR(POP3DATA *pd, fd_set *writefd) {
  if (pd->realfp == nullptr || pd->pop3list == nullptr || pd->Current < 1 || pd->Current > pd->MaxFiles) {
    return 1;
  }
  POP3LIST &entry = pd->pop3list[pd->Current - 1];
  if (pd->newmail == 1 && pd->isMobile == 1) {
    // A large mobile mail with attachments is cut before its first attachment.
    eps = nullptr;
    if (entry.fnsector >= 0 && entry.Attach == 1 && rootsession.MobilePOP3LimitSize > 0 &&
        entry.FileSize > rootsession.MobilePOP3LimitSize) {
      RealReadEmail(pd->ID, entry.index, entry.RecvTime, READMAIL_PEEK);
    }
    if (eps != nullptr) {
      int32_t p = 0;
      const int32_t parts = eps->afn < MIME_MAX_PARTS ? eps->afn : MIME_MAX_PARTS;
      while (p < parts && eps->Add[p].Type == 0) {
        p++;
      }
      if (p >= 1 && p < parts) {
        pd->ts = eps->Add[p - 1].TailPoint + eps->startpoint;
      }
    }
  }

  // What goes in this event, in one send: the reply line while it is still due, the piece and,
  // when the piece ends the mail, the terminating line.
  char out[sizeof pd->retrreply + POP3_PIECE_SIZE + sizeof kEndOfData];
  const size_t prefix = strnlen(pd->retrreply, sizeof pd->retrreply);
  std::memcpy(out, pd->retrreply, prefix);
  char *piece = out + prefix;
  size_t got = 0;
  int startFailed = 0;
  const bool cut = pd->ts > 0 && pd->ts < entry.FileSize;
  const int64_t limit = cut ? pd->ts : entry.FileSize;
  // Only what is still due is read: a mail's stored end-of-data line is never read, and the read
  // that would only find the end of the file is saved.
  const int64_t due = limit - pd->bytesize;
  const size_t want = due > 0 && due < POP3_PIECE_SIZE ? static_cast<size_t>(due) : POP3_PIECE_SIZE;
  if (pd->newmail == 1) {
    for (int32_t t = 0; t < POP3_FIRST_READ_TRIES; t++) {
      got = simplefread(pd->realfp, piece, want);
      if (got > 0 || safefeof(pd->realfp) || std::ferror(pd->realfp)) {
        break;
      }
      RetryPause(t);
    }
    startFailed = got == 0 && !safefeof(pd->realfp) && !std::ferror(pd->realfp);
    pd->newmail = 0;
  } else {
    got = simplefread(pd->realfp, piece, want);
  }

  const char *endText = nullptr;  // log text of a transfer that ends at this event
  int counted = 0;
  size_t len = 0;
  const char *terminator = kEndOfData;
  if (got == 0) {
    if (startFailed) {
      endText = "POP3(%s): RETR start end (ID:%s count:%d/%d/%d number:%d fn:%d)\n";
    } else if (safefeof(pd->realfp)) {
      endText = "POP3(%s): RETR normal end (ID:%s count:%d/%d/%d number:%d fn:%d)\n";
      counted = 1;
      terminator = Pop3Terminator(pd->realfp, pd->bytesize);
    } else {
      endText = "POP3(%s): RETR cut end (ID:%s count:%d/%d/%d number:%d fn:%d)\n";
    }
  } else {
    // Nothing past the mail: a stored end-of-data line is not part of it, the terminator is sent
    // on its own.
    len = due < static_cast<int64_t>(got) ? (due > 0 ? static_cast<size_t>(due) : 0) : got;
    if (pd->bytesize + static_cast<int64_t>(len) >= limit) {
      counted = 1;
      endText = cut ? "POP3(%s): RETR body end (ID:%s count:%d/%d/%d number:%d fn:%d)\n"
                    : "POP3(%s): RETR normal end (ID:%s count:%d/%d/%d number:%d fn:%d)\n";
      // A mail sent to its end gets only the terminating line (after a CR LF when its last line
      // was left open).
      terminator = len > 0 ? (piece[len - 1] == '\n' ? ".\r\n" : kEndOfData)
                           : Pop3Terminator(pd->realfp, pd->bytesize);
    }
  }
  const size_t termLen = endText != nullptr ? std::strlen(terminator) : 0;
  std::memcpy(piece + len, terminator, termLen);
  const size_t total = prefix + len + termLen;
  int32_t sent = Pop3SendNow(pd->socket, out, total);
  if (sent < 0) {
    if (!NothingSentYet(errno)) {
      return 0;
    }
    sent = 0;
  }
  size_t done = static_cast<size_t>(sent);
  if (done < prefix) {
    // The reply line goes whole before anything of the mail.
    if (!Pop3SendAll(pd->socket, out + done, prefix - done)) {
      return 0;
    }
    done = prefix;
  }
  pd->retrreply[0] = '\0';
  const size_t dataSent = std::min(done - prefix, len);
  pd->Transfer += static_cast<int32_t>(dataSent);
  pd->bytesize += static_cast<int32_t>(dataSent);
  if (dataSent < got) {
    (void)safefseek(pd->realfp, -static_cast<int64_t>(got - dataSent), SEEK_CUR);
  }
  if (dataSent < len || endText == nullptr) {
    return 1;
  }
  if (pd->ts > 0 && counted) {
    pd->bytesize += static_cast<int32_t>(termLen);
  }
  // What is left of the terminator goes blocking, so a full buffer cannot cut it.
  Pop3EndTransfer(pd, writefd);
  const size_t termSent = done - prefix - dataSent;
  const int ok = Pop3SendAll(pd->socket, terminator + termSent, termLen - termSent);
  if (counted) {
    entry.Success = 1;
    pd->TransferredCount++;
  }
  WriteLog(LOGFNo, logtracetag, endText, pd->ip, pd->ID, pd->TransferredCount, pd->TransferringCount, pd->MaxFiles,
           pd->Current, entry.fnsector);
  return ok;
}

long CGI::RealWritePOP3DataByTOP(POP3DATA *pd, fd_set *writefd) {
  if (pd->realfp == nullptr || pd->pop3list == nullptr || pd->Current < 1 || pd->Current > pd->MaxFiles) {
    return 1;
  }
  // The header, its empty line and the counted body lines go exactly as RETR sends them (whole
  // lines of any length, stuffed dots and blanks kept), never past the mail's end.
  const int64_t limit = pd->pop3list[pd->Current - 1].FileSize;
  const int topMode = userdata.section100 != nullptr && userdata.section100->POP3TopMode != 0;
  char out[POP3_PIECE_SIZE + sizeof kEndOfData];
  size_t len = 0;
  bool ended = pd->line == -1 && pd->topcol == 0;
  if (!ended) {
    const int64_t due = limit - pd->bytesize;
    const size_t want = due > 0 && due < POP3_PIECE_SIZE ? static_cast<size_t>(due) : POP3_PIECE_SIZE;
    const size_t got = due > 0 ? simplefread(pd->realfp, out, want) : 0;
    ended = got == 0;
    while (len < got && !ended) {
      const char c = out[len++];
      if (c == '\n') {
        const bool empty = pd->topcol < 2;
        if (pd->line >= 0 && empty) {
          // The header ends; only it goes in the header-only mode.
          pd->line = topMode ? -1 : static_cast<int32_t>(-(static_cast<int64_t>(pd->line) + 1));
        } else if (pd->line < -1) {
          pd->line++;
        }
        pd->topcol = 0;
        ended = pd->line == -1;
      } else {
        pd->topcol = c == '\r' && pd->topcol == 0 ? 1 : 2;
      }
    }
    pd->bytesize += static_cast<int32_t>(len);
    ended = ended || pd->bytesize >= limit;
  }
  if (ended) {
    // After a closed last line only ".", else the line is closed first (as RETR does).
    const char *terminator = pd->topcol == 0 && pd->bytesize > 0 ? ".\r\n" : kEndOfData;
    std::memcpy(out + len, terminator, std::strlen(terminator));
    len += std::strlen(terminator);
    Pop3EndTransfer(pd, writefd);
  }
  return Pop3SendAll(pd->socket, out, len);
}
