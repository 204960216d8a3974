// Downloads without a login (query field DL): a large attachment by its link record (LK), a
// published web-folder file (OW) and a web-folder image (IMG). Every request value that becomes a
// path passes the path validator, and a file is served only from its owner's own folders: a link
// record only names files of its owner's link folder, a published file lies in its owner's tree
// or the common tree of the owner's board group. A link download counts one try under a lock on
// its record; a published file's access code is kept as a salted digest and compared with it, only
// when it has SHARE_CODE_MIN characters, after a wait once its file had failed codes from anywhere.
// Board attachments are web/board_downloads.cpp.
//
// Error contract: every refusal (a missing field, a refused name, a link refused, expired or used
// up, a wrong access code, a file that cannot be opened) gets the invalid-link page. Path
// refusals are logged to the error log.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "charset.h"
#include "code_tries.h"
#include "config.h"
#include "httpserver.h"
#include "log.h"
#include "login_delay.h"
#include "path_check.h"
#include "path_jail.h"
#include "public_endpoints.h"
#include "rootsession.h"
#include "share_code.h"
#include "text_utils.h"
#include "web_worker_loop.h"
#include "web_login.h"
#include "wrappers.h"

namespace {

constexpr const char *kInvalidLinkPage = "invalidlink.html";
// A try refused for its wait, with the seconds in Retry-After.
constexpr const char *kCodeWaitPage = "codewait.html";

void Put(CGI *cgi, const std::string &text) { cgi->sock_putstr(text.data(), static_cast<int32_t>(text.size())); }

// A refusal that says when to try again: page, and Retry-After of waitMs in whole seconds.
void SendRetryLater(CGI *cgi, const char *page, int32_t waitMs) {
  const int32_t seconds = waitMs > 0 ? (waitMs + 999) / 1000 : 1;
  Put(cgi, "Retry-After: " + std::to_string(seconds) + "\r\n");
  cgi->SendCommonPage(page);
}

// The try's turn at the file's code: true to compare it now; else it was answered (refused, or
// parked among the kept connections until its turn and served again then).
bool TakeCodeTurn(CGI *cgi, const std::string &key, const char *ip, const char *owner) {
  const CodeTurn turn = TakeCodeTry(key.c_str(), ip, login_delay_clock_ms());
  if (turn.refuseMs > 0) {
    WriteLog(LOGFNw, 0, "U(%s): Access code refused while the file's tries take turns. (owner:%s)\n", ip, owner);
    SendRetryLater(cgi, kCodeWaitPage, turn.refuseMs);
    return false;
  }
  if (turn.waitMs == 0) {
    return true;
  }
  WriteLog(LOGFNw, 0, "U(%s): Access code waits %d seconds for its turn. (owner:%s)\n", ip, (turn.waitMs + 999) / 1000,
           owner);
  if (!ParkRequest(cgi, turn.waitMs)) {
    EndCodeTry(key.c_str(), ip, CodeTryEnd::NotCompared, login_delay_clock_ms());
    SendRetryLater(cgi, kCodeWaitPage, turn.waitMs);
  }
  return false;
}

std::string ReadStream(FILE *f) {
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.append(buf, n);
  }
  return out;
}

// Writes bytes over the whole of f (which stays open).
bool Rewrite(FILE *f, const std::string &bytes) {
  if (std::fseek(f, 0, SEEK_SET) != 0 || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fflush(f) != 0) {
    return false;
  }
  return ftruncate(fileno(f), static_cast<off_t>(bytes.size())) == 0;
}

std::string LowerCased(std::string s) {
  (void)makelo(&s[0]);
  return s;
}

