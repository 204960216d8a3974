// The administrator Job dispatcher: every Job beginning "Root". Outside remote command mode a Job
// other than RootLogin needs a console session (cookie kConsoleCookie, bound to the TCP peer,
// not idle) from the address the console is bound to or one of ./data/multiadmin.dat; the address
// alone opens nothing. While the built-in default password is in force only the page that changes
// it (and the logout) is served. Changing requests (OK, Delete, the logout) come by POST with the
// session's anti-forgery field. A handler that changed the settings record sets cud; the record is
// then saved once here before Next is rendered. Remote commands reach only the Jobs made for them.
#include "console_jobs.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "access_lists.h"
#include "cgi.h"
#include "config.h"
#include "console_password.h"
#include "console_session.h"
#include "job_tables.h"
#include "language_pack.h"
#include "log.h"
#include "rootsession.h"
#include "settings_record.h"
#include "wrappers.h"

namespace {

// The Jobs that programs may drive as remote commands; every other Job answers code 12, so the
// login, the logout and the administrator's password are never reached by the key alone.
const char *const kRemoteJobs[] = {"RootCategory", "RootHost",     "RootModifyEnv",    "RootMultiAdmin",
                                   "RootSelectSkin", "RootUserEdit", "RootUserListEdit", "RootUserRegister"};

bool IsRemoteJob(const char *job) {
  for (const char *r : kRemoteJobs) {
    if (strcasecmp(job, r) == 0) {
      return true;
    }
  }
  return false;
}

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// The request's session when it is valid from this address and the address may hold the console.
bool ConsoleAccepted(CGI *cgi) {
  ConsoleSession s;
  if (!ConsoleSessionCheck(cgi->GetCookie(kConsoleCookie), Text(cgi->ipstr), cgi->gtime, &s)) {
    return false;
  }
  if (strcasecmp(Text(cgi->ipstr), rootsession.IP) != 0 && IsMultiAdmin(cgi->ipstr) == 0) {
    return false;
  }
  cgi->consoletoken = s.token;
  return true;
}

// Jobs that change accounts whatever they carry.
const char *const kChangingJobs[] = {"RootUserRegister",  "RootUserListDelete", "RootUserImport",
                                     "RootUserListSum",   "RootUserListBackup", "RootUserListDate",
                                     "RootUserListMove",  "RootUserListImport", "RootUserListPOP"};

// The group pages change files when these fields come: every work of the group store, a stored
// group number, the bulk assignment and every work of the tree but opening and closing a group in
// the display and asking for the rename form.
bool ChangesGroups(CGI *cgi, const char *job) {
  const char *work = cgi->search("work");
  if (strcasecmp(job, "RootGroupList") == 0) {
    return work != nullptr;
  }
  if (strcasecmp(job, "RootUserGroupEdit") == 0) {
    return cgi->search("rootgid") != nullptr;
  }
  if (strcasecmp(job, "RootUserListGroupEdit") == 0) {
    return cgi->search("groupOK") != nullptr;
  }
  if (strcasecmp(job, "RootGT") != 0 && strcasecmp(job, "RootGTUserList") != 0) {
    return false;
  }
  if (work == nullptr || work[0] == '\0' || strcasecmp(work, "folderopen") == 0 || strcasecmp(work, "folderclose") == 0) {
    return false;
  }
  return strcasecmp(work, "folderrename") != 0 || cgi->search("Name") != nullptr;
}

// The system page's actions: the server control, the backup, the cleanup, the block-list
// download, deleting the logs and cancelling queued mails.
bool ChangesSystem(CGI *cgi, const char *job) {
  if (strcasecmp(job, "RootSystemInfo") != 0) {
    return false;
  }
  static const char *const kFields[] = {"ControlJob", "BackupRoot", "RemoveOldRoot", "DownloadRBL", "Flush",
                                        "TryNow"};
  for (const char *f : kFields) {
    if (cgi->search(f) != nullptr) {
      return true;
    }
  }
  const char *view = cgi->search("ViewLog");
  if (view != nullptr && ATOI(view) == 0) {
    return true;
  }
  for (int32_t n = 0; cgi->searchN(n) != nullptr; n += 2) {
    if (strncasecmp(cgi->searchN(n), "Check", 5) == 0) {
      return true;
    }
  }
  return false;
}

bool IsChangingRequest(CGI *cgi, const char *job) {
  for (const char *c : kChangingJobs) {
    if (strcasecmp(job, c) == 0) {
      return true;
    }
  }
  // The account editor's operations and its deletion of a forwarding address change the account.
  static const char *const kEditorFields[] = {"Backup", "Zip",  "Unzip",   "RestoreBase", "Resum", "Initialize", "Flush",
                                               "List",   "Recover", "Import", "Move",      "POP",   "DelFW"};
  if (strcasecmp(job, "RootUserEdit") == 0) {
    for (const char *f : kEditorFields) {
      if (cgi->search(f) != nullptr) {
        return true;
      }
    }
  }
  // Every board operation; the board page and its editor ("boardfn") only show.
  static const char *const kBoardFields[] = {"Backup", "Zip",  "List",    "Recover", "Create",
                                              "Change", "Move", "Destroy", "DelNote"};
  if (strcasecmp(job, "RootBoard") == 0) {
    for (const char *f : kBoardFields) {
      if (cgi->search(f) != nullptr) {
        return true;
      }
    }
  }
  if (ChangesGroups(cgi, job) || ChangesSystem(cgi, job)) {
    return true;
  }
  // The mail import page's save of the old server's settings.
  if (strcasecmp(job, "RootData") == 0 && cgi->search("work") != nullptr && strcasecmp(cgi->search("work"), "SetPOP") == 0) {
    return true;
  }
  // Every verb of the file manager, its forms included.
  if (strcasecmp(job, "RootFV") == 0 && cgi->search("work") != nullptr && cgi->search("work")[0] != '\0') {
    return true;
  }
  // The site calendar's clears and copy, and the popup's writes and deletes.
  if (strcasecmp(job, "RootCalendar") == 0 || strcasecmp(job, "RootCalendarMemo") == 0) {
    const char *work = cgi->search("work");
    return work != nullptr && work[0] != '\0';
  }
  return cgi->search("OK") != nullptr || cgi->search("Delete") != nullptr || strcasecmp(job, "RootLogout") == 0;
}

bool ChangeAuthorised(CGI *cgi) {
  const char *method = cgi->http.REQUEST_METHOD;
  return method != nullptr && strcasecmp(method, "POST") == 0 &&
         ConsoleSecretEqual(cgi->search(kConsoleTokenField), cgi->consoletoken.c_str());
}

}  // namespace

