// Local control endpoints on Unix datagram sockets (see control_sockets.h): the private folder,
// the exclusive hold of an endpoint by a record lock, the client's connected socket and the
// credentials that come with every received datagram.
#include "control_sockets.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config.h"
#include "defs.h"
#include "le_bytes.h"

namespace {

char g_folder[96] = "control";

// Endpoints this process holds: their handle (the datagram socket, or for an endpoint that also
// takes connections an epoll set over the datagram socket, the listener and the connections),
// and the descriptor that carries the record lock.
struct Held {
  int32_t number;
  int32_t sock;
  int32_t lockfd;
  pid_t pid;
  int32_t dgram;     // the datagram socket
  int32_t listener;  // the connection listener, -1 for none
};

// A client's connection to an endpoint: its sender's credentials were taken when it came.
struct Conn {
  int32_t handle;
  int32_t fd;
  uint32_t serial;
  uint32_t uid;
  int32_t pid;
};
Held g_held[8];
int g_heldCount = 0;
std::vector<Conn> g_conns;
uint32_t g_serial = 0;
uint64_t g_sendWaits = 0;

// Descriptors a role that takes connections may hold at least, when the system allows.
constexpr rlim_t kConnFiles = 65536;

// What an epoll entry of a handle is: the kind in the high half, the descriptor in the low.
enum : uint64_t { kDgram = 0, kListener = 1, kConn = 2 };

Held *HeldByHandle(int32_t sock) {
  for (int i = 0; i < g_heldCount; ++i) {
    if (g_held[i].sock == sock) {
      return &g_held[i];
    }
  }
  return nullptr;
}


Held *FindHeld(int32_t number) {
  for (int i = 0; i < g_heldCount; ++i) {
    if (g_held[i].number == number && g_held[i].pid == getpid()) {
      return &g_held[i];
    }
  }
  return nullptr;
}

int LockPath(int32_t number, char *buf, size_t size) {
  const int n = std::snprintf(buf, size, "%s/%d.lock", g_folder, number);
  return n > 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

// The folder exists, is a folder (not a link) of this user and is closed to everyone else.
int EnsurePrivateFolder() {
  if (mkdir(g_folder, 0700) != 0 && errno != EEXIST) {
    return 0;
  }
  struct stat st;
  if (lstat(g_folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    return 0;
  }
  if ((st.st_mode & 0777) != 0700 && chmod(g_folder, 0700) != 0) {
    return 0;
  }
  return 1;
}

int Address(int32_t number, struct sockaddr_un *a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  return CTLSOCK_Path(number, a->sun_path, sizeof a->sun_path);
}

struct flock WholeFile() {
  struct flock l;
  std::memset(&l, 0, sizeof l);
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  return l;
}

// The endpoint's datagram socket bound at `a`, or -1. Credentials are asked for before the
// address exists: a datagram sent between the bind and a later SO_PASSCRED carries none and would
// be dropped unanswered as a stranger's, its sender waiting out its whole budget.
int BoundDatagramSocket(const struct sockaddr_un &a) {
  const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    return -1;
  }
  const int on = 1;
  const int big = 4 * 1024 * 1024;
  if (setsockopt(s, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    close(s);
    return -1;
  }
  (void)setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (bind(s, reinterpret_cast<const struct sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  if (chmod(a.sun_path, 0600) != 0) {
    close(s);
    unlink(a.sun_path);
    return -1;
  }
  return s;
}

// The connection endpoint beside datagram endpoint `number`: "<folder>/<number>.conn".
int ConnAddress(int32_t number, struct sockaddr_un *a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  const int n = std::snprintf(a->sun_path, sizeof a->sun_path, "%s/%d.conn", g_folder, number);
  return n > 0 && static_cast<size_t>(n) < sizeof a->sun_path ? 1 : 0;
}

// The main role and FREE, which every process asks, also take kept connections: a connection
// has its own queue, where all datagram senders share one of a few entries.
int TakesConnections(int32_t number) { return number == AUTHPORT || number == AUTHPORT + ROLE_FREE ? 1 : 0; }

int Watch(int32_t ep, int32_t fd, uint64_t kind) {
  struct epoll_event e;
  std::memset(&e, 0, sizeof e);
  e.events = EPOLLIN;
  e.data.u64 = kind << 32 | static_cast<uint32_t>(fd);
  return epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e) == 0 ? 1 : 0;
}

// Opens the connection listener of endpoint `number` and the epoll set that becomes its handle;
// 0 (nothing left open) when it cannot be had: the endpoint then takes datagrams only.
int OpenConnections(Held *h) {
  struct sockaddr_un a;
  if (!ConnAddress(h->number, &a)) {
    return 0;
  }
  unlink(a.sun_path);
  const int l = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int ep = l >= 0 ? epoll_create1(EPOLL_CLOEXEC) : -1;
  if (ep < 0 || bind(l, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 || chmod(a.sun_path, 0600) != 0 ||
      listen(l, SOMAXCONN) != 0 || !Watch(ep, h->dgram, kDgram) || !Watch(ep, l, kListener)) {
    if (l >= 0) {
      close(l);
      unlink(a.sun_path);
    }
    if (ep >= 0) {
      close(ep);
    }
    return 0;
  }
  h->listener = l;
  h->sock = ep;
  // Every process of the server may keep a connection here: room for them all.
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max && r.rlim_cur < kConnFiles) {
    r.rlim_cur = r.rlim_max < kConnFiles ? r.rlim_max : kConnFiles;
    (void)setrlimit(RLIMIT_NOFILE, &r);
  }
  return 1;
}

void DropConn(size_t i) {
  const Conn c = g_conns[i];
  (void)epoll_ctl(c.handle, EPOLL_CTL_DEL, c.fd, nullptr);
  close(c.fd);
  g_conns[i] = g_conns.back();
  g_conns.pop_back();
}

// Takes every waiting connection; one of another user (not root) is closed at once.
void AcceptAll(const Held &h) {
  for (;;) {
    const int fd = accept4(h.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      return;
    }
    struct ucred u;
    socklen_t len = sizeof u;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &u, &len) != 0 || (u.uid != geteuid() && u.uid != 0) ||
        !Watch(h.sock, fd, kConn)) {
      close(fd);
      continue;
    }
    g_conns.push_back(Conn{h.sock, fd, ++g_serial, u.uid, u.pid});
  }
}

// Where an answer on a connection goes: no socket address (family AF_UNSPEC), the connection's
// descriptor and serial instead.
void ConnPeer(const Conn &c, CtlPeer *to) {
  std::memset(to, 0, sizeof *to);
  to->len = static_cast<uint32_t>(sizeof(sa_family_t) + 8);
  const sa_family_t unspec = AF_UNSPEC;
  std::memcpy(to->addr, &unspec, sizeof unspec);
  std::memcpy(to->addr + sizeof unspec, &c.fd, 4);
  std::memcpy(to->addr + sizeof unspec + 4, &c.serial, 4);
}

// The connection `to` names, when it is still there.
Conn *ConnOf(int32_t handle, const CtlPeer &to) {
  sa_family_t family = AF_UNIX;
  if (to.len != sizeof(sa_family_t) + 8) {
    return nullptr;
  }
  std::memcpy(&family, to.addr, sizeof family);
  if (family != AF_UNSPEC) {
    return nullptr;
  }
  int32_t fd = -1;
  uint32_t serial = 0;
  std::memcpy(&fd, to.addr + sizeof family, 4);
  std::memcpy(&serial, to.addr + sizeof family + 4, 4);
  for (Conn &c : g_conns) {
    if (c.handle == handle && c.fd == fd && c.serial == serial) {
      return &c;
    }
  }
  return nullptr;
}

ssize_t ReceiveDatagram(int32_t sock, void *buf, size_t size, CtlSender *w);

// One request from a handle that also takes connections: a waiting connection is taken, a closed
// one dropped, and the first request of the datagram socket or of a connection returned.
ssize_t ReceiveAny(const Held &h, void *buf, size_t size, CtlSender *w) {
  for (int round = 0; round < 1024; ++round) {
    struct epoll_event e;
    if (epoll_wait(h.sock, &e, 1, 0) != 1) {
      return -1;
    }
    const uint64_t kind = e.data.u64 >> 32;
    const int32_t fd = static_cast<int32_t>(e.data.u64 & 0xFFFFFFFFu);
    if (kind == kDgram) {
      const ssize_t n = ReceiveDatagram(fd, buf, size, w);
      if (n >= 0) {
        return n;
      }
      continue;
    }
    if (kind == kListener) {
      AcceptAll(h);
      continue;
    }
    size_t i = 0;
    while (i < g_conns.size() && !(g_conns[i].handle == h.sock && g_conns[i].fd == fd)) {
      ++i;
    }
    if (i == g_conns.size()) {
      (void)epoll_ctl(h.sock, EPOLL_CTL_DEL, fd, nullptr);
      continue;
    }
    // MSG_TRUNC gives the request's real size, so an oversized one is seen as such.
    const ssize_t n = recv(fd, buf, size, MSG_TRUNC | MSG_DONTWAIT);
    if (n <= 0) {
      // A client that ended with answers unread leaves a reset, reported once and before the
      // requests it sent last: those are still read; the end of the stream drops the connection.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNRESET)) {
        DropConn(i);  // the client ended or gave the connection up
      }
      continue;
    }
    *w = CtlSender{};
    w->len = static_cast<size_t>(n);
    w->creds = 1;
    w->uid = g_conns[i].uid;
    w->pid = g_conns[i].pid;
    ConnPeer(g_conns[i], &w->from);
    return n;
  }
  return -1;
}

// Closes what a handle holds beyond its datagram socket: the listener, the connections, the set.
void CloseConnections(const Held &h) {
  if (h.listener < 0) {
    return;
  }
  for (size_t i = g_conns.size(); i-- > 0;) {
    if (g_conns[i].handle == h.sock) {
      close(g_conns[i].fd);
      g_conns[i] = g_conns.back();
      g_conns.pop_back();
    }
  }
  close(h.listener);
  close(h.sock);
}

}  // namespace

