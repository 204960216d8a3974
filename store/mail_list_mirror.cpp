// The mailbox index mirror: every SECTION800 record of an account also lives in a file of its own,
// ./data/userd/<id>/800/%010d.800 (one 216-byte record image), beside 800.max (the mailbox limit
// as decimal text). When 800.sec is lost or damaged the loader rebuilds the index from them.
// Nothing here logs: a mirror file that cannot be written is written again at the record's next
// change; a rebuild skips every file that does not pass its tests.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "path_check.h"
#include "sockets.h"
#include "text_utils.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

// Writes index records out as one-record files and turns such files back into a record array
// sorted by RecvTime. Writers create the folders first, while readers and the remover only build a
// path and fail or do nothing when it is absent. CreateMirror writes the records before 800.max,
// and that file's presence then decides: CreateMirror refuses to run over it, and
// RebuildFromMirror gives up without it.
bool MirrorFolder(char *out, size_t size, const char *id) {
  const int n = std::snprintf(out, size, "./data/userd/%s/800/", id);
  return n > 0 && static_cast<size_t>(n) < size;
}

// Sector 42 becomes 0000000042.800; RebuildFromMirror later takes the number back out of the name
// and checks it against the record.
bool MirrorFile(char *out, size_t size, const char *id, int32_t sector) {
  const int n = std::snprintf(out, size, "./data/userd/%s/800/%010d.800", id, sector);
  return n > 0 && static_cast<size_t>(n) < size;
}

// True says that the path fitted its buffer; a folder that could not be made shows up when the
// file write into it fails.
bool MakeMirrorFolders(const char *id) {
  MakeUserDataFolder(id);
  char path[256];
  if (!MirrorFolder(path, sizeof path, id)) {
    return false;
  }
  MakeFolderIfMissing(path, 0700);
  return true;
}

bool SilentIdOk(const char *id) { return id != nullptr && IsSafePathName(id, PATHNAME_ID) != 0; }

}  // namespace

// With maxindex 1000 the sectors 0 to 999 pass, while Directory may be 100 itself.
// RebuildFromMirror applies the same bounds, so a record refused here would be skipped there too.
bool MirrorRecordValid(const SECTION800 &r, int32_t maxindex) {
  return r.fnsector >= 0 && r.fnsector < maxindex && r.Directory >= 0 && r.Directory <= 100;
}

int WriteMailListFile(const char *id, const SECTION800 &r) {
  if (!SilentIdOk(id) || r.fnsector < 0 || !MakeMirrorFolders(id)) {
    return 0;
  }
  char path[256];
  if (!MirrorFile(path, sizeof path, id, r.fnsector)) {
    return 0;
  }
  uint8_t img[SECTION800_SIZE];
  RecordToBytes(r, img);
  // A record that did not change keeps its file: no write, nothing to sync again.
  std::vector<uint8_t> now;
  // The size is compared first so that memcmp cannot read past a short file. A file longer than
  // one record is rewritten, although ReadMailListFile would accept it.
  if (ReadFileBytes(path, &now) && now.size() == sizeof img && std::memcmp(now.data(), img, sizeof img) == 0) {
    return 1;
  }
  return WriteFileInPlace(path, img, sizeof img);
}

void RemoveMailListFile(const char *id, int32_t sector) {
  char path[256];
  if (!SilentIdOk(id) || sector < 0 || !MirrorFile(path, sizeof path, id, sector)) {
    return;
  }
  (void)std::remove(path);
}

// On failure *r keeps its old contents. Bytes beyond the first record image are ignored.
int ReadMailListFile(const char *id, int32_t sector, SECTION800 *r) {
  char path[256];
  std::vector<uint8_t> f;
  if (!SilentIdOk(id) || sector < 0 || !MirrorFile(path, sizeof path, id, sector) || !ReadFileBytes(path, &f) ||
      f.size() < SECTION800_SIZE) {
    return 0;
  }
  RecordFromBytes(r, f.data(), SECTION800_SIZE);
  return 1;
}

