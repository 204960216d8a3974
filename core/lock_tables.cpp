// Lock tables of the main role: one scan procedure for four tables that differ only in their
// staleness limit and in what an unlock or a forget leaves behind.
#include "lock_tables.h"

#include <cstdlib>
#include <cstring>

namespace {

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

void CopyKey(char *dst, const char *src) {
  size_t n = 0;
  while (n < 31 && src[n] != '\0') {
    ++n;
  }
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, 32 - n);
}

}  // namespace

int LockIsStale(LockKind kind, const ULS &e, int32_t requester, int32_t now, int32_t keepTime) {
  int64_t limit = LOCK_STALE_SECONDS;
  if (kind == LOCK_USER && requester == ROLE_HTTP && e.protocol == ROLE_HTTP) {
    limit = LOCK_STALE_HTTP_SECONDS;
  } else if (kind == LOCK_MAILING) {
    limit = keepTime;
  }
  return static_cast<int64_t>(e.time) + limit < static_cast<int64_t>(now) ? 1 : 0;
}

int32_t LockTableLock(ULS *t, int32_t n, LockKind kind, const char *id, int32_t requester, int32_t now,
                      int32_t keepTime) {
  if (t == nullptr || id == nullptr) {
    return 0;
  }
  const int32_t m = FindEntry(t, n, id);
  if (m >= 0) {
    ULS &e = t[m];
    if (e.lock == 0) {
      e.lock = 1;
      e.time = now;
      e.protocol = HolderGranted(kind, requester);
      return 1;
    }
    if (LockIsStale(kind, e, requester, now, keepTime)) {
      e.time = now;
      e.protocol = HolderTakeover(kind, requester);
      return 1;
    }
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    ULS &e = t[i];
    if (e.id[0] == '\0' || e.id[0] == ' ') {
      CopyKey(e.id, id);
      e.lock = 1;
      e.time = now;
      e.protocol = HolderGranted(kind, requester);
      return 1;
    }
  }
  return 0;
}

