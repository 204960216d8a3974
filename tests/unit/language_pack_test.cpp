#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "config.h"
#include "language_pack.h"

namespace {

void LoadText(const std::string &text) {
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  LoadLanguagePackStream(f);
  std::fclose(f);
}

TEST(LanguagePack, LineRules) {
  LoadText(
      "012 \n"
      "13 skipped\n"
      "013 thirteen\n"
      "  7 seven\n"
      "\t08 tab comment\n"
      ";009 comment\n"
      "#010 comment\n"
      "011 first\n"
      "011 second  \t\r\n"
      "014\n"
      "-01 negative\n"
      "999 last number\n"
      "020 \xc7\xd1\xb1\xdb text\n"
      "015");
  const struct {
    int32_t num;
    const char *want;
  } cases[] = {
      {12, ""},          {13, "thirteen"}, {7, "seven"},        {8, "Unknown"},
      {9, "Unknown"},    {10, "Unknown"},  {11, "second"},      {14, "Unknown"},
      {15, "Unknown"},   {999, "last number"}, {20, "\xc7\xd1\xb1\xdb text"},
      {-1, "Unknown"},   {1000, "Unknown"}, {0, "Unknown"},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(LPS(c.num), c.want) << c.num;
  }
}

TEST(LanguagePack, LongLinesAndFullStore) {
  // A 300-character line is read as 255 characters and the rest, which forms a line of its own.
  std::string text = "030 " + std::string(251, 'x') + "031 rest of the line\n";
  LoadText(text);
  EXPECT_EQ(std::strlen(LPS(30)), 251u);
  EXPECT_STREQ(LPS(31), "rest of the line");

  // Texts of 250 bytes fill the store after 261 lines; later lines keep the earlier texts.
  text = "299 early\n";
  for (int i = 0; i < 300; ++i) {
    char head[8];
    std::snprintf(head, sizeof head, "%03d ", i);
    text += head + std::string(250, static_cast<char>('A' + i % 26)) + "\n";
  }
  LoadText(text);
  EXPECT_EQ(std::string(LPS(260)), std::string(250, static_cast<char>('A' + 260 % 26)));
  EXPECT_STREQ(LPS(261), "Unknown");
  EXPECT_STREQ(LPS(299), "early");

  // A new load replaces everything; a missing file leaves every text "Unknown".
  LoadLanguagePack("/nonexistent/languagepack.txt");
  EXPECT_STREQ(LPS(299), "Unknown");
  EXPECT_STREQ(LPS(260), "Unknown");
}

// The conversions (%d, %s) of a text, in order: callers pass the same arguments in both languages.
std::string Conversions(const char *t) {
  std::string out;
  for (const char *p = std::strchr(t, '%'); p != nullptr; p = std::strchr(p + 2, '%')) {
    if (p[1] == '\0') {
      break;
    }
    out += p[1];
  }
  return out;
}

// A noun after a count agrees with the count filled last; braces before any count, and names put in,
// are left as they are.
TEST(LanguagePack, CountsAgreeWithTheirNouns) {
  const struct {
    const char *text;
    const char *name;
    long n[2];
    int count;
    const char *want;
  } kCases[] = {
      {"%d {file was|files were} deleted.", "", {1, 0}, 1, "1 file was deleted."},
      {"%d {file was|files were} deleted.", "", {0, 0}, 1, "0 files were deleted."},
      {"%d {file was|files were} deleted.", "", {12, 0}, 1, "12 files were deleted."},
      {"Delete the %d checked {account|accounts}? %d virtual {address is|addresses are} deleted too.", "", {1, 3}, 2,
       "Delete the 1 checked account? 3 virtual addresses are deleted too."},
      {"Delete the %d checked {account|accounts}? %d virtual {address is|addresses are} deleted too.", "", {2, 1}, 2,
       "Delete the 2 checked accounts? 1 virtual address is deleted too."},
      {"{one|many} before %d", "", {1, 0}, 1, "{one|many} before 1"},
      {"%s: %d {a|b}", "{x|y}", {2, 0}, 1, "{x|y}: 2 b"},
      {"%d {unclosed|", "", {1, 0}, 1, "1 {unclosed|"},
  };
  for (const auto &c : kCases) {
    EXPECT_EQ(FillLpsText(c.text, c.name, c.n, c.count), c.want) << c.text;
  }
}

TEST(LanguagePack, ShippedPacksAgree) {
  const std::string home = std::string(KELV_SOURCE_DIR) + "/home/";
  std::string korean[1000];
  LoadLanguagePack((home + "languagepack.txt").c_str());
  int defined = 0;
  for (int i = 0; i < 1000; ++i) {
    korean[i] = LPS(i);
    defined += korean[i] != "Unknown";
  }
  EXPECT_GT(defined, 50);
  EXPECT_STREQ(LPS(1), "EUC-KR");
  LoadLanguagePack((home + "languagepacken.txt").c_str());
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(korean[i] == "Unknown", std::string(LPS(i)) == "Unknown") << i;
    EXPECT_EQ(Conversions(korean[i].c_str()), Conversions(LPS(i))) << i;
  }
  for (int n : {9, 11, 12, 13, 20, 25, 162, 170, 171, 181, 182, 210, 211, 212, 341, 342, 343, 800, 801, 802, 803,
                900, 901, 915, 923}) {
    EXPECT_STRNE(LPS(n), "Unknown") << n;
  }
}

}  // namespace

namespace {

TEST(LanguagePack, StartupPackFollowsLanguage) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((std::string(KELV_SOURCE_DIR) + "/home").c_str()), 0);
  const char *saved = LANGUAGE;
  LANGUAGE = "en";
  LoadStartupLanguagePack();
  EXPECT_STREQ(LPS(9), "Back");
  LANGUAGE = "";
  LoadStartupLanguagePack();
  EXPECT_STRNE(LPS(9), "Back");
  EXPECT_STRNE(LPS(9), "Unknown");
  LANGUAGE = "/../en";  // not a name part: the default pack
  LoadStartupLanguagePack();
  EXPECT_STRNE(LPS(9), "Back");
  EXPECT_STRNE(LPS(9), "Unknown");
  LANGUAGE = saved;
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
