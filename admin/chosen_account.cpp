/*
 * Shows a posted account ID, checks it and loads the account under its lock. The name is printed
 * before any check, so an error message follows the name it concerns.
 */
#include "chosen_account.h"

#include "account_edit.h"
#include "account_list.h"
#include "account_removal.h"
#include "cgi.h"
#include "control_client.h"
#include "text_utils.h"
#include "wrappers.h"

bool LoadChosenAccount(CGI *cgi, const std::string &given, char *id, size_t idsize) {
  cgi->sock_printf("%s ", HtmlEscape(given.substr(0, 64)).c_str());
  if (given.size() > ACCOUNT_ID_MAX || given.size() >= idsize || given.find('\0') != std::string::npos ||
      !AccountIdAcceptable(given.c_str())) {
    cgi->sock_putstring("read error<br>\r\n");
    return false;
  }
  given.copy(id, given.size());
  id[given.size()] = '\0';
  makelo(id);
  if (LockUser(id, g_account_lock_tries) < 1) {
    cgi->sock_putstring("lock error<br>\r\n");
    return false;
  }
  cgi->userlock_flag = 1;
  const bool loaded = cgi->ReadUserData(id, 0, 0) == 0 && cgi->session != nullptr;
  // Released before the result is looked at, so a failed read gives up the lock too; the flag is
  // cleared only when UnlockUser returns 0.
  if (UnlockUser(id) == 0) {
    cgi->userlock_flag = 0;
  }
  if (!loaded) {
    cgi->FreeUserData();
    cgi->sock_putstring("read error<br>\r\n");
    return false;
  }
  return true;
}
