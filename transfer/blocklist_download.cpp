// One download of the block lists from the update server (see blocklist_download.h). Runs in an
// HTTP child (the console's update) or in an SMTP child (the automatic update of the MAIL check).
// Result 1 when the lists were received (a missing answer to "exit" only logs), 0 otherwise;
// every failure logs one "ExtRBL(...)" line to the web log and leaves the files of the lists
// not yet complete as they were.
#include "blocklist_download.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cgi.h"
#include "config.h"
#include "durable_files.h"
#include "log.h"
#include "sockets.h"
#include "wrappers.h"

int BlockListEntryValid(const char *word, size_t len) {
  size_t end = 0;
  while (end < len && word[end] != ' ' && word[end] != '\t' && word[end] != '\r' && word[end] != '\n' &&
         word[end] != '\0') {
    ++end;
  }
  const std::string w(word, end);
  const size_t slash = w.find('/');
  const std::string address = w.substr(0, slash);
  if (slash != std::string::npos) {
    const std::string prefix = w.substr(slash + 1);
    if (prefix != "24" && prefix != "16" && prefix != "8") {
      return 0;
    }
  }
  int parts = 0;
  size_t p = 0;
  while (p <= address.size()) {
    size_t q = address.find('.', p);
    if (q == std::string::npos) {
      q = address.size();
    }
    const std::string part = address.substr(p, q - p);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::atoi(part.c_str()) > 255) {
      return 0;
    }
    ++parts;
    p = q + 1;
  }
  return parts == 4 ? 1 : 0;
}

int BlockListFilter::Feed(const char *data, size_t len) {
  if (received_ + len > BLOCKLIST_BYTES_MAX) {
    return 0;
  }
  received_ += len;
  for (size_t i = 0; i < len; ++i) {
    if (data[i] == '\n') {
      TakeLine();
    } else if (line_.size() < 64) {
      line_.push_back(data[i]);
    } else {
      line_ = "#";  // an over-long line is junk whatever follows
    }
  }
  return 1;
}

void BlockListFilter::TakeLine() {
  size_t start = 0;
  while (start < line_.size() && (line_[start] == ' ' || line_[start] == '\t')) {
    ++start;
  }
  const char *word = line_.c_str() + start;
  const size_t len = line_.size() - start;
  if (len > 0 && BlockListEntryValid(word, len)) {
    size_t end = 0;
    while (end < len && word[end] != ' ' && word[end] != '\t' && word[end] != '\r') {
      ++end;
    }
    out_.append(word, end);
    out_.push_back('\n');
  }
  line_.clear();
}

const std::string &BlockListFilter::Finish() {
  if (!line_.empty()) {
    TakeLine();
  }
  return out_;
}

int32_t BlockListPort(int32_t configured) {
  return (configured < 1 || configured > 65535) ? BLOCKLIST_DEFAULT_PORT : configured;
}

int32_t BlockListCount(const char *answer) {
  if (answer == nullptr || std::strlen(answer) < 5) {
    return -1;
  }
  const char *p = answer + 4;
  if (*p < '0' || *p > '9') {
    return -1;
  }
  long n = 0;
  while (*p >= '0' && *p <= '9' && n < 1000000) {
    n = n * 10 + (*p++ - '0');
  }
  return static_cast<int32_t>(n);
}

