// Entry point of every role: the switch on the command line selects what this process runs.
// The protocol engines of the other folders are registered here, before any role starts.
#include "defs.h"
#include "engines.h"
#include "httpserver.h"
#include "imap_server.h"
#include "pop3_server.h"
#include "role_start.h"
#include "smtp_session.h"

int main(int argc, char **argv) {
  (void)RegisterEngine(SERVICE_SMTP, RealSMTPCore);
  (void)RegisterEngine(SERVICE_POP3, RealPOP3Core);
  (void)RegisterEngine(SERVICE_IMAP, RealIMAPCore);
  (void)RegisterEngine(SERVICE_WEB, RealCGICore);
  return RunProcess(argc, argv);
}
