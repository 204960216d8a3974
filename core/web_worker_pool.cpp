#include "web_worker_pool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#include "cgi.h"
#include "config.h"
#include "connection_child.h"
#include "connection_handoff.h"
#include "defs.h"
#include "engines.h"
#include "process.h"
#include "sockets.h"
#include "worker_session.h"

namespace {

enum : int32_t { kSlotFree = 0, kSlotIdle = 1, kSlotBusy = 2 };

struct PoolSlot {
  std::atomic<int32_t> state;
  std::atomic<uint32_t> addr;  // the client of a busy worker, network order
  std::atomic<int64_t> idleSince;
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

// The worker's own slot changes. The idle count is changed only by the one who changes the slot
// from or to kSlotIdle, so that it stays the number of idle slots.
void SlotIdle() {
  PoolSlot &s = pool->slot[my_slot];
  s.addr.store(0);
  s.idleSince.store(static_cast<int64_t>(time(nullptr)));
  if (s.state.exchange(kSlotIdle) != kSlotIdle) {
    pool->idle.fetch_add(1);
  }
}

void SlotLeaves(int32_t state, uint32_t addr) {
  PoolSlot &s = pool->slot[my_slot];
  s.addr.store(addr);
  if (s.state.exchange(state) == kSlotIdle && pool->idle.fetch_sub(1) == 1) {
    NoteNoIdleWorker();
  }
}

// Busy workers serving addr, this one included.
int32_t BusyFor(uint32_t addr) {
  int32_t n = 0;
  const int32_t top = pool->top.load();
  for (int32_t i = 0; i < top; ++i) {
    n += pool->slot[i].state.load() == kSlotBusy && pool->slot[i].addr.load() == addr ? 1 : 0;
  }
  return n;
}

int Stopping(pid_t role) { return (shv != nullptr && shv->ms_live != LIVE_RUNNING) || getppid() != role ? 1 : 0; }

// One epoll set of the listener and the worker's channel; -1 on failure. The listener is watched
// exclusively: a new connection wakes one waiting worker, not all of them.
int WatchListener(int listen, int chan) {
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event l {};
  l.events = EPOLLIN | EPOLLEXCLUSIVE;
  l.data.fd = listen;
  struct epoll_event c {};
  c.events = EPOLLIN;
  c.data.fd = chan;
  if (ep >= 0 && (epoll_ctl(ep, EPOLL_CTL_ADD, listen, &l) != 0 || epoll_ctl(ep, EPOLL_CTL_ADD, chan, &c) != 0)) {
    close(ep);
    return -1;
  }
  return ep;
}

// Gives client_sock to the role, which starts a fresh child for it.
void GiveBack() {
  (void)SendConnection(pool_note[1], 0);
  SOCK_Disconnect(&client_sock);
}

// A worker leaving the pool may have been the one woken for a waiting connection, which no other
// worker would then see until the next connection arrives: it takes what waits (after its epoll
// set is closed, so that later connections wake the others) and gives it to the role.
void GiveBackWaiting(int listen, pid_t role) {
  for (int i = 0; i < 8 && !Stopping(role); ++i) {
    client_sock = TCPSOCK_Listen(listen, client_address);
    if (client_sock < 0) {
      break;
    }
    GiveBack();
  }
  client_sock = -1;
}

enum : int { kAccepted = 1, kRetired = 0, kEnded = -1 };

// Waits, idle, for a connection of its own on the listener: kAccepted with client_sock and
// client_address set; kRetired when the role closed the channel or reloaded the settings;
// kEnded when the role stops or is gone.
int AcceptForSelf(int ep, int chan, int listen, pid_t role) {
  SlotIdle();
  for (;;) {
    if (Stopping(role)) {
      return kEnded;
    }
    if (pool->generation.load() != my_generation) {
      return kRetired;
    }
    struct epoll_event ev[2];
    const int n = epoll_wait(ep, ev, 2, 1000);
    if (n < 0 && errno != EINTR) {
      return kEnded;
    }
    if (n == 0) {
      // Idle for a second: what a large mailbox's session left in the heap goes back.
      TrimHeapIfGrown();
    }
    for (int i = 0; i < n; ++i) {
      if (ev[i].data.fd == chan) {
        return kRetired;  // nothing but its closing comes on the channel
      }
    }
    if (n <= 0 || Stopping(role) || pool->generation.load() != my_generation) {
      continue;
    }
    client_sock = TCPSOCK_Listen(listen, client_address);
    if (client_sock < 0) {
      continue;  // another worker, or the role, took it
    }
    uint32_t addr = 0;
    (void)inet_pton(AF_INET, client_address, &addr);
    SlotLeaves(kSlotBusy, addr);
    if (pool->generation.load() != my_generation) {
      GiveBack();  // perhaps made after a reload was answered
      return kRetired;
    }
    if (MAXCHILDRENPERIP > 0 && BusyFor(addr) > MAXCHILDRENPERIP) {
      RefuseConnection(SERVICE_WEB, 2);
      SlotIdle();
      continue;
    }
    if (shv != nullptr) {
      shv->cgi_time = 0;
    }
    return kAccepted;
  }
}

}  // namespace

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
  pool->slot[i].addr.store(addr);
  pool->slot[i].state.store(kSlotBusy);
  return pool->generation.load();
}

void FreeWorkerSlot(int32_t i) {
  if (pool->slot[i].state.exchange(kSlotFree) == kSlotIdle) {
    pool->idle.fetch_sub(1);
  }
}

int64_t WorkerSlotIdleSince(int32_t i) {
  const PoolSlot &s = pool->slot[i];
  return s.state.load() == kSlotIdle ? s.idleSince.load() : -1;
}

int WorkerSlotBusy(int32_t i, uint32_t *addr) {
  const PoolSlot &s = pool->slot[i];
  *addr = s.addr.load();
  return s.state.load() == kSlotBusy ? 1 : 0;
}

int WorkerPoolHasIdle() { return pool != nullptr && pool->idle.load() > 0 ? 1 : 0; }

void MarkWorkerPoolStale() {
  if (pool != nullptr) {
    pool->generation.fetch_add(1);
  }
}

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

void ServeOwnConnections(int chan, int listen, int32_t flag, int32_t slot, uint32_t generation) {
  my_slot = slot;
  my_generation = generation;
  const pid_t role = getppid();
  const int ep = WatchListener(listen, chan);
  int got = kEnded;
  for (int32_t served = 1; ep >= 0 && served < WORKER_SESSIONS && !connection_worker_spent; ++served) {
    EndWorkerSession();
    got = AcceptForSelf(ep, chan, listen, role);
    if (got != kAccepted) {
      break;
    }
    BeginWorkerSession(served);
    EngineFor(flag)();
  }
  SOCK_Disconnect(&client_sock);
  if (ep >= 0) {
    close(ep);
  }
  SlotLeaves(kSlotFree, 0);
  if (got == kRetired) {
    GiveBackWaiting(listen, role);
  }
  close(chan);
}
