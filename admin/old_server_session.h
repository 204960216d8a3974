// The POP3 client dialogue of the mail import from an old server, apart from where the mails go:
// the greeting, USER and PASS, then for n = 1 .. maxmails "LIST n" (a refused number is passed
// over), "RETR n" streamed into the store a line at a time, "DELE n" once the store says the mail
// is durable and copies are not kept, and QUIT. Lines come through the external POP3 collection's
// reader: a message ends only at a whole line ".", and a piece of a line longer than the reader's
// buffer never ends it.
//
// Error contract: nothing is logged or printed here; the result says what happened and the caller
// reports it. The password goes to the server only, never into the result.
#pragma once

#include <cstdint>
#include <string>

#include "pop3_line_reader.h"

struct OldServerLogin {
  std::string user;
  std::string password;
  int32_t maxmails = 0;  // the highest message number asked for
  int32_t keep = 1;      // 0: each stored mail is deleted on the old server
};

// The end of one message as the store decides it.
enum OldServerVerdict : int32_t {
  OSV_STORED = 0,    // durable here: deleted on the old server when copies are not kept
  OSV_STORED_KEEP,   // in the mailbox, but not known durable: stays on the old server
  OSV_PASSED,        // not taken (a limit): stays there, the next number follows
  OSV_STOP,          // the import ends here without QUIT (a local failure)
  OSV_STOP_QUIT,     // the import ends here with QUIT (a broken transfer)
};

// Where the messages go. Every pointer is called with ctx.
struct OldServerStore {
  void *ctx = nullptr;
  // RETR n was answered +OK: 1 ready for its lines, 0 the import ends without QUIT.
  int (*begin)(void *ctx, int32_t n) = nullptr;
  // One line (or piece) of the message as received, the ending "." line included.
  void (*line)(void *ctx, const char *s, long len) = nullptr;
  // The message ended (broken 0) or its transfer broke (broken 1).
  OldServerVerdict (*end)(void *ctx, int32_t n, int broken) = nullptr;
  // The old server answered DELE n (may be null).
  void (*deleted)(void *ctx, int32_t n) = nullptr;
  // The login was accepted (may be null).
  void (*loggedin)(void *ctx) = nullptr;
};

enum OldServerFailure : int32_t {
  OSF_NONE = 0,
  OSF_GREETING,  // no greeting or not +OK
  OSF_USER,      // USER refused
  OSF_PASS,      // PASS refused
};

struct OldServerOutcome {
  int32_t failure = OSF_NONE;
  int32_t count = 0;  // messages stored (OSV_STORED and OSV_STORED_KEEP)
  bool quit = false;  // the dialogue ended with QUIT
  std::string reply;  // the refusing line, for OSF_GREETING .. OSF_PASS (raw; escape to show)
};

// Runs the dialogue on the connected socket p->sock.
OldServerOutcome RunOldServerSession(POPSTRUCT *p, const OldServerLogin &login, const OldServerStore &store);
