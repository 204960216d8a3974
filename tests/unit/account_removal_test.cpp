// Account state and deletion: the ID rule, the stack folder's new name, the tree removal that never
// follows a link out of the account's folders, and the deletion itself against a stand-in control
// service (a refused lock removes nothing; a granted one removes every file of the account).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "account_removal.h"
#include "cgi.h"
#include "config.h"
#include "fake_control.h"
#include "rootsession.h"
#include "scratch_dir.h"
#include "user_store.h"

namespace {

// Uses lstat, so a link is reported as itself, even when its target is gone. With stat, a leftover
// link could pass for a removed one.
bool Exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void Touch(const std::string &path) { std::ofstream(path, std::ios::binary) << "x"; }

TEST(AccountRemoval, IdRule) {
  // The longest accepted ID has 31 characters. A leading dot, a slash, a space and an "@" are each
  // refused; dots, hyphens and underscores inside the ID are allowed.
  struct Case {
    const char *id;
    bool ok;
  } cases[] = {
      {"kim", true},        {"a.b-c_d", true}, {"../a", false}, {"a/b", false}, {".hidden", false},
      {"", false},          {"a b", false},    {"x@y.test", false},
      {"abcdefghijabcdefghijabcdefghij1", true},    // 31
      {"abcdefghijabcdefghijabcdefghij12", false},  // 32
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.ok, AccountIdAcceptable(c.id)) << c.id;
  }
  EXPECT_FALSE(AccountIdAcceptable(nullptr));
}

TEST(AccountRemoval, StackFolderGetsTheRegistrationStamp) {
  // The stamp is made from local time, so the zone is fixed first. The setting stays in force for
  // the rest of the test process.
  setenv("TZ", "UTC0", 1);
  tzset();
  // 1614675930 is 2021-03-02 09:05:30 UTC. The stamp goes between the folder name and its final
  // slash.
  EXPECT_EQ("./stack/userd/kim_20210302090530/", StackFolderRetired("./stack/userd/kim/", 1614675930));
  EXPECT_EQ("/big/kim_19700101000000/", StackFolderRetired("/big/kim/", 0));
  // An empty path stays empty, so no folder name is made up from the stamp alone.
  EXPECT_EQ("", StackFolderRetired("", 5));
}

// Gives each test a scratch folder with the program's directory layout. The tests also share the
// globals rootsession and g_account_lock_tries with the code under test, so both are set before a
// test and put back after it.
class AccountFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    // mkdir makes one level at a time, so each parent has to stand before its children.
    for (const char *d : {"data", "data/user", "data/userd", "data/backup", "data/backup/user", "data/backup/userd",
                          "data/head", "history", "history/receiver", "import", "import/userd", "webdir", "temp",
                          "outside", "logs"}) {
      ASSERT_EQ(0, mkdir(d, 0700)) << d;
    }
    // This file belongs to no account. The removal tests look for it afterwards to see that
    // nothing outside was touched.
    Touch("outside/keep.txt");
    saved_ = rootsession;
    std::snprintf(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME, "a.test");
    g_account_lock_tries = 1;  // one refusal is enough
  }
  void TearDown() override {
    rootsession = saved_;
    // The earlier count is not saved, so the value put back is written out here.
    g_account_lock_tries = 60;
  }

  // An account as registration leaves it, with files of every kind around it.
  void MakeAccount(const char *id) {
    ROOTSESSION rs{};
    rs.MAXMAIL = 1000;
    USERDATA ud{};
    ASSERT_EQ(1, InitNewUserData(&ud, rs, 1614675930));
    UserDirty dirty;
    // Marks every section as changed, so that the write below stores the whole new profile.
    dirty.any = dirty.all = 1;
    // Has to run before the files below are made: import/userd/<id> and the eml folder inside
    // data/userd/<id> are used further down but not created in this method.
    MakeNewAccountFolders(id, 1000, "v");
    ASSERT_EQ(1, WriteUserSections(id, 1, 1, &ud, &dirty, UserStoreEnv()));
    // The sections are released only once they have been written.
    FreeUserSections(&ud);
    const std::string u = id;
    ASSERT_EQ(0, mkdir(("data/backup/userd/" + u).c_str(), 0700));
    Touch("data/backup/userd/" + u + "/100.sec");
    Touch("data/backup/user/" + u);
    ASSERT_EQ(0, mkdir(("history/receiver/" + u).c_str(), 0700));
    Touch("history/receiver/" + u + "/r");
    Touch("import/userd/" + u + "/i.eml");
    ASSERT_EQ(0, mkdir(("webdir/" + u).c_str(), 0700));
    ASSERT_EQ(0, mkdir(("webdir/" + u + "/deep").c_str(), 0700));
    Touch("webdir/" + u + "/deep/f");
    Touch("temp/" + u + ".paste");
    ASSERT_EQ(0, symlink("../../../outside", ("data/userd/" + u + "/eml/out").c_str()));
    ASSERT_EQ(0, symlink("../outside", ("webdir/" + u + "/out").c_str()));
  }

  // The places where an account leaves files. Add a new kind of file both here and in MakeAccount,
  // or the refused-lock test will fail on a path that was not there to begin with.
  std::vector<std::string> Paths(const std::string &u) {
    return {"data/user/" + u,        "data/userd/" + u,   "data/backup/user/" + u, "data/backup/userd/" + u,
            "history/receiver/" + u, "import/userd/" + u, "webdir/" + u,           "temp/" + u + ".paste"};
  }

  ScratchDir scratch_;
  ROOTSESSION saved_{};
};

