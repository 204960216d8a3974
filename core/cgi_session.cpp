// Construction of the session object of a connection child. Most members take their values from
// their initialisers in cgi.h; here the stores of one request are emptied and the DNS servers
// resolved. The object is large: engines allocate it with new, never on the stack.
#include <cstdio>

#include "cgi.h"
#include "config.h"
#include "sockets.h"

CGI::CGI() {
  cookie.max = 0;
  sd.maxtable = 0;
  sd.queryend = 0;
  sd.postdata = nullptr;
  sd.refused = REQ_REFUSED_NONE;
  mp.maxfile = 0;
  mp.tempfn[0] = '\0';
  ns1ip = GetIPbyDomain(DNS1);
  ns2ip = GetIPbyDomain(DNS2);
}

CGI::~CGI() = default;

int CGI::ExitProgramFirst() {
  while (SOCK_WaitReadable(sock, 0) && ReadSockByte() >= 0) {
  }
  sock_writeflush();
  SOCK_Disconnect(&sock);
  return std::fflush(nullptr);
}
