// The bound of a session before its login (SMTP: before AUTH or its first mail): such a session
// holds a connection slot of its address and of its role, so it ends PRELOGINTIME seconds after
// it began or at its PRELOGINCOMMANDS-th command, whatever the commands are (NOOP and RSET count
// like any other). Pure: the callers pass their clock and count and answer the end themselves.
#pragma once

#include <cstdint>

// 1 when a session that began at start (seconds) and is about to run its commands-th command
// (from 1) at now is over its bound.
[[nodiscard]] int PreLoginOver(int64_t start, int64_t now, int32_t commands);
// Seconds until the bound's time runs out (0 when it has); the wait for the next command is
// never longer.
[[nodiscard]] int64_t PreLoginSecondsLeft(int64_t start, int64_t now);
