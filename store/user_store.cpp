// The account store's loader and writer (user_store.h).
//
// The loader is a repair engine: every section file is checked against its head (AtomNum records
// of the section's size after the 8-byte head); a file that does not match is replaced by its
// login copy, trimmed to the whole records it holds, or falls back to defaults, and the section is
// marked changed so that the repaired data is written back once. Older, shorter record sizes of
// sections 100, 500, 600 and 700 are read into the leading part of the current record.
//
// The writer rewrites each changed file in place (truncate and write, as every reader expects),
// in a fixed order, and refuses to write an empty account record, an account whose account file
// is missing (unless registering) and anything while the disk is nearly full.
#include "user_store.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log.h"
#include "mail_folder_column.h"
#include "mail_index_append.h"
#include "password.h"
#include "path_check.h"
#include "durable_files.h"
#include "wrappers.h"

namespace {

constexpr int kSectionFileOrder[10] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 8};

template <typename T>
T *AllocRecords(int32_t count) {
  // Room for one record more than the count: handlers append in place.
  void *p = std::calloc(static_cast<size_t>(count < 0 ? 0 : count) + 1, sizeof(T));
  if (p == nullptr) {
    WriteLog("error.log", 0, "System: Memory allocation fault.\n");
    std::abort();
  }
  return static_cast<T *>(p);
}

bool SectionPath(char *out, size_t size, const char *id, int n) {
  const int len = std::snprintf(out, size, "./data/userd/%s/%d00.sec", id, n);
  return len > 0 && static_cast<size_t>(len) < size;
}

int64_t Payload(const std::vector<uint8_t> &f) {
  return static_cast<int64_t>(f.size()) - static_cast<int64_t>(SECTIONHEAD_SIZE);
}

// Reads `count` records of `recsize` bytes after the head into a fresh array.
template <typename T>
T *ReadRecords(const std::vector<uint8_t> &f, int32_t count, size_t recsize) {
  T *arr = AllocRecords<T>(count);
  for (int32_t i = 0; i < count; i++) {
    const size_t off = SECTIONHEAD_SIZE + static_cast<size_t>(i) * recsize;
    const size_t avail = off < f.size() ? std::min(recsize, f.size() - off) : 0;
    RecordFromBytes(&arr[i], avail > 0 ? f.data() + off : nullptr, avail);
  }
  return arr;
}

SECTIONHEAD HeadOf(const std::vector<uint8_t> &f) {
  SECTIONHEAD h;
  RecordFromBytes(&h, f.data(), std::min(f.size(), SECTIONHEAD_SIZE));
  return h;
}

bool Matches(const SECTIONHEAD &h, const std::vector<uint8_t> &f, size_t recsize) {
  return h.AtomNum >= 0 && static_cast<int64_t>(h.AtomNum) * static_cast<int64_t>(recsize) == Payload(f);
}

// Cuts AtomNum to the whole records the payload holds; 1 when it changed.
bool Trim(SECTIONHEAD *h, const std::vector<uint8_t> &f, size_t recsize) {
  const int64_t payload = std::max<int64_t>(Payload(f), 0);
  if (h->AtomNum < 0) {
    h->AtomNum = 0;
    return true;
  }
  if (payload < static_cast<int64_t>(h->AtomNum) * static_cast<int64_t>(recsize)) {
    h->AtomNum = static_cast<int32_t>(payload / static_cast<int64_t>(recsize));
    return true;
  }
  return false;
}

int OpenSection(const UserStoreEnv &env, const char *id, int n, std::vector<uint8_t> *f) {
  f->clear();
  return env.open_section(id, n, f);
}

// Restores section n from its login copy and opens it again.
int RestoreSection(const UserStoreEnv &env, const char *id, int n, std::vector<uint8_t> *f) {
  if (env.restore_section != nullptr) {
    env.restore_section(id, n);
  }
  return OpenSection(env, id, n, f);
}

// Sections 200, 300 and 900: one record size; a damaged file is restored, trimmed and read.
// *from_file tells whether the records came from the file itself or its size repair (not from a
// copy restored for a missing file). Returns 0 when nothing could be read (defaults apply).
template <typename T>
int LoadPlainSection(const UserStoreEnv &env, const char *id, int n, size_t recsize, SECTIONHEAD *head, T **arr,
                     UserDirty *dirty, bool *from_file) {
  std::vector<uint8_t> f;
  const int opened = OpenSection(env, id, n, &f);
  *from_file = opened != 0;
  if (opened) {
    *head = HeadOf(f);
    if (Matches(*head, f, recsize)) {
      *arr = ReadRecords<T>(f, head->AtomNum, recsize);
      return 1;
    }
  }
  if (!RestoreSection(env, id, n, &f)) {
    return 0;
  }
  *head = HeadOf(f);
  if (Trim(head, f, recsize)) {
    dirty->Mark(n);
  }
  *arr = ReadRecords<T>(f, head->AtomNum, recsize);
  return 1;
}

// Sections 500, 600 and 700: a current and an older record size.
template <typename T>
void LoadTwoSizeSection(const UserStoreEnv &env, const char *id, int n, size_t cursize, size_t oldsize,
                        SECTIONHEAD *head, T **arr, UserDirty *dirty) {
  std::vector<uint8_t> f;
  if (OpenSection(env, id, n, &f)) {
    *head = HeadOf(f);
    if (Matches(*head, f, cursize)) {
      *arr = ReadRecords<T>(f, head->AtomNum, cursize);
      return;
    }
    if (Matches(*head, f, oldsize)) {
      // The current size reaches the file the next time the section is written.
      *arr = ReadRecords<T>(f, head->AtomNum, oldsize);
      return;
    }
  }
  if (RestoreSection(env, id, n, &f)) {
    *head = HeadOf(f);
    if (Trim(head, f, oldsize) || Trim(head, f, cursize)) {
      dirty->Mark(n);
    }
    if (Matches(*head, f, cursize)) {
      *arr = ReadRecords<T>(f, head->AtomNum, cursize);
      return;
    }
    if (Matches(*head, f, oldsize)) {
      *arr = ReadRecords<T>(f, head->AtomNum, oldsize);
      return;
    }
  }
  head->AtomNum = 0;
  *arr = AllocRecords<T>(0);
  dirty->Mark(n);
}

void LoadSection400(const UserStoreEnv &env, const char *id, USERDATA *ud, UserDirty *dirty) {
  std::vector<uint8_t> f;
  SECTIONHEAD &h = ud->section400head;
  if (OpenSection(env, id, 4, &f)) {
    h = HeadOf(f);
    if (h.AtomNum < 0 || h.AtomNum > 1) {
      h.AtomNum = 0;
      dirty->Mark(4);
    }
    ud->section400 = ReadRecords<SECTION400>(f, h.AtomNum, SECTION400_SIZE);
  } else {
    h.AtomNum = 0;
    ud->section400 = AllocRecords<SECTION400>(0);
    dirty->Mark(4);
  }
  h.MaxAtomNum = SECTION400_LIMIT;
}

// A record of nothing but zero bytes was counted but never written: what a crash leaves where a
// file system wrote the index's size before its data (appends are synced after the unlock). No
// mail's record is all zeros: it has at least its time and size.
bool UnwrittenRecord(const uint8_t *rec) {
  for (size_t i = 0; i < SECTION800_SIZE; ++i) {
    if (rec[i] != 0) {
      return false;
    }
  }
  return true;
}

