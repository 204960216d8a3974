// The wake-up of a queue role (see queue_wake.h).
#include "queue_wake.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "config.h"
#include "control_sockets.h"
#include "le_bytes.h"

namespace {

// Builds the socket address that sender and receiver share, so both meet at the path QueueWakePath
// gives. 0 when there is no usable path.
int FillAddress(int32_t role, struct sockaddr_un *a) {
  const std::string path = QueueWakePath(role);
  if (path.empty()) {
    return 0;
  }
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  // The copy takes the terminating NUL along; it fits because QueueWakePath refuses longer paths.
  std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
  return 1;
}

// The sender's socket, kept for the life of the process (a forked child makes its own).
int SenderSocket() {
  static int fd = -1;
  static pid_t owner = 0;
  if (fd >= 0 && owner == getpid()) {
    return fd;
  }
  // A failed socket() leaves fd at -1, so the next call tries again.
  fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  owner = getpid();
  return fd;
}

}  // namespace

void QwkWrite(const QWK &q, uint8_t (&buf)[QWK_SIZE]) {
  PutLe32(buf, q.index);
  PutTextField(buf + 4, q.domain, QWK_DOMAIN);
}

int QwkRead(const uint8_t *data, size_t len, QWK *q) {
  // Only the exact length passes, so a short or overlong datagram never fills *q.
  if (data == nullptr || len != QWK_SIZE) {
    return 0;
  }
  q->index = GetLe32(data);
  GetTextField(q->domain, data + 4, QWK_DOMAIN);
  return 1;
}

std::string QueueWakePath(int32_t role) {
  char path[128];
  const int n = std::snprintf(path, sizeof path, "%s/%d.wake", CTLSOCK_Folder(), AUTHPORT + role);
  // n leaves out the NUL: with a sun_path of 108 bytes, 107 characters pass and 108 give the empty
  // path.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(((struct sockaddr_un *)nullptr)->sun_path)) {
    return std::string();
  }
  return path;
}

// Best effort: nothing is reported to the caller, and a mail whose wake is lost is left to the
// runner's folder scan.
void WakeQueueRole(int32_t role, int32_t index, const char *recipient) {
  struct sockaddr_un a;
  const int fd = SenderSocket();
  if (fd < 0 || index < 0 || !FillAddress(role, &a)) {
    return;
  }
  QWK q;
  q.index = index;
  const char *at = recipient != nullptr ? std::strchr(recipient, '@') : nullptr;
  if (at != nullptr) {
    std::snprintf(q.domain, sizeof q.domain, "%s", at + 1);
  }
  uint8_t buf[QWK_SIZE];
  QwkWrite(q, buf);
  (void)sendto(fd, buf, sizeof buf, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
}

int OpenQueueWake(int32_t role) {
  struct sockaddr_un a;
  if (!FillAddress(role, &a)) {
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return -1;
  }
  // The caller holds the role's control endpoint, so a socket file left here is a dead one's.
  (void)unlink(a.sun_path);
  // The socket file gets no group or other permissions; the mask is process-wide, so it is put
  // back right after bind.
  const mode_t old = umask(077);
  const int bound = bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
  umask(old);
  if (bound != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Takes one wake per call, skipping datagrams of the wrong size; 0 once recv has none to give.
int ReadQueueWake(int fd, QWK *q) {
  for (;;) {
    // The spare byte makes an overlong datagram read as QWK_SIZE + 1 and fail the length check,
    // instead of being cut to a valid size.
    uint8_t buf[QWK_SIZE + 1];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      return 0;
    }
    if (QwkRead(buf, static_cast<size_t>(n), q)) {
      return 1;
    }
  }
}

void CloseQueueWake(int *fd, int32_t role) {
  // A wake endpoint that never opened, or is already closed, leaves the path untouched.
  if (*fd < 0) {
    return;
  }
  close(*fd);
  *fd = -1;
  const std::string path = QueueWakePath(role);
  if (!path.empty()) {
    (void)unlink(path.c_str());
  }
}
