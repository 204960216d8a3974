// Start of every process: role selection, program folder, configuration, shared-memory block,
// control port and listener; the main role's preparation of the tree and the start of the other
// roles; the end lines. Roles are started with fork and exec of the absolute program path and an
// argument vector, so no path or switch ever passes through a shell.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "charset.h"
#include "config.h"
#include "control_client.h"
#include "control_sockets.h"
#include "defs.h"
#include "log.h"
#include "mailserver.h"
#include "process.h"
#include "role_loop.h"
#include "role_priority.h"
#include "role_start.h"
#include "sockets.h"

void InstallStopHandler();

void (*queue_runner_engine)() = nullptr;

RoleWatch role_watch[ROLE_SLOTS];

namespace {

int FileExists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 ? 1 : 0;
}

void TouchFile(const char *path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
  }
}

// 1 when the role process pid has ended (it is reaped here); 0 while it runs.
int RoleProcessEnded(int32_t pid) {
  if (pid <= 0) {
    return 0;
  }
  int status = 0;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD) ? 1 : 0;
}

// Sleeps in 100 ms steps while path exists, at most `seconds`; 1 when it went away. Gives up at
// once when a stop signal arrives or the process `pid` that should remove the marker has ended.
int WaitMarkerGone(const char *path, int32_t seconds, int32_t pid) {
  for (int32_t i = 0; i < seconds * 10; ++i) {
    if (!FileExists(path)) {
      return 1;
    }
    if (shv->ms_live != LIVE_RUNNING || RoleProcessEnded(pid)) {
      break;
    }
    usleep(100 * 1000);
  }
  return FileExists(path) ? 0 : 1;
}

// The absolute path the roles are started with: argument zero made absolute in the directory
// that is current now (its folder resolved, its file name kept), else /proc/self/exe.
void SetProgramPath(const char *argv0) {
  PROGRAMPATH[0] = '\0';
  if (argv0 != nullptr && std::strchr(argv0, '/') != nullptr) {
    std::string dir(argv0, static_cast<size_t>(std::strrchr(argv0, '/') - argv0));
    if (dir.empty()) {
      dir = "/";
    }
    char real[PATH_MAX];
    if (realpath(dir.c_str(), real) != nullptr) {
      const int n = std::snprintf(PROGRAMPATH, sizeof PROGRAMPATH, "%s/%s", std::strcmp(real, "/") == 0 ? "" : real,
                                  std::strrchr(argv0, '/') + 1);
      if (n > 0 && static_cast<size_t>(n) < sizeof PROGRAMPATH) {
        return;
      }
    }
  }
  const ssize_t n = readlink("/proc/self/exe", PROGRAMPATH, sizeof PROGRAMPATH - 1);
  PROGRAMPATH[n > 0 ? n : 0] = '\0';
}

// One bind with the start's 30 tries, one second apart. what: the port name in the texts ("AUTH",
// "HTTP", ...); extra: 1..3 for the extra web roles' "%dHTTP" wait text, else 0.
int BindWithTries(int (*bindOnce)(int32_t port), int32_t port, const char *what, int32_t extra) {
  int failed = 0;
  for (int32_t attempt = 0; attempt < BIND_TRIES; ++attempt) {
    if (shv->ServerState == STATE_STOPPING) {
      return 0;
    }
    if (bindOnce(port)) {
      if (failed) {
        std::printf("\n");
        sleep(1);
      }
      return 1;
    }
    if (!failed) {
      if (extra > 0) {
        std::printf("Wait %dHTTP Port open by 30sec", extra);
        WriteLog(LOGFNe, 0, "Mailserver: Wait %dHTTP Port open by 30sec\n", extra);
      } else {
        std::printf("Wait %s Port open by 30sec", what);
        WriteLog(LOGFNe, 0, "Mailserver: Wait %s Port open by 30sec\n", what);
      }
    }
    failed = 1;
    std::printf(".");
    std::fflush(stdout);
    sleep(1);
  }
  WriteLog(LOGFNe, 0, "Mailserver: Start fail - %s Port (%d) open error\n", what, port);
  std::printf("*** Start fail: %s Port (%d) open error\n", what, port);
  return 0;
}

int BindControl(int32_t port) { return CTLSOCK_MakeServer(&authsock, port); }

int32_t *ListenerPair(int32_t role) {
  switch (role) {
    case ROLE_HTTP: case ROLE_HTTP1: case ROLE_HTTP2: case ROLE_HTTP3: return wb_cgisock;
    case ROLE_IMAP: return imapsock;
    case ROLE_POP3: return pop3sock;
    case ROLE_SMTP: case ROLE_RELAY: return smtpsock;
    default: return nullptr;
  }
}

