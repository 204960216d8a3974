// Local control endpoints on Unix datagram sockets (see control_sockets.h): the private folder,
// the exclusive hold of an endpoint by a record lock, the client's connected socket and the
// credentials that come with every received datagram.
#include "control_sockets.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "le_bytes.h"

namespace {

char g_folder[96] = "control";

// Endpoints this process holds: their socket and the descriptor that carries the record lock.
struct Held {
  int32_t number;
  int32_t sock;
  int32_t lockfd;
  pid_t pid;
};
Held g_held[8];
int g_heldCount = 0;
uint64_t g_sendWaits = 0;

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
  const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (s < 0 || bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 || chmod(a.sun_path, 0600) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    if (s >= 0) {
      close(s);
      unlink(a.sun_path);
    }
    close(lockfd);
    return 0;
  }
  const int big = 4 * 1024 * 1024;
  (void)setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  g_held[g_heldCount++] = Held{number, s, lockfd, getpid()};
  *sock = s;
  return 1;
}

void CTLSOCK_Close(int32_t *sock) {
  if (sock == nullptr || *sock < 0) {
    return;
  }
  for (int i = 0; i < g_heldCount; ++i) {
    Held &h = g_held[i];
    if (h.sock == *sock && h.pid == getpid()) {
      char path[108];
      if (CTLSOCK_Path(h.number, path, sizeof path)) {
        unlink(path);
      }
      close(h.lockfd);
      g_held[i] = g_held[--g_heldCount];
      break;
    }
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

int CTLSOCK_Answer(int32_t sock, const CtlPeer &to, int32_t answer) {
  // An unbound sender (only the family in its address) cannot be answered.
  if (sock < 0 || to.len <= sizeof(sa_family_t)) {
    return 0;
  }
  uint8_t out[4];
  PutLe32(out, answer);
  const ssize_t n = sendto(sock, out, sizeof out, MSG_DONTWAIT | MSG_NOSIGNAL,
                           reinterpret_cast<const struct sockaddr *>(to.addr), to.len);
  return n == static_cast<ssize_t>(sizeof out) ? 1 : 0;
}

int CTLSOCK_SenderAllowed(const CtlSender &who) {
  return who.creds && (who.uid == geteuid() || who.uid == 0) ? 1 : 0;
}