bool AnyUnwrittenRecord(const std::vector<uint8_t> &f, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (UnwrittenRecord(f.data() + SECTIONHEAD_SIZE + static_cast<size_t>(i) * SECTION800_SIZE)) {
      return true;
    }
  }
  return false;
}

// Reads the records of a mailbox index whose head h matched its size straight into them, a piece
// of whole records at a time; 0 (nothing kept) when a read fails or finds an unwritten record.
int ReadIndexInPieces(int fd, const SECTIONHEAD &h, SECTION800 **arr) {
  const size_t perPiece = std::min<size_t>(65536 / SECTION800_SIZE, static_cast<size_t>(h.AtomNum));
  std::vector<uint8_t> piece(perPiece * SECTION800_SIZE);
  SECTION800 *recs = AllocRecords<SECTION800>(h.AtomNum);
  for (int32_t done = 0; done < h.AtomNum;) {
    const size_t n = std::min(perPiece, static_cast<size_t>(h.AtomNum - done));
    const size_t bytes = n * SECTION800_SIZE;
    const off_t at = static_cast<off_t>(SECTIONHEAD_SIZE + static_cast<size_t>(done) * SECTION800_SIZE);
    if (::pread(fd, piece.data(), bytes, at) != static_cast<ssize_t>(bytes)) {
      std::free(recs);
      return 0;
    }
    for (size_t i = 0; i < n; i++) {
      if (UnwrittenRecord(piece.data() + i * SECTION800_SIZE)) {
        std::free(recs);
        return 0;
      }
      RecordFromBytes(&recs[done + static_cast<int32_t>(i)], piece.data() + i * SECTION800_SIZE, SECTION800_SIZE);
    }
    done += static_cast<int32_t>(n);
  }
  *arr = recs;
  return 1;
}

// Whether a head-only load may take the index by its head: it counts every record of the file,
// or (read without the lock) no more records than the file holds, since deliveries may append
// while it reads.
bool HeadCountsFile(const SECTIONHEAD &head, int64_t size, bool unlocked) {
  if (head.AtomNum < 0) {
    return false;
  }
  const int64_t records = static_cast<int64_t>(head.AtomNum) * static_cast<int64_t>(SECTION800_SIZE);
  const int64_t body = size - static_cast<int64_t>(SECTIONHEAD_SIZE);
  return records == body || (unlocked && records < body);
}

// The head and the size of an index read without the lock: the head first, so that appends
// between the two reads (record first, head last) can only lengthen the file behind it. A file
// that does not match is read again a few times before it counts as damaged: an append in
// progress is over in microseconds.
bool ReadUnlockedHead(int fd, SECTIONHEAD *head, int64_t *size) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint8_t bytes[SECTIONHEAD_SIZE];
    struct stat st;
    if (::pread(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes) || ::fstat(fd, &st) != 0) {
      return false;
    }
    RecordFromBytes(head, bytes, sizeof bytes);
    *size = static_cast<int64_t>(st.st_size);
    if (HeadCountsFile(*head, *size, true)) {
      return true;
    }
    (void)::sched_yield();
  }
  return false;
}

}  // namespace

// A view's private mapping of 800.sec (UserLoadOptions::mapped).
struct MailIndexMapping {
  void *base = nullptr;
  size_t length = 0;
  bool cleared = false;        // every search mark counts as cleared (ClearSearchFlags)
  std::vector<uint8_t> noted;  // per record: kept in `before` (sized on the first note)
  std::vector<std::pair<int32_t, SECTION800>> before;
  MailIndexIdentity identity;  // of the file as it was mapped, before any record was read
  bool settled = false;        // unchanged long enough for its folder column to be kept
  MailFolderColumn column;     // the folder byte of each record, once asked for
  int fd = -1;                 // the mapped file, for walks over every record (WalkFileRecords)
};

namespace {

// The last records of a mapped index that are looked at for an unwritten one.
constexpr int32_t kUnsyncedTail = 16;

// Maps the head-counted records of the index open on fd as ud's records; 0 when it cannot be
// mapped (the caller reads them instead). Only counted records are mapped: the file is replaced
// whole or appended to, never cut below them.
int MapIndex(int fd, const SECTIONHEAD &h, USERDATA *ud) {
  const size_t length = SECTIONHEAD_SIZE + static_cast<size_t>(h.AtomNum) * SECTION800_SIZE;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return 0;
  }
  const int64_t now = WallClockNanoseconds();
  void *base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  if (base == MAP_FAILED) {
    return 0;
  }
  // A crash leaves unwritten records at the end only (appends are synced after the unlock): such
  // an index is read whole, which repairs it.
  const auto *recs = static_cast<const uint8_t *>(base) + SECTIONHEAD_SIZE;
  for (int32_t i = std::max<int32_t>(h.AtomNum - kUnsyncedTail, 0); i < h.AtomNum; ++i) {
    if (UnwrittenRecord(recs + static_cast<size_t>(i) * SECTION800_SIZE)) {
      (void)::munmap(base, length);
      return 0;
    }
  }
  auto *map = new MailIndexMapping;
  map->base = base;
  map->length = length;
  map->identity = IdentityOf(st, h.AtomNum);
  map->settled = IdentitySettled(map->identity, now);
  map->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  ud->section800map = map;
  ud->section800 = reinterpret_cast<SECTION800 *>(static_cast<uint8_t *>(base) + SECTIONHEAD_SIZE);
  return 1;
}

void LoadSection800(const UserStoreEnv &env, const char *id, USERDATA *ud, UserDirty *dirty, bool records,
                    bool unlocked, bool mapped) {
  std::vector<uint8_t> f;
  SECTIONHEAD &h = ud->section800head;
  bool opened = true;  // worth reading whole: the file may open
  if (env.open_section_fd != nullptr) {
    const int fd = env.open_section_fd(id, 8);
    SECTIONHEAD head{};
    int64_t size = 0;
    int read = 0;
    // Without the lock, records appended after the head was read lie beyond the ones it counts.
    const bool counted = unlocked ? fd >= 0 && ReadUnlockedHead(fd, &head, &size)
                                  : fd >= 0 && ReadSectionHeadFd(fd, &head, &size) &&
                                        HeadCountsFile(head, size, false);
    if (counted) {
      // Quota and count checks need the head only; a file that does not match it is loaded and
      // repaired whole below.
      ud->section800 = nullptr;
      read = !records || (mapped && head.AtomNum > 0 && MapIndex(fd, head, ud)) ||
             ReadIndexInPieces(fd, head, &ud->section800);
    }
    if (fd >= 0) {
      ::close(fd);
    }
    if (read) {
      h = head;
      return;
    }
    opened = fd >= 0;
  }
  if (opened && OpenSection(env, id, 8, &f)) {
    h = HeadOf(f);
    if (Matches(h, f, SECTION800_SIZE) && !AnyUnwrittenRecord(f, h.AtomNum)) {
      ud->section800 = ReadRecords<SECTION800>(f, h.AtomNum, SECTION800_SIZE);
      return;
    }
  }
  std::vector<SECTION800> recs;
  int32_t maxatom = 0;
  const int32_t count = RebuildFromMirror(id, env.maxindex, &recs, &maxatom);
  if (count >= 0) {
    h.AtomNum = count;
    h.MaxAtomNum = maxatom;
    ud->section800 = AllocRecords<SECTION800>(count);
    if (count > 0) {
      std::memcpy(static_cast<void *>(ud->section800), recs.data(), recs.size() * sizeof(SECTION800));
    }
    dirty->Mark(8);
    return;
  }
  if (RestoreSection(env, id, 8, &f)) {
    h = HeadOf(f);
    if (Trim(&h, f, SECTION800_SIZE)) {
      dirty->Mark(8);
    }
    ud->section800 = ReadRecords<SECTION800>(f, h.AtomNum, SECTION800_SIZE);
    return;
  }
  h.AtomNum = 0;
  ud->section800 = AllocRecords<SECTION800>(0);
  dirty->Mark(8);
}

