// Control service clients (systemcall, registercall) and the lock and index wrappers on them.
// Requests travel over the local control endpoints (control_sockets.h). A process keeps its
// sockets to the main role and to FREE open from one request to the next; a socket is made anew
// after a fork, after a request that got no proper answer (so that a late answer finds a closed
// socket, never the next request) and when its role was started anew. Lock waits take the lock
// the moment it is released (the main role parks the request, and it keeps its place in the
// queue for the whole wait), and a refused relay-mailing line is asked again after a jittered
// pause of milliseconds: no whole-second sleeps.
#include "control_client.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "config.h"
#include "control_sockets.h"
#include "defs.h"
#include "le_bytes.h"
#include "log.h"
#include "mailserver.h"
#include "path_check.h"
#include "process.h"
#include "rename_set.h"
#include "sockets.h"
#include "wire.h"

namespace {

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits up to ms for one answer: 1 with its number when exactly 4 bytes came, 0 when nothing
// came in time, -1 when what came was not an answer, -2 when the role closed the connection.
int ReadAnswer(int32_t s, int32_t ms, int32_t *answer) {
  if (!SOCK_WaitReadable(s, ms)) {
    return 0;
  }
  uint8_t buf[4];
  // MSG_TRUNC gives the datagram's real size, so a longer answer is not taken for a number.
  const ssize_t n = recv(s, buf, sizeof buf, MSG_TRUNC | MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno == ECONNRESET)) {
    return -2;
  }
  if (n != 4) {
    return -1;
  }
  *answer = GetLe32(buf);
  return 1;
}

// A socket this process keeps to one endpoint, with what tells that it is still the one it made.
struct Channel {
  int32_t number = -1;
  char path[108] = {};
  int32_t sock = -1;
  ino_t ino = 0;
  pid_t owner = 0;
  int32_t server = 0;  // the endpoint's holder when the socket was connected
  int conn = 0;        // a kept connection (else a datagram socket)
  int32_t owed = 0;    // answers to orders sent on the connection and not yet read
};

// Requests that are answered and orders that are not. On a kept connection both travel in order
// and the orders' answers are read and passed over; on datagram sockets the orders go from an
// unbound socket, which the role cannot answer, so none lies in the way of a request's answer.
Channel g_asked[2];
Channel g_orders[2];

// The kept channel for endpoint `number` (main role or FREE), or null: other endpoints get a
// socket per request.
Channel *KeptFor(int32_t number, int answered) {
  Channel *set = answered ? g_asked : g_orders;
  if (number == AUTHPORT) {
    return &set[0];
  }
  if (number == AUTHPORT + ROLE_FREE) {
    return &set[1];
  }
  return nullptr;
}

void Drop(Channel *c) {
  if (c->sock >= 0 && c->owner == getpid()) {
    close(c->sock);
  }
  c->sock = -1;
  c->owed = 0;
}

