// Removal of a stored mailbox mail: which bodies stay, what always goes, the queued-copy rule,
// and the release of the mail index at FREE (a stand-in control service answers).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "cgi.h"
#include "defs.h"
#include "fake_control.h"
#include "rootsession.h"
#include "user_store.h"
#include "scratch_dir.h"

namespace {

TEST(MailDeletion, WhichBodiesStay) {
  struct Case {
    int32_t category;
    int32_t settings;  // KEEPEML for the web, KEEPEMLPOP3 for POP3, set in both
    int32_t user;      // the user's flag, set in both
    bool keep;
  } cases[] = {
      {DELETE_BY_WEB, 0, 1, false}, {DELETE_BY_WEB, 1, 0, true},   {DELETE_BY_WEB, 2, 0, false},
      {DELETE_BY_WEB, 2, 1, true},  {DELETE_BY_POP3, 0, 1, false}, {DELETE_BY_POP3, 1, 0, true},
      {DELETE_BY_POP3, 2, 0, false}, {DELETE_BY_POP3, 2, 1, true}, {DELETE_BY_ADMIN, 1, 1, false},
      {DELETE_BY_ADMIN, 2, 1, false},
  };
  for (const Case &c : cases) {
    // Setting 0 drops the body whatever the user chose, 1 keeps it, and 2 leaves it to the user's
    // flag. For an administrator the body goes even with 1 or 2.
    EXPECT_EQ(c.keep, KeepMailBody(c.category, c.settings, c.settings, c.user, c.user))
        << c.category << "/" << c.settings << "/" << c.user;
  }
  // Each category reads only its own switch.
  EXPECT_FALSE(KeepMailBody(DELETE_BY_WEB, 0, 1, 0, 1));
  // In each pair the first value belongs to the web and the second to POP3. The table sets both
  // alike and could not notice a mix-up; here, reading the wrong one would turn the answer to
  // true.
  EXPECT_FALSE(KeepMailBody(DELETE_BY_POP3, 1, 0, 1, 0));
}

// A failed stat counts as absent, whatever the reason.
bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Replaces an existing file but does not make folders, so the folder has to be there first. Binary
// mode keeps CR LF as written.
void Touch(const std::string &path, const std::string &text = "x") { std::ofstream(path, std::ios::binary) << text; }

class MailDeletionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    for (const char *d : {"data", "data/head", "data/head/000000", "data/send", "data/send/000000", "data/userd",
                          "data/userd/kim", "data/userd/kim/eml", "data/userd/kim/temp", "logs"}) {
      ASSERT_EQ(0, mkdir(d, 0700)) << d;
    }
    // The settings are global, so they are copied here and put back in TearDown; a changed value
    // would otherwise leak into later tests.
    saved_ = rootsession;
    c_ = std::make_unique<CGI>();
    c_->session = &profile_;
  }
  void TearDown() override {
    // The fixture owns profile_, so the borrowed pointer is taken back before c_ is destroyed.
    c_->session = nullptr;
    rootsession = saved_;
  }
  // Lays out the four files of mail 42: body, head and two cache files. The body and head names
  // pad the index to ten digits, the cache names do not. Call it again after a deletion to restore
  // what was removed.
  void MakeMail() {
    Touch("data/userd/kim/eml/0000000042.eml");
    Touch("data/head/000000/0000000042.pre");
    Touch("data/userd/kim/temp/42.xed");
    Touch("data/userd/kim/temp/42.rcv");
  }

  ScratchDir scratch_;  // the working folder of each test
  ROOTSESSION saved_{};
  SECTION100 profile_{};
  std::unique_ptr<CGI> c_;
  FakeControl control_;
};

TEST_F(MailDeletionFiles, KeptBodyStillLosesHeadCacheAndIndex) {
  rootsession.KEEPEMLPOP3 = 2;
  // The server's 2 hands the choice to this flag, and 1 keeps the body.
  profile_.KEEPEMLPOP3 = 1;
  MakeMail();
  c_->RealDeleteMail(DELETE_BY_POP3, 42, "kim", 1, 1700000000);
  EXPECT_TRUE(Exists("data/userd/kim/eml/0000000042.eml"));
  EXPECT_FALSE(Exists("data/head/000000/0000000042.pre"));
  EXPECT_FALSE(Exists("data/userd/kim/temp/42.xed"));
  EXPECT_FALSE(Exists("data/userd/kim/temp/42.rcv"));
  auto reqs = control_.Requests();
  // One deletion releases the index exactly once, even though the body stays.
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ(7, reqs[0].port_offset);
  EXPECT_EQ(42, reqs[0].index);

  // The same mail deleted by an administrator loses its body too.
  MakeMail();
  c_->RealDeleteMail(DELETE_BY_ADMIN, 42, "kim", 1, 1700000000);
  EXPECT_FALSE(Exists("data/userd/kim/eml/0000000042.eml"));
  EXPECT_FALSE(Exists("data/head/000000/0000000042.pre"));
}

