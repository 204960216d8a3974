// First form of the SMTP session's relay-mailing hand-over, which later work fills in. Until then a
// mail that relay mailing would take is refused with a temporary error and nothing of it stays: the
// client keeps it, instead of our answering 250 for a mail that nothing would send.
#include "cgi.h"
#include "clientdata.h"
#include "config.h"
#include "defs.h"
#include "log.h"
#include "smtp_session.h"

void CGI::SmtpRelayMailingHandOver(CLIENTDATA *cd) {
  WriteLog(LOGFNs, 0, "S: Relay mailing is not built yet; the mail is refused for now. (fn:%d)\n",
           cd->fnoutsector[cd->multicount]);
  SmtpDropTransaction(cd, 0);
  cd->step = SMTP_STEP_READY;
  SmtpReply(cd, "451 Error. File handle not assigned. Try again.\r\n");
}
