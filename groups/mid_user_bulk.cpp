// The mid console's bulk jobs on the accounts ticked in the list (Check<ID> fields, in request
// order): MidUserListEdit (chosen settings within his capacity quota, or its form without OK),
// MidUserListDelete, MidUserListSum (usage recount), MidUserListBackup and MidUserListDate. Each
// prints one line per account handled and a closing line on a progress page.
//
// Every ID passes the account-ID rule first (an overlong one is passed over, never cut). Accounts
// of another board group, and accounts that cannot be locked or loaded, are passed over without a
// line and unlocked; at most one account besides his own is locked at a time. The session holds
// his own reloaded data at the end of the edit, recount and date jobs, and no changed mark is left.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "account_backup.h"
#include "account_list.h"
#include "account_removal.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "language_pack.h"
#include "log.h"
#include "mailbox_resum.h"
#include "mid_admin.h"
#include "mid_page_frame.h"
#include "page_values.h"
#include "rootsession.h"
#include "store_paths.h"
#include "text_utils.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

void ClearMarks(CGI *cgi) {
  cgi->cud = cgi->cud_ = cgi->cud0 = cgi->cud1 = cgi->cud2 = cgi->cud3 = cgi->cud4 = cgi->cud5 = cgi->cud6 =
      cgi->cud7 = cgi->cud8 = cgi->cud9 = 0;
}

// The accounts named by Check fields, in request order (an ID named twice comes twice).
std::vector<std::string> Named(CGI *cgi) {
  std::vector<std::string> ids;
  for (int32_t slot = 0; cgi->searchN(slot) != nullptr; slot += 2) {
    const char *name = cgi->searchN(slot);
    if (strncasecmp(name, "Check", 5) == 0 && name[5] != '\0') {
      ids.emplace_back(name + 5);
    }
  }
  return ids;
}

// One account's turn: locked (unless his own), loaded and of his group. release() unlocks.
struct Turn {
  CGI *cgi;
  char id[32] = {};
  bool locked = false;

  void release() {
    if (locked) {
      (void)UnlockUser(id);
      locked = false;
    }
  }
};

// 1 when the account may be worked on, with its data loaded; else passed over (unlocked).
int Begin(CGI *cgi, const std::string &named, const char *mid, int32_t group, Turn *t) {
  if (!AccountIdAcceptable(named.c_str())) {
    return 0;
  }
  safestrlcpy(t->id, named.c_str());
  makelo(t->id);
  if (strcasecmp(t->id, mid) != 0) {
    if (LockUser(t->id, g_account_lock_tries) < 1) {
      return 0;
    }
    t->locked = true;
  }
  if (cgi->ReadUserData(t->id, 0, 0) != 0 || cgi->session == nullptr || !MidMayManage(t->id, cgi->session->BoardGroup, group)) {
    t->release();
    return 0;
  }
  return 1;
}

// Reloads his own data after the walk; 0 after the error page.
int Reload(CGI *cgi, char *mid) {
  ClearMarks(cgi);
  if (cgi->ReadUserData(mid, 0, 0) != 0 || cgi->session == nullptr) {
    cgi->ErrorPage(LPS(103));
    return 0;
  }
  return 1;
}

bool IsWholeAddress(const char *domain) {
  char copy[sizeof(SECTION100::Domain)];
  safestrlcpy(copy, domain);
  return std::strchr(copy, '@') != nullptr && GetEmail(copy) != nullptr;
}

long FieldRefused(CGI *cgi, const char *value, const char *name, long min, long max) {
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(0, 1, "Valid parameter requested");
  }
  cgi->ReadVarErr(value, name, min, max);
  return 0;
}

// ---- the bulk editor's fields ----

struct Selected {
  bool has = false;
  const char *value = nullptr;
};

Selected Sel(CGI *cgi, const char *field) {
  Selected s;
  s.has = cgi->search((std::string("Sel") + field).c_str()) != nullptr;
  s.value = cgi->search(field);
  return s;
}

// A section maximum of the table; 0 after the field error page.
int ApplyMaximum(CGI *cgi, const char *field, int32_t top, SECTIONHEAD *head) {
  const Selected s = Sel(cgi, field);
  if (!s.has) {
    return 1;
  }
  const size_t len = s.value != nullptr ? std::strlen(s.value) : 0;
  if (len < 1 || len > 15) {
    (void)FieldRefused(cgi, s.value, field, 1, 15);
    return 0;
  }
  const int32_t n = ClampedDecimal(s.value);
  head->MaxAtomNum = n < 1 || n > top ? top : n;
  return 1;
}

