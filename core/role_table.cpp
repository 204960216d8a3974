// The role table and the process-wide globals of every role.
#include <cstring>

#include "config.h"
#include "defs.h"
#include "process.h"

int32_t PROTOCOL = ROLE_MAIN;
char PROGRAMNAME[257] = {};
char PROGRAMPATH[4096] = {};
int32_t emlconv_flag = 0;
int32_t restart_flag = 0;
int32_t logtracecount = 0;
char PGNAME[256] = "kelv";
char SZAPPNAME[32] = "Kelv";
char SERVERNAME[32] = "VELK/1.0";
char ADDONSTRING[128] = "server.";
const char *KELVVERSIONSTR = "1.0";
int32_t authsock = -1;
int32_t wb_cgisock[2] = {-1, -1};
int32_t pop3sock[2] = {-1, -1};
int32_t smtpsock[2] = {-1, -1};
int32_t imapsock[2] = {-1, -1};
int32_t shm_key = 0;
int32_t shm_id_shv = -1;
// Null until AttachSharedMemory points it at a private block; it moves to the shared segment once
// the control port is bound.
SHV *shv = nullptr;
int32_t branches[5][64] = {};
time_t gtime = 0;
struct tm ltime = {};
char CustomTrailer[1024] = {};

// The same folder, role and k give the same key, so a restarted role finds the segment it left.
// AttachSharedMemory raises k to get another key when a segment cannot be used.
int32_t RoleSegmentKey(uint64_t dev, uint64_t ino, int32_t role, int32_t k) {
  // FNV-1a over the four numbers' bytes.
  uint32_t h = 2166136261u;
  const auto mix = [&h](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      h ^= static_cast<uint8_t>(v >> (8 * i));
      h *= 16777619u;
    }
  };
  mix(dev, 8);
  mix(ino, 8);
  mix(static_cast<uint32_t>(role), 4);
  mix(static_cast<uint32_t>(k), 4);
  // The mask keeps the key from being negative. Zero is IPC_PRIVATE, with which shmget makes a new
  // segment at each call instead of finding the old one, hence the 1.
  const int32_t key = static_cast<int32_t>(h & 0x7fffffffu);
  return key != 0 ? key : 1;
}

void RefreshClock() {
  // The local time changes with the second only: a loop that runs many times a second converts it
  // once per second.
  const time_t now = time(nullptr);
  if (now == gtime) {
    return;
  }
  gtime = now;
  localtime_r(&gtime, &ltime);
}

namespace {
struct RoleRow {
  int32_t role;
  const char *name;
  const char *control;
  // RunProcess starts logtracecount here; RETURN, LIST and TOOL get ranges of their own, while the
  // other roles start at 0.
  int32_t traceBase;
};
const RoleRow kRoles[] = {
    {ROLE_MAIN, "MAIN", "AUTH", 0},          {ROLE_HTTP, "HTTP", "CONT", 0},
    {ROLE_POP3, "POP3", "CONT", 0},          {ROLE_SMTP, "SMTP", "CONT", 0},
    {ROLE_SEND, "SEND", "CONT", 0},          {ROLE_IMAP, "IMAP", "CONT", 0},
    {ROLE_LOG, "LOG", "LOG", 0},             {ROLE_FREE, "FREE", "FREE", 0},
    {ROLE_RETURN, "RETURN", "CONT", 1000000000}, {ROLE_LIST, "LIST", "CONT", 1300000000},
    {ROLE_HTTP1, "HTTP", "CONT", 0},         {ROLE_HTTP2, "HTTP", "CONT", 0},
    {ROLE_HTTP3, "HTTP", "CONT", 0},         {ROLE_BACK, "BACK", "BACK", 0},
    {ROLE_RELAY, "RELAY", "CONT", 0},        {ROLE_TOOL, "TOOL", "CONT", 1800000000},
};
const RoleRow *Row(int32_t role) {
  for (const auto &r : kRoles) {
    if (r.role == role) {
      return &r;
    }
  }
  // An unknown role reads as the first row, so callers need no null check; the ROLE_MAIN row has
  // to stay first for that.
  return &kRoles[0];
}
}  // namespace

const char *RoleName(int32_t role) { return Row(role)->name; }
const char *RoleControlName(int32_t role) { return Row(role)->control; }
int32_t RoleTraceBase(int32_t role) { return Row(role)->traceBase; }

// For these roles kelvmain runs queue_runner_engine in place of Body.
int IsQueueRole(int32_t role) {
  return role == ROLE_SEND || role == ROLE_RETURN || role == ROLE_LIST || role == ROLE_TOOL ? 1 : 0;
}

// 0 means no listener: LoadConfigAndPortOpen then binds the control endpoint only. The extra web
// roles take the ports after HTTPPORT, so 8080 puts ROLE_HTTP3 on 8083.
int32_t RoleListenerPort(int32_t role) {
  switch (role) {
    case ROLE_HTTP: return HTTPPORT;
    case ROLE_HTTP1: return HTTPPORT + 1;
    case ROLE_HTTP2: return HTTPPORT + 2;
    case ROLE_HTTP3: return HTTPPORT + 3;
    case ROLE_IMAP: return IMAPPORT;
    case ROLE_POP3: return POP3PORT;
    case ROLE_SMTP: return SMTPPORT;
    case ROLE_RELAY: return RELAYPORT;
    default: return 0;
  }
}

// RETURN and LIST have their own channels; any other role, TOOL included, shares CHANNEL_SEND.
int32_t RoleMailingChannel(int32_t role) {
  if (role == ROLE_RETURN) {
    return CHANNEL_RETURN;
  }
  return role == ROLE_LIST ? CHANNEL_LIST : CHANNEL_SEND;
}