int32_t ClampLimit(int32_t v, int32_t limit) { return (v < 1 || v > limit) ? limit : v; }

int32_t ClampPerPage(int32_t v) {
  return (v < 1 || v > USERDATA_MAX_PER_PAGE) ? USERDATA_DEFAULT_PER_PAGE : v;
}

// Reads the account record from a 100.sec image: head, password through the scramble of the
// version read from 000.sec, the rest raw (at most the record's size).
void ParseSection100(const std::vector<uint8_t> &f, int32_t version, USERDATA *ud) {
  RecordFromBytes(&ud->section100head, f.data(), std::min(f.size(), USERDATAHEAD_SIZE));
  std::vector<uint8_t> rec(SECTION100_SIZE, 0);
  if (f.size() > USERDATAHEAD_SIZE) {
    std::memcpy(rec.data(), f.data() + USERDATAHEAD_SIZE, std::min(f.size() - USERDATAHEAD_SIZE, SECTION100_SIZE));
  }
  if (version > USERDATA_PLAIN_PASSWORD_VERSION) {
    UnscrambleField(rec.data() + offsetof(SECTION100, Password), sizeof(SECTION100::Password));
  }
  ud->section100 = AllocRecords<SECTION100>(1);
  RecordFromBytes(ud->section100, rec.data(), rec.size());
}

bool RecordEmpty(const SECTION100 &r) { return r.RegisterTime == 0 && r.Name[0] == '\0'; }

bool PayloadIs100(int64_t payload) {
  return payload == static_cast<int64_t>(SECTION100_SIZE) || payload == static_cast<int64_t>(SECTION100_OLD1_SIZE) ||
         payload == static_cast<int64_t>(SECTION100_OLD2_SIZE);
}

}  // namespace

// The common address book of board group `group`: never restored, never marked changed here.
void LoadCommonBookOnly(const UserStoreEnv &env, int32_t group, USERDATA *ud) {
  ud->section600chead = SECTIONHEAD{0, SECTION600_LIMIT};
  ud->section700chead = SECTIONHEAD{0, SECTION700_LIMIT};
  if (env.lock_group != nullptr && env.lock_group(group) > 0) {
    char path[64];
    std::vector<uint8_t> f;
    std::snprintf(path, sizeof path, "./data/comaddr_%d.600", group);
    if (ReadFileBytes(path, &f)) {
      SECTIONHEAD h = HeadOf(f);
      if (Matches(h, f, SECTION600_SIZE)) {
        ud->section600chead = h;
        ud->section600c = ReadRecords<SECTION600>(f, h.AtomNum, SECTION600_SIZE);
      }
    }
    std::snprintf(path, sizeof path, "./data/comaddr_%d.700", group);
    if (ReadFileBytes(path, &f)) {
      SECTIONHEAD h = HeadOf(f);
      if (Matches(h, f, SECTION700_SIZE)) {
        ud->section700chead = h;
        ud->section700c = ReadRecords<SECTION700>(f, h.AtomNum, SECTION700_SIZE);
      } else if (Matches(h, f, SECTION700_OLD_SIZE)) {
        ud->section700chead = h;
        ud->section700c = ReadRecords<SECTION700>(f, h.AtomNum, SECTION700_OLD_SIZE);
      }
    }
    if (env.unlock_group != nullptr) {
      (void)env.unlock_group(group);
    }
  }
  if (ud->section600c == nullptr) {
    ud->section600chead.AtomNum = 0;
    ud->section600c = AllocRecords<SECTION600>(0);
  }
  if (ud->section700c == nullptr) {
    ud->section700chead.AtomNum = 0;
    ud->section700c = AllocRecords<SECTION700>(0);
  }
}

