// Lock tables of the main role: one scan procedure for four tables that differ only in their
// staleness limit and in what an unlock or a forget leaves behind.
#include "lock_tables.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

// Keeps named locks in fixed arrays that are scanned from the start, with keys compared without
// regard to ASCII case. LockTablesServeFrom takes a request and picks the table by its code; user,
// board and board-group locks also record the holding process, while mailing locks live in one
// block split by channel. A request that may wait is parked in the waiter list when its key is
// held. A release sets the released flag, and LockTablesHandOver, called repeatedly, then grants
// freed keys to waiters in order of arrival. A null user table means that there are no tables, and
// requests then get 0.
int KeyEquals(const char *a, const char *b) {
  for (size_t i = 0; i < 32; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') {
      x = static_cast<unsigned char>(x - 'A' + 'a');
    }
    if (y >= 'A' && y <= 'Z') {
      y = static_cast<unsigned char>(y - 'A' + 'a');
    }
    if (x != y) {
      return 0;
    }
    if (x == '\0') {
      return 1;
    }
  }
  return 1;
}

int32_t HolderGranted(LockKind kind, int32_t requester) {
  return (kind == LOCK_USER || kind == LOCK_MAILING) ? requester : 0;
}

// A takeover records the requester for mailing locks only; a user lock, which does record it on a
// fresh grant, gets 0 here.
int32_t HolderTakeover(LockKind kind, int32_t requester) { return kind == LOCK_MAILING ? requester : 0; }

// Index of the entry matching id, or -1. Freed entries are passed over; a never-used one ends it.
int32_t FindEntry(const ULS *t, int32_t n, const char *id) {
  for (int32_t i = 0; i < n; ++i) {
    if (KeyEquals(t[i].id, id)) {
      return i;
    }
    if (t[i].id[0] == '\0') {
      return -1;
    }
  }
  return -1;
}

// Keeps at most 31 bytes and fills the rest of the 32 with zeros, so the key always ends in a NUL
// and nothing of a slot's former key remains.
void CopyKey(char *dst, const char *src) {
  size_t n = 0;
  while (n < 31 && src[n] != '\0') {
    ++n;
  }
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, 32 - n);
}

}  // namespace

// The limit must be exceeded, not just reached: a mailing lock taken at 1000 with keepTime 60 is
// still held at 1060 and stale from 1061. The separate HTTP limit needs both the holder and the
// requester to be HTTP. The sum is made in 64 bits so that it cannot overflow.
int LockIsStale(LockKind kind, const ULS &e, int32_t requester, int32_t now, int32_t keepTime) {
  int64_t limit = LOCK_STALE_SECONDS;
  if (kind == LOCK_USER && requester == ROLE_HTTP && e.protocol == ROLE_HTTP) {
    limit = LOCK_STALE_HTTP_SECONDS;
  } else if (kind == LOCK_MAILING) {
    limit = keepTime;
  }
  return static_cast<int64_t>(e.time) + limit < static_cast<int64_t>(now) ? 1 : 0;
}

namespace {

// Grants or takes over the lock of id; the entry's slot into *slot. holderDead: 1 when the
// matching entry's holder is known to be gone, which makes a held lock free to take.
int32_t LockSlot(ULS *t, int32_t n, LockKind kind, const char *id, int32_t requester, int32_t now, int32_t keepTime,
                 int (*holderDead)(const void *ctx, int32_t slot), const void *ctx, int32_t *slot) {
  if (t == nullptr || id == nullptr) {
    return 0;
  }
  const int32_t m = FindEntry(t, n, id);
  if (m >= 0) {
    ULS &e = t[m];
    *slot = m;
    // An unlocked entry keeps its id, so the next lock of the same id finds its old slot again.
    if (e.lock == 0) {
      e.lock = 1;
      e.time = now;
      e.protocol = HolderGranted(kind, requester);
      return 1;
    }
    // Staleness is tested first, so the holder's process is looked up only for a lock still within
    // its time. The lock field is already 1 and needs no change on a takeover.
    if (LockIsStale(kind, e, requester, now, keepTime) || (holderDead != nullptr && holderDead(ctx, m))) {
      e.time = now;
      e.protocol = HolderTakeover(kind, requester);
      return 1;
    }
    return 0;
  }
  // The id is nowhere in the table, so a new entry cannot duplicate one. Only never-used and freed
  // slots qualify: an entry that is merely unlocked still belongs to its id, and a table full of
  // such entries refuses new ids.
  for (int32_t i = 0; i < n; ++i) {
    ULS &e = t[i];
    if (e.id[0] == '\0' || e.id[0] == ' ') {
      CopyKey(e.id, id);
      e.lock = 1;
      e.time = now;
      e.protocol = HolderGranted(kind, requester);
      *slot = i;
      return 1;
    }
  }
  return 0;
}

}  // namespace

