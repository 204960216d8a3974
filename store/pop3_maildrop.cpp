// The maildrop of POP3 and IMAP sessions: automatic deletion and the building of the maildrop
// after a login, the end-of-session work that applies DELE marks and completed retrievals, and
// the pure rules behind them (see pop3_maildrop.h). Every log line goes to LOGFNo with the
// session's trace number. The methods hold the user lock only while they change the mailbox.
#include "pop3_maildrop.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <tuple>

#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "durable_files.h"
#include "imap_io.h"
#include "log.h"
#include "mail_wire_form.h"
#include "pop3_io.h"
#include "prelogin_bound.h"
#include "prelogin_slots.h"
#include "process.h"
#include "rootsession.h"
#include "sockets.h"
#include "store_paths.h"
#include "wrappers.h"

namespace {

int32_t DefaultLock(const char *id, int32_t wait) { return LockUser(id, wait); }
int32_t DefaultUnlock(const char *id) { return UnlockUser(id); }
void DefaultPause(uint32_t seconds) { sleep(seconds); }
int DefaultStopRequested() { return shv != nullptr && shv->ms_live != LIVE_RUNNING ? 1 : 0; }

bool ReceivedMail(int32_t readMail) { return readMail == 0 || readMail == 1 || readMail == 3 || readMail == 6; }

bool DaysOn(int32_t days, const MaildropRules &rules) { return days >= 1 && days <= rules.autodelete_days_max; }

// Strictly older than `days` whole days at now.
bool Expired(int32_t stamp, int32_t days, int32_t now) {
  return stamp >= 1 && static_cast<int64_t>(stamp) + static_cast<int64_t>(days) * 86400 < now;
}

// Drops the records whose Directory is -1; the others close up in their order.
void CompactMarked(USERDATA *ud) {
  int32_t kept = 0;
  for (int32_t i = 0; i < ud->section800head.AtomNum; i++) {
    if (ud->section800[i].Directory != -1) {
      ud->section800[kept++] = ud->section800[i];
    }
  }
  ud->section800head.AtomNum = kept;
}

// Counts each entry's MailSize and the maildrop's TotalSize from them.
void CountMaildropSizes(POP3DATA *pd, const MaildropRules &rules) {
  // Bodies never change once stored, so they are read after the lock is gone: a big maildrop
  // does not hold up deliveries. IMAP counts its own sizes as it sends.
  pd->TotalSize = 0;
  for (int32_t n = 0; n < pd->MaxFiles; n++) {
    POP3LIST &e = pd->pop3list[n];
    char fn[MAILPATH_SIZE];
    e.MailSize = e.FileSize;
    if (!rules.imap_entries && MailBodyPathIn(pd->mailfolder, e.fnsector, fn)) {
      e.MailSize = static_cast<int32_t>(Pop3MessageSize(fn, e.FileSize));
    }
    // Saturates rather than wrapping for a maildrop beyond 2 GB.
    pd->TotalSize = pd->TotalSize > INT32_MAX - e.MailSize ? INT32_MAX : pd->TotalSize + e.MailSize;
  }
}

}  // namespace

const MaildropRules kPop3MaildropRules = {"POP3", 30, 1, 1, 0, 1};

Pop3Hooks g_pop3_hooks = {DefaultLock, DefaultUnlock, DefaultPause, DefaultStopRequested};

int SettingApplies(int32_t setting, int32_t own) { return setting == 1 || (setting == 2 && own != 0) ? 1 : 0; }

int AutoDeleteDue(const SECTION800 &r, int pass, const SECTION100 &user, const MaildropRules &rules, int32_t now) {
  if (r.fnsector < 0) {
    return 0;
  }
  if (pass == 1) {
    const int32_t days = user.AutoDeletePOP3;
    if (!DaysOn(days, rules)) {
      return 0;
    }
    if (ReceivedMail(r.ReadMail)) {
      return Expired(r.CheckTime, days, now) ? 1 : 0;
    }
    if (r.ReadMail == 5 && rules.autodelete_relay_copies) {
      return Expired(r.RecvTime, days, now) ? 1 : 0;
    }
    return 0;
  }
  if (r.Directory == FOLDER_DELETE && DaysOn(user.AutoDeleteTrash, rules)) {
    return Expired(r.RecvTime, user.AutoDeleteTrash, now) ? 1 : 0;
  }
  if (r.Directory == FOLDER_SPAM && DaysOn(user.AutoDeleteSpam, rules)) {
    return Expired(r.RecvTime, user.AutoDeleteSpam, now) ? 1 : 0;
  }
  return 0;
}

