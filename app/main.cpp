// The composition root: the one place that names the engines, the queue runner, FREE's sweep, the
// Job tables and the web hooks of every folder and registers them before any role starts; then
// the switch on the command line selects what this process runs. Folders below know each other
// only through these registrations (engines.h, job_tables.h).
#include "administrator_account.h"
#include "cgi.h"
#include "console_jobs.h"
#include "console_session.h"
#include "defs.h"
#include "engines.h"
#include "group_jobs.h"
#include "group_tree_viewer.h"
#include "httpserver.h"
#include "imap_server.h"
#include "job_tables.h"
#include "outbound.h"
#include "pop3_server.h"
#include "process.h"
#include "role_start.h"
#include "send_check.h"
#include "send_handover.h"
#include "smtp_session.h"
#include "upload_gate.h"
#include "webmail_jobs.h"
#include "zombie_sweep.h"

#include <cstdlib>

namespace {

void QueueReadCheckNotice(CGI *cgi, const char *sendmail, const char *recvmail, const char *subject, int32_t sector) {
  cgi->RealWriteCheckMail(sendmail, recvmail, subject, sector);
}

void HandOverComposedMail(CGI *cgi) {
  cgi->MakeRealSendFile(&cgi->smd);
  cgi->StartPendingRelayCheck();
}

void ServeWap(CGI *cgi, int wml) { cgi->wapmain(wml); }

// Every registration succeeds unless a fixed table is too small, which is our own bug.
void RegisterAll() {
  const int engines = RegisterEngine(SERVICE_SMTP, RealSMTPCore) & RegisterEngine(SERVICE_POP3, RealPOP3Core) &
                      RegisterEngine(SERVICE_IMAP, RealIMAPCore) & RegisterEngine(SERVICE_WEB, RealCGICore);
  const int jobs = RegisterUserJobs(WebmailUserJobs()) & RegisterUserJobs(GroupUserJobs()) &
                   RegisterRootJobs(ConsoleJobs());
  const int macros = RegisterMacro("GroupList", GroupListMacro) &
                     RegisterMacro("UserGroupListMobile", UserGroupListMobileMacro) &
                     RegisterMacro("UserGroupList", UserGroupListMacro) &
                     RegisterMacro("SendCheckPrepare", SendCheckPrepareMacro) &
                     RegisterMacro("SendCheckMailing", SendCheckMailingMacro) &
                     RegisterMacro("SendCheckNew", SendCheckNewMacro) & RegisterMacro("SendCheck", SendCheckMacro);
  if (!engines || !jobs || !macros) {
    abort();
  }
  queue_runner_engine = SendMail;
  RegisterZombieSweep(SweepServerZombieFiles);
  RegisterAdministratorAccountMaker(MakeMissingAdministratorAccount);
  RegisterConsoleDispatcher(DispatchConsoleJob);
  RegisterReadCheckNotice(QueueReadCheckNotice);
  upload_console_session = ConsoleSessionValidNow;
  composed_mail_handover = HandOverComposedMail;
  wap_front_end = ServeWap;
  RegisterKeptMailHandover(HandOverKeptMail);
  RegisterKeptRequestServer(ServeKeptRequest, ForgetStaticFiles);
}

}  // namespace

int main(int argc, char **argv) {
  RegisterAll();
  return RunProcess(argc, argv);
}
