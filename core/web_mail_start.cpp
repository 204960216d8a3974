// Connection children: accept, hand the connection to an idle worker or fork a child, and the
// child's life: its sessions until it ends or its alarm ends it. The listening role keeps a table
// of its running children (pid, client address, channel), so that it can cap them, pass them
// connections and reap each one as it ends. Web workers accept for themselves (the worker pool
// below).
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cgi.h"
#include "config.h"
#include "connection_child.h"
#include "control_client.h"
#include "defs.h"
#include "engines.h"
#include "log.h"
#include "process.h"
#include "settings_record.h"
#include "sockets.h"
#include "wire.h"

int32_t child_alarm_seconds = CHILD_LIFETIME;
int32_t connection_worker_spent = 0;

namespace {

ChildEntry child_table[CHILD_TABLE_SIZE];
// One past the highest entry ever taken: the table's walks stop there, since entries above it
// were never used.
int32_t child_table_top = 0;

int32_t ChildLimit() { return MAXCHILDREN > 0 && MAXCHILDREN < CHILD_TABLE_SIZE ? MAXCHILDREN : CHILD_TABLE_SIZE; }

// ---- the web worker pool ----
// A web worker between connections waits on the role's listener itself, so that a new
// connection costs one wake-up (the worker's) rather than two (the role's, then the worker's it
// passes the connection to) and no trip through the role. What the role must still know of
// those workers lives in memory it shares with them (one slot per entry of its table): whether
// each is idle or busy and with which client address (the per-address cap), how many are idle
// (the role accepts, and forks a new worker, only while none is), and the settings generation
// (no worker serves a connection made after a reload with the settings of its fork).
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

// 1 when the pool can be used for the listener sock (made non-blocking: the role and every idle
// worker may try to accept the same connection).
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

// The role frees the slot of an ended worker (which may have died idle).
void FreeSlot(int32_t i) {
  if (pool->slot[i].state.exchange(kSlotFree) == kSlotIdle) {
    pool->idle.fetch_sub(1);
  }
}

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

ChildEntry *FreeEntry() {
  for (int32_t i = 0; i < CHILD_TABLE_SIZE; ++i) {
    if (child_table[i].pid == 0) {
      child_table_top = i + 1 > child_table_top ? i + 1 : child_table_top;
      if (pool != nullptr && pool->top.load() < child_table_top) {
        pool->top.store(child_table_top);
      }
      return &child_table[i];
    }
  }
  return nullptr;
}

// The entries that may be in use.
ChildEntry *TableBegin() { return child_table; }
ChildEntry *TableEnd() { return child_table + child_table_top; }

void CloseChannel(ChildEntry *e) {
  if (e->chan >= 0) {
    close(e->chan);
    e->chan = -1;
  }
}

// What the role passes a worker with the connection's socket.
struct Handoff {
  int32_t trace;
  char address[64];
};

// The one message of a hand-off: the Handoff record and room for one descriptor.
struct HandoffMessage {
  struct iovec iov;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr m {};
  explicit HandoffMessage(Handoff *h) : iov{h, sizeof *h} {
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
  }
  HandoffMessage(const HandoffMessage &) = delete;
  HandoffMessage &operator=(const HandoffMessage &) = delete;
};

// The descriptor a received message carries; -1 when none.
int CarriedDescriptor(HandoffMessage *msg) {
  int fd = -1;
  for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg->m); c != nullptr; c = CMSG_NXTHDR(&msg->m, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    }
  }
  return fd;
}

// Sends client_sock with its address (and trace number) over chan; 1 when sent.
int SendConnection(int chan, int flags) {
  Handoff h{};
  h.trace = logtracecount;
  std::snprintf(h.address, sizeof h.address, "%s", client_address);
  HandoffMessage msg(&h);
  struct cmsghdr *c = CMSG_FIRSTHDR(&msg.m);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  const int fd = client_sock;
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  return sendmsg(chan, &msg.m, flags | MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof h) ? 1 : 0;
}

