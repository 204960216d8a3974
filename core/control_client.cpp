// Control service clients (systemcall, registercall) and the lock and index wrappers on them.
#include "control_client.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "config.h"
#include "defs.h"
#include "le_bytes.h"
#include "path_check.h"
#include "process.h"
#include "sockets.h"
#include "wire.h"

namespace {

uint32_t Loopback() {
  char lo[] = "127.0.0.1";
  return _inet_addr_(lo);
}

int32_t Exchange(const uint8_t *data, int32_t len, int32_t port) {
  int32_t s = -1;
  if (!UDPSOCK_MakeClientSocket(&s)) {
    return -1;
  }
  if (UDPSOCK_WriteIP(s, Loopback(), port, data, len) != len) {
    SOCK_Disconnect(&s);
    return -1;
  }
  int32_t answer = -1;
  if (SOCK_WaitReadable(s, CONTROL_ANSWER_WAIT * 1000)) {
    uint8_t buf[4];
    // MSG_TRUNC gives the datagram's real size, so a longer answer is not taken for a number.
    const ssize_t n = recv(s, buf, sizeof buf, MSG_TRUNC);
    if (n == 4) {
      answer = GetLe32(buf);
    }
  }
  SOCK_Disconnect(&s);
  return answer;
}

// Asks up to `tries` times, one second after each refusal; stops at the first other answer.
int32_t AskRepeatedly(int32_t code, const char *id, int32_t tries) {
  int32_t r = 0;
  for (int32_t i = 0; i < tries; ++i) {
    r = systemcall(code, id, PROTOCOL, AUTHPORT);
    if (r != 0) {
      return r;
    }
    if (i + 1 < tries) {
      sleep(1);
    }
  }
  return r;
}

// An unlock or forget order to the main role: 0 once answered, -1 without a key or on failure.
int32_t SendOrder(int32_t code, const char *key) {
  if (key == nullptr) {
    return -1;
  }
  return systemcall(code, key, PROTOCOL, AUTHPORT) < 0 ? -1 : 0;
}

}  // namespace

int32_t systemcall(int32_t index, const char *id, int32_t protocol, int32_t port) {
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
  return AskRepeatedly(CTRL_USER_LOCK, name, wait);
}

int32_t UnlockUser(const char *name) { return SendOrder(CTRL_USER_UNLOCK, name); }

int32_t DelUser(const char *name) { return SendOrder(CTRL_USER_FORGET, name); }

int32_t LockBoard(const char *name) {
  if (name == nullptr) {
    return -1;
  }
  return AskRepeatedly(CTRL_BOARD_LOCK, name, 10);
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
  return AskRepeatedly(CTRL_BG_LOCK, key, 10);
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
int32_t MailingCall(int32_t code, int32_t n) {
  if (n < 0) {
    return -1;
  }
  char key[16];
  std::snprintf(key, sizeof key, "%d", n);
  return systemcall(code, key, RoleMailingChannel(PROTOCOL), AUTHPORT);
}
}  // namespace

int32_t LockMailing(int32_t n) { return MailingCall(CTRL_MAILING_LOCK, n); }
int32_t UnlockMailing(int32_t n) { return MailingCall(CTRL_MAILING_UNLOCK, n) < 0 ? -1 : 0; }
int32_t DelMailing(int32_t n) { return MailingCall(CTRL_MAILING_FORGET, n) < 0 ? -1 : 0; }

int32_t RegisterMailingReceiver(const char *list, const char *line, int32_t wait) {
  if (list == nullptr || line == nullptr) {
    return -1;
  }
  int32_t r = -1;
  for (int32_t i = 0; i < wait; ++i) {
    r = registercall(CTRL_RML_LINE, list, line, PROTOCOL, AUTHPORT);
    if (r != 2) {
      return r;
    }
    if (i + 1 < wait) {
      sleep(1);
    }
  }
  return r;
}

int32_t LockRMList() { return systemcall(CTRL_RML_LOCK, "", 0, AUTHPORT) < 0 ? -1 : 1; }
int32_t UnlockRMList() { return systemcall(CTRL_RML_UNLOCK, "", 0, AUTHPORT) < 0 ? -1 : 0; }
int32_t CheckStorageCapa() { return 0; }
