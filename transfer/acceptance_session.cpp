// Per-recipient acceptance in the SMTP child: reads the transaction's local spool head, decides
// for every recipient line under that account's user lock, writes the accepted ones into the
// spool index file and the account's mail list file, and answers or bounces the refused ones.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "acceptance.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "durable_files.h"
#include "log.h"
#include "mailbox_list.h"
#include "path_check.h"
#include "receive_block_log.h"
#include "retry_pause.h"
#include "user_store.h"
#include "rootsession.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr int32_t kIndexTries = 100;


DeliveryOps OpsOf(const CGI *cgi) { return cgi->deliveryops != nullptr ? *cgi->deliveryops : delivery_env; }

void SetMsg(char *msg, size_t msgsize, const std::string &text) {
  if (msg != nullptr && msgsize > 0) {
    (void)std::snprintf(msg, msgsize, "%s", text.c_str());
  }
}

// The From header's address, or the whole header without one (for the log lines).
std::string FromForLog(const std::string &from) {
  const std::string address = FromAddress(from);
  return address.empty() ? from : address;
}

}  // namespace

DeliveryOps ServerDeliveryOps() { return DeliveryOps{realcreateidx, realremoveidx, LockUser, UnlockUser, RetryPause}; }

DeliveryOps delivery_env = ServerDeliveryOps();

int32_t CGI::MakeRealRecvFileIndex(const char *ID, const char *Receiver, const char *Sender, int32_t fnsector,
                                   int32_t createtime) {
  const DeliveryOps ops = OpsOf(this);
  char fn[MAILPATH_SIZE];
  char fn_head[MAILPATH_SIZE];
  int32_t index = -1;
  for (int32_t tries = 0; tries < kIndexTries && index < 0; ++tries) {
    const int32_t n = ops.create_index(CTRL_IDX_LOCAL);
    if (n < 0) {
      return -1;
    }
    if (MakeRealMailFolder(ID, "", 0, createtime, n, QUEUE_NONE, fn, fn_head, 1) == 1) {
      index = n;
    }
  }
  if (index < 0) {
    return -1;
  }
  const std::string path = SpoolPath(fnsector, "idx");
  FILE *f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) {
    (void)ops.remove_index(index);
    return -1;
  }
  const std::string line = SpoolIndexLine(index, createtime, ID, Receiver != nullptr ? Receiver : "",
                                          Sender != nullptr ? Sender : "");
  const bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
  if (std::fclose(f) != 0 || !ok) {
    (void)ops.remove_index(index);
    return -1;
  }
  return index;
}

int32_t CGI::RealProcessRecvMailHead(AcceptanceTransaction &t, const char *ID, const char *Receiver,
                                     int32_t FileSize, int32_t folder, std::string *domain, char *msg,
                                     size_t msgsize) {
  AcceptanceLogFields l;
  l.ip = t.ip;
  l.envsender = t.sender;
  l.receiver = Receiver != nullptr ? Receiver : "";
  l.account = ID;
  l.from = t.from;
  l.subject = t.subject;
  l.pattern = t.pattern;
  l.grade = t.vn;
  l.size = FileSize;
  l.fn = t.fnsector;
  *domain = std::string(ID) + "@" + rootsession.DOMAINNAME;

  auto refuse = [&](int32_t refusal) {
    LogReceiveAndBlock(logtracetag, "%s", RefusalLogLine(refusal, l).c_str());
    SetMsg(msg, msgsize, RefusalReply(refusal, t.ip.c_str()));
    if (RefusalIsTransient(refusal)) {
      t.transient = refusal;
    }
    return RefusalResult(refusal, t.innum);
  };

  l.fromaddress = FromAddress(t.from);
  std::vector<char> id(ID, ID + std::strlen(ID) + 1);
  const int32_t loaded = LoadForAcceptance(id.data(), t, l.fromaddress);
  if (loaded != REFUSE_NONE) {
    FreeUserData();
    return refuse(loaded == REFUSE_LOCKED ? REFUSE_LOCKED : REFUSE_UNKNOWN);
  }

  AcceptanceFacts f;
  f.account = ID;
  f.from = t.from;
  f.envsender = t.sender;
  f.subject = t.subject;
  f.filesize = FileSize;
  f.recvtime = t.recvtime;
  f.fnsector = t.fnsector;
  f.addfile = t.addfile;
  f.vn = t.vn;
  f.doubtflag = t.doubtflag;
  f.localloop = t.localloop;
  f.folder = folder;
  f.messageid_time = t.messageid_time;
  f.messageid_random = t.messageid_random;
  f.selfcopy = selfid[0] != '\0' && strcasecmp(selfid, ID) == 0;
  SECTION800 listed{};
  f.indexlisted = userdata.section800 == nullptr && ReadMailListFile(id.data(), t.fnsector, &listed) == 1 &&
                  listed.fnsector == t.fnsector;
  AcceptanceSettings s;
  s.domain = rootsession.DOMAINNAME;
  s.emailid = rootsession.EMAILID;
  s.notiid = NOTIID;
  s.storeselfrelay = rootsession.StoreSelfRelay;
  s.limitsize = rootsession.LimitSize;
  AcceptanceDecision d = DecideAcceptance(f, userdata, s);
  FreeUserData();
  *domain = d.ownaddress;
  l.fromaddress = d.fromaddress;
  l.fromdomain = d.fromdomain;

  if (t.doubtflag != 0) {
    for (int32_t reason = ALLOW_SELF; reason <= ALLOW_SENDER_LIST; ++reason) {
      if (d.allow & (1 << reason)) {
        (void)WriteLog(LOGFNr, logtracetag, "%s", AllowLogLine(reason, l).c_str());
      }
    }
  }
  if (d.refusal == REFUSE_SELF_DROPPED) {
    return -1;
  }
  if (d.refusal != REFUSE_NONE) {
    return refuse(d.refusal);
  }
  if (d.classified != 0) {
    (void)WriteLog(LOGFNr, logtracetag, "%s", ClassifiedLogLine(d.classified, d.keptvalue, l).c_str());
  }
  const int32_t index = MakeRealRecvFileIndex(ID, Receiver, t.sender.c_str(), t.fnsector, t.recvtime);
  if (index < 0) {
    if (!StorageHasRoom(TEMPDIR, 0)) {
      return refuse(REFUSE_STORAGE);
    }
    (void)WriteLog(LOGFNe, logtracetag, "System: Can not achieve new index.\n");
    return refuse(REFUSE_INDEX);
  }
  d.record.fnsector = index;
  t.accepted.push_back(AcceptedLine{ID, index});
  if (!WriteMailListFile(ID, d.record)) {
    return refuse(REFUSE_STORAGE);
  }
  return 0;
}