int32_t MaildropSkipReason(const SECTION800 &r, const MaildropView &v) {
  if (r.fnsector < 0) {
    return MAILDROP_BAD_INDEX;
  }
  if (v.rules->filter_by_state) {
    if (r.ReadMail == 2 || r.ReadMail == 4 || r.ReadMail == 5) {
      return MAILDROP_SENT_COPY;
    }
    if (v.sendnew != 0 && r.ReadMail != 0) {
      return MAILDROP_NOT_NEW;
    }
    const int32_t checked = v.mobile ? r.MobileCheckTime : r.CheckTime;
    if (checked != 0 && (v.share == 0 || (v.share == 2 && v.user_share == 0))) {
      return MAILDROP_SHARED;
    }
  }
  if (r.Directory >= 1 && r.Directory <= v.folder_count && v.folders != nullptr &&
      v.folders[r.Directory - 1].BlockTransfer != 0) {
    return MAILDROP_BLOCKED;
  }
  return MAILDROP_TAKE;
}

int ProbeMailBody(const char *path, int64_t sizeHint, int64_t *size, int32_t *dataperiod, int64_t *announced) {
  if (path == nullptr) {
    return 0;
  }
  // A body that cannot be opened counts as ending with the end-of-data line.
  char tail[6] = {'\r', '\n', '.', '\r', '\n', 0};
  size_t tailLen = 5;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  // With the size the index gives, one read of the last 5 bytes and one more tells both the tail
  // and that the body has exactly that size; otherwise the size comes from the file's status.
  ssize_t got = fd >= 0 && sizeHint >= 5 ? pread(fd, tail, 6, sizeHint - 5) : -1;
  bool found = true;
  struct stat st;
  if (got == 5) {
    *size = sizeHint;
  } else if ((fd < 0 ? stat(path, &st) : fstat(fd, &st)) != 0 || !S_ISREG(st.st_mode)) {
    found = false;
  } else {
    *size = st.st_size;
    if (fd >= 0) {
      got = st.st_size >= 5 ? pread(fd, tail, 5, st.st_size - 5) : 0;
      tailLen = got > 0 ? static_cast<size_t>(got) : 0;
    }
  }
  if (fd >= 0) {
    close(fd);
  }
  if (!found) {
    return 0;
  }
  *dataperiod = StoredMailEnd(*size, tail, tailLen) != *size ? 1 : 0;
  *announced = Pop3MailSize(*size, tail, tailLen);
  return 1;
}

int64_t Pop3MessageSize(const char *path, int64_t sent) {
  const int fd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    return sent;
  }
  char piece[64 * 1024];
  DotUnstuffer dots;
  int64_t stuffed = 0;
  int64_t at = 0;
  while (at < sent) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(sent - at, sizeof piece));
    const ssize_t got = read(fd, piece, want);
    if (got <= 0) {
      break;
    }
    stuffed += static_cast<int64_t>(dots.Stuffing(piece, static_cast<size_t>(got)));
    at += got;
  }
  close(fd);
  return sent - stuffed;
}

