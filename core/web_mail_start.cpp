// Connection children: accept, fork, and the child's life until its engine returns or its alarm
// ends it. The parent keeps no record of its children: SIGCHLD is ignored in every role.
#include <sys/shm.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cgi.h"
#include "config.h"
#include "connection_child.h"
#include "defs.h"
#include "engines.h"
#include "log.h"
#include "process.h"
#include "sockets.h"
#include "wire.h"

int32_t child_alarm_seconds = CHILD_LIFETIME;

namespace {

struct ServiceRow {
  int32_t service;
  int32_t SHV::*stamp;
  void (*on_alarm)(int);
  const char *accept_failed;
  const char *fork_failed;
};

const ServiceRow kServices[] = {
    {SERVICE_WEB, &SHV::cgi_time, exit_child, "System: Child CGI port branch fault.\n",
     "System: Child CGI process branch fault.\n"},
    {SERVICE_IMAP, &SHV::imap_time, exit_child2, "System: Child IMAP port branch fault.\n",
     "System: Child IMAP process branch fault.\n"},
    {SERVICE_POP3, &SHV::pop3_time, exit_child2, "System: Child POP3 port branch fault.\n",
     "System: Child POP3 process branch fault.\n"},
    {SERVICE_SMTP, &SHV::smtp_time, exit_child2, "System: Child SMTP port branch fault.\n",
     "System: Child SMTP process branch fault.\n"},
};

const ServiceRow *FindService(int32_t service) {
  for (const auto &row : kServices) {
    if (row.service == service) {
      return &row;
    }
  }
  return nullptr;
}

// Ends a child whose alarm fired. Should the logging itself hang (the alarm may interrupt the
// allocator), the default action of a second alarm still ends the process.
[[noreturn]] void EndTimedOutChild(const char *text) {
  signal(SIGALRM, SIG_DFL);
  alarm(5);
  WriteLog(LOGFNe, 0, "%s", text);
  std::fflush(nullptr);
  if (shv != nullptr) {
    shmdt(shv);
  }
  _exit(1);
}

}  // namespace

int32_t NextTraceNumber(int32_t current) {
  if (current == INT32_MAX) {
    return 1;
  }
  const int32_t next = current + 1;
  return next < 0 ? 1 : next;
}

void exit_child(int) { EndTimedOutChild("System: HTTP process timeout.\n"); }

void exit_child2(int) { EndTimedOutChild("System: SMTP/POP3 process timeout.\n"); }

int32_t GetFreeBranchIndex(int32_t flag) {
  if (flag < 0 || flag >= 5) {
    return -1;
  }
  const int32_t slots = flag == 1 ? 64 : 32;
  for (int32_t i = 0; i < slots; ++i) {
    if (branches[flag][i] == 0) {
      return i;
    }
  }
  return -1;
}

void WebMailStart(int32_t sock, int32_t authsock_, int32_t *wb, int32_t *smtp, int32_t *pop3, int32_t *imap,
                  int32_t flag) {
  const ServiceRow *row = FindService(flag);
  if (row == nullptr) {
    int32_t c = TCPSOCK_Listen(sock, nullptr);
    SOCK_Disconnect(&c);
    return;
  }
  if (flag != SERVICE_WEB) {
    logtracecount = NextTraceNumber(logtracecount);
  }
  client_sock = TCPSOCK_Listen(sock, client_address);
  if (client_sock < 0) {
    client_sock = -1;
    WriteLog(LOGFNe, 0, "%s", row->accept_failed);
    return;
  }
  if (shv != nullptr) {
    shv->*(row->stamp) = 0;
  }
  // Nothing buffered may be inherited: the child would write it a second time.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    SOCK_Disconnect(&client_sock);
    WriteLog(LOGFNe, 0, "%s", row->fork_failed);
    return;
  }
  if (pid > 0) {
    SOCK_Disconnect(&client_sock);
    return;
  }

  // The child. Its attachment of the role's shared-memory block is inherited from the fork.
  signal(SIGALRM, row->on_alarm);
  alarm(static_cast<unsigned>(child_alarm_seconds > 0 ? child_alarm_seconds : 1));
  int32_t control = authsock_;
  SOCK_Disconnect(&control);
  authsock = -1;
  for (int32_t *pair : {wb, smtp, pop3, imap}) {
    if (pair != nullptr) {
      SOCK_Disconnect(&pair[0]);
      SOCK_Disconnect(&pair[1]);
    }
  }
  srand(static_cast<unsigned>(time(nullptr)) ^ static_cast<unsigned>(getpid()));
  EngineFor(flag)();
  SOCK_Disconnect(&client_sock);
  std::fflush(nullptr);
  if (shv != nullptr) {
    shmdt(shv);
  }
  _exit(0);
}
