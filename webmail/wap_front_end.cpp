// The small-phone front end: one request of the "wap." host, answered as a WML 1.1 deck of one
// card (flag 1) or as a small HTML page (flag 0). wapmain prints the frame around WAPPrintJob,
// which maps the account, takes its user lock, loads it, checks its state and, for every Job but
// the login, the session, then runs the Job. A login issues a session in the mobile slot (random
// token and form key, bound to the client address when the settings bind sessions); every later
// request must carry that token after the application name, so a link acts only for the account
// that logged in. The two sends need POST and the form key, run the compose flow with its output
// kept off the page, and have what it changed (the sent copy, the counters) written back. The
// HTML read page's inline images link to the web download of the mail's part (UserDownload with
// RN): the WAP host serves that one kind for the session's account, with the web download's checks.
//
// Error contract: failures end the page with the error line ("ID unknown", "ID locked", "ID
// invalid", "Password mismatch", "Job error"); a request without a valid session gets the login
// page. Refusals are logged, never with a password or a token.
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "access_lists.h"
#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "language_pack.h"
#include "log.h"
#include "login_delay.h"
#include "process.h"
#include "rootsession.h"
#include "wap_deck.h"
#include "web_login.h"
#include "wrappers.h"

namespace {

// A page number may not pass this, so that page + 1 stays a number.
constexpr int32_t kPageMax = 100000000;

const char *kPageHeadWml =
    "Content-type: text/vnd.wap.wml\n"
    "Content-Security-Policy: default-src 'none'\n\n"
    "<?xml version=\"1.0\" encoding=\"EUC-KR\" ?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
    "<wml>\n<card>\n";
// The HTML shows stored mail: no script may run, whatever the sanitiser let through.
const char *kPageHeadHtml =
    "Content-type: text/html;charset=EUC-KR\n"
    "Content-Security-Policy: default-src 'self'; script-src 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'self'; img-src * data:; style-src 'self' 'unsafe-inline'\n\n";

// A request number: absent 0; 1 when it is one from 0 to max, else 0.
int Number(const char *text, int32_t max, int32_t *out) {
  *out = 0;
  if (text == nullptr || text[0] == '\0') {
    return 1;
  }
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0 || v > max) {
    return 0;
  }
  *out = static_cast<int32_t>(v);
  return 1;
}

int Bound(int8_t setting, int8_t multi) { return setting == 1 || (setting == 2 && multi == 0); }

// The request's place in the account: Box a folder, Page a page, Mail a record of folder Box.
struct Place {
  int32_t box = 0;
  int32_t page = 0;
  int32_t mail = 0;
};

int FolderOk(const CGI *c, int32_t box) {
  return c->userdata.section200 != nullptr && box < c->userdata.section200head.AtomNum;
}

int MailOk(const CGI *c, const Place &p) {
  return c->userdata.section800 != nullptr && p.mail < c->userdata.section800head.AtomNum &&
         c->userdata.section800[p.mail].Directory == p.box + 1;
}

// Runs the compose flow with its progress lines and its error page kept off the page: they are
// written into the buffer and dropped, and nothing reaches the connection meanwhile.
long QuietCompose(CGI *c) {
  const std::string kept(c->swp_buff, sizeof c->swp_buff - static_cast<size_t>(c->swp_bl));
  const int32_t sock = c->sock;
  c->sock = -1;
  c->swp_sp = c->swp_buff;
  c->swp_bl = sizeof c->swp_buff;
  const long result = c->RealProcessMailWriteCore(0, -1);
  c->swp_sp = c->swp_buff;
  c->swp_bl = sizeof c->swp_buff;
  c->sock = sock;
  c->sock_putstr(kept.data(), static_cast<int32_t>(kept.size()));
  return result;
}

