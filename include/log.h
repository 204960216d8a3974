// The one logging path of every process: WriteLog appends one line to a category log.
#pragma once

#include <cstdint>

// Appends one line to ./logs/YYYYMMDD<logfn>. logfn is one of the category globals (LOGFNw, ...);
// trace > 0 adds the "[%010d] " connection number. The result carries nothing for the caller.
int WriteLog(const char *logfn, int32_t trace, const char *format, ...) __attribute__((format(printf, 3, 4)));
