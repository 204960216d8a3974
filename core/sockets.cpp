// BSD socket wrappers (IPv4), the line buffer of the protocol engines, FILESEARCH and the
// millisecond clock. Failures give 0 or -1 and leave the handle -1; nothing is logged here.
#include "sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// The address is in network byte order, so its bytes in memory already stand in dotted order on
// every host: 7F 00 00 01 prints as 127.0.0.1. The longest result needs 16 bytes with its NUL; a
// smaller buffer gets a cut text.
void IpToDomain(char *buf, size_t size, uint32_t addr) {
  if (buf == nullptr || size == 0) {
    return;
  }
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&addr);
  std::snprintf(buf, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

uint32_t _inet_addr_(char *text) {
  if (text == nullptr) {
    return kNoAddress;
  }
  char *s = text;
  if (*s == '[') {
    ++s;
  }
  const size_t n = std::strlen(s);
  if (n > 0 && s[n - 1] == ']') {
    s[n - 1] = '\0';
  }
  if (*s == '\0') {
    return kNoAddress;
  }
  // inet_aton alone would also take hexadecimal parts and text after a blank; this loop leaves it
  // digits and dots only. Short forms still pass: "10.1" becomes 10.0.0.1.
  for (const char *p = s; *p != '\0'; ++p) {
    if ((*p < '0' || *p > '9') && *p != '.') {
      return kNoAddress;
    }
  }
  struct in_addr a;
  if (inet_aton(s, &a) == 0) {
    return kNoAddress;
  }
  return a.s_addr;
}

uint32_t GetIPbyDomain(const char *host) {
  if (host == nullptr || *host == '\0') {
    return kNoAddress;
  }
  // _inet_addr_ changes its argument, so the numeric attempt works on a copy; the resolver below
  // gets the untouched host.
  char copy[256];
  std::snprintf(copy, sizeof copy, "%s", host);
  const uint32_t numeric = _inet_addr_(copy);
  if (numeric != kNoAddress) {
    return numeric;
  }
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  // Restricting the lookup to IPv4 is what makes the cast of ai_addr to sockaddr_in valid. Only
  // the first result is used.
  hints.ai_family = AF_INET;
  struct addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) {
    return kNoAddress;
  }
  const uint32_t addr = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return addr;
}