int WriteMailMax(const char *id, int32_t maxatom) {
  char path[256];
  if (!SilentIdOk(id) || !MakeMirrorFolders(id)) {
    return 0;
  }
  std::snprintf(path, sizeof path, "./data/userd/%s/800/800.max", id);
  // The longest int32_t text, -2147483648, takes 11 characters and a zero, so it fits; the zero is
  // not written to the file.
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d", maxatom);
  return WriteFileInPlace(path, reinterpret_cast<const uint8_t *>(text), static_cast<size_t>(n));
}

// Returns -1 when 800.max already exists, else the number of records that passed
// MirrorRecordValid, counted even where the file write failed.
int32_t CreateMirror(const char *id, const SECTION800 *recs, int32_t count, int32_t maxatom, int32_t maxindex,
                     void (*report)(void *ctx, const SECTION800 &r), void *ctx) {
  if (!SilentIdOk(id) || !MakeMirrorFolders(id)) {
    return 0;
  }
  char path[256];
  struct stat st;
  std::snprintf(path, sizeof path, "./data/userd/%s/800/800.max", id);
  if (::stat(path, &st) == 0) {
    return -1;
  }
  int32_t written = 0;
  for (int32_t i = 0; i < count; i++) {
    if (!MirrorRecordValid(recs[i], maxindex)) {
      continue;
    }
    (void)WriteMailListFile(id, recs[i]);
    if (report != nullptr) {
      report(ctx, recs[i]);
    }
    written++;
  }
  (void)WriteMailMax(id, maxatom);
  return written;
}

// Returns -1 when 800.max cannot be read, and 0 for an unsafe id or when no record passes. *out is
// emptied in every case; *maxatom is set only once the limit was read.
int32_t RebuildFromMirror(const char *id, int32_t maxindex, std::vector<SECTION800> *out, int32_t *maxatom,
                          void (*report)(void *ctx, const SECTION800 &r), void *ctx) {
  out->clear();
  if (!SilentIdOk(id)) {
    return 0;
  }
  char folder[256];
  char path[512];
  if (!MirrorFolder(folder, sizeof folder, id)) {
    return 0;
  }
  std::snprintf(path, sizeof path, "%s800.max", folder);
  std::vector<uint8_t> f;
  if (!ReadFileBytes(path, &f)) {
    return -1;
  }
  // At most 16 bytes are copied, so the last byte stays zero and ends the text for atoi; an empty
  // file gives 0.
  char text[17] = {};
  std::memcpy(text, f.data(), std::min<size_t>(f.size(), 16));
  *maxatom = std::atoi(text);

  FILESEARCH fs;
  if (fs.FindFirst(folder)) {
    do {
      const char *name = fs.FindFileName();
      if (name == nullptr || fs.FindFileType() == 1 || !extcheck(name, ".800")) {
        continue;
      }
      const int64_t n = NameLeadingNumber(name);
      if (n < 0 || n >= maxindex) {
        continue;
      }
      std::snprintf(path, sizeof path, "%s%s", folder, name);
      if (!ReadFileBytes(path, &f) || f.size() < SECTION800_SIZE) {
        continue;
      }
      SECTION800 r;
      RecordFromBytes(&r, f.data(), SECTION800_SIZE);
      // The record must name the file it lies in: 0000000007.800 holding fnsector 9 is skipped, so
      // a misplaced copy adds no second record 9. As n is already below maxindex, equality bounds
      // fnsector too.
      if (r.fnsector != n || r.Directory < 0 || r.Directory > 100) {
        continue;
      }
      // Called in the order of the folder scan, before the sort.
      if (report != nullptr) {
        report(ctx, r);
      }
      out->push_back(r);
    } while (fs.FindNext());
  }
  // The scan order says nothing about arrival, so the index order is restored from RecvTime; equal
  // times keep their scan order.
  std::stable_sort(out->begin(), out->end(),
                   [](const SECTION800 &a, const SECTION800 &b) { return a.RecvTime < b.RecvTime; });
  return static_cast<int32_t>(out->size());
}
