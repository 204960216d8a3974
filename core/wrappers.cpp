// Bounded wrappers, waiting allocators and character utilities (see wrappers.h for the contract).
#include "wrappers.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config.h"
#include "log.h"

namespace {

// strcmp and memcmp promise just the sign of their result, not its size; this reduces it to the
// -1, 0 or 1 that callers can compare with.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The comparisons' order when the contents need not be read: the same pointer is equal and null
// sorts first. 1 with the order set, 0 when both are set and differ.
int PointerOrder(const void *a, const void *b, int *order) {
  // The equality test must come first: it settles two nulls as equal before the null tests below
  // would put one ahead of the other.
  if (a == b) {
    *order = 0;
  } else if (a == nullptr) {
    *order = -1;
  } else if (b == nullptr) {
    *order = 1;
  } else {
    return 0;
  }
  return 1;
}

// Every range test treats the byte as signed, so bytes 0x80..0xFF never count as ASCII.
bool InRange(char c, char lo, char hi) {
  // Plain char may be signed or unsigned depending on the platform; the cast fixes it. Byte 0xB0
  // becomes -80, which lies below '0', 'A' and 'a', so it falls outside each range used here.
  const signed char s = static_cast<signed char>(c);
  return s >= lo && s <= hi;
}
bool IsAsciiAlnum(char c) { return InRange(c, '0', '9') || InRange(c, 'A', 'Z') || InRange(c, 'a', 'z'); }
// The opposite cast to InRange: as unsigned, byte 0xB0 is 176 and passes, where a signed char
// would compare as negative.
bool IsHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }

void DefaultPause(uint32_t usec) { usleep(usec); }

constexpr size_t kUtilityText = 1023;  // the character utilities keep at most this much text

}  // namespace

// SafeMalloc and SafeRealloc allocate and wait through this table, but SafeRealloc releases the
// old block with std::free directly. A replacement alloc must therefore return blocks that free()
// accepts.
AllocHooks g_alloc_hooks = {std::malloc, std::realloc, DefaultPause};

// ---- strings ----

void safestrcpy(char *dest, int32_t size, const char *src) {
  if (dest == nullptr) {
    return;
  }
  if (src == nullptr) {
    dest[0] = '\0';
    return;
  }
  // memmove, here and below, allows src to lie inside dest, as when a text is shifted within its
  // own buffer.
  if (size <= 0) {
    std::memmove(dest, src, std::strlen(src) + 1);
    return;
  }
  // strnlen stops at size - 1, so src needs no terminator within that range. With size 4, "abcdef"
  // gives n = 3 and dest becomes "abc"; size 1 leaves an empty string.
  const size_t n = strnlen(src, static_cast<size_t>(size) - 1);
  std::memmove(dest, src, n);
  dest[n] = '\0';
}

void safestrcat(char *dest, const char *src) {
  if (dest == nullptr || src == nullptr) {
    return;
  }
  std::strcat(dest, src);
}

int safestrlcpy(char *dest, size_t size, const char *src) {
  if (dest == nullptr || size == 0) {
    return 0;
  }
  if (src == nullptr) {
    dest[0] = '\0';
    return 1;
  }
  // The full length is needed to tell a cut from a fit. With size 4, "abc" has len 3 and is copied
  // whole (1); "abcd" has len 4, so n = 3 and the result is 0.
  const size_t len = std::strlen(src);
  const size_t n = len < size ? len : size - 1;
  std::memmove(dest, src, n);
  dest[n] = '\0';
  return n == len ? 1 : 0;
}

int safestrlcat(char *dest, size_t size, const char *src) {
  if (dest == nullptr || size == 0) {
    return 0;
  }
  // The search for the terminator is bounded by size, so a dest without one is not read past its
  // end.
  const size_t have = strnlen(dest, size);
  if (have == size) {
    // Not terminated within its own buffer: terminate at the bound and report the cut.
    dest[size - 1] = '\0';
    return 0;
  }
  // The remaining room counts the terminator: a buffer of 8 holding "abcde" passes on 3, so "fg"
  // fits and "fgh" is cut to "fg". A null src rewrites the existing terminator and reports 1.
  return safestrlcpy(dest + have, size - have, src);
}

