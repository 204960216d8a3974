// The console's bulk maintenance Jobs over all or the checked accounts, one progress line each and
// a closing line: RootUserListSum (the size recount), RootUserListBackup, RootUserListDate (a
// missing registration time), RootUserListMove (the mail bodies copied from the shared store into
// the account's own folder, conversion mode) and RootUserListImport (the mail files of
// ./import/userd/<id>/ stored as mails of the account's fourth folder).
//
// Every ID passes the ID rule before any file of it is touched. Each account is finished before
// the next begins; a refused lock, an unreadable account or a failed write gives that account's
// failure line. Move copies each body under a temporary name, syncs and renames it, and writes the
// storage marker only when no destination failed; outside conversion mode it holds the account's
// lock throughout. The import syncs a mail's body and head before its record is appended.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "account_backup.h"
#include "account_edit.h"
#include "account_list.h"
#include "account_removal.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "durable_files.h"
#include "email_parse.h"
#include "log.h"
#include "mailbox_resum.h"
#include "process.h"
#include "rootsession.h"
#include "sockets.h"
#include "store_paths.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// Marks an account whose quota the conversion's recount has turned into kilobytes already.
constexpr const char *kQuotaConverted = "/totaldisksize_kb.txt";

// The chosen IDs that pass the ID rule (lower-cased); the others are printed with `bad` and
// counted as tried.
template <typename Work>
void ForEachAccount(CGI *cgi, bool allowall, const char *bad, int32_t *tried, Work work) {
  for (const std::string &given : ChosenAccounts(cgi, allowall)) {
    *tried += 1;
    char id[ACCOUNT_ID_MAX + 2] = {};
    if (given.size() > ACCOUNT_ID_MAX || !safestrlcpy(id, given.c_str()) || !AccountIdAcceptable(id)) {
      char shown[TEMPLATE_ESCAPED_SIZE];
      cgi->sock_printf("%s%s", EscapeTemplateValue(given.substr(0, 64).c_str(), shown, sizeof shown), bad);
      continue;
    }
    makelo(id);
    work(id);
  }
}

// Takes the lock and loads the account; false (nothing held) when either fails.
bool LockAndLoad(CGI *cgi, char *id) {
  if (LockUser(id, g_account_lock_tries) < 1) {
    return false;
  }
  cgi->userlock_flag = 1;
  if (cgi->ReadUserData(id, 0, 0) != 0 || cgi->session == nullptr) {
    cgi->FreeUserData();
    if (UnlockUser(id) == 0) {
      cgi->userlock_flag = 0;
    }
    return false;
  }
  return true;
}

void Unlock(CGI *cgi, const char *id) {
  if (cgi->userlock_flag != 0 && UnlockUser(id) == 0) {
    cgi->userlock_flag = 0;
  }
}

}  // namespace

int CopyBodyDurably(const char *from, const char *to) {
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return 0;
  }
  const std::string part = std::string(to) + ".part";
  (void)::unlink(part.c_str());  // a copy a killed move left behind
  const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return -1;
  }
  bool ok = true;
  char block[1024];
  for (ssize_t got; ok && (got = ::read(in, block, sizeof block)) != 0;) {
    ok = got > 0 && ::write(out, block, static_cast<size_t>(got)) == got;
  }
  ::close(in);
  ok = ok && ::fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  ok = ok && ::rename(part.c_str(), to) == 0;
  if (!ok) {
    (void)::unlink(part.c_str());
    return -1;
  }
  return 1;
}

namespace {

// A per-record line of the move, on the page and in its report.
void MoveLine(CGI *cgi, std::FILE *report, int32_t n, const char *what) {
  cgi->sock_printf("%010d.eml skip (%s)<br>\r\n", n, what);
  if (report != nullptr) {
    char line[96];
    std::snprintf(line, sizeof line, "%010d.eml skip (%s)\r\n", n, what);
    (void)safefputs(line, report);
  }
}

}  // namespace

