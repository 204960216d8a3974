// The POP3 client dialogue of the mail import from an old server (see old_server_session.h).
#include "old_server_session.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace {

// A server that hung up must not end the request with SIGPIPE.
int SendLine(int fd, const std::string &line) {
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t w = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) {
      continue;
    }
    if (w <= 0) {
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  return 1;
}

// The next answer line; 1 when it came and begins "+OK".
int Answer(POPSTRUCT *p, int *came, std::string *text) {
  const long len = ReadPop3Line(p);
  *came = len >= 0;
  if (len < 0) {
    return 0;
  }
  if (text != nullptr) {
    text->assign(p->s, static_cast<size_t>(len));
  }
  // The rest of a line longer than the buffer is not an answer of its own.
  while (!p->lineend && ReadPop3Line(p) >= 0) {
  }
  return IsPop3Ok(p, len);
}

// RETR's lines up to the whole "." line; 1 ended, 0 broken.
int ReadMessage(POPSTRUCT *p, const OldServerStore &store) {
  for (;;) {
    const long len = ReadPop3Line(p);
    if (len < 0) {
      return 0;
    }
    store.line(store.ctx, p->s, len);
    if (IsPop3EndLine(p, len)) {
      return 1;
    }
  }
}

}  // namespace

OldServerOutcome RunOldServerSession(POPSTRUCT *p, const OldServerLogin &login, const OldServerStore &store) {
  OldServerOutcome out;
  int came = 0;
  if (!Answer(p, &came, &out.reply)) {
    out.failure = OSF_GREETING;
    return out;
  }
  if (!SendLine(p->sock, "USER " + login.user + "\r\n") || !Answer(p, &came, &out.reply)) {
    out.failure = OSF_USER;
    return out;
  }
  if (!SendLine(p->sock, "PASS " + login.password + "\r\n") || !Answer(p, &came, &out.reply)) {
    out.failure = OSF_PASS;
    return out;
  }
  out.reply.clear();
  if (store.loggedin != nullptr) {
    store.loggedin(store.ctx);
  }
  for (int32_t n = 1; n <= login.maxmails; ++n) {
    const std::string num = std::to_string(n);
    if (!SendLine(p->sock, "LIST " + num + "\r\n")) {
      break;
    }
    if (!Answer(p, &came, nullptr)) {
      if (!came) {
        break;
      }
      continue;  // no such message
    }
    if (!SendLine(p->sock, "RETR " + num + "\r\n") || !Answer(p, &came, nullptr)) {
      break;
    }
    if (!store.begin(store.ctx, n)) {
      return out;
    }
    const int ended = ReadMessage(p, store);
    const OldServerVerdict v = store.end(store.ctx, n, ended ? 0 : 1);
    if (v == OSV_STOP) {
      return out;
    }
    if (v == OSV_STOP_QUIT) {
      break;
    }
    if (v == OSV_PASSED) {
      continue;
    }
    out.count += 1;
    if (v == OSV_STORED && login.keep == 0) {
      if (!SendLine(p->sock, "DELE " + num + "\r\n")) {
        break;
      }
      (void)Answer(p, &came, nullptr);
      if (!came) {
        break;
      }
      if (store.deleted != nullptr) {
        store.deleted(store.ctx, n);
      }
    }
  }
  out.quit = true;
  if (SendLine(p->sock, "QUIT\r\n")) {
    (void)Answer(p, &came, nullptr);
  }
  return out;
}