std::vector<int32_t> MatchMaildrop(const POP3LIST *list, int32_t n, const SECTION800 *recs, int32_t count) {
  std::vector<int32_t> found(n > 0 ? static_cast<size_t>(n) : 0, -1);
  if (list == nullptr || recs == nullptr || count <= 0) {
    return found;
  }
  // Records sorted by (mail index, receive time, position); each may serve one entry.
  std::vector<std::tuple<int32_t, int32_t, int32_t>> keys;
  keys.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; i++) {
    keys.emplace_back(recs[i].fnsector, recs[i].RecvTime, i);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<char> used(keys.size(), 0);
  for (int32_t e = 0; e < n; e++) {
    auto it = std::lower_bound(keys.begin(), keys.end(), std::make_tuple(list[e].fnsector, list[e].RecvTime, -1));
    for (; it != keys.end() && std::get<0>(*it) == list[e].fnsector && std::get<1>(*it) == list[e].RecvTime; ++it) {
      const size_t k = static_cast<size_t>(it - keys.begin());
      if (!used[k]) {
        used[k] = 1;
        found[static_cast<size_t>(e)] = std::get<2>(*it);
        break;
      }
    }
  }
  return found;
}

int32_t DiskSizeAfterRemoval(int32_t useDiskSize, int32_t fileSize) {
  const int32_t left = useDiskSize - fileSize / 1024;
  return left < 0 ? 0 : left;
}

// ---- session methods ----

void CGI::Pop3ReleaseUserLock(const char *ID) {
  if (g_pop3_hooks.unlock_user(ID) == 0) {
    userlock_flag = 0;
  }
}

void CGI::EndBeforeLogin(POP3DATA *pd) {
  WriteLog(LOGFNo, logtracetag, "%s(%s): Session ended before a login: its time or commands ran out.\n",
           pd->isImap ? "IMAP" : "POP3", pd->ip);
  (void)Pop3Reply(pd, "%s", pd->isImap ? "* BYE Too long without a login\r\n" : "-ERR Too long without a login\r\n");
}

long CGI::ReadMaildropLines(POP3DATA *pd, fd_set *writefd, MaildropLineStep lineStep) {
  const int32_t size = pd->isImap ? IMAP_LINE_MAX + 2 : LINEBUF_SIZE;  // a line and its CR LF
  int ok = ::ReadData(pd->socket, pd->s, &pd->s_wp, size) ? 1 : 0;
  while (ok) {
    if (pd->literal > 0) {
      ImapTakeLiteral(*this, pd);
      if (pd->literal > 0) {
        return 1;
      }
      continue;
    }
    const int got = ::ReadLineFromBuff(pd->s, &pd->s_rp, &pd->s_wp, size);
    if (got == 0) {
      return 1;
    }
    if (got < 0 || pd->overlong) {
      // An over-long command line is refused once (IMAP: with its tag) and dropped whole, up to
      // its line end: no piece of it is ever taken for a command.
      if (got < 0 && !pd->overlong) {
        WriteLog(LOGFNo, logtracetag, "%s(%s): line is too long.\n", pd->isImap ? "IMAP" : "POP3", pd->ip);
        ok = pd->isImap ? ImapRefuseLongLine(*this, pd) : Pop3Reply(pd, "-ERR line is too long\r\n");
      }
      pd->overlong = got < 0 ? 1 : 0;
      if (got < 0) {
        pd->s_rp = pd->s_wp = 0;
        return ok;
      }
      continue;
    }
    int whole = 1;
    if (pd->isImap) {
      ok = ImapGatherLine(*this, pd, &whole);
      if (!whole) {
        continue;
      }
    }
    if (!pd->authorized && PreLoginOver(pd->started, static_cast<int64_t>(time(nullptr)), ++pd->prelogin_commands)) {
      EndBeforeLogin(pd);
      break;
    }
    ok = (this->*lineStep)(pd, writefd);
  }
  if (pd->step > POP3_STEP_TRANSACTION && pd->realfp != nullptr) {
    safefclose(pd->realfp);
    pd->realfp = nullptr;
  }
  pd->step = POP3_STEP_ENDED;
  return 0;
}

