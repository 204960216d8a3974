// Local delivery into mailboxes and the session's hand-over to acceptance (see local_delivery.h
// and acceptance.h): RealNotifyMailRecv, MakeRealRecvFile and InsertMailIntoList of the session
// object, with the pure rules they decide with.
#include "local_delivery.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "acceptance.h"
#include "auto_reply_rules.h"
#include "cgi.h"
#include "clientdata.h"
#include "config.h"
#include "defs.h"
#include "durable_files.h"
#include "file_copy.h"
#include "log.h"
#include "mail_index_append.h"
#include "mailbox_list.h"
#include "path_check.h"
#include "receive_block_log.h"
#include "rootsession.h"
#include "sms_notice.h"
#include "status_marks.h"
#include "store_paths.h"
#include "text_utils.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

constexpr size_t kAccountMax = 31;
constexpr size_t kAddressMax = 127;
constexpr mode_t kStackFolderMode = 0750;
constexpr const char *kCopyFailureReply =
    "451 Error. File handle not assigned. Maybe receiver account setting or status problem. Read other returnmail "
    "for detail information.\r\n";

std::string Field(const char *from, const char *to, size_t limit) {
  return std::string(from, std::min(static_cast<size_t>(to - from), limit));
}

struct tm LocalOf(int64_t now) {
  const time_t t = static_cast<time_t>(now);
  struct tm lt {};
  (void)localtime_r(&t, &lt);
  return lt;
}

}  // namespace

int ParseSpoolIndexLine(const char *line, SpoolIndexEntry *e) {
  const char *b1 = std::strchr(line, ' ');
  const char *b2 = b1 != nullptr ? std::strchr(b1 + 1, ' ') : nullptr;
  const char *b3 = b2 != nullptr ? std::strchr(b2 + 1, ' ') : nullptr;
  if (b3 == nullptr) {
    return 0;
  }
  e->index = std::atoi(line);
  e->recvtime = std::atoi(b1 + 1);
  e->account = Field(b2 + 1, b3, kAccountMax);
  const char *b4 = std::strchr(b3 + 1, ' ');
  if (b4 != nullptr) {
    e->receiver = Field(b3 + 1, b4, kAddressMax);
    const char *end = b4 + 1 + std::strlen(b4 + 1);
    while (end > b4 + 1 && (end[-1] == '\r' || end[-1] == '\n')) {
      --end;
    }
    e->sender = Field(b4 + 1, end, kAddressMax);
  }
  return 1;
}

std::string StatusLines(const std::vector<std::string> &recvmail, const std::vector<int32_t> &recvcategory,
                        const char *envsender) {
  std::string out;
  for (size_t i = 0; i < recvmail.size() && i < recvcategory.size(); ++i) {
    if (recvmail[i].empty() || strcasecmp(recvmail[i].c_str(), envsender != nullptr ? envsender : "") == 0) {
      continue;
    }
    out += recvcategory[i] == 0 ? "*" : "?";
    out += recvmail[i] + "() 0000000000\r\n";
  }
  return out + "\r\n";
}

const char *StackFolderName(int32_t folder) {
  switch (folder) {
    case FOLDER_RECEIVE: return "receive";
    case FOLDER_SEND: return "send";
    case FOLDER_DELETE: return "delete";
    case FOLDER_TEMP: return "temp";
    case FOLDER_SPAM: return "spam";
    default: return "user";
  }
}

int QuotaWarningCondition(int32_t records, int32_t maxrecords, int32_t usedisk, int32_t totaldisk) {
  if (maxrecords != 0 && static_cast<int64_t>(records) * 10 >= static_cast<int64_t>(maxrecords) * 9) {
    return 1;
  }
  return totaldisk != 0 && static_cast<int64_t>(usedisk) * 10 > static_cast<int64_t>(totaldisk) * 9 ? 1 : 0;
}

int32_t NextNoticeTime(int32_t noticetime, int32_t condition, int32_t warningcycle, int32_t now) {
  if (!condition || warningcycle <= 0) {
    return noticetime;
  }
  if (static_cast<int64_t>(noticetime) + static_cast<int64_t>(warningcycle) * 86400 <= now || noticetime > now) {
    return now;
  }
  return noticetime;
}

int SmsMonthOpen(int32_t lastsenddate, int32_t monthqty, int32_t monthlimit, int32_t month00) {
  if (lastsenddate < month00) {
    return monthlimit > 0 ? 1 : 0;
  }
  return monthqty < monthlimit ? 1 : 0;
}

int32_t MonthNumber(int64_t now) {
  const struct tm lt = LocalOf(now);
  return (lt.tm_year + 1900) * 10000 + (lt.tm_mon + 1) * 100;
}

int32_t DateNumber(int64_t now) { return MonthNumber(now) + LocalOf(now).tm_mday; }

std::string MonthlySmsReportName(int64_t now) {
  const struct tm lt = LocalOf(now);
  int year = lt.tm_year + 1900;
  int month = lt.tm_mon;  // the month before, counted from 1
  if (month == 0) {
    month = 12;
    --year;
  }
  char name[64];
  (void)std::snprintf(name, sizeof name, "monthlysms_%04d%02d.txt", year, month);
  return name;
}