namespace {

// Numbers the groups by position, sorts them by name and moves the entries' group numbers along.
// *groups_changed is set when a number or the order changed, *entries_changed when an entry moved:
// both reach the files, so the entries keep pointing to the same group at the next load.
void NormaliseGroups(SECTION600 *groups, int32_t ngroups, SECTION700 *entries, int32_t nentries,
                     bool *groups_changed, bool *entries_changed) {
  for (int32_t p = 0; p < ngroups; p++) {
    if (groups[p].Seq != p + 1) {
      groups[p].Seq = p + 1;
      *groups_changed = true;
    }
  }
  std::stable_sort(groups, groups + ngroups, [](const SECTION600 &a, const SECTION600 &b) {
    return std::memcmp(a.GroupName, b.GroupName, sizeof a.GroupName) < 0;
  });
  bool moved = false;
  for (int32_t c = 0; c < ngroups; c++) {
    if (groups[c].Seq != c + 1) {
      moved = true;
    }
  }
  if (!moved) {
    return;
  }
  *groups_changed = true;
  for (int32_t e = 0; e < nentries; e++) {
    for (int32_t c = 0; c < ngroups; c++) {
      if (entries[e].Group == groups[c].Seq) {
        if (entries[e].Group != c + 1) {
          entries[e].Group = c + 1;
          *entries_changed = true;
        }
        break;
      }
    }
  }
  for (int32_t c = 0; c < ngroups; c++) {
    groups[c].Seq = c + 1;
  }
}

template <typename T>
void TerminateAll(T *arr, int32_t count) {
  for (int32_t i = 0; i < count; i++) {
    TerminateTextFields(&arr[i]);
  }
}

// Appends a section file image: the head and `count` records.
template <typename T>
void AppendSection(std::vector<uint8_t> *out, const SECTIONHEAD &h, const T *arr, size_t recsize) {
  const size_t start = out->size();
  const int32_t count = h.AtomNum < 0 ? 0 : h.AtomNum;
  out->resize(start + SECTIONHEAD_SIZE + static_cast<size_t>(count) * recsize);
  RecordToBytes(h, out->data() + start);
  for (int32_t i = 0; i < count; i++) {
    RecordToBytes(arr[i], out->data() + start + SECTIONHEAD_SIZE + static_cast<size_t>(i) * recsize);
  }
}

std::vector<uint8_t> Section100Image(const USERDATAHEAD &head, const SECTION100 &r) {
  std::vector<uint8_t> out(USERDATAHEAD_SIZE + SECTION100_SIZE);
  RecordToBytes(head, out.data());
  RecordToBytes(r, out.data() + USERDATAHEAD_SIZE);
  ScrambleField(out.data() + USERDATAHEAD_SIZE + offsetof(SECTION100, Password), sizeof(SECTION100::Password));
  return out;
}

std::vector<uint8_t> SectionImage(const USERDATA &ud, int n) {
  std::vector<uint8_t> out;
  switch (n) {
    case 0:
      out.resize(USERDATAHEAD_SIZE);
      RecordToBytes(ud.userdatahead, out.data());
      break;
    case 1:
      out = Section100Image(ud.userdatahead, *ud.section100);
      break;
    case 2:
      AppendSection(&out, ud.section200head, ud.section200, SECTION200_SIZE);
      break;
    case 3:
      AppendSection(&out, ud.section300head, ud.section300, SECTION300_SIZE);
      break;
    case 4:
      AppendSection(&out, ud.section400head, ud.section400, SECTION400_SIZE);
      break;
    case 5:
      AppendSection(&out, ud.section500head, ud.section500, SECTION500_SIZE);
      break;
    case 6:
      AppendSection(&out, ud.section600head, ud.section600, SECTION600_SIZE);
      break;
    case 7:
      AppendSection(&out, ud.section700head, ud.section700, SECTION700_SIZE);
      break;
    case 8:
      AppendSection(&out, ud.section800head, ud.section800, SECTION800_SIZE);
      break;
    default:
      AppendSection(&out, ud.section900head, ud.section900, SECTION900_SIZE);
      break;
  }
  return out;
}

// Appends records scrambled one record at a time (the account file keeps no record in clear).
template <typename T>
void AppendScrambled(std::vector<uint8_t> *out, const SECTIONHEAD &h, const T *arr, size_t recsize) {
  const size_t start = out->size();
  AppendSection(out, h, arr, recsize);
  const int32_t count = h.AtomNum < 0 ? 0 : h.AtomNum;
  for (int32_t i = 0; i < count; i++) {
    ScrambleField(out->data() + start + SECTIONHEAD_SIZE + static_cast<size_t>(i) * recsize,
                  static_cast<int32_t>(recsize));
  }
}

// The account file: version 104, the head read from 100.sec, the account record, then sections
// 200 to 900 in number order, each head raw and its records through the scramble.
std::vector<uint8_t> AccountFileImage(const USERDATA &ud) {
  std::vector<uint8_t> out(USERDATAHEAD_SIZE * 2 + SECTION100_SIZE);
  USERDATAHEAD h = ud.userdatahead;
  h.version = USERDATA_ACCOUNT_FILE_VERSION;
  RecordToBytes(h, out.data());
  RecordToBytes(ud.section100head, out.data() + USERDATAHEAD_SIZE);
  RecordToBytes(*ud.section100, out.data() + 2 * USERDATAHEAD_SIZE);
  ScrambleField(out.data() + 2 * USERDATAHEAD_SIZE, static_cast<int32_t>(SECTION100_SIZE));
  AppendScrambled(&out, ud.section200head, ud.section200, SECTION200_SIZE);
  AppendScrambled(&out, ud.section300head, ud.section300, SECTION300_SIZE);
  AppendScrambled(&out, ud.section400head, ud.section400, SECTION400_SIZE);
  AppendScrambled(&out, ud.section500head, ud.section500, SECTION500_SIZE);
  AppendScrambled(&out, ud.section600head, ud.section600, SECTION600_SIZE);
  AppendScrambled(&out, ud.section700head, ud.section700, SECTION700_SIZE);
  AppendScrambled(&out, ud.section800head, ud.section800, SECTION800_SIZE);
  AppendScrambled(&out, ud.section900head, ud.section900, SECTION900_SIZE);
  return out;
}

// A load of the mailbox index's head only (section800 null) writes every file but 800.sec, which
// stays as it was on disk; it cannot make an account file.
bool ArraysPresent(const USERDATA &ud, int newacc) {
  return ud.section100 != nullptr && ud.section200 != nullptr && ud.section300 != nullptr &&
         ud.section400 != nullptr && ud.section500 != nullptr && ud.section600 != nullptr &&
         ud.section700 != nullptr && (ud.section800 != nullptr || newacc != 1) && ud.section900 != nullptr;
}

}  // namespace

bool IdUsable(const char *id, const UserStoreEnv &env) {
  if (id == nullptr) {
    return false;
  }
  // Never let a name like "../userd/bob" reach another account's files (the refusal is logged).
  (void)env;
  return CheckPathName(id, PATHNAME_ID) != 0;
}

bool AccountFileExists(const char *id) {
  char path[256];
  std::snprintf(path, sizeof path, "./data/user/%s", id);
  struct stat st;
  return ::stat(path, &st) == 0;
}

void MakeUserDataFolder(const char *id) {
  char path[256];
  std::snprintf(path, sizeof path, "./data/userd/%s", id);
  MakeFolderIfMissing(path, 0700);
}

int ReadFileBytes(const char *path, std::vector<uint8_t> *data) {
  data->clear();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      ::close(fd);
      return 0;
    }
    if (n == 0) {
      break;
    }
    data->insert(data->end(), buf, buf + n);
  }
  ::close(fd);
  return 1;
}

int WriteFileInPlace(const char *path, const uint8_t *data, size_t len) {
  // No O_TRUNC: on a full disk a truncated record file would lose what it held. The part beyond
  // the old end is written first, so a write that finds no space leaves the old bytes in place
  // (cut back to the old length); overwriting the old blocks needs no new space.
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return 0;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return 0;
  }
  const size_t old = static_cast<size_t>(st.st_size);
  int ok = 1;
  if (len > old) {
    if (::lseek(fd, static_cast<off_t>(old), SEEK_SET) < 0 || !WriteAllFd(fd, data + old, len - old)) {
      (void)::ftruncate(fd, static_cast<off_t>(old));
      ::close(fd);
      return 0;
    }
  }
  const size_t head = std::min(len, old);
  if (::lseek(fd, 0, SEEK_SET) < 0 || (head > 0 && !WriteAllFd(fd, data, head))) {
    ok = 0;
  }
  if (ok && len < old && ::ftruncate(fd, static_cast<off_t>(len)) != 0) {
    ok = 0;
  }
  return ::close(fd) == 0 ? ok : 0;
}

int ReplaceFileWhole(const char *path, const uint8_t *data, size_t len, int sync) {
  char temp[300];
  const int n = std::snprintf(temp, sizeof temp, "%s.new", path);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof temp) {
    return 0;
  }
  (void)::unlink(temp);
  const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return 0;
  }
  int ok = WriteAllFd(fd, data, len) && (!sync || !DurableSyncEnabled || ::fsync(fd) == 0) ? 1 : 0;
  if (::close(fd) != 0) {
    ok = 0;
  }
  if (!ok || ::rename(temp, path) != 0) {
    (void)::unlink(temp);
    return 0;
  }
  return 1;
}

int FreeSpaceAllows(int64_t free_megabytes, char text[10]) {
  int64_t mb = free_megabytes < 0 ? 0 : free_megabytes;
  if (mb > 999999999) {
    mb = 999999999;
  }
  std::snprintf(text, 10, "%09lld", static_cast<long long>(mb));
  return mb >= 100 ? 1 : 0;
}

void FreeUserSections(USERDATA *ud) {
  std::free(ud->section100);
  std::free(ud->section200);
  std::free(ud->section300);
  std::free(ud->section400);
  std::free(ud->section500);
  std::free(ud->section600);
  std::free(ud->section700);
  if (ud->section800map != nullptr) {
    (void)::munmap(ud->section800map->base, ud->section800map->length);
    if (ud->section800map->fd >= 0) {
      (void)::close(ud->section800map->fd);
    }
    delete ud->section800map;
  } else {
    std::free(ud->section800);
  }
  std::free(ud->section900);
  std::free(ud->section600c);
  std::free(ud->section700c);
  std::memset(static_cast<void *>(ud), 0, sizeof *ud);
}

