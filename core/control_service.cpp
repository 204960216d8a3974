// The control service of every role: reads one datagram from the control endpoint, checks its
// sender (only the server's own user) and its size, serves it by its code and answers with one
// 4-byte number. Wrong-sized datagrams are logged and dropped; unknown codes, codes another role
// serves and datagrams of other users are dropped without an answer. The main role hands a
// released lock to its first parked request; the LOG role drains its queue in one turn.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "config.h"
#include "connection_child.h"
#include "control_sockets.h"
#include "defs.h"
#include "le_bytes.h"
#include "log.h"
#include "log_files.h"
#include "mailserver.h"
#include "process.h"
#include "rootsession.h"
#include "sockets.h"
#include "wire.h"

namespace {

// Lowers the live value: the role loop counts down from there and ends.
void OrderStop(int32_t restart) {
  if (shv == nullptr) {
    return;
  }
  if (restart != RESTART_NONE) {
    shv->ms_restart = restart;
  }
  shv->ms_live -= 1;
}

// Creates scc.bin, writes ten blocks of 1,024 zero bytes and removes it; 0 or -1.
int32_t DiskWriteTest() {
  FILE *f = std::fopen("scc.bin", "wb");
  if (f == nullptr) {
    return -1;
  }
  static const char zeros[1024] = {};
  int32_t result = 0;
  for (int i = 0; i < 10; ++i) {
    if (std::fwrite(zeros, 1, sizeof zeros, f) != sizeof zeros) {
      result = -1;
      break;
    }
  }
  if (std::fclose(f) != 0) {
    result = -1;
  }
  std::remove("scc.bin");
  return result;
}

// A relay-mailing list name becomes a file name: no folder parts, nothing hidden.
int SafeListName(const char *name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '.') {
    return 0;
  }
  if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr ||
      std::strstr(name, "..") != nullptr) {
    return 0;
  }
  return 1;
}

int FileExists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? 1 : 0;
}

int IsReloadCode(int32_t c) { return c == CTRL_RELOAD_VADDR || c == CTRL_RELOAD_SETTINGS; }
// Written as a test and a switch: GCC 12 at -O2 folds the one-line form
// "c >= 0 || c == -1 || c == -3 || ..." into a range test that drops "c >= 0", and FREE then
// never answered a release.
int IsIndexCode(int32_t c) {
  if (c >= 0) {
    return 1;
  }
  switch (c) {
    case CTRL_IDX_LOCAL:
    case CTRL_IDX_SPOOL:
    case CTRL_IDX_QUEUE:
    case CTRL_IDX_GENERATED:
    case CTRL_IDX_TAKE:
      return 1;
    default:
      return 0;
  }
}

// Orders the stop a restart, stop or recover code asks for, answering 0; 0 for any other code.
int ServeStopOrder(int32_t code, int32_t *answer) {
  int32_t restart = RESTART_NONE;
  if (code == CTRL_RESTART) {
    restart = RESTART_FRESH;
  } else if (code == CTRL_RECOVER) {
    restart = RESTART_SWEEP;
  } else if (code != CTRL_STOP) {
    return 0;
  }
  *answer = 0;
  OrderStop(restart);
  return 1;
}

// 0 once process pid no longer exists (a zombie still counts until it is reaped).
int ProcessExists(int32_t pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM ? 1 : 0; }

// Datagrams a role takes in one turn before its loop looks around again (LOG takes more: its
// datagrams are lines from every process).
constexpr int kControlBatch = 64;
constexpr int kLogBatch = 512;

}  // namespace