// 1 when the request carries the token of the account's mobile session (from the address the
// session is bound to); sets sessionauth and formkey. Else 0, logged.
int WapSessionValid(CGI *c) {
  char token[WEB_TOKEN_CHARS + 1] = {};
  char key[WEB_TOKEN_CHARS + 1] = {};
  char peer[64] = {};
  const int have = ReadWebSession(c->ID, 1, token, key, peer, sizeof peer);
  const char *offered = c->auth[0] != '\0' && std::strcmp(c->auth, "0") != 0 ? c->auth : nullptr;
  if (!have || offered == nullptr || !SecretEquals(offered, token)) {
    WriteLog(LOGFNw, 0, "U(%s): WAP request refused: session token %s. (ID:%s)\n", c->ipstr, c->ID,
             !have ? "none stored" : offered == nullptr ? "missing" : "differs");
    return 0;
  }
  if (Bound(rootsession.UseIP, c->session->MultiIP) && strcasecmp(peer, c->ipstr) != 0) {
    WriteLog(LOGFNw, 0, "U(%s): WAP request refused: another address than the login's. (ID:%s sessionIP:%s)\n",
             c->ipstr, c->ID, peer);
    return 0;
  }
  std::memcpy(c->sessionauth, token, sizeof token);
  std::memcpy(c->formkey, key, sizeof key);
  return 1;
}

// A changing Job: POST with the session's form key. 1, or 0 logged.
int WapSendAllowed(CGI *c, const char *job) {
  const char *method = c->http.REQUEST_METHOD != nullptr ? c->http.REQUEST_METHOD : "";
  if (strcasecmp(method, "POST") == 0 && SecretEquals(c->search(WEB_FORMKEY_FIELD), c->formkey)) {
    return 1;
  }
  WriteLog(LOGFNw, 0, "U(%s): WAP send refused without its form key. (ID:%s Job:%.40s method:%s)\n", c->ipstr, c->ID,
           job, method);
  return 0;
}

// The two sends: 1 when the compose flow stored or wrote the mail.
int WapSend(CGI *c, const char *job) {
  if (!WapSendAllowed(c, job)) {
    return 0;
  }
  // The compose form's Save field also sets the account's choice of a sent copy: a WAP form has
  // none, so the account's own choice stands. Decoded in place, it must outlive the request.
  static char keep[8];
  if (c->search("Save") == nullptr) {
    std::snprintf(keep, sizeof keep, "Save=%d", c->session->SaveOption == 1 ? 1 : 0);
    c->insert(keep);
  }
  const long result = QuietCompose(c);
  WriteLog(LOGFNw, 0, "U(%s): WAP mail %s. (ID:%s)\n", c->ipstr, result == 1 ? "sent" : "not sent", c->ID);
  return result == 1 ? 1 : 0;
}

// Runs the Job of a loaded, checked account. Bounds: Box a folder of the account, Page 0 to
// kPageMax, Mail a record of folder Box; anything else is "Job error".
void RunWapJob(CGI *c, int32_t flag, const std::string &job) {
  Place p;
  const bool numbers = Number(c->search("Box"), INT_MAX, &p.box) && Number(c->search("Page"), kPageMax, &p.page) &&
                       Number(c->search("Mail"), INT_MAX, &p.mail);
  const char *j = job.c_str();
  const bool inbox = numbers && FolderOk(c, p.box);
  if (strcasecmp(j, "WAPBoxList") == 0) {
    c->WAPBoxList(flag, c->ID);
  } else if (strcasecmp(j, "WAPMailList") == 0 && inbox) {
    c->WAPMailList(flag, c->ID, p.box, p.page);
  } else if (strcasecmp(j, "WAPMailRead") == 0 && inbox && MailOk(c, p)) {
    c->RealWAPMailRead(flag, c->ID, p.mail, p.box, p.page);
  } else if (strcasecmp(j, "WAPMailReplyPage") == 0 && inbox && MailOk(c, p)) {
    c->WAPMailReplyPage(flag, c->ID, p.mail, p.box, p.page);
  } else if (strcasecmp(j, "WAPMailWritePage") == 0) {
    c->WAPMailWritePage(flag, c->ID);
  } else if (strcasecmp(j, "WAPMailReply") == 0 && inbox) {
    c->WAPMailReply(flag, c->ID, p.box, p.page);
  } else if (strcasecmp(j, "WAPMailWrite") == 0) {
    c->WAPMailWrite(flag, c->ID);
  } else if (strcasecmp(j, "WAPLogout") == 0) {
    RemoveWebSession(c->ID, 1);
    c->session->MobileAuth[0] = '\0';
    c->cud1 = c->cud = 1;
    WriteLog(LOGFNw, 0, "U(%s): WAP logout. (ID:%s)\n", c->ipstr, c->ID);
    c->WAPLoginPage(flag);
  } else {
    WriteLog(LOGFNw, 0, "U(%s): WAP Job refused. (ID:%s Job:%.40s)\n", c->ipstr, c->ID, j);
    c->WAPErrorPage(flag, "Job error");
  }
}