int safestrcmp(const char *a, const char *b) {
  int order = 0;
  if (PointerOrder(a, b, &order)) {
    return order;
  }
  return Sign(std::strcmp(a, b));
}

int safestricmp(const char *a, const char *b) {
  int order = 0;
  if (PointerOrder(a, b, &order)) {
    return order;
  }
  return Sign(strcasecmp(a, b));
}

int32_t safestrlen(const char *s) { return s == nullptr ? 0 : static_cast<int32_t>(std::strlen(s)); }

char *safestrstr(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) {
    return nullptr;
  }
  return const_cast<char *>(std::strstr(a, b));
}

// As with strchr, c = 0 finds the terminator, so the result is then the end of the string and not
// null.
char *safestrchr(const char *s, int c) { return s == nullptr ? nullptr : const_cast<char *>(std::strchr(s, c)); }

char *safestrrchr(const char *s, int c) { return s == nullptr ? nullptr : const_cast<char *>(std::strrchr(s, c)); }

// ---- memory ----

int safememcmp(const void *a, const void *b, int32_t size) {
  // The size is tested before the pointers, so a null against a set pointer is equal when nothing
  // is to be compared. It also keeps a negative size from turning into a huge size_t in the cast
  // below.
  if (size <= 0) {
    return 0;
  }
  int order = 0;
  if (PointerOrder(a, b, &order)) {
    return order;
  }
  return Sign(std::memcmp(a, b, static_cast<size_t>(size)));
}

int safememicmp(const char *a, const char *b, int32_t size) {
  if (size <= 0) {
    return 0;
  }
  int order = 0;
  if (PointerOrder(a, b, &order)) {
    return order;
  }
  return Sign(strncasecmp(a, b, static_cast<size_t>(size)));
}

void safememset(void *area, int value, int32_t size) {
  // A negative size must stop here, since the cast to size_t would make it an enormous length.
  if (area != nullptr && size > 0) {
    std::memset(area, value, static_cast<size_t>(size));
  }
}

void safememcpy(void *dest, const void *src, int32_t size) {
  if (dest != nullptr && src != nullptr && size > 0) {
    std::memcpy(dest, src, static_cast<size_t>(size));
  }
}

void safememmove(void *dest, const void *src, int32_t size) {
  if (dest != nullptr && src != nullptr && size > 0) {
    std::memmove(dest, src, static_cast<size_t>(size));
  }
}

// ---- files ----

FILE *simplefopen(const char *path, const char *mode) {
  if (path == nullptr || mode == nullptr) {
    return nullptr;
  }
  FILE *f = std::fopen(path, mode);
  // '+' is tested as well because "r+" writes although it has neither 'w' nor 'a'.
  if (f != nullptr && (std::strchr(mode, 'w') != nullptr || std::strchr(mode, 'a') != nullptr ||
                       std::strchr(mode, '+') != nullptr)) {
    // Unbuffered: what one process writes is at once visible to the others. A stream that only
    // reads keeps stdio's buffer: a line read byte by byte would cost a system call a byte.
    std::setvbuf(f, nullptr, _IONBF, 0);
  }
  return f;
}

FILE *safefopen(char *path, const char *mode) {
  if (path == nullptr) {
    return nullptr;
  }
  // This writes to the caller's path, so a string literal must not be passed; OpenLowerCased takes
  // those.
  makelo(path);
  return simplefopen(path, mode);
}

int RemoveIfPresent(const char *path) {
  if (path == nullptr) {
    return -1;
  }
  struct stat st;
  // lstat looks at the link itself, so a symbolic link whose target is gone still counts as
  // present and is removed. Any other lstat error falls through and unlink decides the result.
  if (lstat(path, &st) != 0 && errno == ENOENT) {
    return 0;
  }
  // ENOENT here means another process removed the file between the lookup and the unlink; the goal
  // is reached, so that is 0 as well.
  return unlink(path) == 0 || errno == ENOENT ? 0 : -1;
}