namespace {

bool StatusOk(const char *line) { return line != nullptr && strncasecmp(line, "+OK", 3) == 0; }

int SendText(RBLSTRUCT *r, const std::string &text) {
  return TCPSOCK_Write(r->sock, text.data(), static_cast<int32_t>(text.size())) == static_cast<int32_t>(text.size());
}

// Waits for the connection to become readable and adds what arrived to the buffer; 0 on a time-out,
// a closed connection or a full buffer.
int Fill(RBLSTRUCT *r) {
  if (r->wp >= static_cast<int32_t>(sizeof r->s) || !SOCK_WaitReadable(r->sock, r->wait_ms)) {
    return 0;
  }
  const int32_t n = TCPSOCK_Read(r->sock, r->s + r->wp, static_cast<int32_t>(sizeof r->s) - r->wp);
  if (n <= 0) {
    return 0;
  }
  r->wp += n;
  return 1;
}

// Drops the line returned last from the front of the buffer.
void DropReturnedLine(RBLSTRUCT *r) {
  if (r->rp > 0) {
    const int32_t rest = r->wp - r->rp;
    std::memmove(r->s, r->s + r->rp, static_cast<size_t>(rest > 0 ? rest : 0));
    r->wp = rest > 0 ? rest : 0;
    r->rp = 0;
  }
}

// The line the reader returned last, without CR LF.
std::string LastLine(const RBLSTRUCT *r) {
  std::string line(r->s, static_cast<size_t>(r->rp > 0 ? r->rp : 0));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

// Connects with a non-blocking start and waits until the connection is up. 1 or 0.
int ConnectUpdateServer(RBLSTRUCT *r, const char *host, int32_t port, int *connected) {
  *connected = 0;
  if (!TCPSOCK_Connect(&r->sock, host, port, 1)) {
    return 0;
  }
  *connected = 1;
  struct pollfd p = {r->sock, POLLOUT, 0};
  if (poll(&p, 1, r->wait_ms) != 1 || (p.revents & POLLOUT) == 0) {
    return 0;
  }
  int err = 0;
  socklen_t len = sizeof err;
  return getsockopt(r->sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

}  // namespace

int32_t CGI::readlinefromsocketforrbl(RBLSTRUCT *r) {
  DropReturnedLine(r);
  for (;;) {
    const void *lf = std::memchr(r->s, '\n', static_cast<size_t>(r->wp));
    if (lf != nullptr) {
      r->rp = static_cast<int32_t>(static_cast<const char *>(lf) - r->s) + 1;
      return r->rp;
    }
    if (r->wp >= static_cast<int32_t>(sizeof r->s)) {
      r->rp = r->wp;
      return r->rp;
    }
    if (!Fill(r)) {
      return -1;
    }
  }
}

int32_t CGI::sendexit(RBLSTRUCT *r) {
  (void)SendText(r, "exit\r\n");
  return readlinefromsocketforrbl(r);
}

namespace {

// Reads the bytes of one list up to the '+' that begins the status line after it, and that status
// line. 1 complete; 0 when the connection failed or the list grew too big.
int ReadList(CGI *cgi, RBLSTRUCT *r, BlockListFilter *filter) {
  DropReturnedLine(r);
  for (;;) {
    const void *plus = std::memchr(r->s, '+', static_cast<size_t>(r->wp));
    const int32_t take = plus != nullptr ? static_cast<int32_t>(static_cast<const char *>(plus) - r->s) : r->wp;
    if (!filter->Feed(r->s, static_cast<size_t>(take))) {
      return 0;
    }
    std::memmove(r->s, r->s + take, static_cast<size_t>(r->wp - take));
    r->wp -= take;
    if (plus != nullptr) {
      // The status line that follows belongs to the protocol, not to the next list.
      return cgi->readlinefromsocketforrbl(r) >= 0 ? 1 : 0;
    }
    if (!Fill(r)) {
      return 0;
    }
  }
}

}  // namespace

long CGI::RealProcessRblRecvCore() {
  RBLSTRUCT r;
  const int32_t port = BlockListPort(UPDATEPORT);
  char server[32];
  IpToDomain(server, sizeof server, GetIPbyDomain(UPDATEIP));
  if (GetIPbyDomain(UPDATEIP) == kNoAddress) {
    safestrlcpy(server, "0.0.0.0");
  }
  int connected = 0;
  if (!ConnectUpdateServer(&r, server, port, &connected)) {
    SOCK_Disconnect(&r.sock);
    WriteLog(LOGFNw, 0, connected ? "ExtRBL(%s:%d): Socket fault.\n" : "ExtRBL(%s:%d): Connect fail.\n", UPDATEIP,
             port);
    return 0;
  }
  auto fail = [&](const char *format) -> long {
    (void)sendexit(&r);
    SOCK_Disconnect(&r.sock);
    WriteLog(LOGFNw, 0, format, UPDATEIP);
    return 0;
  };
  if (readlinefromsocketforrbl(&r) < 0 || !StatusOk(LastLine(&r).c_str())) {
    return fail("ExtRBL(%s): First message error.\n");
  }
  if (!SendText(&r, "hello-rbl\r\n") || readlinefromsocketforrbl(&r) < 0 || !StatusOk(LastLine(&r).c_str())) {
    return fail("ExtRBL(%s): HELLO error.\n");
  }
  if (!SendText(&r, "list-all\r\n") || readlinefromsocketforrbl(&r) < 0 || !StatusOk(LastLine(&r).c_str())) {
    return fail("ExtRBL(%s): LIST error.\n");
  }
  int32_t count = BlockListCount(LastLine(&r).c_str());
  if (count < 0) {
    return fail("ExtRBL(%s): LIST error.\n");
  }
  if (count > BLOCKLIST_COUNT_MAX) {
    WriteLog(LOGFNw, 0, "ExtRBL(%s): Too many lists, only the first %d are taken. (count:%d)\n", UPDATEIP,
             BLOCKLIST_COUNT_MAX, count);
    count = BLOCKLIST_COUNT_MAX;
  }
  for (int32_t i = 1; i <= count; ++i) {
    BlockListFilter filter;
    char path[64];
    std::snprintf(path, sizeof path, "./data/kisarbl_%d.txt", i);
    if (!SendText(&r, "retr-" + std::to_string(i) + "\r\n") || !ReadList(this, &r, &filter)) {
      (void)sendexit(&r);
      SOCK_Disconnect(&r.sock);
      WriteLog(LOGFNw, 0, "ExtRBL(%s:%d): Disconnect.\n", UPDATEIP, port);
      return 0;
    }
    const std::string &entries = filter.Finish();
    if (!WriteDurableFile(path, entries.data(), entries.size(), 0)) {
      WriteLog(LOGFNw, 0, "ExtRBL(%s): Can not write %s.\n", UPDATEIP, path);
    }
  }
  if (!SendText(&r, "exit\r\n") || readlinefromsocketforrbl(&r) < 0 || !StatusOk(LastLine(&r).c_str())) {
    WriteLog(LOGFNw, 0, "ExtRBL(%s): EXIT error.\n", UPDATEIP);
  }
  SOCK_Disconnect(&r.sock);
  return 1;
}