void CTLSOCK_SetFolder(const char *folder) {
  std::snprintf(g_folder, sizeof g_folder, "%s", folder != nullptr ? folder : "control");
}

const char *CTLSOCK_Folder() { return g_folder; }

int CTLSOCK_Path(int32_t number, char *buf, size_t size) {
  if (buf == nullptr || size == 0) {
    return 0;
  }
  const size_t room = size < sizeof(sockaddr_un::sun_path) ? size : sizeof(sockaddr_un::sun_path);
  const int n = std::snprintf(buf, room, "%s/%d", g_folder, number);
  return n > 0 && static_cast<size_t>(n) < room ? 1 : 0;
}

int CTLSOCK_MakeServer(int32_t *sock, int32_t number) {
  if (sock == nullptr) {
    return 0;
  }
  *sock = -1;
  struct sockaddr_un a;
  char lockPath[160];
  if (FindHeld(number) != nullptr || g_heldCount >= static_cast<int>(sizeof g_held / sizeof g_held[0]) ||
      !EnsurePrivateFolder() || !Address(number, &a) || !LockPath(number, lockPath, sizeof lockPath)) {
    return 0;
  }
  const int lockfd = open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockfd < 0) {
    return 0;
  }
  struct flock l = WholeFile();
  if (fcntl(lockfd, F_SETLK, &l) != 0) {
    close(lockfd);
    return 0;
  }
  // The lock is ours: a socket file left by an ended holder is replaced.
  unlink(a.sun_path);
  const int s = BoundDatagramSocket(a);
  if (s < 0) {
    close(lockfd);
    return 0;
  }
  Held h{number, s, lockfd, getpid(), s, -1};
  if (TakesConnections(number)) {
    (void)OpenConnections(&h);
  }
  g_held[g_heldCount++] = h;
  *sock = h.sock;
  return 1;
}

