// Connection children: accept, hand the connection to an idle worker or fork a child, and the
// child's life: its sessions until it ends or its alarm ends it. The listening role keeps a table
// of its running children (pid, client address, channel), so that it can cap them, pass them
// connections and reap each one as it ends. Web workers accept for themselves (web_worker_pool).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cgi.h"
#include "config.h"
#include "connection_child.h"
#include "connection_handoff.h"
#include "control_client.h"
#include "defs.h"
#include "engines.h"
#include "log.h"
#include "prelogin_slots.h"
#include "process.h"
#include "session_object.h"
#include "sockets.h"
#include "web_worker_loop.h"
#include "web_worker_pool.h"
#include "wire.h"
#include "worker_session.h"

int32_t child_alarm_seconds = CHILD_LIFETIME;
int32_t connection_worker_spent = 0;

namespace {

ChildEntry child_table[CHILD_TABLE_SIZE];
// One past the highest entry ever taken: the table's walks stop there, since entries above it
// were never used.
int32_t child_table_top = 0;

int32_t ChildLimit() { return MAXCHILDREN > 0 && MAXCHILDREN < CHILD_TABLE_SIZE ? MAXCHILDREN : CHILD_TABLE_SIZE; }

ChildEntry *FreeEntry() {
  for (int32_t i = 0; i < CHILD_TABLE_SIZE; ++i) {
    if (child_table[i].pid == 0) {
      child_table_top = i + 1 > child_table_top ? i + 1 : child_table_top;
      NoteWorkerPoolTop(child_table_top);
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
      e.yielding = 0;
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
    // Live from now on, before the worker may note anything of its own.
    NoteConnectionAccepted(static_cast<int32_t>(best - child_table));
    if (SendConnection(best->chan, MSG_DONTWAIT)) {
      best->idle = 0;
      best->addr = addr;
      SOCK_Disconnect(&client_sock);
      return 1;
    }
    CloseChannel(best);  // a worker that cannot take it is ending: it is reaped as usual
  }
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
      // idle worker stays small.
      ReleaseIdleSessionMemory();
      TrimHeapIfGrown();
    }
    if (ready <= 0) {
      continue;
    }
    return ReceiveConnection(chan, 0, &logtracecount) == kHandoffConnection ? 1 : 0;
  }
}

// The worker's later sessions: after each it says it is idle and waits for the next connection,
// up to WORKER_SESSIONS in all. A worker outlives changes the console saves to the settings
// record: each further connection starts from the record on disk.
void ServeFurtherConnections(int chan, int32_t flag) {
  const pid_t role = getppid();
  for (int32_t served = 1; served < WORKER_SESSIONS && !connection_worker_spent; ++served) {
    EndWorkerSession();
    const char idle = 1;
    if (send(chan, &idle, 1, MSG_NOSIGNAL) != 1 || !AwaitConnection(chan, role)) {
      break;
    }
    BeginWorkerSession(served);
    EngineFor(flag)();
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

// keep: a connection a web worker gave back, which the new worker keeps until its next request.
void StartChild(const ServiceRow &row, bool pooled, bool keep = false);

// Passes a connection a worker gave back to an idle worker forked with the settings of now (one
// forked before a reload retires and would give it back again); 1 when one took it.
int PassToIdlePooledWorker() {
  for (ChildEntry *p = TableBegin(); p != TableEnd(); ++p) {
    if (!p->pooled || p->chan < 0 || p->generation != WorkerPoolGeneration()) {
      continue;
    }
    const int passed = PassToIdleWorker(static_cast<int32_t>(p - child_table), p->chan);
    if (passed > 0) {
      SOCK_Disconnect(&client_sock);
      return 1;
    }
    if (passed < 0) {
      CloseChannel(p);  // a worker that cannot take it is ending: it is reaped as usual
    }
  }
  return 0;
}

}  // namespace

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
          FreeWorkerSlot(static_cast<int32_t>(p - child_table));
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
      const int64_t since = WorkerSlotIdleSince(static_cast<int32_t>(p - child_table));
      if (since >= 0 && now - since >= WORKER_IDLE_SECONDS && WorkerSlotKept(static_cast<int32_t>(p - child_table)) == 0) {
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
      n += e.chan >= 0 && WorkerSlotIdleSince(static_cast<int32_t>(p - child_table)) >= 0 ? 1 : 0;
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
  MarkWorkerPoolStale();
}

int32_t ConnectionWorkerNotesFd() { return WorkerPoolNotesFd(); }

void ServeConnectionWorkerNotes() {
  if (!WorkerPoolOpen()) {
    return;
  }
  for (;;) {
    const int got = ReadWorkerPoolNote();
    if (got < 0) {
      return;
    }
    if (got == 0) {
      continue;  // the last idle worker got busy: the caller looks at the count
    }
    const ServiceRow *row = FindService(listener_args.flag);
    if (row == nullptr) {
      SOCK_Disconnect(&client_sock);
      continue;
    }
    if (!PassToIdlePooledWorker()) {
      StartChild(*row, true, true);
    }
  }
}

int ConnectionListenerWanted() { return WorkerPoolHasIdle() ? 0 : 1; }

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
      p->idle = WorkerSlotBusy(static_cast<int32_t>(p - child_table), &p->addr) ? 0 : 1;
    }
  }
}

