// The process model: which role this process runs, its start, its loop and its end.
//   main (app/main.cpp) -> FindPGNAME -> LoadConfigAndPortOpen -> kelvmain -> Body / queue runner.
// Role table lookups, the process-wide globals every role shares, the spawning of roles (fork and
// exec of the absolute program path with an argument vector, never a shell), the stop handler and
// the boot-script entry. Errors: start failures are logged and make main end with status 1.
#pragma once

#include <cstdint>
#include <ctime>

#include "wire.h"

// ---- role table ----
// The role's name in log lines ("MAIN", "HTTP", ...; the extra web roles log "HTTP" at start).
const char *RoleName(int32_t role);
// The name of its control port in log lines: "AUTH", "CONT", "LOG", "FREE" or "BACK".
const char *RoleControlName(int32_t role);
// The first trace number of the role.
int32_t RoleTraceBase(int32_t role);
// 1 for SEND, RETURN, LIST and TOOL.
int IsQueueRole(int32_t role);
// The role's TCP listener port, or 0 for a role without one.
int32_t RoleListenerPort(int32_t role);
// The queued-mail lock channel of a role: 1 RETURN, 2 LIST, else 0.
int32_t RoleMailingChannel(int32_t role);

// ---- process-wide values ----
extern int32_t PROTOCOL;
extern char PROGRAMNAME[257];   // argument zero as given (what "emlconv" is tested on)
extern char PROGRAMPATH[4096];  // absolute path that roles are started with
extern int32_t emlconv_flag;
extern int32_t restart_flag;    // 1 in a main role started by a restart or recover of the server
extern int32_t logtracecount;
extern char PGNAME[256];
extern char SZAPPNAME[32];
extern char SERVERNAME[32];
extern char ADDONSTRING[128];
extern const char *KELVVERSIONSTR;
extern int32_t authsock;
extern int32_t wb_cgisock[2];
extern int32_t pop3sock[2];
extern int32_t smtpsock[2];
extern int32_t imapsock[2];
extern int32_t shm_key;
extern int32_t shm_id_shv;
// The keys a role's shared-memory segment may take, tried in order: a hash of the installation's
// folder (its device and inode), the role and the try k (0 .. SHM_KEY_TRIES - 1), so installations
// in other folders take other keys whatever their ports. Never 0 (IPC_PRIVATE) nor negative.
constexpr int32_t SHM_KEY_TRIES = 100;
int32_t RoleSegmentKey(uint64_t dev, uint64_t ino, int32_t role, int32_t k);
extern SHV *shv;
extern int32_t branches[5][64];
extern time_t gtime;
extern struct tm ltime;
extern char CustomTrailer[1024];

// Refreshes gtime and ltime.
void RefreshClock();

// ---- start, loop, end ----
// Makes the program path absolute (before the change of directory), changes to the program's
// folder and sets the branding values.
void FindPGNAME(const char *sp);
[[nodiscard]] int LoadConfigAndPortOpen();
// 1 when the start checks failed, else 0.
int kelvmain();
// The role loop of every role but the queue roles; returns once the role has stopped.
void Body();
void signal_sigint(int n);
// Starts the program again in the background with the given arguments (null-terminated list,
// switch first; none for a main role). 1 when the child was forked.
[[nodiscard]] int SpawnProgram(const char *const *args);
// 1 when a role holds its control port (it runs or is starting); 0 when the port is free, so that
// a request to it would only wait out the client's time-out.
[[nodiscard]] int RoleHoldsControlPort(int32_t role);
// Starts one role by its switch ("/http", ...).
[[nodiscard]] int SpawnRole(const char *roleSwitch);

// A readable listener of a listening role: accepts one connection and serves it (connection
// children). service is SERVICE_WEB, SERVICE_POP3, SERVICE_SMTP or SERVICE_IMAP.
void WebMailStart(int32_t sock, int32_t authsock, int32_t *wb_cgisock, int32_t *smtpsock, int32_t *pop3sock,
                  int32_t *imapsock, int32_t flag);

// The queue runner of SEND, RETURN, LIST and TOOL (runs the queue until the role stops), set by
// main. A queue role of a program without one logs that and ends: it never pretends to send.
extern void (*queue_runner_engine)();

// Boot-script entry of the administration console. rcfile null means "/etc/rc.d/rc.local".
// Start at boot is on while the installation's start script (given by the install as "smtpd" in
// the working directory) is named "smtp" and the rc file runs it by its absolute path; a flag of
// 0 turns it off, any other on. 1 when the switch took, 0 when it could not (no start script, an
// rc file that cannot be read or replaced); the state is then as before.
int RegisterService(int32_t startupFlag, const char *rcfile = nullptr);
// 1 while start at boot is on, as the files are found now.
int IsRegisterService(const char *rcfile = nullptr);

// ---- marker files in the working directory ----
constexpr const char *kStartMarker = "start.ing";
constexpr const char *kStopMarker = "stop.ing";
constexpr const char *kSweepMarker = "sweepzombi.ing";
constexpr const char *kFreemapMarker = "makefreemap.ing";
