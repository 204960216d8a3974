// The web worker pool. A web worker between connections waits on the role's listener itself, so
// that a new connection costs one wake-up (the worker's) rather than two (the role's, then the
// worker's it passes the connection to) and no trip through the role. What the role must still
// know of those workers lives in memory it shares with them (one slot per entry of its child
// table): whether each is idle or busy and with which client address (the per-address cap), how
// many are idle (the role accepts, and forks a new worker, only while none is), and the settings
// generation (no worker serves a connection made after a reload with the settings of its fork).
#pragma once

#include <cstdint>

// ---- the role's side ----
// 1 when the pool can be used for the listener sock (made at the first call; the listener is made
// non-blocking: the role and every idle worker may try to accept the same connection).
[[nodiscard]] int OpenWorkerPool(int32_t sock);
[[nodiscard]] bool WorkerPoolOpen();
// The child table's entries up to top may be in use.
void NoteWorkerPoolTop(int32_t top);
// Slot i counts as busy with addr before its worker is forked; returns the settings generation
// the worker is forked with.
[[nodiscard]] uint32_t TakeWorkerSlot(int32_t i, uint32_t addr);
// Frees the slot of an ended worker (which may have died idle) or of a fork that failed.
void FreeWorkerSlot(int32_t i);
// When slot i's worker went idle; -1 while it is not idle.
[[nodiscard]] int64_t WorkerSlotIdleSince(int32_t i);
// 1 with its client's address when slot i's worker is busy.
[[nodiscard]] int WorkerSlotBusy(int32_t i, uint32_t *addr);
// 1 while at least one worker waits on the listener.
[[nodiscard]] int WorkerPoolHasIdle();
// After a reload: a worker that accepts from then on gives the connection back.
void MarkWorkerPoolStale();
// The settings generation of now.
[[nodiscard]] uint32_t WorkerPoolGeneration();
// The role's end of the workers' notes; -1 before the pool is made.
[[nodiscard]] int32_t WorkerPoolNotesFd();
// Reads one note (never blocks): 1 with client_sock and client_address set for a connection a
// worker gave back, 0 for the byte of a last idle worker gone busy, -1 when none waits.
[[nodiscard]] int ReadWorkerPoolNote();

// Kept connections of slot i's worker (they hold it from being retired while idle).
[[nodiscard]] int32_t WorkerSlotKept(int32_t i);
// Connections of addr that workers keep between their requests.
[[nodiscard]] int32_t KeptConnectionsOf(uint32_t addr);
// Passes client_sock over chan to slot i's worker, which keeps it (a connection another worker gave
// back), taking the worker from idle first: 1 passed; 0 the worker is not idle; -1 the channel
// failed.
[[nodiscard]] int PassToIdleWorker(int32_t i, int chan);

// ---- a new worker's side ----
// Closes the role's end of the notes that the fork copied.
void LeaveRoleEndOfWorkerPool();