void MakeFolderIfMissing(const char *path, unsigned mode) {
  struct stat st;
  // stat follows links, so a link to a folder counts as the folder.
  if (path == nullptr || (stat(path, &st) == 0 && S_ISDIR(st.st_mode))) {
    return;
  }
  (void)mkdir(path, static_cast<mode_t>(mode));
}

FILE *BufferedFopen(char *path, const char *mode) {
  if (path == nullptr || mode == nullptr) {
    return nullptr;
  }
  makelo(path);
  FILE *f = std::fopen(path, mode);
  if (f != nullptr) {
    // Set before any other use of the stream: a second setvbuf after an unbuffered one would
    // keep its one-byte buffer.
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  }
  return f;
}

FILE *OpenLowerCased(const char *path, const char *mode) {
  if (path == nullptr) {
    return nullptr;
  }
  // The copy gives makelo a writable buffer; it is needed just until the open returns.
  std::string copy = path;
  return safefopen(&copy[0], mode);
}

int safefclose(FILE *f) {
  if (f == nullptr) {
    return -1;
  }
  std::fclose(f);
  return 0;
}

size_t safefread(void *buf, size_t itemsize, size_t count, FILE *f) {
  if (buf == nullptr || f == nullptr || itemsize == 0 || count == 0) {
    return 0;
  }
  return std::fread(buf, itemsize, count, f);
}

size_t safefwrite(const void *buf, size_t itemsize, size_t count, FILE *f) {
  if (buf == nullptr || f == nullptr || itemsize == 0 || count == 0) {
    return 0;
  }
  return std::fwrite(buf, itemsize, count, f);
}

// An item size of 1 makes the item count that fread returns a byte count, so a short read still
// reports the bytes it got.
size_t simplefread(FILE *f, void *buf, size_t count) { return safefread(buf, 1, count, f); }

size_t simplefwrite(FILE *f, const void *buf, size_t count) { return safefwrite(buf, 1, count, f); }

char *safefgets(char *buf, int32_t size, FILE *f) {
  if (buf == nullptr || f == nullptr || size <= 0) {
    return nullptr;
  }
  return std::fgets(buf, size, f);
}

int WriteAllFd(int fd, const void *data, size_t len) {
  // Null data with len 0 is allowed: the loop does not run and the result is 1.
  if (data == nullptr && len > 0) {
    return 0;
  }
  const char *p = static_cast<const char *>(data);
  size_t done = 0;
  while (done < len) {
    // write may take part of the data. If it accepts 4 of 10 bytes, done becomes 4 and the next
    // call offers the remaining 6.
    const ssize_t w = write(fd, p + done, len - done);
    if (w < 0 && errno == EINTR) {
      continue;
    }
    // A result of 0 counts as failure too; retrying it could loop forever without progress.
    if (w <= 0) {
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  return 1;
}

int safefputs(const char *s, FILE *f) {
  if (s == nullptr || f == nullptr) {
    return 0;
  }
  return std::fputs(s, f);
}

int safefgetc(FILE *f) {
  if (f == nullptr) {
    return -1;
  }
  const int c = std::fgetc(f);
  return c == EOF ? -1 : c;
}

int safefputc(int c, FILE *f) {
  if (f == nullptr) {
    return 0;
  }
  return std::fputc(c, f);
}

// The -1 for a null stream is nonzero, so a loop that runs until end of file stops instead of
// spinning.
int safefeof(FILE *f) { return f == nullptr ? -1 : std::feof(f); }

int64_t safeftell(FILE *f) { return f == nullptr ? -1 : static_cast<int64_t>(std::ftell(f)); }

int safefseek(FILE *f, int64_t offset, int origin) {
  if (f == nullptr) {
    return -1;
  }
  return std::fseek(f, static_cast<long>(offset), origin) == 0 ? 0 : -1;
}

// A null path needs no test of its own, since simplefopen returns null for it. A failed position
// query gives -1, which the last line turns into 0.
int64_t safefsize(const char *path) {
  FILE *f = simplefopen(path, "rb");
  if (f == nullptr) {
    return 0;
  }
  int64_t size = 0;
  if (safefseek(f, 0, SEEK_END) == 0) {
    size = safeftell(f);
  }
  safefclose(f);
  return size < 0 ? 0 : size;
}

uint64_t simplefsize(const char *path) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) {
    return 0;
  }
  return static_cast<uint64_t>(st.st_size);
}

