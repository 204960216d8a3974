// Fuzz target: the SMTP session's line reader, command interpreter and data reader. The first
// byte picks a prelude (none, a transaction waiting for recipients, a transaction in its data) and
// how the bytes are cut into reads; the rest is what the client sends. Replies go nowhere (no
// socket); spools are written into a scratch folder and removed after every input.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cgi.h"
#include "clientdata.h"
#include "process.h"
#include "rootsession.h"
#include "smtp_session.h"
#include "sockets.h"

namespace {

std::vector<int32_t> g_indexes;
int32_t g_next = 1;

int32_t FuzzCreate(int32_t) {
  g_indexes.push_back(g_next);
  return g_next++;
}
int32_t FuzzRemove(int32_t) { return 0; }

void Setup() {
  static bool done = false;
  if (done) {
    return;
  }
  done = true;
  static char tmpl[] = "/tmp/kelv_fuzz_smtp_XXXXXX";
  if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) {
    std::abort();
  }
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
  });
  std::filesystem::create_directories("data/user");
  std::filesystem::create_directories("temp/recv");
  std::filesystem::create_directories("temp/send");
  std::FILE *f = std::fopen("data/user/bob", "wb");
  if (f != nullptr) {
    std::fclose(f);
  }
  std::snprintf(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME, "%s", "example.com");
  rootsession.MAXRECEIVERSMTP = 100;
  rootsession.SENDTRYCOUNT = 3;
  rootsession.LimitSize = 4096;
  PROTOCOL = ROLE_SMTP;
  smtp_env = {FuzzCreate, FuzzRemove, 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Setup();
  if (size == 0) {
    return 0;
  }
  static const char *const kPrelude[] = {
      "",
      "HELO x.test\r\nMAIL FROM:<a@remote.test>\r\n",
      "MAIL FROM:<a@remote.test>\r\nRCPT TO:<bob@example.com>\r\nDATA\r\n",
  };
  const uint8_t pick = data[0];
  std::string input = kPrelude[pick % 3];
  input.append(reinterpret_cast<const char *>(data + 1), size - 1);
  const size_t chunk = 1 + (pick >> 2) * 17;

  CGI *cgi = new CGI;
  CLIENTDATA *cd = new CLIENTDATA;
  cd->step = SMTP_STEP_READY;
  std::snprintf(cd->ip, sizeof cd->ip, "%s", "192.0.2.7");
  if (!cgi->ReadHostData()) {
    std::abort();
  }
  size_t at = 0;
  while (at < input.size()) {
    const size_t room = static_cast<size_t>(LINEBUF_SIZE - cd->s_wp);
    const size_t n = std::min({chunk, room, input.size() - at});
    std::memcpy(cd->s + cd->s_wp, input.data() + at, n);
    cd->s_wp += static_cast<int32_t>(n);
    at += n;
    if (!cgi->SmtpServeBuffer(cd)) {
      break;
    }
    if (cd->s_wp < 0 || cd->s_wp >= LINEBUF_SIZE) {
      std::abort();  // the reader must always leave room for the next read
    }
  }
  if (cd->step > SMTP_STEP_READY) {
    cgi->SmtpDropTransaction(cd, 0);
  }
  for (std::FILE **f : {&cd->realfp, &cd->realfpout, &cd->realfp_head, &cd->realfpout_head}) {
    if (*f != nullptr) {
      std::fclose(*f);
      *f = nullptr;
    }
  }
  cd->ep.ReleaseReceivers();
  cgi->ReleaseHostData();
  delete cd;
  delete cgi;
  for (const int32_t n : g_indexes) {
    char path[64];
    for (const char *dir : {"recv", "send"}) {
      for (const char *ext : {"pre", "eml", "idx"}) {
        std::snprintf(path, sizeof path, "./temp/%s/%010d.%s", dir, n, ext);
        std::remove(path);
      }
    }
  }
  g_indexes.clear();
  return 0;
}