void CGI::RunMaildropSession(POP3DATA *pd, fd_set *readfd, fd_set *writefd, MaildropStep readStep,
                             MaildropStep writeStep, long (CGI::*postWork)(POP3DATA *pd)) {
  pd->pop3list = nullptr;
  // The log lines of one turn go in one write, before the loop waits again: a RETR's three lines
  // cost one append, not three, on a log file that every session appends to.
  LogHold(1);
  int64_t linestart = 0;  // when the unfinished command line in the buffer began; 0 none
  pd->started = static_cast<int64_t>(time(nullptr));
  for (;;) {
    (void)LogFlushHeld();
    gtime = static_cast<int32_t>(time(nullptr));
    pd->lasttime = gtime;
    FD_SET(pd->socket, readfd);
    fd_set r = *readfd;
    fd_set w = *writefd;
    timeval tv{};
    tv.tv_sec = rootsession.SOCKETTIMEOUT;
    // A command line begun must be whole within LINE_DEADLINE_SECONDS, however slowly it trickles.
    linestart = pd->s_wp > pd->s_rp ? (linestart != 0 ? linestart : gtime) : 0;
    if (linestart != 0) {
      const int64_t left = linestart + LINE_DEADLINE_SECONDS - gtime;
      if (left <= 0) {
        WriteLog(LOGFNo, logtracetag, "%s(%s): Client too slow.\n", pd->isImap ? "IMAP" : "POP3", pd->ip);
        break;
      }
      if (left < tv.tv_sec) {
        tv.tv_sec = static_cast<time_t>(left);
      }
    }
    // Silence does not stretch the pre-login bound either.
    if (!pd->authorized) {
      const int64_t left = PreLoginSecondsLeft(pd->started, gtime);
      if (left <= 0) {
        EndBeforeLogin(pd);
        break;
      }
      if (left < tv.tv_sec) {
        tv.tv_sec = static_cast<time_t>(left);
      }
    }
    NoteSessionStage(pd->authorized ? kStageHeld : kStageBeforeLogin);
    if (!pd->authorized) {
      NotePreLoginWait(pd->socket);
    }
    const int ready = select(pd->socket + 1, &r, &w, nullptr, &tv);
    NotePreLoginWait(-1);
    if (ready == 0 && !pd->authorized && PreLoginSecondsLeft(pd->started, time(nullptr)) <= 0) {
      EndBeforeLogin(pd);
      break;
    }
    if (ready <= 0 || g_pop3_hooks.stop_requested() || pd->step <= 0) {
      break;
    }
    if (FD_ISSET(pd->socket, &r)) {
      if (!(this->*readStep)(pd, readfd, writefd)) {
        break;
      }
    } else if (FD_ISSET(pd->socket, &w)) {
      if (!(this->*writeStep)(pd, readfd, writefd)) {
        break;
      }
    }
    if (pd->step <= 0) {
      break;
    }
  }
  if (pd->authorized) {
    (void)(this->*postWork)(pd);
  }
  // The session's lines are in the log before the client hears its farewell.
  LogHold(0);
  if (pd->farewell[0] != '\0') {
    // QUIT and LOGOUT are answered once the session's changes are in the store; the client may
    // open its next connection as soon as it reads the answer.
    NoteConnectionEnded();
    (void)Pop3Reply(pd, "%s", pd->farewell);
  }
  ReleaseMaildrop(pd);
  FreeUserData();
  ReleaseHostData();
  if (userlock_flag == 1) {
    (void)g_pop3_hooks.unlock_user(pd->ID);
    userlock_flag = 0;
  }
}

void CGI::ReleaseMaildrop(POP3DATA *pd) {
  std::free(pd->pop3list);
  pd->pop3list = nullptr;
}

