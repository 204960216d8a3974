// A connection before its login holds a slot of its listener that a new client may need, and a
// session that has ended holds none. Each child notes in memory it shares with its role where its
// session is (SessionStage) and the role notes when it gave the child its connection. When the
// listener is at a cap, a connection accepted PRELOGIN_YIELD_SECONDS or more ago that has still not
// logged in gives its place, whatever it sends meanwhile: it is closed with the service's "service
// not available" reply. Those that have not begun a transaction go first, the longest connected
// first; an SMTP transaction under way only when none of those is left. The role picks the
// connection (PreLoginYielder, connection_child.h) and signals its child, which closes it at once
// while it waits for its client, else at its next such wait, and only while it still may give way:
// a session that logged in meanwhile is left alone. Logged-in sessions and DATA are never closed.
#pragma once

#include <cstdint>

constexpr int32_t PRELOGIN_YIELD_SECONDS = 10;

// Where a child's session is, as its role counts and ranks it.
enum SessionStage : int32_t {
  kStageEnded = 0,        // no live connection: QUIT answered, or the client gone
  kStageBeforeLogin = 1,  // not logged in (SMTP: no transaction begun either)
  kStageTransaction = 2,  // SMTP: a MAIL accepted, before its DATA
  kStageHeld = 3,         // logged in, in DATA or past a delivered mail: never closed for another
};

// ---- the role's side ----
// Made once, before the first child is forked; 0 when the memory could not be had (no connection
// then yields, every child counts as live, and the caps refuse as before).
int OpenPreLoginSlots();
// The stage of the child of table entry index and, in *acceptedMs, when the role gave it its
// connection (milliseconds of PreLoginClockMs; 0 unknown). kStageBeforeLogin when not on record.
[[nodiscard]] int32_t PreLoginStage(int32_t index, int64_t *acceptedMs);
[[nodiscard]] int64_t PreLoginClockMs();
// The child of entry index gets a new connection now (a fork or a hand-off): live, not logged in.
void NoteConnectionAccepted(int32_t index);
// Asks the child pid to close its connection for a new client.
void AskPreLoginYield(int32_t pid);

// ---- the child's side ----
// After the fork: the child's entry (-1: none) and the reply its connection is closed with.
void ArmPreLoginYield(int32_t index, const char *reply);
// At the start of each further session of a worker: an ask meant for the last connection is void.
void PreLoginSessionBegins();
// Where the session is now (SessionStage).
void NoteSessionStage(int32_t stage);
// The session is over for its client (its farewell about to go, or the client gone): from now
// on it no longer counts against the caps.
void NoteConnectionEnded();
// The session waits for its client on sock and may give way meanwhile; sock -1: it stops
// waiting. An ask that came while the session was busy closes the connection at its next such wait.
void NotePreLoginWait(int32_t sock);