int32_t LockTableLock(ULS *t, int32_t n, LockKind kind, const char *id, int32_t requester, int32_t now,
                      int32_t keepTime) {
  int32_t slot = -1;
  // With no holder test passed, only staleness can free a held lock here.
  return LockSlot(t, n, kind, id, requester, now, keepTime, nullptr, nullptr, &slot);
}

namespace {

// Releases an entry's lock; a queued mail's entry is freed by every unlock, as its index is never
// locked again.
void Release(ULS &e, LockKind kind, int32_t requester) {
  e.lock = 0;
  e.time = 0;
  if (kind == LOCK_MAILING) {
    // The blank marks a freed slot. A NUL would read as never used, and FindEntry would stop there
    // and miss the entries behind it.
    e.id[0] = ' ';
    e.protocol = requester;
  } else {
    e.protocol = 0;
  }
}

// The entry for id, or null (no table, no id, or not there).
ULS *EntryOf(ULS *t, int32_t n, const char *id) {
  if (t == nullptr || id == nullptr) {
    return nullptr;
  }
  const int32_t m = FindEntry(t, n, id);
  return m < 0 ? nullptr : &t[m];
}

}  // namespace

void LockTableUnlock(ULS *t, int32_t n, LockKind kind, const char *id, int32_t requester) {
  if (ULS *e = EntryOf(t, n, id)) {
    Release(*e, kind, requester);
  }
}

// An unlock leaves a user, board or board-group id in its slot; a forget also gives the slot up to
// other ids. An id that is not in the table is ignored.
void LockTableForget(ULS *t, int32_t n, LockKind kind, const char *id, int32_t requester) {
  if (ULS *e = EntryOf(t, n, id)) {
    Release(*e, kind, requester);
    e->id[0] = ' ';
  }
}

// Counts entries that carry an id, locked or not. In a mailing table the two agree, since a
// release there also frees the entry.
int32_t LockTableCount(const ULS *t, int32_t n) {
  int32_t count = 0;
  for (int32_t i = 0; t != nullptr && i < n; ++i) {
    if (t[i].id[0] != '\0' && t[i].id[0] != ' ') {
      ++count;
    }
  }
  return count;
}

// The zeroed memory is itself the empty state: a NUL id is a never-used slot and pid 0 an unknown
// holder. It is all or nothing: if one allocation fails, the others are freed and every pointer is
// null. The alive callback is not touched here.
int LockTablesInit(LockTables *t) {
  t->user = static_cast<ULS *>(std::calloc(USERLOCK_ENTRIES, sizeof(ULS)));
  t->board = static_cast<ULS *>(std::calloc(BOARDLOCK_ENTRIES, sizeof(ULS)));
  t->bg = static_cast<ULS *>(std::calloc(BGLOCK_ENTRIES, sizeof(ULS)));
  t->mailing = static_cast<ULS *>(std::calloc(MAILING_CHANNELS * MAILINGLOCK_ENTRIES, sizeof(ULS)));
  t->user_pid = static_cast<int32_t *>(std::calloc(USERLOCK_ENTRIES, sizeof(int32_t)));
  t->board_pid = static_cast<int32_t *>(std::calloc(BOARDLOCK_ENTRIES, sizeof(int32_t)));
  t->bg_pid = static_cast<int32_t *>(std::calloc(BGLOCK_ENTRIES, sizeof(int32_t)));
  t->user_from = static_cast<int32_t *>(std::calloc(USERLOCK_ENTRIES, sizeof(int32_t)));
  t->board_from = static_cast<int32_t *>(std::calloc(BOARDLOCK_ENTRIES, sizeof(int32_t)));
  t->bg_from = static_cast<int32_t *>(std::calloc(BGLOCK_ENTRIES, sizeof(int32_t)));
  t->waiters = new (std::nothrow) LockWaiter[LOCK_WAITERS_MAX];
  t->nwaiters = 0;
  t->released = 0;
  t->rml_lock_time = 0;
  if (t->user == nullptr || t->board == nullptr || t->bg == nullptr || t->mailing == nullptr ||
      t->user_pid == nullptr || t->board_pid == nullptr || t->bg_pid == nullptr || t->user_from == nullptr ||
      t->board_from == nullptr || t->bg_from == nullptr || t->waiters == nullptr) {
    LockTablesFree(t);
    return 0;
  }
  return 1;
}

