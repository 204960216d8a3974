#include "web_worker_pool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <atomic>
#include <ctime>
#include <new>

#include "connection_child.h"
#include "connection_handoff.h"
#include "engines.h"
#include "kept_connection_set.h"
#include "sockets.h"
#include "web_worker_slot.h"

namespace {

// kSlotPassed: idle, but the role took the worker for a connection it is passing it (on its way in
// the worker's channel).
enum : int32_t { kSlotFree = 0, kSlotIdle = 1, kSlotBusy = 2, kSlotPassed = 3 };

struct PoolSlot {
  std::atomic<int32_t> state;
  std::atomic<uint32_t> addr;  // the client of a busy worker, network order
  std::atomic<int64_t> idleSince;
  // The clients of the connections the worker keeps between their requests: they count for the
  // per-address cap as a busy worker does.
  std::atomic<int32_t> keptCount;
  std::atomic<uint32_t> keptAddr[KEPT_CONNECTIONS_MAX];
};

struct WorkerPool {
  std::atomic<int32_t> idle;          // slots in kSlotIdle
  std::atomic<int32_t> top;           // one past the highest slot ever used
  std::atomic<uint32_t> generation;   // one more at each reload of the settings
  PoolSlot slot[CHILD_TABLE_SIZE];
};
static_assert(std::atomic<int32_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "the pool is shared between processes");

// Made by the role at its first web connection (MAP_SHARED: its workers inherit it).
WorkerPool *pool = nullptr;
// The socket pair of the notes workers send the role: a byte when the last idle worker got busy,
// or a connection given back with its address. [0] is the role's end, [1] the workers'.
int pool_note[2] = {-1, -1};
// In a web worker: its slot and the generation of the settings it was forked with.
int32_t my_slot = -1;
uint32_t my_generation = 0;

// Tells the role that no worker waits on the listener any more: it accepts from then on.
void NoteNoIdleWorker() {
  const char b = 0;
  (void)send(pool_note[1], &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Kept connections of addr in slot s.
int32_t KeptFor(const PoolSlot &s, uint32_t addr) {
  int32_t n = 0;
  const int32_t count = s.keptCount.load();
  for (int32_t k = 0; k < count && k < KEPT_CONNECTIONS_MAX; ++k) {
    n += s.keptAddr[k].load() == addr ? 1 : 0;
  }
  return n;
}

// An idle slot serves no client, since now.
void MarkIdleSince(PoolSlot &s) {
  s.addr.store(0);
  s.idleSince.store(static_cast<int64_t>(time(nullptr)));
}

// true when the role had taken the worker for a connection it passes.
bool SlotLeaves(int32_t state, uint32_t addr) {
  PoolSlot &s = pool->slot[my_slot];
  s.addr.store(addr);
  const int32_t was = s.state.exchange(state);
  if (was == kSlotIdle && pool->idle.fetch_sub(1) == 1) {
    NoteNoIdleWorker();
  }
  return was == kSlotPassed;
}

}  // namespace

// ---- the worker's own slot ----

// The idle count is changed only by the one who changes the slot from or to kSlotIdle, so that it
// stays the number of idle slots.
void SlotIdle() {
  PoolSlot &s = pool->slot[my_slot];
  MarkIdleSince(s);
  if (s.state.exchange(kSlotIdle) != kSlotIdle) {
    pool->idle.fetch_add(1);
  }
}

int32_t ClientsOf(uint32_t addr) {
  int32_t n = 0;
  const int32_t top = pool->top.load();
  for (int32_t i = 0; i < top; ++i) {
    const PoolSlot &s = pool->slot[i];
    n += (s.state.load() == kSlotBusy && s.addr.load() == addr ? 1 : 0) + KeptFor(s, addr);
  }
  return n;
}

void PublishKept(const KeptConnectionSet &kept) {
  PoolSlot &s = pool->slot[my_slot];
  const int32_t n = kept.Size();
  for (int32_t i = 0; i < n; ++i) {
    s.keptAddr[i].store(kept.At(i).addr);
  }
  s.keptCount.store(n);
}

void JoinSlot(int32_t slot, uint32_t generation) {
  my_slot = slot;
  my_generation = generation;
}

bool SlotBusy(uint32_t addr) { return SlotLeaves(kSlotBusy, addr); }

bool SlotFree() { return SlotLeaves(kSlotFree, 0); }

void SlotClientKept() { pool->slot[my_slot].addr.store(0); }

void SlotIdleAgain() {
  PoolSlot &s = pool->slot[my_slot];
  int32_t busy = kSlotBusy;
  // Looked at first: the answers of kept connections pass here, and a store would contend.
  if (s.state.load() == kSlotBusy && s.state.compare_exchange_strong(busy, kSlotIdle)) {
    MarkIdleSince(s);
    pool->idle.fetch_add(1);
  }
}

bool SettingsReloaded() { return pool->generation.load() != my_generation; }

void GiveBack() {
  (void)SendConnection(pool_note[1], 0);
  SOCK_Disconnect(&client_sock);
}

int OpenWorkerPool(int32_t sock) {
  if (pool == nullptr) {
    void *m = mmap(nullptr, sizeof(WorkerPool), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
      return 0;
    }
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pool_note) != 0) {
      pool_note[0] = pool_note[1] = -1;
      (void)munmap(m, sizeof(WorkerPool));
      return 0;
    }
    pool = new (m) WorkerPool();
  }
  const int flags = fcntl(sock, F_GETFL, 0);
  return flags >= 0 && ((flags & O_NONBLOCK) != 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0) ? 1 : 0;
}

