// Connection children: WebMailStart (declared in process.h) accepts a connection on a readable
// listener and hands it to a child, which runs the engine of the listener's service (engines.h).
// Every child is a worker: when its session ends it tells the role it is idle over its channel (a
// socket pair) and waits for the next connection the role passes it, so that most connections
// cost no fork (a fork and the copies of the pages it shares with the role cost far more than a
// session here). A web worker instead accepts its next connection from the role's listener
// itself (one wake-up per connection, none of the role's); it shares with the role its state
// (idle, or busy with a client address) and the role accepts, forking a new worker, only while
// no worker is idle. A session lives at most
// child_alarm_seconds; the alarm handler logs the time-out to LOGFNe and ends the child with
// status 1. Accept and fork failures are logged to LOGFNe; the role goes on.
#pragma once

#include <cstdint>

// The alarm of every child: CHILD_LIFETIME seconds; tests shorten it.
extern int32_t child_alarm_seconds;

// The trace number of the next SMTP, POP3 or IMAP connection: one more, 1 after the wrap.
int32_t NextTraceNumber(int32_t current);

// SIGALRM handlers of a web child and of the other children.
void exit_child(int n);
void exit_child2(int n);

// The first slot of row flag of `branches` holding 0 (64 slots for row 1, else 32); -1 when none
// or for a row outside the table.
int32_t GetFreeBranchIndex(int32_t flag);

// ---- the listening role's table of its running children ----
// A listening role keeps one entry (pid, client address) per running child, so it can cap them:
// a connection beyond MAXCHILDREN children of the role, or beyond MAXCHILDRENPERIP children for
// one client address, gets the protocol's "service not available" reply and is closed at once,
// unless a connection idle before its login gives it its place (prelogin_slots.h).

// Most entries the table can hold; MAXCHILDREN is clamped to it.
constexpr int32_t CHILD_TABLE_SIZE = 4096;

struct ChildEntry {
  int32_t pid;    // 0: free slot
  uint32_t addr;  // client IPv4 address, network order
  int32_t idle = 0;   // 1: a worker between connections (not counted by ChildAdmission)
  int32_t chan = -1;  // the role's end of the worker's channel; -1: none (serves once or retired)
  int64_t idleSince = 0;
  int32_t pooled = 0;  // 1: a web worker that accepts for itself (its idle and addr are in shared memory)
  uint32_t generation = 0;  // a web worker's settings generation, as forked
  int32_t yielding = 0;      // 1: asked to close its connection for a new one (not counted by ChildAdmission)
  int32_t stage = 1;         // SessionStage as the child noted it at the role's last look (prelogin_slots.h)
  int64_t acceptedAt = 0;    // ms, when the role gave it its connection (0: unknown)
};

// A worker serves at most this many connections, then ends (the role forks a fresh one).
constexpr int32_t WORKER_SESSIONS = 500;
// An idle worker that got no connection for this long is retired by the role.
constexpr int32_t WORKER_IDLE_SECONDS = 5;

// Why a new connection may not get a child: 0 it may; 1 the role is full; 2 its address is.
// Idle workers serve no connection and are not counted, nor are those asked to yield, nor those
// whose session ended (stage 0) before the role heard they are idle.
// maxAll and maxPerAddr of 0 or below mean no limit (maxAll still bounded by the table).
// keptSame: connections of addr that web workers keep between requests, which count for its cap.
[[nodiscard]] int32_t ChildAdmission(const ChildEntry *table, int32_t size, uint32_t addr, int32_t maxAll,
                                     int32_t maxPerAddr, int32_t keptSame = 0);

// The entry whose connection gives its place to a new one of addr at a cap: of the counted entries
// (of addr alone when sameAddr) accepted PRELOGIN_YIELD_SECONDS or more before nowMs and not
// logged in, one that has begun no transaction before one that has, and of those the one
// accepted first; -1 when none. One that has begun a transaction only while no counted connection
// without one is left (not even one connected too briefly yet).
[[nodiscard]] int32_t PreLoginYielder(const ChildEntry *table, int32_t size, uint32_t addr, int sameAddr,
                                      int64_t nowMs);

// The reply a refused connection of service (SERVICE_*) gets.
const char *ServiceUnavailableReply(int32_t service);
// Answers client_sock, which gets no child (why as ChildAdmission says), logs it and closes it;
// never waits on the peer.
void RefuseConnection(int32_t service, int32_t why);

// Collects every ended child of the role (never blocks) and frees its entry; notes the workers
// that became idle and retires those idle for WORKER_IDLE_SECONDS.
void ReapConnectionChildren();
// Closes the channel of every worker: each ends once its current connection is served (after a
// reload of the settings, so that every later connection sees the new ones).
void RetireConnectionWorkers();
// Called before a reload is answered: a web worker that accepts a connection from then on gives
// it back to the role (which starts a fresh child once it reloaded) instead of serving it.
void MarkConnectionWorkersStale();
// The role's end of the web workers' notes (the last idle worker got busy; a connection given
// back), -1 before the first web connection: the role's loop waits on it too.
[[nodiscard]] int32_t ConnectionWorkerNotesFd();
// Reads every note (never blocks) and starts a fresh child for each connection given back.
void ServeConnectionWorkerNotes();
// 0 while a web worker waits on the listener itself (the role then leaves the listener to it);
// 1 when the role must accept.
[[nodiscard]] int ConnectionListenerWanted();
// The wait of the listening role's loop: at most a second while it has children, so that workers
// idle for WORKER_IDLE_SECONDS are retired in time and ended ones reaped; else waitMs.
[[nodiscard]] int32_t ConnectionWorkersWait(int32_t waitMs);
// How many workers wait for a connection (their idle reports collected first).
int32_t IdleConnectionWorkers();
// Called once for each ended child, with its pid and wait status: the locks of a child that did
// not end normally with status 0 are released for it (a normal end released its own).
void OnConnectionChildEnded(int32_t pid, int status);

// Set by an engine when the process's own state may differ from the role's (settings changed in
// memory, say): the worker ends after the current connection instead of serving another.
extern int32_t connection_worker_spent;
