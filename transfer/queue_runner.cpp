// The queue runner of the SEND, RETURN, LIST and TOOL roles: waits on the role's control port
// and its wake endpoint, answers control requests, and hands every queued mail that is due to a
// delivery worker: a child process that takes one mail after another (up to MAXSEND workers run
// at once) and keeps its connections to the hosts open between mails. A mail reaches the runner
// by the wake-up its writer sends (queue_wake.h) or, failing that, by the scan of the queue folder
// every SENDDELAY seconds (LIST: SENDDELAYLIST); a mail tried without success waits for its due
// time (retry_schedule.h). The RETURN role also applies deferred delivery status reports; the
// LIST role starts relay mailings and the periodic collection from external POP3 accounts.
//
// A worker takes the mail's lock at the main role before it delivers and gives it back after, so
// no two processes deliver one mail, also across a restart of the role (a worker whose runner is
// gone finishes its mail and ends); its alarm fires before the lock could go stale. Logs to
// LOGFNs, LOGFNe and LOGFNw as each line says.
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "le_bytes.h"
#include "log.h"
#include "mailserver.h"
#include "outbound.h"
#include "process.h"
#include "queue_heads.h"
#include "queue_wake.h"
#include "relay_mailing.h"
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
  LogHold(0);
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
// Never more workers than this, whatever MAXSEND says.
constexpr size_t kMaxWorkers = 128;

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

// The body path of a queued mail whose due time lives in a due file beside it (the LIST queue
// keeps its delays in the head instead).
bool DueKeepingBody(const QueueRole &row, int32_t index, char (&fn)[MAILPATH_SIZE]) {
  char fn_head[MAILPATH_SIZE];
  return row.stype != QUEUE_LIST && MakeRealMailFolder(nullptr, nullptr, 0, 0, index, row.stype, fn, fn_head, 0) == 1;
}

// After a visit that tried a recipient without settling it: the mail is due again after the
// retry gap of its tries so far (SEND, RETURN and TOOL queues; the LIST queue keeps its delays).
// The due time, or 0 when the mail is due at the next scan.
int64_t ScheduleRetry(const QueueRole &row, int32_t index, int64_t queuetime) {
  char fn[MAILPATH_SIZE];
  if (!DueKeepingBody(row, index, fn)) {
    return 0;
  }
  const char low = LowestWaitingDigit(fn);
  if (low == 0) {
    return 0;
  }
  const int32_t n = rootsession.SENDTRYCOUNT < 1 ? 1 : (rootsession.SENDTRYCOUNT > 10 ? 10 : rootsession.SENDTRYCOUNT);
  const int32_t made = low - QueueFirstDigit(fn, n);
  const int64_t due = NextTryTime(QueueClockNow(), queuetime, made, n, rootsession.SENDTIMEOUT);
  return WriteDueFile(DueFilePath(fn).c_str(), due) ? due : 0;
}

// The due time that the mail's due file holds, 0 when none.
int64_t DueOnDisk(const QueueRole &row, int32_t index) {
  char fn[MAILPATH_SIZE];
  return DueKeepingBody(row, index, fn) ? ReadDueFile(DueFilePath(fn).c_str()) : 0;
}