// The decision reads the account without its user lock: every section file is replaced whole
// and the mail index grows record first, head last, so each file read is a whole old or new
// one; the delivery checks again under the lock. The board group's common address book is read
// only when an allow test can change the outcome.
int32_t CGI::LoadForAcceptance(char *id, const AcceptanceTransaction &t, const std::string &fromaddress) {
  if (POSTCOPY) {
    // The delivery comes after the answer: an account locked for the whole wait is refused now,
    // not bounced later.
    const DeliveryOps ops = OpsOf(this);
    if (ops.lock_user(id, USERLOCK_TRIES) != 1) {
      return REFUSE_LOCKED;
    }
    (void)ops.unlock_user(id);
  }
  if (ReadUserDataUnlocked(id) != 0 || session == nullptr) {
    return REFUSE_UNKNOWN;
  }
  if (!CommonBookMatters(userdata, t.doubtflag, fromaddress)) {
    return REFUSE_NONE;
  }
  USERDATA book{};
  LoadCommonBookOnly(ServerUserStoreEnv(), session->BoardGroup, &book);
  std::swap(userdata.section600chead, book.section600chead);
  std::swap(userdata.section600c, book.section600c);
  std::swap(userdata.section700chead, book.section700chead);
  std::swap(userdata.section700c, book.section700c);
  FreeUserSections(&book);
  return REFUSE_NONE;
}

int32_t CGI::RealProcessSaveOneRecvMailHead(FILE *realfp_head, FILE *realfp, AcceptanceTransaction &t,
                                            const char *ID, const char *Receiver, int32_t FileSize, int32_t folder,
                                            char *msg, size_t msgsize) {
  std::string domain;
  (void)realfp_head;
  (void)realfp;
  const int32_t result = RealProcessRecvMailHead(t, ID, Receiver, FileSize, folder, &domain, msg, msgsize);
  if (result != 0 && result != -1 && t.transient == REFUSE_NONE) {
    // Queued once the whole transaction is kept (FlushAcceptanceBounces).
    t.bounces.push_back(PendingBounce{t.sender, Receiver != nullptr ? Receiver : "", domain, t.subject,
                                      msg != nullptr ? msg : "", result});
  }
  return result;
}

