// Board records: the 64-byte head and the 232-byte article record of a board index file
// ./data/<board>.board, of ./data/board/<board>/board.head and of each board list file
// ./data/board/<board>/article/<index>.atc, and the page of records the templates show.
//
// Each record has one RecordToBytes (little-endian, text zero-filled after its terminator) and one
// RecordFromBytes (reads exactly the record's size; the caller checks the length). Nothing fails.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "defs.h"

struct BOARDHEAD {
  int32_t MaxMailSize;  // largest article accepted
  int32_t group;        // board group (0: every member's)
  int32_t lines;        // article records that follow
  int32_t perline;      // articles per list page
  int8_t permision;     // two digits: tens for members, units for guests
  int8_t etc1, etc2, etc3;
  int8_t notimail;
  int8_t thumbnail;
  int8_t etc5, etc6;
  char name[24];   // the title
  char admin[16];  // the board administrator's account
};

struct BOARDINDEX {
  int32_t index1;  // thread number
  int8_t index2;   // order of the reply in its thread (0 the thread's first article)
  int8_t index3;   // reply depth
  int8_t addfile;  // attachments
  int8_t fixtop;   // 0 ordinary, 1 notice, 2 guide
  int32_t dbsector;  // mail index of the article
  int32_t date;
  int32_t count;   // reads
  uint32_t IP;     // last reader counted
  char password[16];
  char sendmail[112];
  char category[16];  // kept only when it begins with '*'
  char subject[64];
};

constexpr int32_t RVLIST_ROWS = 60;

// One page of article records.
struct RVLIST {
  int32_t thispage;
  int32_t maxpage;  // above 0: filled for this page
  int32_t datanum;
  int32_t firstnumber;  // the number a person reads on data[0]; each next row one less
  BOARDINDEX data[RVLIST_ROWS];
};

static_assert(sizeof(BOARDHEAD) == BOARD_FILE_HEAD_SIZE, "BOARDHEAD is 64 bytes");
static_assert(offsetof(BOARDHEAD, lines) == 8 && offsetof(BOARDHEAD, permision) == 16 &&
                  offsetof(BOARDHEAD, notimail) == 20 && offsetof(BOARDHEAD, name) == 24 &&
                  offsetof(BOARDHEAD, admin) == 48,
              "BOARDHEAD layout");
static_assert(sizeof(BOARDINDEX) == BOARD_RECORD_SIZE, "BOARDINDEX is 232 bytes");
static_assert(offsetof(BOARDINDEX, dbsector) == BOARD_RECORD_INDEX_OFFSET && offsetof(BOARDINDEX, date) == 12 &&
                  offsetof(BOARDINDEX, IP) == 20 && offsetof(BOARDINDEX, password) == 24 &&
                  offsetof(BOARDINDEX, sendmail) == 40 && offsetof(BOARDINDEX, category) == 152 &&
                  offsetof(BOARDINDEX, subject) == 168,
              "BOARDINDEX layout");

// A board's queue of new threads waiting for the board lock (./session/<board>.add, mapped by every
// writer of the board; BOARD_ADD_SLOTS slots): a writer puts its record into a free slot before it
// asks for the lock, and the first writer to get the lock adds every waiting record with one
// append, writing each record as added and its position back into its slot.
enum : int32_t {
  BOARD_ADD_FREE = 0,
  BOARD_ADD_FILLING = 1,  // claimed by a writer that is putting its record in
  BOARD_ADD_WAITING = 2,  // the record waits for a holder of the lock
  BOARD_ADD_TAKEN = 3,    // a holder of the lock is adding it (seen by a later holder: that one died)
  BOARD_ADD_ADDED = 4,    // added at `position`; the writer frees the slot
  BOARD_ADD_FAILED = 5,   // not added; the writer adds it alone
};
struct BOARDADDSLOT {
  std::atomic<int32_t> state;
  int32_t pid;       // the writer
  int32_t position;  // BOARD_ADD_ADDED: the record's position in the index
  int32_t stamp;     // when the slot was filled
  uint8_t record[BOARD_RECORD_SIZE];
};
constexpr size_t BOARD_ADD_SLOTS = 64;
static_assert(std::atomic<int32_t>::is_always_lock_free, "slot states are shared between processes");
static_assert(sizeof(BOARDADDSLOT) == 16 + BOARD_RECORD_SIZE && offsetof(BOARDADDSLOT, record) == 16,
              "BOARDADDSLOT layout");

// Search-result file of a board (TEMPDIR<board>.<kind>.<text>.ser): the time it was made, the
// record count, then that many article records.
constexpr int32_t BOARD_SEARCH_HEAD_SIZE = 8;

void RecordToBytes(const BOARDHEAD &r, uint8_t *out);
void RecordToBytes(const BOARDINDEX &r, uint8_t *out);
void RecordFromBytes(const uint8_t *in, BOARDHEAD *r);
void RecordFromBytes(const uint8_t *in, BOARDINDEX *r);