namespace {

// The SMS filter of an account that asked for notices of filtered mail only.
bool PassesSmsFilter(const USERDATA &ud, const SECTION800 &r) {
  for (int32_t i = 0; ud.section300 != nullptr && i < ud.section300head.AtomNum; ++i) {
    const SECTION300 &f = ud.section300[i];
    if (f.MoveDirectory == 0 || !f.SMS) {
      continue;
    }
    const bool hit = (f.clause == 1 && (findstr(r.Sender, f.str) || findstr(r.Subject, f.str))) ||
                     (f.clause == 2 && findstr(r.Sender, f.str)) || (f.clause == 3 && findstr(r.Subject, f.str));
    if (hit) {
      return true;
    }
  }
  for (int32_t i = 0; ud.section700 != nullptr && i < ud.section700head.AtomNum; ++i) {
    if (ud.section700[i].Email[0] != '\0' && findstr(r.Sender, ud.section700[i].Email)) {
      return true;
    }
  }
  return false;
}

DeliveryOps OpsOf(const CGI *cgi) { return cgi->deliveryops != nullptr ? *cgi->deliveryops : delivery_env; }

std::string SectionPath(const std::string &id, int n) { return "./data/userd/" + id + "/" + std::to_string(n) + "00.sec"; }

std::string MailListPath(const std::string &id, int32_t index) {
  char name[32];
  (void)std::snprintf(name, sizeof name, "%010d.800", index);
  return "./data/userd/" + id + "/800/" + name;
}

std::string SenderAddress(const std::string &sender) {
  std::vector<char> work(sender.begin(), sender.end());
  work.push_back('\0');
  const char *a = GetEmail(work.data());
  return a != nullptr ? std::string(a) : std::string();
}

std::string ReadWhole(const std::string &path, int *ok) {
  std::string out;
  FILE *f = std::fopen(path.c_str(), "rb");
  *ok = f != nullptr;
  if (f == nullptr) {
    return out;
  }
  char buf[4096];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.append(buf, got);
  }
  std::fclose(f);
  return out;
}

// Whether the mailbox index on disk lists the mail `index`: 1 yes, 0 no, -1 unreadable. The user
// data is written section by section, so after a failed write only the file itself tells whether
// the record went in or out.
int IndexOnDiskHolds(const std::string &id, int32_t index) {
  std::vector<uint8_t> f;
  if (!ReadFileBytes(SectionPath(id, 8).c_str(), &f) || f.size() < SECTIONHEAD_SIZE) {
    return -1;
  }
  int32_t count = 0;
  std::memcpy(&count, f.data(), sizeof count);
  for (int32_t i = 0; i < count; ++i) {
    const size_t at = SECTIONHEAD_SIZE + static_cast<size_t>(i) * SECTION800_SIZE + offsetof(SECTION800, fnsector);
    if (at + sizeof(int32_t) > f.size()) {
      break;
    }
    int32_t fn = 0;
    std::memcpy(&fn, f.data() + at, sizeof fn);
    if (fn == index) {
      return 1;
    }
  }
  return 0;
}

void MakeFolders(const std::string &folder) {
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      MakeFolderIfMissing(folder.substr(0, i).c_str(), kStackFolderMode);
    }
  }
}

// The profile changes of one appended record: disk use, the new-mail mark, the warning time.
void CountNewMail(CGI *cgi, const SECTION800 &rec) {
  const SECTIONHEAD &h = cgi->userdata.section800head;
  SECTION100 &p = *cgi->session;
  p.UseDiskSize += rec.FileSize / 1024;
  p.IsNewMail = 1;
  const int condition = QuotaWarningCondition(h.AtomNum, h.MaxAtomNum, p.UseDiskSize, p.TotalDiskSize);
  p.NoticeTime = NextNoticeTime(p.NoticeTime, condition, WARNINGCYCLE, cgi->gtime);
  if (p.NotiSMSCount < 0) {
    p.NotiSMSCount = 0;
  }
  if (p.MonthSendQtySMS < 0) {
    p.MonthSendQtySMS = 0;
  }
}

}  // namespace

void CGI::SendNewMailSms(const char *ID, const char *sendmail, const SECTION800 &rec, int32_t reply) {
  SECTION100 &p = *session;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const std::string postmaster = std::string("POSTMASTER@") + rootsession.DOMAINNAME;
  const bool smsdue = reply != 0 && rec.Directory != FOLDER_SPAM && p.NotiSMS &&
                      p.NotiSMSCount < rootsession.NotiSMSLimitQty && p.Tel2[0] != '\0' &&
                      SmsMonthOpen(p.LastSendDateSMS, p.MonthSendQtySMS, rootsession.MonthNotiSMSLimitQty,
                                   MonthNumber(now)) &&
                      sendmail != nullptr && sendmail[0] != '\0' && postmaster != sendmail &&
                      (!p.FilterOnlySMS || PassesSmsFilter(userdata, rec));
  if (!smsdue) {
    return;
  }
  const std::string text = std::string(sendmail) + " " + rec.Subject;
  if (sms(p.Tel2, p.Tel1, text.c_str()) == 0) {
    const int64_t later = static_cast<int64_t>(std::time(nullptr));
    if (p.LastSendDateSMS < MonthNumber(later)) {
      const std::string report = MonthlySmsReportName(later);
      FILE *f = std::fopen(report.c_str(), "ab");
      if (f != nullptr) {
        (void)std::fprintf(f, "%s - %d\r\n", ID, p.MonthSendQtySMS);
        std::fclose(f);
      }
      p.MonthSendQtySMS = 0;
    }
    p.LastSendDateSMS = DateNumber(later);
    ++p.MonthSendQtySMS;
    ++p.NotiSMSCount;
    (void)WriteLog(LOGFNr, logtracetag, "SMS: Make noti SMS and pass. (snd:%s rcv:%s %s subj:%s idx:%d)\n", sendmail,
                   p.Tel2, ID, rec.Subject, rec.fnsector);
  } else {
    (void)WriteLog(LOGFNr, logtracetag, "SMS: Make noti SMS but fault. (snd:%s rcv:%s %s subj:%s idx:%d)\n",
                   sendmail, p.Tel2, ID, rec.Subject, rec.fnsector);
  }
}

