#include "prelogin_slots.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>

#include "connection_child.h"

namespace {

// One per entry of the role's table of children, in memory the children share with the role.
struct PreLoginSlot {
  std::atomic<int64_t> acceptedAt;
  std::atomic<int32_t> stage;
};
static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free,
              "the slots are shared between processes");

PreLoginSlot *slots = nullptr;

// The child's own state; the signal handler reads and writes it.
int32_t own_index = -1;
const char *own_reply = nullptr;
volatile sig_atomic_t waiting_sock = -1;
volatile sig_atomic_t yield_asked = 0;

// Async-signal-safe: the reply goes out if the socket takes it at once, and both directions are
// shut, so the session's wait sees the end of its connection and ends as after a hang-up.
void CloseForNewClient(int sock) {
  if (own_reply != nullptr) {
    (void)send(sock, own_reply, std::strlen(own_reply), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  (void)shutdown(sock, SHUT_RDWR);
}

void OnYieldAsked(int) {
  const int saved = errno;
  if (waiting_sock >= 0) {
    CloseForNewClient(waiting_sock);
  } else {
    yield_asked = 1;  // busy with a command: a login may be under way, so the session decides later
  }
  errno = saved;
}

bool OnRecord(int32_t index) { return slots != nullptr && index >= 0 && index < CHILD_TABLE_SIZE; }

}  // namespace

int OpenPreLoginSlots() {
  if (slots == nullptr) {
    void *m = mmap(nullptr, sizeof(PreLoginSlot) * CHILD_TABLE_SIZE, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
      return 0;
    }
    slots = new (m) PreLoginSlot[CHILD_TABLE_SIZE]();
  }
  return 1;
}

int64_t PreLoginClockMs() {
  struct timespec ts {};
  (void)clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int32_t PreLoginStage(int32_t index, int64_t *acceptedMs) {
  if (!OnRecord(index)) {
    *acceptedMs = 0;
    return kStageBeforeLogin;
  }
  *acceptedMs = slots[index].acceptedAt.load();
  return slots[index].stage.load();
}

void NoteConnectionAccepted(int32_t index) {
  if (OnRecord(index)) {
    slots[index].acceptedAt.store(PreLoginClockMs());
    slots[index].stage.store(kStageBeforeLogin);
  }
}

void AskPreLoginYield(int32_t pid) { (void)kill(static_cast<pid_t>(pid), SIGUSR1); }

void ArmPreLoginYield(int32_t index, const char *reply) {
  own_index = slots != nullptr && index < CHILD_TABLE_SIZE ? index : -1;
  own_reply = reply;
  struct sigaction sa {};
  sa.sa_handler = OnYieldAsked;
  // The session's other calls go on as if nothing came; its wait for the client (select, poll)
  // returns at once whatever the flag says.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  (void)sigaction(SIGUSR1, &sa, nullptr);
}

void PreLoginSessionBegins() {
  waiting_sock = -1;
  yield_asked = 0;
}

void NoteSessionStage(int32_t stage) {
  if (OnRecord(own_index)) {
    slots[own_index].stage.store(stage);
  }
}

void NoteConnectionEnded() {
  waiting_sock = -1;
  NoteSessionStage(kStageEnded);
}

void NotePreLoginWait(int32_t sock) {
  if (sock < 0) {
    waiting_sock = -1;
    return;
  }
  waiting_sock = sock;
  // Looked at only now: an ask that comes after the line above closes the connection itself.
  if (yield_asked) {
    yield_asked = 0;
    CloseForNewClient(sock);
  }
}