int AddressAllowed(CGI *c) {
  if (c->ipstr == nullptr || c->ipstr[0] == '\0' || IsDeny(c->ipstr)) {
    WriteLog(LOGFNw, 0, "HTTP(%s:%d): Denied IP is refused.\n", c->ipstr != nullptr ? c->ipstr : "", HTTPPORT);
    return 0;
  }
  return 1;
}

// Locks, loads and checks the mapped account of the request. nullptr when it is ready (its lock
// held), else the error line with nothing held; a login's failures are logged and slowed down.
const char *OpenWapAccount(CGI *c, bool login) {
  // A login never tells which names exist: an unknown one fails like a wrong password.
  const char *unknown = login ? "Password mismatch" : "ID unknown";
  if (c->ID == nullptr) {
    if (login) {
      WriteLog(LOGFNw, 0, "U(%s): WAP login failed: no such account.\n", c->ipstr);
      PauseAfterFailedLogin(c->ipstr);
    }
    return unknown;
  }
  // A login does not break the lock of another request: the lock service frees a lock whose
  // holder has ended by itself, and a live holder may be writing the account.
  const int32_t locked = LockUser(c->ID, 60);
  if (locked != 1) {
    if (login && locked < 0) {
      WriteLog(LOGFNw, 0, "U(%s): WAP login failed: no such account. (ID:%s)\n", c->ipstr, c->ID);
      PauseAfterFailedLogin(c->ipstr);
    }
    return locked == 0 ? "ID locked" : unknown;
  }
  c->userlock_flag = 1;
  if (c->ReadUserData(c->ID, 0, 0) < 0 || c->session == nullptr) {
    c->ReleaseDispatchLocks();
    return unknown;
  }
  if (c->session->State >= 1 && c->session->State <= 3) {
    c->ReleaseDispatchLocks();
    WriteLog(LOGFNw, 0, "U(%s): Invalid user login. (ID:%s state:%d)\n", c->ipstr, c->ID, c->session->State);
    return "ID invalid";
  }
  c->cud = c->cud_ = c->cud0 = c->cud1 = c->cud2 = c->cud3 = c->cud4 = c->cud5 = c->cud6 = c->cud7 = c->cud8 =
      c->cud9 = c->cud6c = c->cud7c = 0;
  return nullptr;
}

// The read page's link to a part of the mail (an inline image): the download Job naming the
// reader's mail, and none of that Job's other kinds (board, web folder, archive).
bool IsMailPartLink(CGI *c) {
  const char *job = c->search("Job");
  return job != nullptr && strcasecmp(job, "UserDownload") == 0 && c->search("RN") != nullptr &&
         c->search("UD") != nullptr && c->search("path") == nullptr && c->search("OW") == nullptr &&
         c->search("cat") == nullptr;
}

// Sends that part for the session's own account; the download checks that the mail is in the
// account's index with the link's time. 1 when it answered; 0 when nothing was sent.
int SendWapMailPart(CGI *c) {
  if (!AddressAllowed(c)) {
    return 0;
  }
  c->MapAccount(c->search("ID"));
  if (OpenWapAccount(c, false) != nullptr) {
    return 0;
  }
  const int sent = WapSessionValid(c) && c->ProcessUserDownload() == 1 ? 1 : 0;
  c->cud = 0;
  c->ReleaseDispatchLocks();
  return sent;
}

}  // namespace

void CGI::wapmain(int32_t flag) {
  // A part refused falls through to the page, which answers "Job error" or the login.
  if (IsMailPartLink(this) && SendWapMailPart(this)) {
    return;
  }
  sock_putstring(flag ? kPageHeadWml : kPageHeadHtml);
  if (!flag) {
    sock_printf("<html lang=\"%s\">\n<head>\n<meta name=\"viewport\" content=\"width=device-width\">\n"
                "<title></title>\n</head>\n<body>\n",
                SPECLANGUAGE ? "en" : "ko");
  }
  WAPPrintJob(flag);
  sock_putstring(flag ? "</card>\n</wml>\n" : "</body>\n</html>\n");
  PrintHTMLTrailer();
}