namespace {

// Releases an entry's lock; a queued mail's entry is freed by every unlock, as its index is never
// locked again.
void Release(ULS &e, LockKind kind, int32_t requester) {
  e.lock = 0;
  e.time = 0;
  if (kind == LOCK_MAILING) {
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

void LockTableForget(ULS *t, int32_t n, LockKind kind, const char *id, int32_t requester) {
  if (ULS *e = EntryOf(t, n, id)) {
    Release(*e, kind, requester);
    e->id[0] = ' ';
  }
}

int32_t LockTableCount(const ULS *t, int32_t n) {
  int32_t count = 0;
  for (int32_t i = 0; t != nullptr && i < n; ++i) {
    if (t[i].id[0] != '\0' && t[i].id[0] != ' ') {
      ++count;
    }
  }
  return count;
}

int LockTablesInit(LockTables *t) {
  t->user = static_cast<ULS *>(std::calloc(USERLOCK_ENTRIES, sizeof(ULS)));
  t->board = static_cast<ULS *>(std::calloc(BOARDLOCK_ENTRIES, sizeof(ULS)));
  t->bg = static_cast<ULS *>(std::calloc(BGLOCK_ENTRIES, sizeof(ULS)));
  t->mailing = static_cast<ULS *>(std::calloc(MAILING_CHANNELS * MAILINGLOCK_ENTRIES, sizeof(ULS)));
  t->rml_lock_time = 0;
  if (t->user == nullptr || t->board == nullptr || t->bg == nullptr || t->mailing == nullptr) {
    LockTablesFree(t);
    return 0;
  }
  return 1;
}

void LockTablesClear(LockTables *t) {
  if (t->user != nullptr) {
    std::memset(t->user, 0, sizeof(ULS) * USERLOCK_ENTRIES);
    std::memset(t->board, 0, sizeof(ULS) * BOARDLOCK_ENTRIES);
    std::memset(t->bg, 0, sizeof(ULS) * BGLOCK_ENTRIES);
    std::memset(t->mailing, 0, sizeof(ULS) * MAILING_CHANNELS * MAILINGLOCK_ENTRIES);
  }
  t->rml_lock_time = 0;
}

void LockTablesFree(LockTables *t) {
  std::free(t->user);
  std::free(t->board);
  std::free(t->bg);
  std::free(t->mailing);
  t->user = t->board = t->bg = t->mailing = nullptr;
}

int IsLockCode(int32_t code) {
  switch (code) {
    case CTRL_USER_LOCK: case CTRL_USER_UNLOCK: case CTRL_USER_FORGET:
    case CTRL_BOARD_LOCK: case CTRL_BOARD_UNLOCK: case CTRL_BOARD_FORGET:
    case CTRL_BG_LOCK: case CTRL_BG_UNLOCK: case CTRL_BG_FORGET:
    case CTRL_MAILING_LOCK: case CTRL_MAILING_UNLOCK: case CTRL_MAILING_FORGET:
    case CTRL_MAILING_COUNT: case CTRL_RML_LOCK: case CTRL_RML_UNLOCK:
      return 1;
    default:
      return 0;
  }
}

int RmlLockHeld(LockTables *t, int32_t now) {
  if (t->rml_lock_time > 0 && static_cast<int64_t>(t->rml_lock_time) + RML_LOCK_SECONDS < now) {
    t->rml_lock_time = 0;
  }
  return t->rml_lock_time != 0 ? 1 : 0;
}

int32_t LockTablesServe(LockTables *t, const SCP &req, int32_t now, int32_t keepTime) {
  if (t->user == nullptr) {
    return 0;
  }
  const int32_t code = req.index;
  ULS *table = nullptr;
  int32_t n = 0;
  LockKind kind = LOCK_USER;
  switch (code) {
    case CTRL_RML_LOCK:
      t->rml_lock_time = now;
      return 1;
    case CTRL_RML_UNLOCK:
      t->rml_lock_time = 0;
      return 0;
    case CTRL_USER_LOCK: case CTRL_USER_UNLOCK: case CTRL_USER_FORGET:
      table = t->user, n = USERLOCK_ENTRIES, kind = LOCK_USER;
      break;
    case CTRL_BOARD_LOCK: case CTRL_BOARD_UNLOCK: case CTRL_BOARD_FORGET:
      table = t->board, n = BOARDLOCK_ENTRIES, kind = LOCK_BOARD;
      break;
    case CTRL_BG_LOCK: case CTRL_BG_UNLOCK: case CTRL_BG_FORGET:
      table = t->bg, n = BGLOCK_ENTRIES, kind = LOCK_BG;
      break;
    case CTRL_MAILING_LOCK: case CTRL_MAILING_UNLOCK: case CTRL_MAILING_FORGET: case CTRL_MAILING_COUNT:
      if (req.protocol < 0 || req.protocol >= MAILING_CHANNELS) {
        return 0;
      }
      table = t->mailing + req.protocol * MAILINGLOCK_ENTRIES, n = MAILINGLOCK_ENTRIES, kind = LOCK_MAILING;
      break;
    default:
      return 0;
  }
  switch (code) {
    case CTRL_USER_LOCK: case CTRL_BOARD_LOCK: case CTRL_BG_LOCK: case CTRL_MAILING_LOCK:
      return LockTableLock(table, n, kind, req.id, req.protocol, now, keepTime);
    case CTRL_USER_UNLOCK: case CTRL_BOARD_UNLOCK: case CTRL_BG_UNLOCK: case CTRL_MAILING_UNLOCK:
      LockTableUnlock(table, n, kind, req.id, req.protocol);
      return 0;
    case CTRL_MAILING_COUNT:
      return LockTableCount(table, n);
    default:
      LockTableForget(table, n, kind, req.id, req.protocol);
      return 0;
  }
}
