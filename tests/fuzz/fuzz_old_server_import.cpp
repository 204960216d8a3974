// Fuzz target of the mail import's POP3 dialogue with an old server: the input is what the server
// sends after a scripted login (with a LIST and RETR answer in front when the first byte is even).
// The dialogue must end; every message the store is given as ended must end at a whole "." line,
// and no message may hold a piece of a line that counted as its end.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "old_server_session.h"

namespace {

struct Sink {
  std::string body;
  bool atstart = true;  // the next piece begins a line
  int32_t stored = 0;
};

int Begin(void *ctx, int32_t) {
  Sink *s = static_cast<Sink *>(ctx);
  s->body.clear();
  s->atstart = true;
  return 1;
}

void Line(void *ctx, const char *p, long len) {
  Sink *s = static_cast<Sink *>(ctx);
  if (len <= 0 || len > POP3_LINE_BUFFER) {
    std::abort();
  }
  s->body.append(p, static_cast<size_t>(len));
}

OldServerVerdict End(void *ctx, int32_t, int broken) {
  Sink *s = static_cast<Sink *>(ctx);
  if (broken) {
    return OSV_STOP_QUIT;
  }
  // The last line is ".", whole: it starts the body or follows a line feed, and ends in one.
  const std::string &b = s->body;
  const size_t lf = b.size() >= 2 ? b.rfind('\n', b.size() - 2) : std::string::npos;
  const std::string last = lf == std::string::npos ? b : b.substr(lf + 1);
  if (last.empty() || last[0] != '.' || last.back() != '\n' || last.find_first_not_of("\r\n", 1) != std::string::npos) {
    std::abort();
  }
  // A line of the reader's buffer size or longer never ended the message early: the end line is
  // at most ".\r\r...\n" of its own.
  if (lf != std::string::npos && b.size() - lf - 1 > static_cast<size_t>(POP3_LINE_BUFFER)) {
    std::abort();
  }
  s->stored += 1;
  return (s->stored % 3) == 0 ? OSV_PASSED : OSV_STORED;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) {
    size = 65536;
  }
  std::string script = "+OK ready\r\n+OK\r\n+OK\r\n";
  if (size > 0 && (data[0] & 1) == 0) {
    script += "+OK 1 100\r\n+OK\r\n";
  }
  script.append(reinterpret_cast<const char *>(data), size);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    return 0;
  }
  size_t sent = 0;
  while (sent < script.size()) {
    const ssize_t n = write(sv[0], script.data() + sent, script.size() - sent);
    if (n <= 0) {
      break;
    }
    sent += static_cast<size_t>(n);
  }
  // The server has said everything; what the client sends still has room to arrive.
  (void)shutdown(sv[0], SHUT_WR);
  POPSTRUCT p;
  p.sock = sv[1];
  p.sleeptime = 1;
  OldServerLogin login;
  login.user = "user";
  login.password = "secret";
  login.maxmails = 20;
  login.keep = 0;
  Sink sink;
  OldServerStore store;
  store.ctx = &sink;
  store.begin = Begin;
  store.line = Line;
  store.end = End;
  const OldServerOutcome out = RunOldServerSession(&p, login, store);
  if (out.count < 0 || out.count > sink.stored || out.reply.find("secret") != std::string::npos) {
    std::abort();
  }
  close(sv[0]);
  close(sv[1]);
  return 0;
}
