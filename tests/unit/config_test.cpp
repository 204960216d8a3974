/*
 * Checks the way of the startup configuration from text to the program's globals. Lines are split
 * by gettoken into name and value and kept in a CONFIGCLASS store, whose getters return the value
 * or the caller's default. ApplyStartupKeys then moves a store into the globals, where clamps and
 * fixed values apply. Those globals are shared by the whole process, so tests that apply a store
 * use the Config fixture, which applies an empty store afterwards; the others work on local
 * stores.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config.h"

namespace {

// Loads text into a fresh store through a real stream.
void LoadText(CONFIGCLASS &store, const std::string &text) {
  FILE *f = std::tmpfile();
  // A failed ASSERT leaves this function but not the calling test, which then goes on with the
  // store as it was.
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  // Besides going back to the start, this is the step C requires between writing a stream and
  // reading it.
  std::rewind(f);
  store.LoadStream(f);
  std::fclose(f);
}

// Every test that moves the globals puts the defaults back.
class Config : public ::testing::Test {
 protected:
  void TearDown() override {
    // Static, so that it outlives the test in case text globals point into the store they were
    // applied from.
    static CONFIGCLASS empty;
    ApplyStartupKeys(empty);
  }
};

// A value opened by a quote runs to the closing quote, or to the line end when there is none, and
// loses its quotes. A quote inside a token protects the blank but stays: a"b c"d. A missing token
// is an empty string, not null.
TEST(GetToken, QuotingAndLineEnds) {
  const struct {
    const char *line;
    const char *first;
    const char *second;
  } cases[] = {
      {"NAME value", "NAME", "value"},
      {"  \tNAME\t value  rest", "NAME", "value"},
      {"TEMPDIR \"/var/mail temp/\"", "TEMPDIR", "/var/mail temp/"},
      {"K a\"b c\"d e", "K", "a\"b c\"d"},
      {"K \"\"", "K", ""},
      {"K \"", "K", ""},
      {"K v\r\n", "K", "v"},
      {"K \"v w\r\n", "K", "v w"},
      {"K", "K", ""},
      {"", "", ""},
  };
  for (const auto &c : cases) {
    char buf[128];
    std::strcpy(buf, c.line);
    // The position is carried from call to call, so the second call goes on where the first
    // stopped.
    int32_t at = 0;
    EXPECT_STREQ(gettoken(buf, &at), c.first) << c.line;
    EXPECT_STREQ(gettoken(buf, &at), c.second) << c.line;
  }
}

TEST(ConfigStore, FileSyntax) {
  CONFIGCLASS store;
  LoadText(store,
           "TEMPDIR \"/var/mail temp/\"\n"
           "; SMTPPORT 1\n"
           "# POP3PORT 2\n"
           "/IMAPPORT 3\n"
           " HTTPPORT 4\n"
           "\tAUTHPORT 5\n"
           "\n"
           "\r\n"
           "NOVALUE\n"
           "smtpport 2525 trailing words\n"
           "SMTPPORT 25\n"
           "RELAYPORT 12abc\n"
           "SENDPORT -40\n"
           "UPDATEPORT abc\n"
           "IMAPPORT 99999999999\n");
  EXPECT_STREQ(store.GetStr("TEMPDIR", "x"), "/var/mail temp/");
  // The lines opened by ;, #, / or a blank set nothing, so -9, a value absent from the text, comes
  // back.
  EXPECT_EQ(store.GetInt("POP3PORT", -9), -9);
  EXPECT_EQ(store.GetInt("HTTPPORT", -9), -9);
  EXPECT_EQ(store.GetInt("AUTHPORT", -9), -9);
  EXPECT_STREQ(store.GetStr("NOVALUE", "dflt"), "dflt");
  EXPECT_EQ(store.GetInt("SMTPPORT", 0), 2525);  // first occurrence wins, names ignore case
  EXPECT_EQ(store.GetInt("RelayPort", 0), 12);
  EXPECT_EQ(store.GetInt("SENDPORT", 0), -40);
  // A key that is present but has no digits counts as 0; the default 7 is for absent keys.
  EXPECT_EQ(store.GetInt("UPDATEPORT", 7), 0);
  EXPECT_EQ(store.GetInt("IMAPPORT", 0), INT32_MAX);
  EXPECT_EQ(store.GetStr(nullptr, "d"), std::string("d"));
}

TEST(ConfigStore, LongLinesAreReadInPieces) {
  // 300 characters: the first piece holds 127, the next starts with "PIECE2 ok" and forms a pair.
  std::string line = "FIRST " + std::string(121, 'a');
  ASSERT_EQ(line.size(), 127u);
  // The 9 characters and 118 blanks fill the second piece to 127 again. The remaining 46 letters z
  // are a name without a value, so they form no pair, and AFTER starts on a line of its own.
  line += "PIECE2 ok" + std::string(118, ' ');
  line += std::string(300 - line.size(), 'z');
  CONFIGCLASS store;
  LoadText(store, line + "\nAFTER 1\n");
  EXPECT_EQ(std::strlen(store.GetStr("FIRST", "")), 121u);
  EXPECT_STREQ(store.GetStr("PIECE2", ""), "ok");
  EXPECT_EQ(store.GetInt("AFTER", 0), 1);
}

TEST(ConfigStore, FullStoreIgnoresTheRest) {
  // Each pair "Knnnnn " + 60 characters takes 6 + 1 + 60 + 1 = 68 bytes.
  std::string text;
  const int lines = 300;
  for (int i = 0; i < lines; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "K%05d", i);
    text += std::string(name) + " " + std::string(60, 'v') + "\n";
  }
  CONFIGCLASS store;
  LoadText(store, text);
  // 239 pairs use 16,252 bytes, still below the limit: the 240th is taken, the 241st is not.
  EXPECT_STRNE(store.GetStr("K00239", "none"), "none");
  EXPECT_STREQ(store.GetStr("K00240", "none"), "none");
  EXPECT_STREQ(store.GetStr("K00299", "none"), "none");

  // Pairs of 127 bytes reach the limit exactly after 128 of them.
  std::string big;
  for (int i = 0; i < 200; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "B%05d", i);
    // Name 6, end 1, value 119 and end 1 make 127 bytes; 128 such pairs are 16,256, the limit.
    big += std::string(name) + " " + std::string(126 - 7, 'w') + "\n";
  }
  CONFIGCLASS full;
  LoadText(full, big);
  EXPECT_STREQ(full.GetStr("B00127", "none"), std::string(119, 'w').c_str());
  EXPECT_STREQ(full.GetStr("B00128", "none"), "none");
}

TEST(ConfigStore, MissingFileLeavesTheStoreEmpty) {
  CONFIGCLASS store;
  LoadText(store, "SMTPPORT 26\n");
  // A failed load also drops what the store held: 26 gives way to the caller's default 25.
  store.Load("/nonexistent/kelv.cfg");
  EXPECT_EQ(store.GetInt("SMTPPORT", 25), 25);
}

// MAXINDEX is cut to a multiple of 8, so 1003 becomes 1000, and 5 becomes 0, which like a negative
// value yields 2000000000. DNSPORT and STACKCLASS keep their values whatever the text says. A
// MIDMAXUSER of 0 gives 1000, not the lowest value allowed.
TEST_F(Config, StartupRulesAndClamps) {
  const struct {
    const char *text;
    const int32_t *global;
    int32_t want;
  } cases[] = {
      {"MAXINDEX 1003\n", &MAXINDEX, 1000},
      {"MAXINDEX 5\n", &MAXINDEX, 2000000000},
      {"MAXINDEX 8\n", &MAXINDEX, 8},
      {"MAXINDEX 2000000001\n", &MAXINDEX, 2000000000},
      {"MAXINDEX -16\n", &MAXINDEX, 2000000000},
      {"DNSPORT 5353\n", &DNSPORT, 53},
      {"MIDMAXUSER 0\n", &MIDMAXUSER, 1000},
      {"MIDMAXUSER 1\n", &MIDMAXUSER, 1},
      {"MIDMAXUSER 1001\n", &MIDMAXUSER, 1000},
      {"MIDMAXCAPA 1000001\n", &MIDMAXCAPA, 1000000},
      {"MIDMAXCAPA 5000\n", &MIDMAXCAPA, 5000},
      {"MAXACCMAIL 0\n", &MAXACCMAIL, 1000000},
      {"MAXACCMAIL 200\n", &MAXACCMAIL, 200},
      {"STACKCLASS 3\n", &STACKCLASS, 0},
      {"SMTPPORT 12abc\n", &SMTPPORT, 12},
      {"SMTPPORT x\n", &SMTPPORT, 0},
      {"", &SMTPPORT, 25},
      {"", &MIDMAXUSER, 1000},
  };
  for (const auto &c : cases) {
    static CONFIGCLASS store;
    // Emptied for each case, so that no key of an earlier one can count.
    store = CONFIGCLASS();
    LoadText(store, c.text);
    ApplyStartupKeys(store);
    EXPECT_EQ(*c.global, c.want) << c.text;
  }
}

TEST_F(Config, TextKeysLanguageAndDefaults) {
  static CONFIGCLASS store;
  LoadText(store, "language en\nlogfne err.log\n");
  ApplyStartupKeys(store);
  EXPECT_STREQ(LANGUAGE, "en");
  // SPECLANGUAGE tells whether a language was given: 1 here, 0 after the empty store below.
  EXPECT_EQ(SPECLANGUAGE, 1);
  EXPECT_STREQ(LOGFNe, "err.log");
  EXPECT_STREQ(LOGFNw, "webmail.log");
  EXPECT_STREQ(RFC822FN, "rfc822.txt");
  static CONFIGCLASS empty;
  ApplyStartupKeys(empty);
  EXPECT_STREQ(LANGUAGE, "");
  EXPECT_EQ(SPECLANGUAGE, 0);
  EXPECT_STREQ(TEMPDIR, "./temp/");
  EXPECT_STREQ(USERPHOTOTAG, "width=54 height=72 border=0 hspace=4 align=left");
}

// The shipped configuration names every key with its default value.
TEST_F(Config, TemplateFileHoldsEveryKeyWithItsDefault) {
  const std::string path = std::string(KELV_SOURCE_DIR) + "/home/data/kelv.cfg";
  static CONFIGCLASS store;
  store.Load(path.c_str());
  FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
  }
  std::fclose(f);
  // The macros turn the lines of config_keys.def into rows of this table, so a key added there is
  // checked here without further work.
  const struct {
    const char *name;
    const char *text_default;
    int32_t int_default;
    bool is_text;
  } keys[] = {
#define KELV_KEY_TEXT(name, def) {#name, def, 0, true},
#define KELV_KEY_INT(name, def) {#name, nullptr, def, false},
#define KELV_KEY_CLAMP(name, def, lo, hi) {#name, nullptr, def, false},
#include "config_keys.def"
  };
  for (const auto &k : keys) {
    // The search wants the name in its exact case at the start of a line, followed by a blank; a
    // commented key would not do.
    EXPECT_NE(text.find("\n" + std::string(k.name) + " "), std::string::npos) << k.name;
    if (k.is_text) {
      EXPECT_STREQ(store.GetStr(k.name, ""), k.text_default) << k.name;
    } else {
      // The odd default keeps a missing key from passing for one with its right value.
      EXPECT_EQ(store.GetInt(k.name, -12345), k.int_default) << k.name;
    }
  }
}

}  // namespace

namespace {

TEST(StartupConfig, UnknownKeysAreNamedOnceAndSettingsFieldsTold) {
  CONFIGCLASS store;
  LoadText(store, "SMTPPORT 2525\nBlockOutlaw 0\nblockoutlaw 1\nNoSuchKey 5\ndnscheckwait 3\n");
  std::vector<int> settings;
  const std::vector<std::string> names = UnknownStartupKeys(store, &settings);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "BlockOutlaw");
  EXPECT_EQ(names[1], "NoSuchKey");
  // The numbers run parallel to the names: 1 marks BlockOutlaw as a settings field, 0 marks
  // NoSuchKey as none.
  EXPECT_EQ(settings, (std::vector<int>{1, 0}));
}

}  // namespace