int32_t CGI::InsertMailIntoList(const char *ID, const char *sendmail, SECTION800 *temp800, int32_t reply) {
  const DeliveryOps ops = OpsOf(this);
  insertfault = REFUSE_LOCKED;
  if (ID == nullptr || temp800 == nullptr || ops.lock_user(ID, USERLOCK_TRIES) != 1) {
    return 0;
  }
  insertfault = REFUSE_UNKNOWN;
  userlock_flag = 1;
  std::vector<char> id(ID, ID + std::strlen(ID) + 1);
  makelo(id.data());
  // Where the mirror can rebuild the index, the record is appended in place and nothing else of
  // the index is read; elsewhere (and where the index needs a repair) it is rewritten whole.
  const bool mirrored = MirrorCanRebuild(id.data());
  const int32_t loaded = mirrored ? ReadUserDataHeadOfIndex(id.data()) : ReadUserData(id.data(), 0, 0);
  if (loaded != 0 || session == nullptr) {
    FreeUserData();
    (void)ops.unlock_user(ID);
    userlock_flag = 0;
    return 0;
  }
  profileunsynced = 0;
  const bool whole = userdata.section800 != nullptr;
  const int32_t written = whole ? RewriteListWith(id.data(), sendmail, temp800, reply)
                                : AppendIntoList(id.data(), sendmail, temp800, reply);
  (void)ops.unlock_user(ID);
  userlock_flag = 0;
  // A rewritten index was synced before its rename; the folder's sync makes the rename last. It
  // needs no lock: a later writer's index holds this record too. A failed sync is logged, not
  // undone: the record is written and its mail must stay with it.
  if (whole && written == 1 && !SyncParentFolder(SectionPath(id.data(), 8).c_str())) {
    (void)WriteLog(LOGFNe, logtracetag, "InsertMailIntoList: sync of the mailbox index of %s failed.\n", id.data());
  }
  // An appended record is synced here, with no lock held, so the next delivery to the account
  // need not wait for it. One that cannot be made to last is taken out again by the caller and
  // the mail answered as not delivered.
  if (!whole && written == 1 && !SyncFileDataPath(SectionPath(id.data(), 8).c_str())) {
    (void)WriteLog(LOGFNe, logtracetag, "InsertMailIntoList: sync of the mailbox index of %s failed.\n", id.data());
    insertfault = REFUSE_STORAGE;
    return -1;
  }
  // The profile's counters are not what the acknowledgement promises: its sync waits until the
  // lock is free for the next delivery.
  if (profileunsynced && !SyncFileDataPath(SectionPath(id.data(), 1).c_str())) {
    (void)WriteLog(LOGFNe, logtracetag, "InsertMailIntoList: sync of the profile of %s failed.\n", id.data());
  }
  if (written == 1) {
    insertfault = REFUSE_NONE;
  }
  return written == 1 ? 1 : 0;
}

int32_t CGI::AppendIntoList(char *id, const char *sendmail, SECTION800 *temp800, int32_t reply) {
  SECTIONHEAD &h = userdata.section800head;
  const SECTION100 before = *session;
  UserStoreEnv env = ServerUserStoreEnv();
  env.trace = logtracetag;
  // The writer's guards: no write below the free-space limit, none into a removed account.
  if (!FreeSpaceGuard(env) || !AccountFileExists(id) || !AppendMailIndexRecord(id, h, *temp800)) {
    insertfault = REFUSE_STORAGE;
    return 0;
  }
  ++h.AtomNum;
  CountNewMail(this, *temp800);
  SendNewMailSms(id, sendmail, *temp800, reply);
  // The profile is written only when it changed: its changed counters in place, else the whole
  // file anew (the old file or the new one is valid after a crash, so its folder needs no sync).
  // The mail is delivered either way.
  if (std::memcmp(&before, session, sizeof before) != 0) {
    UserDirty dirty;
    dirty.Mark(1);
    dirty.nosync = 1;
    if (WriteProfileChanges(id, userdata, before) == 1 || WriteUserSections(id, 0, 0, &userdata, &dirty, env) == 1) {
      profileunsynced = 1;
    } else {
      (void)WriteLog(LOGFNe, logtracetag, "InsertMailIntoList: profile of %s not written, the mail index was.\n", id);
    }
  }
  return 1;
}

