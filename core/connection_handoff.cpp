// The hand-off message: one Handoff record and room for one descriptor.
#include "connection_handoff.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engines.h"
#include "process.h"

namespace {

// Moves an accepted socket between processes: a fixed-size record is the message data and the
// descriptor rides along as SCM_RIGHTS control data. Both directions wrap a Handoff on the stack
// in a HandoffMessage; the sender fills it from the process globals, and the receiver sets
// client_sock and client_address only after the descriptor and the record's size have been
// checked.
struct Handoff {
  int32_t trace;
  char address[64];
};

// The header points into this object and at the caller's Handoff, so a copy would still refer to
// the original's buffers, and the Handoff must outlive it.
struct HandoffMessage {
  struct iovec iov;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr m {};
  explicit HandoffMessage(Handoff *h) : iov{h, sizeof *h} {
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
  }
  HandoffMessage(const HandoffMessage &) = delete;
  HandoffMessage &operator=(const HandoffMessage &) = delete;
};

// The descriptor a received message carries; -1 when none.
int CarriedDescriptor(HandoffMessage *msg) {
  int fd = -1;
  for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg->m); c != nullptr; c = CMSG_NXTHDR(&msg->m, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    }
  }
  return fd;
}

}  // namespace

int SendConnection(int chan, int flags) {
  Handoff h{};
  h.trace = logtracecount;
  std::snprintf(h.address, sizeof h.address, "%s", client_address);
  HandoffMessage msg(&h);
  struct cmsghdr *c = CMSG_FIRSTHDR(&msg.m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  const int fd = client_sock;
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  // Sending duplicates the descriptor for the receiver, so client_sock stays open here and closing
  // it is left to the caller.
  return sendmsg(chan, &msg.m, flags | MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof h) ? 1 : 0;
}

int ReceiveConnection(int chan, int flags, int32_t *trace) {
  Handoff h{};
  HandoffMessage msg(&h);
  ssize_t n;
  do {
    n = recvmsg(chan, &msg.m, flags | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    return kHandoffNone;
  }
  const int fd = CarriedDescriptor(&msg);
  if (fd < 0) {
    return kHandoffOther;
  }
  if (n != static_cast<ssize_t>(sizeof h)) {
    // The descriptor already belongs to this process once received, so it would leak if it were
    // not closed here.
    close(fd);
    return kHandoffOther;
  }
  client_sock = fd;
  h.address[sizeof h.address - 1] = '\0';
  std::snprintf(client_address, sizeof client_address, "%s", h.address);
  *trace = h.trace;
  return kHandoffConnection;
}
