// Clients of the control service: one datagram to a role's control endpoint (AUTHPORT + role, see
// control_sockets.h), answered by one 4-byte number. Each call has its own socket, so a late
// answer never meets a later call. Every call gives -1 when nobody serves the endpoint, the
// request could not be sent whole, no answer came within 10 s or the answer was not 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// One request of len bytes to endpoint `port`: 1 with *answer when an answer came within waitMs.
[[nodiscard]] int ControlExchange(int32_t port, const uint8_t *data, size_t len, int32_t waitMs, int32_t *answer);
int32_t systemcall(int32_t index, const char *id, int32_t protocol, int32_t port);
// 1 when the control endpoint of `role` answers an alive probe within waitMs.
int RoleAnswers(int32_t role, int32_t waitMs);
int32_t registercall(int32_t index, const char *file, const char *recv, int32_t protocol, int32_t port);

// A new mail index from FREE (code -1, -3, -5 or -9), or -1.
int32_t realcreateidx(int32_t code);
// Releases mail index n at FREE: 0, or -1 for n < 0 (nothing sent) or without an answer.
int32_t realremoveidx(int32_t n);

// Marks mail index n in use at FREE (a mail put back from an archive): 1 newly, 0 it already was,
// -1 for n < 0, an index outside the map or no answer.
int32_t realtakeidx(int32_t n);

// Locks at the main role: 1 granted, 0 refused on every try, -1 for a bad argument or no answer.
// LockUser also gives -1 for a name that is not an account (no ./data/user/<name>). A wait of n
// tries waits up to n - 1 seconds in all and gets the lock within milliseconds of its release.
// Once granted, LockUser completes the renames of a writer of the account's files that stopped
// midway (core/rename_set.h).
int32_t LockUser(const char *name, int32_t wait);
int32_t UnlockUser(const char *name);
int32_t DelUser(const char *name);
int32_t LockBoard(const char *name);
int32_t UnlockBoard(const char *name);
int32_t DelBoard(const char *name);
int32_t LockBoardGroup(int32_t group);
int32_t UnlockBoardGroup(int32_t group);
int32_t DelBoardGroup(int32_t group);
// Queued-mail locks on the caller's channel (RETURN 1, LIST 2, every other process 0); one try.
int32_t LockMailing(int32_t n);
int32_t UnlockMailing(int32_t n);
int32_t DelMailing(int32_t n);
// The lock of list-queue part n, the one the LIST role's workers take, for a writer of another
// role; asked again after short pauses for up to wait_ms. 1 held, else 0.
int32_t LockListPart(int32_t n, int32_t wait_ms);
int32_t UnlockListPart(int32_t n);
// Relay-mailing list line: 1 written, 0 not written, 2 still locked after the last try, -1.
int32_t RegisterMailingReceiver(const char *list, const char *line, int32_t wait);
int32_t LockRMList();
int32_t UnlockRMList();
// Tells the main role that process pid has ended (its reaper saw it), or that this process (pid
// its own) gives back its locks: the user, board and board-group locks it held are released at
// once. The number released, or -1.
int32_t ReleaseLocksOf(int32_t pid);
// Releases every lock of this process when it asked for more locks than it gave back since the
// last call (a worker between two connections); one exchange with the main role then, none else.
void ReleaseOwnLocksIfAny();
// The pause in milliseconds after the attempt-th refusal (0 first): 1 ms doubling to 50 ms, each
// between half and all of its step as `random` says.
int64_t LockBackoffMs(int32_t attempt, uint32_t random);
// Storage capacity check: 0 in every case; callers treat a negative value as lack of storage.
int32_t CheckStorageCapa();