// What ChildAdmission says of a new connection of addr.
int32_t Admission(uint32_t addr, bool pooled) {
  return ChildAdmission(child_table, CHILD_TABLE_SIZE, addr, ChildLimit(), MAXCHILDRENPERIP,
                        pooled ? KeptConnectionsOf(addr) : 0);
}

// Notes where each connection child's session is, as the children noted it (prelogin_slots.h):
// ended sessions no longer count, and the caps rank those that may give way.
void SyncSessionStages() {
  for (ChildEntry *p = TableBegin(); p != TableEnd(); ++p) {
    if (p->pid != 0 && !p->pooled) {
      p->stage = PreLoginStage(static_cast<int32_t>(p - child_table), &p->acceptedAt);
    }
  }
}

// At a cap (why, as ChildAdmission says), connections not logged in long after they were accepted
// give their places to the new one of addr (PreLoginYielder), until it is admitted or none is
// left; what ChildAdmission then says. At the address's own cap only its own connections help it.
int32_t MakeRoomBeforeLogin(uint32_t addr, int32_t why) {
  const int64_t now = PreLoginClockMs();
  while (why != 0) {
    const int sameAddr = ChildAdmission(child_table, CHILD_TABLE_SIZE, addr, 0, MAXCHILDRENPERIP) == 2 ? 1 : 0;
    const int32_t i = PreLoginYielder(child_table, child_table_top, addr, sameAddr, now);
    if (i < 0) {
      break;
    }
    ChildEntry &e = child_table[i];
    AskPreLoginYield(e.pid);
    e.yielding = 1;
    char ip[INET_ADDRSTRLEN] = "";
    (void)inet_ntop(AF_INET, &e.addr, ip, sizeof ip);
    WriteLog(LOGFNe, 0, "System: Connection from %s closed before its login for a new client.\n", ip);
    why = Admission(addr, false);
  }
  return why;
}

// Serves the accepted client_sock: refused at a cap, passed to an idle worker, or in a new child.
// pooled: a web connection, whose child joins the worker pool.
void StartChild(const ServiceRow &row, bool pooled, bool keep) {
  const int32_t flag = row.service;
  ReapConnectionChildren();
  if (pooled) {
    SyncPooledEntries();
  } else {
    SyncSessionStages();
  }
  uint32_t addr = 0;
  (void)inet_pton(AF_INET, client_address, &addr);
  // A connection a worker gave back was admitted when it came: it is not refused now, between its
  // requests.
  int32_t why = keep ? 0 : Admission(addr, pooled);
  if (why != 0 && !pooled) {
    why = MakeRoomBeforeLogin(addr, why);
  }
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
  const uint32_t generation = joins ? TakeWorkerSlot(index, addr) : 0;
  const bool yields = flag != SERVICE_WEB && OpenPreLoginSlots();
  if (yields) {
    NoteConnectionAccepted(index);
  }
  // Nothing buffered may be inherited: the child would write it a second time.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    if (joins) {
      FreeWorkerSlot(index);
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
      slot->generation = generation;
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
  LeaveRoleEndOfWorkerPool();
  // The role's ends of the other workers' channels: a copy kept here would hide their closing.
  RetireConnectionWorkers();
  SOCK_Disconnect(&pair[0]);
  if (pair[1] >= 0) {
    KeepHeapBetweenSessions();
  }
  srand(static_cast<unsigned>(time(nullptr)) ^ static_cast<unsigned>(getpid()));
  if (yields) {
    ArmPreLoginYield(index, ServiceUnavailableReply(flag));
  }
  if (joins) {
    JoinWorkerPool(pair[1], listen, index, generation);
  }
  // A new connection too waits among the kept ones until its head is whole: a slow head must not
  // hold the new worker in a session.
  if (joins && !keep) {
    const int on = 1;
    (void)setsockopt(client_sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  if (joins && KeepConnection(client_sock, client_address, logtracecount)) {
    client_sock = -1;
  } else {
    EngineFor(flag)();
  }
  if (joins) {
    ServeOwnConnections(flag);
  } else if (pair[1] >= 0) {
    ServeFurtherConnections(pair[1], flag);
  }
  NoteConnectionEnded();
  SOCK_Disconnect(&client_sock);
  std::fflush(nullptr);
  ReleaseOwnLocksIfAny();
  if (shv != nullptr) {
    shmdt(shv);
  }
  _exit(0);
}

}  // namespace
