// Fuzz target: the POP3 engine's line reader and interpreter. The first byte picks a prelude (none,
// logged in, logged in as a mobile session after the CRAM-MD5 stamp, logged in by address with a
// mail marked) and how the rest is cut into reads; the bytes go through a socket pair into the
// session against an account with three small mails in a scratch folder. RETR and TOP streams are
// driven by writable turns; replies are drained and dropped. The end-of-session work is not run,
// so the account stays as it is.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "cgi.h"
#include "config.h"
#include "mailbox_fuzz_fixture.h"
#include "pop3_maildrop.h"
#include "pop3data.h"
#include "process.h"
#include "rootsession.h"
#include "user_store.h"

namespace {

using mailbox_fuzz::Drain;
using mailbox_fuzz::Setup;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Setup("/tmp/kelv_fuzz_pop3_XXXXXX");
  if (size == 0) {
    return 0;
  }
  static const char *const kPrelude[] = {
      "",
      "USER bob\r\nPASS pw\r\n",
      "AUTH CRAM-MD5\r\nUSER #bob\r\nPASS pw\r\n",
      "USER bob@a.test\r\nPASS pw\r\nDELE 2\r\n",
  };
  const uint8_t pick = data[0];
  std::string input = kPrelude[pick % 4];
  input.append(reinterpret_cast<const char *>(data + 1), size - 1);
  const size_t chunk = 1 + (pick >> 2) * 13;

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    std::abort();
  }
  (void)fcntl(sv[1], F_SETFL, O_NONBLOCK);
  CGI *c = new CGI;
  POP3DATA *pd = new POP3DATA();
  c->sock = pd->socket = sv[0];
  std::snprintf(pd->ip, sizeof pd->ip, "%s", "192.0.2.9");
  std::snprintf(pd->cramstamp, sizeof pd->cramstamp, "%s", "<0000000001.1700000000@a.test>");
  pd->step = POP3_STEP_AUTHORIZATION;
  if (!c->ReadHostData()) {
    std::abort();
  }
  fd_set writefd;
  FD_ZERO(&writefd);
  size_t at = 0;
  bool going = true;
  while (going && at < input.size()) {
    const size_t n = std::min(chunk, input.size() - at);
    if (write(sv[1], input.data() + at, n) != static_cast<ssize_t>(n)) {
      break;
    }
    at += n;
    going = c->RealPOP3Data(pd, nullptr, &writefd) != 0;
    Drain(sv[1]);
    for (int turn = 0; going && turn < 64 && (pd->step == POP3_STEP_RETR || pd->step == POP3_STEP_TOP); turn++) {
      going = c->RealPOP3Write(pd, nullptr, &writefd) != 0;
      Drain(sv[1]);
    }
    if (pd->s_wp < 0 || pd->s_wp > static_cast<int32_t>(sizeof pd->s) || pd->MaxFiles < 0 ||
        (pd->Current < 0 || pd->Current > pd->MaxFiles) || pd->Last > pd->MaxFiles) {
      std::abort();
    }
  }
  if (pd->realfp != nullptr) {
    std::fclose(pd->realfp);
    pd->realfp = nullptr;
  }
  c->ReleaseMaildrop(pd);
  c->FreeUserData();
  c->ReleaseHostData();
  close(sv[0]);
  close(sv[1]);
  c->sock = -1;
  delete pd;
  delete c;
  return 0;
}
