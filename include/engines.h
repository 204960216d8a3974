// What core runs but other folders implement: the protocol engines that connection children run,
// one per listener service, the hand-over from the listener to the child, the queue runner and
// FREE's sweep of unreferenced mail files. Core fills the table with a minimal engine, so that it
// links and runs before the real engines exist; app/main.cpp registers the engines of the other
// folders before the roles start. An engine takes client_sock over (setting it to -1), serves the
// whole connection and returns; the child then exits.
#pragma once

#include <cstdint>
#include <string>

#include "mail_index_map.h"

using ConnectionEngine = void (*)();

// The engine of a service (SERVICE_WEB, SERVICE_POP3, SERVICE_SMTP, SERVICE_IMAP); the minimal
// engine for a service without one.
ConnectionEngine EngineFor(int32_t service);
// 1 registered; 0 for an unknown service or a null engine.
[[nodiscard]] int RegisterEngine(int32_t service, ConnectionEngine engine);
// The minimal engine: builds the session object, takes the connection over, waits until the peer
// has closed it or the role is stopping (the child's alarm bounds the wait) and closes it.
void MinimalEngine();

// A request on a connection a web worker keeps between requests: answered by the web engine
// without a session of its own when it is a quick one. KEPT_NOTHING: nothing to read yet;
// KEPT_ANSWERED: answered, the connection stays kept; KEPT_ENDED: the connection is over (closed by
// the caller); KEPT_SESSION: left unread for a session of its own; KEPT_PARTIAL: a head still
// arriving, left unread in the socket until more comes. pending: the request of a parked
// connection, served as if it came now (empty otherwise).
enum : int { KEPT_NOTHING = 0, KEPT_ANSWERED = 1, KEPT_ENDED = 2, KEPT_SESSION = 3, KEPT_PARTIAL = 4 };
using KeptRequestServer = int (*)(int fd, int32_t trace, std::string *pending);
// Without one, a kept-alive connection stays with its session. rest lets go of what the answers
// keep (open files) while the worker is idle.
void RegisterKeptRequestServer(KeptRequestServer serve, void (*rest)());

// The accepted connection's socket, the peer's dotted address; set by WebMailStart.
extern int32_t client_sock;
extern char client_address[64];

// FREE's sweep of mail files that no mailbox, board or queue refers to, run at its start while the
// marker "sweepzombi.ing" exists: 1 done (or nothing registered to run), 0 failed.
using ZombieSweep = int (*)(MailIndexMap &map);
void RegisterZombieSweep(ZombieSweep sweep);
ZombieSweep RegisteredZombieSweep();

// A pair that waits in TEMPDIR send/ under `index` when the start and daily clean-ups meet it: 1
// when it is a composed mail, which stays (the start, before the roles run) or is handed to the
// queues now (handover set: the daily clean-up; kept when that fails), 0 when it is something
// else, which the clean-up may remove. Nothing registered: every pair is something else.
using KeptMailHandover = int (*)(int32_t index, int handover);
void RegisterKeptMailHandover(KeptMailHandover handover);
KeptMailHandover RegisteredKeptMailHandover();

// The main role's start, once the settings are loaded and before any other role runs: makes the
// administrator's account (EMAILID) when it is missing, so that postmaster@ and abuse@ reach
// someone from the first start. Nothing registered: nothing is made.
using AdministratorAccountMaker = void (*)();
void RegisterAdministratorAccountMaker(AdministratorAccountMaker make);
AdministratorAccountMaker RegisteredAdministratorAccountMaker();
