// Room for incoming mail: the free-space rule of the settings, asked before DATA is answered and
// again before a mail is acknowledged, and the room test that tells a full disk (452) from another
// write failure.
#include <sys/statvfs.h>

#include <cstdio>

#include "acceptance.h"
#include "config.h"
#include "durable_files.h"
#include "log.h"
#include "user_store.h"

namespace {

// What a write needs beyond its own bytes: the blocks of the folder entries and the records.
constexpr int64_t kSlackBytes = 256 * 1024;

// Free bytes for an unprivileged writer of the file system holding path; -1 when unknown.
int64_t FreeBytes(const char *path) {
  struct statvfs st;
  if (path == nullptr || statvfs(path, &st) != 0) {
    return -1;
  }
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

}  // namespace

int StorageHasRoom(const char *path, int64_t need) {
  // A file whose write failed is gone again: its folder tells.
  int64_t free = FreeBytes(path);
  if (free < 0 && path != nullptr) {
    free = FreeBytes(FolderOf(path).c_str());
  }
  return free < 0 || free >= need + kSlackBytes ? 1 : 0;
}

int StorageRuleAllows() {
  if (FREESPACE == 0) {
    return 1;
  }
  for (const char *path : {".", "./data", static_cast<const char *>(TEMPDIR)}) {
    const int64_t free = FreeBytes(path);
    char text[10];
    if (free >= 0 && !FreeSpaceAllows(free / (1024 * 1024), text)) {
      (void)WriteLog(LOGFNe, 0, "System: freespace lack. (freespace %s MB)\n", text);
      return 0;
    }
  }
  return 1;
}
