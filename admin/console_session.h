// Console sessions of the administrator: a random session id, carried in an HttpOnly SameSite=Strict
// cookie, kept as ./session/console_<id>.ses with the peer address it is bound to, the time of its
// last use and the anti-forgery token its changing forms carry. A session idle for longer than
// CONSOLE_IDLE_SECONDS is gone. The client address alone never opens the console.
//
// Error contract: ConsoleSessionCreate gives false when no random bytes or no file could be had (no
// session then exists); ConsoleSessionCheck gives false for every id that is malformed, unknown,
// bound to another address or idle too long. Nothing here logs. Issuing a session also removes the
// files of sessions left idle for longer than the time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int64_t CONSOLE_IDLE_SECONDS = 1800;
constexpr const char *kConsoleCookie = "rootSession";
constexpr const char *kConsoleCookieAttributes = "; path=/; HttpOnly; SameSite=Strict";
constexpr const char *kConsoleTokenField = "CSRF";

struct ConsoleSession {
  std::string id;     // 32 lower-case hex digits
  std::string peer;   // the TCP peer address it was issued to
  int64_t lastuse;    // seconds
  std::string token;  // 32 lower-case hex digits
};

// Compares two secrets without an early exit: true only when both are equal byte for byte.
bool ConsoleSecretEqual(const char *a, const char *b);
// True when id is 32 lower-case hex digits (the only ids that name a session file).
bool ConsoleIdWellFormed(const char *id);
// Issues a new session for peer at now and stores it.
bool ConsoleSessionCreate(const char *peer, int64_t now, ConsoleSession *out);
// Loads session id; valid when bound to peer and used within CONSOLE_IDLE_SECONDS of now. A valid
// session's last use becomes now; an idle one is removed.
bool ConsoleSessionCheck(const char *id, const char *peer, int64_t now, ConsoleSession *out);
// Removes session id (a malformed id removes nothing).
void ConsoleSessionRemove(const char *id);
// ConsoleSessionCheck at the present time, for the upload gate: 1 valid, 0 not.
int ConsoleSessionValidNow(const char *id, const char *peer);
