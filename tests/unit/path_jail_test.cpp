// The path jail and the single-name rule of the web folders.
#include "path_jail.h"

#include <gtest/gtest.h>

#include <string>

TEST(PathJail, TreesOfTheAccount) {
  // Each root ends in '/', and that slash is part of the match. So "./webdir/bobby/" does not pass
  // for bob, nor does "./webdir/bob" without its slash.
  const std::string roots[] = {"./webdir/bob/", "./webdir/common[3]/"};
  // For refused rows `clean` and `which` are only fillers, as the loop does not compare them. The
  // row "./webdir/bob/docs/.." with fallback 1 yields the common root: a climb leads to the
  // fallback passed in, not to the tree the path began with.
  struct Case {
    const char *path;
    size_t fallback;  // index of the root a climb falls back to
    int want;
    const char *clean;
    size_t which;
  } cases[] = {
      {"./webdir/bob/", 0, 1, "./webdir/bob/", 0},
      {"./webdir/bob/docs/", 0, 1, "./webdir/bob/docs/", 0},
      {"./webdir/bob\\docs\\", 0, 1, "./webdir/bob/docs/", 0},
      {"./webdir/common[3]/docs/", 0, 1, "./webdir/common[3]/docs/", 1},
      // A climb anywhere shows the root of the tree asked for.
      {"./webdir/bob/../alice/", 0, 1, "./webdir/bob/", 0},
      {"./webdir/bob/docs/..", 1, 1, "./webdir/common[3]/", 1},
      {"../../data/", 0, 1, "./webdir/bob/", 0},
      {"./webdir/bob\\..\\..\\data\\", 0, 1, "./webdir/bob/", 0},
      // Outside both roots, another group, a different letter case, empty and "." steps.
      {"./webdir/alice/", 0, 0, nullptr, 0},
      {"./webdir/common[4]/", 0, 0, nullptr, 0},
      {"./WEBDIR/bob/", 0, 0, nullptr, 0},
      {"./webdir/bobby/", 0, 0, nullptr, 0},
      {"./webdir/bob", 0, 0, nullptr, 0},
      {"./data/root.data", 0, 0, nullptr, 0},
      {"/etc/passwd", 0, 0, nullptr, 0},
      {"./webdir/bob//x", 0, 0, nullptr, 0},
      {"./webdir/bob/./x", 0, 0, nullptr, 0},
      {"./webdir/bob/a\x01" "b", 0, 0, nullptr, 0},
      {"", 0, 0, nullptr, 0},
  };
  for (const Case &c : cases) {
    std::string clean = "untouched";
    // 9 is no valid index for two roots, so a call that fails to set it cannot pass by chance.
    size_t which = 9;
    EXPECT_EQ(JailPath(c.path, roots, 2, roots[c.fallback], &clean, &which), c.want) << c.path;
    if (c.want) {
      EXPECT_EQ(clean, c.clean) << c.path;
      EXPECT_EQ(which, c.which) << c.path;
    } else {
      // A refusal must leave the caller's string as it was.
      EXPECT_EQ(clean, "untouched") << c.path;
    }
  }
}

TEST(PathJail, OverlongPathsAreRefusedNotCut) {
  const std::string roots[] = {"./webdir/bob/"};
  std::string p = roots[0];
  // Builds a path of exactly JAIL_PATH_MAX bytes. A slash at every tenth position keeps the steps
  // short, so that only the total length is put to the test.
  while (p.size() < JAIL_PATH_MAX) {
    p += (p.size() % 10 == 9) ? '/' : 'a';
  }
  // Makes sure the path does not end in '/', so JailFolder has to add one and goes over the limit.
  p.back() = 'a';
  std::string clean;
  EXPECT_EQ(JailPath(p.c_str(), roots, 1, roots[0], &clean, nullptr), 1);
  EXPECT_EQ(JailFolder(p.c_str(), roots, 1, roots[0], &clean, nullptr), 0);  // no room for the '/'
  p += "a";
  EXPECT_EQ(JailPath(p.c_str(), roots, 1, roots[0], &clean, nullptr), 0);
  // A folder given without its closing slash gets one.
  EXPECT_EQ(JailFolder("./webdir/bob/docs", roots, 1, roots[0], &clean, nullptr), 1);
  EXPECT_EQ(clean, "./webdir/bob/docs/");
}

TEST(PathJail, SingleNames) {
  // Two rows differ in little but the slashes: the one with "//" is refused, the other passes with
  // its quotes and angle brackets. A passing name may thus still hold markup. Only "." and ".."
  // are special, so "..." passes, as do bytes above 0x7f.
  struct Case {
    const char *name;
    int want;
  } cases[] = {
      {"report.pdf", 1}, {"a'\");alert(1)//<b>.txt", 0}, {"a'\");alert(1)<b>.txt", 1}, {"\xb9\xae\xbc\xad.txt", 1},
      {"...", 1},        {".hidden", 1},                  {"", 0},                      {".", 0},
      {"..", 0},         {"a/b", 0},                      {"a\\b", 0},                  {"a\tb", 0},
      {"a\x7f", 0},      {"line\r\n", 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(IsStepName(c.name), c.want) << c.name;
  }
  // Given the length, the check sees the NUL; as a C string this would be just "a".
  EXPECT_EQ(IsStepName("a\0b", 3), 0);
  EXPECT_EQ(IsStepName(std::string(JAIL_NAME_MAX, 'x').c_str()), 1);
  EXPECT_EQ(IsStepName(std::string(JAIL_NAME_MAX + 1, 'x').c_str()), 0);
  EXPECT_EQ(IsStepName(nullptr), 0);
}