// 1 when the kept socket can be used as it is. A forked child closes its copy of its parent's
// socket (both would read the same answers); a descriptor that is no longer this socket (closed
// and its number reused) is forgotten, not closed.
int Usable(Channel *c, int32_t number) {
  if (c->sock < 0) {
    return 0;
  }
  struct stat st;
  if (fstat(c->sock, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_ino != c->ino) {
    c->sock = -1;
    c->owed = 0;
    return 0;
  }
  char path[108];
  if (c->owner != getpid() || c->number != number || !CTLSOCK_Path(number, path, sizeof path) ||
      std::strcmp(path, c->path) != 0) {
    Drop(c);
    return 0;
  }
  return 1;
}

// Throws away answers waiting on a kept socket before a request is sent: answers owed to
// earlier orders, and anything else, which must not be taken for the answer to come.
void DrainAnswers(Channel *c) {
  uint8_t buf[8];
  while (recv(c->sock, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC) > 0) {
    if (c->owed > 0) {
      --c->owed;
    }
  }
}

// The kept socket to endpoint `number`, connected anew when needed (a kept connection where the
// role takes them, else a datagram socket); -1 when nobody serves it.
int32_t Open(Channel *c, int32_t number, int answered) {
  if (Usable(c, number)) {
    if (answered) {
      DrainAnswers(c);
    }
    return c->sock;
  }
  // The holder first: a role started anew between the two is then seen as such later.
  const int32_t server = CTLSOCK_HolderPid(number);
  int32_t s = -1;
  struct stat st;
  if (server == 0) {
    return -1;
  }
  // A role that holds its endpoint but has not yet made its sockets is starting: a short wait.
  for (int tries = 0;; ++tries) {
    c->conn = answered && CTLSOCK_ConnectKept(&s, number);
    if (c->conn || CTLSOCK_Connect(&s, number, answered)) {
      break;
    }
    if (tries >= 100 || CTLSOCK_HolderPid(number) != server) {
      return -1;
    }
    usleep(5 * 1000);
  }
  if (fstat(s, &st) != 0) {
    SOCK_Disconnect(&s);
    return -1;
  }
  c->number = number;
  (void)CTLSOCK_Path(number, c->path, sizeof c->path);
  c->sock = s;
  c->ino = st.st_ino;
  c->owner = getpid();
  c->server = server;
  c->owed = 0;
  return s;
}

// Sends one request on the kept socket. A socket whose role was started anew refuses; the request
// then goes once more on a fresh socket to the new role. 1 when sent.
int SendOn(Channel *c, int32_t number, int answered, const uint8_t *data, size_t len, int32_t waitMs) {
  for (int fresh = 0; fresh < 2; ++fresh) {
    const int32_t s = Open(c, number, answered);
    if (s < 0) {
      return 0;
    }
    if (CTLSOCK_Send(s, data, len, waitMs)) {
      return 1;
    }
    const int e = errno;
    Drop(c);
    if (e != ECONNREFUSED && e != ENOTCONN && e != ECONNRESET && e != EPIPE) {
      return 0;
    }
  }
  return 0;
}

// Reads the answers owed to earlier orders on a connection: they come before any later answer.
// 0 when one did not come.
int SkipOwed(Channel *c, int32_t waitMs) {
  while (c->owed > 0) {
    int32_t answer = -1;
    if (ReadAnswer(c->sock, waitMs, &answer) != 1) {
      return 0;
    }
    --c->owed;
  }
  return 1;
}

// One request and its answer on the kept socket; 1 with *answer. Without a proper answer the
// socket is given up, so that a late one can never be read as the answer to a later request.
int KeptExchange(Channel *c, int32_t number, const uint8_t *data, size_t len, int32_t waitMs, int32_t *answer) {
  if (!SendOn(c, number, 1, data, len, waitMs)) {
    return 0;
  }
  const int got = SkipOwed(c, waitMs) ? ReadAnswer(c->sock, waitMs, answer) : 0;
  if (got != 1) {
    Drop(c);
  }
  return got == 1 ? 1 : 0;
}

int32_t Exchange(const uint8_t *data, int32_t len, int32_t port) {
  int32_t answer = -1;
  return ControlExchange(port, data, static_cast<size_t>(len), CONTROL_ANSWER_WAIT * 1000, &answer) ? answer : -1;
}

uint32_t g_jitter = 0;
pid_t g_jitterPid = 0;

// Lock requests minus unlock and forget orders of this process: above 0, a lock may be held.
int32_t g_lockBalance = 0;

void CountLockTraffic(int32_t code) {
  switch (code) {
    case CTRL_USER_LOCK: case CTRL_BOARD_LOCK: case CTRL_BG_LOCK: case CTRL_MAILING_LOCK: case CTRL_RML_LOCK:
    case CTRL_USER_LOCK_WAIT: case CTRL_BOARD_LOCK_WAIT: case CTRL_BG_LOCK_WAIT:
      ++g_lockBalance;
      break;
    case CTRL_USER_UNLOCK: case CTRL_BOARD_UNLOCK: case CTRL_BG_UNLOCK: case CTRL_MAILING_UNLOCK: case CTRL_RML_UNLOCK:
    case CTRL_USER_FORGET: case CTRL_BOARD_FORGET: case CTRL_BG_FORGET: case CTRL_MAILING_FORGET:
      --g_lockBalance;
      break;
    default:
      break;
  }
}

// Sleeps the pause after the attempt-th refusal, not past the deadline.
void PauseAfterRefusal(int32_t attempt, int64_t deadline) {
  // Seeded per process: forked children must not pause in step with their parent.
  if (g_jitterPid != getpid()) {
    g_jitterPid = getpid();
    g_jitter = static_cast<uint32_t>(g_jitterPid) * 2654435761u ^ static_cast<uint32_t>(NowMs());
  }
  g_jitter = g_jitter * 1103515245u + 12345u;
  int64_t ms = LockBackoffMs(attempt, g_jitter >> 8);
  const int64_t left = deadline - NowMs();
  if (ms > left) {
    ms = left;
  }
  if (ms > 0) {
    usleep(static_cast<useconds_t>(ms * 1000));
  }
}

// Waits for the answer to a parked lock request until the deadline, looking once a slice whether
// the main role was started anew (the new one knows nothing of the request). 1 with the answer,
// 0 at the deadline, 2 when the request went with its role, -1 when what came was no answer.
int AwaitParked(Channel *c, int64_t deadline, int32_t *answer) {
  for (;;) {
    const int64_t left = deadline - NowMs();
    const int32_t slice = static_cast<int32_t>(left < LOCK_WAIT_SLICE_MS ? (left > 0 ? left : 0) : LOCK_WAIT_SLICE_MS);
    const int got = ReadAnswer(c->sock, slice, answer);
    if (got == -2) {
      return 2;
    }
    if (got != 0) {
      return got;
    }
    if (NowMs() >= deadline) {
      return 0;
    }
    if (CTLSOCK_HolderPid(c->number) != c->server) {
      return 2;
    }
  }
}

// Takes back a request still parked at the deadline: 1 when it was granted after all (the grant
// was already on its way and comes before the withdrawal's 0), 0 when withdrawn, -1 without an
// answer.
int32_t Withdraw(Channel *c, const uint8_t *withdraw) {
  const int32_t wait = CONTROL_ANSWER_WAIT * 1000;
  int32_t answer = -1;
  if (!SendOn(c, AUTHPORT, 1, withdraw, SCP_SIZE, wait) || !SkipOwed(c, wait) ||
      ReadAnswer(c->sock, wait, &answer) != 1) {
    Drop(c);
    return -1;
  }
  if (answer != 1) {
    return 0;
  }
  // The withdrawal's own answer follows the grant; read, it leaves the socket clean.
  int32_t late = -1;
  if (ReadAnswer(c->sock, wait, &late) != 1) {
    Drop(c);
  }
  return 1;
}

// A lock with a wait of `tries` (the first try at once, the last `tries` - 1 seconds later): the
// request waits at the main role for the key's release and takes the lock the moment it comes.
// It is asked once and keeps its place among the waiters; it is asked again only when it was
// refused at once (no room to wait) or its main role was started anew.
// 1 granted, 0 refused until the budget ran out, -1 when the main role gave no answer.
int32_t LockWithWait(int32_t waitCode, const char *key, int32_t tries) {
  const int32_t plain = waitCode + 3;
  if (tries > 1) {
    CountLockTraffic(waitCode);
  }
  if (tries <= 1) {
    return tries <= 0 ? 0 : systemcall(plain, key, PROTOCOL, AUTHPORT);
  }
  SCP r;
  std::memset(&r, 0, sizeof r);
  r.index = waitCode;
  std::strncpy(r.id, key, sizeof r.id - 1);
  r.protocol = PROTOCOL;
  uint8_t ask[SCP_SIZE];
  ScpWrite(r, ask);
  r.index = CTRL_LOCK_WITHDRAW;
  uint8_t withdraw[SCP_SIZE];
  ScpWrite(r, withdraw);
  Channel *c = KeptFor(AUTHPORT, 1);
  const int64_t deadline = NowMs() + static_cast<int64_t>(tries - 1) * 1000;
  for (int32_t attempt = 0;; ++attempt) {
    if (!SendOn(c, AUTHPORT, 1, ask, sizeof ask, CONTROL_ANSWER_WAIT * 1000) ||
        !SkipOwed(c, CONTROL_ANSWER_WAIT * 1000)) {
      Drop(c);
      return -1;
    }
    int32_t answer = -1;
    const int got = AwaitParked(c, deadline, &answer);
    if (got == 2) {
      // The main role ended: ask the new one once it is there.
      Drop(c);
      while (CTLSOCK_HolderPid(AUTHPORT) == 0 && NowMs() < deadline) {
        usleep(20 * 1000);
      }
      continue;
    }
    if (got < 0) {
      Drop(c);
      return -1;
    }
    if (got == 0) {
      return Withdraw(c, withdraw);
    }
    if (answer != 0) {
      return answer;
    }
    // Refused at once (a full table, no room to wait): a short pause, then ask again.
    PauseAfterRefusal(attempt, deadline);
    if (NowMs() >= deadline) {
      return 0;
    }
  }
}

// An unlock or forget order to the main role: 0 once handed over, -1 without a key or on
// failure. Nobody waits for its answer: the main role serves the datagrams in the order they
// came, so a later request of this process already finds the key released.
int32_t SendOrder(int32_t code, const char *key) {
  if (key == nullptr) {
    return -1;
  }
  CountLockTraffic(code);
  SCP r;
  std::memset(&r, 0, sizeof r);
  r.index = code;
  std::strncpy(r.id, key, sizeof r.id - 1);
  r.protocol = PROTOCOL;
  uint8_t buf[SCP_SIZE];
  ScpWrite(r, buf);
  const int32_t wait = CONTROL_ANSWER_WAIT * 1000;
  Channel *c = KeptFor(AUTHPORT, 1);
  if (Open(c, AUTHPORT, 1) >= 0 && c->conn) {
    if (!SendOn(c, AUTHPORT, 1, buf, sizeof buf, wait)) {
      return -1;
    }
    int32_t answer = -1;
    if (!c->conn) {
      // Sent again on a datagram socket made after a restart: its answer is read at once.
      if (ReadAnswer(c->sock, wait, &answer) != 1) {
        Drop(c);
      }
      return 0;
    }
    ++c->owed;
    // Answers already there are read now, so that they never pile up.
    while (c->owed > 0 && ReadAnswer(c->sock, 0, &answer) == 1) {
      --c->owed;
    }
    return 0;
  }
  return SendOn(KeptFor(AUTHPORT, 0), AUTHPORT, 0, buf, sizeof buf, wait) ? 0 : -1;
}

}  // namespace

