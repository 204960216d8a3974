// Bounded wrappers of the C library's string, memory and stream functions, the two waiting
// allocators, and the small character utilities every unit shares.
//
// Error contract: no wrapper fails on a null pointer or a size of 0 or below; each returns the
// neutral result documented beside it (an empty string, 0, -1 or null) and logs nothing. The
// allocators log "System: Memory allocation fault." to LOGFNe after their last retry and return
// null. Strings are NUL-terminated EUC-KR bytes; range tests treat bytes 0x80..0xFF as non-ASCII.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// ---- strings ----

// Copies at most size-1 bytes and terminates; null source empties dest. Size 0 or below copies
// without bound (the caller guarantees room): prefer safestrlcpy wherever the size is known.
void safestrcpy(char *dest, int32_t size, const char *src);
// Appends without bound (the caller guarantees room): prefer safestrlcat.
void safestrcat(char *dest, const char *src);
// Bounded copy and append into a buffer of size bytes (the whole buffer, terminator included).
// Both always terminate when size > 0 and return 1 when src fit whole, 0 when it was cut (or
// dest is null or size is 0). A null src counts as the empty text.
int safestrlcpy(char *dest, size_t size, const char *src);
int safestrlcat(char *dest, size_t size, const char *src);
template <size_t N>
int safestrlcpy(char (&dest)[N], const char *src) {
  return safestrlcpy(dest, N, src);
}
template <size_t N>
int safestrlcat(char (&dest)[N], const char *src) {
  return safestrlcat(dest, N, src);
}

// 0 for the same pointer (two nulls too), -1 when only a is null, 1 when only b is null, else the
// sign (-1, 0, 1) of the byte comparison; safestricmp ignores ASCII case.
int safestrcmp(const char *a, const char *b);
int safestricmp(const char *a, const char *b);
int32_t safestrlen(const char *s);
char *safestrstr(const char *a, const char *b);
char *safestrchr(const char *s, int c);
char *safestrrchr(const char *s, int c);

// ---- memory ----

// Null rules as safestrcmp; 0 when size <= 0. safememcmp compares exactly size unsigned bytes;
// safememicmp compares at most size characters without regard to ASCII case and stops at the end
// of either string (the prefix test of the program).
int safememcmp(const void *a, const void *b, int32_t size);
int safememicmp(const char *a, const char *b, int32_t size);
void safememset(void *area, int value, int32_t size);
void safememcpy(void *dest, const void *src, int32_t size);
void safememmove(void *dest, const void *src, int32_t size);

// ---- files (streams that write are unbuffered unless named buffered; streams that only read are
// buffered) ----

// Lower-cases path in the caller's buffer (makelo), then opens it; null on failure.
FILE *safefopen(char *path, const char *mode);
// As safefopen on a lower-cased copy of path, which stays as it is; null on failure.
FILE *OpenLowerCased(const char *path, const char *mode);
// Opens path with its case unchanged, for names that carry a sender or a subject.
FILE *simplefopen(const char *path, const char *mode);
// As safefopen, but buffered (64 KB): for a file no other process reads before the writer
// flushes it.
FILE *BufferedFopen(char *path, const char *mode);
// -1 for null, else closes and returns 0.
int safefclose(FILE *f);
// Removes path when it is there; 0 when removed or absent. A removal takes the folder's lock,
// which every other process creating files in the same folder waits for: a file that is
// usually absent is looked up first, which needs no lock.
int RemoveIfPresent(const char *path);
// mkdir of a folder that is usually there already, looked up first for the same reason; an
// existing folder, or one that cannot be made, is no error here (the open that follows tells).
void MakeFolderIfMissing(const char *path, unsigned mode);
// Whole items read or written; 0 for a null buffer or stream or a count of 0.
size_t safefread(void *buf, size_t itemsize, size_t count, FILE *f);
size_t safefwrite(const void *buf, size_t itemsize, size_t count, FILE *f);
// Bytes read or written; note the stream comes first.
size_t simplefread(FILE *f, void *buf, size_t count);
size_t simplefwrite(FILE *f, const void *buf, size_t count);
// Writes all len bytes to a descriptor, again after an interrupted call; 1 when all were
// written, 0 on any failure (part of the data may then be written).
[[nodiscard]] int WriteAllFd(int fd, const void *data, size_t len);
// One line of at most size-1 bytes, newline kept; null at end of file or for null/size <= 0.
char *safefgets(char *buf, int32_t size, FILE *f);
int safefputs(const char *s, FILE *f);
int safefgetc(FILE *f);
int safefputc(int c, FILE *f);
int safefeof(FILE *f);
int64_t safeftell(FILE *f);
// 0 on success, -1 on failure or for a null stream.
int safefseek(FILE *f, int64_t offset, int origin);
// Size by opening, seeking to the end and taking the position (path unchanged); 0 when missing.
int64_t safefsize(const char *path);
// Size from the file's status (path unchanged); 0 when missing.
uint64_t simplefsize(const char *path);
// Appends the whole file (path unchanged) to out; 1, or 0 when it cannot be opened or a read
// fails (out may then hold part of it), or for a null argument.
[[nodiscard]] int ReadWholeFile(const char *path, std::string *out);