// Notes every worker that said it is idle (one byte on its channel) since the last look.
void CollectIdleWorkers(int64_t now) {
  for (ChildEntry *p = TableBegin(); p != TableEnd(); ++p) {
    ChildEntry &e = *p;
    if (e.pid == 0 || e.idle || e.chan < 0 || e.pooled) {
      continue;
    }
    char b;
    const ssize_t n = recv(e.chan, &b, 1, MSG_DONTWAIT);
    if (n == 1) {
      e.idle = 1;
      e.addr = 0;
      e.idleSince = now;
    } else if (n == 0) {
      CloseChannel(&e);  // the worker is ending
    }
  }
}

// Passes the accepted connection to the idle worker that rested least (the others may retire);
// 1 when one took it.
int HandToIdleWorker(uint32_t addr) {
  for (;;) {
    ChildEntry *best = nullptr;
    for (ChildEntry *p = TableBegin(); p != TableEnd(); ++p) {
    ChildEntry &e = *p;
      if (e.pid != 0 && e.idle && e.chan >= 0 && !e.pooled && (best == nullptr || e.idleSince > best->idleSince)) {
        best = &e;
      }
    }
    if (best == nullptr) {
      return 0;
    }
    if (SendConnection(best->chan, MSG_DONTWAIT)) {
      best->idle = 0;
      best->addr = addr;
      SOCK_Disconnect(&client_sock);
      return 1;
    }
    CloseChannel(best);  // a worker that cannot take it is ending: it is reaped as usual
  }
}

// Answers a connection that gets no child and closes it; the role never waits on its peer.
void RefuseConnection(int32_t service, int32_t why) {
  const int flags = fcntl(client_sock, F_GETFL, 0);
  if (flags >= 0) {
    (void)fcntl(client_sock, F_SETFL, flags | O_NONBLOCK);
  }
  const char *reply = ServiceUnavailableReply(service);
  (void)send(client_sock, reply, std::strlen(reply), MSG_NOSIGNAL);
  WriteLog(LOGFNe, 0, "System: Connection from %s refused: %s.\n", client_address,
           why == 1 ? "too many children" : "too many children for the address");
  SOCK_Disconnect(&client_sock);
}

struct ServiceRow {
  int32_t service;
  int32_t SHV::*stamp;
  void (*on_alarm)(int);
  const char *accept_failed;
  const char *fork_failed;
};

const ServiceRow kServices[] = {
    {SERVICE_WEB, &SHV::cgi_time, exit_child, "System: Child CGI port branch fault.\n",
     "System: Child CGI process branch fault.\n"},
    {SERVICE_IMAP, &SHV::imap_time, exit_child2, "System: Child IMAP port branch fault.\n",
     "System: Child IMAP process branch fault.\n"},
    {SERVICE_POP3, &SHV::pop3_time, exit_child2, "System: Child POP3 port branch fault.\n",
     "System: Child POP3 process branch fault.\n"},
    {SERVICE_SMTP, &SHV::smtp_time, exit_child2, "System: Child SMTP port branch fault.\n",
     "System: Child SMTP process branch fault.\n"},
};

const ServiceRow *FindService(int32_t service) {
  for (const auto &row : kServices) {
    if (row.service == service) {
      return &row;
    }
  }
  return nullptr;
}

// Ends a child whose alarm fired. Should the logging itself hang (the alarm may interrupt the
// allocator), the default action of a second alarm still ends the process.
[[noreturn]] void EndTimedOutChild(const char *text) {
  signal(SIGALRM, SIG_DFL);
  alarm(5);
  // Lines a session held for its turn go out first, then this one, unheld.
  LogHold(0);
  WriteLog(LOGFNe, 0, "%s", text);
  std::fflush(nullptr);
  if (shv != nullptr) {
    shmdt(shv);
  }
  _exit(1);
}

// Heap an idle worker keeps beyond what it uses.
constexpr size_t kWorkerHeapKeep = 128 * 1024;

