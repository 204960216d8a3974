// WebMailStart, first form: the connection children are not built yet, so a new connection is
// accepted and closed at once (the role loop must never block on a readable listener).
#include <unistd.h>

#include "process.h"
#include "sockets.h"

void WebMailStart(int32_t sock, int32_t authSock, int32_t *wbSock, int32_t *smtpSock, int32_t *pop3Sock,
                  int32_t *imapSock, int32_t flag) {
  (void)authSock, (void)wbSock, (void)smtpSock, (void)pop3Sock, (void)imapSock, (void)flag;
  char addr[16];
  int32_t c = TCPSOCK_Listen(sock, addr);
  SOCK_Disconnect(&c);
}