int LoadUserSections(const char *id, USERDATA *ud, UserDirty *dirty, const UserLoadOptions &options,
                     const UserStoreEnv &env) {
  if (!IdUsable(id, env)) {
    return -2;
  }
  FreeUserSections(ud);
  dirty->Clear();

  std::vector<uint8_t> f;
  if (!OpenSection(env, id, 0, &f)) {
    return -3;
  }
  RecordFromBytes(&ud->userdatahead, f.data(), std::min(f.size(), USERDATAHEAD_SIZE));
  const int32_t version = ud->userdatahead.version;
  if (version != USERDATA_VERSION) {
    // The password goes back in the current form together with the new version marker.
    ud->userdatahead.version = USERDATA_VERSION;
    dirty->Mark(0);
    dirty->Mark(1);
  }

  bool taken = false;
  if (OpenSection(env, id, 1, &f) && PayloadIs100(Payload(f))) {
    ParseSection100(f, version, ud);
    taken = !RecordEmpty(*ud->section100);
    if (!taken) {
      std::free(ud->section100);
      ud->section100 = nullptr;
    }
  }
  if (!taken) {
    if (!RestoreSection(env, id, 1, &f)) {
      FreeUserSections(ud);
      return -2;
    }
    ParseSection100(f, version, ud);
    if (Payload(f) < static_cast<int64_t>(SECTION100_SIZE)) {
      dirty->Mark(1);
    }
  }
  SECTION100 &s = *ud->section100;
  if (s.TotalDiskSize < 0 || s.TotalDiskSize > USERDATA_MAX_DISK) {
    s.TotalDiskSize = USERDATA_MAX_DISK;
  }
  s.MailPerPage = ClampPerPage(s.MailPerPage);
  s.FilterPerPage = ClampPerPage(s.FilterPerPage);
  s.PrvAddressPerPage = ClampPerPage(s.PrvAddressPerPage);
  s.ComAddressPerPage = ClampPerPage(s.ComAddressPerPage);
  s.PassPerPage = ClampPerPage(s.PassPerPage);
  s.RejectPerPage = ClampPerPage(s.RejectPerPage);

  bool from_file = false;
  if (LoadPlainSection(env, id, 2, SECTION200_SIZE, &ud->section200head, &ud->section200, dirty, &from_file)) {
    if (from_file && ud->section200head.AtomNum == USERDATA_DEFAULT_FOLDERS - 1) {
      SECTION200 &spam = ud->section200[USERDATA_DEFAULT_FOLDERS - 1];
      std::memset(static_cast<void *>(&spam), 0, sizeof spam);
      std::snprintf(spam.DirectoryName, sizeof spam.DirectoryName, "%s", kDefaultFolderNames[FOLDER_SPAM - 1]);
      ud->section200head.AtomNum = USERDATA_DEFAULT_FOLDERS;
      dirty->Mark(2);
    }
  } else {
    ud->section200head.AtomNum = USERDATA_DEFAULT_FOLDERS;
    ud->section200 = AllocRecords<SECTION200>(USERDATA_DEFAULT_FOLDERS);
    for (int i = 0; i < USERDATA_DEFAULT_FOLDERS; i++) {
      std::snprintf(ud->section200[i].DirectoryName, sizeof ud->section200[i].DirectoryName, "%s",
                    kDefaultFolderNames[i]);
    }
    dirty->Mark(2);
  }
  if (!LoadPlainSection(env, id, 3, SECTION300_SIZE, &ud->section300head, &ud->section300, dirty, &from_file)) {
    ud->section300head.AtomNum = 0;
    ud->section300 = AllocRecords<SECTION300>(0);
    dirty->Mark(3);
  }
  if (!LoadPlainSection(env, id, 9, SECTION900_SIZE, &ud->section900head, &ud->section900, dirty, &from_file)) {
    ud->section900head.AtomNum = 0;
    ud->section900 = AllocRecords<SECTION900>(0);
    dirty->Mark(9);
  }
  LoadSection400(env, id, ud, dirty);
  LoadTwoSizeSection(env, id, 5, SECTION500_SIZE, SECTION500_OLD_SIZE, &ud->section500head, &ud->section500, dirty);
  LoadTwoSizeSection(env, id, 6, SECTION600_SIZE, SECTION600_OLD_SIZE, &ud->section600head, &ud->section600, dirty);
  LoadTwoSizeSection(env, id, 7, SECTION700_SIZE, SECTION700_OLD_SIZE, &ud->section700head, &ud->section700, dirty);
  LoadSection800(env, id, ud, dirty, options.mail_records != 0, options.unlocked != 0,
                 options.unlocked != 0 && options.mapped != 0);

  ud->section200head.MaxAtomNum = ClampLimit(ud->section200head.MaxAtomNum, SECTION200_LIMIT);
  ud->section300head.MaxAtomNum = ClampLimit(ud->section300head.MaxAtomNum, SECTION300_LIMIT);
  ud->section400head.MaxAtomNum = SECTION400_LIMIT;
  ud->section500head.MaxAtomNum = ClampLimit(ud->section500head.MaxAtomNum, SECTION500_LIMIT);
  ud->section600head.MaxAtomNum = ClampLimit(ud->section600head.MaxAtomNum, SECTION600_LIMIT);
  ud->section700head.MaxAtomNum = ClampLimit(ud->section700head.MaxAtomNum, SECTION700_LIMIT);
  ud->section800head.MaxAtomNum = ClampLimit(ud->section800head.MaxAtomNum, env.maxaccmail);
  ud->section900head.MaxAtomNum = ClampLimit(ud->section900head.MaxAtomNum, SECTION900_LIMIT);

  if (options.common) {
    LoadCommonBookOnly(env, s.BoardGroup, ud);
  } else {
    ud->section600chead = SECTIONHEAD{0, SECTION600_LIMIT};
    ud->section700chead = SECTIONHEAD{0, SECTION700_LIMIT};
    ud->section600c = AllocRecords<SECTION600>(0);
    ud->section700c = AllocRecords<SECTION700>(0);
  }
  ud->section600chead.MaxAtomNum = ClampLimit(ud->section600chead.MaxAtomNum, SECTION600_LIMIT);
  ud->section700chead.MaxAtomNum = ClampLimit(ud->section700chead.MaxAtomNum, SECTION700_LIMIT);

  for (int32_t i = 0; i < ud->section200head.AtomNum; i++) {
    SECTION200 &d = ud->section200[i];
    if (d.Hidden < 0 || d.Hidden > 1) {
      d.Hidden = 0;
    }
    if (d.BlockTransfer < 0 || d.BlockTransfer > 1) {
      d.BlockTransfer = 0;
    }
  }
  bool g = false;
  bool e = false;
  NormaliseGroups(ud->section600, ud->section600head.AtomNum, ud->section700, ud->section700head.AtomNum, &g, &e);
  if (g) {
    dirty->Mark(6);
  }
  if (e) {
    dirty->Mark(7);
  }
  g = false;
  e = false;
  NormaliseGroups(ud->section600c, ud->section600chead.AtomNum, ud->section700c, ud->section700chead.AtomNum, &g,
                  &e);
  if (g) {
    dirty->any = 1;
    dirty->com6 = 1;
  }
  if (e) {
    dirty->any = 1;
    dirty->com7 = 1;
  }

  TerminateTextFields(ud->section100);
  TerminateAll(ud->section200, ud->section200head.AtomNum);
  TerminateAll(ud->section300, ud->section300head.AtomNum);
  TerminateAll(ud->section400, ud->section400head.AtomNum);
  TerminateAll(ud->section500, ud->section500head.AtomNum);
  TerminateAll(ud->section600, ud->section600head.AtomNum);
  TerminateAll(ud->section700, ud->section700head.AtomNum);
  // A mapped index is settled record by record as it is used (SettleMailRecord).
  if (ud->section800 != nullptr && ud->section800map == nullptr) {
    TerminateAll(ud->section800, ud->section800head.AtomNum);
  }
  TerminateAll(ud->section900, ud->section900head.AtomNum);
  TerminateAll(ud->section600c, ud->section600chead.AtomNum);
  TerminateAll(ud->section700c, ud->section700chead.AtomNum);
  for (int32_t i = 0; ud->section800 != nullptr && ud->section800map == nullptr && i < ud->section800head.AtomNum;
       i++) {
    if (ud->section800[i].RecvTime < 0) {
      ud->section800[i].RecvTime = 0;
    }
  }

  if (options.write_back && !options.unlocked && dirty->any) {
    (void)WriteUserSections(id, 0, 0, ud, dirty, env);
  }
  dirty->Clear();
  return 0;
}

