// The request head reader and the routing of a request path (see http_request.h), and delhex, the
// in-place %XX decoder of paths. The first line of a head is its request line and every later one a
// field line: a name of token characters, its colon, its value. Header names are compared without
// regard to case; a header name must be followed by a blank or a tab, except Content-Length, whose
// value may follow its colon at once. A head a peer in front of us could read another way (see
// HttpHead::malformed) is marked at its first such byte or line and ends there, never guessed.
#include <strings.h>

#include <cstring>

#include "config.h"
#include "http_request.h"
#include "httpserver.h"
#include "path_check.h"
#include "wrappers.h"

namespace {

// Headers whose value is the rest of the line after the name and one blank or tab.
struct HeaderRow {
  const char *name;
  char *HttpRequest::*field;
};
const HeaderRow kHeaders[] = {
    {"User-Agent:", &HttpRequest::user_agent}, {"X_Up_Subno:", &HttpRequest::x_up_subno},
    {"Referer:", &HttpRequest::referer},       {"Host:", &HttpRequest::host},
    {"Content-type:", &HttpRequest::content_type}, {"Connection:", &HttpRequest::connection},
    {"If-Modified-Since:", &HttpRequest::if_modified}, {"Accept:", &HttpRequest::accept},
};

int IsBlank(char c) { return c == ' ' || c == '\t'; }

// A field line begins with its name: one or more token characters and the colon. Anything else
// (a blank before the colon, an obs-fold continuation, a line without a colon, a second request
// line) is a line a peer may read as another header than we do, or not as a header at all.
bool IsFieldLine(const char *line) {
  static const char kTokenMarks[] = "!#$%&'*+-.^_`|~";
  const char *p = line;
  while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
         (*p != '\0' && std::strchr(kTokenMarks, *p) != nullptr)) {
    ++p;
  }
  return p > line && *p == ':';
}

int NameIs(const char *line, const char *name) {
  const size_t n = std::strlen(name);
  return strncasecmp(line, name, n) == 0 && line[n] == ':';
}

// The Content-Length value after the colon: digits alone, blanks around them; the digits are
// terminated in place. 0 for anything else.
int TakeContentLength(char *value, char **digits) {
  while (IsBlank(*value)) {
    ++value;
  }
  char *end = value;
  while (*end >= '0' && *end <= '9') {
    ++end;
  }
  if (end == value || end - value > 10) {
    return 0;
  }
  for (const char *p = end; *p != '\0'; ++p) {
    if (!IsBlank(*p)) {
      return 0;
    }
  }
  *end = '\0';
  *digits = value;
  return 1;
}

int IsMethod(const char *t) {
  return strcasecmp(t, "GET") == 0 || strcasecmp(t, "POST") == 0 || strcasecmp(t, "HEAD") == 0;
}

// One finished, non-empty line at h->buf + h->linestart. 1 when it completes the head (a request
// line without version, or a line that marks the head malformed).
int TakeLine(HttpHead *h) {
  char *line = h->buf + h->linestart;
  HttpRequest &r = h->req;
  int32_t i = 0;
  if (h->lines == 1) {
    char *first = gettoken(line, &i);
    if (IsMethod(first)) {
      r.method = first;
      r.path = gettoken(line, &i);
      r.version = gettoken(line, &i);
      return r.version[0] == '\0' ? 1 : 0;
    }
    return 0;
  }
  if (!IsFieldLine(line)) {
    h->malformed = 1;
    return 1;
  }
  if (NameIs(line, "Content-Length")) {
    if (r.content_length != nullptr || !TakeContentLength(line + 15, &r.content_length)) {
      h->malformed = 1;
      return 1;
    }
    return 0;
  }
  if (NameIs(line, "Transfer-Encoding")) {
    h->malformed = 1;
    return 1;
  }
  char *first = gettoken(line, &i);
  for (const auto &row : kHeaders) {
    if (strcasecmp(first, row.name) == 0) {
      r.*(row.field) = line + i;
      return 0;
    }
  }
  if (strcasecmp(first, "Cookie:") == 0 && h->cookies != nullptr) {
    (void)StoreCookieHeader(h->cookies, line + i);
  }
  return 0;
}

void EndLine(HttpHead *h) {
  if (h->used == h->linestart) {
    // Empty line: the end of the head once a line has been read; leading ones are skipped.
    h->complete = h->lines > 0 ? 1 : 0;
    return;
  }
  h->buf[h->used] = '\0';
  ++h->used;
  ++h->lines;
  if (TakeLine(h)) {
    h->complete = 1;
  }
  h->linestart = h->used;
}

}  // namespace

