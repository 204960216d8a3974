// A web worker's life in the pool: between sessions it waits, idle, for a connection it accepts
// itself from the role's listener, for one the role passes it, and for the next requests of the
// connections it keeps, whose quick requests it answers itself (an event loop over its kept
// connections, so that one worker serves many kept-alive connections). Before anything that may
// take long it gives the other kept connections to the role, which passes them to idle workers.
#include "web_worker_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>

#include "cgi.h"
#include "config.h"
#include "connection_child.h"
#include "connection_handoff.h"
#include "defs.h"
#include "engines.h"
#include "kept_connection_set.h"
#include "process.h"
#include "session_object.h"
#include "settings_record.h"
#include "sockets.h"
#include "web_worker_slot.h"
#include "worker_session.h"

namespace {

// The worker's channel from the role, the listener, the epoll set of both and of its kept
// connections.
int my_chan = -1;
int my_listen = -1;
int my_ep = -1;
bool my_listening = true;  // the listener is in the epoll set
KeptConnectionSet kept;
// 1 while the session's connection is one whose request waited its time parked (TakeRequestWaitServed).
int session_woken = 0;
KeptRequestServer kept_server = nullptr;
void (*kept_rest)() = nullptr;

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

// Makes the kept connection k client_sock, with its address and trace number.
void UseKept(const KeptConnection &k) {
  client_sock = k.fd;
  std::memcpy(client_address, k.address, sizeof client_address);
  logtracecount = k.trace;
}

// client_sock, client_address and logtracecount as they were when made, again when it ends: the
// hand-offs below use them for other connections.
class SavedClient {
 public:
  SavedClient() : sock_(client_sock), trace_(logtracecount) { std::memcpy(address_, client_address, sizeof address_); }
  ~SavedClient() {
    client_sock = sock_;
    logtracecount = trace_;
    std::memcpy(client_address, address_, sizeof address_);
  }
  SavedClient(const SavedClient &) = delete;
  SavedClient &operator=(const SavedClient &) = delete;