void LockTablesClear(LockTables *t) {
  // Testing one table is enough, because LockTablesInit leaves either all of them or none.
  if (t->user != nullptr) {
    std::memset(t->user, 0, sizeof(ULS) * USERLOCK_ENTRIES);
    std::memset(t->board, 0, sizeof(ULS) * BOARDLOCK_ENTRIES);
    std::memset(t->bg, 0, sizeof(ULS) * BGLOCK_ENTRIES);
    std::memset(t->mailing, 0, sizeof(ULS) * MAILING_CHANNELS * MAILINGLOCK_ENTRIES);
    std::memset(t->user_pid, 0, sizeof(int32_t) * USERLOCK_ENTRIES);
    std::memset(t->board_pid, 0, sizeof(int32_t) * BOARDLOCK_ENTRIES);
    std::memset(t->bg_pid, 0, sizeof(int32_t) * BGLOCK_ENTRIES);
    std::memset(t->user_from, 0, sizeof(int32_t) * USERLOCK_ENTRIES);
    std::memset(t->board_from, 0, sizeof(int32_t) * BOARDLOCK_ENTRIES);
    std::memset(t->bg_from, 0, sizeof(int32_t) * BGLOCK_ENTRIES);
  }
  // The old waiters may stay in memory: entries from nwaiters on are not read before they are
  // written anew.
  t->nwaiters = 0;
  t->released = 0;
  t->rml_lock_time = 0;
}

void LockTablesFree(LockTables *t) {
  std::free(t->user);
  std::free(t->board);
  std::free(t->bg);
  std::free(t->mailing);
  std::free(t->user_pid);
  std::free(t->board_pid);
  std::free(t->bg_pid);
  std::free(t->user_from);
  std::free(t->board_from);
  std::free(t->bg_from);
  delete[] t->waiters;
  // The null user pointer makes later requests, releases by process and hand-overs return at once,
  // and a second free harmless.
  t->user = t->board = t->bg = t->mailing = nullptr;
  t->user_pid = t->board_pid = t->bg_pid = nullptr;
  t->user_from = t->board_from = t->bg_from = nullptr;
  t->waiters = nullptr;
  t->nwaiters = 0;
}

// These are the codes that LockTablesServeFrom handles, so a new lock code has to be added in both
// places.
int IsLockCode(int32_t code) {
  switch (code) {
    case CTRL_USER_LOCK: case CTRL_USER_UNLOCK: case CTRL_USER_FORGET:
    case CTRL_BOARD_LOCK: case CTRL_BOARD_UNLOCK: case CTRL_BOARD_FORGET:
    case CTRL_BG_LOCK: case CTRL_BG_UNLOCK: case CTRL_BG_FORGET:
    case CTRL_MAILING_LOCK: case CTRL_MAILING_UNLOCK: case CTRL_MAILING_FORGET:
    case CTRL_MAILING_COUNT: case CTRL_RML_LOCK: case CTRL_RML_UNLOCK:
    case CTRL_USER_LOCK_WAIT: case CTRL_BOARD_LOCK_WAIT: case CTRL_BG_LOCK_WAIT:
    case CTRL_LOCK_WITHDRAW: case CTRL_LOCK_RELEASE_PID:
      return 1;
    default:
      return 0;
  }
}

// Expiry happens on asking: a lock older than RML_LOCK_SECONDS is cleared here, with no timer
// involved. Time 0 stands for not locked.
int RmlLockHeld(LockTables *t, int32_t now) {
  if (t->rml_lock_time > 0 && static_cast<int64_t>(t->rml_lock_time) + RML_LOCK_SECONDS < now) {
    t->rml_lock_time = 0;
  }
  return t->rml_lock_time != 0 ? 1 : 0;
}