int32_t CGI::AcceptTransaction(AcceptanceTransaction *t, char *msg, size_t msgsize) {
  const DeliveryOps ops = OpsOf(this);
  const std::string idxpath = SpoolPath(t->fnsector, "idx");
  const std::string headpath = SpoolPath(t->fnsector, "pre");
  const std::string bodypath = SpoolPath(t->fnsector, "eml");
  (void)RemoveIfPresent(idxpath.c_str());
  struct stat st;
  const int64_t filesize = stat(bodypath.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  const std::string rcv = t->recvmail.empty() ? std::string() : t->recvmail[0];
  const std::string fromlog = FromForLog(t->from);

  FILE *head = nullptr;
  for (int32_t attempt = 1; attempt <= SPOOL_HEAD_TRIES; ++attempt) {
    head = std::fopen(headpath.c_str(), "rb");
    if (head != nullptr) {
      break;
    }
    (void)WriteLog(LOGFNr, logtracetag,
                   "R(%s): Temp header file unstable. (snd:%s rcv:%s from:%s subj:%s path:%s fn:%d)\n", t->ip.c_str(),
                   t->sender.c_str(), rcv.c_str(), fromlog.c_str(), t->subject.c_str(), headpath.c_str(),
                   t->fnsector);
    if (attempt < SPOOL_HEAD_TRIES) {
      ops.pause(attempt - 1);
    }
  }
  if (head == nullptr) {
    (void)WriteLog(LOGFNr, logtracetag, "R(%s): Temp header file giveup. (snd:%s rcv:%s from:%s subj:%s try:%d fn:%d)\n",
                   t->ip.c_str(), t->sender.c_str(), rcv.c_str(), fromlog.c_str(), t->subject.c_str(),
                   SPOOL_HEAD_TRIES, t->fnsector);
    if (access(headpath.c_str(), F_OK) == 0) {
      (void)WriteLog(LOGFNr, logtracetag, "R(%s): Temp header file open error. (snd:%s rcv:%s from:%s subj:%s fn:%d)\n",
                     t->ip.c_str(), t->sender.c_str(), rcv.c_str(), fromlog.c_str(), t->subject.c_str(), t->fnsector);
    } else {
      (void)WriteLog(LOGFNr, logtracetag,
                     "R(%s): Temp header file search error. (snd:%s rcv:%s from:%s subj:%s fn:%d)\n", t->ip.c_str(),
                     t->sender.c_str(), rcv.c_str(), fromlog.c_str(), t->subject.c_str(), t->fnsector);
    }
    return -2;
  }
  FILE *body = std::fopen(bodypath.c_str(), "rb");

  char line[1024];
  t->recvtime = ReadLineFromFile(head, line, sizeof line) ? std::atoi(line) : 0;
  int32_t folder = 0;
  t->reply = 0;
  if (ReadLineFromFile(head, line, sizeof line) && line[0] != '\0') {
    t->reply = 1;
    const char *at = std::strchr(line, '@');
    if (at != nullptr && at != line && std::strcmp(at + 1, rootsession.DOMAINNAME) == 0) {
      folder = FOLDER_SEND;
    }
  }
  int32_t result = 1;
  int32_t j = -1;
  t->transient = REFUSE_NONE;
  t->bounces.clear();
  t->accepted.clear();
  while (t->transient == REFUSE_NONE && ReadLineFromFile(head, line, sizeof line) && line[0] != '\0') {
    const char *at = std::strchr(line, '@');
    const std::string receiver = NextSpoolReceiver(&j, t->recvmail, t->recvcategory);
    if (at == nullptr || at == line) {
      continue;  // the spool never writes such a line
    }
    const std::string account(line, static_cast<size_t>(at - line));
    const long pos = std::ftell(head);
    result = RealProcessSaveOneRecvMailHead(head, body, *t, account.c_str(), receiver.c_str(),
                                            static_cast<int32_t>(filesize), folder, msg, msgsize);
    if (pos >= 0) {
      (void)std::fseek(head, pos, SEEK_SET);
    }
  }
  std::fclose(head);
  if (body != nullptr) {
    std::fclose(body);
  }
  if (t->transient != REFUSE_NONE) {
    // Nothing of the transaction stays: the client is told to try again.
    RollBackAcceptance(t);
    SetMsg(msg, msgsize, RefusalReply(t->transient, t->ip.c_str()));
    return ACCEPT_TRANSIENT;
  }
  return result;
}

void CGI::RollBackAcceptance(AcceptanceTransaction *t) {
  const DeliveryOps ops = OpsOf(this);
  for (const AcceptedLine &a : t->accepted) {
    RemoveMailListFile(a.account.c_str(), a.index);
    (void)ops.remove_index(a.index);
  }
  t->accepted.clear();
  t->bounces.clear();
  RemoveSpoolIndexAndCaches(t->fnsector);
}

void CGI::FlushAcceptanceBounces(AcceptanceTransaction *t) {
  if (t->bounces.empty()) {
    return;
  }
  FILE *head = std::fopen(SpoolPath(t->fnsector, "pre").c_str(), "rb");
  FILE *body = std::fopen(SpoolPath(t->fnsector, "eml").c_str(), "rb");
  for (const PendingBounce &b : t->bounces) {
    RealErrorMail(b.sender.c_str(), b.receiver.c_str(), b.domain.c_str(), b.subject.c_str(), b.code, b.msg.c_str(),
                  head, body);
  }
  if (head != nullptr) {
    std::fclose(head);
  }
  if (body != nullptr) {
    std::fclose(body);
  }
  t->bounces.clear();
}
