// Benchmark of the control service's lock path and log path: a main role and a LOG role serve
// their endpoints in processes of their own (in a scratch folder); P processes take and release
// one user lock R times each (every release hands the lock to a waiting process), then P
// processes write L log lines each through the LOG role. Prints locks per second, the slowest
// wait for the lock, log lines per second and how many lines reached the file.
//
//   bench_lock_handoff [P] [R] [L]      defaults 20 200 2000
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config.h"
#include "control_client.h"
#include "control_sockets.h"
#include "defs.h"
#include "log.h"
#include "mailserver.h"
#include "process.h"

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

pid_t Serve(int32_t role) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    PROTOCOL = role;
    static SHV block;
    block.ms_live = LIVE_RUNNING;
    shv = &block;
    if ((role == ROLE_MAIN && !LockTablesInit(&ms.locks)) || !CTLSOCK_MakeServer(&authsock, AUTHPORT + role)) {
      _exit(3);
    }
    for (;;) {
      struct pollfd p = {authsock, POLLIN, 0};
      if (poll(&p, 1, 1000) > 0) {
        RefreshClock();
        ms.AUTHConnect();
      }
    }
  }
  while (!CTLSOCK_Held(AUTHPORT + role)) {
    usleep(1000);
  }
  return pid;
}

// Runs fn(i) in n processes and waits for them; the largest exit status.
template <typename F>
int Fan(int n, F fn) {
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      _exit(fn(i));
    }
    pids.push_back(pid);
  }
  int worst = 0;
  for (pid_t p : pids) {
    int st = 0;
    waitpid(p, &st, 0);
    worst = std::max(worst, WIFEXITED(st) ? WEXITSTATUS(st) : 255);
  }
  return worst;
}

}  // namespace

int main(int argc, char **argv) {
  const int procs = argc > 1 ? std::atoi(argv[1]) : 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
  const int lines = argc > 3 ? std::atoi(argv[3]) : 2000;
  char tmpl[] = "/tmp/kelv_bench_lock_XXXXXX";
  if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) {
    return 1;
  }
  std::filesystem::create_directories("data/user");
  std::filesystem::create_directories("logs");
  std::ofstream("data/user/alice").put('x');
  AUTHPORT = 9000;
  PROTOCOL = ROLE_SMTP;
  const pid_t main = Serve(ROLE_MAIN);
  const pid_t log = Serve(ROLE_LOG);

  double t0 = Now();
  const int worstMs = Fan(procs, [&](int) {
    double worst = 0;
    for (int r = 0; r < rounds; ++r) {
      const double a = Now();
      if (LockUser("alice", 60) != 1) {
        return 255;
      }
      worst = std::max(worst, Now() - a);
      (void)UnlockUser("alice");
    }
    return static_cast<int>(std::min(worst * 1000, 254.0));
  });
  double t = Now() - t0;
  std::printf("lock hand-off: %d processes x %d lock/unlock of one user lock: %.0f locks/s, slowest wait %s%d ms\n",
              procs, rounds, procs * rounds / t, worstMs >= 254 ? ">=" : "", worstMs);

  static SHV block;
  block.ms_live = LIVE_RUNNING;
  t0 = Now();
  Fan(procs, [&](int w) {
    shv = &block;
    for (int n = 0; n < lines; ++n) {
      WriteLog(LOGFNs, 0, "System: bench %d %d\n", w, n);
    }
    return 0;
  });
  t = Now() - t0;
  RefreshClock();
  long count = 0;
  for (int wait = 0; wait < 200; ++wait) {
    count = 0;
    std::ifstream f(LogFilePath(LOGFNs, ltime));
    for (std::string l; std::getline(f, l);) {
      ++count;
    }
    if (count >= static_cast<long>(procs) * lines) {
      break;
    }
    usleep(50 * 1000);
  }
  std::printf("log lines: %d processes x %d lines: %.0f lines/s handed over, %ld of %ld in the file (%ld lost)\n",
              procs, lines, procs * lines / t, count, static_cast<long>(procs) * lines,
              static_cast<long>(procs) * lines - count);
  kill(main, SIGKILL);
  kill(log, SIGKILL);
  waitpid(main, nullptr, 0);
  waitpid(log, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}