namespace {

// One of the tables that know their holders.
struct Table {
  // Three parallel arrays: pid[i] is the process that holds e[i], and from[i] the process it was
  // taken over from, or 0.
  ULS *e = nullptr;
  int32_t *pid = nullptr;
  int32_t *from = nullptr;
  int32_t n = 0;
  LockKind kind = LOCK_USER;
};

// The table of a lock, unlock, forget or wait code (user, board, board group); e null for others.
Table TableOf(LockTables *t, int32_t code) {
  switch (code) {
    case CTRL_USER_LOCK: case CTRL_USER_UNLOCK: case CTRL_USER_FORGET: case CTRL_USER_LOCK_WAIT:
      return Table{t->user, t->user_pid, t->user_from, USERLOCK_ENTRIES, LOCK_USER};
    case CTRL_BOARD_LOCK: case CTRL_BOARD_UNLOCK: case CTRL_BOARD_FORGET: case CTRL_BOARD_LOCK_WAIT:
      return Table{t->board, t->board_pid, t->board_from, BOARDLOCK_ENTRIES, LOCK_BOARD};
    case CTRL_BG_LOCK: case CTRL_BG_UNLOCK: case CTRL_BG_FORGET: case CTRL_BG_LOCK_WAIT:
      return Table{t->bg, t->bg_pid, t->bg_from, BGLOCK_ENTRIES, LOCK_BG};
    default:
      // With n 0 and e null, FindEntry finds nothing and LockSlot refuses, so an unmatched code
      // does no harm.
      return Table{};
  }
}

struct DeadCtx {
  const Table *table;
  int (*alive)(int32_t pid);
};

// The form LockSlot expects of its callback. An unknown holder (pid 0) or an unset alive callback
// counts as living, which leaves staleness as the only way to take the lock.
int HolderDead(const void *ctx, int32_t slot) {
  const DeadCtx *d = static_cast<const DeadCtx *>(ctx);
  const int32_t pid = d->table->pid[slot];
  return pid > 0 && d->alive != nullptr && !d->alive(pid) ? 1 : 0;
}

// A lock of a table that knows its holders: granted, taken over when stale or when its holder is
// gone; the new holder's process recorded.
int32_t LockKnown(LockTables *t, const Table &tb, const char *id, int32_t requester, int32_t pid, int32_t now) {
  const DeadCtx ctx{&tb, t->alive};
  const int32_t m = id != nullptr ? FindEntry(tb.e, tb.n, id) : -1;
  // Read before LockSlot, which sets the lock field: afterwards a fresh grant and a takeover would
  // look the same.
  const int32_t before = m >= 0 && tb.e[m].lock != 0 ? tb.pid[m] : 0;
  int32_t slot = -1;
  const int32_t r = LockSlot(tb.e, tb.n, tb.kind, id, requester, now, 0, HolderDead, &ctx, &slot);
  if (r == 1) {
    tb.pid[slot] = pid;
    // If 57 takes the lock over from 41, pid becomes 57 and from 41, so a late unlock by 41 is
    // passed over. A process that retakes its own lock gets from 0, or its own unlock could be
    // mistaken for a late one.
    tb.from[slot] = before != pid ? before : 0;
  }
  return r;
}

// Releases (forget: also frees) the entry of id; remembers that a waiter may now be served. An
// order from the process the lock was taken over from comes late and is passed over: it would
// free the lock of its new holder.
void ReleaseKnown(LockTables *t, const Table &tb, const char *id, int32_t requester, int forget, int32_t caller) {
  const int32_t m = id != nullptr ? FindEntry(tb.e, tb.n, id) : -1;
  // A caller of 0 is unknown and skips the test for late orders.
  if (m < 0 || (caller > 0 && tb.from[m] == caller && tb.pid[m] != caller)) {
    return;
  }
  Release(tb.e[m], tb.kind, requester);
  if (forget) {
    tb.e[m].id[0] = ' ';
  }
  tb.pid[m] = 0;
  tb.from[m] = 0;
  t->released = 1;
}

int PeerEquals(const CtlPeer &a, const CtlPeer &b) {
  return a.len == b.len && std::memcmp(a.addr, b.addr, a.len) == 0 ? 1 : 0;
}

// Closes the gap by shifting instead of moving the last waiter in, which keeps the order of
// arrival that LockTablesHandOver follows. i must be a valid index.
void RemoveWaiter(LockTables *t, int32_t i) {
  for (int32_t k = i + 1; k < t->nwaiters; ++k) {
    t->waiters[k - 1] = t->waiters[k];
  }
  --t->nwaiters;
}

// A lock request that may wait: granted at once, parked while its key is held, 0 when it can
// neither be granted nor parked (a full table, no room for waiters, no address to answer).
int32_t LockOrPark(LockTables *t, const SCP &req, const LockCaller &c, int32_t now) {
  // Relies on each wait code lying 3 below its plain lock code; renumbering either would select
  // the wrong table. The waiter stores the plain code, which TableOf reads again at the hand-over.
  const int32_t plain = req.index + 3;
  const Table tb = TableOf(t, plain);
  if (LockKnown(t, tb, req.id, req.protocol, c.pid, now) == 1) {
    return 1;
  }
  // After a refusal, an entry with this id means that the key is held; no entry means that the
  // table had no free slot, and then there is no holder to wait for.
  const int32_t m = FindEntry(tb.e, tb.n, req.id);
  if (m < 0 || c.peer == nullptr || t->nwaiters >= LOCK_WAITERS_MAX) {
    return 0;
  }
  LockWaiter &w = t->waiters[t->nwaiters++];
  w.code = plain;
  CopyKey(w.id, req.id);
  w.requester = req.protocol;
  w.pid = c.pid;
  w.peer = *c.peer;
  return LOCK_PARKED;
}

// Removes the first waiter with the caller's address. The answer is 0 whether or not one was
// found, and a lock already granted is not released here.
int32_t Withdraw(LockTables *t, const LockCaller &c) {
  for (int32_t i = 0; c.peer != nullptr && i < t->nwaiters; ++i) {
    if (PeerEquals(t->waiters[i].peer, *c.peer)) {
      RemoveWaiter(t, i);
      break;
    }
  }
  return 0;
}

// The whole text must be a positive decimal number: "123" gives 123, while "12x", "-5" and values
// above INT32_MAX give 0, which LockTablesReleasePid refuses.
int32_t ParsePid(const char *id) {
  char *end = nullptr;
  const long v = std::strtol(id, &end, 10);
  return end != id && *end == '\0' && v > 0 && v <= INT32_MAX ? static_cast<int32_t>(v) : 0;
}

}  // namespace

