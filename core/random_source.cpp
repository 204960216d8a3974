/*
 * Draws bytes from getrandom and builds the other random results on them. RandomBytes reports a
 * failed draw, while RandomNumber swaps in FallbackBits, so RandomHex, fed by RandomNumber, may
 * carry those bits too. CreateExclusive draws nothing and rests on open.
 */
#include "random_source.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

bool KernelBytes(void *out, size_t len) {
  auto *p = static_cast<unsigned char *>(out);
  size_t got = 0;
  while (got < len) {
    const ssize_t n = getrandom(p + got, len - got, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

uint32_t FallbackBits() {
  static uint32_t counter = 0;
  struct timespec ts {};
  (void)clock_gettime(CLOCK_REALTIME, &ts);
  // The counter changes the mix even when two calls read the same clock value.
  uint32_t x = static_cast<uint32_t>(ts.tv_nsec) ^ (static_cast<uint32_t>(ts.tv_sec) << 7) ^
               (static_cast<uint32_t>(getpid()) << 16) ^ (++counter * 2654435761u);
  x ^= x >> 15;
  x *= 2246822519u;
  x ^= x >> 13;
  return x;
}

}  // namespace

int RandomBytes(void *out, size_t len) { return KernelBytes(out, len) ? 1 : 0; }

int32_t RandomNumber() {
  uint32_t v = 0;
  if (!KernelBytes(&v, sizeof v)) {
    v = FallbackBits();
  }
  return static_cast<int32_t>(v & 0x7fffffffu);
}

std::string RandomHex(size_t chars) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(chars);
  while (out.size() < chars) {
    uint32_t v = static_cast<uint32_t>(RandomNumber());
    // 31 random bits fill seven whole digits; RandomHex(10) takes 7 from one number and 3 from the
    // next.
    for (int i = 0; i < 7 && out.size() < chars; ++i, v >>= 4) {
      out.push_back(kHex[v & 15]);
    }
  }
  return out;
}

std::FILE *CreateExclusive(const char *path, const char *mode) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) {
    return nullptr;
  }
  std::FILE *f = fdopen(fd, mode);
  // A file left behind would make the next try at this name fail on O_EXCL.
  if (f == nullptr) {
    (void)close(fd);
    (void)unlink(path);
  }
  return f;
}
