// One-time form values in a folder of their own: only drawn values for their owner are taken, a
// repeat is told from another submission by what it posted, a group keeps at most its cap, and
// claims older than a day go with their emptied group.
#include "form_once.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

namespace {

class FormOnceTest : public ::testing::Test {
 public:
  static size_t Files(const char *folder);

 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    char dir[] = "/tmp/kelv-once-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    ASSERT_EQ(chdir(dir), 0);
    ASSERT_EQ(mkdir("data", 0700), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(cwd_), 0);
    ASSERT_EQ(std::system(("rm -rf " + dir_).c_str()), 0);
  }
  static bool Exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
  }
  char cwd_[4096] = {};
  std::string dir_;
};

TEST_F(FormOnceTest, OnlyValuesDrawnForTheOwnerAreTaken) {
  const std::string v = NewFormOnce("s:ann:key1");
  ASSERT_EQ(v.size(), 32u);
  EXPECT_TRUE(FormOnceDrawnFor(v, "s:ann:key1"));
  std::string flipped = v;
  flipped[31] = flipped[31] == '0' ? '1' : '0';
  std::string random_flipped = v;
  random_flipped[0] = random_flipped[0] == '0' ? '1' : '0';
  std::string upper = v;
  for (char &c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  for (const auto &[value, owner] : {std::pair<std::string, std::string>{v, "s:dan:key1"}, {v, "s:ann:key2"},
                                     {v, "a:127.0.0.1"}, {flipped, "s:ann:key1"}, {random_flipped, "s:ann:key1"},
                                     {v.substr(0, 31), "s:ann:key1"}, {v + "0", "s:ann:key1"}, {"", "s:ann:key1"}}) {
    EXPECT_FALSE(FormOnceDrawnFor(value, owner)) << value << " " << owner;
    long result = 0;
    std::string saved;
    FormOnce once(value, owner, "g", 10, "posted");
    EXPECT_EQ(once.Take(&result, &saved), FormOnce::Claim::kRefused);
  }
  if (v != upper) {
    EXPECT_FALSE(FormOnceDrawnFor(upper, "s:ann:key1"));
  }
  // Nothing a refused value brings is written.
  EXPECT_FALSE(Exists("session"));
}

TEST_F(FormOnceTest, ARepeatIsTheSameSubmission) {
  const std::string v = NewFormOnce("s:ann:key1");
  long result = 0;
  std::string saved;
  FormOnce first(v, "s:ann:key1", "uann", 10, "fields-1");
  ASSERT_EQ(first.Take(&result, &saved), FormOnce::Claim::kFirst);
  first.Keep(7, "Sent.");
  FormOnce again(v, "s:ann:key1", "uann", 10, "fields-1");
  ASSERT_EQ(again.Take(&result, &saved), FormOnce::Claim::kRepeat);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(saved, "Sent.");
  FormOnce other(v, "s:ann:key1", "uann", 10, "fields-2");
  EXPECT_EQ(other.Take(&result, &saved), FormOnce::Claim::kRefused);
  // A failed first submission gives the value back, to corrected fields too.
  const std::string w = NewFormOnce("s:ann:key1");
  FormOnce failed(w, "s:ann:key1", "uann", 10, "fields-3");
  ASSERT_EQ(failed.Take(&result, &saved), FormOnce::Claim::kFirst);
  failed.Keep(0, "");
  FormOnce corrected(w, "s:ann:key1", "uann", 10, "fields-4");
  EXPECT_EQ(corrected.Take(&result, &saved), FormOnce::Claim::kFirst);
}

size_t FormOnceTest::Files(const char *folder) {
  size_t n = 0;
  if (DIR *d = opendir(folder)) {
    while (const struct dirent *e = readdir(d)) {
      n += e->d_name[0] != '.' ? 1 : 0;
    }
    closedir(d);
  }
  return n;
}

// Old claims are looked for once per process every few minutes: the walk is watched in a fresh
// process of its own.
void ClaimEightAfterAnOldGroup() {
  const bool planted = system("mkdir -p session/once/aold && touch session/once/aold/x session/once/aold/y") == 0;
  const time_t old = std::time(nullptr) - 2 * 24 * 3600;
  const struct utimbuf times {old, old};
  bool ok = planted && utime("session/once/aold/x", &times) == 0 && utime("session/once/aold/y", &times) == 0;
  long result = 0;
  std::string saved;
  for (int i = 0; i < 8 && ok; ++i) {
    FormOnce once(NewFormOnce("a:10.0.0.1"), "a:10.0.0.1", "a0a000001", 5, "posted");
    ok = once.Take(&result, &saved) == FormOnce::Claim::kFirst;
    once.Keep(1, "");
  }
  struct stat st {};
  ok = ok && stat("session/once/aold", &st) != 0;
  std::exit(ok && FormOnceTest::Files("session/once/a0a000001") == 5 ? 0 : 1);
}

TEST_F(FormOnceTest, AGroupKeepsItsCapAndOldClaimsGo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ClaimEightAfterAnOldGroup(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