int FreeSpaceGuard(const UserStoreEnv &env) {
  if (env.freespace != 0) {
    char text[10];
    const int64_t mb = env.free_megabytes != nullptr ? env.free_megabytes() : -1;
    if (!FreeSpaceAllows(mb, text)) {
      WriteLog(env.errorlog, env.trace, "System: freespace lack. (freespace %s MB)\n", text);
      return 0;
    }
  }
  return 1;
}

int SectionWriteAllowed(const char *id, int mode, int newacc, const USERDATA &ud, const UserStoreEnv &env) {
  if (!FreeSpaceGuard(env) || !IdUsable(id, env)) {
    return 0;
  }
  if (mode == 0 && !AccountFileExists(id)) {
    return 0;
  }
  return ArraysPresent(ud, newacc) && !RecordEmpty(*ud.section100) ? 1 : 0;
}

std::vector<uint8_t> SectionFileImage(const USERDATA &ud, int n) { return SectionImage(ud, n); }

const int *SectionFileOrder() { return kSectionFileOrder; }

int WriteUserSections(const char *id, int mode, int newacc, USERDATA *ud, UserDirty *dirty,
                      const UserStoreEnv &env) {
  if (!SectionWriteAllowed(id, mode, newacc, *ud, env)) {
    return 0;
  }
  MakeUserDataFolder(id);
  char path[256];
  struct stat st;

  int result = 1;
  if (newacc == 1) {
    std::snprintf(path, sizeof path, "./data/user/%s", id);
    const std::vector<uint8_t> img = AccountFileImage(*ud);
    if (!WriteFileInPlace(path, img.data(), img.size())) {
      WriteLog(env.errorlog, env.trace, "System: Cannot write account file. (%s)\n", id);
      result = 0;
    }
  }
  ud->userdatahead.version = USERDATA_VERSION;
  SectionPath(path, sizeof path, id, 0);
  if (::stat(path, &st) != 0 || st.st_size != static_cast<off_t>(USERDATAHEAD_SIZE)) {
    dirty->all = 1;
  }
  for (int n : kSectionFileOrder) {
    if ((!dirty->all && !dirty->sec[n]) || (n == 8 && ud->section800 == nullptr)) {
      continue;
    }
    SectionPath(path, sizeof path, id, n);
    const std::vector<uint8_t> img = SectionImage(*ud, n);
    // Replaced whole: a process killed while it writes leaves the old section or the new one.
    if (!ReplaceFileWhole(path, img.data(), img.size(), dirty->nosync ? 0 : 1)) {
      WriteLog(env.errorlog, env.trace, "System: Cannot write user data. (%s %d00.sec)\n", id, n);
      result = 0;
    }
  }
  if ((dirty->com6 || dirty->com7) && env.lock_group != nullptr) {
    const int32_t group = ud->section100->BoardGroup;
    if (env.lock_group(group) > 0) {
      if (dirty->com6 && ud->section600c != nullptr) {
        std::vector<uint8_t> img;
        AppendSection(&img, ud->section600chead, ud->section600c, SECTION600_SIZE);
        std::snprintf(path, sizeof path, "./data/comaddr_%d.600", group);
        if (!WriteFileInPlace(path, img.data(), img.size())) {
          WriteLog(env.errorlog, env.trace, "System: Cannot write user data. (%s)\n", path);
          result = 0;
        }
      }
      if (dirty->com7 && ud->section700c != nullptr) {
        std::vector<uint8_t> img;
        AppendSection(&img, ud->section700chead, ud->section700c, SECTION700_SIZE);
        std::snprintf(path, sizeof path, "./data/comaddr_%d.700", group);
        if (!WriteFileInPlace(path, img.data(), img.size())) {
          WriteLog(env.errorlog, env.trace, "System: Cannot write user data. (%s)\n", path);
          result = 0;
        }
      }
      if (env.unlock_group != nullptr) {
        (void)env.unlock_group(group);
      }
    }
  }
  return result;
}

int WriteProfileChanges(const char *id, const USERDATA &ud, const SECTION100 &before) {
  if (!IdUsable(id, UserStoreEnv{}) || ud.section100 == nullptr) {
    return 0;
  }
  const std::vector<uint8_t> was = Section100Image(ud.userdatahead, before);
  const std::vector<uint8_t> now = Section100Image(ud.userdatahead, *ud.section100);
  size_t first = 0;
  while (first < now.size() && now[first] == was[first]) {
    ++first;
  }
  if (first == now.size()) {
    return 1;
  }
  size_t end = now.size();
  while (now[end - 1] == was[end - 1]) {
    --end;
  }
  char path[256];
  SectionPath(path, sizeof path, id, 1);
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  // Only a file that is exactly the loaded profile is changed in place; any other is replaced whole.
  std::vector<uint8_t> disk(was.size() + 1);
  const ssize_t got = ::pread(fd, disk.data(), disk.size(), 0);
  int ok = got == static_cast<ssize_t>(was.size()) && std::memcmp(disk.data(), was.data(), was.size()) == 0;
  if (ok) {
    const size_t len = end - first;
    ok = ::pwrite(fd, now.data() + first, len, static_cast<off_t>(first)) == static_cast<ssize_t>(len);
  }
  return ::close(fd) == 0 ? ok : 0;
}

int MergeProfileChanges(const char *id, const USERDATA &ud, const SECTION100 &before) {
  if (!IdUsable(id, UserStoreEnv{}) || ud.section100 == nullptr) {
    return 0;
  }
  const std::vector<uint8_t> was = Section100Image(ud.userdatahead, before);
  const std::vector<uint8_t> now = Section100Image(ud.userdatahead, *ud.section100);
  if (was == now) {
    return 1;
  }
  char path[256];
  SectionPath(path, sizeof path, id, 1);
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  std::vector<uint8_t> disk(was.size() + 1);
  int ok = ::pread(fd, disk.data(), disk.size(), 0) == static_cast<ssize_t>(was.size()) ? 1 : 0;
  // Each run of changed bytes goes onto the file as it is now: what others wrote since the read
  // (a delivery's counters) stays.
  for (size_t i = 0; ok && i < now.size();) {
    if (now[i] == was[i]) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < now.size() && now[end] != was[end]) {
      ++end;
    }
    ok = ::pwrite(fd, now.data() + i, end - i, static_cast<off_t>(i)) == static_cast<ssize_t>(end - i) ? 1 : 0;
    i = end;
  }
  return ::close(fd) == 0 ? ok : 0;
}

