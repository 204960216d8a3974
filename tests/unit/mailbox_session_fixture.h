// The fixture of the mailbox session tests (POP3 and IMAP): the engine runs in a forked child
// over a socket pair against accounts written into a scratch folder, with stand-ins for the user
// lock and a responder for the other control requests. Header-only, for tests/unit.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "control_sockets.h"
#include "engines.h"
#include "pop3_maildrop.h"
#include "rootsession.h"
#include "scratch_dir.h"
#include "sockets.h"
#include "user_store.h"

namespace mailbox_fixture {

struct Mail {
  int32_t fn;
  int32_t recv;
  std::string body;  // empty: no body file
  int32_t folder = 1;
  int32_t readMail = 0;
  int32_t checkTime = 0;
};

inline std::string EmlPath(const std::string &id, int32_t fn) {
  char name[32];
  std::snprintf(name, sizeof name, "%010d", fn);
  return "data/userd/" + id + "/eml/" + name + ".eml";
}

// A client end of the session: whole replies read with a time limit.
class Client {
 public:
  explicit Client(int fd) : fd_(fd) {}
  ~Client() { Close(); }
  void Close() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  void Send(const std::string &text) { ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd_, text.data(), text.size())); }
  // Reads until the data received ends with `end`.
  std::string Until(const std::string &end) {
    std::string got;
    while (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) {
        break;
      }
      char c;
      if (read(fd_, &c, 1) != 1) {
        break;
      }
      got += c;
    }
    return got;
  }
  std::string Line() { return Until("\r\n"); }
  std::string Cmd(const std::string &c) {
    Send(c + "\r\n");
    return Line();
  }
  std::string Multi(const std::string &c) {
    Send(c + "\r\n");
    return Until("\r\n.\r\n");
  }

 private:
  int fd_;
};

// The engine runs in a child: the lock stand-in counts its calls in a file and takes its answer
// from another, so the test can change it during a session.
inline int32_t CountedLock(const char *, int32_t) {
  FILE *f = std::fopen("lock.calls", "ab");
  if (f != nullptr) {
    std::fputc('L', f);
    std::fclose(f);
  }
  return ScratchDir::Read("lock.answer") == "0" ? 0 : 1;
}
inline int32_t LockCalls() { return static_cast<int32_t>(ScratchDir::Read("lock.calls").size()); }
inline void SetLockAnswer(int32_t answer) { ScratchDir::Write("lock.answer", std::to_string(answer)); }
inline int32_t NoUnlock(const char *) { return 0; }
inline void NoPause(uint32_t) {}
inline int NeverStop() { return 0; }

// Answers 1 to every control datagram of the main role and FREE (group locks, index releases)
// from a process of its own: the engine children are forked, and a thread in the forking process
// could hold a lock at the fork.
class ControlResponder {
 public:
  ControlResponder() {
    char tmpl[] = "/tmp/kelv_ctl_XXXXXX";
    if (mkdtemp(tmpl) != nullptr) {
      dir_ = tmpl;
    }
    saved_folder_ = CTLSOCK_Folder();
    CTLSOCK_SetFolder((dir_ + "/control").c_str());
    saved_ = AUTHPORT;
    AUTHPORT = 9000;
    if (!CTLSOCK_MakeServer(&sock_, AUTHPORT) || !CTLSOCK_MakeServer(&free_, AUTHPORT + 7)) {
      std::abort();
    }
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      for (;;) {
        pollfd p[2] = {{sock_, POLLIN, 0}, {free_, POLLIN, 0}};
        if (poll(p, 2, -1) <= 0) {
          continue;
        }
        for (const pollfd &q : p) {
          uint8_t buf[600];
          CtlSender who;
          if ((q.revents & POLLIN) != 0 && CTLSOCK_Receive(q.fd, buf, sizeof buf, &who) > 0) {
            (void)CTLSOCK_Answer(q.fd, who.from, 1);
          }
        }
      }
    }
  }
  ~ControlResponder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    CTLSOCK_Close(&sock_);
    CTLSOCK_Close(&free_);
    AUTHPORT = saved_;
    CTLSOCK_SetFolder(saved_folder_.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
  std::string saved_folder_;
  int32_t sock_ = -1;
  int32_t free_ = -1;
  int32_t saved_ = 0;
  pid_t pid_ = -1;
};

