// The rate limit per client address (address_rate.h).
#include "address_rate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

namespace {

bool IsAddressText(const char *ip) {
  if (ip == nullptr || ip[0] == '\0') {
    return false;
  }
  for (const char *p = ip; *p != '\0'; ++p) {
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F') || *p == '.' ||
          *p == ':')) {
      return false;
    }
  }
  return true;
}

}  // namespace

int TakeAddressRate(const char *ip, const char *kind, int32_t max, int64_t window, int64_t now) {
  char path[160];
  if (!IsAddressText(ip)) {
    return 1;
  }
  const int n = std::snprintf(path, sizeof path, "./session/%s.%s", ip, kind);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) {
    return 1;
  }
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return 1;
  }
  (void)flock(fd, LOCK_EX);
  char text[64] = {};
  long long count = 0;
  long long start = 0;
  // A new or unreadable file, a window that has passed and a clock set back all start over at now.
  // With window 60 and start 1000, second 1059 still counts in the old window and 1060 opens a new
  // one.
  if (pread(fd, text, sizeof text - 1, 0) <= 0 || std::sscanf(text, "%lld %lld", &count, &start) != 2 ||
      count < 0 || now - start >= window || now < start) {
    count = 0;
    start = now;
  }
  const int allowed = count < max ? 1 : 0;
  if (allowed) {
    ++count;
    const int len = std::snprintf(text, sizeof text, "%lld %lld\n", count, start);
    // The new text may be shorter than the old, whose last digits would otherwise stay behind it.
    if (len > 0 && ftruncate(fd, 0) == 0) {
      (void)pwrite(fd, text, static_cast<size_t>(len), 0);
    }
  }
  close(fd);
  return allowed;
}
