// The application entry of a web request ("/" + PGNAME): the request time, the client address and
// the form decoding by method, then the answer. Until the Job dispatcher exists every request is
// refused: an error page, or in remote command form (a Job holding "CMD") the line "12|Remote work
// denied"; nothing is ever reported as done. Also the end of a web request (endsession) and the
// end of a web child (ExitProgramSecond).
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cgi.h"
#include "config.h"
#include "control_client.h"
#include "language_pack.h"
#include "process.h"
#include "wrappers.h"

bool RootRouteStandIn(CGI *cgi, const char *job);  // STAND-IN, see web/root_route_stand_in.cpp

namespace {

// The refusal page's text in the page language.
const char *NotAvailableText() {
  return SPECLANGUAGE ? "This page is not available."
                      // "요청한 페이지를 사용할 수 없습니다." in EUC-KR
                      : "\xbf\xe4\xc3\xbb\xc7\xd1 \xc6\xe4\xc0\xcc\xc1\xf6\xb8\xa6 \xbb\xe7\xbf\xeb\xc7\xd2 "
                        "\xbc\xf6 \xbe\xf8\xbd\xc0\xb4\xcf\xb4\xd9.";
}

// A language-pack text with its "%d" replaced by n; the text is never used as a printf format.
std::string WithNumber(const char *text, int n) {
  std::string out = text;
  const size_t at = out.find("%d");
  if (at != std::string::npos) {
    out.replace(at, 2, std::to_string(n));
  }
  return out;
}

void RemoveWithSuffix(const char *base, const char *suffix) {
  const std::string path = std::string(base) + suffix;
  (void)unlink(path.c_str());
}

}  // namespace

int32_t CGI::Realcgimain() {
  RefreshClock();
  gtime = static_cast<int32_t>(::gtime);
  srand(static_cast<unsigned>(gtime));
  ipstr = const_cast<char *>(http.REMOTE_ADDR != nullptr ? http.REMOTE_ADDR : "");
  mp.tempfn[0] = '\0';
  mpf.tempfn[0] = '\0';
  const char *method = http.REQUEST_METHOD != nullptr ? http.REQUEST_METHOD : "";
  if (strcasecmp(method, "GET") == 0) {
    processGet();
  } else if (strcasecmp(method, "POST") == 0 && http.CONTENT_TYPE != nullptr &&
             strncasecmp(http.CONTENT_TYPE, "multipart/form-data", 19) == 0) {
    const int rc = processMultiPart(http.CONTENT_TYPE);
    if (rc != 0) {
      PrintHTMLHeader();
      ErrorPage(WithNumber(LPS(171), rc).c_str());
      PrintHTMLTrailer();
      endsession();
      return 2;
    }
  } else if (strcasecmp(method, "POST") == 0) {
    processPost();
  } else {
    PrintHTMLHeader();
    sock_putstring("Only GET and POST methods supported.\n");
    PrintHTMLTrailer();
    endsession();
    return 3;
  }
  PrintHTMLHeader();
  const char *job = search("Job");
  // STAND-IN (web/root_route_stand_in.cpp): drop with that file once the Job dispatcher exists.
  if (RootRouteStandIn(this, job)) {
    PrintHTMLTrailer();
    endsession();
    return 0;
  }
  if (job != nullptr && std::strstr(job, "CMD") != nullptr) {
    (void)ReturnCMD(0, 12, "Remote work denied");
  } else {
    ErrorPage(NotAvailableText());
  }
  PrintHTMLTrailer();
  endsession();
  return 0;
}

CGI *CGI::endsession() {
  sock_flush();
  if (mp.tempfn[0] != '\0') {
    for (const char *suffix : {".cl", ".step", ".fn"}) {
      RemoveWithSuffix(mp.tempfn, suffix);
    }
    // A file part cut short by an error is not counted yet: one more name is tried.
    for (int32_t i = 0; i <= mp.maxfile && i < REQ_MAX_UPLOADS; ++i) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "_%02d.file", static_cast<int>(i));
      RemoveWithSuffix(mp.tempfn, suffix);
    }
    (void)unlink(mp.tempfn);
    mp.tempfn[0] = '\0';
  }
  if (mpf.tempfn[0] != '\0') {
    RemoveWithSuffix(mpf.tempfn, ".cl");
    RemoveWithSuffix(mpf.tempfn, ".step");
    (void)unlink(mpf.tempfn);
    mpf.tempfn[0] = '\0';
  }
  if (emfp != nullptr) {
    safefclose(emfp);
    emfp = nullptr;
  }
  FreeUserData();
  ReleaseHostData();
  if (userlock_flag == 1 && ID != nullptr && UnlockUser(ID) == 0) {
    userlock_flag = 0;
  }
  if (boardlock_flag == 1 && boardname != nullptr && UnlockBoard(boardname) == 0) {
    boardlock_flag = 0;
  }
  return this;
}

void CGI::ExitProgramSecond(long killall) {
  endsession();
  if (killall != 0) {
    signal_sigint(0);
  }
  std::exit(0);
}
