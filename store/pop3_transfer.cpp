// Streaming of RETR and TOP: one piece of a mail (RETR, at most POP3_PIECE_SIZE bytes, on a
// non-blocking connection) or one line (TOP) per writable event, so the session loop keeps reading
// commands during a transfer; and the connection output the POP3 engine shares (pop3_io.h).
// RETR sends the stored body, which is already in transmission form, up to the mail's end (never
// its stored end-of-data line), then one terminating ".\r\n": the size announced for it.
// A writer gives 0 when the connection failed (the session then ends), else 1. Log lines go to
// LOGFNo with the session's trace number.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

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
#include "text_utils.h"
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

void Pop3SetBlocking(int32_t sock, int blocking) {
  const int flags = fcntl(sock, F_GETFL, 0);
  if (flags >= 0) {
    (void)fcntl(sock, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
  }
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
  Pop3SetBlocking(pd->socket, 1);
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

  char piece[POP3_PIECE_SIZE];
  size_t got = 0;
  int startFailed = 0;
  if (pd->newmail == 1) {
    for (int32_t t = 0; t < POP3_FIRST_READ_TRIES; t++) {
      got = simplefread(pd->realfp, piece, sizeof piece);
      if (got > 0 || safefeof(pd->realfp) || std::ferror(pd->realfp)) {
        break;
      }
      RetryPause(t);
    }
    startFailed = got == 0 && !safefeof(pd->realfp) && !std::ferror(pd->realfp);
    pd->newmail = 0;
  } else {
    got = simplefread(pd->realfp, piece, sizeof piece);
  }

  const char *endText = nullptr;  // log text of a transfer that ends at this event
  int counted = 0;
  if (got == 0) {
    if (startFailed) {
      endText = "POP3(%s): RETR start end (ID:%s count:%d/%d/%d number:%d fn:%d)\n";
    } else if (safefeof(pd->realfp)) {
      endText = "POP3(%s): RETR normal end (ID:%s count:%d/%d/%d number:%d fn:%d)\n";
      counted = 1;
    } else {
      endText = "POP3(%s): RETR cut end (ID:%s count:%d/%d/%d number:%d fn:%d)\n";
    }
  } else {
    // Nothing past the mail: a stored end-of-data line is not part of it, the terminator is sent
    // on its own.
    const bool cut = pd->ts > 0 && pd->ts < entry.FileSize;
    const int64_t limit = cut ? pd->ts : entry.FileSize;
    const int64_t room = limit - pd->bytesize;
    const size_t len = room < static_cast<int64_t>(got) ? (room > 0 ? static_cast<size_t>(room) : 0) : got;
    int32_t sent = 0;
    if (len > 0) {
      sent = TCPSOCK_Write(pd->socket, piece, static_cast<int32_t>(len));
      if (sent < 0) {
        if (!NothingSentYet(errno)) {
          return 0;
        }
        sent = 0;
      }
    }
    pd->Transfer += sent;
    pd->bytesize += sent;
    if (static_cast<size_t>(sent) < got) {
      (void)safefseek(pd->realfp, -static_cast<int64_t>(got - static_cast<size_t>(sent)), SEEK_CUR);
    }
    if (static_cast<size_t>(sent) < len) {
      return 1;
    }
    if (pd->bytesize < limit) {
      return 1;
    }
    counted = 1;
    endText = cut ? "POP3(%s): RETR body end (ID:%s count:%d/%d/%d number:%d fn:%d)\n"
                  : "POP3(%s): RETR normal end (ID:%s count:%d/%d/%d number:%d fn:%d)\n";
  }

  // A mail sent to its end gets only the terminating line (after a CR LF when its last line was
  // left open); a transfer broken off closes its line first.
  const char *terminator = counted ? Pop3Terminator(pd->realfp, pd->bytesize) : kEndOfData;
  if (pd->ts > 0 && counted) {
    pd->bytesize += static_cast<int32_t>(std::strlen(terminator));
  }
  // The terminator goes after the connection is blocking again, so a full buffer cannot cut it.
  Pop3EndTransfer(pd, writefd);
  const int ok = Pop3SendAll(pd->socket, terminator, std::strlen(terminator));
  if (counted) {
    entry.Success = 1;
    pd->TransferredCount++;
  }
  WriteLog(LOGFNo, logtracetag, endText, pd->ip, pd->ID, pd->TransferredCount, pd->TransferringCount, pd->MaxFiles,
           pd->Current, entry.fnsector);
  return ok;
}

long CGI::RealWritePOP3DataByTOP(POP3DATA *pd, fd_set *writefd) {
  if (pd->realfp == nullptr) {
    return 1;
  }
  char line[1024];
  const int got = ReadLineFromFile(pd->realfp, line, sizeof line);
  const int topMode = userdata.section100 != nullptr && userdata.section100->POP3TopMode != 0;
  std::string out;
  int ended = 0;
  if (!got || (topMode && line[0] == '\0') || pd->line == -1) {
    out = kEndOfData;
    ended = 1;
  } else if (std::strcmp(line, ".") == 0) {
    out = ".\r\n";
    ended = 1;
  } else if (pd->line >= 0) {
    out = std::string(line) + "\r\n";
    if (line[0] == '\0') {
      pd->line = static_cast<int32_t>(-(static_cast<int64_t>(pd->line) + 1));  // fits for every count
    }
  } else {
    out = std::string(line) + "\r\n";
    pd->line++;
  }
  if (ended) {
    Pop3EndTransfer(pd, writefd);
  }
  return Pop3SendAll(pd->socket, out.data(), out.size());
}
