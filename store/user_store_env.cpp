// The account store's environment in a server process: start-up keys, the free-space query, the
// section-file opener with retries and login-copy restore, and the board-group lock of the
// control service.
#include <sys/statvfs.h>

#include <cstdio>

#include "account_backup.h"
#include "config.h"
#include "control_client.h"
#include "mail_index_append.h"
#include "user_store.h"

namespace {

int64_t StatvfsMegabytes() {
  struct statvfs st;
  if (statvfs(".", &st) != 0) {
    return -1;
  }
  // 64-bit: the 32-bit form of this sum overflows on disks of a few terabytes.
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize) / (1024 * 1024);
}

int OpenSectionWithRetries(const char *id, int n, std::vector<uint8_t> *data) {
  data->clear();
  FILE *f = SafeOpenFiled(id, n);
  if (f == nullptr) {
    return 0;
  }
  uint8_t buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    data->insert(data->end(), buf, buf + got);
  }
  std::fclose(f);
  return 1;
}

void RestoreFromLoginCopy(const char *id, int n) { TakeTempAcc(id, n); }

int LockGroup(int32_t group) { return LockBoardGroup(group); }

int UnlockGroup(int32_t group) { return UnlockBoardGroup(group); }

}  // namespace

UserStoreEnv ServerUserStoreEnv() {
  UserStoreEnv env;
  env.maxaccmail = MAXACCMAIL;
  env.maxindex = MAXINDEX;
  env.freespace = FREESPACE;
  env.errorlog = LOGFNe;
  env.free_megabytes = StatvfsMegabytes;
  env.open_section = OpenSectionWithRetries;
  env.restore_section = RestoreFromLoginCopy;
  env.lock_group = LockGroup;
  env.unlock_group = UnlockGroup;
  env.section_head = ReadSectionHead;
  return env;
}
