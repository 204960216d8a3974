// Byte-for-byte file copies for the backup helpers; see file_copy.h.
#include "file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "wrappers.h"

namespace {

constexpr size_t kChunk = 1024;

// A lower-cased, NUL-terminated copy of path, as safefopen would open it.
std::vector<char> LowerPath(const char *path) {
  std::string s = path != nullptr ? path : "";
  std::vector<char> buf(s.begin(), s.end());
  buf.push_back('\0');
  makelo(buf.data());
  return buf;
}

// Copies the whole of `in` into `out`; 1 when every byte was read and written.
int CopyStream(FILE *in, FILE *out) {
  char chunk[kChunk];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, in);
    if (n > 0 && std::fwrite(chunk, 1, n, out) != n) {
      return 0;
    }
    if (n < sizeof chunk) {
      return std::ferror(in) ? 0 : 1;
    }
  }
}

// Copies `in` into `out` (a null `out` is a failed open) and closes both; 1 when every byte was
// read, written and flushed.
int CopyAndClose(FILE *in, FILE *out) {
  if (out == nullptr) {
    safefclose(in);
    return 0;
  }
  int ok = CopyStream(in, out);
  safefclose(in);
  if (std::fclose(out) != 0) {
    ok = 0;
  }
  return ok;
}

// Creates or truncates path for writing, readable by the owner only: the copies are of account
// and settings files. A file that existed keeps its place but loses wider permissions.
FILE *CreatePrivate(const char *path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return nullptr;
  }
  (void)fchmod(fd, 0600);
  FILE *f = fdopen(fd, "wb");
  if (f == nullptr) {
    close(fd);
  }
  return f;
}

}  // namespace

int CopyFileInPlace(const char *from, const char *to) {
  if (from == nullptr || to == nullptr) {
    return 0;
  }
  FILE *in = OpenLowerCased(from, "rb");
  if (in == nullptr) {
    return 0;
  }
  return CopyAndClose(in, CreatePrivate(LowerPath(to).data()));
}

int CopyFileReplace(const char *from, const char *to) {
  if (from == nullptr || to == nullptr) {
    return 0;
  }
  FILE *in = OpenLowerCased(from, "rb");
  if (in == nullptr) {
    return 0;
  }
  const std::vector<char> dst = LowerPath(to);
  const std::string target = dst.data();
  const std::string temp = target + ".tmp" + std::to_string(static_cast<long>(getpid()));
  FILE *out = CreatePrivate(temp.c_str());
  if (out == nullptr) {
    safefclose(in);
    return 0;
  }
  int ok = CopyAndClose(in, out);
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    ok = 0;
  }
  if (!ok) {
    std::remove(temp.c_str());
  }
  return ok;
}