bool WorkerPoolOpen() { return pool != nullptr; }

void NoteWorkerPoolTop(int32_t top) {
  if (pool != nullptr && pool->top.load() < top) {
    pool->top.store(top);
  }
}

uint32_t TakeWorkerSlot(int32_t i, uint32_t addr) {
  pool->slot[i].keptCount.store(0);
  pool->slot[i].addr.store(addr);
  pool->slot[i].state.store(kSlotBusy);
  return pool->generation.load();
}

void FreeWorkerSlot(int32_t i) {
  // A worker that died keeping connections no longer holds its clients' shares.
  pool->slot[i].keptCount.store(0);
  if (pool->slot[i].state.exchange(kSlotFree) == kSlotIdle) {
    pool->idle.fetch_sub(1);
  }
}

int64_t WorkerSlotIdleSince(int32_t i) {
  const PoolSlot &s = pool->slot[i];
  return s.state.load() == kSlotIdle ? s.idleSince.load() : -1;
}

int32_t WorkerSlotKept(int32_t i) { return pool->slot[i].keptCount.load(); }

int32_t KeptConnectionsOf(uint32_t addr) {
  int32_t n = 0;
  const int32_t top = pool != nullptr ? pool->top.load() : 0;
  for (int32_t i = 0; i < top; ++i) {
    n += KeptFor(pool->slot[i], addr);
  }
  return n;
}

int PassToIdleWorker(int32_t i, int chan) {
  // Taken from idle in one step: a worker that goes busy afterwards knows a connection is coming.
  int32_t idle = kSlotIdle;
  if (!pool->slot[i].state.compare_exchange_strong(idle, kSlotPassed)) {
    return 0;
  }
  pool->idle.fetch_sub(1);
  return SendConnection(chan, MSG_DONTWAIT) ? 1 : -1;
}

int WorkerSlotBusy(int32_t i, uint32_t *addr) {
  const PoolSlot &s = pool->slot[i];
  *addr = s.addr.load();
  return s.state.load() == kSlotBusy ? 1 : 0;
}

int WorkerPoolHasIdle() {
  if (pool == nullptr || pool->idle.load() <= 0) {
    return 0;
  }
  // The count is a wake-up hint: a worker killed between its slot change and the count's would
  // leave it too high for good, and with no worker left the listener would go unwatched. The slots
  // themselves say whether one waits.
  const int32_t top = pool->top.load();
  for (int32_t i = 0; i < top; ++i) {
    if (pool->slot[i].state.load() == kSlotIdle) {
      return 1;
    }
  }
  return 0;
}

void MarkWorkerPoolStale() {
  if (pool != nullptr) {
    pool->generation.fetch_add(1);
  }
}

uint32_t WorkerPoolGeneration() { return pool != nullptr ? pool->generation.load() : 0; }

int32_t WorkerPoolNotesFd() { return pool != nullptr ? pool_note[0] : -1; }

int ReadWorkerPoolNote() {
  int32_t trace = 0;  // a web connection carries none
  switch (ReceiveConnection(pool_note[0], MSG_DONTWAIT, &trace)) {
    case kHandoffConnection: return 1;
    case kHandoffOther: return 0;
    default: return -1;
  }
}

void LeaveRoleEndOfWorkerPool() { SOCK_Disconnect(&pool_note[0]); }
