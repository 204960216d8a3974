// The queue of a board's new threads (BOARDADDSLOT, ./session/<board>.add): writers that come
// together share one append of the index and its syncs instead of taking turns at them. A writer
// puts its record in a slot (Put), takes the board lock and asks for its result (Settle): the first
// holder of the lock adds every waiting record; the others find theirs added already. A writer
// that does not get the lock takes its slot back (Withdraw) unless a holder has taken the record.
//
// Error contract: nothing is logged. A queue that cannot be mapped or is full gives -1 from Put,
// and the caller adds its record alone.
#pragma once

#include <cstdint>
#include <string>

#include "board_records.h"

class BoardAddQueue {
 public:
  BoardAddQueue() = default;
  ~BoardAddQueue();
  BoardAddQueue(const BoardAddQueue &) = delete;
  BoardAddQueue &operator=(const BoardAddQueue &) = delete;

  // Puts r (a new thread's record, place not yet known) into a free slot of the board's queue,
  // reclaiming slots whose writer is gone: the slot's number, or -1.
  int Put(const char *board, const BOARDINDEX &r, int32_t now);
  // Under the board lock: the position of the slot's record and the record as added (*r), or
  // BOARD_NOT_FOUND when it was not added. A record still waiting is added now, with every other
  // waiting one and those a holder that died had taken (unless the index already holds them).
  // The slot is freed.
  int32_t Settle(int slot, BOARDINDEX *r);

  enum class Left { kWithdrawn, kAdded, kTaken };
  // Without the lock: kWithdrawn when the record was not added (the slot is freed, and no holder
  // will add it); kAdded with its position and record (as Settle) when a holder added it and
  // synced it; kTaken while a holder is adding it (the slot stays: ask again, or Settle under the
  // lock).
  Left Withdraw(int slot, int32_t *position, BOARDINDEX *r);

 private:
  BOARDADDSLOT *slots_ = nullptr;
  std::string board_;
};
