// Benchmark of the control service's lock path, index path and log path: a main role, a FREE role
// and a LOG role serve their endpoints in processes of their own (in a scratch folder). For each
// count P of concurrent clients (1, 20 and 50, or the one given): P processes take and release one
// user lock R times each (every release hands the lock to a waiting process); P processes take and
// give back R mail indexes each at FREE; P processes write L log lines each. Prints locks and
// indexes per second, the slowest wait for the lock, how often a client found a role's queue full
// and had to wait for room, log lines per second and how many lines reached the file.
//
//   bench_lock_handoff [P] [R] [L]      defaults: P 1, 20 and 50; R 200; L 2000
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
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
    if ((role == ROLE_MAIN && !LockTablesInit(&ms.locks)) || (role == ROLE_FREE && !ms.FreeRoleStart()) ||
        !CTLSOCK_MakeServer(&authsock, AUTHPORT + role)) {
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


// Queue-full waits of the clients, summed over the processes of one run.
uint64_t *g_waits = nullptr;

void CountWaits() { __atomic_add_fetch(g_waits, CTLSOCK_SendWaits(), __ATOMIC_RELAXED); }

void LockRun(int procs, int rounds) {
  *g_waits = 0;
  const double t0 = Now();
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
    CountWaits();
    return static_cast<int>(std::min(worst * 1000, 254.0));
  });
  const double t = Now() - t0;
  std::printf("lock hand-off: %2d clients x %d lock/unlock of one user lock: %6.0f locks/s, slowest wait %s%d ms, "
              "%llu waits for a full queue\n",
              procs, rounds, procs * rounds / t, worstMs >= 254 ? ">=" : "", worstMs,
              static_cast<unsigned long long>(*g_waits));
}

void IndexRun(int procs, int rounds) {
  *g_waits = 0;
  const double t0 = Now();
  const int failed = Fan(procs, [&](int) {
    for (int r = 0; r < rounds; ++r) {
      const int32_t n = realcreateidx(CTRL_IDX_LOCAL);
      if (n < 0 || realremoveidx(n) != 0) {
        return 1;
      }
    }
    CountWaits();
    return 0;
  });
  const double t = Now() - t0;
  std::printf("mail indexes:  %2d clients x %d take/give back at FREE:       %6.0f indexes/s%s, %llu waits for a full "
              "queue\n",
              procs, rounds, procs * rounds / t, failed ? " (SOME FAILED)" : "",
              static_cast<unsigned long long>(*g_waits));
}

void LogRun(int procs, int lines) {
  static SHV block;
  block.ms_live = LIVE_RUNNING;
  RefreshClock();
  std::remove(LogFilePath(LOGFNs, ltime).c_str());
  const double t0 = Now();
  Fan(procs, [&](int w) {
    shv = &block;
    for (int n = 0; n < lines; ++n) {
      WriteLog(LOGFNs, 0, "System: bench %d %d\n", w, n);
    }
    return 0;
  });
  const double t = Now() - t0;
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
  std::printf("log lines:     %2d clients x %d lines: %.0f lines/s written, %ld of %ld in the file (%ld lost)\n",
              procs, lines, procs * lines / t, count, static_cast<long>(procs) * lines,
              static_cast<long>(procs) * lines - count);
}

}  // namespace

int main(int argc, char **argv) {
  const int given = argc > 1 ? std::atoi(argv[1]) : 0;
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
  MAXINDEX = 1 << 20;
  FREEMAP = 0;
  void *shared = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    return 1;
  }
  g_waits = static_cast<uint64_t *>(shared);
  PROTOCOL = ROLE_MAIN;
  const pid_t main = Serve(ROLE_MAIN);
  const pid_t free = Serve(ROLE_FREE);
  const pid_t log = Serve(ROLE_LOG);
  PROTOCOL = ROLE_SMTP;
  std::vector<int> counts = {1, 20, 50};
  if (given > 0) {
    counts = {given};
  }
  for (int procs : counts) {
    LockRun(procs, rounds);
    IndexRun(procs, rounds);
    LogRun(procs, lines);
  }
  for (pid_t p : {main, free, log}) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return 0;
}
