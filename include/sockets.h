// Thin IPv4 socket layer, the protocol engines' line buffer, the directory walk and a millisecond
// clock. Handles are int32_t descriptors, -1 for none; the wrappers take a pointer where they open
// or close one. Every socket is opened close-on-exec, so roles started with exec inherit none.
// Nothing here logs or retries; 1/0 results as documented per function.
#pragma once

#include <dirent.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

// "no address": the value with all bits set.
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
// Size of the protocol engines' line buffer.
constexpr int32_t LINEBUF_SIZE = 1024;

// Writes addr (network order) as "%d.%d.%d.%d" into buf of size bytes.
void IpToDomain(char *buf, size_t size, uint32_t addr);
// A dotted quad (a leading '[' skipped, a trailing ']' removed in place) in network order, or
// kNoAddress for anything else; never asks the resolver.
uint32_t _inet_addr_(char *text);
// The numeric form of a dotted address, else the resolver's first IPv4 address, else kNoAddress.
uint32_t GetIPbyDomain(const char *host);

// The IPv4 socket address of addr (network order) and port.
struct sockaddr_in SOCK_Address(uint32_t addr, int32_t port);
void SOCK_Disconnect(int32_t *sock);
// TCP listener on all addresses into *sock4 (*sock6 untouched: no IPv6 listener).
[[nodiscard]] int TCPSOCK_MakeServer(int32_t *sock6, int32_t *sock4, int32_t port, int32_t backlog, int32_t reuse);
[[nodiscard]] int TCPSOCK_CheckServer(int32_t *sock, int32_t port, int32_t backlog, int32_t reuse);
// Accepts one connection; the peer's dotted address into addr (at least 16 bytes) when given.
int32_t TCPSOCK_Listen(int32_t sock, char *addr);
[[nodiscard]] int TCPSOCK_Connect(int32_t *sock, const char *host, int32_t port, int32_t nonblock);
int32_t TCPSOCK_Write(int32_t sock, const void *data, int32_t len);
int32_t TCPSOCK_Read(int32_t sock, void *buf, int32_t len);
[[nodiscard]] int TCPSOCK_SafeRead(int32_t sock, void *buf, int32_t len);
// UDP socket bound to 127.0.0.1:port. The control ports pass reuse 0: on Linux address reuse would
// let two live processes share one UDP port.
[[nodiscard]] int UDPSOCK_MakeServer(int32_t *sock, int32_t port, int32_t queue, int32_t reuse);
[[nodiscard]] int UDPSOCK_MakeClientSocket(int32_t *sock);
int32_t UDPSOCK_WriteIP(int32_t sock, uint32_t addr, int32_t port, const void *data, int32_t len);
// One datagram of at most len bytes; *port gets the sender's port (host order).
int32_t UDPSOCK_Read(int32_t sock, void *buf, int32_t len, int32_t *port);
// Waits up to ms milliseconds for sock to become readable; 1 readable, 0 not.
[[nodiscard]] int SOCK_WaitReadable(int32_t sock, int32_t ms);

// Line buffer of size bytes (LINEBUF_SIZE unless an engine gives its own): fills at *wp (1 when
// already full, 0 when the peer closed).
[[nodiscard]] int ReadData(int32_t sock, char *buf, int32_t *wp, int32_t size = LINEBUF_SIZE);
// Cuts the next line to the buffer's front, NUL-terminated: 1 a line, 0 more data needed, -1 full
// without a line end or a null argument.
int ReadLineFromBuff(char *buf, int32_t *rp, int32_t *wp, int32_t size = LINEBUF_SIZE);

// One directory walk; the path passed to FindFirst ends with '/'.
class FILESEARCH {
 public:
  FILESEARCH() = default;
  ~FILESEARCH() { FindClose(); }
  FILESEARCH(const FILESEARCH &) = delete;
  FILESEARCH &operator=(const FILESEARCH &) = delete;

  [[nodiscard]] int FindFirst(const char *path);
  const char *FindFileName() const;
  // 1 for a folder; 0 for anything else, an entry that cannot be examined included.
  int FindFileType();
  [[nodiscard]] int FindNext();
  void FindClose();

  DIR *ff_dp = nullptr;
  struct dirent *ff_entry = nullptr;
  struct stat ff_buf {};
  char curPath[257] = {};
};

// Milliseconds since the epoch, cut to 32 bits.
uint32_t timeGetTime();
