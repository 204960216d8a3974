// A connection before its login holds a slot of its listener that a new client may need. When the
// listener is at a cap, the connection that has waited longest for its client before its login,
// PRELOGIN_YIELD_SECONDS or more, gives its place: it is closed with the service's "service not
// available" reply. Each child notes, in memory it shares with its role, when it begins and ends
// such a wait; the role picks the connection (PreLoginYielder, connection_child.h) and signals its
// child, which closes it only while the wait lasts. A session that logged in never waits before a
// login again, so it is never closed for a new client.
#pragma once

#include <cstdint>

constexpr int32_t PRELOGIN_YIELD_SECONDS = 5;

// ---- the role's side ----
// Made once, before the first child is forked; 0 when the memory could not be had (no connection
// then yields, and the caps refuse as before).
int OpenPreLoginSlots();
// When the child of table entry index began to wait for its client before its login (milliseconds
// of PreLoginClockMs); 0 when it does not wait so. Milliseconds, so that connections opened within
// one second still have an order.
[[nodiscard]] int64_t PreLoginWaitingSince(int32_t index);
[[nodiscard]] int64_t PreLoginClockMs();
// A new child of entry index starts with no wait on record.
void ClearPreLoginSlot(int32_t index);
// Asks the child pid to close its connection for a new client.
void AskPreLoginYield(int32_t pid);

// ---- the child's side ----
// After the fork: the child's entry (-1: none) and the reply its connection is closed with.
void ArmPreLoginYield(int32_t index, const char *reply);
// At the start of each further session of a worker: an ask meant for the last connection is void.
void PreLoginSessionBegins();
// The session waits for its client on sock before its login from now; sock -1: it stops waiting.
// An ask that came while the session was busy closes the connection at its next such wait.
void NotePreLoginWait(int32_t sock);
