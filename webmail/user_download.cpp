// The download Job of the read page's links (UserDownload): one decoded part of a mail in the
// reader's own mailbox, sent as an attachment. The account lock is released first, so a long
// download does not hold up the account's other requests. The mail must be in the reader's index
// with the time the link names, and the byte range is clamped to the stored file. The archive case
// ("cat" zip) sends only the account's own mailbox archive ZIPDIR user/eml_<ID>.zip; the web-folder
// and published-file cases are webmail/user_download_files.cpp. Without RN and any other kind the
// part is an article's of the board the request opened (web/board_downloads.cpp).
//
// Error contract: 1 after an answer; 0 when nothing was sent (the answer stays empty), with one
// line in the web log saying why.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <vector>

#include "cgi.h"
#include "charset.h"
#include "control_client.h"
#include "config.h"
#include "log.h"
#include "mail_render.h"
#include "wrappers.h"

namespace {

// The offered file name without control bytes and quote marks; a ';' stays, as it ends the
// reference of a character EUC-KR lacks (the disposition header keeps it out of the quoted name).
std::string HeaderFileName(const char *name) {
  std::string r;
  for (const char *p = name; *p != '\0' && r.size() < 255; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    r += (c < 32 || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
  }
  r.resize(CutStoredText(r, 255));
  return r.empty() ? "noname" : r;
}

}  // namespace

long CGI::ProcessUserDownload() {
  const char *given = search("UD");
  if (given == nullptr) {
    return 0;
  }
  if (userlock_flag == 1 && ID != nullptr && UnlockUser(ID) == 0) {
    userlock_flag = 0;
  }
  std::vector<char> decoded(given, given + std::strlen(given) + 1);
  conv_ks_c_5601(decoded.data());
  const char *ud = decoded.data();
  const char *cat = search("cat");
  if (search("path") != nullptr && cat != nullptr && std::strcmp(cat, "zip") == 0) {
    return SendMailboxArchive(ud);
  }
  const char *rn = search("RN");
  if (rn == nullptr && search("path") == nullptr && search("OW") == nullptr) {
    // A part of an article of the board the request opened, by the right in force; reading it
    // needs no board lock (the index is in memory, the body never changes in place).
    if (boardlock_flag == 1 && boardname != nullptr && UnlockBoard(boardname) == 0) {
      boardlock_flag = 0;
    }
    return SendBoardAttachment(ud, boardhead.permision) ? 1 : 0;
  }
  if (search("path") != nullptr) {
    return SendWebFolderFile(ud);
  }
  if (search("OW") != nullptr) {
    return SendPublishedFile(ud);
  }
  // Only the reader's own mails: the account named in the link must be the one logged in.
  const int32_t at = ID != nullptr && strcasecmp(rn, ID) == 0 ? findmail(ATOI(search("FN"))) : -1;
  if (at < 0 || userdata.section800[at].RecvTime != ATOI(search("RT"))) {
    WriteLog(LOGFNw, 0, "U(%s): Download refused: no such mail of the account. (ID:%s)\n", ipstr,
             ID != nullptr ? ID : "");
    return 0;
  }
  const SECTION800 &r = userdata.section800[at];
  std::string path;
  if (!MailBodyPath(ID, nullptr, 0, r.RecvTime, r.fnsector, &path)) {
    return 0;
  }
  EMAILDATASTRUCT part{};
  part.Type = 1;
  part.ReadPoint = ATOI(search("FP"));
  part.TailPoint = ATOI(search("TP"));
  part.Encoding = ATOI(search("EN"));
  if (part.ReadPoint < 0 || part.TailPoint <= part.ReadPoint) {
    WriteLog(LOGFNw, 0, "U(%s): Download refused: no byte range. (ID:%s)\n", ipstr, ID);
    return 0;
  }
  // Always an attachment of unknown type: a part of a mail never opens as a page of this site.
  const std::string name = HeaderFileName(ud);
  const int opened = SendStoredPartDownload(this, path.c_str(), part, name, search("Text") != nullptr);
  if (!opened) {
    WriteLog(LOGFNe, 0, "System: User attach eml open error.\n");
  }
  return 1;
}

long CGI::SendMailboxArchive(const char *ud) {
  const std::string own = std::string(ZIPDIR) + "user/eml_" + (ID != nullptr ? ID : "") + ".zip";
  const char *path = search("path");
  if (ID == nullptr || path == nullptr || own != path) {
    WriteLog(LOGFNw, 0, "U(%s): Download refused: not the account's archive. (ID:%s)\n", ipstr,
             ID != nullptr ? ID : "");
    return 0;
  }
  FILE *f = simplefopen(own.c_str(), "rb");
  if (f == nullptr) {
    return 0;
  }
  SendDownloadFile(f, HeaderFileName(ud).c_str(), search("DN") == nullptr, 1);
  return 1;
}
