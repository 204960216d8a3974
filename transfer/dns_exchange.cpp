// One DNS exchange over UDP: a fresh socket, one question with a random identifier, and the wait
// for the server's reply. Only a datagram from the server's own address and port is read; others
// are dropped and the wait goes on until its deadline. The role's stop ends the wait. Logs nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "defs.h"
#include "dns.h"
#include "process.h"
#include "sockets.h"

namespace {

int64_t NowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int Stopping() { return shv != nullptr && shv->ms_live != LIVE_RUNNING ? 1 : 0; }

class UdpSocket {
 public:
  UdpSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~UdpSocket() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  UdpSocket(const UdpSocket &) = delete;
  UdpSocket &operator=(const UdpSocket &) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

int32_t DnsAsk(uint32_t server, int32_t port, const char *name, uint16_t qtype, int32_t timeout_ms,
               DNSPACKET *out) {
  if (server == 0 || server == kNoAddress) {
    return DNS_NO_SERVER;
  }
  const uint16_t id = DnsRandomId();
  uint8_t query[512];
  size_t qlen = 0;
  if (!DnsBuildQuery(id, name, qtype, query, sizeof query, &qlen)) {
    return DNS_MALFORMED;
  }
  UdpSocket sock;
  if (sock.fd() < 0) {
    return DNS_NO_SOCKET;
  }
  const struct sockaddr_in to = SOCK_Address(server, port);
  if (sendto(sock.fd(), query, qlen, 0, reinterpret_cast<const struct sockaddr *>(&to), sizeof to) !=
      static_cast<ssize_t>(qlen)) {
    return DNS_NO_SOCKET;
  }
  const int64_t deadline = NowMs() + (timeout_ms > 0 ? timeout_ms : 0);
  uint8_t reply[kDnsMaxDatagram];
  for (;;) {
    if (Stopping()) {
      return DNS_STOPPING;
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      return DNS_TIMEOUT;
    }
    struct pollfd pfd {sock.fd(), POLLIN, 0};
    const int r = poll(&pfd, 1, static_cast<int>(left < 200 ? left : 200));
    if (r < 0) {
      if (errno == EINTR) {
        continue;
      }
      return DNS_WAIT_FAILED;
    }
    if (r == 0) {
      continue;
    }
    struct sockaddr_in from {};
    socklen_t fromlen = sizeof from;
    const ssize_t n = recvfrom(sock.fd(), reply, sizeof reply, 0, reinterpret_cast<struct sockaddr *>(&from), &fromlen);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return DNS_WAIT_FAILED;
    }
    if (fromlen != sizeof from || from.sin_family != AF_INET || from.sin_addr.s_addr != server ||
        from.sin_port != htons(static_cast<uint16_t>(port))) {
      continue;  // not from the server we asked
    }
    return DnsParseReply(reply, static_cast<size_t>(n), id, name, qtype, out);
  }
}
