// The control service of every role: reads one datagram from the control port, checks its size,
// serves it by its code and answers with one 4-byte number. Wrong-sized datagrams are logged and
// dropped; unknown codes and codes another role serves are dropped without an answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "config.h"
#include "defs.h"
#include "le_bytes.h"
#include "log.h"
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
    FILE *c = std::fopen(cont.c_str(), "rb");
    if (c == nullptr) {
      std::fputs("-1\r\n-1\r\n", f);
    } else {
      // The first two lines of the content set, each at most 15 bytes with its line end.
      for (int i = 0; i < 2; ++i) {
        char line[16] = {};
        if (std::fgets(line, sizeof line, c) != nullptr) {
          std::fputs(line, f);
        }
      }
      std::fclose(c);
    }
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
    *answer = FreeRoleServe(code);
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
    *answer = LockTablesServe(&locks, req, now, SENDLOCKKEEPTIME);
    return 1;
  }
  return 0;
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
        (void)AppendLogText(LogFilePath(name, ltime), l.msg, std::strlen(l.msg));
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
  uint8_t buf[RCP_SIZE];
  struct sockaddr_in from;
  std::memset(&from, 0, sizeof from);
  socklen_t fromLen = sizeof from;
  // MSG_TRUNC gives the datagram's real size, so an oversized one is seen as such.
  const ssize_t n = recvfrom(authsock, buf, sizeof buf, MSG_TRUNC | MSG_DONTWAIT,
                             reinterpret_cast<struct sockaddr *>(&from), &fromLen);
  if (n < 0) {
    return;
  }
  const size_t len = static_cast<size_t>(n);
  const size_t avail = len < sizeof buf ? len : sizeof buf;
  int32_t answer = 0;
  int reply = 0;
  if (PROTOCOL == ROLE_LOG) {
    // An oversized datagram is passed on as empty, which the reader refuses and logs.
    reply = ServeLogDatagram(buf, len == avail ? len : 0, &answer);
  } else if (len != avail || (len != static_cast<size_t>(SCP_SIZE) && len != static_cast<size_t>(RCP_SIZE)) ||
             (len == static_cast<size_t>(RCP_SIZE) && RELAYCHECK == 0 && RELAYMAILING == 0)) {
    WriteLog(LOGFNe, 0, "Mailserver: Auth packet format is invalid.\n");
  } else {
    reply = ServeControl(buf, len, &answer);
  }
  if (reply) {
    uint8_t out[4];
    PutLe32(out, answer);
    (void)UDPSOCK_WriteIP(authsock, from.sin_addr.s_addr, ntohs(from.sin_port), out, sizeof out);
  }
  if (after_answer == CTRL_RELOAD_VADDR) {
    (void)VaddrRead();
  } else if (after_answer == CTRL_RELOAD_SETTINGS) {
    (void)ReadRootData();
  }
  after_answer = 0;
}