int32_t CGI::RewriteListWith(char *id, const char *sendmail, SECTION800 *temp800, int32_t reply) {
  SECTIONHEAD &h = userdata.section800head;
  // The loader keeps one spare record behind the last one for this append.
  userdata.section800[h.AtomNum] = *temp800;
  ++h.AtomNum;
  CountNewMail(this, *temp800);
  SendNewMailSms(id, sendmail, *temp800, reply);
  SECTION100 &p = *session;
  cud = 1;
  cud1 = 1;
  cud8 = 1;
  int32_t written = WriteUserData(id, 0);
  if (written != 1 && IndexOnDiskHolds(id, temp800->fnsector) == 1) {
    // The index took the record though another section failed (100.sec comes first): the mail is
    // delivered and must be answered so; only the profile's disk use lags behind.
    (void)WriteLog(LOGFNe, logtracetag, "InsertMailIntoList: profile of %s not written, the mail index was.\n", id);
    written = 1;
  }
  if (written != 1) {
    // 800.sec keeps its old records when it cannot grow; the disk use goes back with it.
    insertfault = REFUSE_STORAGE;
    p.UseDiskSize -= temp800->FileSize / 1024;
    --h.AtomNum;
    cud = cud1 = 1;
    cud8 = 0;
    (void)WriteUserData(id, 0);
    return 0;
  }
  return 1;
}

long CGI::RealNotifyMailRecv(CLIENTDATA *cd, char *replytext) {
  const int32_t slot = cd->multicount;
  AcceptanceTransaction t;
  t.fnsector = cd->fnssector[slot];
  t.innum = cd->innum[slot];
  t.sender = cd->sender;
  t.from = cd->sendmail;
  t.subject = cd->subject;
  t.pattern = cd->pattern;
  t.ip = cd->ip;
  t.addfile = cd->addfile;
  t.vn = cd->vn;
  t.doubtflag = cd->doubtflag;
  t.localloop = cd->localloop;
  t.messageid_time = cd->messageid_time;
  t.messageid_random = cd->messageid_random;
  for (int32_t i = 0; i < SMTP_RECEIVERS; ++i) {
    t.recvmail.emplace_back(cd->recvmail[i], strnlen(cd->recvmail[i], SMTP_ADDRESS_SIZE));
    t.recvcategory.push_back(cd->recvcategory[i]);
  }
  const int32_t r = AcceptTransaction(&t, replytext, 256);
  cd->reply = t.reply;
  localfault.clear();
  if (r == ACCEPT_TRANSIENT) {
    localfault = replytext;
    return r;
  }
  if (POSTCOPY && r >= 0 && r != 1) {
    // Delivery waits for the end of the connection: what it needs must survive a crash first.
    for (const char *ext : {"pre", "eml", "idx"}) {
      (void)SyncFilePath(SpoolPath(t.fnsector, ext).c_str());
    }
    (void)SyncParentFolder(SpoolPath(t.fnsector, "pre").c_str());
  }
  if (!POSTCOPY && r >= 0 && r != 1 && cd->innum[slot] > 0) {
    // The refused recipients hear of it once the mail is delivered to the others.
    pendingbounces.swap(t.bounces);
  } else {
    FlushAcceptanceBounces(&t);
  }
  return r;
}

