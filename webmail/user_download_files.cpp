// The web-folder cases of Job UserDownload: a file of the user's own trees (cat "wf" or "comwf",
// the path through the path jail with no climb allowed) and a published file of any account
// (OW, UD: the record must be valid and its file inside its owner's trees; a file with an access
// code answers with the password form, whose post goes to the download without login).
//
// Error contract: 1 after an answer, 0 when nothing was sent (a refused path, a missing file);
// refusals are logged to the web log.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "config.h"
#include "log.h"
#include "path_check.h"
#include "path_jail.h"
#include "process.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// A plain file reached without a symbolic link below rootlen: a link placed in a web folder would
// hand out whatever it points at.
FILE *OpenRegular(const std::string &path, size_t rootlen) {
  struct stat st {};
  if (!NoLinkOnPath(path, rootlen) || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return nullptr;
  }
  return std::fopen(path.c_str(), "rb");
}

void Put(CGI *c, const std::string &s) { c->sock_putstr(s.data(), static_cast<int32_t>(s.size())); }

std::string Html(const char *text) { return PageText(text); }

const char *Lang(const char *en, const char *ko) { return SPECLANGUAGE ? en : ko; }

void PasswordPage(CGI *c, const char *owner, const char *name) {
  Put(c, "Content-type: text/html\r\nContent-Transfer-Encoding: 8bit\r\nContent-Disposition: "
         "filename=\"securitylink.html\"\r\n\r\n");
  c->PrintHeadCommentOnce();
  const std::string action = std::string(PGNAME) + std::string(c->sessionauth, strnlen(c->sessionauth,
                                                                                       sizeof c->sessionauth));
  Put(c, std::string("<html lang=\"") + (SPECLANGUAGE ? "en" : "ko") +
             "\"><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">"
             "<script type=\"text/javascript\" src=\"" + IMGHOST + "/images/midwebfolder.js\"></script></head><body>\r\n<form name=\"form_security\" "
             "method=\"post\" action=\"" + Html(action.c_str()) + "?\" onsubmit=\"secdownloadfile();return false;\">\r\n"
             "<input type=\"hidden\" name=\"OW\" value=\"" + Html(owner) + "\">\r\n<input type=\"hidden\" name=\"DL\" "
             "value=\"" + Html(name) + "\">\r\n" +
             (c->search("DN") != nullptr ? "<input type=\"hidden\" name=\"DN\" value=\"1\">\r\n" : "") + "<p>" +
             Lang("Enter password.", "\xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3\xb8\xa6 \xc0\xd4\xb7\xc2\xc7\xcf\xbc\xbc\xbf\xe4.") +
             "</p>\r\n" + Lang("Password", "\xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3") +
             " <input type=\"password\" name=\"PW\" id=\"PW\">\r\n<p>" +
             Lang("You can open this file after checking password.",
                  "\xba\xf1\xb9\xd0\xb9\xf8\xc8\xa3\xb8\xa6 \xc8\xae\xc0\xce\xc7\xd1 \xc8\xc4 \xc0\xcc "
                  "\xc6\xc4\xc0\xcf\xc0\xbb \xbf\xad \xbc\xf6 \xc0\xd6\xbd\xc0\xb4\xcf\xb4\xd9.") +
             "</p>\r\n<a href=\"#\" id=\"secok\" onclick=\"secdownloadfile();return false;\">" + Lang("Confirm", "\xc8\xae\xc0\xce") +
             "</a> <a href=\"#\" onclick=\"self.close();return false;\">" + Lang("Close", "\xb4\xdd\xb1\xe2") +
             "</a>\r\n</form></body></html>\r\n");
}

}  // namespace

long CGI::SendWebFolderFile(const char *ud) {
  const char *cat = search("cat");
  const char *path = search("path");
  if (ID == nullptr || session == nullptr || cat == nullptr || path == nullptr) {
    return 0;
  }
  std::string root;
  if (std::strcmp(cat, "wf") == 0) {
    root = std::string(WEBDIR) + ID + "/";
    if (ATOI(search("commonflag")) > 0) {
      root = std::string(WEBDIR) + "common[" + std::to_string(session->BoardGroup) + "]/";
    }
  } else if (std::strcmp(cat, "comwf") == 0) {
    root = std::string(WEBDIR) + "common[" + std::to_string(session->BoardGroup) + "]/";
  } else {
    return 0;
  }
  std::string clean;
  // No fallback: a climb is refused here, and the root itself is no file.
  if (!JailPath(path, &root, 1, "", &clean, nullptr) || clean == root) {
    WriteLog(LOGFNw, 0, "U(%s): Download refused: path outside the web folder. (ID:%s)\n", ipstr, ID);
    return 0;
  }
  FILE *f = OpenRegular(clean, root.size());
  if (f == nullptr) {
    return 0;
  }
  SendDownloadFile(f, ud, search("DN") == nullptr, 1);
  return 1;
}

long CGI::SendPublishedFile(const char *ud) {
  char owner[32] = {};
  (void)safestrlcpy(owner, sizeof owner, search("OW"));
  std::string path;
  std::string code;
  if (!IsSafePathName(owner, PATHNAME_ID) || !IsSafePathName(ud, PATHNAME_SHARED) ||
      !GetOpenFileInfo(owner, ud, &path, &code)) {
    return 1;
  }
  std::string clean;
  FILE *f = PublishedFilePath(owner, path, &clean) ? OpenRegular(clean, std::strlen(WEBDIR)) : nullptr;
  if (f == nullptr) {
    SendCommonPage("invalidlink.html");
    return 1;
  }
  if (!code.empty()) {
    std::fclose(f);
    PasswordPage(this, owner, ud);
    return 1;
  }
  SendDownloadFile(f, ud, 0, 1);
  return 1;
}