// A one-byte number (present, 0..15 characters), kept within the byte.
int ApplyNumber(CGI *cgi, const char *field, int8_t *to) {
  const Selected s = Sel(cgi, field);
  if (!s.has) {
    return 1;
  }
  if (s.value == nullptr || std::strlen(s.value) > 15) {
    (void)FieldRefused(cgi, s.value, field, 0, 15);
    return 0;
  }
  const int32_t x = ClampedDecimal(s.value);
  *to = static_cast<int8_t>(x < 0 ? 0 : x > 127 ? 127 : x);
  return 1;
}

void ApplyBox(CGI *cgi, const char *field, int8_t *to, bool inverted) {
  const Selected s = Sel(cgi, field);
  if (s.has) {
    *to = static_cast<int8_t>((s.value != nullptr) != inverted ? 1 : 0);
  }
}

// The other selected fields in the order of the table; 0 after the field error page.
int ApplyFields(CGI *cgi) {
  USERDATA &ud = cgi->userdata;
  SECTION100 &p = *cgi->session;
  if (!ApplyMaximum(cgi, "MaxMail", MAXACCMAIL, &ud.section800head) ||
      !ApplyMaximum(cgi, "MaxDirectory", 100, &ud.section200head) ||
      !ApplyMaximum(cgi, "MaxAddress", 10000, &ud.section700head) ||
      !ApplyMaximum(cgi, "MaxGroup", 1000, &ud.section600head) ||
      !ApplyMaximum(cgi, "MaxPop", 1000, &ud.section500head) ||
      !ApplyMaximum(cgi, "MaxFilter", 1000, &ud.section300head) ||
      !ApplyMaximum(cgi, "MaxReject", 1000, &ud.section900head) || !ApplyNumber(cgi, "State", &p.State)) {
    return 0;
  }
  ApplyBox(cgi, "MultiIP", &p.MultiIP, true);
  ApplyBox(cgi, "MultiCookie", &p.MultiCookie, true);
  ApplyBox(cgi, "MultiAuth", &p.MultiAuth, true);
  ApplyBox(cgi, "UseRelay", &p.UseRelay, false);
  ApplyBox(cgi, "StoreSelfRelay", &p.StoreSelfRelay, false);
  ApplyBox(cgi, "SharePOP3", &p.SharePOP3, false);
  ApplyBox(cgi, "MobileSharePOP3", &p.MobileSharePOP3, false);
  ApplyBox(cgi, "KeepPOP3", &p.KeepPOP3, false);
  ApplyBox(cgi, "POP3TopMode", &p.POP3TopMode, false);
  if (!ApplyNumber(cgi, "AutoDeletePOP3", &p.AutoDeletePOP3) || !ApplyNumber(cgi, "AutoDeleteTrash", &p.AutoDeleteTrash) ||
      !ApplyNumber(cgi, "AutoDeleteSpam", &p.AutoDeleteSpam)) {
    return 0;
  }
  ApplyBox(cgi, "ViewImage", &p.ViewImage, false);
  ApplyBox(cgi, "UseTrash", &p.UseTrash, false);
  ApplyBox(cgi, "BlockMode", &p.BlockMode, false);
  ApplyBox(cgi, "SendOnly", &p.SendOnly, false);
  if (!ApplyNumber(cgi, "BlockOutlaw", &p.BlockOutlaw) || !ApplyNumber(cgi, "BlockJunk", &p.BlockJunk)) {
    return 0;
  }
  ApplyBox(cgi, "NotiSMS", &p.NotiSMS, false);
  ApplyBox(cgi, "FilterOnlySMS", &p.FilterOnlySMS, false);
  return 1;
}

