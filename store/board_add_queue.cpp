// The queue of a board's new threads (board_add_queue.h).
#include "board_add_queue.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "board_list.h"
#include "durable_files.h"
#include "path_check.h"

namespace {

constexpr size_t kQueueBytes = BOARD_ADD_SLOTS * sizeof(BOARDADDSLOT);
// A slot whose writer never came back for its result is free again after this.
constexpr int32_t kStaleSeconds = 600;

std::string QueuePath(const char *board) {
  std::string p = std::string("./session/") + board + ".add";
  for (char &c : p) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return p;
}

bool WriterGone(const BOARDADDSLOT &s, int32_t now) {
  return (kill(s.pid, 0) != 0 && errno == ESRCH) || now - s.stamp > kStaleSeconds;
}

// Claims slot s for a new record: free, or left by a writer that is gone (done with, or killed
// while it filled the slot). A waiting record is never claimed: its body is stored, a holder adds it.
bool Claim(BOARDADDSLOT &s, int32_t now) {
  int32_t seen = s.state.load();
  const bool left = seen == BOARD_ADD_FILLING || seen == BOARD_ADD_ADDED || seen == BOARD_ADD_FAILED;
  if (seen != BOARD_ADD_FREE && !(left && WriterGone(s, now))) {
    return false;
  }
  return s.state.compare_exchange_strong(seen, BOARD_ADD_FILLING);
}

bool SameRecord(const BOARDINDEX &a, const BOARDINDEX &b) { return a.dbsector == b.dbsector && a.date == b.date; }

// Of the slots a holder that died had taken, those whose record the index holds already (searched
// among its last records, where that holder appended them) are marked added once the index is
// synced (that holder may have died before its sync); when it cannot be, they fail.
void SettleTakenBefore(const char *board, BOARDADDSLOT *slots, const std::vector<size_t> &taken) {
  BOARDLIST view;
  if (taken.empty() || view.LoadView(board) != 1) {
    return;
  }
  const int32_t lines = view.Lines();
  const int32_t first = lines > static_cast<int32_t>(4 * BOARD_ADD_SLOTS) ? lines - 4 * BOARD_ADD_SLOTS : 0;
  std::vector<std::pair<size_t, int32_t>> found;
  for (int32_t i = lines - 1; i >= first; i--) {
    BOARDINDEX r{};
    if (view.Record(i, &r) != 1) {
      break;
    }
    for (const size_t k : taken) {
      BOARDINDEX mine{};
      RecordFromBytes(slots[k].record, &mine);
      if (SameRecord(mine, r)) {
        RecordToBytes(r, slots[k].record);
        found.emplace_back(k, i);
      }
    }
  }
  char path[256];
  const bool synced = !found.empty() && BoardFilePath(board, path, sizeof path) && SyncFileDataPath(path);
  for (const auto &[k, i] : found) {
    slots[k].position = i;
    slots[k].state.store(synced ? BOARD_ADD_ADDED : BOARD_ADD_FAILED);
  }
}

// Adds every waiting record, and every one a holder that died had taken, with one append.
void AddWaiting(const char *board, BOARDADDSLOT *slots) {
  std::vector<size_t> taken;
  for (size_t k = 0; k < BOARD_ADD_SLOTS; k++) {
    if (slots[k].state.load() == BOARD_ADD_TAKEN) {
      taken.push_back(k);
    }
  }
  SettleTakenBefore(board, slots, taken);
  std::vector<size_t> batch;
  std::vector<BOARDINDEX> records;
  for (size_t k = 0; k < BOARD_ADD_SLOTS; k++) {
    int32_t seen = BOARD_ADD_WAITING;
    if (slots[k].state.load() == BOARD_ADD_TAKEN || slots[k].state.compare_exchange_strong(seen, BOARD_ADD_TAKEN)) {
      batch.push_back(k);
      records.emplace_back();
      RecordFromBytes(slots[k].record, &records.back());
    }
  }
  const int32_t first = records.empty() ? BOARD_NOT_FOUND : AppendBoardThreads(board, records.data(), records.size());
  for (size_t i = 0; i < batch.size(); i++) {
    BOARDADDSLOT &s = slots[batch[i]];
    if (first >= 0) {
      RecordToBytes(records[i], s.record);
      s.position = first + static_cast<int32_t>(i);
    }
    s.state.store(first >= 0 ? BOARD_ADD_ADDED : BOARD_ADD_FAILED);
  }
}

// The result of an added slot into *position and *r, and the slot freed.
int32_t TakeResult(BOARDADDSLOT &s, BOARDINDEX *r) {
  const bool added = s.state.load() == BOARD_ADD_ADDED;
  const int32_t position = added ? s.position : BOARD_NOT_FOUND;
  if (added) {
    RecordFromBytes(s.record, r);
  }
  s.state.store(BOARD_ADD_FREE);
  return position;
}

}  // namespace

BoardAddQueue::~BoardAddQueue() {
  if (slots_ != nullptr) {
    (void)munmap(slots_, kQueueBytes);
  }
}

int BoardAddQueue::Put(const char *board, const BOARDINDEX &r, int32_t now) {
  if (slots_ != nullptr || board == nullptr || !IsSafePathName(board, PATHNAME_BOARD)) {
    return -1;
  }
  const std::string path = QueuePath(board);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 ||
      (st.st_size < static_cast<off_t>(kQueueBytes) && ftruncate(fd, static_cast<off_t>(kQueueBytes)) != 0)) {
    if (fd >= 0) {
      (void)close(fd);
    }
    return -1;
  }
  void *p = mmap(nullptr, kQueueBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  (void)close(fd);
  if (p == MAP_FAILED) {
    return -1;
  }
  slots_ = static_cast<BOARDADDSLOT *>(p);
  board_ = board;
  for (size_t k = 0; k < BOARD_ADD_SLOTS; k++) {
    BOARDADDSLOT &s = slots_[k];
    if (Claim(s, now)) {
      s.pid = static_cast<int32_t>(getpid());
      s.stamp = now;
      s.position = BOARD_NOT_FOUND;
      RecordToBytes(r, s.record);
      s.state.store(BOARD_ADD_WAITING);
      return static_cast<int>(k);
    }
  }
  return -1;
}

int32_t BoardAddQueue::Settle(int slot, BOARDINDEX *r) {
  if (slots_ == nullptr || slot < 0 || static_cast<size_t>(slot) >= BOARD_ADD_SLOTS) {
    return BOARD_NOT_FOUND;
  }
  BOARDADDSLOT &s = slots_[slot];
  if (s.state.load() == BOARD_ADD_WAITING || s.state.load() == BOARD_ADD_TAKEN) {
    AddWaiting(board_.c_str(), slots_);
  }
  return TakeResult(s, r);
}

BoardAddQueue::Left BoardAddQueue::Withdraw(int slot, int32_t *position, BOARDINDEX *r) {
  *position = BOARD_NOT_FOUND;
  if (slots_ == nullptr || slot < 0 || static_cast<size_t>(slot) >= BOARD_ADD_SLOTS) {
    return Left::kWithdrawn;
  }
  BOARDADDSLOT &s = slots_[slot];
  int32_t seen = BOARD_ADD_WAITING;
  if (s.state.compare_exchange_strong(seen, BOARD_ADD_FREE)) {
    return Left::kWithdrawn;
  }
  if (seen == BOARD_ADD_TAKEN) {
    return Left::kTaken;
  }
  *position = TakeResult(s, r);
  return *position >= 0 ? Left::kAdded : Left::kWithdrawn;
}