int64_t LockBackoffMs(int32_t attempt, uint32_t random) {
  int64_t base = LOCK_BACKOFF_FIRST_MS;
  for (int32_t i = 0; i < attempt && base < LOCK_BACKOFF_MAX_MS; ++i) {
    base *= 2;
  }
  if (base > LOCK_BACKOFF_MAX_MS) {
    base = LOCK_BACKOFF_MAX_MS;
  }
  // Between half and all of the step, so that waiters that were refused together spread out.
  const int64_t half = base / 2;
  return half + static_cast<int64_t>(random % static_cast<uint32_t>(base - half + 1));
}

int ControlExchange(int32_t port, const uint8_t *data, size_t len, int32_t waitMs, int32_t *answer) {
  if (Channel *c = KeptFor(port, 1)) {
    return KeptExchange(c, port, data, len, waitMs, answer);
  }
  int32_t s = -1;
  if (!CTLSOCK_Connect(&s, port, 1)) {
    return 0;
  }
  int got = 0;
  if (CTLSOCK_Send(s, data, len, waitMs)) {
    got = ReadAnswer(s, waitMs, answer);
  }
  SOCK_Disconnect(&s);
  return got == 1 ? 1 : 0;
}

int32_t systemcall(int32_t index, const char *id, int32_t protocol, int32_t port) {
  CountLockTraffic(index);
  SCP r;
  std::memset(&r, 0, sizeof r);
  r.index = index;
  if (id != nullptr) {
    std::strncpy(r.id, id, sizeof r.id - 1);
  }
  r.protocol = protocol;
  uint8_t buf[SCP_SIZE];
  ScpWrite(r, buf);
  return Exchange(buf, SCP_SIZE, port);
}

