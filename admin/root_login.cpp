// The administrator's login, logout and login form. Credentials come only from a POST's body (an
// address naming them is refused with a page that says so); the password is
// compared exactly and in constant time and is never logged. A login issues a new console session
// (cookie kConsoleCookie) bound to the TCP peer and binds the console to the address; a failed one
// is slowed per address and logged once. A login fails when the settings record cannot be written.
#include <strings.h>

#include <cstring>
#include <string>

#include "cgi.h"
#include "config.h"
#include "console_jobs.h"
#include "console_session.h"
#include "language_pack.h"
#include "log.h"
#include "login_delay.h"
#include "process.h"
#include "rootsession.h"
#include "settings_record.h"
#include "template_engine.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// A typed value as one log line may hold it: control bytes become '?', at most 63 characters.
std::string LogSafe(const char *s) {
  std::string out = std::string(Text(s)).substr(0, 63);
  for (char &c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      c = '?';
    }
  }
  return out;
}

}  // namespace

void CGI::PrintConsoleTokenField() {
  sock_printf("<input type=\"hidden\" name=\"%s\" value=\"%s\">\r\n", kConsoleTokenField, consoletoken.c_str());
}

void CGI::ShowRootLogin() {
  if (cmd_flag != 0) {
    return;
  }
  char id[TEMPLATE_ESCAPED_SIZE];
  EscapeTemplateValue(Text(GetCookie("rootID")), id, sizeof id);
  PrintCommonHTMLHead();
  sock_printf("<form method=\"post\" action=\"/%s\">\r\n", PGNAME);
  sock_putstring("<input type=\"hidden\" name=\"Job\" value=\"RootLogin\">\r\n"
                 "<input type=\"hidden\" name=\"Next\" value=\"khtmls/rootmain.html\">\r\n");
  sock_printf("<table class=\"console\">\r\n<tr><th>%s</th><td><input type=\"text\" name=\"ID\" maxlength=\"15\" "
              "value=\"%s\"></td></tr>\r\n",
              SPECLANGUAGE ? "ID" : "\xbe\xc6\xc0\xcc\xb5\xf0", id);
  sock_printf("<tr><th>%s</th><td><input type=\"password\" name=\"Password\" maxlength=\"15\"></td></tr>\r\n",
              SPECLANGUAGE ? "Password" : "\xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3");
  sock_printf("</table>\r\n<input type=\"submit\" value=\"%s\">\r\n</form>\r\n",
              SPECLANGUAGE ? "Log in" : "\xb7\xce\xb1\xd7\xc0\xce");
  PrintCommonHTMLTail();
}

long CGI::ProcessRootLogin() {
  if (FindQueryVariable(&sd, "ID") != nullptr || FindQueryVariable(&sd, "Password") != nullptr) {
    // A password in an address would stay in logs and histories: only the posted form counts.
    WriteLog(LOGFNw, 0, "R(%s): Root login refused: not posted.\n", Text(ipstr));
    ErrorPage(LPS(178));
    return 0;
  }
  if (!CredentialsPosted()) {
    ShowRootLogin();
    return 0;
  }
  const char *id = ID != nullptr ? ID : search("ID");
  (void)SetCookie("rootID", Text(id), "; path=/; SameSite=Strict");
  const char *ip = Text(ipstr);
  // In the address's slow-down no password is compared; an unknown ID fails like a wrong password.
  if (LoginSlowedDown(ip)) {
    WriteLog(LOGFNw, 0, "R(%s): Root login refused in the slow-down of the address.\n", ip);
    ErrorPage(LPS(182));
    return 0;
  }
  LoginAttempt attempt(ip);
  if (id == nullptr || id[0] == '\0' || strcasecmp(id, rootsession.ID) != 0) {
    WriteLog(LOGFNw, 0, "R(%s): Root login ID failed. (ID:%s)\n", ip, LogSafe(id).c_str());
    PauseAfterFailedLogin(ip);
    ErrorPage(LPS(182));
    return 0;
  }
  // An empty stored password (none drawn yet) opens nothing.
  if (rootsession.Password[0] == '\0' || !ConsoleSecretEqual(search("Password"), rootsession.Password)) {
    WriteLog(LOGFNw, 0, "R(%s): Root login Password failed. (ID:%s)\n", ip, LogSafe(id).c_str());
    PauseAfterFailedLogin(ip);
    ErrorPage(LPS(182));
    return 0;
  }
  ConsoleSession s;
  if (!ConsoleSessionCreate(ip, gtime, &s)) {
    WriteLog(LOGFNw, 0, "R(%s): Root login failed: no console session could be made.\n", ip);
    ErrorPage(LPS(162));
    return 0;
  }
  char before[sizeof rootsession.IP];
  std::memcpy(before, rootsession.IP, sizeof before);
  safestrlcpy(rootsession.IP, ip);
  if (!WriteRootData()) {
    std::memcpy(rootsession.IP, before, sizeof before);
    ConsoleSessionRemove(s.id.c_str());
    WriteLog(LOGFNw, 0, "R(%s): Root login failed: the settings could not be saved.\n", ip);
    ErrorPage(LPS(162));
    return 0;
  }
  cud = 0;
  (void)SetCookie(kConsoleCookie, s.id.c_str(), kConsoleCookieAttributes);
  consoletoken = s.token;
  WriteLog(LOGFNw, 0, "R(%s): Root login.\n", ip);
  if (ConsolePasswordChangeDue()) {
    // The built-in or drawn password opens nothing but the page that replaces it.
    ShowRootModifyID();
    return 0;
  }
  consolehome = 1;
  return 1;
}

long CGI::ProcessRootLogout() {
  if (rootsession.IP[0] != '\0') {
    rootsession.IP[0] = '\0';
    cud = 1;
  }
  MakeTempSystemEnv(-1);
  ConsoleSessionRemove(GetCookie(kConsoleCookie));
  (void)SetCookie(kConsoleCookie, "", kConsoleCookieAttributes);
  consoletoken.clear();
  WriteLog(LOGFNw, 0, "R(%s): Root logout.\n", Text(ipstr));
  return 1;
}
