// The client's skin for static files and pages: the cookie userSkin names it when it is a valid
// skin name with a folder under ./skin/, else the server's skin of the settings record. Names that
// fail the check are never used in a path.
#include <sys/stat.h>

#include <string>

#include "cgi.h"
#include "path_check.h"
#include "rootsession.h"
#include "wrappers.h"

namespace {

int IsSkinFolder(const char *name) {
  if (!IsSafePathName(name, PATHNAME_SKIN)) {
    return 0;
  }
  const std::string dir = std::string("./skin/") + name;
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

}  // namespace

const char *CGI::ClientSkin() {
  if (userskin[0] == '\0') {
    const char *cookie = GetCookie("userSkin");
    if (cookie != nullptr && IsSkinFolder(cookie)) {
      safestrcpy(userskin, sizeof userskin, cookie);
    }
  }
  if (userskin[0] != '\0') {
    return userskin;
  }
  return IsSafePathName(rootsession.CurSkinName, PATHNAME_SKIN) ? rootsession.CurSkinName : "";
}