// `addr` must already be in network order, while `port` is in host order and is converted here.
// Only the low 16 bits of the port survive: 65561 becomes 25.
struct sockaddr_in SOCK_Address(uint32_t addr, int32_t port) {
  struct sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = addr;
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// Resetting the handle makes a second call do nothing; otherwise it could close an unrelated
// descriptor that had since been given the same number.
void SOCK_Disconnect(int32_t *sock) {
  if (sock != nullptr && *sock != -1) {
    close(*sock);
    *sock = -1;
  }
}

namespace {

// A socket of `type` bound to host:port (host in host order); -1 in *sock and 0 on failure.
int BindSocket(int32_t *sock, int type, uint32_t host, int32_t port, int32_t reuse) {
  *sock = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (*sock < 0) {
    *sock = -1;
    return 0;
  }
  // SO_REUSEADDR has to be set before bind to matter: it lets a restarted server take its port
  // while old connections are still in TIME_WAIT.
  if (reuse == 1) {
    const int on = 1;
    setsockopt(*sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  struct sockaddr_in a = SOCK_Address(htonl(host), port);
  if (bind(*sock, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
    SOCK_Disconnect(sock);
    return 0;
  }
  return 1;
}

int BindTcp(int32_t *sock, int32_t port, int32_t backlog, int32_t reuse) {
  if (BindSocket(sock, SOCK_STREAM, INADDR_ANY, port, reuse) == 0) {
    return 0;
  }
  // BindSocket cleans up after its own failures, so only a failed listen has to close the socket
  // here.
  if (listen(*sock, backlog) != 0) {
    SOCK_Disconnect(sock);
    return 0;
  }
  return 1;
}

}  // namespace

int TCPSOCK_MakeServer(int32_t *sock6, int32_t *sock4, int32_t port, int32_t backlog, int32_t reuse) {
  (void)sock6;
  if (sock4 == nullptr) {
    return 0;
  }
  return BindTcp(sock4, port, backlog, reuse);
}

// On success the listening socket stays open in *sock, and the caller has to close it.
int TCPSOCK_CheckServer(int32_t *sock, int32_t port, int32_t backlog, int32_t reuse) {
  if (sock == nullptr) {
    return 0;
  }
  return BindTcp(sock, port, backlog, reuse);
}

// `addr`, when given, must have room for 16 bytes. The returned descriptor belongs to the caller.
int32_t TCPSOCK_Listen(int32_t sock, char *addr) {
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  const int fd = accept4(sock, reinterpret_cast<struct sockaddr *>(&a), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  if (addr != nullptr) {
    IpToDomain(addr, 16, a.sin_addr.s_addr);
  }
  return fd;
}

int TCPSOCK_Connect(int32_t *sock, const char *host, int32_t port, int32_t nonblock) {
  if (sock == nullptr) {
    return 0;
  }
  const uint32_t ip = GetIPbyDomain(host);
  if (ip == kNoAddress) {
    return 0;
  }
  *sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*sock < 0) {
    *sock = -1;
    return 0;
  }
  struct sockaddr_in a = SOCK_Address(ip, port);
  int flags = 0;
  if (nonblock) {
    flags = fcntl(*sock, F_GETFL, 0);
    fcntl(*sock, F_SETFL, flags | O_NONBLOCK);
  }
  int rc = connect(*sock, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
  // With `nonblock` the handshake may still be running here, so a result of 1 means started, not
  // connected; a refusal shows up only in later use of the socket.
  if (rc != 0 && nonblock && errno == EINPROGRESS) {
    rc = 0;
  }
  // Restoring the flags makes later reads and writes block again. It comes after the errno test
  // because fcntl may change errno.
  if (nonblock) {
    fcntl(*sock, F_SETFL, flags);
  }
  if (rc != 0) {
    SOCK_Disconnect(sock);
    return 0;
  }
  return 1;
}

// MSG_NOSIGNAL turns a write to a closed connection into -1 instead of a SIGPIPE that would end
// the process. Fewer than `len` bytes may be taken, so callers must check the count.
int32_t TCPSOCK_Write(int32_t sock, const void *data, int32_t len) {
  if (data == nullptr || len < 0) {
    return -1;
  }
  return static_cast<int32_t>(send(sock, data, static_cast<size_t>(len), MSG_NOSIGNAL));
}

// A `len` of 0 is refused so that a result of 0 can only mean that the peer closed the stream.
int32_t TCPSOCK_Read(int32_t sock, void *buf, int32_t len) {
  if (buf == nullptr || len <= 0) {
    return -1;
  }
  return static_cast<int32_t>(recv(sock, buf, static_cast<size_t>(len), 0));
}

// TCP may deliver the data in pieces: for 10 bytes arriving as 4 and 6, the second read asks for 6
// at buf + 4. On failure the bytes already read are gone from the socket and their number is not
// reported.
int TCPSOCK_SafeRead(int32_t sock, void *buf, int32_t len) {
  int32_t got = 0;
  while (got < len) {
    const int32_t n = TCPSOCK_Read(sock, static_cast<char *>(buf) + got, len - got);
    if (n <= 0) {
      return 0;
    }
    got += n;
  }
  return 1;
}

int UDPSOCK_MakeServer(int32_t *sock, int32_t port, int32_t queue, int32_t reuse) {
  (void)queue;
  if (sock == nullptr) {
    return 0;
  }
  // Bound to loopback, unlike the TCP servers, so only processes on this host can send to it.
  return BindSocket(sock, SOCK_DGRAM, INADDR_LOOPBACK, port, reuse);
}

int UDPSOCK_MakeClientSocket(int32_t *sock) {
  if (sock == nullptr) {
    return 0;
  }
  *sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (*sock < 0) {
    *sock = -1;
    return 0;
  }
  return 1;
}

int32_t UDPSOCK_WriteIP(int32_t sock, uint32_t addr, int32_t port, const void *data, int32_t len) {
  if (addr == kNoAddress || data == nullptr || len < 0) {
    return -1;
  }
  struct sockaddr_in a = SOCK_Address(addr, port);
  return static_cast<int32_t>(
      sendto(sock, data, static_cast<size_t>(len), 0, reinterpret_cast<struct sockaddr *>(&a), sizeof a));
}

// Each call takes one datagram, and what exceeds `len` is dropped. Here 0 is an empty datagram,
// not a closed connection.
int32_t UDPSOCK_Read(int32_t sock, void *buf, int32_t len, int32_t *port) {
  if (buf == nullptr || len < 0) {
    return -1;
  }
  struct sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  socklen_t alen = sizeof a;
  const ssize_t n = recvfrom(sock, buf, static_cast<size_t>(len), 0, reinterpret_cast<struct sockaddr *>(&a), &alen);
  if (n >= 0 && port != nullptr) {
    *port = ntohs(a.sin_port);
  }
  return static_cast<int32_t>(n);
}

// A negative `ms` waits without limit, and a wait broken by a signal starts again with the full
// time. Hang-up and error also count as readable, so the following read reports them.
int SOCK_WaitReadable(int32_t sock, int32_t ms) {
  if (sock < 0) {
    return 0;
  }
  struct pollfd p;
  p.fd = sock;
  p.events = POLLIN;
  p.revents = 0;
  for (;;) {
    const int rc = poll(&p, 1, ms);
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    return rc > 0 ? 1 : 0;
  }
}

int ReadData(int32_t sock, char *buf, int32_t *wp, int32_t size) {
  if (buf == nullptr || wp == nullptr) {
    return 0;
  }
  // A full buffer is no failure: a read of length 0 would return -1 and look like a lost
  // connection.
  if (*wp >= size) {
    return 1;
  }
  const int32_t n = TCPSOCK_Read(sock, buf + *wp, size - *wp);
  if (n <= 0) {
    return 0;
  }
  *wp += n;
  return 1;
}

// Gives 1 with a line at the start of `buf`, 0 when more data is needed, -1 when the buffer is
// full without a line end. The line lasts until the next call, which moves the rest forward:
// "AB\r\nCD" yields "AB" with *rp 4, then "CD" moves to the front with *wp 2.
int ReadLineFromBuff(char *buf, int32_t *rp, int32_t *wp, int32_t size) {
  if (buf == nullptr || rp == nullptr || wp == nullptr) {
    return -1;
  }
  if (*wp > size) {
    *wp = size;
  }
  if (*rp > 0) {
    const int32_t rest = *rp < *wp ? *wp - *rp : 0;
    if (rest > 0) {
      std::memmove(buf, buf + *rp, static_cast<size_t>(rest));
    }
    *wp = rest;
    *rp = 0;
  }
  for (int32_t i = 0; i < *wp - 1; ++i) {
    // True only at i = 0, an empty line ended by a bare LF; any later LF was already seen as buf[i
    // + 1] one step before.
    if (buf[i] == '\n') {
      buf[i] = '\0';
      *rp = i + 1;
      return 1;
    }
    if (buf[i + 1] == '\n') {
      if (buf[i] == '\r') {
        buf[i] = '\0';
      } else {
        buf[i + 1] = '\0';
      }
      *rp = i + 2;
      return 1;
    }
  }
  // ReadData keeps answering 1 on a full buffer, so this -1 is what tells a caller to stop waiting
  // for the line end.
  return *wp > size - 1 ? -1 : 0;
}

// Already loads the first entry, so callers use it before calling FindNext. After success,
// FindClose must come before another FindFirst, which overwrites ff_dp.
int FILESEARCH::FindFirst(const char *path) {
  if (path == nullptr || std::strlen(path) >= sizeof curPath) {
    return 0;
  }
  std::snprintf(curPath, sizeof curPath, "%s", path);
  ff_dp = opendir(curPath);
  if (ff_dp == nullptr) {
    return 0;
  }
  ff_entry = readdir(ff_dp);
  if (ff_entry == nullptr) {
    FindClose();
    return 0;
  }
  return 1;
}

const char *FILESEARCH::FindFileName() const { return ff_entry != nullptr ? ff_entry->d_name : ""; }

int FILESEARCH::FindFileType() {
  if (ff_entry == nullptr) {
    return 0;
  }
  char full[600];
  // The parts are joined without a separator, so the path given to FindFirst must end in "/". stat
  // follows links: a link to a folder counts as a folder.
  const int n = std::snprintf(full, sizeof full, "%s%s", curPath, ff_entry->d_name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof full || stat(full, &ff_buf) != 0) {
    std::memset(&ff_buf, 0, sizeof ff_buf);
    return 0;
  }
  return S_ISDIR(ff_buf.st_mode) ? 1 : 0;
}

int FILESEARCH::FindNext() {
  if (ff_dp == nullptr) {
    return 0;
  }
  // At the end ff_entry becomes null, so FindFileName gives "", but the folder stays open until
  // FindClose.
  ff_entry = readdir(ff_dp);
  return ff_entry != nullptr ? 1 : 0;
}

void FILESEARCH::FindClose() {
  if (ff_dp != nullptr) {
    closedir(ff_dp);
  }
  ff_dp = nullptr;
  ff_entry = nullptr;
}

// Wall-clock milliseconds cut to 32 bits, wrapping about every 49.7 days. Compare times by
// unsigned subtraction, which survives the wrap: from 4294967290 to 10 gives 16.
uint32_t timeGetTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  const uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
  return static_cast<uint32_t>(ms);
}
