// Shared fixture of the mailbox fuzz targets: a scratch installation folder with account "bob"
// (password "pw", three small mails), pass-through lock hooks, and a thread answering the main
// role's control requests so that loading the account never waits.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "cgi.h"
#include "config.h"
#include "control_sockets.h"
#include "pop3_maildrop.h"
#include "pop3data.h"
#include "process.h"
#include "rootsession.h"
#include "sockets.h"
#include "user_store.h"

namespace mailbox_fuzz {

inline int32_t Grant(const char *, int32_t) { return 1; }
inline int32_t Release(const char *) { return 0; }
inline void NoPause(uint32_t) {}
inline int NeverStop() { return 0; }

// Answers 1 to every control request of the main role (the board-group lock that loading an
// account takes) from a thread of this process, on an endpoint in a control folder of its own.
inline void StartControlResponder() {
  static char folder[] = "/tmp/kelv_fuzz_ctl_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::abort();
  }
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  });
  CTLSOCK_SetFolder((std::string(folder) + "/control").c_str());
  AUTHPORT = 9000;
  int32_t s = -1;
  if (!CTLSOCK_MakeServer(&s, AUTHPORT)) {
    std::abort();
  }
  std::thread([s] {
    for (;;) {
      uint8_t buf[600];
      CtlSender who;
      if (SOCK_WaitReadable(s, 1000) && CTLSOCK_Receive(s, buf, sizeof buf, &who) > 0) {
        (void)CTLSOCK_Answer(s, who.from, 1);
      }
    }
  }).detach();
}

inline void WriteFile(const std::string &path, const std::string &bytes) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::abort();
  }
  std::fclose(f);
}

// Runs once per process; scratchTemplate is a mkdtemp pattern.
inline void Setup(const char *scratchTemplate) {
  static bool done = false;
  if (done) {
    return;
  }
  done = true;
  std::string tmpl = scratchTemplate;
  if (mkdtemp(tmpl.data()) == nullptr || chdir(tmpl.data()) != 0) {
    std::abort();
  }
  static std::string scratch = tmpl;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
  });
  for (const char *dir : {"data/user", "data/userd", "data/head", "data/backup", "logs"}) {
    std::filesystem::create_directories(dir);
  }
  std::snprintf(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME, "%s", "a.test");
  rootsession.SOCKETTIMEOUT = 60;
  rootsession.POP3Mails = rootsession.MobilePOP3Mails = 100;
  rootsession.SKIPLOG = 1;
  AUTODELETE = 0;
  g_pop3_hooks = Pop3Hooks{Grant, Release, NoPause, NeverStop};
  StartControlResponder();

  USERDATA ud{};
  ROOTSESSION limits{};
  limits.MAXDIRECTORY = limits.MAXFILTER = limits.MAXPOP = limits.MAXGROUP = limits.MAXREJECT = 100;
  limits.MAXADDRESS = limits.MAXMAIL = 1000;
  if (InitNewUserData(&ud, limits, 1700000000) != 1) {
    std::abort();
  }
  std::snprintf(ud.section100->Password, sizeof ud.section100->Password, "%s", "pw");
  const std::string mails[] = {
      "From: a@b.test\r\nSubject: one\r\n\r\nbody\r\n.\r\n",
      "From: a@b.test\r\nSubject: two\r\nContent-Type: multipart/mixed; boundary=\"q\"\r\n\r\n--q\r\n\r\ntext\r\n"
      "--q\r\nContent-Disposition: attachment; filename=\"a.bin\"\r\n\r\nAAAA\r\n--q--\r\n",
      "Subject: sent\n\nbare line ends\n",
  };
  const int8_t readMail[] = {0, 1, 2};
  std::free(ud.section800);
  ud.section800 = static_cast<SECTION800 *>(std::calloc(3, sizeof(SECTION800)));
  ud.section800head.AtomNum = 3;
  std::filesystem::create_directories("data/userd/bob/eml");
  for (int i = 0; i < 3; i++) {
    SECTION800 &r = ud.section800[i];
    r.fnsector = 10 + i;
    r.RecvTime = 1700000000 + i;
    r.Directory = 1;
    r.ReadMail = readMail[i];
    r.AddFile = i == 1 ? 1 : 0;
    r.FileSize = static_cast<int32_t>(mails[i].size());
    char name[64];
    std::snprintf(name, sizeof name, "data/userd/bob/eml/%010d.eml", r.fnsector);
    WriteFile(name, mails[i]);
  }
  UserDirty dirty;
  dirty.all = dirty.any = 1;
  if (WriteUserSections("bob", 1, 1, &ud, &dirty, ServerUserStoreEnv()) != 1) {
    std::abort();
  }
  FreeUserSections(&ud);
}

inline void Drain(int fd) {
  char sink[65536];
  while (read(fd, sink, sizeof sink) > 0) {
  }
}

}  // namespace mailbox_fuzz
