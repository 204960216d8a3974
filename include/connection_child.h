// Connection children: WebMailStart (declared in process.h) accepts a connection on a readable
// listener and forks one child, which runs the engine of the listener's service (engines.h) and
// exits. A child lives at most child_alarm_seconds; its alarm handler logs the time-out to LOGFNe
// and ends it with status 1. Accept and fork failures are logged to LOGFNe; the role goes on.
#pragma once

#include <cstdint>

// The alarm of every child: CHILD_LIFETIME seconds; tests shorten it.
extern int32_t child_alarm_seconds;

// The trace number of the next SMTP, POP3 or IMAP connection: one more, 1 after the wrap.
int32_t NextTraceNumber(int32_t current);

// SIGALRM handlers of a web child and of the other children.
void exit_child(int n);
void exit_child2(int n);

// The first slot of row flag of `branches` holding 0 (64 slots for row 1, else 32); -1 when none
// or for a row outside the table.
int32_t GetFreeBranchIndex(int32_t flag);
