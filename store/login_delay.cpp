// The slowdown of failed POP3 and IMAP logins (login_delay.h).
#include "login_delay.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config.h"

namespace {

void SleepMs(int32_t ms) {
  if (ms > 0) {
    usleep(static_cast<useconds_t>(ms) * 1000);
  }
}

// ./session/<ip>.login; 0 when the address is not plain address text.
int CountPath(const char *ip, char *out, size_t size) {
  if (ip == nullptr || ip[0] == '\0') {
    return 0;
  }
  for (const char *p = ip; *p != '\0'; ++p) {
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F') || *p == '.' ||
          *p == ':')) {
      return 0;
    }
  }
  const int n = std::snprintf(out, size, "./session/%s.login", ip);
  return n > 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

}  // namespace

void (*login_delay_sleep)(int32_t ms) = SleepMs;

int32_t LoginDelayMs(int32_t failures, int32_t capMs) {
  if (failures <= 0 || capMs <= 0) {
    return 0;
  }
  int64_t ms = LOGIN_DELAY_FIRST_MS;
  for (int32_t i = 1; i < failures && ms < capMs; ++i) {
    ms *= 2;
  }
  return static_cast<int32_t>(ms < capMs ? ms : capMs);
}

int32_t RecordLoginFailure(const char *ip, int64_t now) {
  char path[128];
  if (!CountPath(ip, path, sizeof path)) {
    return 1;
  }
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return 1;
  }
  // Children of one address may fail at the same moment: the count is read and written under a
  // file lock.
  (void)flock(fd, LOCK_EX);
  char text[64] = {};
  const ssize_t got = pread(fd, text, sizeof text - 1, 0);
  long long count = 0;
  long long last = 0;
  if (got <= 0 || std::sscanf(text, "%lld %lld", &count, &last) != 2 || count < 0 ||
      now - last > LOGIN_DELAY_FORGET_SECONDS) {
    count = 0;
  }
  if (count < 1000000) {
    ++count;
  }
  const int n = std::snprintf(text, sizeof text, "%lld %lld\n", count, static_cast<long long>(now));
  if (n > 0 && ftruncate(fd, 0) == 0) {
    (void)pwrite(fd, text, static_cast<size_t>(n), 0);
  }
  close(fd);
  return static_cast<int32_t>(count);
}

void ClearLoginFailures(const char *ip) {
  char path[128];
  if (CountPath(ip, path, sizeof path)) {
    (void)unlink(path);
  }
}

void PauseAfterFailedLogin(const char *ip) {
  const int32_t failures = RecordLoginFailure(ip, static_cast<int64_t>(std::time(nullptr)));
  login_delay_sleep(LoginDelayMs(failures, LOGINFAILDELAYMAX));
}
