// Durable whole-file writes and syncs (see durable_files.h).
#include "durable_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

// At 0 the syncs are skipped and count as done; files are still written and renamed.
int DurableSyncEnabled = 1;

namespace {

int SyncFd(int fd) {
  if (!DurableSyncEnabled) {
    return 1;
  }
  return fsync(fd) == 0 ? 1 : 0;
}

}  // namespace

int SyncFilePath(const char *path) {
  if (path == nullptr || *path == '\0') {
    return 0;
  }
  if (!DurableSyncEnabled) {
    return 1;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  const int ok = SyncFd(fd);
  return close(fd) == 0 ? ok : 0;
}

int SyncParentFolder(const char *path) {
  if (path == nullptr) {
    return 0;
  }
  if (!DurableSyncEnabled) {
    return 1;
  }
  const std::string p(path);
  const size_t slash = p.rfind('/');
  // a/b gives a, /b gives /, and a bare b gives the current folder.
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  const int ok = SyncFd(fd);
  return close(fd) == 0 ? ok : 0;
}

int SyncStream(std::FILE *f) {
  // The stdio buffer must reach the kernel first, since fsync knows nothing of it.
  if (f == nullptr || std::fflush(f) != 0) {
    return 0;
  }
  return SyncFd(fileno(f));
}

int WriteDurableFile(const char *path, const char *data, size_t len, int sync_folder) {
  if (path == nullptr || *path == '\0' || (data == nullptr && len > 0)) {
    return 0;
  }
  const std::string temp = std::string(path) + ".tmp";
  // O_EXCL makes the call fail while a .tmp of that name exists, so two writers cannot mix their
  // bytes in it.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) {
    return 0;
  }
  size_t done = 0;
  while (done < len) {
    const ssize_t w = write(fd, data + done, len - done);
    if (w <= 0) {
      break;
    }
    done += static_cast<size_t>(w);
  }
  // Synced before the rename, so that path does not come to name a file whose data have yet to
  // reach the disk.
  int ok = done == len ? SyncFd(fd) : 0;
  if (close(fd) != 0) {
    ok = 0;
  }
  if (!ok || rename(temp.c_str(), path) != 0) {
    (void)unlink(temp.c_str());
    return 0;
  }
  // A 0 from here leaves the new file in place under path; WriteReturnMail, for one, removes it
  // itself.
  if (sync_folder && !SyncParentFolder(path)) {
    return 0;
  }
  return 1;
}
