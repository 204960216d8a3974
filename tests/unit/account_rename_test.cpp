// Moves of a rename and of a mail storage change: the plan finds every path of the old ID and
// refuses a taken new path; a move that fails midway puts every earlier move back; a mail copy
// that fails leaves the old folder whole and no copy behind.
#include "account_rename.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

void Touch(const std::string &path, const std::string &text = "x") {
  std::ofstream(path, std::ios::binary) << text;
}

// lstat looks at the name itself, so a link counts as present whatever it points to.
bool Exists(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A missing file reads as an empty string. The checks below therefore compare with text that is
// not empty.
std::string Read(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The assertion returns from this helper alone; a caller carries on after a failure.
void Mk(const std::string &path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }

// bob with a data folder, a login copy, a user backup, a web folder, a member file, a mail
// storage outside the data folder and a mail stack.
void MakeBob() {
  for (const char *d : {"data", "data/userd", "data/user", "data/backup", "data/backup/user", "data/backup/userd",
                        "data/group", "data/group/sales", "backup", "backup/user", "backup/userd", "webdir", "store",
                        "stack", "data/userd/bob", "data/backup/userd/bob", "backup/userd/bob", "webdir/bob",
                        "store/bob", "store/bob/eml", "stack/bob"}) {
    Mk(d);
  }
  Touch("data/user/bob");
  Touch("data/userd/bob/100.sec", "profile");
  // The two .dat files hold base folders with a final slash, and the ID is put behind them:
  // "./store/" and bob give ./store/bob.
  Touch("data/userd/bob/mailstorage.dat", "./store/");
  Touch("data/userd/bob/mailstack.dat", "./stack/");
  // Names the group whose folder holds a member file called after the ID, here
  // data/group/sales/bob, which has to move along.
  Touch("data/userd/bob/group.dat", "sales/");
  Touch("data/group/sales/bob", "sales/");
  Touch("data/backup/user/bob");
  Touch("backup/user/bob");
  Touch("store/bob/eml/0000000001.eml", "mail one");
  Touch("webdir/bob/page.html");
}

// The order is that of the plan, because the tests compare by index and name the failing step by
// it. data/user/bob is left out: the caller moves it itself, after all of these.
const char *const kOld[] = {"store/bob", "stack/bob", "data/userd/bob", "data/backup/user/bob",
                            "data/backup/userd/bob", "backup/user/bob", "backup/userd/bob", "webdir/bob",
                            "data/group/sales/bob"};
// Entry i is the new path of entry i in kOld.
const char *const kNew[] = {"store/carol", "stack/carol", "data/userd/carol", "data/backup/user/carol",
                            "data/backup/userd/carol", "backup/user/carol", "backup/userd/carol", "webdir/carol",
                            "data/group/sales/carol"};

int g_moves_left = 0;
// Lets g_moves_left moves through, refuses the next one and then works again, because the counter
// has gone below zero. With 2, the first two calls move, the third returns 0, and later calls can
// move files back.
int FailingMove(const std::string &from, const std::string &to) {
  if (g_moves_left-- == 0) {
    return 0;
  }
  return MoveNoReplace(from, to);
}

TEST(AccountRename, PlanFindsEveryPathAndRefusesATakenOne) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  MakeBob();
  const RenameBases b = ReadRenameBases("bob", 1, "./webdir/");
  EXPECT_EQ(b.storage, "./store/");
  EXPECT_EQ(b.stack, "./stack/");
  EXPECT_EQ(b.group, "sales/");
  std::vector<PathMove> moves;
  std::string conflict;
  ASSERT_EQ(PlanAccountRename("bob", "carol", b, &moves, &conflict), 1);
  // Stops the test on a wrong count, since the loop below uses the index on two arrays of nine
  // entries.
  ASSERT_EQ(moves.size(), 9u);
  for (size_t i = 0; i < moves.size(); ++i) {
    EXPECT_EQ(moves[i].from, std::string("./") + kOld[i]);
    EXPECT_EQ(moves[i].to, std::string("./") + kNew[i]);
  }
  // An empty folder of the new ID is a conflict too: nothing is merged or replaced.
  Mk("webdir/carol");
  EXPECT_EQ(PlanAccountRename("bob", "carol", b, &moves, &conflict), 0);
  EXPECT_EQ(conflict, "./webdir/carol");
  // The move refuses a taken target by itself as well, so a folder that appears after planning is
  // not replaced either.
  EXPECT_EQ(MoveNoReplace("./webdir/bob", "./webdir/carol"), 0);
  EXPECT_TRUE(Exists("webdir/bob/page.html"));
}

TEST(AccountRename, AFailureAtAnyStepPutsEverythingBack) {
  // Fails each of the nine steps once. Every pass builds bob anew in its own scratch folder, so a
  // poor rollback can't affect the next pass.
  for (int failat = 0; failat < 9; ++failat) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    MakeBob();
    std::vector<PathMove> moves;
    std::string conflict;
    ASSERT_EQ(PlanAccountRename("bob", "carol", ReadRenameBases("bob", 1, "./webdir/"), &moves, &conflict), 1);
    g_moves_left = failat;
    std::string failed;
    EXPECT_EQ(RunMoves(moves, &failed, FailingMove), 0) << failat;
    EXPECT_EQ(failed, std::string("./") + kOld[failat]);
    // Checks all nine pairs, not just the moved ones. At failat 4, four moves have to be undone
    // and the last four must not have started.
    for (int i = 0; i < 9; ++i) {
      EXPECT_TRUE(Exists(kOld[i])) << kOld[i] << " after a failure at " << failat;
      EXPECT_FALSE(Exists(kNew[i])) << kNew[i] << " after a failure at " << failat;
    }
    EXPECT_EQ(Read("store/bob/eml/0000000001.eml"), "mail one");
  }
  ScratchDir dir;
  MakeBob();
  std::vector<PathMove> moves;
  std::string conflict, failed;
  ASSERT_EQ(PlanAccountRename("bob", "carol", ReadRenameBases("bob", 1, "./webdir/"), &moves, &conflict), 1);
  ASSERT_EQ(RunMoves(moves, &failed), 1);
  EXPECT_EQ(Read("store/carol/eml/0000000001.eml"), "mail one");
  EXPECT_EQ(Read("data/group/sales/carol"), "sales/");
  EXPECT_TRUE(Exists("data/user/bob")) << "the account file is the caller's last step";
}

