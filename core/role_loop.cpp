// Body: the loop of every role but the queue roles. It serves the control port and the listener,
// runs the main role's periodic work (search-result files, periodic restart, supervision) and
// BACK's daily clean-up, counts down after a stop request and ends the role; the main role then
// stops the other roles in order.
#include "role_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "config.h"
#include "connection_child.h"
#include "control_client.h"
#include "control_sockets.h"
#include "defs.h"
#include "le_bytes.h"
#include "log.h"
#include "mailserver.h"
#include "process.h"
#include "role_start.h"
#include "sockets.h"
#include "text_utils.h"
#include "tree_walk.h"

int SearchResultExpired(const uint8_t *head, size_t len, int64_t now) {
  if (head == nullptr || len < 4) {
    return 0;
  }
  return now - static_cast<int64_t>(GetLe32(head)) > 3600 ? 1 : 0;
}

int RelieveDue(RelieveState *s, int64_t sinceStart, int32_t minutes) {
  if (minutes == 0) {
    return 0;
  }
  const int64_t period = static_cast<int64_t>(minutes) * 60;
  const int64_t before = s->counter / period;
  s->counter = sinceStart;
  if (before == s->counter / period) {
    return 0;
  }
  if (s->firstPass) {
    s->firstPass = 0;
    return 0;
  }
  return 1;
}

int32_t SupervisionPeriod() { return SELFCHECKTIME > 0 ? SELFCHECKTIME : 120; }

int64_t RoleRestartTime(RoleWatch *w, int64_t now) {
  w->pid = 0;
  if (now - w->started < ROLE_QUICK_DEATH_SECONDS) {
    w->backoff = w->backoff <= 0 ? 1 : (w->backoff * 2 > ROLE_RESTART_BACKOFF_MAX ? ROLE_RESTART_BACKOFF_MAX
                                                                                  : w->backoff * 2);
  } else {
    w->backoff = 0;
  }
  w->restartAt = now + w->backoff;
  if (w->restartAt == 0) {
    w->restartAt = 1;
  }
  return w->restartAt;
}

namespace {

void RemoveOldSearchResults(int64_t now) {
  PruneTree(TEMPDIR, SubFolders::kSkip, [now](const std::string &path, const char *name, const struct stat &st) {
    if (!extcheck(name, ".ser") || !S_ISREG(st.st_mode)) {
      return 0;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return 0;
    }
    uint8_t head[4];
    const ssize_t n = read(fd, head, sizeof head);
    close(fd);
    return SearchResultExpired(head, n > 0 ? static_cast<size_t>(n) : 0, now) ? 1 : 0;
  });
}

// Removes files last changed more than `age` seconds before now; recursive descends into folders
// (which stay); keepIdx keeps ".idx" names.
void RemoveOldFiles(const std::string &dir, int64_t now, int64_t age, int keepIdx, int recursive) {
  PruneTree(dir, recursive ? SubFolders::kWalk : SubFolders::kSkip,
            [&](const std::string &, const char *name, const struct stat &st) {
              if (keepIdx && extcheck(name, ".idx")) {
                return 0;
              }
              return now - static_cast<int64_t>(st.st_mtime) > age ? 1 : 0;
            });
}

void DailyCleanup(int64_t now) {
  const std::string temp = TEMPDIR;
  RemoveOldFiles(temp + "recv/", now, 86400, 0, 0);
  // Composed mails kept in send/ are handed over (or kept), not removed.
  std::map<int32_t, int> asked;
  PruneTree(temp + "send/", SubFolders::kSkip, [&](const std::string &, const char *name, const struct stat &st) {
    if (extcheck(name, ".idx") || now - static_cast<int64_t>(st.st_mtime) <= 86400) {
      return 0;
    }
    return KeptComposedMail(name, 1, &asked) ? 0 : 1;
  });
  RemoveOldFiles(temp + "report/", now, 86400, 1, 0);
  if (RELAYPARSEAUTODELETE > 0) {
    RemoveOldFiles(temp + "content/", now, static_cast<int64_t>(RELAYPARSEAUTODELETE) * 86400, 0, 1);
  }
  if (EMLSTACKAUTODELETE > 0) {
    RemoveOldFiles(STACKDIR, now, static_cast<int64_t>(EMLSTACKAUTODELETE) * 86400, 0, 1);
  }
}

}  // namespace

