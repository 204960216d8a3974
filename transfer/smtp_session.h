// The SMTP receiving engine of the SMTP and RELAY roles' connection children, and what it needs
// from the running process (so tests can drive a session without a FREE role).
#pragma once

#include <cstdint>
#include <string>

class CGI;
struct CLIENTDATA;

// Serves the accepted connection client_sock from client_address (engines.h) and returns when it
// is finished: greeting, commands, spooling into TEMPDIR recv/ and send/, clean-up.
void RealSMTPCore();

struct SmtpEnv {
  // A new mail index (codes -1 local spool, -3 relay spool), -1 on failure; its release.
  int32_t (*create_index)(int32_t code);
  int32_t (*remove_index)(int32_t n);
  // Pause before the session object is destroyed, milliseconds (none: the child ends at once).
  int32_t end_pause_ms;
};
// Defaults: realcreateidx, realremoveidx, 0 ms.
extern SmtpEnv smtp_env;

// Sends one reply to the client in a single write (cut at 1,023 bytes).
void SmtpReply(CLIENTDATA *cd, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The first try digit of a relay recipient: 10 - SENDTRYCOUNT (settings, 1..10).
int32_t SmtpFirstTryDigit();

// The relay spool head's trailer lines written at the end of the data: the first try digit, the
// authenticated account ("[Auth " line, when there is one) and the "[SubjR" subject line.
std::string SmtpRelayTrailer(const CLIENTDATA *cd);

// Spool file names over TEMPDIR: "recv/%010d.<ext>" (relay 0) or "send/%010d.<ext>" (relay 1).
// 0 when the path would not fit (the output is then empty).
[[nodiscard]] int SmtpSpoolPath(char *out, int32_t size, int relay, int32_t index, const char *ext);

// The line reader of the session: takes the next line out of the receive buffer of cd. Result 1:
// a complete line is in cd->s (NUL-terminated, cd->linelen bytes, cd->crlf set when it ended with
// CR LF; call SmtpLineDone after interpreting it); 2: the buffer was full without a line end and
// its first 1023 bytes are the line (line_flag 0); 0: more data is needed.
int SmtpTakeLine(CLIENTDATA *cd);
// 1 when the client connects from this server's own address (127.0.0.1 or MAINIP).
int SmtpFromOwnAddress(const CLIENTDATA *cd);
// Ends the finished transactions of the session's slots as the session's end does (POSTCOPY: their
// delayed copies now; otherwise their spool files), so the slots serve again.
void SmtpSettleSlots(CGI *cgi, CLIENTDATA *cd);
void SmtpLineDone(CLIENTDATA *cd);
