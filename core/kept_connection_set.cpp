/*
 * Holds idle connections between requests and tells when each is due. Entries lie densely in
 * list_, index_of_fd_ maps a descriptor to its position (-1 for none), and the epoll instance ep_
 * watches them; Add and Take keep the three in step. In between, HeadArriving and Park change what
 * is watched and which deadline counts, and Wake ends a parking.
 */
#include "kept_connection_set.h"

#include <sys/epoll.h>

#include <cstring>
#include <ctime>
#include <utility>

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int KeptConnectionSet::Add(int fd, uint32_t addr, const char *address, int32_t trace, int64_t now) {
  if (fd < 0 || Size() >= KEPT_CONNECTIONS_MAX || Find(fd) != nullptr) {
    return 0;
  }
  struct epoll_event ev {};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = fd;
  // Registered with epoll before the list changes, so a refusal leaves the set as it was.
  if (ep_ < 0 || epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    return 0;
  }
  KeptConnection k;
  k.fd = fd;
  k.addr = addr;
  k.trace = trace;
  k.since = now;
  std::strncpy(k.address, address != nullptr ? address : "", sizeof k.address - 1);
  if (index_of_fd_.size() <= static_cast<size_t>(fd)) {
    index_of_fd_.resize(static_cast<size_t>(fd) + 1, -1);
  }
  // Size() before the push is the position the new entry gets.
  index_of_fd_[static_cast<size_t>(fd)] = Size();
  list_.push_back(k);
  return 1;
}

// The pointer goes into list_, so it holds only until the next Add or Take.
KeptConnection *KeptConnectionSet::Find(int fd) {
  if (fd < 0 || static_cast<size_t>(fd) >= index_of_fd_.size() || index_of_fd_[static_cast<size_t>(fd)] < 0) {
    return nullptr;
  }
  return &list_[static_cast<size_t>(index_of_fd_[static_cast<size_t>(fd)])];
}

int KeptConnectionSet::Take(int fd, KeptConnection *out) {
  KeptConnection *k = Find(fd);
  if (k == nullptr) {
    return 0;
  }
  // Unwatched before anyone closes it: a copy passed to another process would keep it watched.
  (void)epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
  *out = *k;
  const int32_t i = index_of_fd_[static_cast<size_t>(fd)];
  index_of_fd_[static_cast<size_t>(fd)] = -1;
  // The last entry fills the gap: taking 7 from 7, 9, 12 moves 12 to position 0 and updates its
  // index.
  if (i != Size() - 1) {
    list_[static_cast<size_t>(i)] = list_.back();
    index_of_fd_[static_cast<size_t>(list_[static_cast<size_t>(i)].fd)] = i;
  }
  list_.pop_back();
  return 1;
}

namespace {

// When k is due: its wake, or the end of its silence or of its head's time.
int64_t DueAt(const KeptConnection &k) {
  if (k.wakeAt != 0) {
    return k.wakeAt;
  }
  return k.since + (k.partial ? KEPT_HEAD_DEADLINE_MS : KEPT_SILENCE_MS);
}

}  // namespace

// Gives a list position, not a descriptor; parked entries are left to Wake.
int32_t KeptConnectionSet::Silent(int64_t now) const {
  int32_t oldest = -1;
  for (int32_t i = 0; i < Size(); ++i) {
    if (At(i).wakeAt == 0 && now >= DueAt(At(i)) && (oldest < 0 || At(i).since < At(oldest).since)) {
      oldest = i;
    }
  }
  return oldest;
}

int32_t KeptConnectionSet::WaitMs(int64_t now, int32_t cap) const {
  int64_t wait = cap;
  for (const KeptConnection &k : list_) {
    const int64_t left = DueAt(k) - now;
    // With cap 1000, an entry due in 250 ms gives 250, and one overdue gives 0.
    wait = left < wait ? left : wait;
  }
  return static_cast<int32_t>(wait > 0 ? wait : 0);
}

int KeptConnectionSet::Park(int fd, std::string request, int64_t wakeAt) {
  KeptConnection *k = Find(fd);
  if (k == nullptr) {
    return 0;
  }
  // Only its hang-up or an error is reported meanwhile: what it sends waits in the socket.
  struct epoll_event ev {};
  ev.data.fd = fd;
  (void)epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &ev);
  k->pending = std::move(request);
  // Zero means not parked, so a time of 0 or less becomes 1, due at once.
  k->wakeAt = wakeAt > 0 ? wakeAt : 1;
  return 1;
}

void KeptConnectionSet::HeadArriving(int fd, int partial) {
  KeptConnection *k = Find(fd);
  // Setting the same watch again would make epoll report the unread bytes once more.
  if (k == nullptr || k->partial == partial) {
    return;
  }
  // Its bytes stay unread in the socket: watched by edge, it is reported once for each arrival.
  struct epoll_event ev {};
  ev.events = EPOLLIN | EPOLLRDHUP | (partial ? EPOLLET : 0U);
  ev.data.fd = fd;
  (void)epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &ev);
  k->partial = partial;
}

// Wakes one connection a call; repeat until -1 to get all that are due.
int KeptConnectionSet::Wake(int64_t now) {
  for (KeptConnection &k : list_) {
    if (k.wakeAt != 0 && k.wakeAt <= now) {
      struct epoll_event ev {};
      // Level-triggered again, so bytes that came while parked are reported now.
      ev.events = EPOLLIN | EPOLLRDHUP;
      ev.data.fd = k.fd;
      (void)epoll_ctl(ep_, EPOLL_CTL_MOD, k.fd, &ev);
      k.wakeAt = 0;
      k.woken = 1;
      return k.fd;
    }
  }
  return -1;
}