namespace {

// The position of the record of mail `sector` received at recvTime in the open index, or -1.
// The guess is looked at first: records only move when the index is replaced whole.
int32_t FindMailRecord(int fd, int32_t count, int32_t guess, int32_t sector, int32_t recvTime) {
  uint8_t rec[SECTION800_SIZE];
  SECTION800 r;
  auto at = [&](int32_t i) {
    const off_t off = static_cast<off_t>(SECTIONHEAD_SIZE + static_cast<size_t>(i) * SECTION800_SIZE);
    if (::pread(fd, rec, sizeof rec, off) != static_cast<ssize_t>(sizeof rec)) {
      return false;
    }
    RecordFromBytes(&r, rec, sizeof rec);
    return r.fnsector == sector && r.RecvTime == recvTime;
  };
  if (guess >= 0 && guess < count && at(guess)) {
    return guess;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (i != guess && at(i)) {
      return i;
    }
  }
  return -1;
}

}  // namespace

int WriteChangedMailRecords(const char *id, const SECTION800 *before, const SECTION800 *now, int32_t count,
                            int sync) {
  return WriteChangedMailRecordsAt(id, nullptr, before, now, count, sync);
}

int WriteChangedMailRecordsAt(const char *id, const int32_t *positions, const SECTION800 *before,
                              const SECTION800 *now, int32_t count, int sync) {
  if (!IdUsable(id, UserStoreEnv{}) || count < 0 || (count > 0 && (before == nullptr || now == nullptr))) {
    return 0;
  }
  char path[256];
  SectionPath(path, sizeof path, id, 8);
  int fd = -1;
  SECTIONHEAD head{};
  int64_t size = 0;
  int ok = 1;
  int wrote = 0;
  for (int32_t i = 0; ok && i < count; ++i) {
    if (std::memcmp(&before[i], &now[i], sizeof now[i]) == 0) {
      continue;
    }
    if (fd < 0) {
      fd = ::open(path, O_RDWR | O_CLOEXEC);
      if (fd < 0 || !ReadSectionHeadFd(fd, &head, &size) || !HeadCountsFile(head, size, false)) {
        ok = 0;
        break;
      }
    }
    const int32_t guess = positions != nullptr ? positions[i] : i;
    const int32_t at = FindMailRecord(fd, head.AtomNum, guess, before[i].fnsector, before[i].RecvTime);
    if (at < 0) {
      continue;  // the mail left the index meanwhile: nothing of it to change
    }
    uint8_t rec[SECTION800_SIZE];
    RecordToBytes(now[i], rec);
    const off_t off = static_cast<off_t>(SECTIONHEAD_SIZE + static_cast<size_t>(at) * SECTION800_SIZE);
    ok = ::pwrite(fd, rec, sizeof rec, off) == static_cast<ssize_t>(sizeof rec) ? 1 : 0;
    wrote = 1;
  }
  if (fd >= 0) {
    if (ok && wrote && sync) {
      ok = ::fdatasync(fd) == 0 ? 1 : 0;
    }
    ok = ::close(fd) == 0 ? ok : 0;
  }
  return ok;
}

bool MapsMailIndex(const USERDATA &ud) { return ud.section800map != nullptr; }

void SettleMailRecord(USERDATA *ud, int32_t i) {
  if (ud->section800map == nullptr || ud->section800 == nullptr || i < 0 || i >= ud->section800head.AtomNum) {
    return;
  }
  SECTION800 &r = ud->section800[i];
  // Compared before written: a write copies the page.
  if (r.Sender[sizeof r.Sender - 1] != '\0') {
    r.Sender[sizeof r.Sender - 1] = '\0';
  }
  if (r.Subject[sizeof r.Subject - 1] != '\0') {
    r.Subject[sizeof r.Subject - 1] = '\0';
  }
  if (r.RecvTime < 0) {
    r.RecvTime = 0;
  }
}

void NoteMailRecordChange(USERDATA *ud, int32_t i) { NoteMailRecordChanges(ud, i, i + 1); }

void NoteMailRecordChanges(USERDATA *ud, int32_t first, int32_t end) {
  MailIndexMapping *map = ud->section800map;
  if (map == nullptr || ud->section800 == nullptr) {
    return;
  }
  const int32_t count = ud->section800head.AtomNum;
  if (map->noted.empty()) {
    map->noted.assign(static_cast<size_t>(count), 0);
  }
  for (int32_t i = std::max(first, 0); i < end && i < count; ++i) {
    if (map->noted[static_cast<size_t>(i)] == 0) {
      SettleMailRecord(ud, i);
      map->noted[static_cast<size_t>(i)] = 1;
      map->before.emplace_back(i, ud->section800[i]);
    }
  }
}

void ClearSearchFlags(USERDATA *ud) {
  if (ud->section800 == nullptr) {
    return;
  }
  if (ud->section800map != nullptr) {
    ud->section800map->cleared = true;
    return;
  }
  for (int32_t i = 0; i < ud->section800head.AtomNum; ++i) {
    ud->section800[i].searchflag = 0;
  }
}

namespace {

// Records a walk over the whole index reads at a time.
constexpr int32_t kWalkRecords = 256;

// Visits the head-counted records of a mapped index in order, read from its file through a small
// buffer, until visit returns false; 0 when the file cannot be read so (the caller walks the
// mapping). A walk over thousands of records touches no page of the mapping: on a machine where
// each first touch of a page is dear, that is most of the cost of a page over a large mailbox.
// Only for a view that changed no record, whose records are then the file's.
template <typename Visit>
int WalkFileRecords(const USERDATA &ud, Visit visit) {
  const MailIndexMapping *map = ud.section800map;
  if (map == nullptr || map->fd < 0 || !map->before.empty()) {
    return 0;
  }
  std::vector<SECTION800> buf(kWalkRecords);
  const int32_t count = ud.section800head.AtomNum;
  for (int32_t first = 0; first < count; first += kWalkRecords) {
    const int32_t n = std::min(kWalkRecords, count - first);
    const size_t bytes = static_cast<size_t>(n) * SECTION800_SIZE;
    const off_t at = static_cast<off_t>(SECTIONHEAD_SIZE + static_cast<size_t>(first) * SECTION800_SIZE);
    if (::pread(map->fd, buf.data(), bytes, at) != static_cast<ssize_t>(bytes)) {
      return 0;
    }
    for (int32_t k = 0; k < n; ++k) {
      if (!visit(first + k, buf[static_cast<size_t>(k)])) {
        return 1;
      }
    }
  }
  return 1;
}

}  // namespace

int32_t FindMailPosition(const USERDATA &ud, int32_t fnsector) {
  if (ud.section800 == nullptr) {
    return -1;
  }
  int32_t found = -1;
  if (WalkFileRecords(ud, [&](int32_t i, const SECTION800 &r) {
        if (r.fnsector != fnsector) {
          return true;
        }
        found = i;
        return false;
      })) {
    // A writer may have changed the file since it was mapped: the view's own record decides.
    if (found < 0 || ud.section800[found].fnsector == fnsector) {
      return found;
    }
  }
  for (int32_t i = 0; i < ud.section800head.AtomNum; ++i) {
    if (ud.section800[i].fnsector == fnsector) {
      return i;
    }
  }
  return -1;
}

