// Jittered retry pauses (see retry_pause.h).
#include "retry_pause.h"

#include <unistd.h>

#include <ctime>

namespace {

constexpr uint32_t kFirstMicros = 1000;
constexpr uint32_t kMaxMicros = 50000;

void SleepMicros(uint32_t micros) { (void)usleep(micros); }

// A small generator seeded per process: forked children must not share one sequence.
uint32_t NextRandom() {
  static pid_t owner = 0;
  static uint32_t state = 0;
  const pid_t pid = getpid();
  // fork copies both statics, so a pid other than owner marks a child still holding its parent's
  // state.
  if (owner != pid || state == 0) {
    struct timespec ts {};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    owner = pid;
    state = (static_cast<uint32_t>(pid) << 16) ^ static_cast<uint32_t>(ts.tv_nsec) ^ 0x9e3779b9u;
    // The shifts and XORs below turn zero into zero, so a zero state would never change.
    if (state == 0) {
      state = 1;
    }
  }
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

}  // namespace

void (*retry_pause_hook)(uint32_t micros) = SleepMicros;

uint32_t RetryPauseMicros(int32_t attempt, uint32_t random) {
  uint32_t span = kMaxMicros;
  // Attempt 5 gives 32000 and attempt 6 gives 64000, cut to 50000; outside the range the cap
  // applies without a shift.
  if (attempt >= 0 && attempt < 16) {
    const uint32_t doubled = kFirstMicros << attempt;
    span = doubled < kMaxMicros ? doubled : kMaxMicros;
  }
  // A span of 1000 gives 500 + random % 501, so 500 to 1000 inclusive.
  return span / 2 + random % (span / 2 + 1);
}

void RetryPause(int32_t attempt) {
  retry_pause_hook(RetryPauseMicros(attempt, NextRandom()));
}