// The text after the last '/' of a path.
std::string BaseName(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void CGI::SendDownloadFile(FILE *f, const char *name, int image, int pause) {
  struct stat st {};
  const unsigned long long size = fstat(fileno(f), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
  char head[64];
  std::snprintf(head, sizeof head, "Content-Length: %llu\r\n\r\n", size);
  Put(this, std::string("Content-type: application/octet-stream\r\nContent-Transfer-Encoding: 8bit\r\n") +
                DispositionHeader(name, image == 0) + head);
  // Small pieces only when each is followed by the pause.
  const bool paced = pause && rootsession.DOWNSLEEP > 0;
  std::vector<char> buf(paced ? DOWNLOAD_PIECE : DOWNLOAD_PIECE * 64);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    sock_putstr(buf.data(), static_cast<int32_t>(n));
    if (paced) {
      sock_writeflush();
      usleep(static_cast<useconds_t>(rootsession.DOWNSLEEP) * 1000);
    }
  }
  safefclose(f);
}

void CGI::SendCommonPage(const char *name) {
  const std::string path = std::string("./skin/common/khtmls/") + name;
  FILE *f = OpenLowerCased(path.c_str(), "rb");
  if (f == nullptr) {
    return;
  }
  struct stat st {};
  const unsigned long long size = fstat(fileno(f), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
  char length[64];
  std::snprintf(length, sizeof length, "Content-Length: %llu\r\n\r\n", size);
  Put(this, std::string("Content-type: text/html\r\nContent-Transfer-Encoding: 8bit\r\nContent-Disposition: filename=\"") +
                name + "\"\r\n" + length);
  char buf[DOWNLOAD_PIECE];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    sock_putstr(buf, static_cast<int32_t>(n));
  }
  safefclose(f);
}

int CGI::PublishedFilePath(const char *owner, const std::string &path, std::string *clean) {
  if (!IsSafePathName(owner, PATHNAME_ID)) {
    return 0;
  }
  if (PathBelow(path, std::string(WEBDIR) + owner + "/", clean)) {
    return 1;
  }
  char name[40];
  char domain[64];
  long v[15] = {};
  long boardgroup = -1;
  if (ReadUserDataBasic(owner, name, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], domain, &boardgroup, &v[6], &v[7], &v[8],
                        &v[9], &v[10], &v[11], &v[12], &v[13]) == 0) {
    return 0;
  }
  return PathBelow(path, std::string(WEBDIR) + "common[" + std::to_string(boardgroup) + "]/", clean);
}

