// Job UserWF: the attachment or link picks of the personal tree (work "attachlist" or
// "linklist"; anything else prints the "Access Denied." row). The rows and the save are
// CGI::ShowWebFolder (web/webfolder_picks.cpp). Always 1, so Next is rendered afterwards.
#include <strings.h>

#include <string>

#include "cgi.h"
#include "config.h"

long CGI::ProcessUserWF() {
  const char *work = search("work");
  if (ID != nullptr && work != nullptr && strcasecmp(work, "attachlist") == 0) {
    ShowWebFolder((std::string(WEBDIR) + ID + "/_attach/").c_str());
  } else if (ID != nullptr && work != nullptr && strcasecmp(work, "linklist") == 0) {
    ShowWebFolder((std::string(WEBDIR) + ID + "/_link/").c_str());
  } else {
    ShowWebFolder(nullptr);
  }
  return 1;
}