namespace {

// One accepted recipient line on its way into a mailbox.
struct MailboxCopy {
  SpoolIndexEntry e;
  char mailfn[MAILPATH_SIZE] = "";
  char mailhead[MAILPATH_SIZE] = "";
  SECTION800 rec{};
  bool parsed = false;
  bool appended = false;
  bool kept = false;  // appended and could not be taken out again: it stays delivered
};

// The account stayed locked for the whole wait: logged as a refusal of the account, which the
// acceptance no longer meets since it reads the account without the lock.
void LogLockedAccount(int32_t trace, const CLIENTDATA *cd, const SpoolIndexEntry &e, const SECTION800 &rec,
                      int32_t fn) {
  AcceptanceLogFields l;
  l.ip = cd->ip;
  l.envsender = e.sender;
  l.receiver = e.receiver;
  l.account = e.account;
  l.from = cd->sendmail;
  l.fromaddress = FromAddress(l.from);
  l.subject = rec.Subject;
  l.fn = fn;
  LogReceiveAndBlock(trace, "%s", RefusalLogLine(REFUSE_LOCKED, l).c_str());
}

// What one transaction's delivery needs from the session.
struct DeliveryRun {
  std::string headpath, bodypath, idxpath;
  std::string envsender;   // from the spool head
  int32_t reply = 0;       // the spool head names a sender
  std::set<std::string> folders;
  std::vector<MailboxCopy> copies;
  int32_t count = 0;
  std::string fault;       // the 4xx answer of a failure that undid the delivery
};

// Tries of taking one appended record out again: a full disk or a busy lock that stops the undo
// often lasts only until another session has taken its own failed mail out.
constexpr int32_t kUndoTries = 8;

bool TakeRecordOut(CGI *cgi, const MailboxCopy &c, const DeliveryOps &ops) {
  for (int32_t attempt = 0; attempt < kUndoTries; ++attempt) {
    if (attempt > 0) {
      ops.pause(attempt - 1);
    }
    if (cgi->RemoveMailFromList(c.e.account.c_str(), c.e.index, c.rec.FileSize)) {
      return true;
    }
  }
  return false;
}

// Takes out what a failed delivery wrote: the appended records (a record that cannot be taken
// out keeps its mail, which then stays delivered), the mailbox heads and bodies; with `accepted`
// also what acceptance prepared (mail list files, mail indexes, the spool index file).
void UndoDelivery(CGI *cgi, std::vector<MailboxCopy> *copies, const DeliveryOps &ops, const char *idxpath,
                  bool accepted, const char *ip, int32_t fn) {
  for (MailboxCopy &c : *copies) {
    if (!c.parsed) {
      continue;
    }
    if (c.appended && !TakeRecordOut(cgi, c, ops)) {
      c.kept = true;
      (void)WriteLog(LOGFNe, cgi->logtracetag, "R(%s): Delivered mail kept after a failed transaction. (%s idx:%d fn:%d)\n",
                     ip, c.e.account.c_str(), c.e.index, fn);
      continue;
    }
    c.appended = false;
    if (c.mailhead[0] != '\0') {
      (void)std::remove(c.mailhead);
    }
    if (c.mailfn[0] != '\0') {
      (void)std::remove(c.mailfn);
    }
    if (accepted) {
      cgi->DelMailListFile(c.e.account.c_str(), c.e.index);
      (void)ops.remove_index(c.e.index);
    }
  }
  if (accepted) {
    (void)idxpath;
    RemoveSpoolIndexAndCaches(fn);
  }
}

// The parse cache copies and the EML stack copy of a delivered mail; failures are silent.
void CopyCachesAndStack(CGI *cgi, const char *account, int32_t index, int32_t fn, const char *bodypath) {
  for (const char *ext : {"xed", "rcv"}) {
    char from[MAILPATH_SIZE];
    char to[MAILPATH_SIZE];
    (void)std::snprintf(from, sizeof from, "%s%d.%s", TEMPDIR, fn, ext);
    (void)std::snprintf(to, sizeof to, "./data/userd/%s/temp/%d.%s", account, index, ext);
    if (access(from, F_OK) == 0) {
      (void)CopyFileReplace(from, to);
    }
  }
  long stackeml = 0;
  char name[64];
  if (EMLSTACK == 1 ||
      (EMLSTACK == 2 && cgi->ReadUserDataBasic(account, name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, &stackeml) == 1 &&
       stackeml != 0)) {
    char stack[MAILPATH_SIZE];
    SECTION800 rec{};
    const int32_t folder = cgi->TakeMailListFile(account, index, &rec) ? rec.Directory : FOLDER_RECEIVE;
    if (GetRealMailStackFolder(account, 0, stack) && stack[0] != '\0') {
      const std::string dir = std::string(stack) + "recv/" + StackFolderName(folder) + "/";
      MakeFolders(dir);
      cgi->gtime = static_cast<int32_t>(std::time(nullptr));
      char file[32];
      (void)std::snprintf(file, sizeof file, "%010d_%010d.eml", cgi->gtime, index);
      (void)CopyFileInPlace(bodypath, (dir + file).c_str());
    }
  }
}

}  // namespace

int32_t CGI::RemoveMailFromList(const char *ID, int32_t index, int32_t filesize) {
  const DeliveryOps ops = OpsOf(this);
  if (ops.lock_user(ID, USERLOCK_TRIES) != 1) {
    return 0;
  }
  userlock_flag = 1;
  std::vector<char> id(ID, ID + std::strlen(ID) + 1);
  int32_t done = 0;
  if (ReadUserData(id.data(), 0, 0) == 0 && session != nullptr && userdata.section800 != nullptr) {
    SECTIONHEAD &h = userdata.section800head;
    int32_t at = -1;
    for (int32_t i = 0; i < h.AtomNum; ++i) {
      if (userdata.section800[i].fnsector == index) {
        at = i;
      }
    }
    if (at < 0) {
      done = 1;
    } else {
      for (int32_t i = at; i + 1 < h.AtomNum; ++i) {
        userdata.section800[i] = userdata.section800[i + 1];
      }
      --h.AtomNum;
      session->UseDiskSize -= filesize / 1024;
      if (session->UseDiskSize < 0) {
        session->UseDiskSize = 0;
      }
      cud = cud1 = cud8 = 1;
      done = WriteUserData(id.data(), 0) == 1 ? 1 : 0;
      if (!done && IndexOnDiskHolds(id.data(), index) == 0) {
        // The record is out though the profile was not written: the mail's files must go with it.
        done = 1;
      }
      if (done) {
        (void)SyncParentFolder(SectionPath(id.data(), 8).c_str());  // synced before its rename
      }
    }
  }
  FreeUserData();
  (void)ops.unlock_user(ID);
  userlock_flag = 0;
  return done;
}