int BindListener(int32_t port) {
  int32_t *pair = ListenerPair(PROTOCOL);
  return TCPSOCK_MakeServer(&pair[0], &pair[1], port, LISTEN_BACKLOG, 1);
}

const char *ListenerName(int32_t role) {
  switch (role) {
    case ROLE_IMAP: return "IMAP";
    case ROLE_POP3: return "POP3";
    case ROLE_SMTP: return "SMTP";
    case ROLE_RELAY: return "RELAY";
    default: return "HTTP";
  }
}

// The role's segment, attached at start but used only once this process holds the role's control
// port: until then `shv` is a private block, so a second copy of a running role (which fails to
// bind) can neither reset nor stop the running one through the shared segment.
SHV *shared_block = nullptr;
SHV private_block;

// The segment's stamp: this installation (its folder) and this role.
bool StampedFor(const SHMSEG &seg, const struct stat &home, int32_t role) {
  return seg.stamp == SHMSEG_STAMP && seg.ownerDev == static_cast<uint64_t>(home.st_dev) &&
         seg.ownerIno == static_cast<uint64_t>(home.st_ino) && seg.role == role;
}

// Attaches the segment under key: a new one is made and stamped; an existing one is used only
// when its stamp is this installation's and this role's (a segment an earlier start of this role
// left). Null for a segment of another installation or program, which is left as it is.
SHMSEG *AttachOwnSegment(key_t key, const struct stat &home, int32_t role, int *id) {
  *id = shmget(key, sizeof(SHMSEG), IPC_CREAT | IPC_EXCL | 0600);
  const bool made = *id >= 0;
  if (!made) {
    struct shmid_ds ds {};
    *id = errno == EEXIST ? shmget(key, 0, 0) : -1;
    if (*id < 0 || shmctl(*id, IPC_STAT, &ds) != 0 || ds.shm_segsz < sizeof(SHMSEG) || ds.shm_perm.uid != geteuid()) {
      return nullptr;
    }
  }
  void *p = shmat(*id, nullptr, 0);
  if (p == reinterpret_cast<void *>(-1)) {
    return nullptr;
  }
  SHMSEG *seg = static_cast<SHMSEG *>(p);
  if (made) {
    std::memset(seg, 0, sizeof *seg);
    seg->ownerDev = static_cast<uint64_t>(home.st_dev);
    seg->ownerIno = static_cast<uint64_t>(home.st_ino);
    seg->role = role;
    seg->stamp = SHMSEG_STAMP;
  } else if (!StampedFor(*seg, home, role)) {
    (void)shmdt(p);
    return nullptr;
  }
  return seg;
}

int AttachSharedMemory() {
  struct stat home;
  if (stat(".", &home) != 0) {
    return 0;
  }
  for (int32_t k = 0; k < SHM_KEY_TRIES; ++k) {
    const key_t key = static_cast<key_t>(RoleSegmentKey(static_cast<uint64_t>(home.st_dev),
                                                        static_cast<uint64_t>(home.st_ino), PROTOCOL, k));
    int id = -1;
    SHMSEG *seg = AttachOwnSegment(key, home, PROTOCOL, &id);
    if (seg == nullptr) {
      WriteLog(LOGFNe, 0, "Mailserver: Shared memory key %d is held by another installation or program; %s process "
               "takes the next key\n", static_cast<int32_t>(key), RoleName(PROTOCOL));
      std::printf("Shared memory key %d is held by another installation or program; taking the next key\n",
                  static_cast<int32_t>(key));
      continue;
    }
    shm_key = static_cast<int32_t>(key);
    shm_id_shv = id;
    shared_block = &seg->shv;
    shv = &private_block;
    return 1;
  }
  return 0;
}

// Role numbers in use (1HTTP..3HTTP only while MULTIHTTP is set).
int RoleInUse(int32_t role) {
  if (role == 15 || role <= ROLE_MAIN || role >= ROLE_SLOTS) {
    return 0;
  }
  return role >= ROLE_HTTP1 && role <= ROLE_HTTP3 ? (MULTIHTTP ? 1 : 0) : 1;
}

// How long the main role waits for roles of an earlier start to let go of their ports, seconds.
constexpr int32_t kStaleRoleWaitSeconds = 20;

