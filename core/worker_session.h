// What a connection worker does between two sessions: the end of one (connection, output and
// locks let go), the start of the next (alarm, random seed, the saved settings), and its heap.
#pragma once

#include <cstdint>

// Before the worker waits for its next connection.
void EndWorkerSession();
// At the start of the worker's session number served (counted from 0).
void BeginWorkerSession(int32_t served);

// A worker keeps what a session freed for the next one...
void KeepHeapBetweenSessions();
// ...and gives it back once idle for a moment; a heap that did not grow since the last trim holds
// nothing new.
void TrimHeapIfGrown();
