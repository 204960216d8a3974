// Short pauses between the retries of a step that another process is expected to finish soon (a
// file that is being written, a record being rewritten): about 1 ms, doubling up to 50 ms, each
// with random jitter so that waiters do not wake together. A caller keeps its number of attempts,
// so its total wait stays well inside the budget it had with whole-second pauses.
//
// Error contract: none; a pause cannot fail. Tests replace retry_pause_hook to run without waiting.
#pragma once

#include <cstdint>

// The pause before retry `attempt` (0 for the first retry), in microseconds: a value between half
// and all of min(1000 << attempt, 50000).
uint32_t RetryPauseMicros(int32_t attempt, uint32_t random);
// Sleeps RetryPauseMicros(attempt, a random number) through retry_pause_hook.
void RetryPause(int32_t attempt);
extern void (*retry_pause_hook)(uint32_t micros);
