/*
 * Checks the wrappers for strings, numbers, characters, record sorting, stdio files, allocation
 * and descriptors, mostly through tables of inputs and expected results. FileWrappers gives its
 * tests a temporary folder. Allocators builds on it: it swaps the global allocation hooks for ones
 * that fail on demand and count pauses, and moves the process into that folder so that the error
 * log lands there. The hooks, the working directory and CHECKINVALIDCHAR belong to the whole
 * process, so a test that changes them has to put them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "config.h"
#include "wrappers.h"

namespace {

TEST(StringWrappers, CopyAtTheBound) {
  // The size counts the terminator, so 3 leaves "ab" of "abc". Zero or a negative size means no
  // bound: the whole text is copied. A null source gives an empty string whatever the size.
  const struct {
    int32_t size;
    const char *src;
    const char *want;
  } cases[] = {
      {1, "abc", ""},       {2, "abc", "a"},     {4, "abc", "abc"},   {3, "abc", "ab"},
      {0, "abcdef", "abcdef"}, {-1, "abcdef", "abcdef"}, {8, nullptr, ""}, {0, nullptr, ""},
  };
  for (const auto &c : cases) {
    char dest[16];
    // With no zero byte in the buffer beforehand, the terminator found later can only come from
    // the call.
    std::memset(dest, 'x', sizeof dest);
    safestrcpy(dest, c.size, c.src);
    EXPECT_STREQ(dest, c.want) << "size " << c.size;
  }
  safestrcpy(nullptr, 4, "abc");  // must not crash
  // This array has no terminator, so appending null must return before it looks for the end of the
  // destination.
  char one[1] = {'x'};
  safestrcat(one, nullptr);
  safestrcat(nullptr, "abc");
  EXPECT_EQ(one[0], 'x');
}

TEST(StringWrappers, BoundedCopyAndAppendReportTruncation) {
  // Calls without a size take it from the array, which leaves room for five characters. The result
  // is 1 when the text fits whole and 0 when it was cut.
  char buf[6];
  EXPECT_EQ(safestrlcpy(buf, "abcde"), 1);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(safestrlcpy(buf, "abcdef"), 0);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(safestrlcpy(buf, "ab"), 1);
  EXPECT_EQ(safestrlcat(buf, "cd"), 1);
  EXPECT_STREQ(buf, "abcd");
  // "abcd" has room for one more character, so only the 'e' of "efg" arrives and the result is 0.
  EXPECT_EQ(safestrlcat(buf, "efg"), 0);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(safestrlcat(buf, "x"), 0);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(safestrlcpy(buf, 0, "a"), 0);
  EXPECT_EQ(safestrlcpy(buf, nullptr), 1);
  EXPECT_STREQ(buf, "");
  // A destination not terminated within its size is cut, never read past.
  char raw[4] = {'a', 'b', 'c', 'd'};
  // The terminator has to go into the last of the four bytes, which costs the 'd' and leaves no
  // room for "e".
  EXPECT_EQ(safestrlcat(raw, "e"), 0);
  EXPECT_STREQ(raw, "abc");
}

TEST(StringWrappers, ComparisonsTolerateNulls) {
  const char *same = "x";
  // Null sorts before every string, even the empty one, and equals only null. Results are exactly
  // -1, 0 or 1: 'a' and 'A' lie 32 apart, yet the case-sensitive result is 1.
  const struct {
    const char *a;
    const char *b;
    int cmp;
    int icmp;
  } cases[] = {
      {nullptr, nullptr, 0, 0}, {nullptr, "", -1, -1}, {"", nullptr, 1, 1},  {same, same, 0, 0},
      {"abc", "ABC", 1, 0},     {"abd", "ABC", 1, 1},  {"ab", "abc", -1, -1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(safestrcmp(c.a, c.b), c.cmp) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
    EXPECT_EQ(safestricmp(c.a, c.b), c.icmp) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
  }
  EXPECT_EQ(safememicmp("abc", "ABD", 2), 0);
  EXPECT_NE(safememicmp("abc", "ABD", 3), 0);
  EXPECT_EQ(safememicmp("ab", "AB", 10), 0);  // stops at the end of both strings
  EXPECT_EQ(safememcmp("a", "b", 0), 0);
  EXPECT_EQ(safememcmp(nullptr, "b", 1), -1);
  // As unsigned bytes 128 is above 1; signed char would make it -128 and turn the order round.
  EXPECT_EQ(safememcmp("\x80", "\x01", 1), 1);  // unsigned bytes
  EXPECT_EQ(safestrlen(nullptr), 0);
  EXPECT_EQ(safestrstr(nullptr, "a"), nullptr);
  EXPECT_EQ(safestrchr(nullptr, 'a'), nullptr);
  const char *t = "a.b.c";
  EXPECT_EQ(safestrrchr(t, '.'), t + 3);
}

TEST(NumberUtilities, AtoiHexAndGrouping) {
  // ATOI is strict: a leading blank, a plus sign or a letter gives -1, which therefore cannot be
  // told from a real -1. A later '-' ends the number, so "12-3" is 12, and a lone '-' is 0.
  // Overflow stops at INT32_MAX.
  const struct {
    const char *s;
    int32_t want;
  } atoi_cases[] = {
      {nullptr, -1}, {"", -1}, {" 12", -1}, {"+12", -1}, {"-", 0}, {"12-3", 12}, {"007", 7},
      {"-42", -42},  {"1a", -1}, {"99999999999", INT32_MAX},
  };
  for (const auto &c : atoi_cases) {
    EXPECT_EQ(ATOI(c.s), c.want) << (c.s ? c.s : "null");
  }
  // The plain reader takes what strtol takes, blanks and a plus sign included.
  const struct {
    const char *s;
    int32_t want;
  } clamp_cases[] = {
      {nullptr, 0}, {"", 0}, {" 12", 12}, {"+12", 12}, {"12abc", 12}, {"x", 0},
      {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
  };
  // Unlike ATOI, text without digits gives 0 and trailing letters are ignored; overflow stops at
  // either end of the int32_t range.
  for (const auto &c : clamp_cases) {
    EXPECT_EQ(ClampedDecimal(c.s), c.want) << (c.s ? c.s : "null");
  }
  EXPECT_EQ(hex2dec('4', '1'), 65);
  EXPECT_EQ(hex2dec('f', 'F'), 255);
  EXPECT_EQ(hex2dec('0', '0'), 0);
  // Non-hex input never leaves the byte range, so callers may index tables with the result.
  const char odd[] = {'g', 'Z', '%', ' ', '\0', static_cast<char>(0x80), static_cast<char>(0xff)};
  for (char a : odd) {
    for (char b : odd) {
      const int v = hex2dec(a, b);
      EXPECT_GE(v, 0);
      EXPECT_LE(v, 255);
    }
  }
  const struct {
    uint32_t v;
    const char *want;
  } fmt_cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {123456, "123,456"}, {4294967295u, "4,294,967,295"}};
  for (const auto &c : fmt_cases) {
    // The longest result, "4,294,967,295", has 13 characters, so 14 bytes are the least a caller
    // may pass.
    char out[14];
    EXPECT_STREQ(convnumformat(c.v, out), c.want);
  }
  // Fractions are dropped: 1500 at level 3 gives 1. Level 0 returns the value itself, and level 16
  // brings even the largest uint32_t down to 0.
  EXPECT_EQ(convnumlevel(999, 3), 0u);
  EXPECT_EQ(convnumlevel(1500, 3), 1u);
  EXPECT_EQ(convnumlevel(4294967295u, 0), 4294967295u);
  EXPECT_EQ(convnumlevel(4294967295u, 16), 0u);
}

TEST(CharacterUtilities, TrimReplaceAndCaseFolding) {
  char blanks[] = " \t \t";
  EXPECT_STREQ(trim(blanks), "");
  char lead[] = "  a b \t";
  EXPECT_STREQ(trim(lead), "a b");
  // Outer blanks are trimmed and not replaced; only the inner one becomes '_'.
  char sp[] = "  a b  ";
  EXPECT_STREQ(replacespace(sp, '_'), "a_b");
  char plus[] = " a+b+c ";
  EXPECT_STREQ(replaceplus(plus, ' '), "a b c");
  // Only A to Z change. The two high bytes form a Korean character that folding would corrupt, and
  // '@' sits just before 'A' in ASCII.
  char mixed[] = "AbZ\xc7\xd1@1";
  EXPECT_STREQ(makelo(mixed), "abz\xc7\xd1@1");
  EXPECT_EQ(makelo(nullptr), nullptr);

  // The modes refuse different sets: 1 replaces '@' and each high byte but keeps '.', '-' and '_';
  // 2 keeps '@'; 3 keeps '<'; 4 replaces path characters but keeps '#'; 0 replaces '<' and '>' but
  // keeps '/'.
  const struct {
    int mode;
    const char *in;
    const char *want;
  } repl[] = {
      {1, "a\xc7\xd1.b-_c@d", "a__.b-_c_d"},
      {2, "a b@c", "a_b@c"},
      {3, "a#$%&'\"<b", "a______<b"},
      {4, "a'\"\\/:|<>*?#", "a__________#"},
      {0, "a#$%&'\"<>/b", "a________/b"},
  };
  for (const auto &c : repl) {
    char buf[32];
    std::strcpy(buf, c.in);
    EXPECT_STREQ(replaceinvalidchar(buf, c.mode, '_'), c.want) << "mode " << c.mode;
  }
  std::string longtext(1500, 'a');
  // The result is cut at 1023 characters, so 1500 do not come back whole.
  EXPECT_EQ(std::strlen(replaceinvalidchar(&longtext[0], 1, '_')), 1023u);

  // The setting is global, so it is saved here and restored below for the tests that follow. A
  // result of 1 means the text is acceptable. Mode 3 refuses '<' here, although replaceinvalidchar
  // keeps it in that mode.
  const int32_t saved = CHECKINVALIDCHAR;
  CHECKINVALIDCHAR = 1;
  EXPECT_EQ(checkinvalidchar("a<b", 0), 0);
  EXPECT_EQ(checkinvalidchar("a<b", 3), 0);
  EXPECT_EQ(checkinvalidchar("ab.c", 0), 1);
  EXPECT_EQ(checkinvalidchar("a@b", 1), 0);
  EXPECT_EQ(checkinvalidchar("a@b", 2), 1);
  CHECKINVALIDCHAR = 0;
  EXPECT_EQ(checkinvalidchar("a<b", 0), 1);
  EXPECT_EQ(checkinvalidchar("a@b", 1), 0);  // modes 1 and 2 do not depend on the key
  CHECKINVALIDCHAR = saved;

  const struct {
    char c;
    int valid;
  } cls[] = {{'a', 1}, {'Z', 1}, {'5', 1}, {'-', 1}, {'_', 1}, {'.', 1}, {static_cast<char>(0x80), 1},
             {static_cast<char>(0xff), 1}, {' ', 0}, {'=', 0}, {'+', 0}, {'/', 0}, {'"', 0}, {'\0', 0}};
  for (const auto &c : cls) {
    EXPECT_EQ(IsValideChar(c.c), c.valid) << static_cast<int>(static_cast<unsigned char>(c.c));
  }
}

TEST(CharacterUtilities, BoundariesAndLineEnds) {
  // The line must start with "--" and the boundary; what follows is ignored. In the line '=', a
  // blank, CR or LF matches whatever boundary character stands at its place, so "a-b" fits
  // "--a=b". The end of the line matches nothing, and an empty or null boundary never matches.
  const struct {
    const char *boundary;
    const char *line;
    int want;
  } cases[] = {
      {"abc", "--abc--", 1}, {"a-b", "--a=b", 1},  {"abc", "-abc", 0},    {"abc", "--abd", 0},
      {"abc", "--abcdef", 1}, {"abc", "--ab", 0},  {"", "--", 0},         {nullptr, "--abc", 0},
      {"abc", nullptr, 0},    {"abc", "--a c", 1}, {"abc", "--a\r\n", 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CheckBoundary(c.boundary, c.line), c.want) << (c.line ? c.line : "null");
  }
  // A heap line that ends exactly where the boundary still goes on: the sanitizer catches an
  // over-read here.
  char *shortline = static_cast<char *>(std::malloc(5));
  std::memcpy(shortline, "--ab", 5);
  EXPECT_EQ(CheckBoundary("abcdef", shortline), 0);
  std::free(shortline);

  char out[8];
  // Characters such as '=' become '-', which is why CheckBoundary must accept the raw '=' in a
  // line. Eight bytes hold seven characters and the terminator.
  EXPECT_STREQ(MakeSafeBoundary("a=b c/d", out, sizeof out), "a-b-c-d");
  EXPECT_STREQ(MakeSafeBoundary("abcdefghij", out, sizeof out), "abcdefg");

  // The first character is never cut, so "\r\n" shrinks to "\r" and "\n" stays.
  const struct {
    const char *in;
    const char *want;
  } crlf[] = {{"\r\n", "\r"}, {"\n", "\n"}, {"ab\r\n\r\n", "ab"}, {"ab", "ab"}, {"", ""}};
  for (const auto &c : crlf) {
    char buf[16];
    std::strcpy(buf, c.in);
    EXPECT_STREQ(CutCRLF(buf), c.want);
  }
  char addr[] = "user@example.com";
  EXPECT_STREQ(GetDomain(addr), "example.com");
  // Without an '@' the result is null, not an empty string, so callers must test it.
  EXPECT_EQ(GetDomain(static_cast<const char *>("nouser")), nullptr);
  EXPECT_EQ(GetDomain(static_cast<const char *>(nullptr)), nullptr);
}

#pragma pack(push, 1)
// Packing puts key at the unaligned offset 3 and tag at 7. The sort calls pass offsets and lengths
// as plain numbers, so moving a field means changing them too.
struct SortRec {
  char name[3];
  int32_t key;  // little-endian on this platform, as the records on disk
  char tag;
};
#pragma pack(pop)
static_assert(sizeof(SortRec) == 8, "packed test record");

std::string Tags(const SortRec *r, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += r[i].tag;
  }
  return s;
}

TEST(RecordSort, IntegerAndByteKeysBothDirections) {
  SortRec recs[5] = {{"cc", 3, 'a'}, {"aa", 1, 'b'}, {"bb", 2, 'c'}, {"zz", -7, 'd'}, {"ab", 100, 'e'}};
  SortRec work[5];
  std::memcpy(work, recs, sizeof recs);
  // The arguments are the first and last index, both included, then the records, their size, the
  // direction, and the key's offset and length. 'u' puts the largest key first: 100, 3, 2, 1, -7
  // gives "eacbd". 'd' is the ascending order.
  SortUDQ(0, 4, work, sizeof(SortRec), 'u', 3, 4);
  EXPECT_EQ(Tags(work, 5), "eacbd");
  SortUDQ(0, 4, work, sizeof(SortRec), 'd', 3, 4);
  EXPECT_EQ(Tags(work, 5), "dbcae");
  // A two-byte key at offset 0 sorts by name: aa, ab, bb, cc, zz.
  SortUDQ(0, 4, work, sizeof(SortRec), 'd', 0, 2);
  EXPECT_EQ(Tags(work, 5), "becad");
  // Only the given range moves; a range of one record stays as it is.
  std::memcpy(work, recs, sizeof recs);
  SortUDQ(1, 3, work, sizeof(SortRec), 'd', 3, 4);
  EXPECT_EQ(Tags(work, 5), "adbce");
  SortUDQ(2, 2, work, sizeof(SortRec), 'u', 3, 4);
  EXPECT_EQ(Tags(work, 5), "adbce");
  // Byte keys compare as unsigned bytes: a Korean lead byte sorts after ASCII.
  SortRec bytes[2] = {{"\xb0\xa1", 0, 'k'}, {"zz", 0, 'z'}};
  SortUDQ(0, 1, bytes, sizeof(SortRec), 'd', 0, 2);
  EXPECT_EQ(Tags(bytes, 2), "zk");
  // A large array of equal and sorted keys stays shallow and ends sorted.
  std::vector<SortRec> many(5000);
  // Only seven different keys occur, so each repeats over 700 times, a hard case for a quicksort
  // that splits equal keys badly.
  for (size_t i = 0; i < many.size(); ++i) {
    many[i] = SortRec{"xx", static_cast<int32_t>(i % 7), 't'};
  }
  SortUDQ(0, static_cast<int32_t>(many.size()) - 1, many.data(), sizeof(SortRec), 'd', 3, 4);
  for (size_t i = 1; i < many.size(); ++i) {
    ASSERT_LE(many[i - 1].key, many[i].key);
  }
}

// ---- files ----

class FileWrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart. The name must stay lower case, because safefopen
    // lowers the path it is given.
    dir_ = "/tmp/kelv_wrappers_" + std::to_string(getpid()) + "/";
    mkdir(dir_.c_str(), 0700);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(FileWrappers, OpenLowerCasesTheCallersPathAndIsUnbuffered) {
  std::string mixed = dir_ + "Mixed.TXT";
  // safefopen writes the lowered name back into the caller's buffer, so it needs a writable copy.
  std::vector<char> path(mixed.begin(), mixed.end());
  path.push_back('\0');
  FILE *f = safefopen(path.data(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(path.data()), dir_ + "mixed.txt");
  EXPECT_EQ(simplefwrite(f, "hello", 5), 5u);
  // Visible to another reader before the stream is closed.
  EXPECT_EQ(simplefsize((dir_ + "mixed.txt").c_str()), 5u);
  EXPECT_EQ(safefsize((dir_ + "mixed.txt").c_str()), 5);
  EXPECT_EQ(safefclose(f), 0);
  EXPECT_EQ(simplefopen(mixed.c_str(), "rb"), nullptr);  // case kept: no such file

  f = simplefopen((dir_ + "mixed.txt").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[8];
  EXPECT_STREQ(safefgets(buf, 3, f), "he");
  EXPECT_EQ(safefgetc(f), 'l');
  EXPECT_EQ(safefseek(f, 0, SEEK_END), 0);
  EXPECT_EQ(safeftell(f), 5);
  // Seeking to the end does not set the end-of-file flag; a read has to fail first, so this call
  // must come before safefeof.
  EXPECT_EQ(safefgetc(f), -1);
  EXPECT_NE(safefeof(f), 0);
  EXPECT_EQ(safefgets(buf, 0, f), nullptr);
  safefclose(f);
}

TEST(FileWrappersNull, NeutralResults) {
  char buf[4];
  EXPECT_EQ(safefopen(nullptr, "r"), nullptr);
  EXPECT_EQ(simplefopen(nullptr, "r"), nullptr);
  EXPECT_EQ(safefclose(nullptr), -1);
  EXPECT_EQ(safefread(buf, 1, 4, nullptr), 0u);
  EXPECT_EQ(safefwrite(buf, 1, 4, nullptr), 0u);
  EXPECT_EQ(simplefread(nullptr, buf, 4), 0u);
  EXPECT_EQ(safefgets(buf, 4, nullptr), nullptr);
  EXPECT_EQ(safefputs("a", nullptr), 0);
  EXPECT_EQ(safefgetc(nullptr), -1);
  EXPECT_EQ(safefputc('a', nullptr), 0);
  // -1 counts as true, so a loop that reads until end of file also stops on a null stream.
  EXPECT_EQ(safefeof(nullptr), -1);
  EXPECT_EQ(safeftell(nullptr), -1);
  EXPECT_EQ(safefseek(nullptr, 0, SEEK_SET), -1);
  EXPECT_EQ(safefsize(nullptr), 0);
  // A missing file has size 0, just like an empty one; the size alone does not show whether it
  // exists.
  EXPECT_EQ(safefsize("/nonexistent/kelv/file"), 0);
  EXPECT_EQ(simplefsize(nullptr), 0u);
  EXPECT_EQ(simplefsize("/nonexistent/kelv/file"), 0u);
}

// ---- allocators ----

int g_failures_left;
int g_pauses;
// Fails as often as g_failures_left says, then allocates normally, so a test picks the attempt
// that succeeds.
void *FlakyAlloc(size_t n) {
  if (g_failures_left > 0) {
    --g_failures_left;
    return nullptr;
  }
  return std::malloc(n);
}
// Never succeeds, which forces SafeRealloc onto its path of allocating a new block and copying.
void *FailingResize(void *, size_t) { return nullptr; }
// Counts the pauses instead of sleeping, and checks the length asked for.
void CountPause(uint32_t usec) {
  EXPECT_EQ(usec, kAllocRetryPauseUsec);
  ++g_pauses;
}

class Allocators : public FileWrappers {
 protected:
  // The base class must run first, since it creates dir_. The hooks are saved before they are
  // replaced, and logs is made because the log path is relative to the working directory.
  void SetUp() override {
    FileWrappers::SetUp();
    saved_ = g_alloc_hooks;
    g_alloc_hooks.alloc = FlakyAlloc;
    g_alloc_hooks.resize = FailingResize;
    g_alloc_hooks.pause = CountPause;
    g_pauses = 0;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    mkdir((dir_ + "logs").c_str(), 0700);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  // The process leaves the temporary folder before the base class deletes it.
  void TearDown() override {
    g_alloc_hooks = saved_;
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
    FileWrappers::TearDown();
  }
  // Returns the text of the log file named after today's local date. A missing file gives an empty
  // string, so it reads the same as a log without entries.
  std::string ErrorLog() {
    const time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    char path[64];
    std::snprintf(path, sizeof path, "logs/%04d%02d%02d%s", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, LOGFNe);
    FILE *f = std::fopen(path, "rb");
    std::string text;
    if (f != nullptr) {
      char buf[512];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
      }
      std::fclose(f);
    }
    return text;
  }
  AllocHooks saved_;
  std::string cwd_;
};

TEST_F(Allocators, MallocRetriesFiveTimesThenLogs) {
  // Four failures leave the fifth and last attempt to succeed, with a pause after each failure.
  // Five failures also make four pauses, because none follows the last attempt.
  g_failures_left = 4;
  void *p = SafeMalloc(16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(g_pauses, 4);
  std::free(p);
  EXPECT_EQ(ErrorLog().find("System: Memory allocation fault."), std::string::npos);

  g_pauses = 0;
  g_failures_left = 5;
  EXPECT_EQ(SafeMalloc(16), nullptr);
  EXPECT_EQ(g_pauses, 4);
  EXPECT_NE(ErrorLog().find("System: Memory allocation fault.\n"), std::string::npos);
}

TEST_F(Allocators, ReallocFallsBackAndKeepsTheOldBlockOnFailure) {
  char *old = static_cast<char *>(std::malloc(4));
  std::memcpy(old, "abc", 4);
  g_failures_left = 2;
  // The old size tells the fallback how many bytes to copy. The three pauses are one after the
  // failed resize and two after failed allocations; on success the old pointer must not be used
  // again.
  char *p = static_cast<char *>(SafeRealloc(old, 4, 64));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(g_pauses, 3);
  EXPECT_STREQ(p, "abc");

  g_pauses = 0;
  g_failures_left = 5;
  EXPECT_EQ(SafeRealloc(p, 64, 128), nullptr);
  // One pause after the resize and four between the five allocation attempts. The caller still
  // owns the old block and frees it.
  EXPECT_EQ(g_pauses, 5);
  EXPECT_STREQ(p, "abc");  // still allocated and unchanged
  std::free(p);
  EXPECT_NE(ErrorLog().find("System: Memory allocation fault.\n"), std::string::npos);
}

}  // namespace

TEST(Descriptors, WriteAllFdWritesEveryByteOrReportsFailure) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Within the pipe buffer, so that no reader is needed.
  const std::string data(3000, 'x');
  EXPECT_EQ(WriteAllFd(p[1], data.data(), data.size()), 1);
  // Null is accepted only with length 0.
  EXPECT_EQ(WriteAllFd(p[1], nullptr, 0), 1);
  EXPECT_EQ(WriteAllFd(p[1], nullptr, 5), 0);
  close(p[1]);
  // The buffer is larger than the data, so bytes written twice would show in the count.
  std::string got(4000, '\0');
  const ssize_t n = read(p[0], &got[0], got.size());
  close(p[0]);
  EXPECT_EQ(n, 3000);
  EXPECT_EQ(WriteAllFd(p[1], "abc", 3), 0) << "a closed descriptor";
}

// Removals and folders of the hot paths look first: an absent file or an existing folder is no
// error, a file is removed, a folder is never removed as if it were one.
TEST(FolderAndRemovalWrappers, LookFirstAndNeverRemoveAFolder) {
  // mkdtemp replaces the X characters in place, so this must be an array and not a pointer to a
  // literal.
  char tmpl[] = "/tmp/kelv_wrap_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string dir = tmpl;
  const std::string file = dir + "/f", sub = dir + "/sub";
  EXPECT_EQ(0, RemoveIfPresent(file.c_str()));
  FILE *f = std::fopen(file.c_str(), "w");
  ASSERT_NE(nullptr, f);
  std::fclose(f);
  EXPECT_EQ(0, RemoveIfPresent(file.c_str()));
  EXPECT_NE(0, access(file.c_str(), F_OK));
  MakeFolderIfMissing(sub.c_str(), 0700);
  MakeFolderIfMissing(sub.c_str(), 0700);
  struct stat st;
  ASSERT_EQ(0, stat(sub.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(-1, RemoveIfPresent(sub.c_str()));
  // This succeeds only if the refused removal left the folder there.
  EXPECT_EQ(0, rmdir(sub.c_str()));
  EXPECT_EQ(0, rmdir(dir.c_str()));
}
