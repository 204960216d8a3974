// The account store's environment in a server process: start-up keys, the free-space query, the
// section-file opener with retries and login-copy restore, and the board-group lock of the
// control service.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "account_backup.h"
#include "config.h"
#include "control_client.h"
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

// Reads the whole section: its size from the open file, then (nearly always) one read.
int OpenSectionWithRetries(const char *id, int n, std::vector<uint8_t> *data) {
  data->clear();
  FILE *f = SafeOpenFiled(id, n);
  if (f == nullptr) {
    return 0;
  }
  const int fd = fileno(f);
  struct stat st;
  size_t want = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  size_t have = 0;
  for (;;) {
    // One byte of room beyond the size seen, so that a file that grew meanwhile is read on.
    data->resize(have + want + 1);
    const ssize_t got = read(fd, data->data() + have, want + 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    have += static_cast<size_t>(got);
    if (static_cast<size_t>(got) <= want) {
      break;
    }
    want = 65536;
  }
  data->resize(have);
  std::fclose(f);
  return 1;
}

int OpenSectionFd(const char *id, int n) {
  FILE *f = SafeOpenFiled(id, n);
  if (f == nullptr) {
    return -1;
  }
  const int fd = fcntl(fileno(f), F_DUPFD_CLOEXEC, 0);
  std::fclose(f);
  return fd;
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
  env.open_section_fd = OpenSectionFd;
  env.restore_section = RestoreFromLoginCopy;
  env.lock_group = LockGroup;
  env.unlock_group = UnlockGroup;
  return env;
}
