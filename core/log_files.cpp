// Kept-open log files of the LOG role (see log_files.h).
#include "log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "log.h"

namespace {

struct KeptFile {
  char path[256];
  int fd;
  dev_t dev;
  ino_t ino;
  int64_t checked;  // second of the last check against the path
  int64_t used;
};
constexpr int kKept = 16;
KeptFile g_kept[kKept];
int g_count = 0;

void CloseKept(int i) {
  close(g_kept[i].fd);
  g_kept[i] = g_kept[--g_count];
}

// The kept entry of path, opened (or reopened) as needed; -1 when the file cannot be opened.
int Entry(const std::string &path, int64_t now) {
  for (int i = 0; i < g_count; ++i) {
    KeptFile &k = g_kept[i];
    if (path != k.path) {
      continue;
    }
    if (k.checked != now) {
      struct stat st;
      if (stat(path.c_str(), &st) != 0 || st.st_dev != k.dev || st.st_ino != k.ino) {
        CloseKept(i);
        break;
      }
      k.checked = now;
    }
    k.used = now;
    return i;
  }
  if (path.size() >= sizeof g_kept[0].path) {
    return -1;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) {
      close(fd);
    }
    return -1;
  }
  if (g_count == kKept) {
    int oldest = 0;
    for (int i = 1; i < g_count; ++i) {
      if (g_kept[i].used < g_kept[oldest].used) {
        oldest = i;
      }
    }
    CloseKept(oldest);
  }
  KeptFile &k = g_kept[g_count];
  std::memcpy(k.path, path.c_str(), path.size() + 1);
  k.fd = fd;
  k.dev = st.st_dev;
  k.ino = st.st_ino;
  k.checked = now;
  k.used = now;
  return g_count++;
}

}  // namespace

int LogFilesAppend(const std::string &path, const char *text, size_t len, int64_t now) {
  const int i = Entry(path, now);
  if (i < 0) {
    return 0;
  }
  const ssize_t n = write(g_kept[i].fd, text, len);
  if (n == static_cast<ssize_t>(len)) {
    return 1;
  }
  // A failed write (a full disk, a file system gone away) is not kept: the next line reopens.
  CloseKept(i);
  return n >= 0 ? 0 : AppendLogText(path, text, len);
}

void LogFilesCloseAll() {
  while (g_count > 0) {
    CloseKept(g_count - 1);
  }
}
