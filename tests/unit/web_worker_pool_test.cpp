// The role's view of its web workers: whether one waits on the listener follows the slots, so a
// worker killed between its slot's change and the idle count's never leaves the listener
// unwatched. Each test runs in a process of its own, so the pool starts empty.
#include "web_worker_pool.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "web_worker_slot.h"

namespace {

struct Pool {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  Pool() {
    EXPECT_EQ(OpenWorkerPool(sock), 1);
    NoteWorkerPoolTop(2);
  }
  ~Pool() { close(sock); }
};

TEST(WebWorkerPool, IdleFollowsTheWorkersSlots) {
  Pool pool;
  EXPECT_EQ(WorkerPoolHasIdle(), 0);
  JoinSlot(1, TakeWorkerSlot(1, 0x0100007f));
  EXPECT_EQ(WorkerPoolHasIdle(), 0);  // forked busy with its first client
  SlotIdle();
  EXPECT_EQ(WorkerPoolHasIdle(), 1);
  EXPECT_FALSE(SlotBusy(0x0100007f));
  EXPECT_EQ(WorkerPoolHasIdle(), 0);
  SlotIdle();
  FreeWorkerSlot(1);  // died idle
  EXPECT_EQ(WorkerPoolHasIdle(), 0);
}

TEST(WebWorkerPool, AWorkerKilledBetweenItsSlotAndTheCountLeavesTheListenerWatched) {
  Pool pool;
  JoinSlot(1, TakeWorkerSlot(1, 0));
  SlotIdle();
  // Its slot went busy, and the kill came before the count followed; the role then freed it.
  (void)TakeWorkerSlot(1, 0);
  FreeWorkerSlot(1);
  EXPECT_EQ(WorkerPoolHasIdle(), 0);
  // A worker idle afterwards is seen again.
  JoinSlot(0, TakeWorkerSlot(0, 0));
  SlotIdle();
  EXPECT_EQ(WorkerPoolHasIdle(), 1);
}

}  // namespace
