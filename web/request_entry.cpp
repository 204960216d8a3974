// The application entry of a web request ("/" + PGNAME): the request time, the client address and
// the form decoding by method, the endpoints outside the login, then the dispatcher inside the
// page head and trailer (downloads write their own headers). Requests to the "wap." host go to the
// small-phone front end the composition root registers, and nowhere else.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cgi.h"
#include "httpserver.h"
#include "config.h"
#include "language_pack.h"
#include "log.h"
#include "process.h"

namespace {

// A language-pack text with its "%d" replaced by n; the text is never used as a printf format.
std::string WithNumber(const char *text, int n) {
  std::string out = text;
  const size_t at = out.find("%d");
  if (at != std::string::npos) {
    out.replace(at, 2, std::to_string(n));
  }
  return out;
}

}  // namespace

void (*wap_front_end)(CGI *cgi, int wml) = nullptr;

int IsWapHost(const char *host) { return host != nullptr && strncasecmp(host, "wap.", 4) == 0 ? 1 : 0; }

int AcceptsWml(const char *accept) { return accept != nullptr && strcasestr(accept, "text/vnd.wap.wml") != nullptr ? 1 : 0; }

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
  if (IsWapHost(http.HTTP_HOST)) {
    if (wap_front_end != nullptr) {
      wap_front_end(this, AcceptsWml(http.HTTP_ACCEPT));
    } else {
      sock_putstring("Content-type: text/html\n\n<body><h1>HTTP/1.0 404 FileNotFound</h1></body>\n");
    }
    endsession();
    return 0;
  }
  // The endpoints outside the login write their own content headers.
  if (const char *dl = search("DL")) {
    RealProcessDownload(dl);
    endsession();
    return -1;
  }
  if (search("RM") != nullptr || search("DM") != nullptr) {
    if (search("RM") != nullptr) {
      ProcessReadNoti();
    } else {
      ProcessDenyNoti();
    }
    endsession();
    return 0;
  }
  const char *dd = search("directdownload");
  if (search("EML") != nullptr || search("UD") != nullptr || (dd != nullptr && std::strcmp(dd, "1") == 0)) {
    headless = 1;
    PrintNormalHTMLBody();
  } else {
    PrintHTMLHeader();
    PrintNormalHTMLBody();
    PrintHTMLTrailer();
  }
  endsession();
  return 0;
}
