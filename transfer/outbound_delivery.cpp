// Delivery of one queued mail: one run takes one waiting recipient (the one with the fewest tries),
// applies the cancel file and the sending policies, advances its try digit before the attempt,
// finds the next hop, talks SMTP to each candidate host in turn and records the outcome (try digit,
// delivery status character, bounce, send and fail logs, send-history line). A run that finds no
// waiting recipient removes the mail. Head changes are in place: single try-digit bytes and the
// fixed-length try line, under the mail's lock that the queue runner holds.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "access_lists.h"
#include "config.h"
#include "control_client.h"
#include "language_pack.h"
#include "defs.h"
#include "log.h"
#include "mailserver.h"
#include "outbound.h"
#include "process.h"
#include "queue_heads.h"
#include "relay_mailing.h"
#include "retry_schedule.h"
#include "rootsession.h"
#include "sockets.h"
#include "status_marks.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

int Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? 1 : 0;
}

// A queued mail missing its head or body is broken once the file it still has is a minute old:
// younger, a writer may be at work on it (the writers' lock is asked once and not waited for).
int LongBroken(const char *present) {
  struct stat st;
  return stat(present, &st) != 0 || st.st_mtime + 60 < std::time(nullptr) ? 1 : 0;
}

void CloseFiles(OutboundRun *run) {
  if (run->head_main != nullptr) {
    safefclose(run->head_main);
    run->head_main = nullptr;
  }
  if (run->head != nullptr) {
    safefclose(run->head);
    run->head = nullptr;
  }
  if (run->body != nullptr) {
    safefclose(run->body);
    run->body = nullptr;
  }
}

// Removes body, head and the LIST companions, drops the claim and frees the index. The due file
// goes first: one left behind would hold back the next mail that gets this index.
void DeleteMail(OutboundRun *run, const char *fn, const char *fn_head) {
  CloseFiles(run);
  run->gone = 1;
  for (const std::string &companion : QueueCompanionPaths(fn)) {
    (void)RemoveIfPresent(companion.c_str());  // rare: looked for first, the queue folder stays unlocked
  }
  (void)std::remove(fn);
  (void)std::remove(fn_head);
  if (run->stype == QUEUE_LIST) {
    (void)std::remove(HeadBranchFile(run->fnssector).c_str());
    for (int32_t b = 0; b < 100; ++b) {
      (void)std::remove(HeadBranchHead(fn_head, b).c_str());
    }
  }
  // A cancel that came for this mail while it ended must not outlive it: the index is freed next.
  const std::string cancel = HeadCancelFile(run->stype, run->fnssector);
  if (!cancel.empty()) {
    (void)RemoveIfPresent(cancel.c_str());
  }
  (void)DelMailing(run->fnssector);
  (void)realremoveidx(run->fnssector);
}

int IsList(const OutboundRun &run) { return run.stype == QUEUE_LIST ? 1 : 0; }

int32_t TryCount(const OutboundRun &run) {
  const int32_t n = IsList(run) ? rootsession.SENDTRYCOUNTLIST : rootsession.SENDTRYCOUNT;
  return n < 1 ? 1 : (n > 10 ? 10 : n);
}

std::string ReadWhole(FILE *f) {
  std::string out;
  if (std::fseek(f, 0, SEEK_SET) != 0) {
    return out;
  }
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.append(buf, got);
  }
  return out;
}

void LogRun(const OutboundRun &run, const char *what, int both) {
  const std::string text = std::string(what) + " (snd:%s rcv:%s subj:%s fn:%d)\n";
  WriteLog(LOGFNs, run.trace, text.c_str(), run.sendmail.c_str(), run.recvmail.c_str(), run.subject.c_str(),
           run.fnssector);
  if (both) {
    WriteLog(LOGFNf, run.trace, text.c_str(), run.sendmail.c_str(), run.recvmail.c_str(), run.subject.c_str(),
             run.fnssector);
  }
}

std::string PolicyText(const char *phrase) { return std::string(LPS(801)) + " " + phrase; }

// A policy refusal of the run's recipient (checks a to c).
int32_t PolicyRefusal(OutboundRun *run, const char *phrase, const char *log) {
  SettleFailedRecipient(run, 2, 8, PolicyText(phrase).c_str());
  LogRun(*run, log, 1);
  CloseFiles(run);
  return 0;
}

// The address's domain, or "".
std::string DomainOf(const std::string &address) {
  const size_t at = address.find('@');
  return at == std::string::npos ? std::string() : address.substr(at + 1);
}

