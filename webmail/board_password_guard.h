// A guest's article or comment password typed against the stored one, under the slow-down every
// login door shares (login_delay.h): an address in its slow-down is refused without a compare,
// each failure is logged to the web log and waits its delay.
//
// Error contract: 1 match, 0 no match or refused; nothing else fails.
#pragma once

#include <string>

class CGI;

// what names the thing in the log line ("article", "comment"); stored is the record's field
// (16 bytes, need not be terminated) or a comment file's password line.
[[nodiscard]] int GuardedBoardPassword(CGI *c, const char *typed, const char *stored, const char *what);
