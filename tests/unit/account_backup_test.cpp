#include "account_backup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "scratch_dir.h"

namespace {

uint32_t g_paused = 0;
void CountPause(uint32_t attempt) {
  (void)attempt;
  g_paused += 1;
}

std::string ReadStream(FILE *f) {
  std::string s;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    s.append(buf, n);
  }
  std::fclose(f);
  return s;
}

class AccountBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    for (const char *f : {"./data/backup/user/", "./data/backup/userd/", "./backup/user/", "./backup/userd/",
                          "./data/user/", "./data/userd/"}) {
      ScratchDir::Folders(f);
    }
    // An account with a current 100.sec, an empty 200.sec, other files and a subfolder.
    ScratchDir::Write("./data/user/kim", "account");
    ScratchDir::Write("./data/userd/kim/000.sec", "head");
    ScratchDir::Write("./data/userd/kim/100.sec", std::string(1600, 'p'));
    ScratchDir::Write("./data/userd/kim/200.sec", "");
    ScratchDir::Write("./data/userd/kim/300.sec", "filters");
    ScratchDir::Write("./data/userd/kim/mailstorage.dat", "./disk2/");
    ScratchDir::Write("./data/userd/kim/eml/0000000001.eml", "mail");
    ScratchDir::Write("./data/backup/userd/kim/200.sec", "earlier");
    saved_ = g_backup_hooks;
    g_backup_hooks.pause = CountPause;
    g_paused = 0;
  }
  void TearDown() override { g_backup_hooks = saved_; }

  ScratchDir dir_;
  BackupHooks saved_{};
};

}  // namespace

TEST_F(AccountBackup, LoginCopyTakesOnlyCompleteRecordsAndNeverEmptyFiles) {
  MakeTempAcc("kim", ACC_LOGIN_COPY);
  EXPECT_EQ(ScratchDir::Read("./data/backup/user/kim"), "account");
  EXPECT_EQ(ScratchDir::Read("./data/backup/userd/kim/000.sec"), "head");
  EXPECT_EQ(ScratchDir::Read("./data/backup/userd/kim/100.sec"), std::string(1600, 'p'));
  EXPECT_EQ(ScratchDir::Read("./data/backup/userd/kim/200.sec"), "earlier");
  EXPECT_EQ(ScratchDir::Read("./data/backup/userd/kim/300.sec"), "filters");
  EXPECT_FALSE(ScratchDir::Exists("./data/backup/userd/kim/mailstorage.dat"));

  // An older, shorter 100.sec does not replace the good copy, by section or as a whole ...
  ScratchDir::Write("./data/userd/kim/100.sec", std::string(1472, 'o'));
  MakeTempAcc("kim", 1);
  MakeTempAcc("kim", ACC_LOGIN_COPY);
  EXPECT_EQ(ScratchDir::Read("./data/backup/userd/kim/100.sec"), std::string(1600, 'p'));
  // ... but goes into the user backup, which has no such rule.
  MakeTempAcc("kim", ACC_USER_BACKUP);
  EXPECT_EQ(ScratchDir::Read("./backup/userd/kim/100.sec"), std::string(1472, 'o'));
  EXPECT_EQ(ScratchDir::Read("./backup/userd/kim/mailstorage.dat"), "./disk2/");
  EXPECT_EQ(ScratchDir::Read("./backup/user/kim"), "account");
  EXPECT_FALSE(ScratchDir::Exists("./backup/userd/kim/200.sec"));
  EXPECT_FALSE(ScratchDir::Exists("./backup/userd/kim/eml"));

  // One section at a time follows the same rules.
  ScratchDir::Write("./data/userd/kim/300.sec", "newer filters");
  MakeTempAcc("kim", 3);
  EXPECT_EQ(ScratchDir::Read("./data/backup/userd/kim/300.sec"), "newer filters");
}

TEST_F(AccountBackup, RestoresPutBackOnlyWhatACopyExistsFor) {
  MakeTempAcc("kim", ACC_LOGIN_COPY);
  MakeTempAcc("kim", ACC_USER_BACKUP);
  ScratchDir::Write("./data/user/kim", "damaged");
  ScratchDir::Write("./data/userd/kim/000.sec", "damaged");
  ScratchDir::Write("./data/userd/kim/300.sec", "damaged");

  // The account file alone from the login copy.
  TakeTempAcc("kim", ACC_LOGIN_COPY);
  EXPECT_EQ(ScratchDir::Read("./data/user/kim"), "account");
  EXPECT_EQ(ScratchDir::Read("./data/userd/kim/000.sec"), "damaged");
  // One section from the login copy.
  TakeTempAcc("kim", 0);
  EXPECT_EQ(ScratchDir::Read("./data/userd/kim/000.sec"), "head");
  EXPECT_EQ(ScratchDir::Read("./data/userd/kim/300.sec"), "damaged");
  // Everything from the user backup.
  ScratchDir::Write("./data/user/kim", "damaged");
  TakeTempAcc("kim", ACC_USER_BACKUP);
  EXPECT_EQ(ScratchDir::Read("./data/user/kim"), "account");
  EXPECT_EQ(ScratchDir::Read("./data/userd/kim/300.sec"), "filters");

  // No copy: nothing changes and no folder appears.
  TakeTempAcc("lee", 3);
  TakeTempAcc("lee", ACC_LOGIN_COPY);
  EXPECT_FALSE(ScratchDir::Exists("./data/userd/lee"));
  EXPECT_FALSE(ScratchDir::Exists("./data/user/lee"));
  ScratchDir::Write("./data/userd/kim/400.sec", "kept");
  TakeTempAcc("kim", 4);
  EXPECT_EQ(ScratchDir::Read("./data/userd/kim/400.sec"), "kept");
}

