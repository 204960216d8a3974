// A web worker's life between its sessions (web_worker_loop.cpp): see the pool's header
// (web_worker_pool.h) for what the role shares with it.
#pragma once

#include <cstdint>
#include <string>

// ---- a new worker's side ----
// Before its first session: the worker's slot and settings generation as the role took them, its
// channel from the role and the listener it accepts from.
void JoinWorkerPool(int chan, int listen, int32_t slot, uint32_t generation);
// The worker's later sessions, up to WORKER_SESSIONS in all. Between them it waits idle: for a
// connection it accepts itself, one the role passes it, and the next requests of the connections
// it keeps, of which it answers the quick ones itself (the registered KeptRequestServer). The
// channel is closed on return.
void ServeOwnConnections(int32_t flag);

// ---- a session's side ----
// Keeps the session's connection fd, between two requests, among the worker's kept connections;
// 1 when kept (the socket is the worker's then), 0 when not (no kept-request server, not a pool
// worker, or no room).
[[nodiscard]] int KeepConnection(int fd, const char *address, int32_t trace);
// An answer on kept connection fd may take long: the other kept connections go to other workers,
// and the worker counts as busy until it is back.
void LetGoOfOtherKeptConnections(int fd);
// A request that must wait before it is served (a guess at an access code, say) waits among the
// kept connections instead of in a session: fd is kept with request (the bytes to serve again) and
// served anew once waitMs have passed, in a session for which TakeRequestWaitServed says 1 once.
// 1 when parked (the socket is the worker's then); 0 when not (not a pool worker, or no room).
[[nodiscard]] int ParkConnection(int fd, const char *address, int32_t trace, std::string request, int32_t waitMs);
// 1 when the session's request waited its time parked; said once per session.
[[nodiscard]] int TakeRequestWaitServed();