int ReadWholeFile(const char *path, std::string *out) {
  if (path == nullptr || out == nullptr) {
    return 0;
  }
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    return 0;
  }
  char buf[4096];
  size_t got;
  // Reading in pieces until nothing comes needs no size beforehand, so a file that grows meanwhile
  // is read on to its end.
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out->append(buf, got);
  }
  // fread returns 0 both at the end of the file and on an error; ferror tells them apart, and must
  // be asked before the stream is closed.
  const int ok = std::ferror(f) ? 0 : 1;
  std::fclose(f);
  return ok;
}

// ---- allocators ----

void *SafeMalloc(size_t size) {
  // A zero-byte request may legitimately yield null; never mistake that for exhaustion.
  const size_t want = size == 0 ? 1 : size;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    void *p = g_alloc_hooks.alloc(want);
    if (p != nullptr) {
      return p;
    }
    // No pause follows the last attempt, so five failures cost four pauses, 20 s in all, before
    // the log line.
    if (attempt < 5) {
      g_alloc_hooks.pause(kAllocRetryPauseUsec);
    }
  }
  WriteLog(LOGFNe, 0, "System: Memory allocation fault.\n");
  return nullptr;
}

void *SafeRealloc(void *old, size_t oldsize, size_t newsize) {
  // Asking for at least one byte matters here: realloc to 0 may free the block and return null,
  // and the retry path below would then copy from freed memory.
  const size_t want = newsize == 0 ? 1 : newsize;
  void *p = g_alloc_hooks.resize(old, want);
  if (p != nullptr) {
    return p;
  }
  // A failed resize leaves the old block valid, so its contents can still be copied into a fresh
  // one. Each attempt pauses first because the resize has just failed; five failures take 25 s.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    g_alloc_hooks.pause(kAllocRetryPauseUsec);
    p = g_alloc_hooks.alloc(want);
    if (p != nullptr) {
      if (old != nullptr) {
        // The smaller of the two sizes is copied: shrinking 100 bytes to 40 copies 40, growing 40
        // to 100 copies 40 and leaves the rest unset. The old block is freed after the copy, so
        // the caller must use the returned pointer.
        std::memcpy(p, old, oldsize < want ? oldsize : want);
        std::free(old);
      }
      return p;
    }
  }
  WriteLog(LOGFNe, 0, "System: Memory allocation fault.\n");
  return nullptr;
}

// ---- characters and numbers ----

char *makelo(char *s) {
  if (s == nullptr) {
    return nullptr;
  }
  // Both bytes of an EUC-KR character lie above 0x7F, so InRange passes them over and Korean text
  // stays intact.
  for (char *p = s; *p; ++p) {
    if (InRange(*p, 'A', 'Z')) {
      *p = static_cast<char>(*p + ('a' - 'A'));
    }
  }
  return s;
}

namespace {
int HexValue(char c) {
  if (InRange(c, '0', '9')) {
    return c - '0';
  }
  if (InRange(c, 'A', 'F')) {
    return c - 'A' + 10;
  }
  if (InRange(c, 'a', 'f')) {
    return c - 'a' + 10;
  }
  return 0;
}
}  // namespace

// '4' and '1' give 16 * 4 + 1 = 65. A bad digit counts as 0 without an error, so 'G' and '1' give
// 1.
int hex2dec(char c1, char c2) { return 16 * HexValue(c1) + HexValue(c2); }

