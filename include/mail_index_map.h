// The mail-index map of the FREE role: one bit per mail index (bit n % 8 of byte n / 8), the
// allocation scan position and the highest index in use; built from ./data/freemap.dat or from
// the heads of the queues, kept across a clean stop in ./data/freemap.dat.
//   MailIndexMap: the bitmap with the allocate and release rules of the control service.
//   FreemapFromFileBytes / FreemapFileBytes: the freemap.dat format, both ways.
//   ScanQueueHeads: the rebuild from the head files of the store.
//   BuildFreemap / SaveFreemap: the start and stop of FREE, on an installation folder `top`.
// Errors: Create, BuildFreemap and SaveFreemap give 0 (no memory, file not written); the caller logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The lowest index handed out. 0 stays unused: it is the "none" of a queue head's read-check
// trailer. A mail an older start stored under 0 keeps it; releasing it changes nothing handed out.
constexpr int32_t FIRST_MAIL_INDEX = 1;

class MailIndexMap {
 public:
  MailIndexMap() = default;
  ~MailIndexMap();
  MailIndexMap(const MailIndexMap &) = delete;
  MailIndexMap &operator=(const MailIndexMap &) = delete;

  // A cleared map of size indexes (size rounded down to a multiple of 8), lastindex 0, maxindex -1.
  [[nodiscard]] int Create(int32_t size);
  void Release();
  bool Held() const { return freemap != nullptr; }

  // Callers pass 0 <= index < freemapsize.
  void Set(int32_t index);
  void Clear(int32_t index);
  int Get(int32_t index) const;

  // The lowest free index at or above lastindex (and at or above FIRST_MAIL_INDEX), now in use; -1
  // when the map is full, after which every allocation fails at once until a release.
  int32_t Allocate();
  // Marks index n in use (a mail put back from an archive): 1 newly marked, 0 already in use, -1
  // when n lies outside the map.
  int Take(int32_t n);
  // Frees index n; 0 (nothing changed) when n is not below freemapsize.
  [[nodiscard]] int Free(int32_t n);

  uint8_t *freemap = nullptr;
  int32_t freemapsize = 0;
  int32_t lastindex = 0;
  int32_t maxindex = -1;
};

// Marks the indexes that freemap.dat bytes name ("1".."9" in use, anything else free); bytes at
// or beyond freemapsize are ignored. *taken gets the bytes looked at; the result is the count set.
int32_t FreemapFromFileBytes(MailIndexMap &map, const uint8_t *data, size_t len, int32_t *taken);
// The same for a piece of the file whose first byte stands for index `first`.
int32_t FreemapFromFileBytes(MailIndexMap &map, int32_t first, const uint8_t *data, size_t len, int32_t *taken);
// The freemap.dat image: one '1' or '0' per index from 0 to maxindex (at most freemapsize - 1).
std::string FreemapFileBytes(const MailIndexMap &map);

// Marks the index of every "<n>.pre" (any case) in the bucket folders of the head, list, return,
// send and tool queues below top; the name up to its first '.' is read as a decimal number
// (a name of letters reads as 0) and only indexes in range count. Result: the count marked.
int32_t ScanQueueHeads(MailIndexMap &map, const char *top);

struct FreemapBuildReport {
  int32_t from_file = 0;  // 1 when freemap.dat was read, 0 when the store was scanned
  int32_t marked = 0;     // indexes set
  int32_t taken = 0;      // freemap.dat bytes looked at
};

// FREE's start: creates the map of `size` indexes, reads top/data/freemap.dat when use_file is
// set and the file opens, else scans the store; then removes freemap.dat. Marker files are the
// caller's. 0 when the map cannot be allocated.
[[nodiscard]] int BuildFreemap(MailIndexMap &map, const char *top, int32_t size, int use_file,
                               FreemapBuildReport *report);
// FREE's stop: removes top/data/freemap.dat and, when use_file is set, writes the map into it
// (through a temporary file and a rename). The map is kept. 0 when the file could not be written.
[[nodiscard]] int SaveFreemap(const MailIndexMap &map, const char *top, int use_file);