// Writes one edited account; 1 when written.
int WriteEdited(CGI *cgi, const char *id) {
  const std::string base = std::string("./data/userd/") + id;
  (void)::mkdir(base.c_str(), 0777);
  (void)::mkdir((base + "/800").c_str(), 0777);
  if (::access((base + "/800/800.max").c_str(), F_OK) == 0) {
    (void)WriteMailMax(id, cgi->userdata.section800head.MaxAtomNum);
  }
  cgi->cud1 = cgi->cud2 = cgi->cud3 = cgi->cud5 = cgi->cud6 = cgi->cud7 = cgi->cud8 = cgi->cud9 = 1;
  char copy[32];
  safestrlcpy(copy, id);
  const int32_t written = cgi->WriteUserData(copy, 0);
  ClearMarks(cgi);
  return written;
}

}  // namespace

long CGI::ProcessMidUserListEdit() {
  if (MidAdminRefused()) {
    return 0;
  }
  if (search("OK") == nullptr) {
    ShowMidUserListEdit();
    return 1;
  }
  char mid[32];
  safestrlcpy(mid, ID);
  const int32_t group = session->BoardGroup;
  const int32_t maxcapa = session->MaxCapa;
  int64_t running = session->CurCapa;
  const Selected disk = Sel(this, "TotalDiskSize");
  PrintBriefHTMLHead();
  int32_t done = 0;
  for (const std::string &named : Named(this)) {
    Turn t{this};
    if (!Begin(this, named, mid, group, &t)) {
      continue;
    }
    if (disk.has) {
      const size_t len = disk.value != nullptr ? std::strlen(disk.value) : 0;
      if (len < 1 || len > 15) {
        t.release();
        ClearMarks(this);
        return FieldRefused(this, disk.value, "TotalDiskSize", 1, 15);
      }
      const int32_t mb0 = ClampedDecimal(disk.value);
      const int32_t mb = mb0 <= 0 || mb0 > 2000000 ? 2000000 : mb0;
      const int64_t next = running - CapacityShare(session->TotalDiskSize) + mb;
      if (next > maxcapa) {
        t.release();  // this account and every later one stay as they are
        break;
      }
      running = next;
      session->TotalDiskSize = mb >= 2000000 ? 2048000000 : mb * 1024;
    }
    if (!ApplyFields(this)) {
      t.release();
      ClearMarks(this);
      return 0;
    }
    const int written = WriteEdited(this, t.id);
    t.release();
    if (written) {
      sock_printf("%s<br>\r\n", HtmlText(t.id).c_str());
      ++done;
    }
  }
  if (!Reload(this, mid)) {
    return 0;
  }
  session->CurCapa = static_cast<int32_t>(running);
  cud1 = 1;
  const int32_t saved = WriteUserData(mid, 1);
  ClearMarks(this);
  if (!saved) {
    ErrorPage(LPS(103));
    return 0;
  }
  sock_printf("List modify %d IDs END<br>\r\n", done);
  WriteLog(LOGFNw, 0, "M(%s): Change users environment variable. (midadmin:%s)\n", Text(ipstr), mid);
  return 1;
}

long CGI::ProcessMidUserListDelete() {
  if (MidAdminRefused()) {
    return 0;
  }
  char mid[32];
  safestrlcpy(mid, ID);
  const int32_t group = session->BoardGroup;
  const long held = userlock_flag;  // his own lock, which the dispatcher releases
  PrintBriefHTMLHead();
  int32_t done = 0;
  for (const std::string &named : Named(this)) {
    if (strcasecmp(named.c_str(), mid) == 0) {
      continue;  // his own account stays
    }
    Turn t{this};
    if (!Begin(this, named, mid, group, &t)) {
      continue;
    }
    char domain[sizeof(SECTION100::Domain) + 1] = {};
    std::memcpy(domain, session->Domain, sizeof session->Domain);
    if (IsWholeAddress(domain)) {
      // The account's address pair can only be removed from a table that could be read.
      const int readable = ReadHostData() == 1;
      ReleaseHostData();
      if (!readable) {
        t.release();
        continue;
      }
    }
    RemoveLoadedAccount(t.id, 0);
    userlock_flag = held;
    t.locked = false;  // the deletion released the account's lock with its entry
    sock_printf("%s deleted<br>\r\n", HtmlText(t.id).c_str());
    WriteLog(LOGFNw, 0, "M(%s): Delete user. (ID:%s midadmin:%s)\n", Text(ipstr), t.id, mid);
    ++done;
  }
  ClearMarks(this);
  sock_printf("List delete %d IDs END<br>\r\n", done);
  WriteLog(LOGFNw, 0, "M(%s): Delete users. (midadmin:%s)\n", Text(ipstr), mid);
  return 1;
}