// Every waiting recipient of the mail gets one run (one try each) unless the mail is settled
// sooner; a mail tried without success is then given its next due time (*due; 0 none). 1 when
// the mail is gone.
int VisitMail(const QueueRole &row, int32_t index, int64_t curtime, int64_t *due) {
  std::vector<int64_t> tried;
  int64_t queuetime = 0;
  *due = 0;
  for (int runs = 0; runs < kVisitRuns; ++runs) {
    RunOutcome o;
    (void)RealSendMail(row.stype, index, curtime, logtracecount, &tried, &o);
    (void)LogFlushHeld();
    if (o.gone) {
      return 1;
    }
    queuetime = o.queuetime;
    if (!o.attempted) {
      // A queue time still to come: not before then.
      if (o.queuetime > curtime) {
        *due = o.queuetime;
      }
      break;
    }
    tried.push_back(o.recvpos);
  }
  if (!tried.empty()) {
    *due = ScheduleRetry(row, index, queuetime);
  }
  return 0;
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
    if (TakeRelayList(base)) {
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

// ---- delivery workers ----

// Runner to worker: a mail to deliver. Worker to runner: what became of it. Both travel on the
// worker's own socket pair, between two processes of one program.
constexpr size_t kMsgSize = 16;
enum VisitResult : int32_t { VISIT_STAYS = 0, VISIT_GONE = 1, VISIT_LOCKED = 2 };

void PutLe64(uint8_t *p, int64_t v) {
  PutLe32(p, static_cast<int32_t>(v & 0xffffffff));
  PutLe32(p + 4, static_cast<int32_t>(static_cast<uint64_t>(v) >> 32));
}
int64_t GetLe64(const uint8_t *p) {
  return static_cast<int64_t>(static_cast<uint32_t>(GetLe32(p))) |
         (static_cast<int64_t>(static_cast<uint32_t>(GetLe32(p + 4))) << 32);
}

int SendMsg(int fd, int32_t a, int32_t b, int64_t c) {
  uint8_t m[kMsgSize];
  PutLe32(m, a);
  PutLe32(m + 4, b);
  PutLe64(m + 8, c);
  return send(fd, m, sizeof m, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof m) ? 1 : 0;
}

// 1 a message, 0 the other end is gone, -1 nothing whole to read.
int RecvMsg(int fd, int32_t *a, int32_t *b, int64_t *c, int wait) {
  uint8_t m[kMsgSize];
  const ssize_t n = recv(fd, m, sizeof m, wait ? 0 : MSG_DONTWAIT);
  if (n == 0) {
    return 0;
  }
  if (n != static_cast<ssize_t>(sizeof m)) {
    return (n < 0 && (errno == EAGAIN || errno == EINTR)) ? -1 : 0;
  }
  *a = GetLe32(m);
  *b = GetLe32(m + 4);
  *c = GetLe64(m + 8);
  return 1;
}

// Kept connections are given up after this long without a mail; a worker idle this long ends.
constexpr int32_t kKeptIdleMs = 5000;
constexpr int64_t kWorkerIdleMs = 60000;

// A cancel that found the mail locked leaves a marker and then tries the lock once more; one
// placed between the visit's last run and its unlock is seen here, so the mail goes now and does
// not wait for its next try. 1 when it went.
int CancelAfterVisit(const QueueRole &row, int32_t index, int64_t curtime) {
  struct stat st {};
  const std::string marker = HeadCancelFile(row.stype, index);
  if (marker.empty() || stat(marker.c_str(), &st) != 0 || LockMailing(index) != 1) {
    return 0;
  }
  // Looked at again under the lock: the canceller may have taken the mail itself meanwhile, and
  // the index be another mail's, which is not this worker's to run now.
  if (stat(marker.c_str(), &st) != 0) {
    (void)UnlockMailing(index);
    return 0;
  }
  RunOutcome o;
  (void)RealSendMail(row.stype, index, curtime, logtracecount, nullptr, &o);
  if (!o.gone) {
    (void)UnlockMailing(index);
  }
  return o.gone;
}

// One mail in a worker: its lock, the visit, the lock given back. *due for the runner: the time
// of its next try, 0 for the next scan.
int32_t WorkerVisit(const QueueRole &row, int32_t index, int64_t curtime, int64_t *due) {
  *due = 0;
  if (LockMailing(index) != 1) {
    return VISIT_LOCKED;
  }
  mysector = index;
  alarm(ChildAlarmSeconds());
  (void)ms.VaddrRead();
  // The lines of a run go out in one write at its end (concurrent workers append to one log
  // file), and at the latest before the run's outcome reaches the runner.
  LogHold(1);
  int gone = VisitMail(row, index, curtime, due);
  LogHold(0);
  ms.VaddrRelease();
  if (!gone) {
    (void)UnlockMailing(index);
    gone = CancelAfterVisit(row, index, curtime);
  }
  alarm(0);
  return gone ? VISIT_GONE : VISIT_STAYS;
}

void WorkerMain(const QueueRole &row, int fd) {
  for (;;) {
    struct pollfd pfd {fd, POLLIN, 0};
    const int r = poll(&pfd, 1, KeptConnectionCount() > 0 ? 1000 : -1);
    if (r < 0 && errno != EINTR) {
      break;
    }
    CloseKeptConnections(kKeptIdleMs);
    if (r <= 0) {
      continue;
    }
    int32_t index = -1, trace = 0;
    int64_t curtime = 0;
    const int got = RecvMsg(fd, &index, &trace, &curtime, 1);
    if (got == 0) {
      break;  // the runner is gone or retired this worker
    }
    if (got < 0) {
      continue;
    }
    logtracecount = trace;
    int64_t due = 0;
    const int32_t result = WorkerVisit(row, index, curtime, &due);
    std::fflush(nullptr);
    (void)SendMsg(fd, index, result, due);
  }
  CloseKeptConnections(-1);
}

struct Worker {
  pid_t pid = 0;
  int fd = -1;
  int32_t job = -1;
  std::string domain;      // of the last mail it took
  int64_t idle_since = 0;  // ms
  int stale = 0;           // started before the settings changed: ends after its mail
};

struct Job {
  int32_t index;
  std::string domain;
};

int64_t NowMs() { return static_cast<int64_t>(timeGetTime()); }

class Runner {
 public:
  explicit Runner(const QueueRole &row) : row_(row) {}

  // A mail that may be due: queued for a worker unless it is waiting or with one already.
  void Offer(int32_t index, const std::string &domain) {
    if (busy_.count(index) != 0) {
      return;
    }
    busy_.insert(index);
    ready_.push_back(Job{index, domain});
  }

  void Woken(const QWK &q) {
    if (q.index < 0 || q.index >= MAXINDEX) {
      return;
    }
    if (busy_.count(q.index) != 0) {
      // The index came free and was taken again before its worker's report arrived, or the wake
      // is late: decided once the report is in.
      rewake_.insert(q.index);
      return;
    }
    OfferWoken(q.index, q.domain);
  }

  // A woken mail: a new one under the index, a press of "try now" (which removes the due file),
  // or a mail that a scan found before its wake came and a worker has tried already. Only the
  // due file tells them apart (one goes with its mail): a late wake must not make a host that
  // answered 4xx a moment ago see the next try before its gap.
  void OfferWoken(int32_t index, const std::string &domain) {
    due_.erase(index);
    const int64_t due = DueOnDisk(row_, index);
    if (due > QueueClockNow()) {
      due_[index] = due;
      return;
    }
    Offer(index, domain);
  }

  // The scan: every mail of the folder that is due and not already with a worker.
  void Scan() {
    std::unordered_map<int32_t, int64_t> seen;
    const int64_t now = QueueClockNow();
    FILESEARCH buckets;
    if (!buckets.FindFirst(row_.folder)) {
      return;
    }
    do {
      const char *bucket = buckets.FindFileName();
      if (bucket == nullptr || std::strcmp(bucket, ".") == 0 || std::strcmp(bucket, "..") == 0 ||
          !buckets.FindFileType()) {
        continue;
      }
      const std::string folder = std::string(row_.folder) + bucket + "/";
      FILESEARCH files;
      if (!files.FindFirst(folder.c_str())) {
        continue;
      }
      do {
        const char *name = files.FindFileName();
        if (name == nullptr || files.FindFileType() || !EndsWith(name, ".eml") || name[0] < '0' || name[0] > '9') {
          continue;
        }
        const long index = std::atol(name);
        if (index < 0 || index >= MAXINDEX) {
          continue;
        }
        const int32_t n = static_cast<int32_t>(index);
        auto known = due_.find(n);
        int64_t due = 0;
        if (known != due_.end()) {
          due = known->second;
        } else if (row_.stype != QUEUE_LIST) {
          due = ReadDueFile(DueFilePath((folder + name).c_str()).c_str());
        }
        seen[n] = due;
        if (due <= now) {
          Offer(n, std::string());
        }
      } while (Live() && files.FindNext());
    } while (Live() && buckets.FindNext());
    if (Live()) {
      due_.swap(seen);  // mails that are gone are forgotten
    }
  }

  // Hands ready mails to idle workers, starting workers up to MAXSEND.
  void Dispatch() {
    while (!ready_.empty() && Live()) {
      Worker *w = Pick(ready_.front().domain);
      if (w == nullptr) {
        return;
      }
      const Job job = ready_.front();
      ready_.pop_front();
      logtracecount = NextTrace(row_, logtracecount);
      if (!SendMsg(w->fd, job.index, logtracecount, QueueClockNow())) {
        busy_.erase(job.index);
        Retire(w);
        Reap();
        continue;
      }
      w->job = job.index;
      if (!job.domain.empty()) {
        w->domain = job.domain;
      }
    }
  }

  // Reports of the workers. A worker that is gone leaves its mail to the next scan; a lock it held
  // goes stale at the main role before anyone else may deliver that mail.
  void Collect(const struct pollfd *pfds, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (pfds[i].revents == 0) {
        continue;
      }
      Worker *w = Find(pfds[i].fd);
      if (w == nullptr) {
        continue;
      }
      for (;;) {
        int32_t index = -1, result = 0;
        int64_t due = 0;
        const int got = RecvMsg(w->fd, &index, &result, &due, 0);
        if (got < 0) {
          break;
        }
        if (got == 0) {
          if (w->job >= 0) {
            busy_.erase(w->job);
          }
          w->job = -1;
          Retire(w);
          break;
        }
        busy_.erase(index);
        w->job = -1;
        w->idle_since = NowMs();
        if (result == VISIT_GONE) {
          due_.erase(index);
        } else if (result == VISIT_STAYS) {
          due_[index] = due;
        }
        if (rewake_.erase(index) != 0) {
          OfferWoken(index, std::string());
        }
        if (w->stale) {
          Retire(w);
          break;
        }
      }
    }
    Reap();
  }

  // Idle workers end after a while. With new settings every idle one ends at once and every busy
  // one after its mail, so that the next mails go to workers that have them.
  void Tidy(int settings_changed) {
    const int64_t now = NowMs();
    for (Worker &w : workers_) {
      if (settings_changed) {
        w.stale = 1;
      }
      if (w.fd >= 0 && w.job < 0 && (w.stale || now - w.idle_since >= kWorkerIdleMs)) {
        Retire(&w);
      }
    }
    Reap();
  }

  size_t PollSet(struct pollfd *pfds, size_t max) const {
    size_t n = 0;
    for (const Worker &w : workers_) {
      if (w.fd >= 0 && n < max) {
        pfds[n++] = {w.fd, POLLIN, 0};
      }
    }
    return n;
  }

  void StopAll() {
    for (Worker &w : workers_) {
      Retire(&w);
    }
    Reap();
  }

  int wakefd = -1;

 private:
  Worker *Find(int fd) {
    for (Worker &w : workers_) {
      if (w.fd == fd) {
        return &w;
      }
    }
    return nullptr;
  }

  Worker *Pick(const std::string &domain) {
    Worker *idle = nullptr;
    for (Worker &w : workers_) {
      if (w.fd < 0 || w.job >= 0 || w.stale) {
        continue;
      }
      if (!domain.empty() && w.domain == domain) {
        return &w;
      }
      // Else the one busy most lately: its connections are the freshest.
      if (idle == nullptr || w.idle_since > idle->idle_since) {
        idle = &w;
      }
    }
    if (idle != nullptr) {
      return idle;
    }
    const int32_t bound = rootsession.MAXSEND > 0 ? rootsession.MAXSEND : 1;
    if (static_cast<int32_t>(workers_.size()) >= bound || workers_.size() >= kMaxWorkers) {
      return nullptr;
    }
    return Start();
  }

  Worker *Start() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
      return nullptr;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      close(sv[0]);
      close(sv[1]);
      return nullptr;
    }
    if (pid == 0) {
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      signal(SIGALRM, exit_child3);
      close(sv[0]);
      // The runner's ends of the other workers' pairs: a worker must see its own runner go.
      for (const Worker &w : workers_) {
        if (w.fd >= 0) {
          close(w.fd);
        }
      }
      if (wakefd >= 0) {
        close(wakefd);
      }
      SOCK_Disconnect(&authsock);
      WorkerMain(row_, sv[1]);
      std::fflush(nullptr);
      _exit(0);
    }
    close(sv[1]);
    Worker w;
    w.pid = pid;
    w.fd = sv[0];
    w.idle_since = NowMs();
    workers_.push_back(w);
    return &workers_.back();
  }

  void Retire(Worker *w) {
    if (w->fd >= 0) {
      close(w->fd);
      w->fd = -1;
    }
  }

  void Reap() {
    for (size_t i = 0; i < workers_.size();) {
      if (workers_[i].fd < 0) {
        workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }

  const QueueRole &row_;
  std::vector<Worker> workers_;
  std::deque<Job> ready_;
  std::unordered_set<int32_t> busy_;  // ready or with a worker
  std::unordered_map<int32_t, int64_t> due_;
  std::unordered_set<int32_t> rewake_;  // woken while still with a worker
};

}  // namespace

