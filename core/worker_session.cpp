#include "worker_session.h"

#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "connection_child.h"
#include "control_client.h"
#include "engines.h"
#include "prelogin_slots.h"
#include "settings_record.h"
#include "sockets.h"

namespace {

// Heap an idle worker keeps beyond what it uses.
constexpr size_t kWorkerHeapKeep = 128 * 1024;

// A large mailbox's index (megabytes) then costs no fresh pages, page faults and unmapping per
// page. Blocks below this size come from the heap, and free() never gives its top back; the
// worker does that itself once it has been idle for a moment.
constexpr int kWorkerHeapBlockMax = 32 * 1024 * 1024;

// The top of the heap after the last trim (null before the first).
char *trimmed_top = nullptr;

}  // namespace

void EndWorkerSession() {
  alarm(0);
  NoteConnectionEnded();
  SOCK_Disconnect(&client_sock);
  std::fflush(nullptr);
  // A lock its session left behind would block the account until this process ends.
  ReleaseOwnLocksIfAny();
}

void BeginWorkerSession(int32_t served) {
  alarm(static_cast<unsigned>(child_alarm_seconds > 0 ? child_alarm_seconds : 1));
  srand(static_cast<unsigned>(time(nullptr)) ^ static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(served));
  // A worker outlives changes the console saves to the settings record.
  RefreshSettingsIfChanged();
  PreLoginSessionBegins();
}

void KeepHeapBetweenSessions() {
  (void)mallopt(M_MMAP_THRESHOLD, kWorkerHeapBlockMax);
  (void)mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

void TrimHeapIfGrown() {
  char *top = static_cast<char *>(sbrk(0));
  if (trimmed_top != nullptr && top <= trimmed_top + kWorkerHeapKeep) {
    return;
  }
  (void)malloc_trim(kWorkerHeapKeep);
  trimmed_top = static_cast<char *>(sbrk(0));
}
