// One line for both the receive log and the block log, as the SMTP checks and AUTH write their
// refusals. The line is formatted once (at most 1023 bytes) and given to WriteLog for each log;
// a format that cannot be expanded writes nothing.
#pragma once

#include <cstdint>

void LogReceiveAndBlock(int32_t trace, const char *format, ...) __attribute__((format(printf, 2, 3)));