int RoleHoldsControlPort(int32_t role) { return CTLSOCK_Held(AUTHPORT + role); }

namespace {

// 1 when the role looks absent: its control port, or else its listener port, can be bound here.
int RoleMissing(int32_t role) {
  if (!CTLSOCK_Held(AUTHPORT + role)) {
    return 1;
  }
  int32_t s = -1;
  const int32_t port = RoleListenerPort(role);
  if (port > 0 && TCPSOCK_CheckServer(&s, port, LISTEN_BACKLOG, 0)) {
    SOCK_Disconnect(&s);
    return 1;
  }
  return 0;
}

struct Supervised {
  int32_t role;
  const char *sw;
  const char *line;
};
// FREE first: the others ask it for mail indexes.
const Supervised kSupervised[] = {
    {ROLE_FREE, "/free", "Mailserver: Relieve FREE process.\n"},
    {ROLE_LOG, "/log", "Mailserver: Relieve LOG process.\n"},
    {ROLE_BACK, "/back", "Mailserver: Relieve BACK process.\n"},
    {ROLE_HTTP, "/http", "Mailserver: Relieve HTTP process.\n"},
    {ROLE_HTTP1, "/1http", "Mailserver: Relieve Multi HTTP process.\n"},
    {ROLE_HTTP2, "/2http", "Mailserver: Relieve Multi HTTP process.\n"},
    {ROLE_HTTP3, "/3http", "Mailserver: Relieve Multi HTTP process.\n"},
    {ROLE_IMAP, "/imap", "Mailserver: Relieve IMAP process.\n"},
    {ROLE_POP3, "/pop3", "Mailserver: Relieve POP3 process.\n"},
    {ROLE_SMTP, "/smtp", "Mailserver: Relieve SMTP process.\n"},
    {ROLE_RELAY, "/rsmtp", "Mailserver: Relieve Relay SMTP process.\n"},
    {ROLE_SEND, "/send", "Mailserver: Relieve SEND process.\n"},
    {ROLE_RETURN, "/rsend", "Mailserver: Relieve RETURN process.\n"},
    {ROLE_LIST, "/lsend", "Mailserver: Relieve LIST process.\n"},
    {ROLE_TOOL, "/tsend", "Mailserver: Relieve TOOL process.\n"},
};

// Roles started in mail-conversion mode; every role otherwise (extra web roles with MULTIHTTP).
int Watched(int32_t role) {
  if (role >= ROLE_HTTP1 && role <= ROLE_HTTP3 && !MULTIHTTP) {
    return 0;
  }
  if (emlconv_flag) {
    return role == ROLE_FREE || role == ROLE_LOG || role == ROLE_BACK || role == ROLE_HTTP ||
                   (role >= ROLE_HTTP1 && role <= ROLE_HTTP3)
               ? 1
               : 0;
  }
  return 1;
}

void Supervise() {
  for (const auto &s : kSupervised) {
    // A role this process started and has not seen end is running, or starting (ports not bound yet).
    if (!Watched(s.role) || role_watch[s.role].pid > 0 || role_watch[s.role].restartAt != 0) {
      continue;
    }
    if (RoleMissing(s.role)) {
      (void)SpawnRole(s.sw);
      WriteLog(LOGFNw, 0, "%s", s.line);
    }
  }
}

const Supervised *SupervisedRow(int32_t role) {
  for (const auto &s : kSupervised) {
    if (s.role == role) {
      return &s;
    }
  }
  return nullptr;
}

// Collects every ended child of the main role: a role that ended is logged and scheduled for a
// new start (unless the server is stopping); other children are just reaped.
void ReapRoles(int64_t now) {
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    for (int32_t role = 1; role < ROLE_SLOTS; ++role) {
      RoleWatch &w = role_watch[role];
      if (w.pid != static_cast<int32_t>(pid)) {
        continue;
      }
      if (WIFSIGNALED(status)) {
        WriteLog(LOGFNe, 0, "Mailserver: %s process %d ended by signal %d\n", RoleName(role), static_cast<int>(pid),
                 WTERMSIG(status));
      } else {
        WriteLog(LOGFNw, 0, "Mailserver: %s process %d ended (status %d)\n", RoleName(role), static_cast<int>(pid),
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      }
      if (shv->ms_live == LIVE_RUNNING && Watched(role)) {
        (void)RoleRestartTime(&w, now);
      } else {
        w.pid = 0;
      }
    }
  }
}

// Starts again the roles whose restart time has come.
void RestartEndedRoles(int64_t now) {
  for (int32_t role = 1; role < ROLE_SLOTS; ++role) {
    RoleWatch &w = role_watch[role];
    if (w.restartAt == 0 || now < w.restartAt) {
      continue;
    }
    w.restartAt = 0;
    const Supervised *row = SupervisedRow(role);
    if (row == nullptr) {
      continue;
    }
    if (!RoleMissing(role)) {
      continue;  // something else holds its ports: a copy started by hand, or the role's own children
    }
    if (SpawnRole(row->sw)) {
      WriteLog(LOGFNw, 0, "%s", row->line);
    } else {
      (void)RoleRestartTime(&w, now);
    }
  }
}

int MarkerExists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 ? 1 : 0;
}