int32_t CGI::MaildropAfterLogin(POP3DATA *pd, const MaildropRules &rules) {
  const char *tag = rules.tag;
  // A mailbox archive older than a day goes.
  char zip[512];
  const int zn = std::snprintf(zip, sizeof zip, "%suser/eml_%s.zip", ZIPDIR, pd->ID);
  if (zn > 0 && static_cast<size_t>(zn) < sizeof zip) {
    struct stat st;
    if (stat(zip, &st) != 0 || static_cast<int64_t>(st.st_mtime) + 86400 < gtime) {
      remove(zip);
    }
  }

  int removed = 0;
  // Bodies go only once the index without their records is written (see MaildropPostWork).
  std::vector<SECTION800> gone;
  for (int pass = 1; pass <= 2 && AUTODELETE != 0; pass++) {
    int thisPass = 0;
    SECTION100 *user = userdata.section100;
    for (int32_t i = 0; i < userdata.section800head.AtomNum; i++) {
      SECTION800 &r = userdata.section800[i];
      if (!AutoDeleteDue(r, pass, *user, rules, gtime)) {
        continue;
      }
      WriteLog(LOGFNo, logtracetag, "POP3(%s): Mail deleted by auto. (ID:%s folder:%d type:%d subj:%s fn:%d)\n",
               pd->ip, pd->ID, r.Directory, r.ReadMail, r.Subject, r.fnsector);
      gone.push_back(r);
      r.Directory = -1;
      user->UseDiskSize = DiskSizeAfterRemoval(user->UseDiskSize, r.FileSize);
      cud8 = cud1 = cud = 1;
      thisPass = 1;
    }
    if (thisPass) {
      CompactMarked(&userdata);
      removed = 1;
    }
  }
  if (removed) {
    if (WriteUserData(pd->ID, 0)) {
      for (const SECTION800 &r : gone) {
        RealDeleteMail(DELETE_BY_POP3, r.fnsector, pd->ID, r.ReadMail, r.RecvTime);
        DelMailListFile(pd->ID, r.fnsector);
      }
    }
    if (ReadUserData(pd->ID, 0, 0) < 0) {
      Pop3ReleaseUserLock(pd->ID);
      return 0;
    }
  }

  WriteLog(LOGFNo, logtracetag, "%s(%s): User authorizationed. (ID:%s)\n", tag, pd->ip, pd->ID);
  // The maildrop: newest record first, up to the cap.
  pd->MaxFiles = pd->TotalSize = pd->TransferringCount = pd->TransferredCount = 0;
  ReleaseMaildrop(pd);
  int32_t room = 0;
  const SECTION100 &user = *userdata.section100;
  MaildropView view{};
  view.rules = &rules;
  view.mobile = pd->isMobile;
  view.sendnew = SENDNEW;
  view.share = pd->isMobile ? rootsession.MobileSharePOP3 : rootsession.SharePOP3;
  view.user_share = pd->isMobile ? user.MobileSharePOP3 : user.SharePOP3;
  view.folders = userdata.section200;
  view.folder_count = userdata.section200head.AtomNum;
  const int32_t cap = pd->isMobile ? rootsession.MobilePOP3Mails : rootsession.POP3Mails;
  const int32_t keep = SettingApplies(rootsession.KeepPOP3, user.KeepPOP3);
  // The storage file of the mailbox is read once; every body path of the session comes from it.
  if (!GetRealMailFolder(pd->ID, 0, pd->mailfolder)) {
    pd->mailfolder[0] = '\0';
  }
  for (int32_t i = userdata.section800head.AtomNum - 1; i >= 0 && pd->MaxFiles < cap; i--) {
    const SECTION800 &r = userdata.section800[i];
    const int32_t skip = MaildropSkipReason(r, view);
    if (skip == MAILDROP_BAD_INDEX) {
      WriteLog(LOGFNo, logtracetag, "%s(%s): Mail skipped by invalid index. (ID:%s snd:%s subj:%s fn:%d)\n", tag,
               pd->ip, pd->ID, r.Sender, r.Subject, r.fnsector);
    }
    if (skip != MAILDROP_TAKE) {
      continue;
    }
    char fn[MAILPATH_SIZE];
    int64_t size = 0;
    int32_t dataperiod = 1;
    int64_t announced = 0;
    if (!MailBodyPathIn(pd->mailfolder, r.fnsector, fn) ||
        !ProbeMailBody(fn, r.FileSize, &size, &dataperiod, &announced)) {
      WriteLog(LOGFNo, logtracetag, "%s(%s): Mail skipped by eml file not found. (ID:%s snd:%s subj:%s fn:%d)\n",
               tag, pd->ip, pd->ID, r.Sender, r.Subject, r.fnsector);
      continue;
    }
    if (size <= 4 || size > INT32_MAX - 5) {
      WriteLog(LOGFNo, logtracetag,
               "%s(%s): Mail skipped by eml file size error. (ID:%s snd:%s subj:%s size:%d/%d fn:%d)\n", tag, pd->ip,
               pd->ID, r.Sender, r.Subject, static_cast<int>(size), r.FileSize, r.fnsector);
      continue;
    }
    if (pd->MaxFiles >= room) {
      const int32_t grow = room + POP3_LIST_STEP;
      void *p = pd->pop3list == nullptr
                    ? SafeMalloc(sizeof(POP3LIST) * static_cast<size_t>(grow))
                    : SafeRealloc(pd->pop3list, sizeof(POP3LIST) * static_cast<size_t>(room),
                                  sizeof(POP3LIST) * static_cast<size_t>(grow));
      if (p == nullptr) {
        // Without memory the maildrop offers what it holds so far.
        break;
      }
      pd->pop3list = static_cast<POP3LIST *>(p);
      room = grow;
    }
    POP3LIST &e = pd->pop3list[pd->MaxFiles];
    e = POP3LIST{};
    e.Directory = rules.imap_entries ? r.ReadMail : r.Directory;
    e.RecvTime = r.RecvTime;
    e.fnsector = r.fnsector;
    e.FileSize = static_cast<int32_t>(announced);
    e.Read = keep;
    e.index = i;
    e.DataPeriod = dataperiod;
    e.Attach = r.AddFile >= 1 ? 1 : 0;
    cud8 = cud = 1;
    pd->MaxFiles++;
    WriteLog(LOGFNo, logtracetag, "%s(%s): Mail pushed into list. (ID:%s snd:%s subj:%s number:%d fn:%d)\n", tag,
             pd->ip, pd->ID, r.Sender, r.Subject, pd->MaxFiles, r.fnsector);
  }
  WriteLog(LOGFNo, logtracetag, "%s(%s): %d mails pushed into list. (ID:%s)\n", tag, pd->ip, pd->MaxFiles, pd->ID);
  // Nothing is retrieved yet: a client that reads LAST (RFC 1460) takes every mail for new.
  pd->Last = 0;
  pd->authorized = 1;
  Pop3ReleaseUserLock(pd->ID);
  CountMaildropSizes(pd, rules);
  return 1;
}

