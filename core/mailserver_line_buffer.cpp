// The server object's line-buffer methods (the outbound SMTP client's reads).
#include "mailserver.h"

#include "sockets.h"

int MAILSERVER::ReadData(int32_t s, char *buf, int32_t *wp) { return ::ReadData(s, buf, wp); }

int MAILSERVER::ReadLineFromBuff(char *buf, int32_t *rp, int32_t *wp) { return ::ReadLineFromBuff(buf, rp, wp); }