void CTLSOCK_Close(int32_t *sock) {
  if (sock == nullptr || *sock < 0) {
    return;
  }
  for (int i = 0; i < g_heldCount; ++i) {
    Held &h = g_held[i];
    if (h.sock != *sock) {
      continue;
    }
    // A forked child closes its copies; only the holder removes the files and drops the lock.
    if (h.pid == getpid()) {
      char path[108];
      if (CTLSOCK_Path(h.number, path, sizeof path)) {
        unlink(path);
      }
      struct sockaddr_un a;
      if (h.listener >= 0 && ConnAddress(h.number, &a)) {
        unlink(a.sun_path);
      }
    }
    close(h.lockfd);
    CloseConnections(h);
    if (h.dgram != h.sock) {
      close(h.dgram);
    }
    g_held[i] = g_held[--g_heldCount];
    break;
  }
  close(*sock);
  *sock = -1;
}

int CTLSOCK_Held(int32_t number) { return CTLSOCK_HolderPid(number) != 0 ? 1 : 0; }

int32_t CTLSOCK_HolderPid(int32_t number) {
  if (FindHeld(number) != nullptr) {
    return static_cast<int32_t>(getpid());
  }
  char lockPath[160];
  if (!LockPath(number, lockPath, sizeof lockPath)) {
    return 0;
  }
  const int fd = open(lockPath, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  struct flock l = WholeFile();
  int32_t pid = 0;
  if (fcntl(fd, F_GETLK, &l) == 0 && l.l_type != F_UNLCK) {
    // A holder in another pid namespace shows as 0; it is still a holder.
    pid = l.l_pid > 0 ? static_cast<int32_t>(l.l_pid) : -1;
  }
  close(fd);
  return pid;
}

int CTLSOCK_Connect(int32_t *sock, int32_t number, int answered) {
  if (sock == nullptr) {
    return 0;
  }
  *sock = -1;
  struct sockaddr_un a;
  if (!Address(number, &a)) {
    return 0;
  }
  const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    return 0;
  }
  // An address of the kernel's choosing, so that the answer can find its way back.
  struct sockaddr_un self;
  std::memset(&self, 0, sizeof self);
  self.sun_family = AF_UNIX;
  if ((answered && bind(s, reinterpret_cast<struct sockaddr *>(&self), sizeof(sa_family_t)) != 0) ||
      connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return 0;
  }
  *sock = s;
  return 1;
}