// ---- allocators ----

// The allocation primitives and the pause between retries; tests replace them to simulate
// exhausted memory without waiting.
struct AllocHooks {
  void *(*alloc)(size_t size);
  void *(*resize)(void *block, size_t size);
  void (*pause)(uint32_t usec);
};
extern AllocHooks g_alloc_hooks;
constexpr uint32_t kAllocRetryPauseUsec = 5000000;

// Up to five attempts, 5 s apart; null after the fifth failure (logged). Release with free().
void *SafeMalloc(size_t size);
// One resize; on failure up to five fresh allocations (each after a 5 s pause) that take the
// first oldsize bytes. Null after the last failure (logged); the old block then stays intact.
void *SafeRealloc(void *old, size_t oldsize, size_t newsize);

// ---- characters and numbers ----

char *makelo(char *s);
// 16 * v(c1) + v(c2) for hexadecimal digits of either case; a non-hex character counts as 0, so
// the result always lies in 0..255.
int hex2dec(char c1, char c2);
// -1 for null, empty, or any character other than '0'..'9' and '-'; else the leading decimal
// value (saturated to 32 bits).
int32_t ATOI(const char *s);
// The leading decimal value as strtol reads it (blanks and a sign first, then digits; 0 without
// any), saturated to 32 bits; 0 for null.
int32_t ClampedDecimal(const char *s);
// Cuts trailing blanks and tabs in place; returns the first character that is neither.
char *trim(char *s);
// Trim, move the text (at most 1023 characters) to the start of s, replace blanks and tabs by c.
char *replacespace(char *s, char c);
// Trim, move the text (at most 1023 characters) to the start of s, replace every '+' by c.
char *replaceplus(char *s, char c);
// Keeps at most 1023 characters of s and replaces those the mode refuses by c.
char *replaceinvalidchar(char *s, int mode, char c);
// 1 when none of the first 1023 characters is refused by the mode, else 0. Modes other than 1
// and 2 refuse only while CHECKINVALIDCHAR is set.
int checkinvalidchar(const char *s, int mode);
// Digits, ASCII letters, '-', '_', '.' and bytes 0x80..0xFF.
int IsValideChar(char c);
// 1 when line is "--" followed by this boundary (a non-valid line character matches any boundary
// character); a line ending before the whole boundary was compared is no match.
int CheckBoundary(const char *boundary, const char *line);
// Copies src into dest (size bytes), '-' in place of every non-valid character.
char *MakeSafeBoundary(const char *src, char *dest, size_t size);
// Removes CR and LF from the end of s, never its first character.
char *CutCRLF(char *s);
// The text after the first '@'; null without one.
char *GetDomain(char *address);
const char *GetDomain(const char *address);
// Decimal digits with ',' before each complete group of three; out must hold 14 bytes.
char *convnumformat(uint32_t value, char *out);
// value / 10^level, level 0..16.
uint32_t convnumlevel(uint32_t value, int level);

// ---- record arrays ----

constexpr int32_t kSortRecordMax = 2048;
// Sorts records first..last in place by the key at keyoffset: length 4 is a signed 32-bit
// little-endian integer, any other length a byte field compared unsigned (0 or below: all equal).
// Direction 'u' puts the largest key first, anything else the smallest. Records above
// kSortRecordMax bytes, or a key outside the record, are left unsorted.
void SortUDQ(int32_t first, int32_t last, void *array, int32_t recsize, char direction, int32_t keyoffset,
             int32_t keylength);
void SWAPUDQ(int32_t i, int32_t j, void *array, int32_t recsize);
