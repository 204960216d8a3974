// A web worker's own slot of the pool the role shares with its workers (web_worker_pool.cpp), as
// the worker's loop (web_worker_loop.cpp) changes and reads it.
#pragma once

#include <cstdint>

#include "kept_connection_set.h"

// Before the worker's first session: its slot and the settings generation it was forked with.
void JoinSlot(int32_t slot, uint32_t generation);
// Waiting for work (the listener, the role, its kept connections); its client address cleared.
// Also after taking a connection the role passed.
void SlotIdle();
// Busy with a session for addr (0: busy without one); the role hears when no worker is idle. true
// when the role had just taken the worker for a connection it passes: it is on its way in the
// worker's channel, and the worker must take it.
[[nodiscard]] bool SlotBusy(uint32_t addr);
// The worker leaves the pool; true as for SlotBusy.
[[nodiscard]] bool SlotFree();
// Idle again after a long answer, when busy (a connection the role is passing stays on its way).
void SlotIdleAgain();
// The session's client was just kept: the slot, still busy, no longer counts it (the kept set
// does), so that the address's share is not charged twice until the worker is idle again.
void SlotClientKept();
// Connections of addr that count for its cap: the busy workers serving it (this one included) and
// the kept connections of every worker.
[[nodiscard]] int32_t ClientsOf(uint32_t addr);
// The slot shows the clients of kept as it is now.
void PublishKept(const KeptConnectionSet &kept);
// The settings were reloaded since the worker's fork.
[[nodiscard]] bool SettingsReloaded();
// Gives client_sock to the role (closed here), which passes it to an idle worker or starts a fresh
// worker for it.
void GiveBack();