// A worker that serves one connection after another keeps what a session freed for the next one:
// a large mailbox's index (megabytes) then costs no fresh pages, page faults and unmapping per
// page. Blocks below this size come from the heap, and free() never gives its top back; the
// worker does that itself once it has been idle for a moment (AwaitConnection).
constexpr int kWorkerHeapBlockMax = 32 * 1024 * 1024;

void KeepHeapBetweenSessions() {
  (void)mallopt(M_MMAP_THRESHOLD, kWorkerHeapBlockMax);
  (void)mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

// The top of the heap after the last trim (null before the first).
char *trimmed_top = nullptr;

void TrimHeapIfGrown() {
  char *top = static_cast<char *>(sbrk(0));
  if (trimmed_top != nullptr && top <= trimmed_top + kWorkerHeapKeep) {
    return;
  }
  (void)malloc_trim(kWorkerHeapKeep);
  trimmed_top = static_cast<char *>(sbrk(0));
}

// Waits for the role's next connection: 1 with client_sock, client_address and logtracecount
// set; 0 when the channel closed (the role retired this worker or ended) or the role stops.
int AwaitConnection(int chan, pid_t role) {
  for (;;) {
    if ((shv != nullptr && shv->ms_live != LIVE_RUNNING) || getppid() != role) {
      return 0;
    }
    struct pollfd p = {chan, POLLIN, 0};
    const int ready = poll(&p, 1, 1000);
    if (ready < 0 && errno != EINTR) {
      return 0;
    }
    if (ready == 0) {
      // Idle for a second: what a large mailbox's session left in the heap goes back, so that an
      // idle worker stays small; a heap that did not grow since the last trim holds nothing new.
      TrimHeapIfGrown();
    }
    if (ready <= 0) {
      continue;
    }
    Handoff h{};
    HandoffMessage msg(&h);
    const ssize_t n = recvmsg(chan, &msg.m, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    const int fd = CarriedDescriptor(&msg);
    if (n != static_cast<ssize_t>(sizeof h) || fd < 0) {
      if (fd >= 0) {
        close(fd);
      }
      return 0;
    }
    client_sock = fd;
    h.address[sizeof h.address - 1] = '\0';
    std::snprintf(client_address, sizeof client_address, "%s", h.address);
    logtracecount = h.trace;
    return 1;
  }
}

// The worker's later sessions: after each it says it is idle and waits for the next connection,
// up to WORKER_SESSIONS in all. A worker outlives changes the console saves to the settings
// record: each further connection starts from the record on disk.
void ServeFurtherConnections(int chan, int32_t flag) {
  const pid_t role = getppid();
  for (int32_t served = 1; served < WORKER_SESSIONS && !connection_worker_spent; ++served) {
    alarm(0);
    SOCK_Disconnect(&client_sock);
    std::fflush(nullptr);
    // A lock its session left behind would block the account until this process ends.
    ReleaseOwnLocksIfAny();
    const char idle = 1;
    if (send(chan, &idle, 1, MSG_NOSIGNAL) != 1 || !AwaitConnection(chan, role)) {
      break;
    }
    alarm(static_cast<unsigned>(child_alarm_seconds > 0 ? child_alarm_seconds : 1));
    srand(static_cast<unsigned>(time(nullptr)) ^ static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(served));
    RefreshSettingsIfChanged();
    EngineFor(flag)();
  }
  close(chan);
}

// ---- a web worker's own accepts ----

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

// The later sessions of a web worker, each on a connection it accepted itself, up to
// WORKER_SESSIONS in all.
void ServeOwnConnections(int chan, int listen, int32_t flag) {
  const pid_t role = getppid();
  const int ep = WatchListener(listen, chan);
  int got = kEnded;
  for (int32_t served = 1; ep >= 0 && served < WORKER_SESSIONS && !connection_worker_spent; ++served) {
    alarm(0);
    SOCK_Disconnect(&client_sock);
    std::fflush(nullptr);
    // A lock its session left behind would block the account until this process ends.
    ReleaseOwnLocksIfAny();
    got = AcceptForSelf(ep, chan, listen, role);
    if (got != kAccepted) {
      break;
    }
    alarm(static_cast<unsigned>(child_alarm_seconds > 0 ? child_alarm_seconds : 1));
    srand(static_cast<unsigned>(time(nullptr)) ^ static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(served));
    RefreshSettingsIfChanged();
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

// What WebMailStart was called with: a connection given back is started as one it accepted.
struct ListenerArgs {
  int32_t sock;
  int32_t authsock;
  int32_t *wb, *smtp, *pop3, *imap;
  int32_t flag;
};
ListenerArgs listener_args{-1, -1, nullptr, nullptr, nullptr, nullptr, 0};

void StartChild(const ServiceRow &row, bool pooled);

}  // namespace

int32_t ChildAdmission(const ChildEntry *table, int32_t size, uint32_t addr, int32_t maxAll, int32_t maxPerAddr) {
  int32_t all = 0;
  int32_t same = 0;
  for (int32_t i = 0; i < size; ++i) {
    if (table[i].pid != 0 && !table[i].idle) {
      ++all;
      same += table[i].addr == addr ? 1 : 0;
    }
  }
  if (all >= size || (maxAll > 0 && all >= maxAll)) {
    return 1;
  }
  return maxPerAddr > 0 && same >= maxPerAddr ? 2 : 0;
}

const char *ServiceUnavailableReply(int32_t service) {
  switch (service) {
    case SERVICE_SMTP: return "421 Service not available, closing transmission channel\r\n";
    case SERVICE_POP3: return "-ERR Service not available\r\n";
    case SERVICE_IMAP: return "* BYE Service not available\r\n";
    default: return "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
}

// A child that died holding a user lock must not keep the account blocked for the lock's life.
// A child that ended by its own normal road (status 0) gave its locks back itself; any other end
// may have left one.
void OnConnectionChildEnded(int32_t pid, int status) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    (void)ReleaseLocksOf(pid);
  }
}

void ReapConnectionChildren() {
  pid_t pid;
  int status = 0;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    for (ChildEntry *p = TableBegin(); p != TableEnd(); ++p) {
      ChildEntry &e = *p;
      if (e.pid == static_cast<int32_t>(pid)) {
        CloseChannel(&e);
        if (e.pooled) {
          FreeSlot(static_cast<int32_t>(p - child_table));
        }
        e = ChildEntry{0, 0};
        break;
      }
    }
    OnConnectionChildEnded(static_cast<int32_t>(pid), status);
  }
  const int64_t now = static_cast<int64_t>(time(nullptr));
  CollectIdleWorkers(now);
  for (ChildEntry *p = TableBegin(); p != TableEnd(); ++p) {
    ChildEntry &e = *p;
    if (e.pooled && e.chan >= 0) {
      const PoolSlot &s = pool->slot[p - child_table];
      if (s.state.load() == kSlotIdle && now - s.idleSince.load() >= WORKER_IDLE_SECONDS) {
        CloseChannel(&e);
      }
    } else if (e.pid != 0 && e.idle && e.chan >= 0 && now - e.idleSince >= WORKER_IDLE_SECONDS) {
      CloseChannel(&e);
    }
  }
}

int32_t ConnectionWorkersWait(int32_t waitMs) {
  for (const ChildEntry *p = TableBegin(); p != TableEnd(); ++p) {
    if (p->pid != 0) {
      return waitMs > 1000 ? 1000 : waitMs;
    }
  }
  return waitMs;
}

int32_t IdleConnectionWorkers() {
  CollectIdleWorkers(static_cast<int64_t>(time(nullptr)));
  int32_t n = 0;
  for (const ChildEntry *p = TableBegin(); p != TableEnd(); ++p) {
    const ChildEntry &e = *p;
    if (e.pooled) {
      n += e.chan >= 0 && pool->slot[p - child_table].state.load() == kSlotIdle ? 1 : 0;
    } else {
      n += e.pid != 0 && e.idle && e.chan >= 0 ? 1 : 0;
    }
  }
  return n;
}

void RetireConnectionWorkers() {
  for (ChildEntry *p = TableBegin(); p != TableEnd(); ++p) {
    ChildEntry &e = *p;
    CloseChannel(&e);
  }
}

void MarkConnectionWorkersStale() {
  if (pool != nullptr) {
    pool->generation.fetch_add(1);
  }
}

int32_t ConnectionWorkerNotesFd() { return pool != nullptr ? pool_note[0] : -1; }

void ServeConnectionWorkerNotes() {
  if (pool == nullptr) {
    return;
  }
  for (;;) {
    Handoff h{};
    HandoffMessage msg(&h);
    const ssize_t n = recvmsg(pool_note[0], &msg.m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    const int fd = CarriedDescriptor(&msg);
    if (fd < 0) {
      continue;  // the last idle worker got busy: the caller looks at the count
    }
    if (n != static_cast<ssize_t>(sizeof h)) {
      close(fd);
      continue;
    }
    client_sock = fd;
    h.address[sizeof h.address - 1] = '\0';
    std::snprintf(client_address, sizeof client_address, "%s", h.address);
    const ServiceRow *row = FindService(listener_args.flag);
    if (row == nullptr) {
      SOCK_Disconnect(&client_sock);
      continue;
    }
    StartChild(*row, true);
  }
}

int ConnectionListenerWanted() { return pool == nullptr || pool->idle.load() <= 0 ? 1 : 0; }

int32_t NextTraceNumber(int32_t current) {
  if (current == INT32_MAX) {
    return 1;
  }
  const int32_t next = current + 1;
  return next < 0 ? 1 : next;
}

void exit_child(int) { EndTimedOutChild("System: HTTP process timeout.\n"); }

void exit_child2(int) { EndTimedOutChild("System: SMTP/POP3 process timeout.\n"); }

int32_t GetFreeBranchIndex(int32_t flag) {
  if (flag < 0 || flag >= 5) {
    return -1;
  }
  const int32_t slots = flag == 1 ? 64 : 32;
  for (int32_t i = 0; i < slots; ++i) {
    if (branches[flag][i] == 0) {
      return i;
    }
  }
  return -1;
}

void WebMailStart(int32_t sock, int32_t authsock_, int32_t *wb, int32_t *smtp, int32_t *pop3, int32_t *imap,
                  int32_t flag) {
  const ServiceRow *row = FindService(flag);
  if (row == nullptr) {
    int32_t c = TCPSOCK_Listen(sock, nullptr);
    SOCK_Disconnect(&c);
    return;
  }
  listener_args = ListenerArgs{sock, authsock_, wb, smtp, pop3, imap, flag};
  const bool pooled = flag == SERVICE_WEB && OpenWorkerPool(sock);
  if (flag != SERVICE_WEB) {
    logtracecount = NextTraceNumber(logtracecount);
  }
  client_sock = TCPSOCK_Listen(sock, client_address);
  if (client_sock < 0) {
    const int err = errno;
    client_sock = -1;
    // A web worker may have taken it first.
    if (!pooled || (err != EAGAIN && err != EWOULDBLOCK)) {
      WriteLog(LOGFNe, 0, "%s", row->accept_failed);
    }
    return;
  }
  StartChild(*row, pooled);
}

namespace {

// Notes the busy web workers of the table as the shared slots have them, for ChildAdmission.
void SyncPooledEntries() {
  for (ChildEntry *p = TableBegin(); p != TableEnd(); ++p) {
    if (p->pid != 0 && p->pooled) {
      const PoolSlot &s = pool->slot[p - child_table];
      p->idle = s.state.load() == kSlotBusy ? 0 : 1;
      p->addr = s.addr.load();
    }
  }
}

// Serves the accepted client_sock: refused at a cap, passed to an idle worker, or in a new child.
// pooled: a web connection, whose child joins the worker pool.
void StartChild(const ServiceRow &row, bool pooled) {
  const int32_t flag = row.service;
  ReapConnectionChildren();
  if (pooled) {
    SyncPooledEntries();
  }
  uint32_t addr = 0;
  (void)inet_pton(AF_INET, client_address, &addr);
  const int32_t why = ChildAdmission(child_table, CHILD_TABLE_SIZE, addr, ChildLimit(), MAXCHILDRENPERIP);
  if (why != 0) {
    RefuseConnection(flag, why);
    return;
  }
  if (shv != nullptr) {
    shv->*(row.stamp) = 0;
  }
  if (!pooled && HandToIdleWorker(addr)) {
    return;
  }
  ChildEntry *slot = FreeEntry();
  int pair[2] = {-1, -1};
  if (slot != nullptr && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    pair[0] = pair[1] = -1;
  }
  // The new child counts as busy with its client before it runs.
  const int32_t index = slot != nullptr ? static_cast<int32_t>(slot - child_table) : -1;
  const bool joins = pooled && pair[0] >= 0;
  if (joins) {
    pool->slot[index].addr.store(addr);
    pool->slot[index].state.store(kSlotBusy);
  }
  const uint32_t generation = joins ? pool->generation.load() : 0;
  // Nothing buffered may be inherited: the child would write it a second time.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    if (joins) {
      pool->slot[index].state.store(kSlotFree);
    }
    SOCK_Disconnect(&client_sock);
    SOCK_Disconnect(&pair[0]);
    SOCK_Disconnect(&pair[1]);
    WriteLog(LOGFNe, 0, "%s", row.fork_failed);
    return;
  }
  if (pid > 0) {
    if (slot != nullptr) {
      *slot = ChildEntry{static_cast<int32_t>(pid), addr};
      slot->chan = pair[0];
      slot->pooled = joins ? 1 : 0;
    }
    SOCK_Disconnect(&pair[1]);
    SOCK_Disconnect(&client_sock);
    return;
  }

  // The child. Its attachment of the role's shared-memory block is inherited from the fork.
  // Its own helpers are not waited for: they leave no zombies.
  signal(SIGCHLD, SIG_IGN);
  signal(SIGALRM, row.on_alarm);
  // Every road out through exit() gives the locks back, so that the role need not ask for it.
  (void)atexit(ReleaseOwnLocksIfAny);
  alarm(static_cast<unsigned>(child_alarm_seconds > 0 ? child_alarm_seconds : 1));
  int32_t control = listener_args.authsock;
  SOCK_Disconnect(&control);
  authsock = -1;
  // A web worker keeps the listener it accepts from; the role's other sockets go.
  const int32_t listen = joins ? listener_args.sock : -1;
  for (int32_t *pair_ : {listener_args.wb, listener_args.smtp, listener_args.pop3, listener_args.imap}) {
    for (int k = 0; pair_ != nullptr && k < 2; ++k) {
      if (pair_[k] == listen) {
        pair_[k] = -1;
      } else {
        SOCK_Disconnect(&pair_[k]);
      }
    }
  }
  SOCK_Disconnect(&pool_note[0]);
  // The role's ends of the other workers' channels: a copy kept here would hide their closing.
  RetireConnectionWorkers();
  SOCK_Disconnect(&pair[0]);
  if (pair[1] >= 0) {
    KeepHeapBetweenSessions();
  }
  my_slot = index;
  my_generation = generation;
  srand(static_cast<unsigned>(time(nullptr)) ^ static_cast<unsigned>(getpid()));
  EngineFor(flag)();
  if (joins) {
    ServeOwnConnections(pair[1], listen, flag);
  } else if (pair[1] >= 0) {
    ServeFurtherConnections(pair[1], flag);
  }
  SOCK_Disconnect(&client_sock);
  std::fflush(nullptr);
  ReleaseOwnLocksIfAny();
  if (shv != nullptr) {
    shmdt(shv);
  }
  _exit(0);
}

}  // namespace