const char *EndName(int32_t role) {
  switch (role) {
    case ROLE_MAIN: return "AUTH";
    case ROLE_HTTP1: return "1HTTP";
    case ROLE_HTTP2: return "2HTTP";
    case ROLE_HTTP3: return "3HTTP";
    default: return RoleName(role);
  }
}

}  // namespace

void FindPGNAME(const char *sp) {
  SetProgramPath(sp);
  if (sp != nullptr) {
    const char *slash = std::strrchr(sp, '/');
    const char *back = std::strrchr(sp, '\\');
    if (back != nullptr && (slash == nullptr || back > slash)) {
      slash = back;
    }
    if (slash != nullptr) {
      const std::string dir(sp, static_cast<size_t>(slash - sp) + 1);
      if (chdir(dir.c_str()) != 0) {
        std::printf("*** Start fail: cannot enter %s\n", dir.c_str());
      }
    }
  }
  std::snprintf(PGNAME, sizeof PGNAME, "%s", "kelv");
  std::snprintf(SZAPPNAME, sizeof SZAPPNAME, "%s", "Kelv");
  std::snprintf(SERVERNAME, sizeof SERVERNAME, "%s", "VELK/1.0");
  std::snprintf(ADDONSTRING, sizeof ADDONSTRING, "%s", "server.");
}

int LoadConfigAndPortOpen() {
  char cfg[300];
  std::snprintf(cfg, sizeof cfg, "./data/%s.cfg", PGNAME);
  LoadStartupConfig(cfg);
  // The pause lets a previous generation release its ports; a start-up key shortens it.
  if (STARTWAIT > 0) {
    sleep(static_cast<unsigned>(STARTWAIT));
  }
  if (!AttachSharedMemory()) {
    WriteLog(LOGFNe, 0, "*** Start fail(LCAPO): Shared Memory allocation error\n");
    std::printf("*** Start fail(LCAPO): Shared Memory allocation error\n");
    return 0;
  }
  if (PROTOCOL == ROLE_MAIN) {
    // The tree is made later; without the log folder a first start would lose its own start lines.
    mkdir("./logs/", 0700);
  }
  WriteLog(LOGFNw, 0, "Mailserver: Start %s process. (shm:%d)\n", RoleName(PROTOCOL), shm_key);
  LoadLanguagePackForRole();
  std::memset(shv, 0, sizeof *shv);
  shv->ms_restart = RESTART_NONE;
  shv->ms_live = LIVE_RUNNING;
  std::memset(branches, 0, sizeof branches);
  authsock = -1;
  for (int32_t *pair : {wb_cgisock, pop3sock, smtpsock, imapsock}) {
    pair[0] = pair[1] = -1;
  }
  // A stop signal while ports are bound makes the binding give up.
  InstallStopHandler();
  const int32_t cport = AUTHPORT + PROTOCOL;
  if (!BindWithTries(BindControl, cport, RoleControlName(PROTOCOL), 0)) {
    return 0;
  }
  *shared_block = private_block;
  shv = shared_block;
  // The control endpoint is a Unix socket of ./control/ named by its number, not a port.
  WriteLog(LOGFNw, 0, "Mailserver: %s control endpoint (%d) : control/%d\n", RoleControlName(PROTOCOL), PROTOCOL,
           cport);
  const int32_t lport = RoleListenerPort(PROTOCOL);
  if (lport > 0) {
    const int32_t extra = PROTOCOL >= ROLE_HTTP1 && PROTOCOL <= ROLE_HTTP3 ? PROTOCOL - ROLE_HTTP1 + 1 : 0;
    if (!BindWithTries(BindListener, lport, ListenerName(PROTOCOL), extra)) {
      return 0;
    }
    WriteLog(LOGFNw, 0, "Mailserver: %s Port : %d\n", ListenerName(PROTOCOL), lport);
  }
  return 1;
}

namespace {

// Forks and runs the program with args; the pid, or 0 when nothing was started. With `tied` the
// new process gets SIGTERM as soon as this one dies, so the roles stop in order with their main role.
pid_t SpawnProcess(const char *const *args, int tied) {
  if (PROGRAMPATH[0] == '\0') {
    return 0;
  }
  const char *argv[8];
  int n = 0;
  argv[n++] = PROGRAMPATH;
  for (int i = 0; args != nullptr && args[i] != nullptr && n < 7; ++i) {
    argv[n++] = args[i];
  }
  argv[n] = nullptr;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    return 0;
  }
  if (pid == 0) {
    if (tied && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) {
      _exit(0);  // the main role is already gone: this role has nobody to serve
    }
    // The new role starts from a clean slate: default handlers, no inherited descriptors, the
    // priority the server was started with.
    RestoreStartPriority();
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    for (int fd = 3; fd < 1024; ++fd) {
      close(fd);
    }
    // Every library call bound as the role starts: a connection child it forks then finds its
    // calls bound in pages it shares with the role, instead of reading the libraries' symbol
    // tables into memory of its own at each first call (about a megabyte per child).
    setenv("LD_BIND_NOW", "1", 1);
    execv(PROGRAMPATH, const_cast<char *const *>(argv));
    _exit(127);
  }
  return pid;
}

}  // namespace

