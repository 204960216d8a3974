// STAND-IN until the request entry dispatches Jobs: hands every Job beginning "Root" (remote
// commands excluded: they stay refused here) to the console dispatcher, with the request's ID.
// Drop this file and its one call in web/application_entry.cpp when the entry does this itself.
#include <strings.h>

#include <cstring>

#include "cgi.h"

bool RootRouteStandIn(CGI *cgi, const char *job) {
  if (job == nullptr || strncasecmp(job, "Root", 4) != 0 || std::strstr(job, "CMD") != nullptr) {
    return false;
  }
  char *id = cgi->search("ID");
  cgi->ID = id != nullptr && id[0] != '\0' ? id : nullptr;
  (void)cgi->PrintRootHTMLBody(job, cgi->search("Next"));
  return true;
}
