// The slowdown of failed logins from one address (login_delay.h). The count file holds one
// line "count last-failure-seconds slowed-until-ms held-until-ms".
#include "login_delay.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "config.h"

namespace {

void SleepMs(int32_t ms) {
  if (ms > 0) {
    usleep(static_cast<useconds_t>(ms) * 1000);
  }
}

int64_t ClockMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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

struct CountLine {
  long long count = 0;
  long long last = 0;   // seconds
  long long until = 0;  // milliseconds: the slow-down after the last failure
  long long hold = 0;   // milliseconds: an attempt in flight holds the address
};

CountLine ReadCount(int fd) {
  char text[96] = {};
  const ssize_t got = pread(fd, text, sizeof text - 1, 0);
  CountLine c;
  if (got <= 0 || std::sscanf(text, "%lld %lld %lld %lld", &c.count, &c.last, &c.until, &c.hold) < 2 ||
      c.count < 0) {
    return CountLine{};
  }
  return c;
}

void WriteCount(int fd, const CountLine &c) {
  char text[128];
  const int n = std::snprintf(text, sizeof text, "%lld %lld %lld %lld\n", c.count, c.last, c.until, c.hold);
  if (n > 0 && ftruncate(fd, 0) == 0) {
    (void)pwrite(fd, text, static_cast<size_t>(n), 0);
  }
}

// Counts one failure at now_ms; the count in a row.
int32_t RecordFailureAt(const char *ip, int64_t now_ms) {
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
  CountLine c = ReadCount(fd);
  const int64_t now = now_ms / 1000;
  if (now - c.last > LOGIN_DELAY_FORGET_SECONDS) {
    c = CountLine{};
  }
  if (c.count < 1000000) {
    ++c.count;
  }
  c.last = now;
  c.until = now_ms + LoginDelayMs(static_cast<int32_t>(c.count), LOGINFAILDELAYMAX);
  c.hold = 0;
  WriteCount(fd, c);
  close(fd);
  return static_cast<int32_t>(c.count);
}

}  // namespace

void (*login_delay_sleep)(int32_t ms) = SleepMs;
int64_t (*login_delay_clock_ms)() = ClockMs;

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

int32_t RecordLoginFailure(const char *ip, int64_t now) { return RecordFailureAt(ip, now * 1000); }

void ClearLoginFailures(const char *ip) {
  char path[128];
  if (CountPath(ip, path, sizeof path)) {
    (void)unlink(path);
  }
}

int LoginSlowedDown(const char *ip) {
  char path[128];
  if (!CountPath(ip, path, sizeof path)) {
    return 0;
  }
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return 0;  // no failure on record: nothing to wait for
  }
  (void)flock(fd, LOCK_EX);
  CountLine c = ReadCount(fd);
  const int64_t now_ms = login_delay_clock_ms();
  const int slowed = now_ms < c.until || now_ms < c.hold ? 1 : 0;
  if (!slowed && c.count > 0 && now_ms / 1000 - c.last <= LOGIN_DELAY_FORGET_SECONDS) {
    // An address with failures in a row has one attempt in flight at a time: this one holds it
    // for as long as its failure would, until it fails or ends otherwise.
    c.hold = now_ms + LoginDelayMs(static_cast<int32_t>(c.count + 1), LOGINFAILDELAYMAX);
    WriteCount(fd, c);
  }
  close(fd);
  return slowed;
}

void LoginAttemptEnded(const char *ip) {
  char path[128];
  if (!CountPath(ip, path, sizeof path)) {
    return;
  }
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  (void)flock(fd, LOCK_EX);
  CountLine c = ReadCount(fd);
  if (c.hold != 0) {
    c.hold = 0;
    WriteCount(fd, c);
  }
  close(fd);
}

void PauseAfterFailedLogin(const char *ip) { login_delay_sleep(NoteFailedLogin(ip)); }

int32_t NoteFailedLogin(const char *ip) {
  const int32_t failures = RecordFailureAt(ip, login_delay_clock_ms());
  return LoginDelayMs(failures, LOGINFAILDELAYMAX);
}

namespace {

// The address's count as it stands (none when it has no file).
CountLine ReadCountOf(const char *ip) {
  char path[128];
  if (!CountPath(ip, path, sizeof path)) {
    return CountLine{};
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return CountLine{};
  }
  (void)flock(fd, LOCK_SH);
  const CountLine c = ReadCount(fd);
  close(fd);
  return c;
}

}  // namespace

int32_t LoginSlowDownLeftMs(const char *ip) {
  const CountLine c = ReadCountOf(ip);
  const int64_t end = c.until > c.hold ? c.until : c.hold;
  const int64_t left = end - login_delay_clock_ms();
  return left > 0 ? static_cast<int32_t>(left) : 0;
}

int32_t LoginFailuresInRow(const char *ip, int64_t now) {
  const CountLine c = ReadCountOf(ip);
  return now - c.last > LOGIN_DELAY_FORGET_SECONDS ? 0 : static_cast<int32_t>(c.count);
}
