// Free-space test of the record writers; see free_space.h.
#include "free_space.h"

#include <sys/statvfs.h>

#include <cstdio>

#include "config.h"
#include "log.h"

int CheckFreeSpace() {
  if (FREESPACE == 0) {
    return 1;
  }
  struct statvfs st;
  if (statvfs(".", &st) != 0) {
    return 1;  // unknown: the write itself will tell
  }
  const int64_t free_bytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  if (free_bytes >= FREESPACE_MIN_BYTES) {
    return 1;
  }
  char mb[32];
  std::snprintf(mb, sizeof mb, "%lld", static_cast<long long>(free_bytes / (1024 * 1024)));
  WriteLog(LOGFNe, 0, "System: freespace lack. (freespace %s MB)\n", mb);
  return 0;
}