TEST_F(AccountBackup, SectionOpenerRestoresTheHeadAtOnceAndRetriesOthers) {
  MakeTempAcc("kim", ACC_LOGIN_COPY);
  ASSERT_EQ(std::remove("./data/userd/kim/000.sec"), 0);
  FILE *f = SafeOpenFiled("kim", 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadStream(f), "head");
  EXPECT_EQ(g_paused, 0U);

  EXPECT_EQ(SafeOpenFiled("kim", 5), nullptr);
  EXPECT_EQ(g_paused, 2U);

  g_paused = 0;
  f = SafeOpenFiled("kim", 3);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadStream(f), "filters");
  EXPECT_EQ(g_paused, 0U);

  ASSERT_EQ(std::remove("./data/user/kim"), 0);
  f = SafeOpenFile("kim");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadStream(f), "account");
  EXPECT_EQ(g_paused, 1U);
}

TEST_F(AccountBackup, NamesThatCouldLeaveTheAccountFoldersAreIgnored) {
  ScratchDir::Write("./data/secret", "x");
  MakeTempAcc("../secret", ACC_USER_BACKUP);
  MakeTempAcc("", ACC_LOGIN_COPY);
  TakeTempAcc("../../x", ACC_USER_BACKUP);
  EXPECT_FALSE(ScratchDir::Exists("./backup/secret"));
  EXPECT_EQ(SafeOpenFiled("../kim", 0), nullptr);
  EXPECT_EQ(SafeOpenFiled(nullptr, 0), nullptr);
  EXPECT_EQ(g_paused, 0U);
}

namespace {

struct stat StatOf(const char *path) {
  struct stat st {};
  EXPECT_EQ(lstat(path, &st), 0) << path;
  return st;
}

// Dates a file's modification time `seconds` back, as if it had been written that long ago.
void AgeFile(const char *path, int seconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = time(nullptr) - seconds;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
}

}  // namespace

TEST_F(AccountBackup, LoginCopyIsRewrittenOnlyWhenTheAccountChanged) {
  constexpr const char *kCopy = "./data/backup/userd/kim/300.sec";
  MakeTempAcc("kim", ACC_LOGIN_COPY);
  const ino_t first = StatOf(kCopy).st_ino;

  // Nothing changed since the copy: the copy is left as it is.
  MakeTempAcc("kim", ACC_LOGIN_COPY);
  EXPECT_EQ(StatOf(kCopy).st_ino, first);

  // Changed to other bytes of the same size after the copy was made: noticed and copied.
  ScratchDir::Write("./data/userd/kim/300.sec", "FILTERS");
  AgeFile(kCopy, 100);
  MakeTempAcc("kim", ACC_LOGIN_COPY);
  EXPECT_EQ(ScratchDir::Read(kCopy), "FILTERS");
  EXPECT_EQ(ScratchDir::Read("./data/backup/user/kim"), "account");

  // Rewritten with the same bytes: the copy stays, dated now, so the next login needs no compare.
  const ino_t second = StatOf(kCopy).st_ino;
  ScratchDir::Write("./data/userd/kim/300.sec", "FILTERS");
  AgeFile(kCopy, 100);
  MakeTempAcc("kim", ACC_LOGIN_COPY);
  EXPECT_EQ(StatOf(kCopy).st_ino, second);
  EXPECT_GE(StatOf(kCopy).st_mtime, StatOf("./data/userd/kim/300.sec").st_ctime);

  // A copy of another size is replaced whatever its date; an empty source never replaces it.
  ScratchDir::Write(kCopy, "short");
  AgeFile(kCopy, -100);
  ScratchDir::Write("./data/userd/kim/100.sec", std::string(1600, 'q'));
  MakeTempAcc("kim", ACC_LOGIN_COPY);
  EXPECT_EQ(ScratchDir::Read(kCopy), "FILTERS");
  EXPECT_EQ(ScratchDir::Read("./data/backup/userd/kim/100.sec"), std::string(1600, 'q'));
  ScratchDir::Write("./data/userd/kim/300.sec", "");
  MakeTempAcc("kim", ACC_LOGIN_COPY);
  EXPECT_EQ(ScratchDir::Read(kCopy), "FILTERS");
}

TEST_F(AccountBackup, SessionTokenFilesStayOutOfTheUserBackup) {
  ScratchDir::Write("./data/userd/kim/web.ses", "token formkey 127.0.0.1");
  ScratchDir::Write("./data/userd/kim/mobile.ses", "token formkey");
  // A copy an earlier backup left behind goes too.
  ScratchDir::Write("./backup/userd/kim/web.ses", "old token");
  MakeTempAcc("kim", ACC_USER_BACKUP);
  EXPECT_FALSE(ScratchDir::Exists("./backup/userd/kim/web.ses"));
  EXPECT_FALSE(ScratchDir::Exists("./backup/userd/kim/mobile.ses"));
  EXPECT_EQ(ScratchDir::Read("./backup/userd/kim/300.sec"), "filters");

  // A restore never puts a token back.
  ScratchDir::Write("./backup/userd/kim/web.ses", "old token");
  ScratchDir::Write("./data/userd/kim/web.ses", "current");
  TakeTempAcc("kim", ACC_USER_BACKUP);
  EXPECT_EQ(ScratchDir::Read("./data/userd/kim/web.ses"), "current");
}