int32_t MAILSERVER::RegisterListLine(const char *file, const char *recv) {
  if (RmlLockHeld(&locks, static_cast<int32_t>(gtime))) {
    return 2;
  }
  if (!SafeListName(file) || recv == nullptr) {
    WriteLog(LOGFNe, 0, "System: Relay mailing list name refused.\n");
    return 0;
  }
  const std::string base = std::string(TEMPDIR) + "list/" + file;
  const std::string list = base + ".list";
  const std::string cont = base + ".cont";
  if (FileExists(list)) {
    if (recv[0] == '>') {
      return 0;
    }
    FILE *f = std::fopen(list.c_str(), "ab");
    if (f == nullptr) {
      return 0;
    }
    const int ok = std::fprintf(f, "%s\r\n", recv) > 0;
    return (std::fclose(f) == 0 && ok) ? 1 : 0;
  }
  if (recv[0] != '>') {
    return 0;
  }
  const std::string content = std::string(TEMPDIR) + "content/" + file + "/";
  mkdir(content.c_str(), 0700);
  FILE *f = std::fopen(list.c_str(), "wb");
  if (f == nullptr) {
    return 0;
  }
  struct stat st;
  const int fresh = stat(cont.c_str(), &st) == 0 &&
                    static_cast<int64_t>(st.st_mtime) + rootsession.SENDTIMEOUTLIST > static_cast<int64_t>(gtime);
  if (fresh) {
    // The first two lines of the continuation list, each at most 15 bytes with its line end. One
    // still empty (its batch has not written it yet, or failed to) gives the new mailing's
    // "-1" lines: a list without its two head lines would be read wrong from its first line on.
    char line[2][16] = {};
    FILE *c = std::fopen(cont.c_str(), "rb");
    const bool both = c != nullptr && std::fgets(line[0], sizeof line[0], c) != nullptr &&
                      std::fgets(line[1], sizeof line[1], c) != nullptr;
    if (c != nullptr) {
      std::fclose(c);
    }
    std::fputs(both ? line[0] : "-1\r\n", f);
    std::fputs(both ? line[1] : "-1\r\n", f);
  } else {
    FILE *c = std::fopen(cont.c_str(), "wb");
    if (c != nullptr) {
      std::fclose(c);
    }
    std::fputs("-1\r\n-1\r\n", f);
  }
  std::fprintf(f, "%s\r\n", recv + 1);
  return std::fclose(f) == 0 ? 1 : 0;
}

int MAILSERVER::ServeControl(const uint8_t *data, size_t len, int32_t *answer) {
  return ServeControlFrom(data, len, LockCaller{}, answer);
}

int MAILSERVER::ServeControlFrom(const uint8_t *data, size_t len, const LockCaller &caller, int32_t *answer) {
  after_answer = 0;
  const int relayModes = RELAYCHECK != 0 || RELAYMAILING != 0;
  SCP req;
  RCP rcp;
  int haveRcp = 0;
  if (len == static_cast<size_t>(RCP_SIZE) && relayModes) {
    haveRcp = RcpRead(data, len, &rcp);
    (void)ScpRead(data, SCP_SIZE, &req);
  } else if (!ScpRead(data, len, &req)) {
    WriteLog(LOGFNe, 0, "Mailserver: Auth packet format is invalid.\n");
    return 0;
  }
  const int32_t code = req.index;
  const int32_t now = static_cast<int32_t>(gtime);
  if (IsIndexCode(code)) {
    if (PROTOCOL != ROLE_FREE) {
      return 0;
    }
    if (code == CTRL_IDX_TAKE) {
      // Only digits name the index: a request of anything else takes nothing.
      char *end = nullptr;
      const long n = std::strtol(req.id, &end, 10);
      *answer = end != req.id && *end == '\0' && n >= 0 && n <= INT32_MAX ? FreeRoleTake(static_cast<int32_t>(n)) : -1;
    } else {
      *answer = FreeRoleServe(code);
    }
    return 1;
  }
  if (ServeStopOrder(code, answer)) {
    return 1;
  }
  switch (code) {
    case CTRL_ALIVE:
      *answer = 0;
      return 1;
    case CTRL_DISK_TEST:
      *answer = DiskWriteTest();
      return 1;
    default:
      break;
  }
  if (IsReloadCode(code)) {
    *answer = 0;
    after_answer = code;
    return 1;
  }
  if (PROTOCOL != ROLE_MAIN) {
    return 0;
  }
  if (code == CTRL_RML_LINE) {
    // A list line needs the 520-byte request; a 40-byte one carries no line and writes nothing.
    *answer = haveRcp ? RegisterListLine(rcp.file, rcp.recv) : 0;
    return 1;
  }
  if (IsLockCode(code)) {
    if (locks.alive == nullptr) {
      locks.alive = ProcessExists;
    }
    *answer = LockTablesServeFrom(&locks, req, caller, now, SENDLOCKKEEPTIME);
    // A parked request is answered when its key is handed to it.
    return *answer == LOCK_PARKED ? 0 : 1;
  }
  return 0;
}