void CGI::WAPLogin(int32_t flag, const char *id, const char *password) {
  if (rootsession.DenyWebmail == 1 || (rootsession.DenyWebmail == 2 && session->DenyWebmail != 0)) {
    WriteLog(LOGFNw, 0, "U(%s): WAP login refused: web mail denied. (ID:%s)\n", ipstr, id);
    WAPErrorPage(flag, "ID invalid");
    return;
  }
  char stored[sizeof session->Password + 1] = {};
  std::memcpy(stored, session->Password, sizeof session->Password);
  const bool wellformed = password != nullptr && password[0] != '\0' && std::strlen(password) <= 15;
  if (!wellformed || !SecretEquals(password, stored)) {
    WriteLog(LOGFNw, 0, "U(%s): WAP login password failed. (ID:%s)\n", ipstr, id);
    PauseAfterFailedLogin(ipstr);
    WAPErrorPage(flag, "Password mismatch");
    return;
  }
  char token[WEB_TOKEN_CHARS + 1];
  if (!MakeWebToken(token) || !MakeWebToken(formkey) || !WriteWebSession(id, 1, token, formkey, ipstr)) {
    WriteLog(LOGFNe, 0, "U(%s): No WAP session could be made. (ID:%s)\n", ipstr, id);
    WAPErrorPage(flag, "Job error");
    return;
  }
  safestrlcpy(sessionauth, token);
  std::snprintf(session->MobileAuth, sizeof session->MobileAuth, "%.11s", token);
  cud1 = cud = 1;
  WriteLog(LOGFNw, 0, "U(%s): WAP login. (ID:%s)\n", ipstr, id);
  WAPBoxList(flag, id);
}

void CGI::WAPMailReply(int32_t flag, const char *id, int32_t box, int32_t page) {
  if (!WapSend(this, "WAPMailReply")) {
    WAPErrorPage(flag, "Job error");
    return;
  }
  WAPMailList(flag, id, box, page);
}

void CGI::WAPMailWrite(int32_t flag, const char *id) {
  if (!WapSend(this, "WAPMailWrite")) {
    WAPErrorPage(flag, "Job error");
    return;
  }
  WAPBoxList(flag, id);
}

void CGI::WAPPrintJob(int32_t flag) {
  if (!AddressAllowed(this)) {
    WAPErrorPage(flag, "Job error");
    return;
  }
  std::string job = search("Job") != nullptr ? search("Job") : "";
  if (!job.empty() && search(job.c_str()) != nullptr) {
    job = search(job.c_str());
  }
  if (job.empty()) {
    WAPLoginPage(flag);
    return;
  }
  MapAccount(search("ID"));
  const bool login = strcasecmp(job.c_str(), "WAPLogin") == 0;
  if (login) {
    if (!CredentialsPosted()) {
      // A password in an address would stay in logs and histories: only the posted form counts.
      WriteLog(LOGFNw, 0, "U(%s): WAP login refused: not posted.\n", ipstr);
      WAPErrorPage(flag, LPS(178));
      return;
    }
    if (LoginSlowedDown(ipstr)) {
      WriteLog(LOGFNw, 0, "U(%s): WAP login refused in the slow-down of the address.\n", ipstr);
      WAPErrorPage(flag, "Password mismatch");
      return;
    }
  }
  LoginAttempt attempt(login ? ipstr : nullptr);
  if (const char *error = OpenWapAccount(this, login)) {
    WAPErrorPage(flag, error);
    return;
  }
  if (login) {
    WAPLogin(flag, ID, search("Password"));
  } else if (!WapSessionValid(this)) {
    WAPLoginPage(flag);
  } else {
    RunWapJob(this, flag, job);
  }
  if (cud && !WriteUserData(ID, 0)) {
    WriteLog(LOGFNe, 0, "U(%s): WAP request's changes not written. (ID:%s)\n", ipstr, ID);
  }
  cud = cud_ = cud0 = cud1 = cud2 = cud3 = cud4 = cud5 = cud6 = cud7 = cud8 = cud9 = cud6c = cud7c = 0;
  ReleaseDispatchLocks();
}