int SpawnProgram(const char *const *args) { return SpawnProcess(args, 0) > 0 ? 1 : 0; }

int SpawnRole(const char *roleSwitch) {
  const char *args[] = {roleSwitch, nullptr};
  const pid_t pid = SpawnProcess(args, 1);
  const int32_t role = RoleFromSwitch(roleSwitch);
  if (pid > 0 && role > ROLE_MAIN && role < ROLE_SLOTS) {
    RoleWatch &w = role_watch[role];
    w.pid = static_cast<int32_t>(pid);
    w.started = static_cast<int64_t>(time(nullptr));
    w.restartAt = 0;
  }
  return pid > 0 ? 1 : 0;
}

void signal_sigint(int n) {
  (void)n;
  static const char msg[] = "Wait a moment.\n";
  ssize_t w = write(STDOUT_FILENO, msg, sizeof msg - 1);
  (void)w;
  if (shv != nullptr) {
    shv->ms_live -= 1;
    if (shv->ServerState == STATE_STARTING) {
      shv->ServerState = STATE_STOPPING;
    }
  }
  for (int32_t *s : {&authsock, &wb_cgisock[0], &wb_cgisock[1], &pop3sock[1], &smtpsock[1], &imapsock[1]}) {
    if (*s >= 0) {
      close(*s);
      *s = -1;
    }
  }
}

namespace {

// Roles of an earlier start that still hold their control ports (the main role of that start died
// without stopping them) are asked to stop; 0, with the reason printed, when one does not let go.
int StopStaleRoles() {
  int asked = 0;
  for (int32_t role = 1; role < ROLE_SLOTS; ++role) {
    if (!RoleInUse(role) || !RoleHoldsControlPort(role)) {
      continue;
    }
    WriteLog(LOGFNw, 0, "Mailserver: %s process of an earlier start found; asking it to stop\n", RoleName(role));
    (void)systemcall(CTRL_STOP, "", PROTOCOL, AUTHPORT + role);
    asked = 1;
  }
  if (!asked) {
    return 1;
  }
  for (int32_t i = 0; i < kStaleRoleWaitSeconds * 10 && shv->ms_live == LIVE_RUNNING; ++i) {
    int32_t held = 0;
    for (int32_t role = 1; role < ROLE_SLOTS; ++role) {
      held += RoleInUse(role) && RoleHoldsControlPort(role) ? 1 : 0;
    }
    if (held == 0) {
      return 1;
    }
    usleep(100 * 1000);
  }
  for (int32_t role = 1; role < ROLE_SLOTS; ++role) {
    if (RoleInUse(role) && RoleHoldsControlPort(role)) {
      WriteLog(LOGFNe, 0, "Mailserver: Start fail - control port %d is still held (%s process of an earlier start)\n",
               AUTHPORT + role, RoleName(role));
      std::printf("*** Start fail: control port %d is still held by the %s process of an earlier start; stop "
                  "it (kill its process, see `ss -lunp`) and start again\n",
                  AUTHPORT + role, RoleName(role));
    }
  }
  return 0;
}

void ReleaseSharedMemory() {
  if (shared_block == nullptr || shv != shared_block) {
    return;  // the segment belongs to a running copy of this role
  }
  // Marked for removal: it goes once the last child still attached has ended.
  (void)shmctl(shm_id_shv, IPC_RMID, nullptr);
  shv = &private_block;
  *shv = *shared_block;
  (void)shmdt(shared_block);
  shared_block = nullptr;
}

void RoleChildEnded(int) {}

}  // namespace