 private:
  int sock_;
  int32_t trace_;
  char address_[sizeof client_address];
};

// Gives fd to the role (GiveBack).
void GiveToRole(int fd, const char *address, int32_t trace) {
  const SavedClient saved;
  client_sock = fd;
  std::memcpy(client_address, address, sizeof client_address);
  logtracecount = trace;
  GiveBack();
}

// The connection the role took this worker for is on its way in the channel: it goes back to the
// role, to be passed to another worker.
void HandBackPassed() {
  const SavedClient saved;
  if (ReceiveConnection(my_chan, 0, &logtracecount) == kHandoffConnection) {
    GiveBack();
  }
}

// The worker goes busy (with a session for addr, or 0).
void GoBusy(uint32_t addr) {
  if (SlotBusy(addr)) {
    HandBackPassed();
  }
}

// Closes a kept connection in order: a head still arriving was only looked at, and bytes left
// unread in the socket would turn the close into a reset the client reads as an error.
void CloseKept(int fd) {
  char sink[4096];
  for (int i = 0; i < 16 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
  close(fd);
}

enum LetGo { kGiveFree, kGiveAll, kCloseAll };

// Lets go of the kept connections but except: to the role, which passes them to idle workers
// (this one is about to do what may take long, or ends, and they must not wait for it, nor be
// closed under a request already on its way); closed when the role stops. A pinned one (a head
// still arriving, a parked request) has bytes only this worker holds: it stays (kGiveFree, its
// wait bounded by its own time) or, when the worker ends, is closed.
void LetGoOfKept(int except, LetGo how) {
  for (int32_t i = kept.Size() - 1; i >= 0; --i) {
    KeptConnection k;
    const bool pinned = kept.At(i).Pinned();
    if (kept.At(i).fd == except || (pinned && how == kGiveFree) || !kept.Take(kept.At(i).fd, &k)) {
      continue;
    }
    PublishKept(kept);  // before the role may pass it on, so that no share counts it twice
    if (how != kCloseAll && !pinned) {
      GiveToRole(k.fd, k.address, k.trace);
    } else {
      CloseKept(k.fd);
    }
  }
  PublishKept(kept);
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

enum : int { kAccepted = 1, kRetired = 0, kEnded = -1, kWaiting = 2 };

// Keeps fd among the worker's connections; 0 when the set has no room.
int KeepFd(int fd, const char *address, int32_t trace) {
  uint32_t addr = 0;
  (void)inet_pton(AF_INET, address, &addr);
  if (!kept.Add(fd, addr, address, trace, MonotonicMs())) {
    return 0;
  }
  PublishKept(kept);
  // An answer that cannot leave for this long ends the connection: the worker answers others too.
  const struct timeval tv = {30, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return 1;
}

int ServeKept(int fd, int64_t now);

// client_sock, a connection new to this worker, is kept (its request, if it came already, answered
// in the same turn as the others': *fresh its descriptor); one that finds no room goes to the role,
// which passes it to another worker. Without a kept-request server every connection is a session:
// kAccepted, the worker busy with it.
int TakeClient(int *fresh) {
  *fresh = -1;
  if (kept_server == nullptr) {
    uint32_t addr = 0;
    (void)inet_pton(AF_INET, client_address, &addr);
    GoBusy(addr);
    return kAccepted;
  }
  const int fd = client_sock;
  if (KeepFd(fd, client_address, logtracecount)) {
    client_sock = -1;
    *fresh = fd;
  } else {
    GiveBack();
  }
  return kWaiting;
}

bool RoomToListen() { return kept.Size() < KEPT_LISTEN_MAX; }

// The listener is watched while the worker keeps fewer than KEPT_LISTEN_MAX connections; a worker
// that keeps more counts as busy, so that the role accepts when no other worker is idle.
void ListenWhileRoom() {
  const bool room = RoomToListen();
  if (room == my_listening) {
    return;
  }
  struct epoll_event l {};
  l.events = EPOLLIN | EPOLLEXCLUSIVE;
  l.data.fd = my_listen;
  if (room && epoll_ctl(my_ep, EPOLL_CTL_ADD, my_listen, &l) == 0) {
    my_listening = true;
    SlotIdle();
  } else if (!room && epoll_ctl(my_ep, EPOLL_CTL_DEL, my_listen, nullptr) == 0) {
    my_listening = false;
    GoBusy(0);
  }
}

// Takes the kept connection fd out of the set as client_sock for a session of its own; the slot
// counts it as busy before the other kept connections are given away, so that the role does not
// pass them back to this worker.
int SessionFor(int fd) {
  KeptConnection k;
  if (!kept.Take(fd, &k)) {
    return kWaiting;
  }
  GoBusy(k.addr);
  LetGoOfKept(-1, kGiveFree);
  UseKept(k);
  session_woken = k.woken;
  // A session's answers may wait for a slow reader as long as its alarm allows.
  const struct timeval none = {0, 0};
  (void)setsockopt(k.fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  return kAccepted;
}

// A new connection on the listener: refused at the address's cap, else taken (TakeClient). It is
// counted before the cap is checked, so that two workers taking connections of one address at
// once cannot both pass it.
int TakeNewConnection(int listen, int *fresh) {
  *fresh = -1;
  client_sock = TCPSOCK_Listen(listen, client_address);
  if (client_sock < 0) {
    return kWaiting;  // another worker, or the role, took it
  }
  if (SettingsReloaded()) {
    GiveBack();  // perhaps made after a reload was answered: the loop retires the worker next
    return kWaiting;
  }
  uint32_t addr = 0;
  (void)inet_pton(AF_INET, client_address, &addr);
  const int fd = client_sock;
  const int got = TakeClient(fresh);
  if (MAXCHILDRENPERIP > 0 && (got == kAccepted || *fresh >= 0) && ClientsOf(addr) > MAXCHILDRENPERIP) {
    KeptConnection k;
    if (got == kAccepted || kept.Take(fd, &k)) {
      PublishKept(kept);
      client_sock = fd;
      RefuseConnection(SERVICE_WEB, 2);
    }
    *fresh = -1;
    if (got == kAccepted) {
      SlotIdle();
    }
    return kWaiting;
  }
  if (shv != nullptr) {
    shv->cgi_time = 0;
  }
  // Answers leave in small pieces: none may wait for the peer's delayed ACK.
  const int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A new connection is answered with the settings as saved now.
  RefreshSettingsIfChanged();
  return got;
}

// A connection the role passed on the channel (given back by another worker) is taken
// (TakeClient); kRetired when the channel closed instead.
int TakePassedConnection(int *fresh) {
  *fresh = -1;
  int32_t trace = 0;
  const int got = ReceiveConnection(my_chan, MSG_DONTWAIT, &trace);
  if (got == kHandoffNone) {
    // Nothing but its closing, or a connection, comes on the channel; the message may also have
    // been taken already by GoBusy.
    char b;
    const ssize_t n = recv(my_chan, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ? kRetired : kWaiting;
  }
  if (got != kHandoffConnection) {
    return kWaiting;
  }
  logtracecount = trace;
  // The role took the worker from idle for this connection: back to idle, or to busy when the
  // worker keeps too many to listen.
  SlotIdle();
  if (!my_listening) {
    GoBusy(0);
  }
  return TakeClient(fresh);
}

// The kept connection fd has something to read: its request is answered here when it is a quick
// one; otherwise the connection gets a session of its own.
int ServeKept(int fd, int64_t now) {
  KeptConnection *k = kept.Find(fd);
  if (k == nullptr) {
    return kWaiting;
  }
  if (k->wakeAt != 0) {
    // Parked: only its hang-up wakes it before its time.
    char b;
    const ssize_t n = recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) {
      return kWaiting;
    }
    KeptConnection gone;
    if (kept.Take(fd, &gone)) {
      PublishKept(kept);
      close(gone.fd);
    }
    return kWaiting;
  }
  const int served = kept_server(fd, k->trace, &k->pending);
  k = kept.Find(fd);
  if (k != nullptr) {
    k->woken = served == KEPT_SESSION ? k->woken : 0;
    kept.HeadArriving(fd, served == KEPT_PARTIAL ? 1 : 0);
  }
  switch (served) {
    case KEPT_PARTIAL:
      return kWaiting;
    case KEPT_ANSWERED:
      k = kept.Find(fd);  // the answer may have let the others go
      if (k != nullptr) {
        k->since = now;
      }
      if (RoomToListen()) {
        SlotIdleAgain();  // back from a long answer
      }
      return kWaiting;
    case KEPT_NOTHING:
      return kWaiting;
    case KEPT_SESSION:
      return SessionFor(fd);
    default: {
      KeptConnection gone;
      if (kept.Take(fd, &gone)) {
        PublishKept(kept);
        close(gone.fd);
      }
      if (RoomToListen()) {
        SlotIdleAgain();
      }
      return kWaiting;
    }
  }
}

// Closes the kept connections silent for too long.
void EndSilentKept(int64_t now) {
  for (int32_t i = kept.Silent(now); i >= 0; i = kept.Silent(now)) {
    KeptConnection k;
    if (kept.Take(kept.At(i).fd, &k)) {
      CloseKept(k.fd);
    }
  }
  PublishKept(kept);
}

// Idle, the worker waits for a connection of its own on the listener, for a connection the role
// passes it, and for the next requests of the connections it keeps, answering the quick ones
// itself: kAccepted with client_sock and client_address set for a session; kRetired when the role
// closed the channel or reloaded the settings; kEnded when the role stops or is gone.
int AwaitWork(pid_t role) {
  SlotIdle();
  int64_t silence_check = 0;
  for (int wakes = 0;; ++wakes) {
    ListenWhileRoom();
    // The parent is asked once in a while: the question costs a system call.
    if ((shv != nullptr && shv->ms_live != LIVE_RUNNING) || ((wakes & 63) == 0 && getppid() != role)) {
      return kEnded;
    }
    if (SettingsReloaded()) {
      return kRetired;
    }
    struct epoll_event ev[32];
    int64_t now = MonotonicMs();
    const int n = epoll_wait(my_ep, ev, 32, kept.WaitMs(now, 1000));
    if (n < 0 && errno != EINTR) {
      return kEnded;
    }
    now = MonotonicMs();
    if (n == 0) {
      wakes = -1;  // the parent is asked at the next turn
      if (kept.Size() == 0) {
        // Idle for a second: what a large mailbox's session left in the heap goes back, and so
        // do the files the answers kept open.
        ReleaseIdleSessionMemory();
        TrimHeapIfGrown();
        if (kept_rest != nullptr) {
          kept_rest();
        }
      }
    }
    if (now >= silence_check) {
      EndSilentKept(now);
      silence_check = now + kept.WaitMs(now, 1000);
    }
    // The channel and the listener first, whole: a session started for a kept connection must
    // not leave a new or passed connection unseen (the listener wakes only one worker). What they
    // bring is served in the same turn as the kept connections.
    int fresh[2] = {-1, -1};
    for (int i = 0; i < n; ++i) {
      if (ev[i].data.fd == my_chan) {
        const int got = TakePassedConnection(&fresh[0]);
        if (got != kWaiting) {
          return got;
        }
      }
    }
    for (int i = 0; i < n; ++i) {
      if (ev[i].data.fd == my_listen && !Stopping(role) && !SettingsReloaded()) {
        const int got = TakeNewConnection(my_listen, &fresh[1]);
        if (got != kWaiting) {
          return got;  // a session, only without a kept-request server: nothing else is kept
        }
      }
    }
    for (int i = 0; i < n + 2; ++i) {
      const int fd = i < n ? ev[i].data.fd : fresh[i - n];
      if (fd < 0 || fd == my_chan || fd == my_listen) {
        continue;
      }
      const int got = ServeKept(fd, now);
      if (got != kWaiting) {
        return got;
      }
    }
    // Parked requests whose wait is over are served again, as if they came now.
    for (int fd = kept.Wake(now); fd >= 0; fd = kept.Wake(now)) {
      const int got = ServeKept(fd, now);
      if (got != kWaiting) {
        return got;
      }
    }
  }
}

}  // namespace

void JoinWorkerPool(int chan, int listen, int32_t slot, uint32_t generation) {
  // A peer gone while a file is sent to it (sendfile has no flag against the signal) must end
  // that answer, not the worker and the other connections it keeps.
  signal(SIGPIPE, SIG_IGN);
  JoinSlot(slot, generation);
  my_chan = chan;
  my_listen = listen;
  my_ep = WatchListener(listen, chan);
  kept.Watch(my_ep);
}

int KeepConnection(int fd, const char *address, int32_t trace) {
  if (my_ep < 0 || kept_server == nullptr) {
    return 0;
  }
  if (!KeepFd(fd, address, trace)) {
    return 0;
  }
  SlotClientKept();
  return 1;
}

void LetGoOfOtherKeptConnections(int fd) {
  if (kept.Find(fd) == nullptr) {
    return;
  }
  GoBusy(0);  // its client counts among the kept
  LetGoOfKept(fd, kGiveFree);
}

int ParkConnection(int fd, const char *address, int32_t trace, std::string request, int32_t waitMs) {
  if (my_ep < 0 || kept_server == nullptr || request.empty() || !KeepFd(fd, address, trace)) {
    return 0;
  }
  (void)kept.Park(fd, std::move(request), MonotonicMs() + (waitMs > 0 ? waitMs : 0));
  SlotClientKept();
  return 1;
}

int TakeRequestWaitServed() {
  const int woken = session_woken;
  session_woken = 0;
  return woken;
}

void RegisterKeptRequestServer(KeptRequestServer serve, void (*rest)()) {
  kept_server = serve;
  kept_rest = rest;
}

void ServeOwnConnections(int32_t flag) {
  const pid_t role = getppid();
  int got = kEnded;
  for (int32_t served = 1; my_ep >= 0 && served < WORKER_SESSIONS && !connection_worker_spent; ++served) {
    EndWorkerSession();
    got = AwaitWork(role);
    if (got != kAccepted) {
      break;
    }
    BeginWorkerSession(served);
    EngineFor(flag)();
    session_woken = 0;
  }
  SOCK_Disconnect(&client_sock);
  LetGoOfKept(-1, Stopping(role) ? kCloseAll : kGiveAll);
  if (my_ep >= 0) {
    close(my_ep);
  }
  if (SlotFree()) {
    HandBackPassed();
  }
  if (got == kRetired) {
    GiveBackWaiting(my_listen, role);
  }
  close(my_chan);
}
