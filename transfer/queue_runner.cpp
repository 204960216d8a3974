// The queue runner of the SEND, RETURN, LIST and TOOL roles: waits on the role's control port,
// answers control requests, and on every turn scans the role's queue folder and forks one delivery
// child per queued mail whose mailing lock it gets (up to MAXSEND per scan). The RETURN role also
// applies deferred delivery status reports; the LIST role starts relay mailings and the periodic
// collection from external POP3 accounts through local web commands.
//
// A delivery child holds its mail's lock for its whole life, and its alarm fires before the lock
// goes stale at the main role, so no second child can take the same mail. The child releases the
// lock when it ends, also on its alarm. Logs to LOGFNs, LOGFNe and LOGFNw as each line says.
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <string>
#include <vector>

#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "log.h"
#include "mailserver.h"
#include "outbound.h"
#include "process.h"
#include "queue_heads.h"
#include "retry_schedule.h"
#include "rootsession.h"
#include "sockets.h"
#include "status_marks.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

struct QueueRole {
  int32_t role;
  const char *folder;
  const char *cancel;
  int32_t stype;
  const char *word;
  int32_t trace_low, trace_high;
};

const QueueRole kRoles[] = {
    {ROLE_RETURN, "./data/return/", "./session/return/", QUEUE_RETURN, "RETURN", 1000000001, 1299999999},
    {ROLE_LIST, "./data/list/", "./session/list/", QUEUE_LIST, "LIST", 1300000001, 1799999999},
    {ROLE_TOOL, "./data/tool/", "./session/tool/", QUEUE_TOOL, "TOOL", 1800000001, 2147483647},
    {ROLE_SEND, "./data/send/", "./session/send/", QUEUE_SEND, "SEND", 1, 999999999},
};

const QueueRole &RoleRow(int32_t role) {
  for (const QueueRole &r : kRoles) {
    if (r.role == role) {
      return r;
    }
  }
  return kRoles[3];
}

int32_t mysector = -1;

int Live() { return shv != nullptr && shv->ms_live == LIVE_RUNNING ? 1 : 0; }

int EndsWith(const char *name, const char *suffix) {
  const size_t n = std::strlen(name), k = std::strlen(suffix);
  return n >= k && strcasecmp(name + n - k, suffix) == 0 ? 1 : 0;
}

void EmptyFolder(const char *folder) {
  FILESEARCH fs;
  if (!fs.FindFirst(folder)) {
    return;
  }
  do {
    const char *name = fs.FindFileName();
    if (name != nullptr && name[0] != '.' && !fs.FindFileType()) {
      (void)std::remove((std::string(folder) + name).c_str());
    }
  } while (fs.FindNext());
}

// The child's alarm: the lock goes back before it could go stale.
void exit_child3(int) {
  signal(SIGALRM, SIG_DFL);
  alarm(5);
  (void)UnlockMailing(mysector);
  WriteLog(LOGFNe, 0, "System: Send process timeout.\n");
  _exit(1);
}

// Below the lock's life, so the child never outlives its lock; at most four hours.
unsigned ChildAlarmSeconds() {
  int64_t keep = SENDLOCKKEEPTIME > 0 ? SENDLOCKKEEPTIME : 14400;
  int64_t secs = keep - (keep > 60 ? keep / 10 : 1);
  if (secs < 1) {
    secs = 1;
  }
  return static_cast<unsigned>(secs > 14400 ? 14400 : secs);
}

// A visit is bounded so that one mail with a long recipient list cannot hold a worker for ever.
constexpr int kVisitRuns = 1000;

// The lowest try digit still waiting in the head of a queued body, or 0 when none waits.
char LowestWaitingDigit(const char *body) {
  std::string head(body);
  head.replace(head.size() - 4, 4, ".pre");
  QueueHead h;
  if (!ReadQueueHead(head.c_str(), &h)) {
    return 0;
  }
  char low = 0;
  for (const HeadRecipient &r : h.recipients) {
    if (r.trydigit >= '0' && r.trydigit <= '9' && (low == 0 || r.trydigit < low)) {
      low = r.trydigit;
    }
  }
  return low;
}

// After a visit that tried a recipient without settling it: the mail is due again after the
// retry gap of its tries so far (SEND, RETURN and TOOL queues; the LIST queue keeps its delays).
void ScheduleRetry(const QueueRole &row, int32_t index, int64_t queuetime) {
  char fn[MAILPATH_SIZE];
  char fn_head[MAILPATH_SIZE];
  if (row.stype == QUEUE_LIST || MakeRealMailFolder(nullptr, nullptr, 0, 0, index, row.stype, fn, fn_head, 0) != 1) {
    return;
  }
  const char low = LowestWaitingDigit(fn);
  if (low == 0) {
    return;
  }
  const int32_t n = rootsession.SENDTRYCOUNT < 1 ? 1 : (rootsession.SENDTRYCOUNT > 10 ? 10 : rootsession.SENDTRYCOUNT);
  const int32_t made = low - ('0' + 10 - n);
  const int64_t due = NextTryTime(QueueClockNow(), queuetime, made, n, rootsession.SENDTIMEOUT);
  (void)WriteDueFile(DueFilePath(fn).c_str(), due);
}

