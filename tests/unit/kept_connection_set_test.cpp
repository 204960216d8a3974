// The set of kept connections: each one is watched in the epoll set while it is kept and not a
// moment longer, entries are found by descriptor after others left, a full set refuses, and the
// silence limit is counted from each connection's last request.
#include "kept_connection_set.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A connected pair of Unix stream sockets. The tests hand one end to the set and write into the
// other to make the first readable. The destructor closes both descriptors, so a copied Pair would
// close the same numbers twice; pass it by reference.
struct Pair {
  int ours = -1, peer = -1;
  Pair() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
      ours = sv[0];
      peer = sv[1];
    }
  }
  ~Pair() {
    close(ours);
    close(peer);
  }
};

// The descriptors the epoll set reports readable now.
std::vector<int> Ready(int ep) {
  // The zero timeout makes this a poll that returns at once. A failed wait gives -1, which skips
  // the loop and yields an empty list.
  struct epoll_event ev[8];
  const int n = epoll_wait(ep, ev, 8, 0);
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    fds.push_back(ev[i].data.fd);
  }
  return fds;
}

TEST(KeptConnectionSet, WatchesWhatItKeepsAndFindsEntriesAfterOthersLeave) {
  const int ep = epoll_create1(0);
  KeptConnectionSet set;
  set.Watch(ep);
  Pair a, b, c;
  ASSERT_EQ(set.Add(a.ours, 1, "127.0.0.1", 11, 0), 1);
  ASSERT_EQ(set.Add(b.ours, 2, "127.0.0.2", 12, 0), 1);
  ASSERT_EQ(set.Add(c.ours, 3, "127.0.0.3", 13, 0), 1);
  EXPECT_EQ(set.Add(b.ours, 2, "127.0.0.2", 12, 0), 0) << "a descriptor is kept once";
  // The byte is never read, so b is expected to be reported again after a has been taken.
  ASSERT_EQ(write(b.peer, "x", 1), 1);
  EXPECT_EQ(Ready(ep), std::vector<int>{b.ours});

  KeptConnection out;
  ASSERT_EQ(set.Take(a.ours, &out), 1);
  EXPECT_EQ(out.fd, a.ours);
  EXPECT_EQ(std::string(out.address), "127.0.0.1");
  EXPECT_EQ(out.trace, 11);
  EXPECT_EQ(set.Take(a.ours, &out), 0) << "taken once";
  // The descriptor stays open after Take, so this byte would be reported if a were still
  // registered.
  ASSERT_EQ(write(a.peer, "x", 1), 1);
  EXPECT_EQ(Ready(ep), std::vector<int>{b.ours}) << "a taken connection is no longer watched";
  // The last entry moved into the freed place: still found by its descriptor.
  ASSERT_NE(set.Find(c.ours), nullptr);
  EXPECT_EQ(set.Find(c.ours)->addr, 3u);
  EXPECT_EQ(set.Find(b.ours)->trace, 12);
  EXPECT_EQ(set.Size(), 2);
  close(ep);
}

TEST(KeptConnectionSet, AFullSetRefuses) {
  const int ep = epoll_create1(0);
  KeptConnectionSet set;
  set.Watch(ep);
  // One pair more than the limit; the last one is the connection that must be refused.
  std::vector<Pair> pairs(KEPT_CONNECTIONS_MAX + 1);
  for (int32_t i = 0; i < KEPT_CONNECTIONS_MAX; ++i) {
    ASSERT_EQ(set.Add(pairs[static_cast<size_t>(i)].ours, 1, "127.0.0.1", 0, 0), 1);
  }
  EXPECT_EQ(set.Add(pairs.back().ours, 1, "127.0.0.1", 0, 0), 0);
  EXPECT_EQ(set.Size(), KEPT_CONNECTIONS_MAX);
  close(ep);
}