int kelvmain() {
  SerByteOrder(PROTOCOL == ROLE_MAIN ? 1 : 0);
  if (PROTOCOL == ROLE_MAIN || RoleListenerPort(PROTOCOL) > 0) {
    // The main role watches the roles it starts, a listening role counts its connection children:
    // both reap them, and the signal cuts the loop's wait short.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = RoleChildEnded;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NOCLDSTOP | SA_RESTART;  // poll is cut short all the same
    sigaction(SIGCHLD, &sa, nullptr);
  }
  if (PROTOCOL == ROLE_MAIN) {
    std::printf("Start SMTP server\n");
    if (!StopStaleRoles()) {
      return 1;
    }
    PrepareTree();
    if (!emlconv_flag) {
      LowerCaseAccountFiles();
      CleanSpoolFolders(restart_flag, static_cast<int64_t>(time(nullptr)));
    }
  }
  shv->ServerState = STATE_RUNNING;
  if (!ms.StartServerFunc()) {
    return 1;
  }
  if (IsQueueRole(PROTOCOL)) {
    if (queue_runner_engine == nullptr) {
      WriteLog(LOGFNe, 0, "System: No queue runner in this program.\n");
      return 1;
    }
    queue_runner_engine();
  } else {
    if (PROTOCOL == ROLE_MAIN || PROTOCOL == ROLE_FREE) {
      RaiseControlRolePriority();
    }
    if (PROTOCOL == ROLE_MAIN) {
      StartRoles();
    }
    Body();
  }
  if (PROTOCOL == ROLE_MAIN && shv->ms_restart >= RESTART_FRESH) {
    const char *fresh[] = {"-restart", nullptr};
    const char *sweep[] = {"/sweep", "-restart", nullptr};
    (void)SpawnProgram(shv->ms_restart == RESTART_FRESH ? fresh : sweep);
    WriteLog(LOGFNw, 0, "Mailserver: Restart process. (%d)\n", PROTOCOL);
  }
  WriteLog(LOGFNw, 0, "Mailserver: End %s process.\n", EndName(PROTOCOL));
  std::printf("End Mailserver\n");
  const int32_t restart = shv->ms_restart;
  if (PROTOCOL == ROLE_MAIN) {
    WriteLog(LOGFNw, 0, restart == RESTART_NONE    ? "Mailserver: Stop server.\n"
                        : restart == RESTART_FRESH ? "Mailserver: Restart server.\n"
                                                   : "Mailserver: Recover server.\n");
  }
  return 0;
}

void StartRoles() {
  TouchFile(kStartMarker);
  if (!SpawnRole("/free") || !WaitMarkerGone(kStartMarker, MARKER_WAIT_SECONDS, role_watch[ROLE_FREE].pid)) {
    std::remove(kStartMarker);
    WriteLog(LOGFNe, 0, "Mailserver: Start fail - FREE process not ready\n");
    std::printf("*** Start fail: FREE process not ready\n");
    // The loop ends at once and the ordered stop ends what was started.
    shv->ms_live = LIVE_RUNNING - 1;
    return;
  }
  (void)SpawnRole("/log");
  (void)SpawnRole("/back");
  if (!emlconv_flag) {
    for (const char *sw : {"/send", "/rsend", "/lsend", "/tsend", "/smtp", "/rsmtp", "/pop3", "/imap"}) {
      (void)SpawnRole(sw);
    }
  }
  (void)SpawnRole("/http");
  if (MULTIHTTP) {
    for (const char *sw : {"/1http", "/2http", "/3http"}) {
      (void)SpawnRole(sw);
    }
  }
}

int RunProcess(int argc, char **argv) {
  logtracecount = 0;
  PROTOCOL = RoleFromSwitch(argc > 1 ? argv[1] : nullptr);
  logtracecount = RoleTraceBase(PROTOCOL);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-restart") == 0) {
      restart_flag = 1;
    }
  }
  signal(SIGCHLD, SIG_IGN);
  RefreshClock();
  std::snprintf(PROGRAMNAME, sizeof PROGRAMNAME, "%s", argc > 0 && argv[0] != nullptr ? argv[0] : "");
  emlconv_flag = std::strstr(PROGRAMNAME, "emlconv") != nullptr ? 1 : 0;
  FindPGNAME(argc > 0 ? argv[0] : nullptr);
  // The marker belongs in the installation folder, which FindPGNAME has just entered.
  if (argc > 1 && strcasecmp(argv[1], "/sweep") == 0) {
    TouchFile(kSweepMarker);
  }
  if (!LoadConfigAndPortOpen()) {
    WriteLog(LOGFNe, 0, "Mailserver: Start fail - Init error.\n");
    return 1;
  }
  (void)kelvmain();
  ReleaseSharedMemory();
  return 0;
}