namespace {

// 1 when some entry of the maildrop was marked by DELE or retrieved whole.
bool SessionHasMarks(const POP3DATA *pd) {
  for (int32_t e = 0; pd->pop3list != nullptr && e < pd->MaxFiles; e++) {
    if (pd->pop3list[e].Delete == 1 || pd->pop3list[e].Success == 1) {
      return true;
    }
  }
  return false;
}

}  // namespace

long CGI::MaildropPostWork(POP3DATA *pd, const MaildropRules &rules) {
  const char *tag = rules.tag;
  if (!SessionHasMarks(pd)) {
    // Nothing to apply: the mailbox is neither locked nor read again.
    WriteLog(LOGFNo, logtracetag, "%s(%s): (Suc:%d)/(Req:%d)/(List:%d) mails transferred. (ID:%s)\n", tag, pd->ip,
             pd->TransferredCount, pd->TransferringCount, pd->MaxFiles, pd->ID);
    return 1;
  }
  if (g_pop3_hooks.lock_user(pd->ID, POP3_LOCK_TRIES) < 1) {
    WriteLog(LOGFNo, logtracetag, "%s(%s): Mail transferred but locked user. (ID:%s count:%d/%d/%d)\n", tag, pd->ip,
             pd->ID, pd->TransferredCount, pd->TransferringCount, pd->MaxFiles);
    return 0;
  }
  userlock_flag = 1;
  FreeUserData();
  if (ReadUserData(pd->ID, 0, 0) < 0) {
    Pop3ReleaseUserLock(pd->ID);
    WriteLog(LOGFNo, logtracetag, "%s(%s): Mail transferred but unknown user. (ID:%s count:%d/%d/%d)\n", tag,
             pd->ip, pd->ID, pd->TransferredCount, pd->TransferringCount, pd->MaxFiles);
    return 0;
  }
  SECTION800 *recs = userdata.section800;
  const int32_t count = userdata.section800head.AtomNum;
  const std::vector<int32_t> found = MatchMaildrop(pd->pop3list, pd->pop3list ? pd->MaxFiles : 0, recs, count);
  int anyDeleted = 0;
  for (int32_t e = 0; e < static_cast<int32_t>(found.size()); e++) {
    anyDeleted |= pd->pop3list[e].Delete == 1 ? 1 : 0;
  }
  // The new index is built first and written whole; only then do the bodies of the deleted mails
  // go, so a process killed at any instant leaves the old index or the new one, and never a
  // record whose body is gone. A record that left the index meanwhile is not deleted again: its
  // mail index may already name another mail.
  std::vector<POP3LIST> removed;
  std::vector<SECTION800> marked;
  SECTION100 *user = userdata.section100;
  for (int32_t e = 0; e < static_cast<int32_t>(found.size()); e++) {
    const int32_t pos = found[static_cast<size_t>(e)];
    const POP3LIST &entry = pd->pop3list[e];
    if (pos < 0) {
      continue;
    }
    SECTION800 &r = recs[pos];
    if (anyDeleted && entry.Delete == 1) {
      user->UseDiskSize = DiskSizeAfterRemoval(user->UseDiskSize, r.FileSize);
      WriteLog(LOGFNo, logtracetag, "%s(%s): Mail deleted by command. (ID:%s snd:%s subj:%s number:%d fn:%d)\n", tag,
               pd->ip, pd->ID, r.Sender, r.Subject, e + 1, r.fnsector);
      removed.push_back(entry);
      r.Directory = -1;
      continue;
    }
    if (entry.Success != 1) {
      continue;
    }
    if (!anyDeleted) {
      int32_t &stamp = pd->isMobile && rules.mobile_checktime ? r.MobileCheckTime : r.CheckTime;
      // A record already marked read and stamped stays as it is, and so does its mirror file.
      if (r.ReadMail != 6 || stamp == 0) {
        r.ReadMail = 6;
        if (stamp == 0) {
          stamp = gtime;
        }
        marked.push_back(r);
      }
    }
    WriteLog(LOGFNo, logtracetag, "%s(%s): Mail transferred. (ID:%s snd:%s subj:%s number:%d fn:%d)\n", tag, pd->ip,
             pd->ID, r.Sender, r.Subject, e + 1, r.fnsector);
  }
  if (anyDeleted) {
    CompactMarked(&userdata);
  }
  // A session that changed nothing writes nothing: the index and the account stay as they are.
  const int changed = anyDeleted || !marked.empty();
  cud8 = cud = changed ? 1 : 0;
  cud1 = anyDeleted;
  if (changed && !WriteUserData(pd->ID, 0)) {
    // Nothing of the session reached the store: every mail stays as it was.
    Pop3ReleaseUserLock(pd->ID);
    WriteLog(LOGFNo, logtracetag, "%s(%s): Mail transferred but not recorded. (ID:%s count:%d/%d/%d)\n", tag,
             pd->ip, pd->ID, pd->TransferredCount, pd->TransferringCount, pd->MaxFiles);
    return 0;
  }
  char section[64];
  std::snprintf(section, sizeof section, "./data/userd/%s/800.sec", pd->ID);
  if (changed && DurableSyncEnabled) {
    (void)SyncParentFolder(section);  // the renamed index outlives a crash before the bodies go
  }
  for (const POP3LIST &entry : removed) {
    RealDeleteMail(DELETE_BY_POP3, entry.fnsector, pd->ID, 0, entry.RecvTime);
    DelMailListFile(pd->ID, entry.fnsector);
  }
  for (const SECTION800 &r : marked) {
    MakeMailListFile(pd->ID, &r);
  }
  Pop3ReleaseUserLock(pd->ID);
  WriteLog(LOGFNo, logtracetag, "%s(%s): (Suc:%d)/(Req:%d)/(List:%d) mails transferred. (ID:%s)\n", tag, pd->ip,
           pd->TransferredCount, pd->TransferringCount, pd->MaxFiles, pd->ID);
  return 1;
}