// One transaction (a member so that it reaches the session's writers and user data). Every
// mailbox copy is made and synced first; only then are the records appended. A failure of the
// system anywhere takes out what this delivery wrote and answers the client with a 4xx.
int32_t CGI::DeliverTransaction(CLIENTDATA *cd, int32_t slot, int32_t finalattempt) {
  DeliveryRun run;
  run.headpath = SpoolPath(cd->fnssector[slot], "pre");
  run.bodypath = SpoolPath(cd->fnssector[slot], "eml");
  run.idxpath = SpoolPath(cd->fnssector[slot], "idx");
  const DeliveryOps ops = OpsOf(this);
  const int32_t fn = cd->fnssector[slot];
  int headok = 0;
  const std::string spoolhead = ReadWhole(run.headpath, &headok);
  {
    // Line 2 of the spool head: the transaction's envelope sender.
    const size_t e1 = spoolhead.find('\n');
    if (e1 != std::string::npos) {
      const size_t e2 = spoolhead.find('\n', e1 + 1);
      std::string s = spoolhead.substr(e1 + 1, e2 == std::string::npos ? std::string::npos : e2 - e1 - 1);
      while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) {
        s.pop_back();
      }
      run.envsender = s;
    }
    if (!headok) {
      run.envsender = cd->sender;
    }
    run.reply = run.envsender.empty() ? 0 : 1;
  }
  std::vector<std::string> recvmail;
  std::vector<int32_t> recvcategory;
  for (int32_t i = 0; i < SMTP_RECEIVERS; ++i) {
    recvmail.emplace_back(cd->recvmail[i], strnlen(cd->recvmail[i], SMTP_ADDRESS_SIZE));
    recvcategory.push_back(cd->recvcategory[i]);
  }
  struct stat bodystat {};
  const int64_t bodysize = stat(run.bodypath.c_str(), &bodystat) == 0 ? static_cast<int64_t>(bodystat.st_size) : 0;
  // The answer to a write that failed: 452 when the disk is full, else the copy failure's text.
  auto fail = [&](const char *path) {
    if (run.fault.empty()) {
      run.fault = StorageHasRoom(path, bodysize) ? kCopyFailureReply : STORAGE_FULL_REPLY;
    }
  };

  SpoolIndexEntry e;
  e.account = "unknown";
  e.receiver = "unknown";
  e.sender = run.envsender;
  FILE *idx = std::fopen(run.idxpath.c_str(), "rb");
  if (idx == nullptr) {
    if (access(run.idxpath.c_str(), F_OK) == 0) {
      (void)WriteLog(LOGFNr, logtracetag, "R(%s): Temp index file open error. (fn:%d)\n", cd->ip, fn);
      fail(run.idxpath.c_str());
    } else {
      // Every recipient was refused, and each has had its answer.
      PostErrorMail(e.sender.c_str(), e.receiver.c_str(), e.account.c_str(), 450,
                    "450 Error. Temporary filesystem search error. Maybe receiver account setting or status problem. "
                    "Read other returnmail for detail information.\r\n",
                    run.headpath.c_str(), run.bodypath.c_str());
      (void)WriteLog(LOGFNr, logtracetag,
                     "R(%s): Temp index file not found. Maybe receiver account setting or status problem. (fn:%d)\n",
                     cd->ip, fn);
      (void)WriteLog(LOGFNr, logtracetag, "R(%s): EML copy all. (count:%d fn:%d)\n", cd->ip, 0, fn);
      return 0;
    }
  }
  char line[1024];
  while (idx != nullptr && std::fgets(line, sizeof line, idx) != nullptr) {
    MailboxCopy c;
    c.e = e;
    c.parsed = ParseSpoolIndexLine(line, &c.e) && IsSafePathName(c.e.account.c_str(), PATHNAME_ID);
    if (!c.parsed) {
      (void)WriteLog(LOGFNr, logtracetag, "R(%s): Temp index file parse error. (fn:%d)\n", cd->ip, fn);
      fail(run.idxpath.c_str());
    } else {
      e = c.e;
    }
    run.copies.push_back(c);
  }
  if (idx != nullptr) {
    std::fclose(idx);
  }

  // The mailbox copies: head, body and the prepared record, each on disk before any append. The
  // numbers are fresh and nothing refers to the files before their records are appended, so they
  // are written under their own names.
  const int32_t checkbefore = cd->checksector;
  std::vector<std::string> tosync;
  for (MailboxCopy &c : run.copies) {
    if (!run.fault.empty()) {
      break;
    }
    const char *account = c.e.account.c_str();
    const char *snd = c.e.sender.c_str();
    const char *rcv = c.e.receiver.c_str();
    // The number was proved free when acceptance took it: the paths and their folders only.
    (void)MakeRealMailFolder(account, "", 0, c.e.recvtime, c.e.index, QUEUE_NONE, c.mailfn, c.mailhead, 2);
    if (c.mailfn[0] == '\0') {
      (void)WriteLog(LOGFNr, logtracetag, "R(%s): EML copy but file creation fault. (snd:%s rcv:%s %s idx:%d fn:%d)\n",
                     cd->ip, snd, rcv, account, c.e.index, fn);
      fail("./data");
      break;
    }
    // The mailbox head: the spool head, and for the session's first self copy its status lines.
    if (headok && c.mailhead[0] != '\0') {
      std::string bytes = spoolhead;
      const bool readcheck = selfid[0] != '\0' && strcasecmp(selfid, account) == 0 && cd->checksector < 0;
      if (readcheck) {
        bytes += StatusLines(recvmail, recvcategory, run.envsender.c_str());
      }
      if (!WriteNewFileUnsynced(c.mailhead, bytes.data(), bytes.size())) {
        (void)WriteLog(LOGFNr, logtracetag,
                       "R(%s): EML copy but file creation fault. (snd:%s rcv:%s %s idx:%d fn:%d)\n", cd->ip, snd, rcv,
                       account, c.e.index, fn);
        fail(c.mailhead);
        break;
      }
      run.folders.insert(FolderOf(c.mailhead));
      tosync.emplace_back(c.mailhead);
      if (readcheck) {
        cd->checksector = c.e.index;
      }
    }
    if (access(run.bodypath.c_str(), R_OK) != 0) {
      const bool open_fault = access(run.bodypath.c_str(), F_OK) == 0;
      (void)WriteLog(LOGFNr, logtracetag,
                     open_fault ? "R(%s): EML copy but file open fault. (snd:%s rcv:%s %s idx:%d fn:%d)\n"
                                : "R(%s): EML copy but file not found. (snd:%s rcv:%s %s idx:%d fn:%d)\n",
                     cd->ip, snd, rcv, account, c.e.index, fn);
      fail(run.bodypath.c_str());
      break;
    }
    if (!CopyNewFileUnsynced(run.bodypath.c_str(), c.mailfn)) {
      (void)WriteLog(LOGFNr, logtracetag, "R(%s): EML copy but file creation fault. (snd:%s rcv:%s %s idx:%d fn:%d)\n",
                     cd->ip, snd, rcv, account, c.e.index, fn);
      fail(c.mailfn);
      break;
    }
    run.folders.insert(FolderOf(c.mailfn));
    tosync.emplace_back(c.mailfn);
    if (!TakeMailListFile(account, c.e.index, &c.rec)) {
      (void)WriteLog(LOGFNr, logtracetag, "R(%s): Mail info read from infofile error. (snd:%s rcv:%s %s idx:%d fn:%d)\n",
                     cd->ip, snd, rcv, account, c.e.index, fn);
      fail("./data");
      break;
    }
    const std::string mirror = MailListPath(account, c.e.index);
    tosync.push_back(mirror);
    run.folders.insert(FolderOf(mirror.c_str()));
  }
  // Every copy is written, and its writeback started, before the first fsync, so their writes go
  // out together; then the folders that name them.
  if (run.fault.empty()) {
    const int failed = SyncFilePaths(tosync);
    if (failed >= 0) {
      fail(tosync[static_cast<size_t>(failed)].c_str());
    }
  }
  if (run.fault.empty()) {
    for (const std::string &folder : run.folders) {
      if (!SyncParentFolder((folder + "/x").c_str())) {
        fail(folder.c_str());
        break;
      }
    }
  }
  if (run.fault.empty() && !StorageRuleAllows()) {
    run.fault = STORAGE_FULL_REPLY;
  }

  // The appends, each under its account's user lock, and the follow-ups of each delivered mail.
  const int32_t autoreply =
      run.reply && AutoReplyAllowed(AutoReplyHeaderBlock(run.bodypath), run.envsender.c_str()) ? 1 : 0;
  for (MailboxCopy &c : run.copies) {
    if (!run.fault.empty()) {
      break;
    }
    const char *account = c.e.account.c_str();
    const char *snd = c.e.sender.c_str();
    const char *rcv = c.e.receiver.c_str();
    const std::string senderaddress = SenderAddress(c.e.sender);
    const int32_t inserted = InsertMailIntoList(account, senderaddress.c_str(), &c.rec, run.reply);
    if (inserted != 1) {
      c.appended = inserted < 0;  // in the index but not synced: the undo takes it out
      FreeUserData();
      (void)WriteLog(LOGFNr, logtracetag,
                     "R(%s): Mail info insert into maillist error. (snd:%s rcv:%s %s subj:%s idx:%d fn:%d)\n", cd->ip,
                     snd, rcv, account, c.rec.Subject, c.e.index, fn);
      run.fault = insertfault == REFUSE_LOCKED ? RefusalReply(REFUSE_LOCKED, cd->ip) : std::string();
      if (insertfault == REFUSE_LOCKED) {
        LogLockedAccount(logtracetag, cd, c.e, c.rec, fn);
      }
      fail(SectionPath(account, 8).c_str());
      break;
    }
    c.appended = true;
    ++run.count;
    (void)WriteLog(LOGFNr, logtracetag, "R(%s): EML copy success. (snd:%s rcv:%s %s subj:%s idx:%d fn:%d)\n", cd->ip,
                   snd, rcv, account, c.rec.Subject, c.e.index, fn);
    (void)WriteLog(LOGFNr, logtracetag, "R(%s): Mail receive success. (snd:%s rcv:%s %s subj:%s idx:%d fn:%d)\n",
                   cd->ip, snd, rcv, account, c.rec.Subject, c.rec.fnsector, fn);
    RunDeliveryFollowUps(cd, account, snd, rcv, senderaddress.c_str(), c.rec, run.reply, autoreply, fn);
    FreeUserData();
  }

  if (!run.fault.empty()) {
    UndoDelivery(this, &run.copies, ops, run.idxpath.c_str(), finalattempt != 0, cd->ip, fn);
    cd->checksector = checkbefore;
    localfault = run.fault;
    if (finalattempt && POSTCOPY) {
      // The client was answered before this delivery: the sender must hear of the failure.
      for (const MailboxCopy &c : run.copies) {
        if (c.parsed && !c.kept) {
          PostErrorMail(c.e.sender.c_str(), c.e.receiver.c_str(), c.e.account.c_str(), 450,
                        "450 Error. Temporary filesystem write error. Try again.\r\n", run.headpath.c_str(),
                        run.bodypath.c_str());
        }
      }
    }
    (void)WriteLog(LOGFNr, logtracetag, "R(%s): EML copy all. (count:%d fn:%d)\n", cd->ip, 0, fn);
    return 0;
  }

  for (MailboxCopy &c : run.copies) {
    CopyCachesAndStack(this, c.e.account.c_str(), c.e.index, fn, run.bodypath.c_str());
  }
  (void)WriteLog(LOGFNr, logtracetag, "R(%s): EML copy all. (count:%d fn:%d)\n", cd->ip, run.count, fn);
  return 1;
}

