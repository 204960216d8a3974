// Job RootDownload: one file of the installation folder (cat "wf", below "./") or one archive the
// console prepared (cat "zip", below ZIPDIR root/), sent to the administrator. The path passes the
// path jail with no climb allowed and no symbolic link on it; the file must be a regular file. The
// console session (checked by the dispatcher) and the address re-check are both required, and
// remote commands get nothing.
//
// Error contract: a refusal sends nothing at all and returns 0; nothing is logged.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "charset.h"
#include "config.h"
#include "access_lists.h"
#include "path_jail.h"
#include "rootsession.h"
#include "webfolder_verbs.h"
#include "wrappers.h"

namespace {

constexpr uint64_t kInlineMax = 5242880;

bool AddressAllowed(CGI *cgi) {
  const char *ip = cgi->ipstr != nullptr ? cgi->ipstr : "";
  return (rootsession.IP[0] != '\0' && strcasecmp(ip, rootsession.IP) == 0) || IsMultiAdmin(ip) == 1;
}

}  // namespace

long CGI::ProcessRootDownload() {
  const char *given = search("UD");
  const char *path = search("path");
  const char *cat = search("cat");
  if (given == nullptr || path == nullptr || cat == nullptr || cmd_flag != 0 || !AddressAllowed(this)) {
    return 0;
  }
  std::vector<char> ud(given, given + std::strlen(given) + 1);
  conv_ks_c_5601(ud.data());
  std::string root;
  if (std::strcmp(cat, "wf") == 0) {
    root = "./";
  } else if (std::strcmp(cat, "zip") == 0 && std::strncmp(ZIPDIR, "./", 2) == 0) {
    root = std::string(ZIPDIR) + "root/";
  } else {
    return 0;
  }
  std::string clean;
  if (!JailPath(path, &root, 1, "", &clean, nullptr) || clean == root || !NoLinkOnPath(clean, 2)) {
    return 0;
  }
  struct stat st {};
  if (lstat(clean.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return 0;
  }
  FILE *f = std::fopen(clean.c_str(), "rb");
  if (f == nullptr) {
    return 0;
  }
  const bool attach = search("DN") != nullptr || static_cast<uint64_t>(st.st_size) > kInlineMax;
  SendDownloadFile(f, ud.data(), attach ? 0 : 1, 0);
  return 1;
}
