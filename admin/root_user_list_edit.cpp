// The console's bulk account editor (Job RootUserListEdit), in this version for the account state
// only: without OK it shows the state row for the chosen accounts, with OK and SelState it sets the
// state of each chosen account under its lock (one progress line per account). A request that
// selects any other setting is refused before an account is touched, since those settings are not
// applied by this version.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "account_list.h"
#include "account_removal.h"
#include "cgi.h"
#include "config.h"
#include "language_pack.h"
#include "log.h"
#include "process.h"
#include "template_engine.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

// The first selector other than SelState, or null.
const char *OtherSelector(CGI *cgi) {
  for (int32_t slot = 0;; slot += 2) {
    const char *name = cgi->searchN(slot);
    if (name == nullptr) {
      return nullptr;
    }
    if (strncasecmp(name, "Sel", 3) == 0 && strcasecmp(name, "SelState") != 0 && strcasecmp(name, "SelAcc") != 0) {
      return name;
    }
  }
}

void ShowStateEditor(CGI *cgi) {
  cgi->PrintCommonHTMLHead();
  cgi->sock_printf("<img src=\"%s/images/rootheadtitle02x01x01.gif\">\r\n", IMGHOST);
  cgi->sock_printf("<form name=\"form_acc\" method=\"post\" action=\"/%s\">\r\n"
                   "<input type=\"hidden\" name=\"Job\" value=\"RootUserListEdit\">\r\n"
                   "<input type=\"hidden\" name=\"OK\" value=\"Save\">\r\n",
                   PGNAME);
  cgi->PrintConsoleTokenField();
  if (cgi->search("AllAcc") != nullptr) {
    cgi->sock_putstring("<input type=\"hidden\" name=\"AllAcc\" value=\"1\">\r\n");
  } else {
    for (const std::string &id : ChosenAccounts(cgi, false)) {
      if (AccountIdAcceptable(id.c_str())) {
        cgi->sock_printf("<input type=\"hidden\" name=\"Check%s\" value=\"1\">\r\n", id.c_str());
      }
    }
  }
  cgi->sock_printf("<table class=\"console\">\r\n<tr><td><input type=\"checkbox\" name=\"SelState\"></td><td>%s</td>"
                   "<td><select name=\"state\">",
                   SPECLANGUAGE ? "State" : "\xbb\xf3\xc5\xc2");
  for (int s = 0; s <= 3; ++s) {
    char label[TEMPLATE_ESCAPED_SIZE];
    cgi->sock_printf("<option value=\"%d\">%s</option>", s, EscapeTemplateValue(LPS(411 + s), label, sizeof label));
  }
  cgi->sock_printf("</select></td></tr>\r\n</table>\r\n<p>%s</p>\r\n<input type=\"submit\" value=\"%s\">\r\n</form>\r\n",
                   SPECLANGUAGE ? "This version changes the state only."
                                : "\xc0\xcc \xb9\xf6\xc0\xfc\xbf\xa1\xbc\xad\xb4\xc2 \xbb\xf3\xc5\xc2\xb8\xb8 "
                                  "\xb9\xd9\xb2\xdc \xbc\xf6 \xc0\xd6\xbd\xc0\xb4\xcf\xb4\xd9.",
                   SPECLANGUAGE ? "Save" : "\xc0\xfa\xc0\xe5");
  cgi->PrintCommonHTMLTail();
}

}  // namespace

long CGI::ProcessRootUserListEdit() {
  if (search("OK") == nullptr) {
    if (cmd_flag == 0) {
      ShowStateEditor(this);
    }
    return 1;
  }
  if (const char *other = OtherSelector(this)) {
    WriteLog(LOGFNw, 0, "R(%s): Bulk edit refused: %.40s is not available in this version.\n", Text(ipstr), other);
    if (cmd_flag != 0) {
      return ReturnCMD(0, 1, "Valid parameter requested");
    }
    ErrorPage(LPS(177));
    return 0;
  }
  const bool setstate = search("SelState") != nullptr;
  long state = 0;
  if (setstate) {
    const char *v = Text(search("State"));
    if (std::strlen(v) > 15) {
      if (cmd_flag != 0) {
        return ReturnCMD(0, 1, "Valid parameter requested");
      }
      ReadVarErr(v, "State", 0, 15);
      return 0;
    }
    state = ClampedDecimal(v);
  }
  PrintBriefHTMLHead();
  int32_t tried = 0;
  int32_t changed = 0;
  // Without a selected setting there is nothing to apply, and nothing is reported as changed.
  const std::vector<std::string> ids = setstate ? ChosenAccounts(this, true) : std::vector<std::string>();
  for (const std::string &given : ids) {
    tried += 1;
    char id[ACCOUNT_ID_MAX + 2] = {};
    long ok = 0;
    if (given.size() > ACCOUNT_ID_MAX || !safestrlcpy(id, given.c_str())) {
      char shown[TEMPLATE_ESCAPED_SIZE];
      sock_putstring(EscapeTemplateValue(given.substr(0, 64).c_str(), shown, sizeof shown));
    } else {
      ok = WorkRootUserState(id, state);  // prints the ID first
    }
    changed += ok != 0 ? 1 : 0;
    sock_putstring(ok != 0 ? " modify<br>\r\n" : " <b>ERROR</b><br>\r\n");
  }
  sock_printf("List modify %d/%d IDs END<br>\r\n", changed, tried);
  return 1;
}
