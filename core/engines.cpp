// The engine table of the connection children and the minimal engine that stands in for
// services whose engine is not registered.
#include "engines.h"

#include "cgi.h"
#include "defs.h"
#include "process.h"
#include "sockets.h"
#include "wire.h"

// Holds the descriptor of the connection to serve, or -1 when there is none to take; the engine
// that takes it resets it to -1.
int32_t client_sock = -1;
char client_address[64] = {};

namespace {

struct EngineRow {
  int32_t service;
  ConnectionEngine engine;
};
// These three hooks stay null until registered, and a later registration replaces an earlier one,
// so code that fetches one must allow for null.
ZombieSweep g_zombie_sweep = nullptr;
AdministratorAccountMaker g_admin_account_maker = nullptr;
KeptMailHandover g_kept_mail_handover = nullptr;

// Registration only swaps the engine inside an existing row, so a service without a row here
// cannot be given one.
EngineRow g_engines[] = {
    {SERVICE_WEB, MinimalEngine},
    {SERVICE_POP3, MinimalEngine},
    {SERVICE_SMTP, MinimalEngine},
    {SERVICE_IMAP, MinimalEngine},
};

}  // namespace

// Never gives null: an unlisted service falls back to MinimalEngine, and RegisterEngine refuses
// null engines.
ConnectionEngine EngineFor(int32_t service) {
  for (const auto &row : g_engines) {
    if (row.service == service) {
      return row.engine;
    }
  }
  return MinimalEngine;
}

int RegisterEngine(int32_t service, ConnectionEngine engine) {
  if (engine == nullptr) {
    return 0;
  }
  for (auto &row : g_engines) {
    if (row.service == service) {
      row.engine = engine;
      return 1;
    }
  }
  return 0;
}

void MinimalEngine() {
  CGI *cgi = new CGI;
  cgi->logtracetag = logtracecount;
  cgi->sock = client_sock;
  // Ownership moves to the CGI object, leaving one holder to close the socket.
  client_sock = -1;
  // Read until the peer closes; a stop of the role ends the wait as well.
  char buf[1024];
  for (;;) {
    if (SOCK_WaitReadable(cgi->sock, 1000)) {
      if (TCPSOCK_Read(cgi->sock, buf, sizeof buf) <= 0) {
        break;
      }
    } else if (shv != nullptr && shv->ms_live < LIVE_RUNNING) {
      break;
    }
  }
  SOCK_Disconnect(&cgi->sock);
  delete cgi;
}

void RegisterZombieSweep(ZombieSweep sweep) { g_zombie_sweep = sweep; }

ZombieSweep RegisteredZombieSweep() { return g_zombie_sweep; }

void RegisterKeptMailHandover(KeptMailHandover handover) { g_kept_mail_handover = handover; }

KeptMailHandover RegisteredKeptMailHandover() { return g_kept_mail_handover; }

void RegisterAdministratorAccountMaker(AdministratorAccountMaker make) { g_admin_account_maker = make; }

AdministratorAccountMaker RegisteredAdministratorAccountMaker() { return g_admin_account_maker; }