// A LIST recipient held back while a server of its domain refused greetings lately.
int HeldBack(const std::string &address, int64_t now) {
  if (rootsession.SAMEDELAYLIST <= 0) {
    return 0;
  }
  const std::string hold = HeadDomainHoldFile(DomainOf(address).c_str());
  if (hold.empty()) {
    return 0;
  }
  FILE *f = OpenLowerCased(hold.c_str(), "rb");
  if (f == nullptr) {
    return 0;
  }
  char line[64];
  const int got = ReadLineFromFile(f, line, sizeof line);
  safefclose(f);
  if (got && std::atol(line) + rootsession.SAMEDELAYLIST * 60 > now) {
    return 1;
  }
  std::string lowered = hold;
  makelo(lowered.data());
  (void)std::remove(lowered.c_str());
  return 0;
}

int32_t Port(const char *host) {
  if (std::strcmp(host, "127.0.0.1") == 0) {
    return SMTPPORT;
  }
  if (std::strcmp(host, MAINIP) == 0) {
    return 25;
  }
  return SENDPORT;
}

int Stopping() { return shv != nullptr && shv->ms_live != LIVE_RUNNING ? 1 : 0; }

constexpr int32_t kConnectSliceMs = 500;

// A connected blocking socket, or -1; the connect waits at most timeout_ms.
int Connect(const char *host, int32_t port, int32_t timeout_ms) {
  const uint32_t ip = _inet_addr_(std::string(host).data());
  if (ip == kNoAddress) {
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    return -1;
  }
  const struct sockaddr_in a = SOCK_Address(ip, port);
  int rc = connect(fd, reinterpret_cast<const struct sockaddr *>(&a), sizeof a);
  if (rc != 0 && errno == EINPROGRESS) {
    // In slices: a stop of the server ends the wait for a host that does not answer.
    int ready = 0;
    for (int32_t waited = 0; ready == 0 && waited < timeout_ms && !Stopping(); waited += kConnectSliceMs) {
      struct pollfd pfd {fd, POLLOUT, 0};
      ready = poll(&pfd, 1, kConnectSliceMs);
      if (ready < 0 && errno == EINTR) {
        ready = 0;
      }
    }
    int err = 0;
    socklen_t len = sizeof err;
    rc = (ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ? 0 : -1;
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL, 0);
  (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// A receiver whose try failed but who is tried again shows as waiting for that try, with the time
// of the failure; its status turns to the failure's class only when it fails for good (the queue's
// note names the failure meanwhile). A cancel that came during the try is marked again once the
// run ends (RealSendMail).
void MarkRetrying(const OutboundRun &run) {
  SendingReport(SENDCHECKREALTIME, run.checkfn, run.sendtime, run.sendmail.c_str(), run.recvmail.c_str(), -1, 0,
                run.copynumber);
}

// The host of candidate j (-1 the chosen one); "" for none.
std::string Candidate(const OutboundRun &run, int32_t j) {
  if (j < 0) {
    return run.hop.ip;
  }
  const DNSPACKET &p = run.hop.dnsp;
  const RESPONSE &r = p.response[j];
  uint32_t ip = 0;
  if (r.Type == DNS_TYPE_MX) {
    ip = r.IP;
  } else if (r.Type == DNS_TYPE_A) {
    for (int32_t k = 0; k < p.maxresponse; ++k) {
      if (p.response[k].Type == DNS_TYPE_MX && safestricmp(p.response[k].Domain, r.Owner) == 0) {
        ip = r.IP;
        break;
      }
    }
  }
  if (ip == 0) {
    return "";
  }
  char buf[32];
  IpToDomain(buf, sizeof buf, ip);
  return buf;
}

void RefusedByDns(OutboundRun *run, int32_t result) {
  if (run->trydigit == '9') {
    SettleFailedRecipient(run, 8, 2, PolicyText("Receiver domain is invalid").c_str());
  } else {
    MarkRetrying(*run);
  }
  const char *text = "S: DNS has unknown problem.";
  switch (result) {
    case -1: text = "S: DNS is unreachable."; break;
    case -2: text = "S: DNS is unstable."; break;
    case -3: text = "S: Domain not existed."; break;
    case -4: text = "S: DNS record not existed."; break;
    default: break;
  }
  LogRun(*run, text, 0);
}

// The per-sender limits of the sender's account (SENDLIMIT). 1 go on; 0 refused: every waiting
// recipient of the mail has been bounced and the mail removed.
int32_t SendingLimits(OutboundRun *run, const QueueHead &head, const char *fn, const char *fn_head) {
  const std::string account = ChargedAccount(head, ms.VaddrGet(head.sender.c_str()));
  if (account.empty() || LockUser(account.c_str(), 60) != 1) {
    return 1;
  }
  std::string id = account;
  if (ms.ReadUserData(id.data(), 0, 0) != 0 || ms.session == nullptr) {
    (void)UnlockUser(account.c_str());
    return 1;
  }
  SECTION100 &u = *ms.session;
  struct stat st;
  const int64_t kb = stat(fn, &st) == 0 ? static_cast<int64_t>(st.st_size) / 1024 : 0;
  const time_t now = std::time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  const int32_t month = (lt.tm_year + 1900) * 10000 + (lt.tm_mon + 1) * 100;
  const int32_t today = month + lt.tm_mday;
  if (u.LastSendDate < month) {
    const int prev_year = lt.tm_mon == 0 ? lt.tm_year + 1899 : lt.tm_year + 1900;
    const int prev_month = lt.tm_mon == 0 ? 12 : lt.tm_mon;
    char name[64];
    std::snprintf(name, sizeof name, "monthlysent_%04d%02d.txt", prev_year, prev_month);
    FILE *f = std::fopen(name, "ab");
    if (f != nullptr) {
      std::fprintf(f, "%s - %d\r\n", account.c_str(), u.MonthSendQty);
      std::fclose(f);
    }
    u.MonthSendQty = 0;
  }
  if (u.LastSendDate < today) {
    u.LastSendDate = today;
    u.DaySendQty = 0;
    u.DaySendCapa = 0;
  }
  const char *phrase = nullptr;
  const char *log = nullptr;
  const int32_t read = static_cast<int32_t>(head.recipients.size());
  if (u.SingleSendQty > 0 && u.SingleSendQty < read) {
    phrase = "Allowed single sender qty is over";
    log = "S: Permit required but concurrent receiver over.";
  } else if (u.SingleSendSize > 0 && u.SingleSendSize < kb) {
    phrase = "Allowed single sending size is over";
    log = "S: Permit required but single size over.";
  } else if (u.MaxDaySendQty > 0 && u.DaySendQty >= u.MaxDaySendQty) {
    phrase = "Allowed day sending qty is over";
    log = "S: Permit required but day qty over.";
  } else if (u.MaxDaySendCapa > 0 && u.DaySendCapa >= u.MaxDaySendCapa) {
    phrase = "Allowed day sending capa is over";
    log = "S: Permit required but day capa over.";
  }
  if (phrase == nullptr) {
    u.MonthSendQty += 1;
    u.DaySendQty += 1;
    u.DaySendCapa += static_cast<int32_t>(kb);
    (void)ms.WriteUserData(id.data(), 0);
    ms.FreeUserData();
    (void)UnlockUser(account.c_str());
    return 1;
  }
  ms.FreeUserData();
  (void)UnlockUser(account.c_str());
  // Every waiting recipient hears of the refusal, not only the one of this run.
  for (const HeadRecipient &r : head.recipients) {
    if (r.trydigit < '0' || r.trydigit > '9') {
      continue;
    }
    OutboundRun each = *run;
    each.recvname = r.name;
    each.recvpos = r.offset;
    each.copynumber = HeadCopyNumber(r.address, &each.recvmail);
    SettleFailedRecipient(&each, 2, 9, PolicyText(phrase).c_str());
  }
  LogRun(*run, log, 1);
  DeleteMail(run, fn, fn_head);
  return 0;
}

// A LIST mailing shared out over branch heads: the recipients of branch b (1..99) are read from
// "<head>.<b>" instead of the head itself. 1 when the run now reads a branch head.
int OpenBranch(OutboundRun *run, const char *fn_head, int32_t branch, QueueHead *head) {
  FILE *f = std::fopen(HeadBranchHead(fn_head, branch).c_str(), "r+b");
  if (f == nullptr) {
    head->recipients.clear();
    return 0;
  }
  const std::string bytes = ReadWhole(f);
  ParseHeadRecipients(bytes.data(), bytes.size(), &head->recipients);
  run->head_main = run->head;
  run->head = f;
  return 1;
}

void WriteBranch(int32_t index, int32_t branch) {
  const std::string text = std::to_string(branch);
  FILE *f = std::fopen(HeadBranchFile(index).c_str(), "wb");
  if (f != nullptr) {
    (void)std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

// A relay mailing of the LIST queue stays while its list is still being worked through (its .cont,
// .list or .taken file exists), looked for up to five times a second apart.
int RelayMailingListed(const OutboundRun &run) {
  if (run.stype != QUEUE_LIST || run.kind != 'M') {
    return 0;
  }
  const std::string list = run.sendmail + "^" + RelayListSubject(run.subject);
  if (!RelayNameSafe(list)) {
    return 0;
  }
  const std::string base = std::string(TEMPDIR) + "list/" + list;
  for (int t = 0; t < 5; ++t) {
    if (t > 0) {
      sleep(1);
    }
    if (Exists(base + ".cont") || Exists(base + ".list") || Exists(base + ".taken")) {
      return 1;
    }
  }
  return 0;
}

// The host loop and the outcome; 1 when the dialogue settled the recipient.
int32_t TryHosts(OutboundRun *run) {
  run->send_flag = run->deny_flag = run->return_flag = 0;
  run->sccode = -1;
  run->net_flag = -1;
  run->recv_return_flag = 0;
  const int single = IsList(*run) ? rootsession.USESINGLEMXLIST : rootsession.USESINGLEMX;
  const int32_t secs = IsList(*run) ? rootsession.SOCKETTIMEOUTLIST : rootsession.SOCKETTIMEOUT;
  const int32_t timeout_ms = (secs > 0 ? secs : 60) * 1000;
  const int32_t records = single ? 0 : run->hop.dnsp.maxresponse;
  for (int32_t j = -1; j < records; ++j) {
    const std::string host = Candidate(*run, j);
    if (host.empty() || host == "0.0.0.0") {
      continue;
    }
    safestrlcpy(run->hop.ip, host.c_str());
    run->failure.clear();
    const int32_t port = Port(host.c_str());
    WriteLog(LOGFNs, run->trace, "S(%s:%d): Connecting to foreign server. (snd:%s rcv:%s subj:%s fn:%d)\n", host.c_str(),
             port, run->sendmail.c_str(), run->recvmail.c_str(), run->subject.c_str(), run->fnssector);
    // What a worker holds goes out before it may wait on a slow host.
    (void)LogFlushHeld();
    int reused = 1;
    int32_t sock = TakeKeptConnection(host.c_str(), port, run->hop.authstep, timeout_ms);
    if (sock < 0) {
      reused = 0;
      sock = Connect(host.c_str(), port, timeout_ms);
    }
    if (sock < 0) {
      if (run->trydigit == '9' && !run->recv_return_flag) {
        run->code = 0;
        run->oms = "Invalid SMTP server";
        run->recv_return_flag = 1;
      }
      run->net_flag = 9;
      run->failure = WhyNoteText(WHY_NO_ANSWER) + host;
      WriteLog(LOGFNs, run->trace, "S(%s): Connect fail. (snd:%s rcv:%s subj:%s fn:%d)\n", host.c_str(),
               run->sendmail.c_str(), run->recvmail.c_str(), run->subject.c_str(), run->fnssector);
      continue;
    }
    run->conn_flag = 1;
    run->authstep = run->hop.authstep;
    RunSmtpDialogue(run, sock, timeout_ms, reused);
    if (run->keep) {
      KeepConnection(host.c_str(), port, run->hop.authstep, sock);
    } else {
      SOCK_Disconnect(&sock);
    }
    WriteLog(LOGFNs, run->trace, "S(%s): Disconnect with foreign server. (snd:%s rcv:%s subj:%s fn:%d)\n", host.c_str(),
             run->sendmail.c_str(), run->recvmail.c_str(), run->subject.c_str(), run->fnssector);
    if (run->send_flag) {
      break;
    }
    if (j + 1 < records) {
      const int32_t delay = single ? 0 : (IsList(*run) ? rootsession.MULTIMXDELAYLIST : rootsession.MULTIMXDELAY);
      for (int32_t s = 0; s < delay; ++s) {
        if (Stopping()) {
          return 0;
        }
        sleep(1);
      }
    }
  }
  if (run->send_flag) {
    return 1;
  }
  if (run->sccode < 0 && run->net_flag != -1) {
    run->sccode = run->net_flag;
  }
  if (run->deny_flag) {
    if (run->return_flag || run->trydigit == '9') {
      SettleFailedRecipient(run, run->sccode, run->code, run->oms.c_str());
    }
  } else if (run->recv_return_flag) {
    SettleFailedRecipient(run, run->sccode, run->code, run->oms.c_str());
  }
  return 0;
}

}  // namespace

std::string ChargedAccount(const QueueHead &head, const char *real_sender) {
  if (!head.account.empty()) {
    return head.account;
  }
  if (head.kind == 'R') {
    // Relayed without AUTH: the envelope sender may name anyone, so no account pays for it.
    return std::string();
  }
  const std::string sender = real_sender != nullptr ? real_sender : head.sender;
  return sender.substr(0, sender.find('@'));
}

int DeferUser(FILE *head, int64_t pos) {
  if (head == nullptr || pos < 0 || std::fseek(head, static_cast<long>(pos), SEEK_SET) != 0) {
    return 0;
  }
  const int c = std::fgetc(head);
  if (c == EOF || c == '*') {
    return 0;
  }
  return SetHeadTryDigit(head, pos, c == '9' ? '*' : static_cast<char>(c + 1));
}

int DeleteUser(FILE *head, int64_t pos) {
  if (head == nullptr || pos < 0 || std::fseek(head, static_cast<long>(pos), SEEK_SET) != 0) {
    return 0;
  }
  const int c = std::fgetc(head);
  if (c == EOF || c == '*') {
    return 0;
  }
  return SetHeadTryDigit(head, pos, '*');
}

void SendHistoryLine(const OutboundRun &run, int failure) {
  if (!LOGSENDHISTORY) {
    return;
  }
  char when[32] = "";
  const time_t t = static_cast<time_t>(run.sendtime);
  struct tm lt;
  if (localtime_r(&t, &lt) != nullptr) {
    std::snprintf(when, sizeof when, "%04d%02d%02d%02d%02d%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_hour, lt.tm_min, lt.tm_sec);
  }
  WriteLog(LOGFNsh, 0, "|%s|%s|%s|%s|%d|%s|%d|%s\n", run.sendmail.c_str(), run.sendname.c_str(), run.recvmail.c_str(),
           run.recvname.c_str(), failure ? 1 : 0, when, run.checkfn, run.subject.c_str());
}

void SettleFailedRecipient(OutboundRun *run, int32_t sccode, int32_t code, const char *text) {
  (void)DeleteUser(run->head, run->recvpos);
  run->finished = 1;
  CountFailedReceiver(run->body_path.c_str());
  SendingReport(SENDCHECKREALTIME, run->checkfn, run->sendtime, run->sendmail.c_str(), run->recvmail.c_str(), sccode,
                0, run->copynumber);
  ms.RealErrorMail(run->sendmail.c_str(), run->recvmail.c_str(), code, text,
                   run->head_main != nullptr ? run->head_main : run->head, run->body);
  SendHistoryLine(*run, 1);
}

namespace {

int Skipped(const std::vector<int64_t> *skip, int64_t offset) {
  if (skip == nullptr) {
    return 0;
  }
  for (const int64_t s : *skip) {
    if (s == offset) {
      return 1;
    }
  }
  return 0;
}

// Whether a receiver is due in this pass of a mail whose receivers follow its body: its try digit
// is the pass's, or any up to the last pass's.
bool DueInPass(const HeadRecipient &r, char passdigit) {
  return r.trydigit == passdigit || (passdigit > '8' && r.trydigit <= passdigit);
}

// Whether a receiver's domain is one of this server's, asked once per domain of a run.
bool OwnDomain(const std::string &address, std::map<std::string, bool> *domains) {
  const std::string d = DomainOf(address);
  const auto known = domains->find(d);
  return known != domains->end() ? known->second : ((*domains)[d] = IsMyDomain(d.c_str()) != 0);
}

// Receivers a pass looks past its first waiting foreign one for one of this server's own.
constexpr size_t kOwnDomainLookAhead = 500;

// The receiver of a pass to take: `first`, the first waiting one, unless it is foreign and one of
// this server's own domains waits among the next ones, which then goes first: it is never held up
// behind a foreign domain's DNS question or host.
int32_t OwnDomainAhead(const QueueHead &head, size_t first, char passdigit, int32_t stype,
                       const std::vector<int64_t> *skip, std::map<std::string, bool> *domains) {
  if (OwnDomain(head.recipients[first].address, domains)) {
    return static_cast<int32_t>(first);
  }
  const size_t end = std::min(head.recipients.size(), first + 1 + kOwnDomainLookAhead);
  for (size_t i = first + 1; i < end; ++i) {
    const HeadRecipient &r = head.recipients[i];
    const bool waiting = r.trydigit >= '0' && r.trydigit <= '9' && !Skipped(skip, r.offset) && DueInPass(r, passdigit);
    if (waiting && OwnDomain(r.address, domains) &&
        !(stype == QUEUE_LIST && HeldBack(r.address, std::time(nullptr)))) {
      return static_cast<int32_t>(i);
    }
  }
  return static_cast<int32_t>(first);
}

// A failed next-hop question as the queue's note tells it.
const char *DnsFailureText(int32_t result) {
  switch (result) {
    case -1:
    case -2:
    case -5:
      return WhyNoteText(WHY_DNS_SILENT);
    case -3:
      return WhyNoteText(WHY_NO_DOMAIN);
    default:
      return WhyNoteText(WHY_NO_MX);
  }
}

// The failure of a try: what became of the connection, or the refusing reply.
std::string FailureText(const OutboundRun &run) {
  if (!run.failure.empty()) {
    const std::string silent = WhyNoteText(WHY_NO_ANSWER);
    return run.failure + (run.failure.compare(0, silent.size(), silent) == 0 ? "" : " (" + std::string(run.hop.ip) + ")");
  }
  if (run.conn_flag && run.code > 0) {
    return std::to_string(run.code) + " " + run.oms;
  }
  return WhyNoteText(WHY_NO_ANSWER) + std::string(run.hop.ip);
}

// Keeps the failure of a try beside a mail still queued, for the queue viewer.
void NoteWhy(const OutboundRun &run, const char *fn, const std::string &what) {
  if (!run.gone && run.attempted) {
    (void)WriteWhyFile(WhyFilePath(fn).c_str(), run.recvmail + ": " + what);
  }
}

int32_t RunOnce(OutboundRun &run, int32_t stype, int32_t index, int64_t curtime, int32_t trace,
                const std::vector<int64_t> *skip) {
  run.stype = stype;
  run.fnssector = index;
  run.trace = trace;
  run.curtime = curtime;
  char fn[MAILPATH_SIZE];
  char fn_head[MAILPATH_SIZE];
  if (MakeRealMailFolder(nullptr, nullptr, 0, 0, index, stype, fn, fn_head, 0) != 1 && fn[0] == '\0') {
    return 0;
  }
  run.body_path = fn;
  // Cancelled by the console or the user: gone without bounce or status.
  const std::string cancel = HeadCancelFile(stype, index);
  if (!cancel.empty() && Exists(cancel)) {
    // The mail goes first and takes its marker with it: a marker removed before the mail would let
    // a restart deliver it after all.
    DeleteMail(&run, fn, fn_head);
    return 1;
  }
  const std::string appended = HeadListAppendFile(index);
  if (stype == QUEUE_LIST && Exists(appended)) {
    std::string lines;
    FILE *f = std::fopen(appended.c_str(), "rb");
    if (f != nullptr) {
      char buf[4096];
      size_t got;
      while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        lines.append(buf, got);
      }
      std::fclose(f);
      if (AppendHeadLines(fn_head, lines)) {
        (void)std::remove(appended.c_str());
        WriteLog(LOGFNs, trace, "S: Add additional list success. (fn:%d)\n", index);
      }
    }
    return 0;
  }
  run.head = std::fopen(fn_head, "r+b");
  if (run.head == nullptr) {
    if (!Exists(fn_head)) {
      if (!Exists(fn)) {
        // Nothing is queued under this index (any more): its mail went before this run came,
        // and the index may be another writer's by now, so nothing is freed.
        (void)UnlockMailing(index);
        run.gone = 1;
        return 1;
      }
      if (!LongBroken(fn)) {
        return 0;
      }
      DeleteMail(&run, fn, fn_head);
      return 1;
    }
    return 0;
  }
  run.body = std::fopen(fn, "rb");
  if (run.body == nullptr) {
    if (!Exists(fn)) {
      if (!LongBroken(fn_head)) {
        CloseFiles(&run);
        return 0;
      }
      DeleteMail(&run, fn, fn_head);
      return 1;
    }
    CloseFiles(&run);
    return 0;
  }
  const std::string bytes = ReadWhole(run.head);
  if (bytes.empty()) {
    DeleteMail(&run, fn, fn_head);
    return 1;
  }
  QueueHead head;
  ParseQueueHead(bytes.data(), bytes.size(), &head);
  run.queuetime = head.queuetime;
  // Not before its queue time. A mail handed over the moment it was queued has the time of this
  // second: its writer held its lock until it was whole, so it may go at once.
  if (head.queuetime > curtime) {
    CloseFiles(&run);
    return 0;
  }
  run.sendmail = head.sender;
  run.sendname = head.sendername;
  run.subject = head.subject;
  run.kind = head.kind;
  run.checkfn = head.checksector;
  run.sendtime = head.checksector > 0 ? head.queuetime : 0;
  run.expand_macros = (stype == QUEUE_LIST || head.kind == 'W' || head.kind == 'M' || head.kind == 'T') ? 1 : 0;
  // A mail queued again from its status page counts its tries from its own first digit.
  const char start = QueueFirstDigit(fn, TryCount(run));
  const int branching = PARBRANCHQTY > 0 && stype == QUEUE_LIST && head.kind != 'M' && head.layout == HEAD_TRAILER_FIRST;
  int32_t branch = branching ? ReadHeadBranch(HeadBranchFile(index).c_str()) : 0;
  if (branch > 0) {
    (void)OpenBranch(&run, fn_head, branch, &head);
  }
  char passdigit = '9';
  if (head.layout == HEAD_TRAILER_FIRST) {
    passdigit = static_cast<char>('0' + (head.pass < 0 ? 0 : (head.pass > 9 ? 9 : head.pass)));
  }

  // The waiting recipients this run may take.
  int new_flag = 0, re_flag = 0, skip_flag = 0;
  int32_t chosen = -1;
  bool chosen_local = false;
  std::map<std::string, bool> domains;  // whether a receiver domain is one of this server's
  int32_t collected = 0;
  int32_t tried_before = 0;
  for (size_t i = 0; i < head.recipients.size(); ++i) {
    const HeadRecipient &r = head.recipients[i];
    if (r.trydigit < '0' || r.trydigit > '9') {
      continue;
    }
    new_flag |= r.trydigit == start;
    re_flag |= r.trydigit > start;
    if (Skipped(skip, r.offset)) {
      ++tried_before;  // tried by an earlier run of this visit: waits for the next one
      continue;
    }
    if (head.layout == HEAD_TRAILER_FIRST) {
      if (!DueInPass(r, passdigit)) {
        continue;
      }
      if (stype == QUEUE_LIST && HeldBack(r.address, std::time(nullptr))) {
        skip_flag = 1;
        continue;
      }
      chosen = static_cast<int32_t>(i);
      break;
    }
    if (collected++ >= 500) {
      continue;
    }
    // Of the receivers with the fewest tries, one of this server's own domains goes first: it is
    // never held up behind a foreign domain's DNS question or host.
    const auto local = [&r, &domains] { return OwnDomain(r.address, &domains); };
    if (chosen < 0 || r.trydigit < head.recipients[static_cast<size_t>(chosen)].trydigit) {
      chosen = static_cast<int32_t>(i);
      chosen_local = local();
    } else if (!chosen_local && r.trydigit == head.recipients[static_cast<size_t>(chosen)].trydigit && local()) {
      chosen = static_cast<int32_t>(i);
      chosen_local = true;
    }
  }
  if (head.layout == HEAD_TRAILER_FIRST && chosen >= 0) {
    chosen = OwnDomainAhead(head, static_cast<size_t>(chosen), passdigit, stype, skip, &domains);
  }

  if (chosen < 0) {
    if (tried_before > 0 || skip_flag || RelayMailingListed(run)) {
      CloseFiles(&run);
      return 0;
    }
    if (branching) {
      // The next branch head of this pass, or back to the head itself for the next pass.
      if (branch + 1 <= 99 && Exists(HeadBranchHead(fn_head, branch + 1))) {
        WriteBranch(index, branch + 1);
        CloseFiles(&run);
        return 0;
      }
      if (head.pass >= 0 && head.pass <= 8) {
        WriteBranch(index, 0);
      }
    }
    if (head.layout == HEAD_TRAILER_FIRST && head.pass >= 0 && head.pass <= 8) {
      (void)SetHeadTryLine(run.head_main != nullptr ? run.head_main : run.head, head.tryline_offset, head.pass + 1,
                           std::time(nullptr));
      WriteLog(LOGFNs, trace, "S: Retry pass sequence increase. (subj:%s seq:%d fn:%d)\n", run.subject.c_str(),
               head.pass + 1, index);
      CloseFiles(&run);
      return 0;
    }
    // The mail leaves the queue: "success" only when no receiver failed for good.
    const int32_t failed = FailedReceivers(fn);
    DeleteMail(&run, fn, fn_head);
    if (failed > 0) {
      WriteLog(LOGFNs, trace, "S: Mail send all done, %d receivers failed. (snd:%s subj:%s fn:%d)\n", failed,
               run.sendmail.c_str(), run.subject.c_str(), index);
    } else if (run.sendmail.empty()) {
      WriteLog(LOGFNs, trace, "S: Mail send all success. (subj:%s fn:%d)\n", run.subject.c_str(), index);
    } else {
      WriteLog(LOGFNs, trace, "S: Mail send all success. (snd:%s subj:%s fn:%d)\n", run.sendmail.c_str(),
               run.subject.c_str(), index);
    }
    return 1;
  }
  const HeadRecipient &pick = head.recipients[static_cast<size_t>(chosen)];
  run.recvname = pick.name;
  run.trydigit = pick.trydigit;
  run.recvpos = pick.offset;
  run.copynumber = HeadCopyNumber(pick.address, &run.recvmail);

  if (stype == QUEUE_LIST && head.passtime + rootsession.RESENDDELAYLIST > std::time(nullptr)) {
    CloseFiles(&run);
    return 0;
  }

  // Sending policies.
  if (REFUSINGADDRDENY && IsSendRefusingReceiver(run.recvmail.c_str())) {
    return PolicyRefusal(&run, "Receiver address is restricted", "S: Refused receiver address");
  }
  if (MISSINGADDRDENY && stype == QUEUE_LIST && IsSendLimitReceiver(run.recvmail.c_str())) {
    return PolicyRefusal(&run, "Receiver address is restricted", "S: Missed receiver address");
  }
  if (IsSendLimitDomain(run.recvmail.c_str())) {
    return PolicyRefusal(&run, "Receiver domain is restricted", "S: Denied receiver address");
  }
  if (IsSendLimitSender(run.sendmail.c_str())) {
    LogRun(run, "S: Denied sender address", 1);
    DeleteMail(&run, fn, fn_head);
    return 0;
  }
  const int32_t age = IsList(run) ? rootsession.SENDTIMEOUTLIST : rootsession.SENDTIMEOUT;
  if (head.queuetime + age < curtime && !new_flag) {
    run.attempted = 1;
    for (const HeadRecipient &r : head.recipients) {
      if (r.trydigit < '0' || r.trydigit > '9') {
        continue;
      }
      OutboundRun each = run;
      each.recvname = r.name;
      each.copynumber = HeadCopyNumber(r.address, &each.recvmail);
      ms.RealErrorMail(each.sendmail.c_str(), each.recvmail.c_str(), 1, PolicyText("Allowed sending time is over").c_str(),
                       run.head, run.body);
      SendHistoryLine(each, 1);
    }
    LogRun(run, "S: Send mail time over.", 1);
    DeleteMail(&run, fn, fn_head);
    return 1;
  }

  if (rootsession.SENDLIMIT && !re_flag && !SendingLimits(&run, head, fn, fn_head)) {
    return 0;
  }

  // The attempt counts before it is made: a crash mid-dialogue still uses up this try.
  if (!DeferUser(run.head, run.recvpos)) {
    CloseFiles(&run);
    return 0;
  }
  run.attempted = 1;
  (void)std::fflush(run.head);
  if (SENDCHECKSENDING) {
    SendingReport(SENDCHECKREALTIME, run.checkfn, run.sendtime, run.sendmail.c_str(), run.recvmail.c_str(), -1, 0,
                  run.copynumber);
  }
  WriteLog(LOGFNs, trace, "S: Catch send mail (category:%s snd:%s rcv:%s subj:%s same:%d seq:%c fn:%d)\n",
           HeadCategory(run.kind), run.sendmail.c_str(), run.recvmail.c_str(), run.subject.c_str(), run.copynumber,
           passdigit, index);

  DnsLogContext log;
  log.sendmail = run.sendmail.c_str();
  log.recvmail = run.recvmail.c_str();
  log.subject = run.subject.c_str();
  log.fn = index;
  log.trace = trace;
  const int32_t found =
      QueryNextHop(run.recvmail.c_str(), NextHopConfig::FromGlobals(PROTOCOL), std::time(nullptr), log, &run.hop);
  if (found < 0 || (run.hop.dnsp.selfresponse == 0 && run.hop.dnsp.maxresponse == 0 &&
                    std::strcmp(run.hop.ip, "0.0.0.0") == 0)) {
    RefusedByDns(&run, found < 0 ? found : -4);
    CloseFiles(&run);
    NoteWhy(run, fn, DnsFailureText(found < 0 ? found : -4));
    return 0;
  }
  const int32_t settled = TryHosts(&run);
  // A 4xx to RCPT ends the dialogue as settled, yet leaves the receiver for a later try.
  if ((!settled || !run.deferred.empty()) && !run.finished) {
    MarkRetrying(run);
  }
  CloseFiles(&run);
  if (!settled) {
    NoteWhy(run, fn, FailureText(run));
  } else if (!run.deferred.empty()) {
    NoteWhy(run, fn, run.deferred);
  }
  return settled;
}

}  // namespace

int32_t RealSendMail(int32_t stype, int32_t index, int64_t curtime, int32_t trace, const std::vector<int64_t> *skip,
                     RunOutcome *out) {
  OutboundRun run;
  int32_t result = RunOnce(run, stype, index, curtime, trace, skip);
  // A cancel that came while this run delivered is honoured now that it has ended: what is
  // still waiting is not tried again.
  const std::string cancel = HeadCancelFile(stype, index);
  if (!run.gone && run.attempted && !cancel.empty() && Exists(cancel)) {
    char fn[MAILPATH_SIZE];
    char fn_head[MAILPATH_SIZE];
    if (MakeRealMailFolder(nullptr, nullptr, 0, 0, index, stype, fn, fn_head, 0) == 1 || fn[0] != '\0') {
      DeleteMail(&run, fn, fn_head);
      // Its receivers still waiting show the cancel, whatever this run marked meanwhile.
      SendingReport(1, run.checkfn, run.sendtime, "", "", 10, 0, -1);
      WriteLog(LOGFNs, trace, "S: Mail cancelled during its delivery is not tried again. (snd:%s subj:%s fn:%d)\n",
               run.sendmail.c_str(), run.subject.c_str(), index);
      result = 1;
    }
  }
  if (out != nullptr) {
    out->attempted = run.attempted;
    out->gone = run.gone;
    out->recvpos = run.attempted ? run.recvpos : -1;
    out->queuetime = run.queuetime;
  }
  return result;
}