TEST_F(MailDeletionFiles, QueuedCopyLosesOnlyItsOwnHead) {
  // The first line of the head is the mail's time, which the deletion compares with the time it is
  // given.
  Touch("data/send/000000/0000000043.pre", "1700000000\r\nsender@x\r\n");
  Touch("data/send/000000/0000000043.eml");
  c_->RealDeleteMail(DELETE_BY_WEB, 43, "kim", -3, 1600000000);  // another mail under that index
  EXPECT_TRUE(Exists("data/send/000000/0000000043.pre"));
  // Now the time matches, so the head goes, but the queued body stays for the queue's run.
  c_->RealDeleteMail(DELETE_BY_WEB, 43, "kim", -3, 1700000000);
  EXPECT_FALSE(Exists("data/send/000000/0000000043.pre"));
  EXPECT_TRUE(Exists("data/send/000000/0000000043.eml"));
  EXPECT_TRUE(control_.Requests().empty()) << "the queue's run frees the index";
  // An unusable account name removes nothing.
  MakeMail();
  // As part of a path this name leads back to kim's own folder, so it is the name itself that must
  // be refused.
  c_->RealDeleteMail(DELETE_BY_WEB, 42, "../userd/kim", 1, 0);
  EXPECT_TRUE(Exists("data/head/000000/0000000042.pre"));
}

}  // namespace

namespace {

// A file that cannot be opened reads as an empty string.
std::string Read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(MailDeletionFiles, SharedBodyGoesWithItsLastRecipient) {
  ASSERT_EQ(0, mkdir("data/mail", 0700));
  ASSERT_EQ(0, mkdir("data/mail/000000", 0700));
  // After the time and the sender come the recipients, one to a line up to the empty line. KIM is
  // in capitals to show that the account name is matched without regard to case.
  Touch("data/head/000000/0000000050.pre", "1700000000\r\nfrom@x\r\nKIM@a.test\r\nlee@a.test\r\n\r\n[SubjAhi\r\n");
  Touch("data/mail/000000/0000000050.eml");
  c_->DeleteEML("kim", 50, 1600000000);  // another mail: nothing changes
  EXPECT_EQ("1700000000\r\nfrom@x\r\nKIM@a.test\r\nlee@a.test\r\n\r\n[SubjAhi\r\n",
            Read("data/head/000000/0000000050.pre"));
  c_->DeleteEML("kim", 50, 1700000000);
  // A deleted recipient is marked by overwriting the first letter with "*", so the file keeps its
  // length. The body stays, as lee's line is still unmarked.
  EXPECT_EQ("1700000000\r\nfrom@x\r\n*IM@a.test\r\nlee@a.test\r\n\r\n[SubjAhi\r\n",
            Read("data/head/000000/0000000050.pre"));
  EXPECT_TRUE(Exists("data/mail/000000/0000000050.eml"));
  c_->DeleteEML("lee", 50, 1700000000);
  // With lee gone no unmarked recipient is left, and the shared body is removed.
  EXPECT_FALSE(Exists("data/mail/000000/0000000050.eml"));
}

TEST_F(MailDeletionFiles, MirrorOfTheLoadedIndexAndBack) {
  // Two entries, and 700 as the highest number given out so far in the index.
  c_->userdata.section800head = SECTIONHEAD{2, 700};
  // Zeroed memory, so the fields not set below are 0.
  c_->userdata.section800 = static_cast<SECTION800 *>(std::calloc(3, sizeof(SECTION800)));
  c_->userdata.section800[0].fnsector = 9;
  c_->userdata.section800[0].RecvTime = 200;
  c_->userdata.section800[0].Directory = 2;
  c_->userdata.section800[1].fnsector = 8;
  c_->userdata.section800[1].RecvTime = 100;
  EXPECT_EQ(2, c_->MakeMailList("kim", 0));
  // The first call returned the number of entries written; a mirror that already exists is refused
  // with -1.
  EXPECT_EQ(-1, c_->MakeMailList("kim", 0));
  EXPECT_EQ("700", Read("data/userd/kim/800/800.max"));
  SECTION800 one{};
  // Entries are looked up by fnsector, and the other fields come back with them.
  ASSERT_EQ(1, c_->TakeMailListFile("kim", 9, &one));
  EXPECT_EQ(2, one.Directory);
  c_->DelMailListFile("kim", 9);
  EXPECT_EQ(0, c_->TakeMailListFile("kim", 9, &one));
  one.fnsector = 10;
  one.RecvTime = 50;
  // Adds a third mail to the mirror alone, reusing the record read above with a new number and
  // time.
  c_->MakeMailListFile("kim", &one);
  // Reads the mirror back over the loaded index: 9 was deleted and 10 added, so two entries
  // remain.
  ASSERT_EQ(2, c_->TakeMailList("kim", 0));
  EXPECT_EQ(2, c_->userdata.section800head.AtomNum);
  EXPECT_EQ(700, c_->userdata.section800head.MaxAtomNum);
  // Mail 10 with time 50 comes before mail 8 with time 100, whatever the order in which they were
  // written.
  EXPECT_EQ(10, c_->userdata.section800[0].fnsector);  // oldest first
  EXPECT_EQ(8, c_->userdata.section800[1].fnsector);
  EXPECT_EQ(-1, c_->TakeMailList("nobody", 0));
  c_->FreeUserData();
}

}  // namespace
