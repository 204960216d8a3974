// Connection children: accept, hand the connection to an idle worker or fork a child, and the
// child's life: its sessions until it ends or its alarm ends it. The listening role keeps a table
// of its running children (pid, client address, channel), so that it can cap them, pass them
// connections and reap each one as it ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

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

ChildEntry *FreeEntry() {
  for (int32_t i = 0; i < CHILD_TABLE_SIZE; ++i) {
    if (child_table[i].pid == 0) {
      child_table_top = i + 1 > child_table_top ? i + 1 : child_table_top;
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

// Notes every worker that said it is idle (one byte on its channel) since the last look.
void CollectIdleWorkers(int64_t now) {
  for (ChildEntry *p = TableBegin(); p != TableEnd(); ++p) {
    ChildEntry &e = *p;
    if (e.pid == 0 || e.idle || e.chan < 0) {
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
      if (e.pid != 0 && e.idle && e.chan >= 0 && (best == nullptr || e.idleSince > best->idleSince)) {
        best = &e;
      }
    }
    if (best == nullptr) {
      return 0;
    }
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
    if (sendmsg(best->chan, &msg.m, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof h)) {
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
    int fd = -1;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg.m); c != nullptr; c = CMSG_NXTHDR(&msg.m, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
        std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
      }
    }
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
    if (e.pid != 0 && e.idle && e.chan >= 0 && now - e.idleSince >= WORKER_IDLE_SECONDS) {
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
    n += e.pid != 0 && e.idle && e.chan >= 0 ? 1 : 0;
  }
  return n;
}

void RetireConnectionWorkers() {
  for (ChildEntry *p = TableBegin(); p != TableEnd(); ++p) {
    ChildEntry &e = *p;
    CloseChannel(&e);
  }
}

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
  if (flag != SERVICE_WEB) {
    logtracecount = NextTraceNumber(logtracecount);
  }
  client_sock = TCPSOCK_Listen(sock, client_address);
  if (client_sock < 0) {
    client_sock = -1;
    WriteLog(LOGFNe, 0, "%s", row->accept_failed);
    return;
  }
  ReapConnectionChildren();
  uint32_t addr = 0;
  (void)inet_pton(AF_INET, client_address, &addr);
  const int32_t why = ChildAdmission(child_table, CHILD_TABLE_SIZE, addr, ChildLimit(), MAXCHILDRENPERIP);
  if (why != 0) {
    RefuseConnection(flag, why);
    return;
  }
  if (shv != nullptr) {
    shv->*(row->stamp) = 0;
  }
  if (HandToIdleWorker(addr)) {
    return;
  }
  ChildEntry *slot = FreeEntry();
  int pair[2] = {-1, -1};
  if (slot != nullptr && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    pair[0] = pair[1] = -1;
  }
  // Nothing buffered may be inherited: the child would write it a second time.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    SOCK_Disconnect(&client_sock);
    SOCK_Disconnect(&pair[0]);
    SOCK_Disconnect(&pair[1]);
    WriteLog(LOGFNe, 0, "%s", row->fork_failed);
    return;
  }
  if (pid > 0) {
    if (slot != nullptr) {
      *slot = ChildEntry{static_cast<int32_t>(pid), addr};
      slot->chan = pair[0];
    }
    SOCK_Disconnect(&pair[1]);
    SOCK_Disconnect(&client_sock);
    return;
  }

  // The child. Its attachment of the role's shared-memory block is inherited from the fork.
  // Its own helpers are not waited for: they leave no zombies.
  signal(SIGCHLD, SIG_IGN);
  signal(SIGALRM, row->on_alarm);
  // Every road out through exit() gives the locks back, so that the role need not ask for it.
  (void)atexit(ReleaseOwnLocksIfAny);
  alarm(static_cast<unsigned>(child_alarm_seconds > 0 ? child_alarm_seconds : 1));
  int32_t control = authsock_;
  SOCK_Disconnect(&control);
  authsock = -1;
  for (int32_t *pair_ : {wb, smtp, pop3, imap}) {
    if (pair_ != nullptr) {
      SOCK_Disconnect(&pair_[0]);
      SOCK_Disconnect(&pair_[1]);
    }
  }
  // The role's ends of the other workers' channels: a copy kept here would hide their closing.
  RetireConnectionWorkers();
  SOCK_Disconnect(&pair[0]);
  if (pair[1] >= 0) {
    KeepHeapBetweenSessions();
  }
  srand(static_cast<unsigned>(time(nullptr)) ^ static_cast<unsigned>(getpid()));
  EngineFor(flag)();
  if (pair[1] >= 0) {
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
