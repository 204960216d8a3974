// The steps of one application request in their order (see user_dispatch.cpp for the checks).
// Views of the mail list and of one mail read the account without the user lock (IsMailView).
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "access_lists.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "job_tables.h"
#include "language_pack.h"
#include "log.h"
#include "login_delay.h"
#include "path_check.h"
#include "process.h"
#include "public_endpoints.h"
#include "rootsession.h"
#include "server_secret.h"
#include "user_store.h"
#include "web_login.h"
#include "wrappers.h"

namespace {

const char *LoginCookieOf(CGI *cgi) {
  const char *v = cgi->GetCookie("userLogin");
  return rootsession.CookieTTL == 0 || v == nullptr ? "0" : v;
}

int Bound(int8_t setting, int8_t multi) { return setting == 1 || (setting == 2 && multi == 0); }

// Views of the mail list and of one mail: no Job, and nothing changes but the profile's paging
// fields and the shown mails' marks. They read the account without the user lock, so that
// readers of one account do not wait on each other, and take it only to write those changes.
bool IsMailView(const std::string &job, const char *next, CGI *cgi) {
  if (!job.empty() || next == nullptr || cgi->search("FlushTrash") != nullptr) {
    return false;
  }
  return std::strcmp(next, "khtmls/maillist.html") == 0 || std::strcmp(next, "khtmls/mailread.html") == 0;
}

bool AccountExists(const char *id) {
  const std::string path = std::string("./data/user/") + id;
  return access(path.c_str(), F_OK) == 0;
}

// What a view read, to tell its own changes from those others make meanwhile.
struct ViewSnapshot {
  SECTION100 profile{};
  std::vector<SECTION800> mails;
};

void TakeSnapshot(const CGI &cgi, ViewSnapshot *snap) {
  snap->profile = *cgi.session;
  if (MapsMailIndex(cgi.userdata)) {
    return;  // the mapping keeps each record before its change itself
  }
  const int32_t n = cgi.userdata.section800 != nullptr ? cgi.userdata.section800head.AtomNum : 0;
  snap->mails.assign(cgi.userdata.section800, cgi.userdata.section800 + (n > 0 ? n : 0));
}

// Writes a view's changes under the user lock: the profile's changed bytes and the changed mail
// records, each in place over the files as they are now. 1 when written (or when the lock could
// not be had: a mark is not worth a failed page), 0 when a write failed.
int WriteViewChanges(CGI *cgi, const ViewSnapshot &snap) {
  if (LockUser(cgi->ID, 60) != 1) {
    WriteLog(LOGFNw, 0, "U(%s): View changes not written: the account is locked. (ID:%s)\n", cgi->ipstr, cgi->ID);
    return 1;
  }
  int ok = 1;
  if (cgi->cud1 || cgi->cud_) {
    ok = MergeProfileChanges(cgi->ID, cgi->userdata, snap.profile);
  }
  const int32_t n = cgi->userdata.section800 != nullptr ? cgi->userdata.section800head.AtomNum : 0;
  if ((cgi->cud8 || cgi->cud_) && ok) {
    if (MapsMailIndex(cgi->userdata)) {
      ok = WriteMappedMailChanges(cgi->ID, &cgi->userdata);
    } else if (n == static_cast<int32_t>(snap.mails.size())) {
      ok = WriteChangedMailRecords(cgi->ID, snap.mails.data(), cgi->userdata.section800, n, 1);
    } else {
      // A view never adds or removes mails; one that did is not written over the index others
      // may have appended to.
      WriteLog(LOGFNe, 0, "U(%s): View changed the mail count; index left as it is. (ID:%s)\n", cgi->ipstr, cgi->ID);
    }
  }
  (void)UnlockUser(cgi->ID);
  return ok;
}

// A console template (its file name begins with "root"): rendered only by the console's
// dispatcher, in a console session.
bool IsConsoleTemplate(const char *next) {
  const char *base = std::strrchr(next, '/');
  base = base != nullptr ? base + 1 : next;
  return strncasecmp(base, "root", 4) == 0;
}

// The upload progress page: it shows only what its random upload name finds, so it needs no login.
bool IsUploadProgressTemplate(const char *next) { return strcasecmp(next, "khtmls/rootcheckfile.html") == 0; }

// The templates a request without a login may name (session=No): the login page, the skin's
// message pages and the sign-up pages.
bool IsLoginFreeTemplate(const char *next) {
  for (const char *t : {"khtmls/login.html", "khtmls/message.html", "khtmls/errormsg.html", "khtmls/register.html",
                        "khtmls/registerok.html", "khtmls/registerfree.html", "khtmls/registertaken.html"}) {
    if (strcasecmp(next, t) == 0) {
      return true;
    }
  }
  return false;
}

// The page a receiver of a mail opens from its refusal link to confirm the refusal: shown without a
// login only for the fields such a link carries, each checked; its form leads to the DM endpoint.
bool IsRefusalConfirmTemplate(const char *next) {
  return next != nullptr && strcasecmp(next, "khtmls/midrefusingconfirmlink.html") == 0;
}

void ShowRefusalConfirm(CGI *cgi, const char *next) {
  if (!RefusalLinkValid(cgi->search("RN"), cgi->search("FN"), cgi->search("RT"), cgi->search("DN"), cgi->search("SM"),
                        cgi->search("IDX"), cgi->search("K"))) {
    WriteLog(LOGFNw, 0, "U(%s): Refusal link refused: a field is missing or not valid.\n", cgi->ipstr);
    cgi->ErrorPage(LPS(949));
    return;
  }
  cgi->ShowProcess(next);
}

bool IsSignUpJob(const char *job) {
  return strcasecmp(job, "UserRegister") == 0 || strcasecmp(job, "UserCheck") == 0 ||
         strcasecmp(job, "EmailCheck") == 0;
}

// The sign-up Jobs run before any login, without the user lock and without loaded user data; the
// page they lead to must be one a request without a login may show.
void RunSignUpJob(CGI *cgi, const char *job, const char *next) {
  long result = 0;
  cgi->checkpage = nullptr;
  if (!cgi->RunUserJob(job, &result)) {
    cgi->UnknownJobPage(job);
    return;
  }
  const char *page = strcasecmp(job, "UserRegister") == 0 ? next : cgi->checkpage;
  if (result == 0 || page == nullptr || cgi->cmd_flag) {
    return;
  }
  if (!IsLoginFreeTemplate(page)) {
    WriteLog(LOGFNw, 0, "U(%s): Page without a login refused. (Next:%.64s)\n", cgi->ipstr, page);
    cgi->ErrorPage(LPS(163));
    return;
  }
  cgi->ShowProcess(page);
}

bool OwnDataLoaded(const CGI *cgi) {
  return cgi->valideuserdata == 1 && cgi->session != nullptr && cgi->ID != nullptr &&
         strcasecmp(cgi->loadedid, cgi->ID) == 0;
}

// A Job that worked on other accounts (the mid console's) may leave one of them loaded: the page
// and the write-back are for the requester's own data alone, so his own is loaded again first,
// with nothing marked changed. false when it cannot be read.
bool TakeBackOwnData(CGI *cgi) {
  if (OwnDataLoaded(cgi) || cgi->ID == nullptr) {
    return true;
  }
  cgi->cud = cgi->cud_ = cgi->cud0 = cgi->cud1 = cgi->cud2 = cgi->cud3 = cgi->cud4 = cgi->cud5 = cgi->cud6 =
      cgi->cud7 = cgi->cud8 = cgi->cud9 = cgi->cud6c = cgi->cud7c = 0;
  cgi->eps = nullptr;
  const int32_t rd = cgi->userlock_flag ? cgi->ReadUserData(cgi->ID, 0, 0) : cgi->ReadUserDataUnlocked(cgi->ID);
  return rd == 0 && OwnDataLoaded(cgi);
}

// The answer of a wrong password (webmail/login.cpp), byte for byte, for every refused login.
void RefuseAsWrongPassword(CGI *cgi) {
  cgi->ErrorPage(LPS(104));
  if (cgi->cmd_flag) {
    (void)cgi->ReturnCMD(0, 9, "Password is not same");
  }
}

// FormMail needs no login: the form goes to the administrator only, inside the progress frame.
void RunFormMail(CGI *cgi, const char *next) {
  cgi->PrintHeadCommentOnce();
  cgi->sock_printf("<html lang=\"%s\">\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=%s\">\n"
                   "</head>\n<body>\n<font size=2 color='#808080'>\n",
                   LPS(531), LPS(1));
  long result = 0;
  if (!cgi->RunUserJob("FormMail", &result)) {
    result = 0;
  }
  cgi->sock_putstring("</font>\n</body>\n</html>\n");
  if (result != 0 && next != nullptr && !IsConsoleTemplate(next) && IsLoginFreeTemplate(next)) {
    cgi->ShowProcess(next);
  }
}

}  // namespace