const int8_t *MailFolderBytes(const USERDATA &ud) {
  MailIndexMapping *map = ud.section800map;
  if (map == nullptr || ud.section800 == nullptr || !map->before.empty()) {
    return nullptr;  // the view's own records count once it changed one (a sort moves them all)
  }
  if (map->column == nullptr && map->settled) {
    map->column = FindMailFolderColumn(map->identity);
  }
  if (map->column == nullptr) {
    auto column = std::make_shared<std::vector<int8_t>>(static_cast<size_t>(ud.section800head.AtomNum));
    if (!WalkFileRecords(ud, [&](int32_t i, const SECTION800 &r) {
          (*column)[static_cast<size_t>(i)] = r.Directory;
          return true;
        })) {
      for (int32_t i = 0; i < ud.section800head.AtomNum; ++i) {
        (*column)[static_cast<size_t>(i)] = ud.section800[i].Directory;
      }
    }
    map->column = column;
    if (map->settled) {
      KeepMailFolderColumn(map->identity, map->column);
    }
  }
  return map->column->data();
}

int32_t CountFolderMails(const USERDATA &ud, int32_t folder) {
  if (ud.section800 == nullptr || ud.section800head.AtomNum <= 0) {
    return 0;
  }
  if (folder == 0) {
    return ud.section800head.AtomNum;
  }
  int32_t n = 0;
  const int8_t *column = MailFolderBytes(ud);
  if (column != nullptr) {
    for (int32_t i = 0; i < ud.section800head.AtomNum; ++i) {
      n += column[i] == folder;
    }
    return n;
  }
  for (int32_t i = 0; i < ud.section800head.AtomNum; ++i) {
    n += ud.section800[i].Directory == folder;
  }
  return n;
}

int WriteMappedMailChanges(const char *id, USERDATA *ud) {
  MailIndexMapping *map = ud->section800map;
  if (map == nullptr) {
    return 1;
  }
  std::vector<std::pair<int32_t, SECTION800>> before = map->before;
  if (map->cleared) {
    // As an index read whole would: every record marked on disk is written with its mark cleared.
    const int32_t count = ud->section800head.AtomNum;
    for (int32_t i = 0; i < count; ++i) {
      if (ud->section800[i].searchflag != 0 && (map->noted.empty() || map->noted[static_cast<size_t>(i)] == 0)) {
        SettleMailRecord(ud, i);
        before.emplace_back(i, ud->section800[i]);
      }
    }
  }
  std::sort(before.begin(), before.end(),
            [](const std::pair<int32_t, SECTION800> &a, const std::pair<int32_t, SECTION800> &b) {
              return a.first < b.first;
            });
  std::vector<int32_t> positions;
  std::vector<SECTION800> was;
  std::vector<SECTION800> now;
  for (const auto &[i, rec] : before) {
    positions.push_back(i);
    was.push_back(rec);
    now.push_back(ud->section800[i]);
    if (map->cleared) {
      now.back().searchflag = 0;
    }
  }
  return WriteChangedMailRecordsAt(id, positions.data(), was.data(), now.data(), static_cast<int32_t>(now.size()), 1);
}

int InitNewUserData(USERDATA *ud, const ROOTSESSION &rs, int32_t now) {
  FreeUserSections(ud);
  ud->section100 = AllocRecords<SECTION100>(1);
  SECTION100 &s = *ud->section100;
  s.RegisterTime = now;
  s.TotalDiskSize = rs.TotalDiskSize;
  s.State = rs.State;
  s.MultiCookie = 1;
  s.UseTrash = 1;
  s.SaveOption = 1;
  s.MailPerPage = USERDATA_DEFAULT_PER_PAGE;
  s.FilterPerPage = USERDATA_DEFAULT_PER_PAGE;
  s.PrvAddressPerPage = USERDATA_DEFAULT_PER_PAGE;
  s.ComAddressPerPage = USERDATA_DEFAULT_PER_PAGE;
  s.BlockJunk = rs.BlockJunk;
  s.BlockOutlaw = rs.BlockJunkOutlaw;
  ud->section200head = SECTIONHEAD{USERDATA_DEFAULT_FOLDERS, rs.MAXDIRECTORY};
  ud->section200 = AllocRecords<SECTION200>(USERDATA_DEFAULT_FOLDERS);
  for (int i = 0; i < USERDATA_DEFAULT_FOLDERS; i++) {
    std::snprintf(ud->section200[i].DirectoryName, sizeof ud->section200[i].DirectoryName, "%s",
                  kDefaultFolderNames[i]);
  }
  ud->section300head = SECTIONHEAD{0, rs.MAXFILTER};
  ud->section300 = AllocRecords<SECTION300>(0);
  ud->section400head = SECTIONHEAD{0, SECTION400_LIMIT};
  ud->section400 = AllocRecords<SECTION400>(0);
  ud->section500head = SECTIONHEAD{0, rs.MAXPOP};
  ud->section500 = AllocRecords<SECTION500>(0);
  ud->section600head = SECTIONHEAD{0, rs.MAXGROUP};
  ud->section600 = AllocRecords<SECTION600>(0);
  ud->section700head = SECTIONHEAD{0, rs.MAXADDRESS};
  ud->section700 = AllocRecords<SECTION700>(0);
  ud->section800head = SECTIONHEAD{0, rs.MAXMAIL};
  ud->section800 = AllocRecords<SECTION800>(0);
  ud->section900head = SECTIONHEAD{0, rs.MAXREJECT};
  ud->section900 = AllocRecords<SECTION900>(0);
  ud->section600c = AllocRecords<SECTION600>(0);
  ud->section700c = AllocRecords<SECTION700>(0);
  return 1;
}

void NewAccountPaths(const char *id, std::vector<std::string> *files, std::vector<std::string> *folders) {
  const std::string account = std::string("./data/user/") + id;
  const std::string data = std::string("./data/userd/") + id;
  files->push_back(account);
  for (int n = 0; n < 10; ++n) {
    files->push_back(data + "/" + std::to_string(n) + "00.sec");
  }
  files->push_back(data + "/800/800.max");
  files->push_back(data + "/eml/kelv2_eml_ver.txt");
  folders->push_back(data);
  folders->push_back(data + "/800");
  folders->push_back(data + "/eml");
}

void MakeNewAccountFolders(const char *id, int32_t maxmail, const char *version) {
  if (id == nullptr || IsSafePathName(id, PATHNAME_ID) == 0) {
    return;
  }
  MakeUserDataFolder(id);
  (void)WriteMailMax(id, maxmail);
  char path[256];
  std::snprintf(path, sizeof path, "./data/userd/%s/eml", id);
  (void)::mkdir(path, 0700);
  if (version != nullptr) {
    std::snprintf(path, sizeof path, "./data/userd/%s/eml/kelv2_eml_ver.txt", id);
    (void)WriteFileInPlace(path, reinterpret_cast<const uint8_t *>(version), std::strlen(version));
  }
  std::snprintf(path, sizeof path, "./data/userd/%s/temp", id);
  (void)::mkdir(path, 0700);
  (void)::mkdir("./import", 0700);
  (void)::mkdir("./import/userd", 0700);
  std::snprintf(path, sizeof path, "./import/userd/%s", id);
  (void)::mkdir(path, 0700);
}
