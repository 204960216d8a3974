// Cancel and retry of a sent mail (see send_check_actions.h).
#include "send_check_actions.h"

#include <strings.h>

#include "cgi.h"
#include "config.h"
#include "log.h"
#include "web_login.h"

namespace {

// A change needs a POST with the session's form key.
bool MayChange(CGI *c) {
  const char *method = c->http.REQUEST_METHOD != nullptr ? c->http.REQUEST_METHOD : "";
  return strcasecmp(method, "POST") == 0 && SecretEquals(c->search(WEB_FORMKEY_FIELD), c->formkey);
}

}  // namespace

SendCheckActions::SendCheckActions(CGI *cgi, SendCheckForm form, const SendCheckRequest &req, int32_t own,
                                   const char *body, const char *head)
    : cgi_(cgi), form_(form), req_(req), own_(own), body_(body), head_(head) {
  const bool wanted = (req.cancel && form != SENDCHECK_MAILING) ||
                      (req.retry && (form == SENDCHECK_PREPARE || form == SENDCHECK_NEW));
  if (!wanted) {
    return;
  }
  if (!MayChange(cgi)) {
    WriteLog(LOGFNw, 0, "U(%s): Change refused without its form key. (ID:%s Job:SendCheck method:%s)\n", cgi->ipstr,
             cgi->ID, cgi->http.REQUEST_METHOD != nullptr ? cgi->http.REQUEST_METHOD : "");
    return;
  }
  // Cancel and retry of sent mail are not kept by this server yet: the page only shows the states.
}

SendCheckHooks SendCheckActions::Hooks(FILE *) { return SendCheckHooks(); }

void SendCheckActions::Finish() {}