long CGI::ProcessMidUserListSum() {
  if (MidAdminRefused()) {
    return 0;
  }
  char mid[32];
  safestrlcpy(mid, ID);
  const int32_t group = session->BoardGroup;
  PrintBriefHTMLHead();
  int32_t done = 0;
  for (const std::string &named : Named(this)) {
    Turn t{this};
    if (!Begin(this, named, mid, group, &t)) {
      continue;
    }
    const MailboxResum r = ResumMailbox(this, t.id, true);  // a record without its body is dropped
    sock_printf("%s %d/%d mails %lld KB", HtmlText(t.id).c_str(), r.kept, r.before, static_cast<long long>(r.mail_kb));
    if (r.web_counted) {
      sock_printf(" WebFolder %lld KB", static_cast<long long>(r.web_kb));
    }
    sock_printf(" Total %d KB<br>\r\n", session->UseDiskSize);
    cud1 = cud8 = 1;
    if (WriteUserData(t.id, 0)) {
      ++done;
    }
    ClearMarks(this);
    t.release();
  }
  if (!Reload(this, mid)) {
    return 0;
  }
  sock_printf("List resum %d IDs END<br>\r\n", done);
  WriteLog(LOGFNw, 0, "M(%s): Resum users. (midadmin:%s)\n", Text(ipstr), mid);
  return 1;
}

long CGI::ProcessMidUserListBackup() {
  if (MidAdminRefused()) {
    return 0;
  }
  const int32_t group = session->BoardGroup;
  PrintBriefHTMLHead();
  int32_t done = 0;
  for (const std::string &named : Named(this)) {
    if (!AccountIdAcceptable(named.c_str())) {
      continue;
    }
    char id[32];
    safestrlcpy(id, named.c_str());
    makelo(id);
    char name[40] = {};
    char domain[64] = {};
    long v[17] = {};
    if (!ReadUserDataBasic(id, name, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], domain, &v[6], &v[7], &v[8], &v[9],
                           &v[10], &v[11], &v[12], &v[13], &v[14]) ||
        static_cast<int32_t>(v[6]) != group) {
      continue;
    }
    MakeTempAcc(id, ACC_USER_BACKUP);
    // Backups hold passwords: their folders are the server's own.
    (void)::chmod((std::string("./backup/userd/") + id).c_str(), 0700);
    sock_printf("%s backup<br>\r\n", HtmlText(id).c_str());
    ++done;
  }
  sock_printf("List backup %d IDs END<br>\r\n", done);
  WriteLog(LOGFNw, 0, "M(%s): Backup users. (midadmin:%s)\n", Text(ipstr), ID);
  return 1;
}

long CGI::ProcessMidUserListDate() {
  if (MidAdminRefused()) {
    return 0;
  }
  char mid[32];
  safestrlcpy(mid, ID);
  const int32_t group = session->BoardGroup;
  PrintBriefHTMLHead();
  int32_t done = 0;
  for (const std::string &named : Named(this)) {
    Turn t{this};
    if (!Begin(this, named, mid, group, &t)) {
      continue;
    }
    const std::string idh = HtmlText(t.id);
    if (session->RegisterTime == 0) {
      session->RegisterTime = gtime;
      sock_printf("<b>%s</b> new register time", idh.c_str());
    } else {
      sock_printf("%s old register time", idh.c_str());
    }
    const time_t tt = static_cast<time_t>(session->RegisterTime);
    struct tm tmv {};
    if (localtime_r(&tt, &tmv) != nullptr) {
      sock_printf(" %04d.%02d.%02d %02d:%02d<br>\r\n", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour,
                  tmv.tm_min);
    } else {
      sock_printf(" %d<br>\r\n", session->RegisterTime);
    }
    cud1 = 1;
    if (WriteUserData(t.id, 0)) {
      ++done;
    }
    ClearMarks(this);
    t.release();
  }
  if (!Reload(this, mid)) {
    return 0;
  }
  sock_printf("List date %d IDs END<br>\r\n", done);
  WriteLog(LOGFNw, 0, "M(%s): Date users. (midadmin:%s)\n", Text(ipstr), mid);
  return 1;
}
