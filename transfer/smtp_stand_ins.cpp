// First forms of the SMTP session's steps that later work fills in: the client and sender
// checks, AUTH and the relay-mailing hand-over. Each keeps the
// session working without the step: checks let mail through, AUTH is answered as not supported
// (nobody is ever authenticated), the relay spool stays in TEMPDIR send/ for the queue.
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

long CGI::SmtpAdmitClient(CLIENTDATA *cd) {
  (void)cd;
  return 1;
}

long CGI::SmtpCheckMailFrom(CLIENTDATA *cd) {
  (void)cd;
  return 1;
}

long CGI::SmtpCheckEndOfData(CLIENTDATA *cd, EMAILPARSESTRUCT *eps) {
  (void)cd;
  (void)eps;
  return 1;
}

long CGI::SmtpAuthCommand(CLIENTDATA *cd, char *args) {
  (void)args;
  SmtpReply(cd, "502 Error. Authrization is not supported.\r\n");
  return 1;
}

long CGI::SmtpAuthContinue(CLIENTDATA *cd) {
  cd->authstep = SMTP_AUTH_NONE;
  return 1;
}

long CGI::SmtpMailAuthRule(CLIENTDATA *cd, long *result) {
  (void)cd;
  (void)result;
  return 1;
}

long CGI::SmtpDataAuthRule(CLIENTDATA *cd, long *result) {
  (void)cd;
  (void)result;
  return 1;
}

long CGI::SmtpAccountStoresSelf(CLIENTDATA *cd) {
  (void)cd;
  return 0;
}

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