// Every waiting recipient of the mail gets one run (one try each) unless the mail is settled
// sooner; a mail tried without success is then given its next due time.
void VisitMail(const QueueRole &row, int32_t index, int64_t curtime) {
  std::vector<int64_t> tried;
  int64_t queuetime = 0;
  for (int runs = 0; runs < kVisitRuns; ++runs) {
    RunOutcome o;
    (void)RealSendMail(row.stype, index, curtime, logtracecount, &tried, &o);
    if (o.gone) {
      return;
    }
    queuetime = o.queuetime;
    if (!o.attempted) {
      break;
    }
    tried.push_back(o.recvpos);
  }
  if (!tried.empty()) {
    ScheduleRetry(row, index, queuetime);
  }
}

void SendCore(const QueueRole &row, int32_t index, int64_t curtime) {
  mysector = index;
  (void)ms.VaddrRead();
  VisitMail(row, index, curtime);
  (void)UnlockMailing(index);
  ms.VaddrRelease();
}

// 1 when the mail of this body is due: no due file, or its time has come.
int Due(const QueueRole &row, const std::string &body, int64_t now) {
  if (row.stype == QUEUE_LIST) {
    return 1;
  }
  const int64_t due = ReadDueFile(DueFilePath(body.c_str()).c_str());
  return due <= now ? 1 : 0;
}

int32_t NextTrace(const QueueRole &row, int32_t current) {
  if (current < row.trace_low || current >= row.trace_high) {
    return row.trace_low;
  }
  return current + 1;
}

// The deferred delivery status reports of TEMPDIR report/.
void ApplyReports() {
  const std::string folder = std::string(TEMPDIR) + "report/";
  FILESEARCH fs;
  if (!fs.FindFirst(folder.c_str())) {
    return;
  }
  do {
    const char *name = fs.FindFileName();
    if (name == nullptr || fs.FindFileType() || !EndsWith(name, ".report")) {
      continue;
    }
    const std::string path = folder + name;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
      continue;
    }
    static const int kSizes[7] = {16, 16, 128, 128, 4, 16, 4};
    std::string field[7];
    for (int i = 0; i < 7; ++i) {
      char line[256] = "";
      if (ReadLineFromFile(f, line, kSizes[i])) {
        field[i] = line;
      }
    }
    std::fclose(f);
    (void)std::remove(path.c_str());
    SendingReport(1, std::atol(field[0].c_str()), std::atol(field[1].c_str()), field[2].c_str(), field[3].c_str(),
                  std::atol(field[4].c_str()), std::atol(field[5].c_str()), std::atol(field[6].c_str()));
  } while (fs.FindNext());
}

// The LIST role's relay mailings: lists whose .cont file has rested RELAYWAIT seconds.
void StartRelayMailings(int64_t now) {
  const std::string folder = std::string(TEMPDIR) + "list/";
  FILESEARCH fs;
  if (!fs.FindFirst(folder.c_str())) {
    return;
  }
  do {
    const char *name = fs.FindFileName();
    if (name == nullptr || fs.FindFileType() || !EndsWith(name, ".cont")) {
      continue;
    }
    struct stat st;
    const std::string cont = folder + name;
    if (stat(cont.c_str(), &st) != 0 || st.st_mtime + RELAYWAIT >= now) {
      continue;
    }
    if (LockRMList() != 1) {
      continue;
    }
    const std::string base(name, std::strlen(name) - 5);
    struct stat lst;
    if (stat((folder + base + ".list").c_str(), &lst) == 0) {
      if (st.st_size == 0) {
        WriteLog(LOGFNs, 0, "S: Relay mailing begin. (file:%s)\n", base.c_str());
      }
      (void)StartRelayMailingList(base.c_str());
    } else {
      (void)std::remove(cont.c_str());
      (void)std::remove((folder + base + ".cycle").c_str());
      WriteLog(LOGFNs, 0, "S: Relay mailing end. (file:%s)\n", base.c_str());
    }
    (void)UnlockRMList();
  } while (fs.FindNext());
}