void OrderedStop() {
  const int fd = open(kStopMarker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
  }
  int32_t order[16];
  int n = 0;
  if (!emlconv_flag) {
    for (int32_t r : {ROLE_SEND, ROLE_RETURN, ROLE_LIST, ROLE_TOOL, ROLE_SMTP, ROLE_RELAY, ROLE_POP3, ROLE_IMAP}) {
      order[n++] = r;
    }
  }
  order[n++] = ROLE_HTTP;
  if (MULTIHTTP) {
    order[n++] = ROLE_HTTP1;
    order[n++] = ROLE_HTTP2;
    order[n++] = ROLE_HTTP3;
  }
  order[n++] = ROLE_LOG;
  order[n++] = ROLE_FREE;
  order[n++] = ROLE_BACK;
  int32_t freeAnswer = -1;
  for (int i = 0; i < n; ++i) {
    // A role that is not running would only make the stop wait out the time-out.
    if (!RoleHoldsControlPort(order[i])) {
      continue;
    }
    const int32_t a = systemcall(CTRL_STOP, "", PROTOCOL, AUTHPORT + order[i]);
    if (order[i] == ROLE_FREE) {
      freeAnswer = a;
    }
  }
  ReapRoles(static_cast<int64_t>(time(nullptr)));
  // FREE removes the marker once it saved its map; a FREE that did not answer never will.
  if (freeAnswer < 0) {
    std::remove(kStopMarker);
    return;
  }
  for (int32_t i = 0; i < MARKER_WAIT_SECONDS * 10 && MarkerExists(kStopMarker); ++i) {
    usleep(100 * 1000);
  }
  if (MarkerExists(kStopMarker)) {
    std::remove(kStopMarker);
    WriteLog(LOGFNe, 0, "Mailserver: Stop wait for FREE timed out\n");
  }
}

}  // namespace