TEST(KeptConnectionSet, SilenceCountsFromEachConnectionsLastRequest) {
  const int ep = epoll_create1(0);
  KeptConnectionSet set;
  set.Watch(ep);
  Pair a, b;
  ASSERT_EQ(set.Add(a.ours, 1, "127.0.0.1", 0, 1000), 1);
  ASSERT_EQ(set.Add(b.ours, 1, "127.0.0.1", 0, 4000), 1);
  EXPECT_EQ(set.WaitMs(1000, 1000), 1000) << "the cap when nothing falls silent sooner";
  // The earlier deadline is a's, 1000 + KEPT_SILENCE_MS, so 300 ms remain. That is below the cap
  // of 1000 and is returned as it is.
  EXPECT_EQ(set.WaitMs(1000 + KEPT_SILENCE_MS - 300, 1000), 300);
  EXPECT_EQ(set.Silent(1000 + KEPT_SILENCE_MS - 1), -1);
  EXPECT_EQ(set.At(set.Silent(1000 + KEPT_SILENCE_MS)).fd, a.ours);
  // This moves a's deadline to 5000 + KEPT_SILENCE_MS, which leaves b, last heard at 4000, as the
  // first to fall silent.
  set.Find(a.ours)->since = 5000;  // a request came
  EXPECT_EQ(set.At(set.Silent(4000 + KEPT_SILENCE_MS)).fd, b.ours);
  EXPECT_EQ(set.WaitMs(4000 + KEPT_SILENCE_MS + 50, 1000), 0) << "overdue: no wait";
  close(ep);
}

TEST(KeptConnectionSet, AHeadArrivingHasItsDeadlineAndAParkedRequestWakesAtItsTime) {
  const int ep = epoll_create1(0);
  KeptConnectionSet set;
  set.Watch(ep);
  Pair head, parked;
  ASSERT_EQ(set.Add(head.ours, 1, "127.0.0.1", 0, 1000), 1);
  ASSERT_EQ(set.Add(parked.ours, 1, "127.0.0.1", 0, 1000), 1);
  set.HeadArriving(head.ours, 1);
  EXPECT_FALSE(set.Find(head.ours)->Pinned()) << "its bytes wait in the socket: any worker may take it";
  // The last argument is a point in time, not a duration: Wake gives nothing at 5999 and this
  // descriptor at 6000.
  ASSERT_EQ(set.Park(parked.ours, "GET /kelv?OW=bob HTTP/1.0\r\n\r\n", 6000), 1);
  EXPECT_TRUE(set.Find(parked.ours)->Pinned());
  // Bytes that come for a parked connection are not reported before its time.
  ASSERT_EQ(write(parked.peer, "x", 1), 1);
  ASSERT_EQ(write(head.peer, "T", 1), 1);
  EXPECT_EQ(Ready(ep), std::vector<int>{head.ours});
  // From 1000 to 6000 is 5000 ms; the large cap keeps out of the result.
  EXPECT_EQ(set.WaitMs(1000, 100000), 5000) << "the parked one wakes first";
  EXPECT_EQ(set.Wake(5999), -1);
  EXPECT_EQ(set.Silent(1000 + KEPT_SILENCE_MS), -1) << "a head arriving is not silence, a parked one never";
  EXPECT_EQ(set.Wake(6000), parked.ours);
  EXPECT_EQ(set.Find(parked.ours)->woken, 1);
  EXPECT_EQ(set.Wake(6000), -1) << "woken once";
  EXPECT_EQ(Ready(ep), std::vector<int>{parked.ours}) << "watched again; the head only when more comes";
  // Emptying the pending request stands for having served it. Its last request still counts as
  // 1000, so the ordinary silence limit applies again and is already reached.
  set.Find(parked.ours)->pending.clear();
  EXPECT_EQ(set.WaitMs(1000 + KEPT_SILENCE_MS, 100000), 0) << "the served one is silent now";
  // Renewing the parked connection leaves the head as the one overdue entry. Its deadline also
  // counts from 1000, but by KEPT_HEAD_DEADLINE_MS, which is longer than the silence limit.
  set.Find(parked.ours)->since = 1000 + KEPT_SILENCE_MS;
  EXPECT_EQ(set.At(set.Silent(1000 + KEPT_HEAD_DEADLINE_MS)).fd, head.ours) << "the head's deadline";
  close(ep);
}

TEST(KeptConnectionSet, NothingIsKeptWithoutAnEpollSet) {
  // Watch is not called here, so Add has no epoll set to register with and must leave the set
  // empty.
  KeptConnectionSet set;
  Pair a;
  EXPECT_EQ(set.Add(a.ours, 1, "127.0.0.1", 0, 0), 0);
  EXPECT_EQ(set.Size(), 0);
}

}  // namespace