void CollectExternalPop3() {
  FILESEARCH fs;
  if (!fs.FindFirst("./data/user/")) {
    return;
  }
  do {
    const char *name = fs.FindFileName();
    if (name == nullptr || name[0] == '.' || fs.FindFileType()) {
      continue;
    }
    WriteLog(LOGFNw, 0, "W: POP3 client begin. (acc:%s)\n", name);
    (void)StartPOP3Client(name);
    WriteLog(LOGFNw, 0, "W: POP3 client end. (acc:%s)\n", name);
  } while (fs.FindNext());
}

// One scan of the queue folder; forks a child per mail taken.
void ScanQueue(const QueueRole &row) {
  int32_t count = 0;
  FILESEARCH buckets;
  if (!buckets.FindFirst(row.folder)) {
    return;
  }
  do {
    const char *bucket = buckets.FindFileName();
    if (bucket == nullptr || std::strcmp(bucket, ".") == 0 || std::strcmp(bucket, "..") == 0 ||
        !buckets.FindFileType()) {
      continue;
    }
    const std::string folder = std::string(row.folder) + bucket + "/";
    FILESEARCH files;
    if (!files.FindFirst(folder.c_str())) {
      continue;
    }
    do {
      const char *name = files.FindFileName();
      if (name == nullptr || files.FindFileType() || !EndsWith(name, ".eml")) {
        continue;
      }
      if (name[0] < '0' || name[0] > '9') {
        continue;
      }
      const long index = std::atol(name);
      if (index < 0 || index >= MAXINDEX) {
        continue;
      }
      const int64_t now = QueueClockNow();
      if (!Due(row, folder + name, now)) {
        continue;
      }
      ++count;
      if (LockMailing(static_cast<int32_t>(index)) != 1) {
        continue;
      }
      if (count > rootsession.MAXSEND) {
        (void)UnlockMailing(static_cast<int32_t>(index));
        continue;
      }
      logtracecount = NextTrace(row, logtracecount);
      std::fflush(nullptr);
      const pid_t pid = fork();
      if (pid < 0) {
        continue;  // the lock goes stale and a later scan takes the mail
      }
      if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGALRM, exit_child3);
        mysector = static_cast<int32_t>(index);
        alarm(ChildAlarmSeconds());
        SOCK_Disconnect(&authsock);
        SendCore(row, static_cast<int32_t>(index), now);
        std::fflush(nullptr);
        _exit(0);
      }
    } while (Live() && files.FindNext());
  } while (Live() && buckets.FindNext());
}

}  // namespace

void SendMail() {
  const QueueRole &row = RoleRow(PROTOCOL);
  EmptyFolder(row.cancel);
  logtracecount = row.trace_low - 1;
  int64_t lastpop3 = 0;
  int first_pop3 = 1;
  while (Live()) {
    RefreshClock();
    if (PROCMODE) {
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
    }
    int32_t wait_ms = 1000 * rootsession.SENDDELAY;
    if (row.role == ROLE_LIST) {
      wait_ms = rootsession.SENDDELAYLIST > 0 ? 1000 * rootsession.SENDDELAYLIST : 10;
    }
    // The wait ends early for a control request or a stop.
    const int64_t until = static_cast<int64_t>(timeGetTime()) + wait_ms;
    while (Live()) {
      const int64_t left = until - static_cast<int64_t>(timeGetTime());
      if (left <= 0) {
        break;
      }
      struct pollfd pfd {authsock, POLLIN, 0};
      const int r = poll(&pfd, authsock >= 0 ? 1 : 0, static_cast<int>(left < 200 ? left : 200));
      if (r < 0 && errno != EINTR) {
        WriteLog(LOGFNe, 0, "Mailserver: Send process port fault.\n");
        shv->ms_live -= 1;
        WriteLog(LOGFNs, 0, "Mailserver: Relieve %s process by port fault.\n", row.word);
        break;
      }
      if (r > 0) {
        ms.AUTHConnect();
      }
    }
    if (!Live() || SENDINGLOCK) {
      continue;
    }
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (row.role == ROLE_LIST && RELAYCHECK == 0 && RELAYMAILING) {
      StartRelayMailings(now);
    }
    if (row.role == ROLE_LIST && AUTOPOP3FORWARDING && POP3SCANWAIT > 0 &&
        (first_pop3 || now - lastpop3 >= static_cast<int64_t>(POP3SCANWAIT) * 60)) {
      CollectExternalPop3();
      lastpop3 = now;
      first_pop3 = 0;
    }
    if (row.role == ROLE_RETURN && SENDCHECKREALTIME == 0) {
      ApplyReports();
    }
    ScanQueue(row);
  }
  shv->ServerState = STATE_STOPPING;
  ms.EndServerFunc();
  shv->ms_live = 0;
}