void CGI::MapAccount(const char *given) {
  CGI *cgi = this;
  cgi->ID = nullptr;
  if (given == nullptr || given[0] == '\0') {
    return;
  }
  safestrlcpy(cgi->loginid, given);
  std::string id = given;
  if (id.find('@') != std::string::npos && cgi->ReadHostData() == 1) {
    const char *v = cgi->VaddrGet(given);
    const std::string idp = v != nullptr ? v : given;
    const size_t at = idp.find('@');
    const std::string local = idp.substr(0, at == std::string::npos ? idp.size() : at).substr(0, 31);
    if (at == std::string::npos || at > 31 || IsMyDomain(idp.c_str() + at + 1)) {
      id = local;
    } else {
      id = idp;
    }
  }
  if (id.size() >= sizeof cgi->myid || !IsSafePathName(id.c_str(), id.size(), PATHNAME_ID)) {
    return;
  }
  // The account store keeps IDs in lower case: "Bob" is the account bob at every door.
  if (id.find('@') == std::string::npos) {
    for (char &c : id) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
  }
  safestrlcpy(cgi->myid, id.c_str());
  cgi->ID = cgi->myid;
}

void CGI::PrintNormalHTMLBody() {
  if (ipstr == nullptr || ipstr[0] == '\0' || IsDeny(ipstr)) {
    char msg[128];
    std::snprintf(msg, sizeof msg, "IP %.64s is blocked.\r\n", ipstr != nullptr ? ipstr : "");
    ErrorPage(msg);
    WriteLog(LOGFNw, 0, "HTTP(%s:%d): Denied IP is refused.\n", ipstr != nullptr ? ipstr : "", HTTPPORT);
    return;
  }
  std::string job = search("Job") != nullptr ? search("Job") : "";
  if (!job.empty() && search(job.c_str()) != nullptr) {
    job = search(job.c_str());
  }
  std::string localkey;
  const char *offered = search("LocalKey");
  if (job == "PopReadCMD" && offered != nullptr && std::strcmp(ipstr, "127.0.0.1") == 0 && LocalCommandKey(&localkey) &&
      SecretEquals(offered, localkey.c_str())) {
    // The list role's own periodic collection: this host and the server's own key.
    cmd_flag = 1;
    job = "PopRead";
  } else if (job.find("CMD") != std::string::npos && IsRemote(ipstr)) {
    // The key is compared only for a listed host, never in the address's slow-down; a host not
    // listed goes on as any browser, whatever key it sends.
    const bool slowed = LoginSlowedDown(ipstr) != 0;
    if (slowed || !RemoteKeyMatches(search("CMDKey"))) {
      WriteLog(LOGFNw, 0, "U(%s): Remote command refused: %s. (Job:%.40s)\n", ipstr,
               slowed ? "in the slow-down of the address" : "the key differs", job.c_str());
      if (!slowed) {
        PauseAfterFailedLogin(ipstr);
      }
      (void)ReturnCMD(0, 12, "Remote work denied");
      return;
    }
    LoginAttemptEnded(ipstr);
    cmd_flag = 1;
    job.resize(job.find("CMD"));
  }
  if (http.HTTP_HOST != nullptr && strncasecmp(http.HTTP_HOST, "m.", 2) == 0) {
    mobileflag = 1;
  }
  MapAccount(search("ID"));
  const char *next = search("Next");
  // The mail templates' own road to the compose Job; it changes things like any Job.
  const char *nnext = search("NNext");
  if (job.empty() && search("MailTemplate") != nullptr && nnext != nullptr &&
      std::strcmp(nnext, "khtmls/maillist.html") == 0) {
    job = "MailWrite";
  }
  if (job.empty() && next == nullptr) {
    if (std::strcmp(LoginCookieOf(this), "1") != 0) {
      ShowLoginPage();
      return;
    }
    if (ID == nullptr) {
      MapAccount(GetCookie("userID"));
    }
    next = "khtmls/index.html";
    if (ID == nullptr) {
      ShowLoginPage();
      return;
    }
  }
  if (strcasecmp(job.c_str(), "FormMail") == 0) {
    RunFormMail(this, next);
    return;
  }
  if (IsSignUpJob(job.c_str())) {
    RunSignUpJob(this, job.c_str(), next);
    return;
  }
  const char *board = search("Board");
  const bool hasboard = board != nullptr && board[0] != '\0';
  const char *session_var = search("session");
  const bool nologin = session_var != nullptr && strcasecmp(session_var, "No") == 0;
  // Guest pages and pages without login get the guest's right, whatever ID the request names.
  if (hasboard && next != nullptr && strncasecmp(next, "khtmls/guest", 12) == 0) {
    if (OpenRequestBoard(board, 0, BoardJobLocks(job.c_str()))) {
      RunBoardGuest(job.c_str(), next);
    }
    return;
  }
  if (nologin && IsRefusalConfirmTemplate(next)) {
    ShowRefusalConfirm(this, next);
    return;
  }
  if (nologin) {
    // Without a login no account's data is loaded: only the login-free pages (and a board's pages
    // with the guest's right) are shown, never a console page.
    if (next != nullptr && !IsUploadProgressTemplate(next) &&
        (IsConsoleTemplate(next) || (!hasboard && !IsLoginFreeTemplate(next)))) {
      WriteLog(LOGFNw, 0, "U(%s): Page without a login refused. (Next:%.64s)\n", ipstr, next);
      ErrorPage(LPS(163));
      return;
    }
    if (hasboard && !OpenRequestBoard(board, 0, 0)) {
      return;
    }
    if (next != nullptr) {
      ShowProcess(next);
    }
    ReleaseDispatchLocks();
    return;
  }
  if (strncasecmp(job.c_str(), "Root", 4) == 0) {
    if (const ConsoleDispatcher console = RegisteredConsoleDispatcher()) {
      (void)console(this, job.c_str(), next);
    } else {
      UnknownJobPage(job.c_str());
    }
    return;
  }
  if (next != nullptr && IsConsoleTemplate(next)) {
    WriteLog(LOGFNw, 0, "U(%s): Console page outside the console refused. (Next:%.64s)\n", ipstr, next);
    ErrorPage(LPS(163));
    return;
  }
  const bool login = strcasecmp(job.c_str(), "UserLogin") == 0;
  if (login && !cmd_flag && !CredentialsPosted()) {
    // A password in an address would stay in logs and histories: only the posted form counts.
    WriteLog(LOGFNw, 0, "U(%s): User login refused: not posted.\n", ipstr);
    ErrorPage(LPS(178));
    return;
  }
  if (login && LoginSlowedDown(ipstr)) {
    // The address is in its slow-down: refused as a wrong password, no password is compared.
    WriteLog(LOGFNw, 0, "U(%s): User login refused in the slow-down of the address.\n", ipstr);
    RefuseAsWrongPassword(this);
    return;
  }
  LoginAttempt attempt(login ? ipstr : nullptr);
  if (ID == nullptr) {
    if (cmd_flag) {
      (void)ReturnCMD(0, 2, "ID is invalid format");
    } else if (login) {
      WriteLog(LOGFNw, 0, "U(%s): User login failed: no such account.\n", ipstr);
      PauseAfterFailedLogin(ipstr);
      RefuseAsWrongPassword(this);
    } else {
      ErrorPage(LPS(163));
    }
    return;
  }
  cud = cud_ = cud0 = cud1 = cud2 = cud3 = cud4 = cud5 = cud6 = cud7 = cud8 = cud9 = cud6c = cud7c = 0;
  if (login || strcasecmp(job.c_str(), "UserLogout") == 0) {
    (void)UnlockUser(ID);
  }
  const bool view = !cmd_flag && !login && IsMailView(job, next, this);
  const int32_t locked = view ? (AccountExists(ID) ? 1 : -1) : LockUser(ID, 60);
  if (locked <= 0) {
    if (cmd_flag) {
      (void)ReturnCMD(0, 10, "User is locked");
    } else if (login && locked < 0) {
      // An unknown account fails like a wrong password: a login never tells which names exist.
      WriteLog(LOGFNw, 0, "U(%s): User login failed: no such account. (ID:%s)\n", ipstr, ID);
      PauseAfterFailedLogin(ipstr);
      RefuseAsWrongPassword(this);
    } else {
      ErrorPage(LPS(locked == 0 ? 164 : 180));
    }
    return;
  }
  userlock_flag = view ? 0 : 1;
  const int32_t rd = view ? ReadUserDataForView(ID) : ReadUserData(ID, 0, 0);
  if (rd < 0 || session == nullptr) {
    ReleaseDispatchLocks();
    if (cmd_flag) {
      (void)ReturnCMD(0, 11, "Cannot read user information");
    } else {
      ErrorPage(LPS(rd == -2 ? 135 : 186));
    }
    return;
  }
  if (!cmd_flag && session->State >= 1 && session->State <= 3) {
    ReleaseDispatchLocks();
    ErrorPage(LPS(164 + session->State));
    WriteLog(LOGFNw, 0, "U(%s): Invalid user login. (ID:%s state:%d)\n", ipstr, ID, session->State);
    return;
  }
  if (!cmd_flag && !login) {
    char ip[sizeof session->IP + 1] = {};
    if (mobileflag) {
      // A mobile session keeps the address of its login with its token.
      char token[WEB_TOKEN_CHARS + 1];
      char key[WEB_TOKEN_CHARS + 1];
      (void)ReadWebSession(ID, 1, token, key, ip, sizeof ip);
    } else {
      std::memcpy(ip, session->IP, sizeof session->IP);
    }
    if (Bound(rootsession.UseIP, session->MultiIP) && strcasecmp(ip, ipstr) != 0) {
      ReleaseDispatchLocks();
      ErrorPage(LPS(168));
      WriteLog(LOGFNw, 0, "U(%s): Invalid network session. (ID:%s clientIP:%s sessionIP:%s)\n", ipstr, ID, ipstr,
               ip);
      return;
    }
    if (Bound(rootsession.UseCookie, session->MultiCookie)) {
      char domain[sizeof session->Domain + 1] = {};
      std::memcpy(domain, session->Domain, sizeof session->Domain);
      const char *lc = LoginCookieOf(this);
      const char *uid = GetCookie("userID");
      if (std::strcmp(lc, "1") != 0 || uid == nullptr ||
          (strcasecmp(uid, ID) != 0 && strcasecmp(uid, loginid) != 0 && strcasecmp(uid, domain) != 0)) {
        ReleaseDispatchLocks();
        ErrorPage(LPS(173));
        WriteLog(LOGFNw, 0, "U(%s): Invalid cookie session. (ID:%s email:%s status:%s)\n", ipstr, ID, domain, lc);
        return;
      }
    }
    if (CheckWebSession(job.c_str()) != 0) {
      ReleaseDispatchLocks();
      return;
    }
    if (Bound(rootsession.UseCookie, session->MultiCookie)) {
      (void)SetCookie("userLogin", "1", WEB_COOKIE_ATTRIBUTES);
    }
  }
  // The board rights need a verified login: the user lock is held before the board lock.
  // The target of a copy; the list form sends its select with every button, a deletion's too.
  const char *dest = strcasecmp(job.c_str(), "NoteCopy") == 0 ? search("DestBoard") : nullptr;
  if (dest != nullptr && dest[0] != '\0' && !CheckTargetBoard(dest)) {
    return;
  }
  if (hasboard && !OpenRequestBoard(board, 1, BoardJobLocks(job.c_str()))) {
    return;
  }
  if (emlconv_flag) {
    return;
  }
  ViewSnapshot snap;
  if (view) {
    TakeSnapshot(*this, &snap);
  }
  long result = 1;
  if (!job.empty() && !RunUserJob(job.c_str(), &result)) {
    ReleaseDispatchLocks();
    if (cmd_flag) {
      WriteLog(LOGFNw, 0, "U(%s): Unknown remote Job. (ID:%s Job:%.40s)\n", ipstr, ID, job.c_str());
    }
    UnknownJobPage(job.c_str());
    return;
  }
  if (!TakeBackOwnData(this)) {
    ReleaseDispatchLocks();
    ErrorPage(LPS(186));
    return;
  }
  const char *fold = search("FoldIndex");
  if (valideuserdata && session != nullptr && search("FlushTrash") == nullptr && fold != nullptr &&
      std::strcmp(fold, "5") == 0 && next != nullptr && std::strcmp(next, "khtmls/maillist.html") == 0) {
    session->SpamFoldRefTime = gtime;
    cud1 = cud = 1;
  }
  if (result != 0 && next != nullptr && !cmd_flag) {
    ShowProcess(next);
  }
  (void)SaveChangedBoard();
  if (cud && ID != nullptr && OwnDataLoaded(this)) {
    if (view ? !WriteViewChanges(this, snap) : !WriteUserData(ID, 0)) {
      ErrorPage(LPS(170));
    }
    cud = cud_ = cud0 = cud1 = cud2 = cud3 = cud4 = cud5 = cud6 = cud7 = cud8 = cud9 = cud6c = cud7c = 0;
  }
  ReleaseDispatchLocks();
}