void MAILSERVER::HandOverLocks() {
  LockWaiter w;
  while (LockTablesHandOver(&locks, static_cast<int32_t>(gtime), &w)) {
    if (!CTLSOCK_Answer(authsock, w.peer, 1)) {
      LockTablesUngrant(&locks, w);
    }
  }
}

int MAILSERVER::ServeLogDatagram(const uint8_t *data, size_t len, int32_t *answer) {
  if (len == static_cast<size_t>(LCP_SIZE)) {
    LCP l;
    if (!LcpRead(data, len, &l)) {
      return 0;
    }
    if (l.index >= 0) {
      const char *name = LogCategoryName(l.index);
      if (name != nullptr) {
        RefreshClock();
        (void)LogFilesAppend(LogFilePath(name, ltime), l.msg, std::strlen(l.msg), static_cast<int64_t>(gtime));
      }
      return 0;
    }
    // A negative code in a log datagram is an order, as in a 40-byte request.
    SCP req;
    (void)ScpRead(data, SCP_SIZE, &req);
    return ServeStopOrder(req.index, answer);
  }
  SCP req;
  if (!ScpRead(data, len, &req)) {
    WriteLog(LOGFNe, 0, "Mailsever: Log packet format is invalid.\n");
    return 0;
  }
  return ServeStopOrder(req.index, answer);
}

void MAILSERVER::AUTHConnect() {
  if (authsock < 0) {
    return;
  }
  const int batch = PROTOCOL == ROLE_LOG ? kLogBatch : kControlBatch;
  for (int i = 0; i < batch && authsock >= 0; ++i) {
    uint8_t buf[RCP_SIZE];
    CtlSender who;
    if (CTLSOCK_Receive(authsock, buf, sizeof buf, &who) < 0) {
      return;
    }
    // Only the server's own processes may use the service: anything else is not even looked at.
    if (!CTLSOCK_SenderAllowed(who)) {
      continue;
    }
    ServeDatagram(buf, sizeof buf, who);
    if (shv != nullptr && shv->ms_live != LIVE_RUNNING) {
      return;
    }
  }
}

void MAILSERVER::ServeDatagram(const uint8_t *buf, size_t size, const CtlSender &who) {
  const size_t len = who.len;
  const size_t avail = len < size ? len : size;
  int32_t answer = 0;
  int reply = 0;
  if (PROTOCOL == ROLE_LOG) {
    // An oversized datagram is passed on as empty, which the reader refuses and logs.
    reply = ServeLogDatagram(buf, len == avail ? len : 0, &answer);
  } else if (len != avail || (len != static_cast<size_t>(SCP_SIZE) && len != static_cast<size_t>(RCP_SIZE)) ||
             (len == static_cast<size_t>(RCP_SIZE) && RELAYCHECK == 0 && RELAYMAILING == 0)) {
    WriteLog(LOGFNe, 0, "Mailserver: Auth packet format is invalid.\n");
  } else {
    LockCaller caller;
    caller.pid = who.pid;
    caller.peer = &who.from;
    reply = ServeControlFrom(buf, len, caller, &answer);
  }
  if (IsReloadCode(after_answer)) {
    // No web worker may serve a connection its caller makes once answered with the old settings.
    MarkConnectionWorkersStale();
  }
  if (reply) {
    (void)CTLSOCK_Answer(authsock, who.from, answer);
  }
  if (PROTOCOL == ROLE_MAIN) {
    HandOverLocks();
  }
  if (after_answer == CTRL_RELOAD_VADDR) {
    (void)VaddrRead();
  } else if (after_answer == CTRL_RELOAD_SETTINGS) {
    (void)ReadRootData();
  }
  if (IsReloadCode(after_answer)) {
    // Idle workers hold the settings of their fork: the next connections go to fresh children.
    RetireConnectionWorkers();
  }
  after_answer = 0;
}
