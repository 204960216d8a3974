// The quick requests of kept connections: a static file asked for without a body is answered by
// the worker between sessions, from an object of its own, without a session. Whatever else was
// read (an application page, a head still arriving, a body, a request sent before the last answer)
// is kept for the session that follows, which reads it first, as the peer sent it.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "cgi.h"
#include "config.h"
#include "defs.h"
#include "process.h"
#include "engines.h"
#include "http_request.h"
#include "kept_connection_set.h"
#include "httpserver.h"
#include "session_object.h"
#include "sockets.h"

namespace {

struct KeptRequestState {
  char bytes[HTTP_HEAD_SIZE];
  HttpHead head;
  int leftover_fd = -1;  // the connection whose session gets leftover
  std::string leftover;
};

KeptRequestState &State() {
  static std::unique_ptr<KeptRequestState> state(new KeptRequestState());
  return *state;
}

// Bytes of the head that begins bytes[0..n); 0 when it is not whole there.
int32_t WholeHead(HttpHead *h, const char *bytes, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (HttpHeadFeed(h, bytes[i])) {
      return i + 1;
    }
  }
  return 0;
}

// Takes the n bytes recv looked at out of the socket (they are in the state's buffer).
void TakePeeked(int fd, ssize_t n) {
  char sink[512];
  for (ssize_t left = n; left > 0;) {
    const ssize_t got = recv(fd, sink, static_cast<size_t>(left) < sizeof sink ? static_cast<size_t>(left) : sizeof sink,
                             MSG_DONTWAIT);
    if (got <= 0) {
      break;
    }
    left -= got;
  }
}

// The bytes from `from` on are kept for the session that takes fd next.
int LeaveForSession(KeptRequestState &st, int fd, int32_t from, int32_t n) {
  st.leftover_fd = fd;
  st.leftover.assign(st.bytes + from, static_cast<size_t>(n - from));
  return KEPT_SESSION;
}

}  // namespace

void TakeKeptRequestBytes(int fd, std::string *out) {
  KeptRequestState &st = State();
  if (st.leftover_fd == fd) {
    out->swap(st.leftover);
  }
  st.leftover_fd = -1;
  st.leftover.clear();
}

int ServeKeptRequest(int fd, int32_t trace, std::string *pending) {
  static_assert(KEPT_HEAD_DEADLINE_MS == HTTP_HEAD_DEADLINE_MS, "a head has the same time wherever it waits");
  KeptRequestState &st = State();
  // What came before is read again with what comes now (a parked request may bring nothing new).
  const size_t had = pending->size() < sizeof st.bytes ? pending->size() : sizeof st.bytes;
  std::memcpy(st.bytes, pending->data(), had);
  pending->clear();
  // Looked at, not taken: a head still arriving stays in the socket, so that any worker may take the
  // connection over.
  const ssize_t n = recv(fd, st.bytes + had, sizeof st.bytes - had, MSG_DONTWAIT | MSG_PEEK);
  if (n < 0 && !(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return KEPT_ENDED;
  }
  // A peer that closed its side after a whole request is still answered.
  const bool closed = n == 0 && had < sizeof st.bytes;
  if (closed && had == 0) {
    return KEPT_ENDED;
  }
  const int32_t got = static_cast<int32_t>(had) + static_cast<int32_t>(n > 0 ? n : 0);
  if (got == 0) {
    return KEPT_NOTHING;
  }
  CGI *cgi = KeptRequestSessionObject();
  // Nothing of the last request's connection may carry over: its cookies, its skin.
  cgi->cookie.max = 0;
  cgi->userskin[0] = '\0';
  HttpHeadInit(&st.head, &cgi->cookie);
  const int32_t used = WholeHead(&st.head, st.bytes, got);
  if (used == 0) {
    // A head still arriving waits with the connection, not in a session; one that fills the
    // reader goes to a session, which refuses it.
    if (closed) {
      return KEPT_ENDED;
    }
    if (got < static_cast<int32_t>(sizeof st.bytes) && !st.head.malformed && !st.head.toolarge) {
      // A peer that stopped sending never ends its head: what it sent is taken, so that the close
      // is an orderly one.
      struct pollfd p = {fd, POLLRDHUP, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        TakePeeked(fd, n);
        return KEPT_ENDED;
      }
      return KEPT_PARTIAL;
    }
    TakePeeked(fd, n);
    return LeaveForSession(st, fd, 0, got);
  }
  TakePeeked(fd, n);
  const HttpRequest &r = st.head.req;
  // A head that may be read two ways, or one too large, goes to a session, which refuses it and
  // closes.
  if (st.head.malformed || st.head.toolarge) {
    return LeaveForSession(st, fd, 0, got);
  }
  // A request with a body ends its connection after the answer: a session reads what follows.
  if (HttpRouteRequest(&st.head, PGNAME, cgi->auth, &cgi->method_get) != HTTP_ROAD_STATIC ||
      (r.content_length != nullptr && std::strcmp(r.content_length, "0") != 0)) {
    return LeaveForSession(st, fd, 0, got);
  }
  cgi->sock = fd;
  cgi->logtracetag = trace;
  cgi->keepalive = HttpKeepsAlive(r);
  cgi->printHTML(r.path, r.ext, r.version, r.method, r.if_modified);
  cgi->sock_writeflush();
  cgi->sock = -1;
  if (!cgi->keepalive) {
    DrainConnection(fd, st.bytes, sizeof st.bytes);
    return KEPT_ENDED;
  }
  // A request sent before this answer came: a session follows it from there.
  return used < got ? LeaveForSession(st, fd, used, got) : KEPT_ANSWERED;
}