int RoleAnswers(int32_t role, int32_t waitMs) {
  SCP r;
  std::memset(&r, 0, sizeof r);
  r.index = CTRL_ALIVE;
  r.protocol = PROTOCOL;
  uint8_t buf[SCP_SIZE];
  ScpWrite(r, buf);
  int32_t answer = -1;
  return ControlExchange(AUTHPORT + role, buf, SCP_SIZE, waitMs, &answer) && answer == 0 ? 1 : 0;
}

int32_t registercall(int32_t index, const char *file, const char *recv, int32_t protocol, int32_t port) {
  RCP r;
  std::memset(&r, 0, sizeof r);
  r.index = index;
  if (file != nullptr) {
    std::strncpy(r.file, file, sizeof r.file - 1);
  }
  if (recv != nullptr) {
    std::strncpy(r.recv, recv, sizeof r.recv - 1);
  }
  r.protocol = protocol;
  uint8_t buf[RCP_SIZE];
  RcpWrite(r, buf);
  return Exchange(buf, RCP_SIZE, port);
}

int32_t realcreateidx(int32_t code) { return systemcall(code, "", PROTOCOL, AUTHPORT + ROLE_FREE); }

int32_t realremoveidx(int32_t n) {
  if (n < 0) {
    return -1;
  }
  return systemcall(n, "", PROTOCOL, AUTHPORT + ROLE_FREE) < 0 ? -1 : 0;
}