int32_t ATOI(const char *s) {
  if (s == nullptr || *s == '\0') {
    return -1;
  }
  for (const char *p = s; *p; ++p) {
    // '-' is accepted at any position, and the conversion stops at the first one that is not a
    // leading sign: "12-5" gives 12 and "-" alone gives 0. A leading blank or '+' gives -1. The
    // text "-1" also yields -1, so callers cannot tell it from a refusal.
    if (!InRange(*p, '0', '9') && *p != '-') {
      return -1;
    }
  }
  return ClampedDecimal(s);
}

int32_t ClampedDecimal(const char *s) {
  if (s == nullptr) {
    return 0;
  }
  errno = 0;
  // The 64-bit parse leaves room to see a 32-bit overflow: "3000000000" is read whole and then
  // clamped to 2147483647. Text beyond 64 bits is saturated by strtoll itself and clamped the same
  // way.
  const long long v = std::strtoll(s, nullptr, 10);
  if (v > INT32_MAX) {
    return INT32_MAX;
  }
  if (v < INT32_MIN) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(v);
}

char *trim(char *s) {
  if (s == nullptr) {
    return nullptr;
  }
  size_t n = std::strlen(s);
  // The end is cut in place while the start is merely skipped: " ab " gets a terminator at index 3
  // and the result is s + 1. That pointer may differ from s, so it must not be freed in its place.
  // A text of blanks alone becomes empty.
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) {
    s[--n] = '\0';
  }
  char *p = s;
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
  return p;
}

namespace {
// Trims s and moves the trimmed text, at most kUtilityText characters, to its start.
void TrimToFront(char *s) {
  // t points into s, so the ranges can overlap and the move needs memmove. s must not be null; the
  // callers test that first.
  char *t = trim(s);
  size_t n = std::strlen(t);
  if (n > kUtilityText) {
    n = kUtilityText;
  }
  std::memmove(s, t, n);
  s[n] = '\0';
}

// Modes 1 and 2 list what is allowed, so they refuse bytes from 0x80 up; the other modes list what
// is refused, so those bytes pass.
bool RefusedByMode(char c, int mode) {
  switch (mode) {
    case 1:
      return !(IsAsciiAlnum(c) || c == '.' || c == '-' || c == '_');
    case 2:
      return !(IsAsciiAlnum(c) || c == '.' || c == '-' || c == '_' || c == '@');
    case 3:
      // strchr also finds the terminator of its list, so without the second test a zero byte would
      // count as refused.
      return std::strchr("#$%&'\"", c) != nullptr && c != '\0';
    case 4:
      return std::strchr("'\"\\/:|<>*?", c) != nullptr && c != '\0';
    default:
      return std::strchr("#$%&'\"<>", c) != nullptr && c != '\0';
  }
}
}  // namespace

char *replacespace(char *s, char c) {
  if (s == nullptr) {
    return nullptr;
  }
  // Trimming first means that just the inner blanks are replaced: "  a b " with '_' becomes "a_b",
  // not "__a_b_".
  TrimToFront(s);
  for (char *p = s; *p; ++p) {
    if (*p == ' ' || *p == '\t') {
      *p = c;
    }
  }
  return s;
}

char *replaceplus(char *s, char c) {
  if (s == nullptr) {
    return nullptr;
  }
  TrimToFront(s);
  for (char *p = s; *p; ++p) {
    if (*p == '+') {
      *p = c;
    }
  }
  return s;
}

char *replaceinvalidchar(char *s, int mode, char c) {
  if (s == nullptr) {
    return nullptr;
  }
  // Unlike replacespace and replaceplus, this does not trim; it cuts at the limit, so leading and
  // trailing blanks stay.
  if (std::strlen(s) > kUtilityText) {
    s[kUtilityText] = '\0';
  }
  for (char *p = s; *p; ++p) {
    if (RefusedByMode(*p, mode)) {
      *p = c;
    }
  }
  return s;
}

