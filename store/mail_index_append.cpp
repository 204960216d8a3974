// The in-place append of one mailbox index record (see mail_index_append.h).
#include "mail_index_append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "path_check.h"
#include "wrappers.h"

namespace {

bool IdOk(const char *id) { return id != nullptr && IsSafePathName(id, PATHNAME_ID) != 0; }

bool SectionFile(char *out, size_t size, const char *id, int n) {
  const int len = std::snprintf(out, size, "./data/userd/%s/%d00.sec", id, n);
  return len > 0 && static_cast<size_t>(len) < size;
}

bool PwriteAll(int fd, const uint8_t *data, size_t len, off_t at) {
  while (len > 0) {
    const ssize_t n = ::pwrite(fd, data, len, at);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

}  // namespace

int ReadSectionHeadFd(int fd, SECTIONHEAD *head, int64_t *filesize) {
  struct stat st;
  uint8_t bytes[SECTIONHEAD_SIZE];
  if (::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < sizeof bytes ||
      ::pread(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    return 0;
  }
  RecordFromBytes(head, bytes, sizeof bytes);
  *filesize = static_cast<int64_t>(st.st_size);
  return 1;
}

int ReadSectionHead(const char *id, int n, SECTIONHEAD *head, int64_t *filesize) {
  char path[256];
  if (!IdOk(id) || !SectionFile(path, sizeof path, id, n)) {
    return 0;
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  const int ok = ReadSectionHeadFd(fd, head, filesize);
  ::close(fd);
  return ok;
}

bool MirrorCanRebuild(const char *id) {
  char path[256];
  if (!IdOk(id)) {
    return false;
  }
  const int len = std::snprintf(path, sizeof path, "./data/userd/%s/800/800.max", id);
  struct stat st;
  return len > 0 && static_cast<size_t>(len) < sizeof path && ::stat(path, &st) == 0;
}

int AppendMailIndexRecord(const char *id, const SECTIONHEAD &head, const SECTION800 &rec) {
  char path[256];
  if (!IdOk(id) || head.AtomNum < 0 || !SectionFile(path, sizeof path, id, 8)) {
    return 0;
  }
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  const off_t at = static_cast<off_t>(SECTIONHEAD_SIZE) + static_cast<off_t>(head.AtomNum) * SECTION800_SIZE;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_size != at) {
    ::close(fd);  // not the index the caller loaded: the whole rewrite decides
    return 0;
  }
  uint8_t img[SECTION800_SIZE];
  RecordToBytes(rec, img);
  // The record first, then the head that counts it; the caller syncs both after its unlock.
  bool ok = PwriteAll(fd, img, sizeof img, at);
  if (ok) {
    uint8_t h[SECTIONHEAD_SIZE];
    RecordToBytes(SECTIONHEAD{head.AtomNum + 1, head.MaxAtomNum}, h);
    ok = PwriteAll(fd, h, sizeof h, 0);
  }
  if (!ok) {
    // A head write that failed after the record left the record uncounted; cutting it off gives
    // the old index back (a failure of that too is a mismatch the loader rebuilds).
    uint8_t old[SECTIONHEAD_SIZE];
    RecordToBytes(head, old);
    (void)PwriteAll(fd, old, sizeof old, 0);
    (void)::ftruncate(fd, at);
  }
  return ::close(fd) == 0 && ok ? 1 : 0;
}