long CGI::WorkRootUserListSum(char *id) {
  sock_putstring(id);
  if (!LockAndLoad(this, id)) {
    return 0;
  }
  const MailboxResum r = ResumMailbox(this, id, true);
  sock_printf(" %d/%d mails %lld KB", r.kept, r.before, static_cast<long long>(r.mail_kb));
  if (r.web_counted) {
    sock_printf(" WebFolder %lld KB", static_cast<long long>(r.web_kb));
  }
  // The old store kept quotas in bytes: the conversion divides them once per account.
  const std::string converted = std::string("./data/userd/") + id + kQuotaConverted;
  const bool convert = emlconv_flag != 0 && ::access(converted.c_str(), F_OK) != 0;
  if (convert) {
    session->TotalDiskSize /= 1024;
  }
  sock_printf(" Total %d KB<br>\r\n", session->UseDiskSize);
  cud1 = cud8 = 1;
  const int32_t written = WriteUserData(id, 0);
  cud1 = cud8 = 0;
  if (written != 0 && convert && !WriteDurableFile(converted.c_str(), "1", 1, 0)) {
    WriteLog(LOGFNe, 0, "R(%s): Resum user but the quota mark was not written. (ID:%s)\n", Text(ipstr), id);
  }
  FreeUserData();
  Unlock(this, id);
  return written != 0 ? 1 : 0;
}

long CGI::WorkRootUserListBackup(char *id) {
  sock_putstring(id);
  MakeTempAcc(id, ACC_USER_BACKUP);
  (void)::chmod((std::string("./backup/userd/") + id).c_str(), 0700);  // backups hold passwords
  sock_putstring(" backup<br>\r\n");
  return 1;
}

long CGI::WorkRootUserListDate(char *id) {
  sock_putstring(id);
  if (!LockAndLoad(this, id)) {
    return 0;
  }
  if (session->RegisterTime != 0) {
    sock_printf("%s old register time", id);
  } else {
    session->RegisterTime = gtime;
    sock_printf("<b>%s</b> new register time", id);
  }
  const time_t t = session->RegisterTime;
  struct tm tmv {};
  if (localtime_r(&t, &tmv) != nullptr) {
    sock_printf(" %04d.%02d.%02d %02d:%02d<br>\r\n", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour,
                tmv.tm_min);
  } else {
    sock_printf(" %d<br>\r\n", session->RegisterTime);
  }
  cud1 = 1;
  const int32_t written = WriteUserData(id, 0);
  cud1 = 0;
  FreeUserData();
  Unlock(this, id);
  return written != 0 ? 1 : 0;
}

long CGI::ProcessRootUserListSum() {
  PrintBriefHTMLHead();
  int32_t tried = 0;
  int32_t done = 0;
  ForEachAccount(this, true, " <b>ERROR</b><br>\r\n", &tried, [&](char *id) {
    if (WorkRootUserListSum(id) == 1) {
      done += 1;
    } else {
      sock_putstring(" <b>ERROR</b><br>\r\n");
    }
  });
  sock_printf("List resum %d/%d IDs END<br>\r\n", done, tried);
  WriteLog(LOGFNw, 0, "R(%s): Resum users.\n", Text(ipstr));
  return 1;
}

long CGI::ProcessRootUserListBackup() {
  PrintBriefHTMLHead();
  int32_t tried = 0;
  int32_t done = 0;
  ForEachAccount(this, true, " <b>ERROR</b><br>\r\n", &tried, [&](char *id) { done += WorkRootUserListBackup(id); });
  sock_printf("List backup %d/%d IDs END<br>\r\n", done, tried);
  WriteLog(LOGFNw, 0, "R(%s): Backup users.\n", Text(ipstr));
  return 1;
}

