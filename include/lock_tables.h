// The main role's advisory lock tables (users, boards, board groups, queued mails) and the
// relay-mailing list lock. Everything here is pure: time comes in as `now`, so the staleness rules
// are tested without sleeping. A lock answer is 1 granted or 0 refused; unlock, forget and count
// never fail. Keys are compared without regard to ASCII case and are at most 31 characters.
#pragma once

#include <cstdint>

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

struct LockTables {
  ULS *user = nullptr;     // USERLOCK_ENTRIES
  ULS *board = nullptr;    // BOARDLOCK_ENTRIES
  ULS *bg = nullptr;       // BGLOCK_ENTRIES
  ULS *mailing = nullptr;  // MAILING_CHANNELS x MAILINGLOCK_ENTRIES
  int32_t rml_lock_time = 0;
};

// Allocates the tables cleared; 0 when memory cannot be had.
[[nodiscard]] int LockTablesInit(LockTables *t);
void LockTablesClear(LockTables *t);
void LockTablesFree(LockTables *t);

// Serves one lock request (codes -31..-33, -41..-43, -51..-53, -61..-63, -66, -68, -69) and gives
// the answer; 0 for a queued-mail channel outside 0..2.
[[nodiscard]] int32_t LockTablesServe(LockTables *t, const SCP &req, int32_t now, int32_t keepTime);
// 1 for the codes LockTablesServe answers.
[[nodiscard]] int IsLockCode(int32_t code);
// The relay-mailing list lock lapses 10 s after it was taken; 1 while it is still held at `now`.
[[nodiscard]] int RmlLockHeld(LockTables *t, int32_t now);
