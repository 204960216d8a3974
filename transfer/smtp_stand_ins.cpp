// First form of the SMTP session's relay-mailing hand-over that later work fills in: it keeps the
// relay spool in TEMPDIR send/ for the queue.
#include <cstring>

#include "cgi.h"
#include "clientdata.h"
#include "log.h"
#include "config.h"
#include "queue_heads.h"
#include "rootsession.h"
#include "smtp_session.h"
#include "sockets.h"
#include "wrappers.h"

void CGI::SmtpRelayMailingHandOver(CLIENTDATA *cd) {
  const int32_t slot = cd->multicount;
  if (cd->realfp_head != nullptr) {
    safefclose(cd->realfp_head);
    cd->realfp_head = nullptr;
  }
  if (cd->realfp != nullptr) {
    safefclose(cd->realfp);
    cd->realfp = nullptr;
  }
  if (cd->realfpout_head == nullptr) {
    return;
  }
  const std::string trailers = HeadNumberLine(SmtpFirstTryDigit()) + HeadSubjectLine('R', cd->subject);
  (void)simplefwrite(cd->realfpout_head, trailers.data(), trailers.size());
  safefclose(cd->realfpout_head);
  cd->realfpout_head = nullptr;
  if (cd->realfpout != nullptr) {
    safefclose(cd->realfpout);
    cd->realfpout = nullptr;
  }
  WriteLog(LOGFNs, 0, "S: Relay mailing is not built yet; the relay spool stays. (fn:%d)\n", cd->fnoutsector[slot]);
}