int CTLSOCK_Send(int32_t sock, const void *data, size_t len, int32_t waitMs) {
  if (sock < 0 || data == nullptr) {
    return 0;
  }
  for (;;) {
    const ssize_t n = send(sock, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      return static_cast<size_t>(n) == len ? 1 : 0;
    }
    if (errno == EINTR) {
      continue;
    }
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || waitMs <= 0) {
      return 0;
    }
    // The receiver's queue is full: wait for room, in steps so that the budget is kept.
    ++g_sendWaits;
    struct pollfd p = {sock, POLLOUT, 0};
    const int step = waitMs < 50 ? waitMs : 50;
    (void)poll(&p, 1, step);
    waitMs -= step;
  }
}

uint64_t CTLSOCK_SendWaits() { return g_sendWaits; }

ssize_t CTLSOCK_Receive(int32_t sock, void *buf, size_t size, CtlSender *who) {
  CtlSender dummy;
  CtlSender *w = who != nullptr ? who : &dummy;
  *w = CtlSender{};
  const Held *h = HeldByHandle(sock);
  if (h != nullptr && h->listener >= 0) {
    return ReceiveAny(*h, buf, size, w);
  }
  return ReceiveDatagram(sock, buf, size, w);
}

namespace {

ssize_t ReceiveDatagram(int32_t sock, void *buf, size_t size, CtlSender *w) {
  *w = CtlSender{};
  struct sockaddr_un from;
  std::memset(&from, 0, sizeof from);
  struct iovec iov = {buf, size};
  alignas(struct cmsghdr) uint8_t control[CMSG_SPACE(sizeof(struct ucred))];
  struct msghdr m;
  std::memset(&m, 0, sizeof m);
  m.msg_name = &from;
  m.msg_namelen = sizeof from;
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  // MSG_TRUNC gives the datagram's real size, so an oversized one is seen as such.
  const ssize_t n = recvmsg(sock, &m, MSG_TRUNC | MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (n < 0) {
    return -1;
  }
  w->len = static_cast<size_t>(n);
  w->from.len = m.msg_namelen <= sizeof w->from.addr ? m.msg_namelen : 0;
  std::memcpy(w->from.addr, &from, w->from.len);
  for (struct cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
        c->cmsg_len >= CMSG_LEN(sizeof(struct ucred))) {
      struct ucred u;
      std::memcpy(&u, CMSG_DATA(c), sizeof u);
      w->creds = 1;
      w->uid = u.uid;
      w->pid = u.pid;
    }
  }
  return n;
}

}  // namespace

int CTLSOCK_Reply(int32_t sock, const CtlPeer &to, const void *data, size_t len) {
  if (sock < 0 || data == nullptr) {
    return 0;
  }
  const Held *h = HeldByHandle(sock);
  if (Conn *c = ConnOf(sock, to)) {
    // Never blocks: a client that reads no answers loses its connection rather than stall the role.
    // One that has ended keeps it until what it sent before its end is read: an unlock order
    // may still wait there.
    const ssize_t n = send(c->fd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n != static_cast<ssize_t>(len)) {
      if (n >= 0 || (errno != EPIPE && errno != ECONNRESET)) {
        DropConn(static_cast<size_t>(c - g_conns.data()));
      }
      return 0;
    }
    return 1;
  }
  // An unbound sender (only the family in its address) cannot be answered.
  if (to.len <= sizeof(sa_family_t)) {
    return 0;
  }
  sa_family_t family = AF_UNSPEC;
  std::memcpy(&family, to.addr, sizeof family);
  if (family != AF_UNIX) {
    return 0;  // a connection that is gone
  }
  const ssize_t n = sendto(h != nullptr ? h->dgram : sock, data, len, MSG_DONTWAIT | MSG_NOSIGNAL,
                           reinterpret_cast<const struct sockaddr *>(to.addr), to.len);
  return n == static_cast<ssize_t>(len) ? 1 : 0;
}

int CTLSOCK_Answer(int32_t sock, const CtlPeer &to, int32_t answer) {
  uint8_t out[4];
  PutLe32(out, answer);
  return CTLSOCK_Reply(sock, to, out, sizeof out);
}

int CTLSOCK_ConnectKept(int32_t *sock, int32_t number) {
  if (sock == nullptr) {
    return 0;
  }
  *sock = -1;
  struct sockaddr_un a;
  if (!ConnAddress(number, &a)) {
    return 0;
  }
  const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) {
    return 0;
  }
  if (connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
    close(s);
    return 0;
  }
  *sock = s;
  return 1;
}

int CTLSOCK_SenderAllowed(const CtlSender &who) {
  return who.creds && (who.uid == geteuid() || who.uid == 0) ? 1 : 0;
}
