// The start checks every role runs once its ports are bound, and the release at its end.
// A failure of the main role's lock tables or of FREE's start makes the role end (result 0).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "web_login.h"
#include "access_lists.h"
#include "config.h"
#include "console_password.h"
#include "defs.h"
#include "engines.h"
#include "log.h"
#include "mailserver.h"
#include "process.h"
#include "rootsession.h"
#include "sockets.h"

namespace {

void StartReport() {
  WriteLog(LOGFNw, 0, "Mailserver: Start SMTP server [version %s]\n", KELVVERSIONSTR);
  WriteLog(LOGFNw, 0, "Mailserver: DOMAIN   : %s\n", rootsession.DOMAINNAME);
  WriteLog(LOGFNw, 0, "Mailserver: E-mail   : %s@%s\n", rootsession.EMAILID, rootsession.DOMAINNAME);
  const int dns1 = GetIPbyDomain(DNS1) != kNoAddress;
  const int dns2 = GetIPbyDomain(DNS2) != kNoAddress;
  if (!dns1 && !dns2) {
    WriteLog(LOGFNe, 0, "Mailserver: Start fail - DNS not found\n");
    std::printf("*** Start fail: DNS not found\n");
  } else {
    if (dns1) {
      WriteLog(LOGFNw, 0, "Mailserver: DNS1 OK\n");
    }
    if (dns2) {
      WriteLog(LOGFNw, 0, "Mailserver: DNS2 OK\n");
    }
  }
  if (RELAYCHECK && !RELAYMAILING) {
    WriteLog(LOGFNw, 0, RELAYPARSE ? "Mailserver: Relay check mode with parsing\n"
                                   : "Mailserver: Relay check mode without parsing\n");
  } else if (RELAYMAILING && !RELAYCHECK) {
    WriteLog(LOGFNw, 0, RELAYPARSE ? "Mailserver: Relay mailing mode with parsing\n"
                                   : "Mailserver: Relay mailing mode without parsing\n");
  }
}

// A key the start does not read is a mistake the administrator should hear of: a settings
// field written here above all, which the console's settings page sets instead.
void ReportUnknownKeys() {
  std::vector<int> settings;
  const std::vector<std::string> names = UnknownStartupKeys(config, &settings);
  for (size_t i = 0; i < names.size(); ++i) {
    const char *what = settings[i] ? " (a field of the server settings: set it in the console)" : "";
    WriteLog(LOGFNe, 0, "Mailserver: %s is not a kelv.cfg key%s; its line is ignored.\n", names[i].c_str(), what);
    std::printf("*** %s is not a kelv.cfg key%s; its line is ignored.\n", names[i].c_str(), what);
  }
}

void ReadCustomTrailer() {
  std::memset(CustomTrailer, 0, sizeof CustomTrailer);
  FILE *f = std::fopen("./data/customtrailer.txt", "rb");
  if (f == nullptr) {
    return;
  }
  const size_t n = std::fread(CustomTrailer, 1, sizeof CustomTrailer - 1, f);
  CustomTrailer[n] = '\0';
  std::fclose(f);
}

}  // namespace

void InstallStopHandler() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = signal_sigint;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: the role loop's wait returns at once and starts the countdown.
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int MAILSERVER::StartServerFunc() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  shv->ms_restart = RESTART_NONE;
  InstallStopHandler();
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  (void)ReadRootData();
  // No built-in console password: a record without one gets a random one, shown once by the
  // run command.
  if (PROTOCOL == ROLE_MAIN && DrawConsolePassword()) {
    if (WriteRootData()) {
      WriteLog(LOGFNw, 0, "Mailserver: A console password was drawn (shown once by the run command).\n");
    } else {
      WriteLog(LOGFNe, 0, "System: the drawn console password could not be stored.\n");
    }
  }
  // No empty remote-command key ever matches: the main role makes one before the roles start.
  if (PROTOCOL == ROLE_MAIN && FillEmptyRemoteKey() && !WriteRootData()) {
    WriteLog(LOGFNe, 0, "System: the generated remote key could not be stored.\n");
  }
  if (PROTOCOL == ROLE_MAIN && RegisteredAdministratorAccountMaker() != nullptr) {
    RegisteredAdministratorAccountMaker()();
  }
  rootsession.CurrentUser = GetAccQty();
  if (PROTOCOL == ROLE_MAIN) {
    StartReport();
    ReportUnknownKeys();
  } else {
    (void)VaddrRead();
  }
  shv->ms_live = LIVE_RUNNING;
  ReadCustomTrailer();
  if (PROTOCOL == ROLE_MAIN) {
    if (locks.user == nullptr && !LockTablesInit(&locks)) {
      WriteLog(LOGFNe, 0, "Mailserver: Start fail - lock tables\n");
      return 0;
    }
    LockTablesClear(&locks);
  }
  if (PROTOCOL == ROLE_FREE && !FreeRoleStart()) {
    return 0;
  }
  return 1;
}

void MAILSERVER::EndServerFunc() {
  VaddrRelease();
  std::fflush(nullptr);
  SOCK_Disconnect(&wb_cgisock[1]);
  SOCK_Disconnect(&pop3sock[1]);
  SOCK_Disconnect(&smtpsock[1]);
  SOCK_Disconnect(&imapsock[1]);
  SOCK_Disconnect(&authsock);
  if (PROTOCOL == ROLE_MAIN) {
    LockTablesFree(&locks);
  }
  std::fflush(nullptr);
  if (PROTOCOL == ROLE_FREE) {
    FreeRoleEnd();
  }
}