int32_t realtakeidx(int32_t n) {
  if (n < 0) {
    return -1;
  }
  return systemcall(CTRL_IDX_TAKE, std::to_string(n).c_str(), PROTOCOL, AUTHPORT + ROLE_FREE);
}

int32_t LockUser(const char *name, int32_t wait) {
  if (name == nullptr || !IsSafePathName(name, PATHNAME_ID)) {
    return -1;
  }
  char path[256];
  const int n = std::snprintf(path, sizeof path, "./data/user/%s", name);
  struct stat st;
  if (n < 0 || static_cast<size_t>(n) >= sizeof path || stat(path, &st) != 0) {
    return -1;
  }
  const int32_t granted = LockWithWait(CTRL_USER_LOCK_WAIT, name, wait);
  // A writer of several of the account's files that stopped midway is completed before anyone
  // reads them under the lock: all of them old or all new.
  if (granted == 1 && RollRenameSetForward(AccountRenameRecordPath(name)) < 0) {
    WriteLog(LOGFNe, 0, "System: Cannot write user data. (%s sections.commit)\n", name);
  }
  return granted;
}

int32_t UnlockUser(const char *name) { return SendOrder(CTRL_USER_UNLOCK, name); }

int32_t DelUser(const char *name) { return SendOrder(CTRL_USER_FORGET, name); }

int32_t LockBoard(const char *name) {
  if (name == nullptr) {
    return -1;
  }
  return LockWithWait(CTRL_BOARD_LOCK_WAIT, name, 10);
}

int32_t UnlockBoard(const char *name) { return SendOrder(CTRL_BOARD_UNLOCK, name); }

int32_t DelBoard(const char *name) { return SendOrder(CTRL_BOARD_FORGET, name); }

namespace {
void GroupKey(char (&key)[16], int32_t group) { std::snprintf(key, sizeof key, "%d", group); }
}  // namespace

