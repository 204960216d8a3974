// The accounts a bulk job of the console works on (see account_list.h): AllAcc or the request's
// Check<id> names. The IDs are returned as given; each job checks them before use.
#include <strings.h>

#include <cstring>

#include "account_list.h"
#include "cgi.h"
#include "sockets.h"

std::vector<std::string> ChosenAccounts(CGI *cgi, bool allowall) {
  std::vector<std::string> ids;
  if (allowall && cgi->search("AllAcc") != nullptr) {
    FILESEARCH fs;
    for (int ok = fs.FindFirst("./data/user/"); ok; ok = fs.FindNext()) {
      const char *name = fs.FindFileName();
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && fs.FindFileType() == 0) {
        ids.emplace_back(name);
      }
    }
    return ids;
  }
  for (int32_t slot = 0;; slot += 2) {
    const char *name = cgi->searchN(slot);
    if (name == nullptr) {
      break;
    }
    if (strncasecmp(name, "Check", 5) == 0 && name[5] != '\0') {
      ids.emplace_back(name + 5);
    }
  }
  return ids;
}
