// The console's bulk deletion (Job RootUserListDelete): every checked account is deleted with every
// file of it, one progress line per account and a closing line. An account whose lock is not
// granted, or whose data cannot be read, is skipped with nothing removed; an unusable ID is
// skipped without being looked at.
#include <cstring>
#include <string>

#include "account_list.h"
#include "account_removal.h"
#include "cgi.h"
#include "config.h"
#include "log.h"
#include "template_engine.h"
#include "wrappers.h"

long CGI::ProcessRootUserListDelete() {
  PrintBriefHTMLHead();
  int32_t tried = 0;
  int32_t deleted = 0;
  for (const std::string &given : ChosenAccounts(this, false)) {
    char shown[TEMPLATE_ESCAPED_SIZE];
    sock_printf("%s ", EscapeTemplateValue(given.substr(0, 64).c_str(), shown, sizeof shown));
    tried += 1;
    char id[ACCOUNT_ID_MAX + 2] = {};
    if (given.size() > ACCOUNT_ID_MAX || !safestrlcpy(id, given.c_str()) || !AccountIdAcceptable(id)) {
      sock_putstring("skip - invalid ID<br>\r\n");
      continue;
    }
    switch (RemoveAccount(id, 1)) {
      case ACCOUNT_REMOVED:
        deleted += 1;
        sock_putstring("deleted<br>\r\n");
        break;
      case ACCOUNT_LOCKED:
        sock_putstring("skip - lock error<br>\r\n");
        break;
      default:
        sock_putstring("skip - read error<br>\r\n");
        break;
    }
  }
  sock_printf("List delete %d/%d IDs END<br>\r\n", deleted, tried);
  WriteLog(LOGFNw, 0, "R(%s): Delete users. (%d/%d)\n", ipstr != nullptr ? ipstr : "", deleted, tried);
  return 1;
}