void SendMail() {
  const QueueRole &row = RoleRow(PROTOCOL);
  EmptyFolder(row.cancel);
  // A cancel waits in the data tree for its mail; only one whose mail is gone goes now.
  (void)DropStaleCancelMarkers(row.stype);
  logtracecount = row.trace_low - 1;
  int64_t lastpop3 = 0;
  int first_pop3 = 1;
  Runner runner(row);
  runner.wakefd = OpenQueueWake(row.role);
  ROOTSESSION settings = rootsession;
  int64_t next_scan = 0;
  while (Live()) {
    RefreshClock();
    if (PROCMODE) {
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
    }
    int32_t period_ms = 1000 * rootsession.SENDDELAY;
    if (row.role == ROLE_LIST) {
      period_ms = rootsession.SENDDELAYLIST > 0 ? 1000 * rootsession.SENDDELAYLIST : 10;
    }
    const int64_t left = next_scan - NowMs();
    struct pollfd pfds[2 + kMaxWorkers];
    pfds[0] = {authsock, POLLIN, 0};
    pfds[1] = {runner.wakefd, POLLIN, 0};
    const size_t nworkers = runner.PollSet(pfds + 2, kMaxWorkers);
    const int r = poll(pfds, 2 + nworkers, static_cast<int>(left <= 0 ? 0 : (left < 200 ? left : 200)));
    if (r < 0 && errno != EINTR) {
      WriteLog(LOGFNe, 0, "Mailserver: Send process port fault.\n");
      shv->ms_live -= 1;
      WriteLog(LOGFNs, 0, "Mailserver: Relieve %s process by port fault.\n", row.word);
      continue;
    }
    if (r > 0 && pfds[0].revents != 0) {
      ms.AUTHConnect();
    }
    if (!Live()) {
      break;
    }
    if (r > 0) {
      runner.Collect(pfds + 2, nworkers);
    }
    QWK q;
    for (int i = 0; i < 1024 && runner.wakefd >= 0 && ReadQueueWake(runner.wakefd, &q); ++i) {
      runner.Woken(q);
    }
    const int changed = std::memcmp(&settings, &rootsession, sizeof settings) != 0;
    if (changed) {
      settings = rootsession;
    }
    runner.Tidy(changed);
    if (SENDINGLOCK) {
      next_scan = NowMs() + period_ms;
      continue;  // nothing is sent while it is set
    }
    if (NowMs() >= next_scan) {
      next_scan = NowMs() + period_ms;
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
      runner.Scan();
    }
    runner.Dispatch();
  }
  runner.StopAll();
  CloseQueueWake(&runner.wakefd, row.role);
  shv->ServerState = STATE_STOPPING;
  ms.EndServerFunc();
  shv->ms_live = 0;
}