int checkinvalidchar(const char *s, int mode) {
  if (s == nullptr) {
    return 1;
  }
  // The two allow-list modes are checked regardless of the setting; any other mode depends on
  // CHECKINVALIDCHAR and returns 1 while that is 0.
  if (mode != 1 && mode != 2) {
    if (CHECKINVALIDCHAR == 0) {
      return 1;
    }
    mode = 0;  // the general set; modes 3 and 4 are replace-only
  }
  for (size_t i = 0; i < kUtilityText && s[i]; ++i) {
    if (RefusedByMode(s[i], mode)) {
      return 0;
    }
  }
  return 1;
}

int IsValideChar(char c) {
  return (IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || IsHigh(c)) ? 1 : 0;
}

int CheckBoundary(const char *boundary, const char *line) {
  if (boundary == nullptr || line == nullptr || boundary[0] == '\0' || line[0] != '-' || line[1] != '-') {
    return 0;
  }
  const char *l = line + 2;
  for (const char *b = boundary; *b; ++b, ++l) {
    if (*l == '\0') {
      return 0;
    }
    // MakeSafeBoundary turns characters such as '=' into '-', while the line still holds the
    // original. Letting a non-valid line character match anything makes the two agree: the line
    // "--a=b" matches the stored boundary "a-b".
    if (IsValideChar(*l) && *l != *b) {
      return 0;
    }
  }
  // Text after the boundary is not looked at, so a closing line with a trailing "--" matches too.
  return 1;
}

char *MakeSafeBoundary(const char *src, char *dest, size_t size) {
  if (dest == nullptr || size == 0) {
    return dest;
  }
  size_t i = 0;
  if (src != nullptr) {
    // The bound i + 1 < size keeps the last byte for the terminator; a longer src is cut.
    for (; src[i] && i + 1 < size; ++i) {
      dest[i] = IsValideChar(src[i]) ? src[i] : '-';
    }
  }
  dest[i] = '\0';
  return dest;
}

char *CutCRLF(char *s) {
  if (s == nullptr) {
    return nullptr;
  }
  size_t n = std::strlen(s);
  // Stopping at n > 1 keeps the first character even if it is a line end: "\r\n" becomes "\r", and
  // "ab\r\n" becomes "ab".
  while (n > 1 && (s[n - 1] == '\r' || s[n - 1] == '\n')) {
    s[--n] = '\0';
  }
  return s;
}

char *GetDomain(char *address) {
  // safestrchr returns null for a null address, so that case needs no test. The result points into
  // address and is valid as long as it is; "a@b@c" gives "b@c".
  char *at = safestrchr(address, '@');
  return at == nullptr ? nullptr : at + 1;
}

const char *GetDomain(const char *address) {
  const char *at = safestrchr(address, '@');
  return at == nullptr ? nullptr : at + 1;
}

char *convnumformat(uint32_t value, char *out) {
  if (out == nullptr) {
    return nullptr;
  }
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%u", value);
  size_t o = 0;
  for (int i = 0; i < n; ++i) {
    // n - i is the number of digits still to come. For 1234567 it is 6 at i = 1 and 3 at i = 4,
    // which gives "1,234,567"; i > 0 prevents a leading comma for lengths such as 3 or 6.
    if (i > 0 && (n - i) % 3 == 0) {
      out[o++] = ',';
    }
    out[o++] = digits[i];
  }
  out[o] = '\0';
  return out;
}

uint32_t convnumlevel(uint32_t value, int level) {
  if (level <= 0) {
    return value;
  }
  uint64_t v = value;
  // Each step drops one digit, so 12345 at level 2 gives 123. The loop ends once v is 0, so a
  // large level costs no extra rounds.
  for (int i = 0; i < level && v > 0; ++i) {
    v /= 10;
  }
  return static_cast<uint32_t>(v);
}

// ---- record arrays ----

