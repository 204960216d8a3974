// The kept-alive connections a web worker holds between their requests, each registered in the
// worker's epoll set: which one has sent its next request is the epoll set's to say, and how long
// each has been silent is this set's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Connections one worker keeps at most: each may have to be handed to another worker when this one
// starts a session.
constexpr int32_t KEPT_CONNECTIONS_MAX = 64;
// A worker that keeps this many accepts no new connection: the listener wakes the worker that has
// waited on it longest, which would otherwise gather most connections and answer them in turn
// while the others idle.
constexpr int32_t KEPT_LISTEN_MAX = 16;
// Silence after which a kept connection is closed: as long as a session waits for a next head.
constexpr int64_t KEPT_SILENCE_MS = 10000;
// A head begun must be whole this long after the connection came or its last answer went, as in a
// session: a head still arriving waits here, not in a session, however slowly it trickles.
constexpr int64_t KEPT_HEAD_DEADLINE_MS = 20000;

struct KeptConnection {
  int fd = -1;
  uint32_t addr = 0;   // the client, network order
  int32_t trace = 0;   // the log trace number of its session
  int64_t since = 0;   // CLOCK_MONOTONIC ms of its last request
  char address[64] = {};
  int partial = 0;      // 1: a head still arriving (left in the socket; watched for more only)
  std::string pending;  // a parked request, served again at its time
  int64_t wakeAt = 0;   // parked until then (CLOCK_MONOTONIC ms): its request is served again only then
  int woken = 0;        // 1: its request waited its time here and is served now
  // A parked connection has bytes of its own here and stays with this worker: another would not
  // have them.
  [[nodiscard]] bool Pinned() const { return !pending.empty() || wakeAt != 0; }
};

class KeptConnectionSet {
 public:
  // The set registers its connections in ep (read readiness, the fd as the event's data).
  void Watch(int ep) { ep_ = ep; }
  [[nodiscard]] int32_t Size() const { return static_cast<int32_t>(list_.size()); }
  [[nodiscard]] const KeptConnection &At(int32_t i) const { return list_[static_cast<size_t>(i)]; }
  // 1 when fd is kept (and watched); 0 when the set is full or fd cannot be watched.
  [[nodiscard]] int Add(int fd, uint32_t addr, const char *address, int32_t trace, int64_t now);
  // The entry of fd; null when fd is not kept.
  [[nodiscard]] KeptConnection *Find(int fd);
  // Takes fd out of the set and the epoll set; its socket stays open, returned in *out. 0 when fd
  // is not kept.
  int Take(int fd, KeptConnection *out);
  // The index of the oldest entry past its time at now (silent for KEPT_SILENCE_MS, or its head not
  // whole KEPT_HEAD_DEADLINE_MS after it began to wait for it); -1 when none is. Parked ones never.
  [[nodiscard]] int32_t Silent(int64_t now) const;
  // Milliseconds until the next entry falls silent or a parked one wakes, at most cap.
  [[nodiscard]] int32_t WaitMs(int64_t now, int32_t cap) const;
  // Parks fd (kept) with its request until wakeAt: unwatched for reading until then. 0 when fd is
  // not kept.
  int Park(int fd, std::string request, int64_t wakeAt);
  // A parked entry whose time has come at now, watched again and marked woken; -1 when none.
  [[nodiscard]] int Wake(int64_t now);
  // fd's head is still arriving (partial 1: reported again only when more comes, its deadline
  // running) or no longer (0: watched as before).
  void HeadArriving(int fd, int partial);

 private:
  int ep_ = -1;
  std::vector<KeptConnection> list_;
  std::vector<int32_t> index_of_fd_;  // -1, or the entry of that descriptor
};

// CLOCK_MONOTONIC in milliseconds.
[[nodiscard]] int64_t MonotonicMs();