bool ConsolePasswordChangeDue() {
  const char *configured = CurrentRootLimits().defaultPw;
  return (configured[0] != '\0' && ConsoleSecretEqual(rootsession.Password, configured)) ||
         access(kConsolePasswordDrawn, F_OK) == 0;
}

long CGI::PrintRootHTMLBody(const char *Job, const char *Next) {
  const char *job = Text(Job);
  consolepage = cmd_flag == 0 ? 1 : 0;
  consoletitle = ConsolePageTitle(job);
  if (cmd_flag == 0 && strcasecmp(job, "RootLogin") != 0) {
    if (!ConsoleAccepted(this)) {
      WriteLog(LOGFNw, 0, "R(%s): Invalid session. (sessionIP:%s clientIP:%s)\n", Text(ipstr), rootsession.IP,
               Text(ipstr));
      ErrorPage(LPS(161));
      return 0;
    }
    if (ConsolePasswordChangeDue()) {
      if (strcasecmp(job, "RootModifyId") != 0 && strcasecmp(job, "RootLogout") != 0) {
        ShowRootModifyID();
        return 0;
      }
    } else {
      consolehome = 1;
    }
    if (IsChangingRequest(this, job) && !ChangeAuthorised(this)) {
      WriteLog(LOGFNw, 0, "R(%s): Console change refused: not a form of this session. (Job:%s)\n", Text(ipstr), job);
      ErrorPage(LPS(176));
      return 0;
    }
  }
  if (cmd_flag != 0 && !IsRemoteJob(job)) {
    WriteLog(LOGFNw, 0, "R(%s): Remote command refused for this Job. (Job:%.40s)\n", Text(ipstr), job);
    return ReturnCMD(0, 12, "Remote work denied");
  }
  cud = 0;
  long rv = 1;
  if (const JobEntry *r = FindRootJob(job)) {
    if (r->handler == nullptr) {
      WriteLog(LOGFNw, 0, "R(%s): %s is not available in this version.\n", Text(ipstr), r->name);
      if (cmd_flag != 0) {
        return ReturnCMD(0, 12, "Remote work denied");
      }
      ErrorPage(LPS(177));
      return 0;
    }
    rv = (this->*(r->handler))();
  }
  if (cud != 0) {
    cud = 0;
    if (!WriteRootData()) {
      ErrorPage(LPS(162));
      return 0;
    }
  }
  if (rv != 0 && Next != nullptr && Next[0] != '\0') {
    ShowProcess(Next);
  }
  return rv != 0 ? 1 : 0;
}

long DispatchConsoleJob(CGI *cgi, const char *job, const char *next) { return cgi->PrintRootHTMLBody(job, next); }