namespace {

// LK: the sender's link record ./data/userd/<LK>/temp/<RT>_<UR>.link allows RM one more download.
int DownloadByLink(CGI *cgi, const char *owner) {
  const char *rm = cgi->search("RM");
  const char *rtText = cgi->search("RT");
  const char *ur = cgi->search("UR");
  int64_t rt = 0;
  if (rm == nullptr || rtText == nullptr || ur == nullptr) {
    return 0;
  }
  if (!CheckPathName(owner, PATHNAME_ID) || !ParseRequestNumber(rtText, &rt) || rt < 0 ||
      !CheckPathName(ur, PATHNAME_UPLOAD)) {
    return 0;
  }
  const std::string record = std::string("./data/userd/") + owner + "/temp/" + rtText + "_" + ur + ".link";
  FILE *rf = OpenLowerCased(record.c_str(), "r+b");
  if (rf == nullptr) {
    cgi->SendCommonPage(kInvalidLinkPage);
    return 1;
  }
  // Two downloads at once must not both spend the same try.
  (void)flock(fileno(rf), LOCK_EX);
  std::string bytes = ReadStream(rf);
  std::string path;
  if (!ConsumeLinkRecord(&bytes, rm, rt, cgi->gtime, &path)) {
    safefclose(rf);
    cgi->SendCommonPage(kInvalidLinkPage);
    return 1;
  }
  std::string clean;
  if (!PathBelow(path, std::string(WEBDIR) + owner + "/_link/", &clean)) {
    safefclose(rf);
    WriteLog(LOGFNe, 0, "System: Link record names a file outside its owner's link folder. (ID:%s)\n", owner);
    return 0;
  }
  FILE *f = OpenLowerCased(clean.c_str(), "rb");
  if (f == nullptr) {
    safefclose(rf);
    cgi->SendCommonPage(kInvalidLinkPage);
    return 1;
  }
  if (!Rewrite(rf, bytes)) {
    WriteLog(LOGFNe, 0, "System: Link record could not be updated. (ID:%s)\n", owner);
  }
  safefclose(rf);
  // The name goes out in UTF-8 for every browser, the small phone's too (DispositionHeader).
  cgi->SendDownloadFile(f, BaseName(clean).c_str(), 0, 1);
  return 1;
}

// OW: a published web-folder file, open to everybody (empty access code) or to holders of its code.
int DownloadPublished(CGI *cgi, const char *owner, const std::string &name) {
  std::string path;
  std::string code;
  if (!IsSafePathName(owner, PATHNAME_ID) || !GetOpenFileInfo(owner, name.c_str(), &path, &code)) {
    return 0;
  }
  const char *pw = cgi->search("PW");
  bool allowed;
  if (code.empty()) {
    allowed = pw != nullptr && pw[0] == '\0';
  } else {
    // An access code is a password: guessed no faster than a login from one address, and beyond
    // an address's few wrong codes for the file its tries take turns with every other such
    // address's (code_tries.h); each refusal logged. No try holds a worker.
    const char *ip = cgi->ipstr != nullptr ? cgi->ipstr : "";
    const std::string key = LowerCased(owner) + "/" + LowerCased(name);
    // A try that waited for its turn parked was taken when it came.
    const bool turnCame = TakeRequestWaitServed() != 0;
    if (!ShareCodeLongEnough(pw)) {
      WriteLog(LOGFNw, 0, "U(%s): Access code refused: shorter than %d characters. (owner:%s)\n", ip, SHARE_CODE_MIN,
               owner);
      allowed = false;
    } else if (!turnCame && LoginSlowedDown(ip)) {
      WriteLog(LOGFNw, 0, "U(%s): Access code refused in the slow-down of the address. (owner:%s)\n", ip, owner);
      SendRetryLater(cgi, kCodeWaitPage, LoginSlowDownLeftMs(ip));
      return 1;
    } else {
      LoginAttempt attempt(turnCame ? nullptr : ip);
      if (!turnCame && !TakeCodeTurn(cgi, key, ip, owner)) {
        return 1;
      }
      allowed = ShareCodeMatches(pw, code.c_str()) == 1;
      EndCodeTry(key.c_str(), ip, allowed ? CodeTryEnd::Right : CodeTryEnd::Wrong, login_delay_clock_ms());
      if (!allowed) {
        // The address's own slow-down is said, not waited: its next try before then is refused.
        WriteLog(LOGFNw, 0, "U(%s): Access code failed. (owner:%s)\n", ip, owner);
        SendRetryLater(cgi, kInvalidLinkPage, NoteFailedLogin(ip));
        return 1;
      }
    }
  }
  std::string clean;
  if (allowed && !cgi->PublishedFilePath(owner, path, &clean)) {
    WriteLog(LOGFNe, 0, "System: Published record names a file outside its owner's folders. (ID:%s)\n", owner);
    cgi->SendCommonPage(kInvalidLinkPage);
    return 1;
  }
  FILE *f = allowed && NoLinkOnPath(clean, std::strlen(WEBDIR)) ? OpenLowerCased(clean.c_str(), "rb") : nullptr;
  if (f == nullptr) {
    cgi->SendCommonPage(kInvalidLinkPage);
    return 1;
  }
  cgi->SendDownloadFile(f, name.c_str(), 0, 1);
  return 1;
}

// IMG: an image of the owner's _image folder, shown without a login.
int DownloadWebImage(CGI *cgi, const char *owner, const std::string &name) {
  if (!CheckPathName(owner, PATHNAME_ID) || !CheckPathName(name.c_str(), PATHNAME_ADDRESS) ||
      !IsWebImageName(name.c_str())) {
    return 0;
  }
  FILE *f = OpenLowerCased((std::string(WEBDIR) + owner + "/_image/" + name).c_str(), "rb");
  if (f == nullptr) {
    return 0;
  }
  cgi->SendDownloadFile(f, name.c_str(), 1, 1);
  return 1;
}

}  // namespace

void CGI::RealProcessDownload(const char *DL) {
  std::vector<char> decoded(DL, DL + std::strlen(DL) + 1);
  conv_ks_c_5601(decoded.data());
  const std::string name = decoded.data();
  int answered;
  if (const char *owner = search("LK")) {
    answered = DownloadByLink(this, owner);
  } else if (const char *owner = search("OW")) {
    answered = DownloadPublished(this, owner, name);
  } else if (const char *owner = search("IMG")) {
    answered = DownloadWebImage(this, owner, name);
  } else {
    answered = DownloadBoardAttachment(name.c_str());
  }
  // A refused request is answered too: the page says the link is not valid.
  if (!answered) {
    SendCommonPage(kInvalidLinkPage);
  }
}