void CGI::RunDeliveryFollowUps(CLIENTDATA *cd, const char *account, const char *sender, const char *receiver,
                               const char *senderaddress, const SECTION800 &rec, int32_t reply, int32_t autoreply,
                               int32_t fn) {
  if (cd->checksector >= 0) {
    SendingReport(1, cd->checksector, rec.RecvTime, sender, receiver, 0, rec.fnsector, -1);
  }
  if (senderaddress[0] == '\0' || !valideuserdata || session == nullptr) {
    return;
  }
  const std::string domain = session->Domain[0] != '\0' ? session->Domain : rootsession.DOMAINNAME;
  if (reply == 1 && rec.Directory != FOLDER_SPAM) {
    // Auto-replies follow RFC 3834: never to automatic, bulk or list mail, once a day per sender.
    if (autoreply && userdata.section400 != nullptr && userdata.section400head.AtomNum == 1 &&
        userdata.section400[0].use == 1 && userdata.section400[0].body[0] != '\0' &&
        AutoReplyDue(account, senderaddress, static_cast<int64_t>(std::time(nullptr)))) {
      RealWriteReplyMail(receiver, senderaddress, account, domain.c_str(), rec.Subject);
    }
    if (rootsession.UseForward == 1) {
      RealWriteNotiMail(senderaddress, account, domain.c_str(), rec.Subject, rec.fnsector, rec.RecvTime);
    } else if (rootsession.UseForward == 2) {
      RealWriteForwardingMail(senderaddress, account, fn, rec.RecvTime);
    }
  }
  if (WARNINGCYCLE > 0 && session->NoticeTime == gtime) {
    MakeWarningMail(senderaddress, account, session->Domain);
  }
}