long CGI::ProcessRootUserListDate() {
  PrintBriefHTMLHead();
  int32_t tried = 0;
  int32_t done = 0;
  ForEachAccount(this, true, " <b>ERROR</b><br>\r\n", &tried, [&](char *id) {
    if (WorkRootUserListDate(id) == 1) {
      done += 1;
      sock_putstring("<br>\r\n");
    } else {
      sock_putstring(" <b>ERROR</b><br>\r\n");
    }
  });
  sock_printf("List date %d/%d IDs END<br>\r\n", done, tried);
  WriteLog(LOGFNw, 0, "R(%s): Date users.\n", Text(ipstr));
  return 1;
}

long CGI::ProcessRootUserListMove() {
  PrintBriefHTMLHead();
  int32_t tried = 0;
  int32_t moved = 0;
  ForEachAccount(this, false, " skip (invalid ID)<br><br>\r\n", &tried, [&](char *id) {
    if (MoveRootUserBodies(id)) {
      moved += 1;
    }
  });
  sock_printf("List move %d IDs END<br>\r\n", moved);
  WriteLog(LOGFNw, 0, "R(%s): Move users.\n", Text(ipstr));
  return 1;
}

int CGI::MoveRootUserBodies(char *id) {
  if (LockUser(id, g_account_lock_tries) < 1) {
    return 0;
  }
  userlock_flag = 1;
  if (ReadUserData(id, 0, 0) != 0 || session == nullptr) {
    FreeUserData();
    Unlock(this, id);
    sock_printf("%s skip (account read fault)<br><br>\r\n", id);
    return 0;
  }
  char folder[MAILPATH_SIZE] = {};
  const std::string marker = GetRealMailFolder(id, 1, folder) == 1 ? std::string(folder) + "kelv2_eml_ver.txt" : "";
  if (marker.empty() || ::access(marker.c_str(), F_OK) == 0) {
    FreeUserData();
    Unlock(this, id);
    sock_printf("%s skip (already mail storage moved)<br><br>\r\n", id);
    return 0;
  }
  // In conversion mode no role receives mail, so the index loaded here stays true without the
  // lock; otherwise the lock is held until the marker is written.
  if (emlconv_flag != 0) {
    Unlock(this, id);
  }
  sock_printf("[%s]<br>\r\n", id);
  std::FILE *report = OpenLowerCased((std::string("./mailstorage_movefail_") + id + ".txt").c_str(), "wb");
  const std::vector<SECTION800> records(userdata.section800, userdata.section800 + userdata.section800head.AtomNum);
  FreeUserData();
  int32_t copied = 0;
  bool destfailed = false;
  for (size_t k = records.size(); k-- > 0;) {
    const SECTION800 &m = records[k];
    const int32_t n = m.fnsector;
    if (n < 0 || n >= MAXINDEX) {
      MoveLine(this, report, n, "index limit error");
      continue;
    }
    char from[MAILPATH_SIZE] = {};
    char to[MAILPATH_SIZE] = {};
    char head[MAILPATH_SIZE] = {};
    if (MakeRealMailFolder(nullptr, nullptr, 0, m.RecvTime, n, 0, from, head, 0) != 1 ||
        MakeRealMailFolder(id, nullptr, 0, m.RecvTime, n, 0, to, head, 2) != 1) {
      continue;  // the destination body is there already
    }
    const int r = CopyBodyDurably(from, to);
    if (r == 0) {
      MoveLine(this, report, n, "source eml file open fault");
    } else if (r < 0) {
      MoveLine(this, report, n, "destination eml file open fault");
      destfailed = true;
    } else {
      copied += 1;
    }
  }
  // Without every body in place the account stays in the shared layout, and a later move goes on.
  if (!destfailed && !WriteDurableFile(marker.c_str(), KELVVERSIONSTR, std::strlen(KELVVERSIONSTR), 1)) {
    destfailed = true;
  }
  Unlock(this, id);
  char line[160];
  std::snprintf(line, sizeof line, "%s mail storage move %d/%zu emls", id, copied, records.size());
  sock_printf("%s<br><br>\r\n", line);
  if (report != nullptr) {
    (void)safefputs((std::string(line) + "\r\n").c_str(), report);
    safefclose(report);
  }
  return destfailed ? 0 : 1;
}
