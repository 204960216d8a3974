// Who may get a connection child, and the answer of a connection that may not.
#include <fcntl.h>
#include <sys/socket.h>

#include <cstring>

#include "cgi.h"
#include "config.h"
#include "connection_child.h"
#include "defs.h"
#include "engines.h"
#include "log.h"
#include "prelogin_slots.h"
#include "sockets.h"

int32_t ChildAdmission(const ChildEntry *table, int32_t size, uint32_t addr, int32_t maxAll, int32_t maxPerAddr,
                       int32_t keptSame) {
  int32_t all = 0;
  int32_t same = keptSame;
  for (int32_t i = 0; i < size; ++i) {
    if (table[i].pid != 0 && !table[i].idle && !table[i].yielding && table[i].stage != kStageEnded) {
      ++all;
      same += table[i].addr == addr ? 1 : 0;
    }
  }
  if (all >= size || (maxAll > 0 && all >= maxAll)) {
    return 1;
  }
  return maxPerAddr > 0 && same >= maxPerAddr ? 2 : 0;
}

namespace {

// 1 when entry e may give its place at nowMs: counted, not logged in, connected long enough.
bool MayGiveWay(const ChildEntry &e, int64_t nowMs) {
  return e.pid != 0 && !e.idle && !e.yielding && (e.stage == kStageBeforeLogin || e.stage == kStageTransaction) &&
         e.acceptedAt > 0 && nowMs - e.acceptedAt >= PRELOGIN_YIELD_SECONDS * 1000LL;
}

}  // namespace

int32_t PreLoginYielder(const ChildEntry *table, int32_t size, uint32_t addr, int sameAddr, int64_t nowMs) {
  int32_t best = -1;
  bool untried = false;  // a connection without a transaction that may give way later
  for (int32_t i = 0; i < size; ++i) {
    const ChildEntry &e = table[i];
    if (sameAddr && e.addr != addr) {
      continue;
    }
    if (!MayGiveWay(e, nowMs)) {
      untried = untried || (e.pid != 0 && !e.idle && !e.yielding && e.stage == kStageBeforeLogin);
      continue;
    }
    const ChildEntry *b = best < 0 ? nullptr : &table[best];
    if (b == nullptr || e.stage < b->stage || (e.stage == b->stage && e.acceptedAt < b->acceptedAt)) {
      best = i;
    }
  }
  // A mail under way gives way only when no connection without one is left to do so.
  return best >= 0 && table[best].stage == kStageTransaction && untried ? -1 : best;
}

const char *ServiceUnavailableReply(int32_t service) {
  switch (service) {
    case SERVICE_SMTP: return "421 Service not available, closing transmission channel\r\n";
    case SERVICE_POP3: return "-ERR Service not available\r\n";
    case SERVICE_IMAP: return "* BYE Service not available\r\n";
    default: return "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
}

void RefuseConnection(int32_t service, int32_t why) {
  const int flags = fcntl(client_sock, F_GETFL, 0);
  if (flags >= 0) {
    (void)fcntl(client_sock, F_SETFL, flags | O_NONBLOCK);
  }
  const char *reply = ServiceUnavailableReply(service);
  (void)send(client_sock, reply, std::strlen(reply), MSG_NOSIGNAL);
  WriteLog(LOGFNe, 0, "System: Connection from %s refused: %s.\n", client_address,
           why == 1 ? "too many children" : "too many children for the address");
  SOCK_Disconnect(&client_sock);
}
