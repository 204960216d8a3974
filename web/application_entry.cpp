// The end of a web request (endsession) and the end of a web child (ExitProgramSecond); the
// request entry itself is in web/request_entry.cpp.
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
#include "template_engine.h"
#include "wrappers.h"

namespace {

void RemoveWithSuffix(const char *base, const char *suffix) {
  const std::string path = std::string(base) + suffix;
  (void)unlink(path.c_str());
}

}  // namespace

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
    for (const char *suffix : {".cl", ".step", ".fn"}) {
      RemoveWithSuffix(mpf.tempfn, suffix);
    }
    // The forwarded mails the composed-mail writer staged for this request.
    for (int32_t i = 0; i < mpf.maxfile && i < REQ_MAX_UPLOADS; ++i) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "_%02d.file", static_cast<int>(i));
      RemoveWithSuffix(mpf.tempfn, suffix);
    }
    (void)unlink(mpf.tempfn);
    mpf.tempfn[0] = '\0';
  }
  if (emfp != nullptr) {
    safefclose(emfp);
    emfp = nullptr;
  }
  FreeUserData();
  ReleaseHostData();
  (void)BoardClose(board);
  delete taillist;
  taillist = nullptr;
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
