// The web engine of a connection child: reads one request head at a time, routes it to the
// application entry, the static file server or the 404 answer, and keeps the connection for the
// next request only after a static answer whose request, without a body, asked for keep-alive
// (HttpKeepsAlive). Silence of 10 s while a head is awaited, a head not whole within
// HTTP_HEAD_DEADLINE_MS, or a closed socket, ends the connection without an answer; a head too
// large for the reader, or one that may be read two ways, is answered once and the connection
// closed, so that no rest of it is read as a request. Multipart
// uploads pass the upload gate (upload_gate.h) before their body is read. At the end a mail
// composed during the request is handed to the queues through the hand-over hook; while no hook is
// set such a mail stays in TEMPDIR and the fact is logged. The child is a worker that serves
// further connections after this one: the session object and the request-body buffer live in
// memory the process keeps, cleared for each connection. Between two requests a kept connection
// goes to the worker's kept connections (web_worker_loop.h), whose quick requests the worker
// answers without a session (kept_requests.cpp).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "cgi.h"
#include "connection_child.h"
#include "defs.h"
#include "engines.h"
#include "http_request.h"
#include "httpserver.h"
#include "config.h"
#include "log.h"
#include "process.h"
#include "rootsession.h"
#include "session_object.h"
#include "settings_record.h"
#include "sockets.h"
#include "upload_gate.h"
#include "web_worker_loop.h"
#include "wrappers.h"

int32_t boardmode = 0;
int32_t boardmodechange = 0;
void (*composed_mail_handover)(CGI *cgi) = nullptr;

namespace {

// The request being served: its head as it came (ParkRequest serves it again from there), whether
// it has a body, and its client.
struct CurrentRequest {
  std::string head;
  bool body = false;
  char address[64] = {};
};
CurrentRequest current;

// Reads one head; 0 when the connection went silent, closed, or did not send the whole head within
// HTTP_HEAD_DEADLINE_MS.
int ReadHead(CGI *cgi, HttpHead *h) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  cgi->readdeadline = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 + HTTP_HEAD_DEADLINE_MS;
  int done = 0;
  current.head.clear();
  for (;;) {
    const int c = cgi->ReadSockByte();
    if (c < 0) {
      break;
    }
    current.head.push_back(static_cast<char>(c));
    if (HttpHeadFeed(h, static_cast<char>(c))) {
      done = 1;
      break;
    }
  }
  cgi->readdeadline = 0;
  return done;
}

void SetEnvironment(CGI *cgi, const HttpRequest &r, const char *address) {
  HTTPSERVER &e = cgi->http;
  e.REMOTE_ADDR = address;
  e.REQUEST_METHOD = r.method;
  e.CONTENT_TYPE = r.content_type;
  e.QUERY_STRING = r.query;
  e.CONTENT_LENGTH = r.content_length;
  e.HTTP_REFERER = r.referer;
  e.HTTP_HOST = r.host;
  e.USER_AGENT = r.user_agent;
  e.X_UP_SUBNO = r.x_up_subno;
  e.HTTP_ACCEPT = r.accept;
}

// Serves one request; 1 when the connection stays for another.
int ServeRequest(CGI *cgi, HttpHead *h, const char *address) {
  if (h->toolarge) {
    WriteLog(LOGFNw, cgi->logtracetag, "HTTP(%s): Request refused: its head is too large.\n", address);
    cgi->sock_putstr(kHttpTooLargeAnswer, static_cast<int32_t>(std::strlen(kHttpTooLargeAnswer)));
    return 0;
  }
  if (h->malformed) {
    WriteLog(LOGFNw, cgi->logtracetag, "HTTP(%s): Request refused: its head may be read two ways.\n", address);
    cgi->sock_putstr(kHttpMalformedAnswer, static_cast<int32_t>(std::strlen(kHttpMalformedAnswer)));
    return 0;
  }
  const int32_t road = HttpRouteRequest(h, PGNAME, cgi->auth, &cgi->method_get);
  const HttpRequest &r = h->req;
  if (road == HTTP_ROAD_APPLICATION) {
    const UploadHead up{r.method, r.content_type, r.content_length, r.query, r.host};
    if (IsMultipartPost(up)) {
      // Refused uploads are answered from the head alone: their body is never read.
      const int32_t status = UploadGateCheck(up, &cgi->cookie, cgi->auth, address);
      if (status != 0) {
        WriteLog(LOGFNw, cgi->logtracetag, "HTTP(%s): Upload refused with %d. (length:%.20s)\n", address,
                 static_cast<int>(status), r.content_length != nullptr ? r.content_length : "none");
        const std::string answer = UploadRefusal(status);
        cgi->sock_putstr(answer.data(), static_cast<int32_t>(answer.size()));
        return 0;
      }
    }
    // The settings this worker holds may be older than a save another worker made since (the
    // console session's binding among them), even on a connection's first request: a browser
    // opens connections before it needs them.
    RefreshSettingsIfChanged();
    SetEnvironment(cgi, r, address);
    cgi->printHTTPhead(10, 200);
    // Application pages carry the session: never kept by a cache.
    cgi->sock_putstr("Cache-Control: no-store\r\n", 25);
    (void)cgi->Realcgimain();
    return 0;
  }
  if (road == HTTP_ROAD_NOT_FOUND) {
    cgi->printError();
    return 0;
  }
  // A request with a body is never followed on its connection: the body cannot pass for a request.
  const bool bodyless = r.content_length == nullptr || std::strcmp(r.content_length, "0") == 0;
  cgi->keepalive = bodyless && HttpKeepsAlive(r) ? 1 : 0;
  cgi->printHTML(r.path, r.ext, r.version, r.method, r.if_modified);
  return cgi->keepalive;
}

