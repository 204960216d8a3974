// The administrator's ID and password change. ID and password always change together; the new
// password is typed twice and both must be the same exactly (the login compares exactly). Values
// longer than the record holds are refused rather than cut, so the stored password is the typed one.
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cgi.h"
#include "config.h"
#include "console_jobs.h"
#include "console_password.h"
#include "console_session.h"
#include "language_pack.h"
#include "log.h"
#include "process.h"
#include "rootsession.h"
#include "template_engine.h"
#include "wrappers.h"

namespace {

// Why the console asks for its own password first (language pack).
constexpr int32_t kLpsFirstPassword = 398;

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// 0 when value is longer than the field (the field error page, or code 1 in remote mode, is sent).
bool FitsField(CGI *cgi, const char *value, const char *name, size_t size) {
  if (std::strlen(value) < size) {
    return true;
  }
  if (cgi->cmd_flag != 0) {
    (void)cgi->ReturnCMD(0, 1, "Valid parameter requested");
  } else {
    cgi->ReadVarErr(value, name, 1, static_cast<long>(size - 1));
  }
  return false;
}

}  // namespace

void CGI::ShowRootModifyID(const char *saved) {
  if (cmd_flag != 0) {
    return;
  }
  char id[TEMPLATE_ESCAPED_SIZE];
  EscapeTemplateValue(rootsession.ID, id, sizeof id);
  PrintCommonHTMLHead();
  PrintSavedLine(saved);
  if (ConsolePasswordChangeDue()) {
    // Why this page stands before every other one.
    sock_printf("<p class=\"saved\" id=\"firstpassword\">%s</p>\r\n", LPS(kLpsFirstPassword));
  }
  sock_printf("<form method=\"post\" action=\"/%s\">\r\n", PGNAME);
  sock_putstring("<input type=\"hidden\" name=\"Job\" value=\"RootModifyID\">\r\n"
                 "<input type=\"hidden\" name=\"OK\" value=\"Save\">\r\n");
  PrintConsoleTokenField();
  sock_printf("<table class=\"console\">\r\n<tr><th>%s</th><td><input type=\"text\" name=\"NewID\" maxlength=\"15\" "
              "value=\"%s\"></td></tr>\r\n",
              "ID", id);
  sock_printf("<tr><th>%s</th><td><input type=\"password\" name=\"NewPassword1\" maxlength=\"15\"></td></tr>\r\n",
              SPECLANGUAGE ? "Password" : "\xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3");
  sock_printf("<tr><th>%s</th><td><input type=\"password\" name=\"NewPassword2\" maxlength=\"15\"></td></tr>\r\n",
              SPECLANGUAGE ? "Confirmative password" : "\xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3 \xc8\xae\xc0\xce");
  sock_printf("</table>\r\n<input type=\"submit\" value=\"%s\">\r\n</form>\r\n", SPECLANGUAGE ? "Save" : "\xc0\xfa\xc0\xe5");
  // The help opens and closes with the console's page script, which defines helpview and helpclose.
  sock_printf("<script type=\"text/javascript\" src=\"%s/images/rootaccount.js\"></script>\r\n", IMGHOST);
  sock_printf("<p><a href=\"javascript:helpview()\">?</a></p>\r\n<div id=\"help_print\" style=\"display:none\">"
              "<p>%s</p><p>%s</p><a href=\"javascript:helpclose()\">x</a></div>\r\n",
              SPECLANGUAGE ? "Admin ID is used for admin login. Account of same ID is allowed."
                           : "\xb0\xfc\xb8\xae\xc0\xda \xbe\xc6\xc0\xcc\xb5\xf0\xb4\xc2 \xb0\xfc\xb8\xae\xc0\xda \xb7\xce\xb1\xd7\xc0\xce\xbf\xa1 \xbb\xe7\xbf\xeb\xb5\xcb\xb4\xcf\xb4\xd9. \xb0\xb0\xc0\xba \xbe\xc6\xc0\xcc\xb5\xf0\xc0\xc7 \xb0\xe8\xc1\xa4\xb5\xb5 \xc7\xe3\xbf\xeb\xb5\xcb\xb4\xcf\xb4\xd9.",
              SPECLANGUAGE ? "The ID and password can be all modified." : "\xbe\xc6\xc0\xcc\xb5\xf0\xbf\xcd \xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3\xb8\xa6 \xb8\xf0\xb5\xce \xb9\xd9\xb2\xdc \xbc\xf6 \xc0\xd6\xbd\xc0\xb4\xcf\xb4\xd9.");
  sock_printf("<form method=\"post\" action=\"/%s\"><input type=\"hidden\" name=\"Job\" value=\"RootLogout\">"
              "<input type=\"hidden\" name=\"Next\" value=\"khtmls/rootlogin.html\">\r\n",
              PGNAME);
  PrintConsoleTokenField();
  sock_printf("<input type=\"submit\" value=\"%s\"></form>\r\n", SPECLANGUAGE ? "Log out" : "\xb7\xce\xb1\xd7\xbe\xc6\xbf\xf4");
  PrintCommonHTMLTail();
}

long CGI::ProcessRootModifyID() {
  if (search("OK") == nullptr) {
    ShowRootModifyID();
    return 1;
  }
  const char *newid = search("NewID");
  if (newid == nullptr) {
    ErrorPage(LPS(183));
    return 0;
  }
  const char *p1 = search("NewPassword1");
  const char *p2 = search("NewPassword2");
  if (p1 == nullptr || p2 == nullptr || p1[0] == '\0' || !ConsoleSecretEqual(p1, p2)) {
    ErrorPage(LPS(184));
    return 0;
  }
  if (!FitsField(this, newid, "ID", sizeof rootsession.ID) ||
      !FitsField(this, p1, "Password", sizeof rootsession.Password)) {
    return 0;
  }
  safestrlcpy(rootsession.ID, newid);
  safestrlcpy(rootsession.Password, p1);
  (void)unlink(kConsolePasswordDrawn);  // the drawn password is no longer in force
  if (!WriteRootData()) {
    ErrorPage(LPS(162));
    return 0;
  }
  cud = 0;
  consolehome = ConsolePasswordChangeDue() ? 0 : 1;
  ShowRootModifyID(LPS(270));
  WriteLog(LOGFNw, 0, "R(%s): Root ID/Password changed. (ID:%s)\n", Text(ipstr), rootsession.ID);
  return 1;
}