namespace {

// Releases the user, board and board-group locks held by pid; the number released.
int32_t ReleaseHeldBy(LockTables *t, int32_t pid) {
  int32_t count = 0;
  // The lock codes serve only to pick the three tables; nothing is locked here.
  for (int32_t code : {CTRL_USER_LOCK, CTRL_BOARD_LOCK, CTRL_BG_LOCK}) {
    const Table tb = TableOf(t, code);
    // Slots fill from the front and freed ones hold a blank, so the first NUL id ends the used
    // part.
    for (int32_t i = 0; i < tb.n && tb.e[i].id[0] != '\0'; ++i) {
      if (tb.pid[i] == pid && tb.e[i].lock == 1) {
        Release(tb.e[i], tb.kind, 0);
        tb.pid[i] = 0;
        tb.from[i] = 0;
        ++count;
      }
    }
  }
  if (count > 0) {
    t->released = 1;
  }
  return count;
}

}  // namespace

int32_t LockTablesReleasePid(LockTables *t, int32_t pid) {
  // A process that still lives keeps its locks. Without an alive callback this test is left out
  // and the locks are released.
  if (t->user == nullptr || pid <= 0 || (t->alive != nullptr && t->alive(pid))) {
    return 0;
  }
  return ReleaseHeldBy(t, pid);
}

// Grants at most one waiter per call, so the caller repeats it until it gives 0. The released flag
// stays set after a grant and is cleared only when a full pass grants nothing; until the next
// release, calls then return without scanning.
int LockTablesHandOver(LockTables *t, int32_t now, LockWaiter *granted) {
  if (t->user == nullptr || !t->released) {
    return 0;
  }
  for (int32_t i = 0; i < t->nwaiters; ++i) {
    const LockWaiter &w = t->waiters[i];
    const Table tb = TableOf(t, w.code);
    const int32_t m = FindEntry(tb.e, tb.n, w.id);
    // A key still locked is skipped even when its lock is stale, so a hand-over never takes a lock
    // from a holder.
    if (m >= 0 && tb.e[m].lock != 0) {
      continue;
    }
    if (LockKnown(t, tb, w.id, w.requester, w.pid, now) == 1) {
      *granted = w;
      // The copy into granted has to come first: w refers to slot i, which this call overwrites
      // with the next waiter.
      RemoveWaiter(t, i);
      return 1;
    }
  }
  t->released = 0;
  return 0;
}

