// Local control endpoints: Unix datagram sockets in the installation's private folder
// ("control/", mode 0700), one per role, named by the role's control number (AUTHPORT + role).
// The main role and FREE also take kept connections ("<number>.conn", sequenced packets): the
// handle of such an endpoint is an epoll set over both, read and answered through the same calls.
// They carry the same SCP, RCP and LCP records the roles always exchanged; only processes of the
// server's own user can reach them: the folder and the socket files are owner-only, and every
// received datagram carries its sender's credentials, which the serving role checks.
//
// An endpoint is held exclusively, like a port: a process takes the record lock of
// "<folder>/<number>.lock" (not inherited by forked children, dropped when the process ends) and
// only then replaces the socket file. Unlike a UDP port a full queue makes senders wait rather
// than drop, so nothing sent is lost under load.
//
// Nothing here logs; 1/0 results as documented per function, handles -1 for none.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Where an answer goes: the address a request came from.
struct CtlPeer {
  uint32_t len = 0;
  uint8_t addr[112] = {};
};

// What the kernel says about one received datagram.
struct CtlSender {
  size_t len = 0;   // the datagram's real size (may exceed the buffer)
  int creds = 0;    // 1 when the sender's credentials came with it
  uint32_t uid = 0;
  int32_t pid = 0;
  CtlPeer from;
};

// The folder of the endpoints; "control" (in the working directory) unless a test sets another.
void CTLSOCK_SetFolder(const char *folder);
const char *CTLSOCK_Folder();
// "<folder>/<number>" into buf; 0 when it does not fit (a socket path holds 107 bytes).
[[nodiscard]] int CTLSOCK_Path(int32_t number, char *buf, size_t size);

// Takes endpoint `number` for this process: creates the folder owner-only (refusing one that is
// not a folder of this user), takes its lock, binds a fresh socket file (0600) that reports
// senders' credentials. 0 when another process holds it or anything fails.
[[nodiscard]] int CTLSOCK_MakeServer(int32_t *sock, int32_t number);
// Gives endpoint `sock` up: closes it and, when this process holds it, removes the socket file and
// drops the lock. Any other socket is just closed. *sock becomes -1.
void CTLSOCK_Close(int32_t *sock);
// 1 when some process holds endpoint `number` (it runs or is starting).
[[nodiscard]] int CTLSOCK_Held(int32_t number);
// The process that holds endpoint `number`, 0 when none does: a client kept connected to an
// endpoint sees by it that the role was made anew (its socket then leads nowhere).
[[nodiscard]] int32_t CTLSOCK_HolderPid(int32_t number);
// A client socket connected to endpoint `number`; bound to an address of its own when it expects
// answers. A connected socket takes datagrams from that endpoint only. 0 when nobody serves it.
[[nodiscard]] int CTLSOCK_Connect(int32_t *sock, int32_t number, int answered);
// Sends one datagram on a connected client socket, waiting up to waitMs while the receiver's
// queue is full. 1 when sent whole.
[[nodiscard]] int CTLSOCK_Send(int32_t sock, const void *data, size_t len, int32_t waitMs);
// How often this process found a receiver's queue full and waited for room (a benchmark figure).
uint64_t CTLSOCK_SendWaits();
// Reads one waiting datagram (never blocks); -1 when none. *who gets its real size, sender
// address and credentials.
ssize_t CTLSOCK_Receive(int32_t sock, void *buf, size_t size, CtlSender *who);
// Sends a 4-byte answer (little-endian) to `to` without waiting; 1 when it was taken.
[[nodiscard]] int CTLSOCK_Answer(int32_t sock, const CtlPeer &to, int32_t answer);
// Sends len bytes to `to` as an answer is sent; 1 when they were taken.
[[nodiscard]] int CTLSOCK_Reply(int32_t sock, const CtlPeer &to, const void *data, size_t len);
// A kept connection to endpoint `number` (the main role and FREE take them): requests and answers
// travel in order on it, on a queue of its own, and the role sees the client's credentials from
// its connect. 0 when the endpoint takes no connections or nobody serves it.
[[nodiscard]] int CTLSOCK_ConnectKept(int32_t *sock, int32_t number);
// 1 for a sender that may use the control service: this process's user or root.
[[nodiscard]] int CTLSOCK_SenderAllowed(const CtlSender &who);