long CGI::MakeRealRecvFile(CLIENTDATA *cd) {
  const DeliveryOps ops = OpsOf(this);
  int32_t ok = 1;
  for (int32_t slot = 0; slot < SMTP_SLOTS; ++slot) {
    if ((!POSTCOPY && slot != cd->multicount) || cd->innum[slot] < 1) {
      continue;
    }
    const int32_t fn = cd->fnssector[slot];
    int32_t delivered = 0;
    if (POSTCOPY) {
      // The client has had its answer: a failure of the system is tried again for a while
      // before the sender is told.
      for (int32_t attempt = 0; attempt < POSTCOPY_DELIVERY_TRIES; ++attempt) {
        const int32_t last = attempt + 1 == POSTCOPY_DELIVERY_TRIES ? 1 : 0;
        delivered = DeliverTransaction(cd, slot, last);
        if (delivered || localfault.empty()) {
          break;
        }
        ops.pause(attempt);
      }
      FlushAcceptanceBounces(cd, slot);
      (void)std::remove(SpoolPath(fn, "idx").c_str());
      (void)std::remove(SpoolPath(fn, "pre").c_str());
      if (!TESTRESERVE) {
        (void)std::remove(SpoolPath(fn, "eml").c_str());
      }
      for (const char *ext : {"xed", "rcv"}) {
        char cache[MAILPATH_SIZE];
        (void)std::snprintf(cache, sizeof cache, "%s%d.%s", TEMPDIR, fn, ext);
        (void)RemoveIfPresent(cache);
      }
      (void)ops.remove_index(fn);
      cd->innum[slot] = 0;
    } else {
      delivered = DeliverTransaction(cd, slot, 1);
      if (delivered || localfault.empty()) {
        FlushAcceptanceBounces(cd, slot);
      } else {
        pendingbounces.clear();
      }
    }
    if (!delivered) {
      ok = 0;
    }
  }
  return ok;
}

void CGI::FlushAcceptanceBounces(CLIENTDATA *cd, int32_t slot) {
  AcceptanceTransaction t;
  t.fnsector = cd->fnssector[slot];
  t.bounces.swap(pendingbounces);
  FlushAcceptanceBounces(&t);
}