TEST_F(AccountFiles, TreeRemovalStaysInside) {
  ASSERT_EQ(0, mkdir("tree", 0700));
  ASSERT_EQ(0, mkdir("tree/sub", 0700));
  Touch("tree/sub/f");
  ASSERT_EQ(0, symlink("../outside", "tree/sub/link"));
  RemoveWholeTree("tree/");
  EXPECT_FALSE(Exists("tree"));
  EXPECT_TRUE(Exists("outside/keep.txt"));
  // A folder that is itself a link goes as a link.
  ASSERT_EQ(0, symlink("outside", "linked"));
  // A final slash makes the system resolve a link to its folder, so this form is the risky one:
  // following it would delete outside/keep.txt.
  RemoveWholeTree("linked/");
  RemoveFlatFolder("linked");
  EXPECT_FALSE(Exists("linked"));
  EXPECT_TRUE(Exists("outside/keep.txt"));
}

TEST_F(AccountFiles, RefusedLockRemovesNothing) {
  MakeAccount("kim");
  FakeControl control(0);
  auto c = std::make_unique<CGI>();
  // Posted in capitals on purpose: the recorded requests must carry "kim", so the ID is put into
  // lower case before the lock is asked for.
  char id[] = "KIM";
  EXPECT_EQ(ACCOUNT_LOCKED, c->RemoveAccount(id, 1));
  EXPECT_EQ(0, c->WorkRootUserDelete(id, -2));
  for (const std::string &p : Paths("kim")) {
    EXPECT_TRUE(Exists(p)) << p;
  }
  // State -1 does nothing at all; an unusable ID is not even asked for.
  char bad[] = "../kim";
  EXPECT_EQ(ACCOUNT_REFUSED, c->RemoveAccount(bad, 1));
  EXPECT_EQ(0, c->WorkRootUserDelete(id, -1));
  for (const FakeControl::Request &r : control.Requests()) {
    EXPECT_EQ("kim", r.id) << "only the valid ID reaches the lock table";
  }
}

TEST_F(AccountFiles, GrantedLockRemovesEveryFileButNothingOutside) {
  MakeAccount("kim");
  // A second account with the same kinds of files shows that the removal does not reach past the
  // ID it was given.
  MakeAccount("lee");
  FakeControl control(1);
  auto c = std::make_unique<CGI>();
  char id[] = "kim";
  EXPECT_EQ(1, c->WorkRootUserDelete(id, -2));
  for (const std::string &p : Paths("kim")) {
    EXPECT_FALSE(Exists(p)) << p;
  }
  for (const std::string &p : Paths("lee")) {
    EXPECT_TRUE(Exists(p)) << p;
  }
  EXPECT_TRUE(Exists("outside/keep.txt"));
  // After the deletion both the lock flag and cud are back to 0, so the object holds nothing over
  // from the removed account.
  EXPECT_EQ(0, c->userlock_flag);
  EXPECT_EQ(0, c->cud);
}

}  // namespace