const char kHttpMalformedAnswer[] =
    "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char kHttpTooLargeAnswer[] =
    "HTTP/1.0 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

char *delhex(char *rp) {
  if (rp == nullptr) {
    return nullptr;
  }
  char *w = rp;
  for (const char *p = rp; *p != '\0';) {
    if (*p == '%' && p[1] != '\0' && p[2] != '\0') {
      *w++ = static_cast<char>(hex2dec(p[1], p[2]));
      p += 3;
    } else {
      *w++ = *p++;
    }
  }
  *w = '\0';
  return rp;
}

std::string RequestHostName(const char *host) {
  if (host == nullptr) {
    return std::string();
  }
  const char *colon = std::strchr(host, ':');
  const size_t len = colon != nullptr ? static_cast<size_t>(colon - host) : std::strlen(host);
  return IsSafePathName(host, len, PATHNAME_HOST) ? std::string(host, len) : std::string();
}

void HttpHeadInit(HttpHead *h, CookieData *cookies) {
  h->used = 0;
  h->linestart = 0;
  h->lines = 0;
  h->complete = 0;
  h->malformed = 0;
  h->toolarge = 0;
  h->carriagereturn = 0;
  h->req = HttpRequest{};
  h->cookies = cookies;
  h->apppath[0] = '\0';
}

int HttpHeadFeed(HttpHead *h, char c) {
  if (h->complete) {
    return 1;
  }
  // A CR counts only as the first half of a line end; a bare one, or a NUL, ends the head marked.
  if ((h->carriagereturn && c != '\n') || c == '\0') {
    h->malformed = 1;
    h->complete = 1;
    return 1;
  }
  h->carriagereturn = c == '\r' ? 1 : 0;
  if (c == '\r') {
    return 0;
  }
  if (c == '\n') {
    EndLine(h);
    return h->complete;
  }
  // One byte stays free for the line's terminator. A byte beyond the room ends the head: cut
  // there, the rest of it would be read as a request of its own.
  if (h->used >= HTTP_HEAD_SIZE - 1) {
    h->toolarge = 1;
    h->complete = 1;
    return 1;
  }
  h->buf[h->used++] = c;
  return 0;
}

int32_t HttpRouteRequest(HttpHead *h, const char *pgname, char *auth, int32_t *method_get) {
  HttpRequest &r = h->req;
  std::strcpy(auth, "0");
  r.query = nullptr;
  r.ext = nullptr;
  if (r.path == nullptr || r.path[0] == '\0') {
    return HTTP_ROAD_NOT_FOUND;
  }
  const size_t namelen = std::strlen(pgname);
  char *q = std::strchr(r.path, '?');
  if (q != nullptr) {
    *q = '\0';
    r.query = q + 1;
    *method_get = 1;
  }
  // Decoded once, after the query is split off: every check below sees what the file system will.
  delhex(r.path);
  const size_t len = std::strlen(r.path);
  if (q != nullptr) {
    if (len >= 1 + namelen) {
      safestrcpy(auth, HTTP_AUTH_MAX + 1, r.path + 1 + namelen);
    }
  } else if (len > 0 && (r.path[len - 1] == '/' || r.path[len - 1] == '\\')) {
    h->apppath[0] = '/';
    safestrcpy(h->apppath + 1, sizeof h->apppath - 1, pgname);
    r.path = h->apppath;
  }
  char *dot = std::strrchr(r.path, '.');
  r.ext = dot != nullptr ? dot + 1 : nullptr;
  if (namelen > 0 && std::strlen(r.path) >= 1 + namelen && strncasecmp(r.path + 1, pgname, namelen) == 0) {
    // A form whose action lost its empty query ("/kelv<token>") keeps its session token.
    if (q == nullptr && r.path[1 + namelen] != '\0') {
      safestrcpy(auth, HTTP_AUTH_MAX + 1, r.path + 1 + namelen);
    }
    return HTTP_ROAD_APPLICATION;
  }
  return HTTP_ROAD_STATIC;
}

int HttpKeepsAlive(const HttpRequest &r) {
  if (r.connection != nullptr) {
    return strcasecmp(r.connection, "Keep-Alive") == 0 ? 1 : 0;
  }
  return r.version != nullptr && strcasecmp(r.version, "HTTP/1.1") == 0 ? 1 : 0;
}
