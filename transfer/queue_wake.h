// The wake-up of a queue role: whoever puts a mail into a queue folder tells the queue role at
// once, so the mail is handed to a delivery worker without waiting for the next scan. The hint is
// one datagram to the role's wake endpoint "<control folder>/<AUTHPORT + role>.wake" (a Unix
// datagram socket in the owner-only control folder), sent without waiting; when it is lost (the
// role is down, its queue is full) the next scan finds the mail as before.
//
//   QWK: the datagram: the mail index and the domain of its first recipient (which worker's kept
//        connections suit it best); nothing in it is trusted beyond "look at this index".
//   WakeQueueRole    the writers' side, never fails visibly.
//   OpenQueueWake / ReadQueueWake  the queue role's side.
//
// Error contract: nothing logs; Open gives -1 and Read 0 when there is nothing (more).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t QWK_SIZE = 68;
constexpr size_t QWK_DOMAIN = 64;

struct QWK {
  int32_t index = -1;
  char domain[QWK_DOMAIN] = {};
};
static_assert(sizeof(int32_t) + QWK_DOMAIN == QWK_SIZE, "QWK is the index and the domain");

// Field by field, little-endian; Read refuses any other size.
void QwkWrite(const QWK &q, uint8_t (&buf)[QWK_SIZE]);
[[nodiscard]] int QwkRead(const uint8_t *data, size_t len, QWK *q);

// The wake endpoint of a queue role (ROLE_SEND, ROLE_RETURN, ROLE_LIST, ROLE_TOOL); "" when the
// path does not fit a socket address.
std::string QueueWakePath(int32_t role);
// Tells queue role `role` that mail `index` was queued; `recipient` (may be null) names its first
// recipient, whose domain goes along.
void WakeQueueRole(int32_t role, int32_t index, const char *recipient);
// The role's wake socket (non-blocking), bound afresh; -1 when it cannot be made.
int OpenQueueWake(int32_t role);
// One waiting hint: 1 with *q, 0 when none is waiting (malformed datagrams are passed over).
[[nodiscard]] int ReadQueueWake(int fd, QWK *q);
void CloseQueueWake(int *fd, int32_t role);