void LockTablesUngrant(LockTables *t, const LockWaiter &w) {
  if (t->user == nullptr) {
    return;
  }
  // Caller 0 bypasses the test for late orders. The release sets the released flag again, so the
  // next hand-over can offer the key to another waiter; the one passed in has already left the
  // list.
  ReleaseKnown(t, TableOf(t, w.code), w.id, w.requester, 0, 0);
}

int32_t LockTablesServe(LockTables *t, const SCP &req, int32_t now, int32_t keepTime) {
  return LockTablesServeFrom(t, req, LockCaller{}, now, keepTime);
}

int32_t LockTablesServeFrom(LockTables *t, const SCP &req, const LockCaller &caller, int32_t now,
                            int32_t keepTime) {
  if (t->user == nullptr) {
    return 0;
  }
  const int32_t code = req.index;
  switch (code) {
    case CTRL_RML_LOCK:
      // Granted even when already held, which restarts its time; RmlLockHeld tells whether it is
      // held.
      t->rml_lock_time = now;
      return 1;
    case CTRL_RML_UNLOCK:
      t->rml_lock_time = 0;
      return 0;
    case CTRL_USER_LOCK: case CTRL_BOARD_LOCK: case CTRL_BG_LOCK:
      return LockKnown(t, TableOf(t, code), req.id, req.protocol, caller.pid, now);
    case CTRL_USER_UNLOCK: case CTRL_BOARD_UNLOCK: case CTRL_BG_UNLOCK:
      ReleaseKnown(t, TableOf(t, code), req.id, req.protocol, 0, caller.pid);
      return 0;
    case CTRL_USER_FORGET: case CTRL_BOARD_FORGET: case CTRL_BG_FORGET:
      ReleaseKnown(t, TableOf(t, code), req.id, req.protocol, 1, caller.pid);
      return 0;
    case CTRL_USER_LOCK_WAIT: case CTRL_BOARD_LOCK_WAIT: case CTRL_BG_LOCK_WAIT:
      return LockOrPark(t, req, caller, now);
    case CTRL_LOCK_WITHDRAW:
      return Withdraw(t, caller);
    case CTRL_LOCK_RELEASE_PID: {
      // A living process may give back only its own locks (a worker between connections).
      const int32_t pid = ParsePid(req.id);
      // A process naming itself skips the alive test, which would refuse it; for another pid, the
      // locks go only if that process is gone.
      return pid > 0 && pid == caller.pid ? ReleaseHeldBy(t, pid) : LockTablesReleasePid(t, pid);
    }
    case CTRL_MAILING_LOCK: case CTRL_MAILING_UNLOCK: case CTRL_MAILING_FORGET: case CTRL_MAILING_COUNT:
      break;
    default:
      return 0;
  }
  // For mailing codes the protocol field is the channel number, so it must be in range before it
  // is used to offset into the shared block: channel 2 starts after 2 * MAILINGLOCK_ENTRIES
  // entries.
  if (req.protocol < 0 || req.protocol >= MAILING_CHANNELS) {
    return 0;
  }
  ULS *table = t->mailing + req.protocol * MAILINGLOCK_ENTRIES;
  const int32_t n = MAILINGLOCK_ENTRIES;
  switch (code) {
    case CTRL_MAILING_LOCK:
      return LockTableLock(table, n, LOCK_MAILING, req.id, req.protocol, now, keepTime);
    case CTRL_MAILING_UNLOCK:
      LockTableUnlock(table, n, LOCK_MAILING, req.id, req.protocol);
      return 0;
    case CTRL_MAILING_COUNT:
      return LockTableCount(table, n);
    // Only CTRL_MAILING_FORGET can reach this, as the first switch has returned for all codes but
    // the four mailing ones.
    default:
      LockTableForget(table, n, LOCK_MAILING, req.id, req.protocol);
      return 0;
  }
}