namespace {
// The settings of one sort, shared unchanged by the recursive calls of SortRange; just the range
// differs between them.
struct SortSpec {
  unsigned char *base;
  int32_t recsize;
  bool largest_first;
  int32_t keyoffset;
  int32_t keylength;
};

int CompareKeys(const SortSpec &s, int32_t i, int32_t j) {
  const unsigned char *a = s.base + static_cast<size_t>(i) * s.recsize + s.keyoffset;
  const unsigned char *b = s.base + static_cast<size_t>(j) * s.recsize + s.keyoffset;
  // The integer is built byte by byte, so the key needs no alignment and the result does not
  // depend on the host's byte order. Bytes FF FF FF FF give -1 and sort below 0, where memcmp
  // would put them above.
  if (s.keylength == 4) {
    const int32_t ka = static_cast<int32_t>(static_cast<uint32_t>(a[0]) | static_cast<uint32_t>(a[1]) << 8 |
                                            static_cast<uint32_t>(a[2]) << 16 | static_cast<uint32_t>(a[3]) << 24);
    const int32_t kb = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                            static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
  }
  if (s.keylength <= 0) {
    return 0;
  }
  return Sign(std::memcmp(a, b, static_cast<size_t>(s.keylength)));
}

void SortRange(const SortSpec &s, int32_t first, int32_t last) {
  // The two halves are disjoint, so their order does not matter: recurse into the smaller one and
  // loop on the larger to keep the stack shallow.
  while (last > first) {
    // The middle record becomes the pivot and is parked at last, where the loop below does not
    // move it. Taking the middle keeps already sorted input from splitting badly.
    const int32_t mid = first + (last - first) / 2;
    SWAPUDQ(mid, last, s.base, s.recsize);
    int32_t p = first;
    for (int32_t i = first; i < last; ++i) {
      const int c = CompareKeys(s, i, last);
      // Records before p belong ahead of the pivot. For keys 5, 2, 4 in ascending order, pivot 2
      // is parked last (5, 4, 2), nothing moves, and the final swap puts it at index 0: 2, 4, 5.
      // Equal keys may change their relative order.
      if (s.largest_first ? c >= 0 : c <= 0) {
        SWAPUDQ(i, p, s.base, s.recsize);
        ++p;
      }
    }
    SWAPUDQ(p, last, s.base, s.recsize);
    // The pivot at p is in its final place and is left out of both halves. The recursion takes at
    // most half of the range, so its depth grows with the logarithm of the record count.
    if (p - first < last - p) {
      if (p - 1 > first) {
        SortRange(s, first, p - 1);
      }
      first = p + 1;
    } else {
      if (p + 1 < last) {
        SortRange(s, p + 1, last);
      }
      last = p - 1;
    }
  }
}
}  // namespace

void SWAPUDQ(int32_t i, int32_t j, void *array, int32_t recsize) {
  // The size limit protects tmp, and i == j is skipped because memcpy must not copy a record onto
  // itself. The indexes are not checked against the array; the caller must keep them inside it.
  if (i == j || array == nullptr || recsize <= 0 || recsize > kSortRecordMax) {
    return;
  }
  unsigned char tmp[kSortRecordMax];
  unsigned char *base = static_cast<unsigned char *>(array);
  unsigned char *a = base + static_cast<size_t>(i) * recsize;
  unsigned char *b = base + static_cast<size_t>(j) * recsize;
  std::memcpy(tmp, a, static_cast<size_t>(recsize));
  std::memcpy(a, b, static_cast<size_t>(recsize));
  std::memcpy(b, tmp, static_cast<size_t>(recsize));
}

void SortUDQ(int32_t first, int32_t last, void *array, int32_t recsize, char direction, int32_t keyoffset,
             int32_t keylength) {
  // first and last are both inclusive, so last <= first means fewer than two records. The bounds
  // of the key are checked once here, and CompareKeys relies on that. The array's length is
  // unknown, so last must be a real record.
  if (array == nullptr || first < 0 || last <= first || recsize <= 0 || recsize > kSortRecordMax ||
      keyoffset < 0 || (keylength > 0 && keyoffset + keylength > recsize)) {
    return;
  }
  const SortSpec s = {static_cast<unsigned char *>(array), recsize, direction == 'u', keyoffset, keylength};
  SortRange(s, first, last);
}
