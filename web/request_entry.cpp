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

// A request the form reader could not take whole is refused whole: a handler that acted on part
// of it would report success for work it never saw.
struct RefusalText {
  const char *en;
  const char *ko;
};
const RefusalText kTooManyFields = {
    "This request holds more form fields than one request may carry (at most %d): nothing was done.",
    "\xc0\xcc \xbf\xe4\xc3\xbb\xc0\xc7 \xc7\xd7\xb8\xf1\xc0\xcc \xc7\xd1 \xbf\xe4\xc3\xbb\xbf\xa1 \xc7\xe3\xbf\xeb\xb5\xc8 \xbc\xf6(\xc3\xd6\xb4\xeb %d\xb0"
    "\xb3)\xba\xb8\xb4\xd9 \xb8\xb9\xbe\xc6 \xbe\xc6\xb9\xab\xb0\xcd\xb5\xb5 \xc3\xb3\xb8\xae\xc7\xcf\xc1\xf6 \xbe\xca\xbe\xd2\xbd\xc0\xb4\xcf\xb4\xd9."};
const RefusalText kTooLarge = {
    "This form is larger than one request may carry (at most %d bytes): nothing was done.",
    "\xc0\xcc \xbe\xe7\xbd\xc4\xc0\xcc \xc7\xd1 \xbf\xe4\xc3\xbb\xbf\xa1 \xc7\xe3\xbf\xeb\xb5\xc8 \xc5\xa9\xb1\xe2(\xc3\xd6\xb4\xeb %d\xb9\xd9\xc0\xcc\xc6"
    "\xae)\xba\xb8\xb4\xd9 \xc4\xbf\xbc\xad \xbe\xc6\xb9\xab\xb0\xcd\xb5\xb5 \xc3\xb3\xb8\xae\xc7\xcf\xc1\xf6 \xbe\xca\xbe\xd2\xbd\xc0\xb4\xcf\xb4\xd9."};
const RefusalText kTooManyFiles = {
    "This upload holds more files than one upload may carry (at most %d): no file was stored.",
    "\xc0\xcc \xbe\xf7\xb7\xce\xb5\xe5\xc0\xc7 \xc6\xc4\xc0\xcf\xc0\xcc \xc7\xd1 \xb9\xf8\xbf\xa1 \xc7\xe3\xbf\xeb\xb5\xc8 \xbc\xf6(\xc3\xd6\xb4\xeb %d\xb0\xb3)"
    "\xba\xb8\xb4\xd9 \xb8\xb9\xbe\xc6 \xbe\xee\xb6\xb2 \xc6\xc4\xc0\xcf\xb5\xb5 \xc0\xfa\xc0\xe5\xc7\xcf\xc1\xf6 \xbe\xca\xbe\xd2\xbd\xc0\xb4\xcf\xb4\xd9."};

void RefuseRequest(CGI *cgi, const RefusalText &text, int limit) {
  cgi->PrintHTMLHeader();
  cgi->ErrorPage(WithNumber(SPECLANGUAGE ? text.en : text.ko, limit).c_str());
  cgi->PrintHTMLTrailer();
  WriteLog(LOGFNw, cgi->logtracetag, "HTTP(%s): Request refused whole. (%s)\n", cgi->ipstr, text.en);
}

}  // namespace

void (*wap_front_end)(CGI *cgi, int wml) = nullptr;

int IsWapHost(const char *host) { return host != nullptr && strncasecmp(host, "wap.", 4) == 0 ? 1 : 0; }

int AcceptsWml(const char *accept) { return accept != nullptr && strcasestr(accept, "text/vnd.wap.wml") != nullptr ? 1 : 0; }

int32_t CGI::Realcgimain() {
  RefreshClock();
  gtime = static_cast<int32_t>(::gtime);
  ipstr = const_cast<char *>(http.REMOTE_ADDR != nullptr ? http.REMOTE_ADDR : "");
  mp.tempfn[0] = '\0';
  mpf.tempfn[0] = '\0';
  const char *method = http.REQUEST_METHOD != nullptr ? http.REQUEST_METHOD : "";
  if (strcasecmp(method, "GET") == 0) {
    processGet();
  } else if (strcasecmp(method, "POST") == 0 && http.CONTENT_TYPE != nullptr &&
             strncasecmp(http.CONTENT_TYPE, "multipart/form-data", 19) == 0) {
    const int rc = processMultiPart(http.CONTENT_TYPE);
    if (rc == MULTIPART_TOO_MANY_FILES || (rc == MULTIPART_NAME_LIMIT && sd.refused == REQ_REFUSED_FIELDS)) {
      RefuseRequest(this, rc == MULTIPART_TOO_MANY_FILES ? kTooManyFiles : kTooManyFields,
                    rc == MULTIPART_TOO_MANY_FILES ? REQ_MAX_UPLOADS : REQ_MAX_VARIABLES / 2);
      endsession();
      return 2;
    }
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
  if (sd.refused != REQ_REFUSED_NONE) {
    const bool fields = sd.refused == REQ_REFUSED_FIELDS;
    RefuseRequest(this, fields ? kTooManyFields : kTooLarge, fields ? REQ_MAX_VARIABLES / 2 : REQ_POST_MAX);
    endsession();
    return 2;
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