class MailboxSession : public ::testing::Test {
 protected:
  // The engine the child runs: RealPOP3Core or RealIMAPCore.
  virtual void Engine() = 0;
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ScratchDir::Folders("data/user/");
    ScratchDir::Folders("data/userd/");
    ScratchDir::Folders("data/head/");
    ScratchDir::Folders("logs/");
    savedRoot_ = rootsession;
    savedHooks_ = g_pop3_hooks;
    std::memset(&rootsession, 0, sizeof rootsession);
    std::snprintf(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME, "a.test");
    rootsession.SOCKETTIMEOUT = 60;
    rootsession.POP3Mails = 100;
    rootsession.MobilePOP3Mails = 2;
    rootsession.SharePOP3 = 1;
    rootsession.MobileSharePOP3 = 1;
    g_pop3_hooks = Pop3Hooks{CountedLock, NoUnlock, NoPause, NeverStop};
  }
  void TearDown() override {
    rootsession = savedRoot_;
    g_pop3_hooks = savedHooks_;
  }

  // An account with its mails (oldest first, as delivery appends them).
  void AddUser(const std::string &id, const char *pw, const std::vector<Mail> &mails,
               const std::function<void(USERDATA *)> &tweak = nullptr) {
    USERDATA ud{};
    ROOTSESSION limits{};
    limits.MAXDIRECTORY = 100;
    limits.MAXFILTER = limits.MAXPOP = limits.MAXGROUP = limits.MAXREJECT = 100;
    limits.MAXADDRESS = limits.MAXMAIL = 1000;
    ASSERT_EQ(1, InitNewUserData(&ud, limits, 1700000000));
    std::snprintf(ud.section100->Password, sizeof ud.section100->Password, "%s", pw);
    ud.section100->UseDiskSize = 500;
    std::free(ud.section800);
    ud.section800 = static_cast<SECTION800 *>(std::calloc(mails.size() + 1, sizeof(SECTION800)));
    ud.section800head.AtomNum = static_cast<int32_t>(mails.size());
    for (size_t i = 0; i < mails.size(); i++) {
      SECTION800 &r = ud.section800[i];
      r.fnsector = mails[i].fn;
      r.RecvTime = mails[i].recv;
      r.Directory = static_cast<int8_t>(mails[i].folder);
      r.ReadMail = static_cast<int8_t>(mails[i].readMail);
      r.CheckTime = mails[i].checkTime;
      r.FileSize = static_cast<int32_t>(mails[i].body.size());
      std::snprintf(r.Subject, sizeof r.Subject, "mail %d", mails[i].fn);
      if (!mails[i].body.empty()) {
        ScratchDir::Write(EmlPath(id, mails[i].fn), mails[i].body);
      }
    }
    if (tweak) {
      tweak(&ud);
    }
    UserDirty dirty;
    dirty.all = dirty.any = 1;
    ASSERT_EQ(1, WriteUserSections(id.c_str(), 1, 1, &ud, &dirty, ServerUserStoreEnv()));
    FreeUserSections(&ud);
  }
  // The mailbox index as stored now.
  std::vector<SECTION800> Index(const std::string &id) {
    USERDATA ud{};
    UserDirty dirty;
    UserLoadOptions o;
    o.write_back = 0;
    std::vector<SECTION800> out;
    if (LoadUserSections(id.c_str(), &ud, &dirty, o, ServerUserStoreEnv()) == 0) {
      out.assign(ud.section800, ud.section800 + ud.section800head.AtomNum);
    }
    FreeUserSections(&ud);
    return out;
  }
  void Rewrite(const std::string &id, const std::function<void(USERDATA *)> &change) {
    USERDATA ud{};
    UserDirty dirty;
    UserLoadOptions o;
    ASSERT_EQ(0, LoadUserSections(id.c_str(), &ud, &dirty, o, ServerUserStoreEnv()));
    change(&ud);
    dirty.all = dirty.any = 1;
    ASSERT_EQ(1, WriteUserSections(id.c_str(), 0, 0, &ud, &dirty, ServerUserStoreEnv()));
    FreeUserSections(&ud);
  }

  // Starts the engine in a child; the greeting is read.
  Client *Connect() {
    int sv[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    std::fflush(nullptr);
    child_ = fork();
    if (child_ == 0) {
      close(sv[0]);
      client_sock = sv[1];
      std::snprintf(client_address, sizeof client_address, "127.0.0.1");
      Engine();
      _exit(0);
    }
    close(sv[1]);
    client_ = std::make_unique<Client>(sv[0]);
    greeting_ = client_->Line();
    return client_.get();
  }
  // Waits for the child to finish its end-of-session work.
  void Finish() {
    client_->Close();
    int status = 0;
    ASSERT_EQ(child_, waitpid(child_, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ScratchDir dir_;
  ControlResponder control_;
  ROOTSESSION savedRoot_{};
  Pop3Hooks savedHooks_{};
  pid_t child_ = -1;
  std::unique_ptr<Client> client_;
  std::string greeting_;
};

}  // namespace mailbox_fixture