int g_copies_left = 0;
// Counts like FailingMove: g_copies_left copies succeed, the next returns 0, and calls after that
// copy again.
int FailingCopy(const char *from, const char *to) {
  if (g_copies_left-- == 0) {
    return 0;
  }
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return 1;
}

TEST(AccountRename, MailFolderCopyIsWholeOrLeavesNothing) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  Mk("old");
  Mk("old/sub");
  Mk("new");
  Touch("old/0000000001.eml", "one");
  Touch("old/0000000002.eml", "two");
  Touch("old/kelv2_eml_ver.txt", "v");
  MailMoveResult r;
  // With two copies allowed the third file fails. The expected name shows that files are taken in
  // name order, with the version file after the numbered mails.
  g_copies_left = 2;
  EXPECT_EQ(CopyMailFolder("old/", "new/", &r, FailingCopy), 0);
  EXPECT_EQ(r.failed, "kelv2_eml_ver.txt");
  // Three files are counted; the folder old/sub is not among them.
  EXPECT_EQ(r.found, 3);
  EXPECT_FALSE(Exists("new/0000000001.eml"));
  EXPECT_FALSE(Exists("new/0000000002.eml"));
  EXPECT_EQ(Read("old/0000000002.eml"), "two");
  // A name taken in the new folder is a failure too, never overwritten.
  Touch("new/0000000002.eml", "other");
  EXPECT_EQ(CopyMailFolder("old/", "new/", &r), 0);
  EXPECT_EQ(Read("new/0000000002.eml"), "other");
  // 0000000001.eml was copied before the taken name was met, so its copy has to be removed again,
  // while the foreign 0000000002.eml stays.
  EXPECT_FALSE(Exists("new/0000000001.eml"));
  ASSERT_EQ(::unlink("new/0000000002.eml"), 0);
  ASSERT_EQ(CopyMailFolder("old/", "new/", &r), 1);
  // The same result object went through two failed runs, so exactly three entries show that
  // nothing from them is left in the list.
  EXPECT_EQ(r.copied.size(), 3u);
  // Runs only after a whole copy, because from here on the new folder holds the sole copy of the
  // mails.
  RemoveMovedOriginals("old/", r);
  EXPECT_EQ(Read("new/0000000001.eml"), "one");
  EXPECT_FALSE(Exists("old/0000000001.eml"));
  EXPECT_TRUE(Exists("old/sub")) << "a folder that is not empty stays";
}

}  // namespace
