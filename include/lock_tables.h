// The main role's advisory lock tables (users, boards, board groups, queued mails) and the
// relay-mailing list lock. Everything here is pure: time comes in as `now`, so the staleness rules
// are tested without sleeping. A lock answer is 1 granted or 0 refused; unlock, forget and count
// never fail. Keys are compared without regard to ASCII case and are at most 31 characters.
// The user, board and board-group tables also know the process that holds each lock: a lock whose
// holder no longer exists is taken over at once, and the role that reaps a dead child releases
// its locks. Lock requests with a wait are parked per key and handed the lock at its release.
#pragma once

#include <climits>
#include <cstdint>

#include "control_sockets.h"
#include "wire.h"

enum LockKind : int32_t { LOCK_USER, LOCK_BOARD, LOCK_BG, LOCK_MAILING };

// 1 when the held entry `e` may be taken over by `requester` at `now`: strictly older than its
// limit (30 s; 3 s between two children of the HTTP role for users; keepTime for queued mails).
[[nodiscard]] int LockIsStale(LockKind kind, const ULS &e, int32_t requester, int32_t now, int32_t keepTime);

// One table of n entries. requester is the sender's role (the channel for queued mails).
[[nodiscard]] int32_t LockTableLock(ULS *t, int32_t n, LockKind kind, const char *id, int32_t requester,
                                    int32_t now, int32_t keepTime);
void LockTableUnlock(ULS *t, int32_t n, LockKind kind, const char *id, int32_t requester);
void LockTableForget(ULS *t, int32_t n, LockKind kind, const char *id, int32_t requester);
// Entries in use (id beginning with neither NUL nor blank).
[[nodiscard]] int32_t LockTableCount(const ULS *t, int32_t n);

// A lock request that waits for its key (CTRL_USER_LOCK_WAIT and the like).
struct LockWaiter {
  int32_t code = 0;  // the plain lock code: CTRL_USER_LOCK, CTRL_BOARD_LOCK or CTRL_BG_LOCK
  char id[32] = {};
  int32_t requester = 0;
  int32_t pid = 0;
  CtlPeer peer;      // where the grant goes
};

struct LockTables {
  ULS *user = nullptr;     // USERLOCK_ENTRIES
  ULS *board = nullptr;    // BOARDLOCK_ENTRIES
  ULS *bg = nullptr;       // BGLOCK_ENTRIES
  ULS *mailing = nullptr;  // MAILING_CHANNELS x MAILINGLOCK_ENTRIES
  int32_t rml_lock_time = 0;
  // The holder's process of each user, board and board-group entry; 0 when not known.
  int32_t *user_pid = nullptr;
  int32_t *board_pid = nullptr;
  int32_t *bg_pid = nullptr;
  // The process each held entry was taken over from (stale or dead holder); 0 when it was free.
  // That process's late unlock must not free the new holder's lock.
  int32_t *user_from = nullptr;
  int32_t *board_from = nullptr;
  int32_t *bg_from = nullptr;
  LockWaiter *waiters = nullptr;  // LOCK_WAITERS_MAX, in order of arrival
  int32_t nwaiters = 0;
  int released = 0;  // a key was released since the last hand-over pass
  // 0 when a process no longer exists; null: holders are never judged dead.
  int (*alive)(int32_t pid) = nullptr;
};

// "No answer now": the request waits for its key.
constexpr int32_t LOCK_PARKED = INT32_MIN;

// Who sent a request: its process (0 unknown) and, for a request that may wait, its address.
struct LockCaller {
  int32_t pid = 0;
  const CtlPeer *peer = nullptr;
};

// Allocates the tables cleared; 0 when memory cannot be had.
[[nodiscard]] int LockTablesInit(LockTables *t);
void LockTablesClear(LockTables *t);
void LockTablesFree(LockTables *t);

// Serves one lock request (codes -31..-33, -41..-43, -51..-53, -61..-63, -66, -68, -69) and gives
// the answer; 0 for a queued-mail channel outside 0..2.
[[nodiscard]] int32_t LockTablesServe(LockTables *t, const SCP &req, int32_t now, int32_t keepTime);
// The same for a known caller; also serves the waits (-34, -44, -54: the answer, or LOCK_PARKED),
// their withdrawal (-35) and the release of a dead process's locks (-36, id the pid in decimal:
// the number of locks released; nothing while the process still exists, unless it is the caller
// giving back its own).
[[nodiscard]] int32_t LockTablesServeFrom(LockTables *t, const SCP &req, const LockCaller &caller, int32_t now,
                                          int32_t keepTime);
// After a release: hands a free key to its first parked request. 1 with *granted (the lock is
// now its own, to be told with answer 1), 0 when nothing more can be handed over.
[[nodiscard]] int LockTablesHandOver(LockTables *t, int32_t now, LockWaiter *granted);
// A granted waiter that could not be told (it is gone): its lock is released again.
void LockTablesUngrant(LockTables *t, const LockWaiter &w);
// Releases the user, board and board-group locks held by process pid unless it still exists;
// the number released.
int32_t LockTablesReleasePid(LockTables *t, int32_t pid);
// 1 for the codes LockTablesServe answers.
[[nodiscard]] int IsLockCode(int32_t code);
// The relay-mailing list lock lapses 10 s after it was taken; 1 while it is still held at `now`.
[[nodiscard]] int RmlLockHeld(LockTables *t, int32_t now);