int32_t LockBoardGroup(int32_t group) {
  if (group < 0) {
    return -1;
  }
  char key[16];
  GroupKey(key, group);
  return LockWithWait(CTRL_BG_LOCK_WAIT, key, 10);
}

int32_t UnlockBoardGroup(int32_t group) {
  if (group < 0) {
    return -1;
  }
  char key[16];
  GroupKey(key, group);
  return SendOrder(CTRL_BG_UNLOCK, key);
}

int32_t DelBoardGroup(int32_t group) {
  if (group < 0) {
    return -1;
  }
  char key[16];
  GroupKey(key, group);
  return SendOrder(CTRL_BG_FORGET, key);
}

namespace {
int32_t MailingCall(int32_t code, int32_t n, int32_t channel) {
  if (n < 0) {
    return -1;
  }
  char key[16];
  std::snprintf(key, sizeof key, "%d", n);
  return systemcall(code, key, channel, AUTHPORT);
}
}  // namespace

int32_t LockMailing(int32_t n) { return MailingCall(CTRL_MAILING_LOCK, n, RoleMailingChannel(PROTOCOL)); }
int32_t UnlockMailing(int32_t n) {
  return MailingCall(CTRL_MAILING_UNLOCK, n, RoleMailingChannel(PROTOCOL)) < 0 ? -1 : 0;
}
int32_t DelMailing(int32_t n) { return MailingCall(CTRL_MAILING_FORGET, n, RoleMailingChannel(PROTOCOL)) < 0 ? -1 : 0; }

int32_t LockListPart(int32_t n, int32_t wait_ms) {
  const int64_t deadline = NowMs() + wait_ms;
  for (int32_t attempt = 0; n >= 0; ++attempt) {
    if (MailingCall(CTRL_MAILING_LOCK, n, CHANNEL_LIST) == 1) {
      return 1;
    }
    if (NowMs() >= deadline) {
      break;
    }
    PauseAfterRefusal(attempt, deadline);
  }
  return 0;
}

int32_t UnlockListPart(int32_t n) { return MailingCall(CTRL_MAILING_UNLOCK, n, CHANNEL_LIST) < 0 ? -1 : 0; }

int32_t RegisterMailingReceiver(const char *list, const char *line, int32_t wait) {
  if (list == nullptr || line == nullptr) {
    return -1;
  }
  // A line refused while the list lock is held (2) is asked again after a short, growing pause,
  // for as long as `wait` tries one second apart would have taken.
  const int64_t deadline = NowMs() + static_cast<int64_t>(wait - 1) * 1000;
  int32_t r = -1;
  for (int32_t attempt = 0; wait > 0; ++attempt) {
    r = registercall(CTRL_RML_LINE, list, line, PROTOCOL, AUTHPORT);
    if (r != 2 || NowMs() >= deadline) {
      return r;
    }
    PauseAfterRefusal(attempt, deadline);
  }
  return r;
}

int32_t ReleaseLocksOf(int32_t pid) {
  if (pid <= 0) {
    return -1;
  }
  if (PROTOCOL == ROLE_MAIN) {
    // The main role holds the tables itself and must not wait for its own answer.
    const int32_t n = LockTablesReleasePid(&ms.locks, pid);
    ms.HandOverLocks();
    return n;
  }
  char key[16];
  std::snprintf(key, sizeof key, "%d", pid);
  return systemcall(CTRL_LOCK_RELEASE_PID, key, PROTOCOL, AUTHPORT);
}

void ReleaseOwnLocksIfAny() {
  if (g_lockBalance > 0) {
    (void)ReleaseLocksOf(static_cast<int32_t>(getpid()));
  }
  g_lockBalance = 0;
}

int32_t LockRMList() { return systemcall(CTRL_RML_LOCK, "", 0, AUTHPORT) < 0 ? -1 : 1; }
int32_t UnlockRMList() { return systemcall(CTRL_RML_UNLOCK, "", 0, AUTHPORT) < 0 ? -1 : 0; }
int32_t CheckStorageCapa() { return 0; }