void Body() {
  RefreshClock();
  const int64_t start = gtime;
  int64_t hourly = 0;
  int64_t daily = 0;
  int64_t supervision = 0;
  RelieveState relieve;
  const int listening = RoleListenerPort(PROTOCOL) > 0;
  int32_t *listener = nullptr;
  int32_t service = 0;
  switch (PROTOCOL) {
    case ROLE_HTTP: case ROLE_HTTP1: case ROLE_HTTP2: case ROLE_HTTP3:
      listener = wb_cgisock, service = SERVICE_WEB;
      break;
    case ROLE_IMAP: listener = imapsock, service = SERVICE_IMAP; break;
    case ROLE_POP3: listener = pop3sock, service = SERVICE_POP3; break;
    case ROLE_SMTP: case ROLE_RELAY: listener = smtpsock, service = SERVICE_SMTP; break;
    default: break;
  }
  // The wait of one pass; shorter when supervision runs more often than every 10 s.
  int32_t waitMs = LOOP_WAIT_SECONDS * 1000;
  if (PROTOCOL == ROLE_MAIN && SELFCHECK && SupervisionPeriod() < LOOP_WAIT_SECONDS) {
    waitMs = SupervisionPeriod() * 1000;
  }
  if (PROTOCOL == ROLE_MAIN) {
    // An ended role interrupts the wait; the bound only serves the restart times of roles that
    // keep dying.
    waitMs = 1000;
  }
  while (shv->ms_live > 1) {
    RefreshClock();
    struct pollfd fds[3];
    int nfds = 0;
    fds[nfds++] = {authsock, POLLIN, 0};
    int at = -1;  // the listener's place in fds
    if (listening && listener != nullptr) {
      at = nfds;
      fds[nfds++] = {listener[1], POLLIN, 0};
    }
    const int running = shv->ms_live == LIVE_RUNNING;
    int ready = 0;
    if (running) {
      if (PROCMODE && PROTOCOL != ROLE_MAIN && listener == nullptr) {
        for (pid_t dead; (dead = waitpid(-1, nullptr, WNOHANG)) > 0;) {
          (void)ReleaseLocksOf(dead);
        }
      }
      int32_t wait = waitMs;
      if (listener != nullptr) {
        ReapConnectionChildren();
        // Notes read before the idle count is: a worker notes after it changed the count.
        ServeConnectionWorkerNotes();
        wait = ConnectionWorkersWait(waitMs);
        if (at >= 0 && !ConnectionListenerWanted()) {
          fds[at].events = 0;  // an idle web worker takes the next connection itself
        }
        const int32_t notes = ConnectionWorkerNotesFd();
        if (notes >= 0) {
          fds[nfds++] = {notes, POLLIN, 0};
        }
      }
      ready = poll(fds, static_cast<nfds_t>(nfds), wait);
    } else {
      shv->ms_live -= 1;
      usleep(STOP_STEP_MS * 1000);
      ready = poll(fds, static_cast<nfds_t>(nfds), 0);
    }
    RefreshClock();
    const int64_t now = gtime;
    if (shv->ms_live == LIVE_RUNNING && ready > 0) {
      if (fds[0].fd >= 0 && (fds[0].revents & POLLIN)) {
        ms.AUTHConnect();
      } else if (at >= 0 && fds[at].fd >= 0 && (fds[at].revents & POLLIN)) {
        WebMailStart(listener[1], authsock, wb_cgisock, smtpsock, pop3sock, imapsock, service);
      }
    }
    if (PROTOCOL == ROLE_MAIN) {
      ReapRoles(now);
      if (shv->ms_live == LIVE_RUNNING) {
        RestartEndedRoles(now);
      }
    }
    if (PROTOCOL == ROLE_MAIN && !emlconv_flag && shv->ms_live == LIVE_RUNNING) {
      if (now - hourly > 3600) {
        RemoveOldSearchResults(now);
        hourly = now;
      }
      if (RelieveDue(&relieve, now - start, AUTORELIEVE)) {
        shv->ms_restart = RESTART_FRESH;
        shv->ms_live -= 1;
        WriteLog(LOGFNw, 0, "Mailserver: Relieve server by time.\n");
        continue;
      }
      if (SELFCHECK && now - supervision > SupervisionPeriod()) {
        if (supervision != 0) {
          Supervise();
        }
        supervision = now;
      }
    }
    if (PROTOCOL == ROLE_BACK && !emlconv_flag && shv->ms_live == LIVE_RUNNING && now - daily > 86400) {
      DailyCleanup(now);
      daily = now;
    }
  }
  if (PROTOCOL == ROLE_MAIN) {
    OrderedStop();
  }
  shv->ServerState = STATE_STOPPING;
  ms.EndServerFunc();
  shv->ms_live = 0;
}
