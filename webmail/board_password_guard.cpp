// Guest passwords of the boards under the login slow-down (board_password_guard.h).
#include "board_password_guard.h"

#include "board_rules.h"
#include "cgi.h"
#include "config.h"
#include "log.h"
#include "login_delay.h"

int GuardedBoardPassword(CGI *c, const char *typed, const char *stored, const char *what) {
  const char *ip = c->ipstr != nullptr ? c->ipstr : "";
  const char *board = c->boardname != nullptr ? c->boardname : "";
  // Checked before the compare, so during the slow-down even the right password gets the same 0 as
  // a wrong one.
  if (LoginSlowedDown(ip)) {
    WriteLog(LOGFNw, 0, "U(%s): Board %s password refused in the slow-down of the address. (board:%s)\n", ip, what,
             board);
    return 0;
  }
  // Lives until the function returns, so after a failed compare it still exists through the log
  // line and the pause.
  LoginAttempt attempt(ip);
  if (BoardPasswordMatches(typed, stored)) {
    return 1;
  }
  WriteLog(LOGFNw, 0, "U(%s): Board %s password failed. (board:%s)\n", ip, what, board);
  PauseAfterFailedLogin(ip);
  return 0;
}