// The request-body buffer of this process, kept from one connection to the next: mapping and
// faulting in 8 MB per connection costs more than most requests.
char *PostBuffer() {
  static char *kept = nullptr;
  if (kept == nullptr) {
    kept = static_cast<char *>(SafeMalloc(REQ_POSTDATA_SIZE));
  }
  return kept;
}

// Gives back the pages a large body left in the kept buffer (its first pages stay mapped), so
// that an idle worker stays small.
void ShrinkPostBuffer(char *buf) {
  constexpr size_t kKeep = 64 * 1024;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(buf) + kKeep + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(buf) + REQ_POSTDATA_SIZE) & ~(page - 1);
  if (to > from) {
    (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
  }
}

// Ends the connection's use of the session object; a worker whose settings in memory changed
// during it (a console request that saved them, say) serves no further connection.
void EndConnection(CGI *cgi, const ROOTSESSION &settings, bool posted) {
  if (posted) {
    ShrinkPostBuffer(cgi->sd.postdata);
  }
  cgi->sd.postdata = nullptr;
  ForgetStaticFiles();
  if (std::memcmp(&settings, &rootsession, sizeof settings) != 0) {
    connection_worker_spent = 1;
  }
  EndMailSessionObject(cgi);
}

}  // namespace

void RealCGICore() {
  CGI *cgi = NewClearedSessionObject();
  const ROOTSESSION settings = rootsession;
  bool posted = false;
  cgi->logtracetag = logtracecount;
  cgi->sock = client_sock;
  TakeKeptRequestBytes(cgi->sock, &cgi->preread);
  char address[64];
  std::memcpy(address, client_address, sizeof address);
  address[sizeof address - 1] = '\0';
  client_sock = -1;
  boardmode = 0;
  boardmodechange = 0;
  // Answers leave in pieces of the 1 KB output buffer: none may wait for the peer's delayed ACK.
  const int on = 1;
  (void)setsockopt(cgi->sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  FD_ZERO(&cgi->readfd);
  if (cgi->sock >= 0 && cgi->sock < FD_SETSIZE) {
    FD_SET(cgi->sock, &cgi->readfd);
  }
  cgi->sd.postdata = PostBuffer();
  auto head = std::make_unique<HttpHead>();
  int more = 1;
  for (bool first = true; more; first = false) {
    cgi->sock_flush();
    // Between two requests the worker keeps the connection with its others, free for the next.
    if (!first && cgi->srp_bl <= 0 && cgi->preread_at >= cgi->preread.size() &&
        KeepConnection(cgi->sock, address, cgi->logtracetag)) {
      cgi->sock = -1;
      FD_ZERO(&cgi->readfd);
      EndConnection(cgi, settings, posted);
      return;
    }
    HttpHeadInit(head.get(), &cgi->cookie);
    if (!ReadHead(cgi, head.get())) {
      // The short road: no answer, no hand-over.
      FD_ZERO(&cgi->readfd);
      SOCK_Disconnect(&cgi->sock);
      std::fflush(nullptr);
      EndConnection(cgi, settings, posted);
      return;
    }
    posted = posted || (head->req.method != nullptr && strcasecmp(head->req.method, "POST") == 0);
    current.body = head->req.content_length != nullptr && std::strcmp(head->req.content_length, "0") != 0;
    std::memcpy(current.address, address, sizeof current.address);
    more = ServeRequest(cgi, head.get(), address);
  }
  if (cgi->sock < 0) {
    // Parked (ParkRequest): the worker keeps the connection and serves the request again.
    EndConnection(cgi, settings, posted);
    return;
  }
  cgi->sock_flush();
  DrainConnection(cgi->sock, head->buf, sizeof head->buf);
  FD_ZERO(&cgi->readfd);
  SOCK_Disconnect(&cgi->sock);
  if (cgi->mailwriting == 1) {
    if (composed_mail_handover != nullptr) {
      composed_mail_handover(cgi);
    } else {
      WriteLog(LOGFNe, cgi->logtracetag, "System: Composed mail kept in the temporary folder (no hand-over).\n");
    }
  }
  std::free(cgi->ep.receivers);
  cgi->ep.receivers = nullptr;
  EndConnection(cgi, settings, posted);
}

void CGICore() { RealCGICore(); }

int ParkRequest(CGI *cgi, int32_t waitMs) {
  const bool more_read = cgi->srp_bl > 0 || cgi->preread_at < cgi->preread.size();
  if (current.body || more_read || current.head.empty() || cgi->sock < 0) {
    return 0;
  }
  if (!ParkConnection(cgi->sock, current.address, cgi->logtracetag, current.head, waitMs)) {
    return 0;
  }
  // The answer's head buffered so far goes: the request is answered whole when served again.
  cgi->swp_sp = cgi->swp_buff;
  cgi->swp_bl = static_cast<int32_t>(sizeof cgi->swp_buff);
  FD_ZERO(&cgi->readfd);
  cgi->sock = -1;
  return 1;
}

void DrainConnection(int32_t sock, char *scratch, size_t size) {
  constexpr int64_t kDrainMax = 1024 * 1024;
  int64_t drained = 0;
  while (drained < kDrainMax && SOCK_WaitReadable(sock, 0)) {
    const int32_t n = TCPSOCK_Read(sock, scratch, static_cast<int32_t>(size));
    if (n <= 0) {
      break;
    }
    drained += n;
  }
}
