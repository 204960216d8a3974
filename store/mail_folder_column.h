// The folder byte of every record of a mailbox index, kept per process for indexes that have not
// changed lately: a list page then counts and walks its folder in a small array instead of reading
// one byte of every record of a mapped 800.sec.
//
// A kept column is found only by the exact identity of the file it was read from: device, inode,
// size, modification and change times to the nanosecond, and the record count of its head. Every
// write, rename or time change gives the file a new change time, which no one can set back, so a
// changed file is never taken for the one a column was read from; except within one tick of the
// kernel's coarse clock, where a second write can leave the times as the first one set them. A
// file changed within the last kSettledNanoseconds is therefore never kept (the "racy" rule of
// version-control tools): its column is read anew by every page until it has settled.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <vector>

struct MailIndexIdentity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  int32_t count = 0;  // records the head counts (an unlocked read may see an append's record beyond)

  bool operator==(const MailIndexIdentity &o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns &&
           count == o.count;
  }
};

using MailFolderColumn = std::shared_ptr<const std::vector<int8_t>>;

// How long a file must have been left unchanged before its column may be kept.
constexpr int64_t kSettledNanoseconds = 1000000000;

MailIndexIdentity IdentityOf(const struct stat &st, int32_t count);
// The wall clock in nanoseconds, as file times are given.
int64_t WallClockNanoseconds();
// Whether a file of this identity, seen at now_ns, last changed long enough before to be kept.
bool IdentitySettled(const MailIndexIdentity &id, int64_t now_ns);

// The column kept for exactly this identity, or null.
MailFolderColumn FindMailFolderColumn(const MailIndexIdentity &id);
// Keeps a column read from a file of this identity (settled: the caller checked), in place of
// the least recently used ones when the process keeps too many.
void KeepMailFolderColumn(const MailIndexIdentity &id, MailFolderColumn column);
// Columns found since the process started (for tests).
int64_t MailFolderColumnHits();
