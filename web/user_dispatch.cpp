// The dispatcher of application requests: refuses denied clients, recognises remote commands,
// maps the account, shows the login page, hands console Jobs on, and runs a user Job under the
// user lock after the account state and the session checks, then renders Next and writes the
// changed user data back once.
#include <strings.h>

#include <cstdio>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "access_lists.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "language_pack.h"
#include "log.h"
#include "path_check.h"
#include "process.h"
#include "rootsession.h"
#include "web_login.h"
#include "wrappers.h"

namespace {

// Jobs that change nothing: they need the session token but neither POST nor the form key.
const char *const kReadOnlyJobs[] = {"MailDownload", "AttachDownload", "SendCheckDownload", "UserDownload",
                                     "AddressExport", "CommonAddressExport", "OpenFV", "UserFV", "UserWF",
                                     "GroupOpen", "NoteSearchIt", "NoteAddCount", "NoteIsWrite"};

// Jobs that show a view unless the request carries one of their operation fields.
struct ViewUnless {
  const char *job;
  const char *fields[8];
};
const ViewUnless kViewsUnless[] = {
    {"MidUserList", {}},
    {"MidUserEdit", {"OK", "Backup", "Zip", "Resum", "List", "Recover", "Delete"}},
    {"MidUserListEdit", {"OK"}},
    {"MidSkinEdit", {"OK", "work"}},
    {"MidNoticeMessage", {"OK"}},
    {"MidBoard", {"Backup", "Zip", "List", "Recover", "Create", "Change", "Destroy", "DelNote"}},
};

// The calendar pages and their memo popup (clears, saves, deletes) and the mailing lists show a
// view unless the request names a change in "work" (a list download is a view too); the refusal
// list changes only with work=delete.
bool HasWork(CGI *cgi) {
  const char *work = cgi->search("work");
  return work != nullptr && work[0] != '\0';
}

int IsReadOnlyJob(CGI *cgi, const char *job) {
  if (job[0] == '\0') {
    return 1;
  }
  for (const char *j : kReadOnlyJobs) {
    if (strcasecmp(job, j) == 0) {
      return 1;
    }
  }
  for (const ViewUnless &v : kViewsUnless) {
    if (strcasecmp(job, v.job) != 0) {
      continue;
    }
    for (const char *f : v.fields) {
      if (f != nullptr && cgi->search(f) != nullptr) {
        return 0;
      }
    }
    return 1;
  }
  if (strcasecmp(job, "UserCalendar") == 0 || strcasecmp(job, "UserCalendarYear") == 0 ||
      strcasecmp(job, "UserCalendarMemo") == 0) {
    return !HasWork(cgi);
  }
  if (strcasecmp(job, "ListMailing") == 0) {
    return cgi->search("UD") != nullptr || !HasWork(cgi);
  }
  if (strcasecmp(job, "MailingRefusing") == 0) {
    const char *work = cgi->search("work");
    return work == nullptr || strcasecmp(work, "delete") != 0;
  }
  return 0;
}

}  // namespace

void CGI::ReleaseDispatchLocks() {
  if (userlock_flag == 1 && ID != nullptr && UnlockUser(ID) == 0) {
    userlock_flag = 0;
  }
  if (boardlock_flag == 1 && boardname != nullptr && UnlockBoard(boardname) == 0) {
    boardlock_flag = 0;
  }
}

void CGI::ShowLoginPage() {
  char host[PATHNAME_HOST_MAX + 1] = {};
  if (http.HTTP_HOST != nullptr) {
    std::snprintf(host, sizeof host, "%.*s", static_cast<int>(std::strcspn(http.HTTP_HOST, ":")), http.HTTP_HOST);
    for (char *p = host; *p != '\0'; ++p) {
      *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    }
  }
  char skin[sizeof rootsession.CurSkinName + 1] = {};
  std::memcpy(skin, rootsession.CurSkinName, sizeof rootsession.CurSkinName);
  if (host[0] != '\0' && IsSafePathName(host, std::strlen(host), PATHNAME_HOST) &&
      IsSafePathName(skin, std::strlen(skin), PATHNAME_SKIN)) {
    const std::string page = std::string("skin/") + skin + "/khtmls/" + host + ".html";
    if (access(page.c_str(), R_OK) == 0) {
      ShowProcess(("khtmls/" + std::string(host) + ".html").c_str());
      return;
    }
  }
  ShowProcess("khtmls/login.html");
}

int CGI::CheckWebSession(const char *job) {
  char token[WEB_TOKEN_CHARS + 1];
  const int have = ReadWebSession(ID, mobileflag, token, formkey);
  if (have) {
    std::memcpy(sessionauth, token, sizeof token);
  }
  const char *path = auth[0] != '\0' && std::strcmp(auth, "0") != 0 ? auth : nullptr;
  const char *cookie = GetCookie("userAuth");
  if (cookie != nullptr && cookie[0] == '\0') {
    cookie = nullptr;
  }
  const bool offered = path != nullptr || cookie != nullptr;
  const bool tokenok = have && offered && (path == nullptr || SecretEquals(path, token)) &&
                       (cookie == nullptr || SecretEquals(cookie, token));
  if (!tokenok) {
    WriteLog(LOGFNw, 0, "U(%s): Invalid auth session. (ID:%s token:%s)\n", ipstr, ID,
             !have ? "none stored" : !offered ? "missing" : "differs");
    ErrorPage(LPS(174));
    return -1;
  }
  if (IsReadOnlyJob(this, job)) {
    return 0;
  }
  const char *method = http.REQUEST_METHOD != nullptr ? http.REQUEST_METHOD : "";
  if (strcasecmp(method, "POST") != 0 || !SecretEquals(search(WEB_FORMKEY_FIELD), formkey)) {
    WriteLog(LOGFNw, 0, "U(%s): Change refused without its form key. (ID:%s Job:%.40s method:%s)\n", ipstr, ID,
             job, method);
    ErrorPage(LPS(178));
    return -1;
  }
  return 0;
}
