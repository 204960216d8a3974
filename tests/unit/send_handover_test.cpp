// The hand-over of a composed outgoing mail to the send queue: exact copies under the same index,
// the staged pair gone only after the queue entry is whole, kept on every failure; what is not
// handed over (stored copies, mass mails) stays where it is.
#include "compose_fixture.h"

#include "config.h"
#include "send_handover.h"

using namespace compose_test;

namespace {

// Adds the queue folders to ComposeTest and puts back the three settings that the tests change, so
// that one test's values do not reach the next.
class SendHandover : public ComposeTest {
 protected:
  void SetUp() override {
    ComposeTest::SetUp();
    Folders("data/send/");  // made at start with the rest of the tree
    Folders("data/list/");
    saved_stack = EMLSTACK;
    saved_check = RELAYCHECK;
    saved_mailing = RELAYMAILING;
  }
  void TearDown() override {
    EMLSTACK = saved_stack;
    RELAYCHECK = saved_check;
    RELAYMAILING = saved_mailing;
    ComposeTest::TearDown();
  }
  // An outgoing mail written by the writer; its staged head and body.
  SMTPMAILDATA Staged() {
    SMTPMAILDATA m = Mail("bob@peer.test", MAILTYPE_OUTGOING);
    // The writer has to hand out index 100, because the tests use fixed file names made of that
    // number padded to ten digits.
    EXPECT_EQ(Create(&m), 100);
    pre = Read("temp/send/0000000100.pre");
    eml = Read("temp/send/0000000100.eml");
    // Two empty texts would let the later comparisons hold with nothing staged.
    EXPECT_FALSE(pre.empty());
    EXPECT_FALSE(eml.empty());
    return m;
  }
  // Compares with the bytes held in pre and eml, so a test must fill them before the hand-over,
  // through Staged or by itself.
  bool StagedKept() { return Read("temp/send/0000000100.pre") == pre && Read("temp/send/0000000100.eml") == eml; }

  std::string pre, eml;
  int32_t saved_stack = 0, saved_check = 0, saved_mailing = 0;
};

TEST_F(SendHandover, OutgoingMailMovesIntoTheSendQueueUnderItsIndex) {
  SMTPMAILDATA m = Staged();
  cgi()->MakeRealSendFile(&m);
  EXPECT_EQ(Read("data/send/000000/0000000100.pre"), pre);
  EXPECT_EQ(Read("data/send/000000/0000000100.eml"), eml);
  EXPECT_EQ(List("temp/send/"), std::vector<std::string>{});
  EXPECT_EQ(List("data/send/000000/"), (std::vector<std::string>{"0000000100.eml", "0000000100.pre"}));
  EXPECT_TRUE(given_back.empty());  // the staged index stays the queue index
}

TEST_F(SendHandover, WhatIsNotAnOutgoingMailIsLeftAlone) {
  SMTPMAILDATA m = Staged();
  SMTPMAILDATA copy = m;
  // Both changed copies come from a mail that would otherwise be handed over, so the one field set
  // here, and the sector of -1 below, is what turns the mail away.
  copy.MailType = MAILTYPE_COPY;
  cgi()->MakeRealSendFile(&copy);
  SMTPMAILDATA none = m;
  none.FnSector = -1;
  cgi()->MakeRealSendFile(&none);
  cgi()->MakeRealSendFile(nullptr);
  EXPECT_TRUE(StagedKept());
  EXPECT_FALSE(Exists("data/send/000000/0000000100.eml"));
}

// With LISTSEND at 4, four receivers stay whole and five are split, while RelayMailing splits even
// a single one. RELAYCHECK turns both off, but with RELAYMAILING set as well five receivers are
// split again.
TEST_F(SendHandover, MassMailRule) {
  rootsession.LISTSEND = 4;
  const struct {
    int32_t qty, relay, check, mailing;
    bool split;
  } cases[] = {
      {4, 0, 0, 0, false}, {5, 0, 0, 0, true},  {1, 1, 0, 0, true},
      {5, 0, 1, 0, false}, {1, 1, 1, 0, false}, {5, 0, 1, 1, true},
  };
  for (const auto &c : cases) {
    SMTPMAILDATA m{};
    m.ReceiverQty = c.qty;
    m.RelayMailing = c.relay;
    RELAYCHECK = c.check;
    RELAYMAILING = c.mailing;
    EXPECT_EQ(ComposedMailIsSplit(m), c.split) << c.qty << " " << c.relay << " " << c.check << " " << c.mailing;
  }
}

TEST_F(SendHandover, AMassMailIsSplitIntoListPartsWithItsPartList) {
  rootsession.LISTSEND = 1;
  rootsession.PARSEND = 4;
  SMTPMAILDATA m = Mail("bob@peer.test;carl@peer.test", MAILTYPE_OUTGOING);
  m.CheckSector = 77;
  ASSERT_EQ(Create(&m), 100);
  const std::string head = Read("temp/send/0000000100.pre");
  const std::string body = Read("temp/send/0000000100.eml");
  const size_t bob = head.find("bob@peer.test");
  const size_t carl = head.find("carl@peer.test");
  ASSERT_TRUE(bob != std::string::npos && carl != std::string::npos) << head;
  // bob is the place of the address and the mark stands one character before it, so the head lines
  // end at bob - 1.
  const std::string lines = head.substr(0, bob - 1);  // the seven head lines
  cgi()->MakeRealSendFile(&m);
  // Two receivers, four parts asked: the split ends at the part that takes the last one.
  EXPECT_EQ(Read("data/list/000000/0000000101.pre"), lines + head.substr(bob - 1, carl - bob));
  // The first part runs from bob's mark up to carl's, which is carl - bob characters, and this one
  // takes the rest. Both repeat the head lines and the whole body.
  EXPECT_EQ(Read("data/list/000000/0000000102.pre"), lines + head.substr(carl - 1));
  EXPECT_EQ(Read("data/list/000000/0000000101.eml"), body);
  EXPECT_EQ(Read("data/list/000000/0000000102.eml"), body);
  EXPECT_FALSE(Exists("data/list/000000/0000000103.pre"));
  // The part list is named by CheckSector and holds the head's first line, then the index of each
  // part.
  EXPECT_EQ(Read("data/userd/ann/temp/77.lix"), lines.substr(0, lines.find("\r\n") + 2) + "0000000101\r\n0000000102\r\n");
  EXPECT_EQ(List("temp/send/"), std::vector<std::string>{});
  EXPECT_EQ(given_back, std::vector<int32_t>{100});  // the staged index is freed
}

TEST_F(SendHandover, FiveReceiversInOnePartWithBranchesOfTwo) {
  rootsession.LISTSEND = 4;
  rootsession.PARSEND = 1;
  // Kept and restored in the test itself, since TearDown does not cover this setting.
  const int32_t saved_branches = PARBRANCHQTY;
  PARBRANCHQTY = 2;
  SMTPMAILDATA m = Mail("r0@peer.test;r1@peer.test;r2@peer.test;r3@peer.test;r4@peer.test", MAILTYPE_OUTGOING);
  ASSERT_EQ(Create(&m), 100);
  const std::string head = Read("temp/send/0000000100.pre");
  cgi()->MakeRealSendFile(&m);
  PARBRANCHQTY = saved_branches;
  std::vector<std::string> receivers;
  for (int i = 0; i < 5; ++i) {
    const size_t at = head.find("r" + std::to_string(i) + "@peer.test");
    ASSERT_NE(at, std::string::npos) << head;
    // Cuts out the whole receiver line, from after the CRLF before it through its own, so mark and
    // number are included.
    const size_t start = head.rfind("\r\n", at) + 2;
    receivers.push_back(head.substr(start, head.find("\r\n", at) + 2 - start));
  }
  const std::string part = Read("data/list/000000/0000000101.pre");
  // With branches of two, r0 and r1 end the part's own head, r2 and r3 go to .01 and r4 alone to
  // .02. The branch files hold receiver lines without the head lines.
  EXPECT_EQ(part.substr(part.size() - receivers[0].size() - receivers[1].size()), receivers[0] + receivers[1]);
  EXPECT_EQ(part.find("r2@peer.test"), std::string::npos);
  EXPECT_EQ(Read("data/list/000000/0000000101.pre.01"), receivers[2] + receivers[3]);
  EXPECT_EQ(Read("data/list/000000/0000000101.pre.02"), receivers[4]);
  EXPECT_FALSE(Exists("data/list/000000/0000000101.pre.03"));
  EXPECT_EQ(Read("data/list/0000000101.branch"), "0");
  EXPECT_EQ(List("temp/send/"), std::vector<std::string>{});
}

TEST_F(SendHandover, ASplitThatCannotBeWrittenTakesItsPartsBackAndKeepsTheMail) {
  rootsession.LISTSEND = 1;
  rootsession.PARSEND = 2;
  SMTPMAILDATA m = Mail("bob@peer.test;carl@peer.test", MAILTYPE_OUTGOING);
  ASSERT_EQ(Create(&m), 100);
  pre = Read("temp/send/0000000100.pre");
  eml = Read("temp/send/0000000100.eml");
  // A plain file where the folder should be makes writing the parts fail, whatever rights the test
  // runs with.
  Write("data/list/000000", "blocker");
  cgi()->MakeRealSendFile(&m);
  EXPECT_TRUE(StagedKept());
  EXPECT_EQ(Read("data/list/000000"), "blocker");
  // A part list left behind would name parts that do not exist.
  EXPECT_FALSE(Exists("data/userd/ann/temp/0.lix"));
  ASSERT_EQ(unlink("data/list/000000"), 0);
  cgi()->MakeRealSendFile(&m);
  EXPECT_EQ(List("temp/send/"), std::vector<std::string>{});
  // Two parts, with a head and a body each.
  EXPECT_EQ(List("data/list/000000/").size(), 4u);
}

TEST_F(SendHandover, AFailedCopyKeepsTheStagedPairAndALaterCallHandsItOver) {
  SMTPMAILDATA m = Staged();
  ASSERT_EQ(rmdir("data/send/000000"), 0);  // made empty by the writer's index check
  Write("data/send/000000", "blocker");
  cgi()->MakeRealSendFile(&m);
  EXPECT_TRUE(StagedKept());
  EXPECT_EQ(Read("data/send/000000"), "blocker");
  ASSERT_EQ(unlink("data/send/000000"), 0);
  cgi()->MakeRealSendFile(&m);
  EXPECT_EQ(Read("data/send/000000/0000000100.eml"), eml);
  EXPECT_EQ(List("temp/send/"), std::vector<std::string>{});
}

TEST_F(SendHandover, AQueueEntryOfThatNumberIsNeverOverwritten) {
  SMTPMAILDATA m = Staged();
  // Just the body's name is taken, yet the head may not be added beside it either, or it would be
  // paired with another mail's body.
  Write("data/send/000000/0000000100.eml", "other mail");
  cgi()->MakeRealSendFile(&m);
  EXPECT_TRUE(StagedKept());
  EXPECT_EQ(Read("data/send/000000/0000000100.eml"), "other mail");
  EXPECT_FALSE(Exists("data/send/000000/0000000100.pre"));
}

TEST_F(SendHandover, EmlStackKeepsACopyOfTheBodyWhenAsked) {
  SMTPMAILDATA m = Staged();
  Folders("stack/userd/");
  EMLSTACK = 1;
  cgi()->MakeRealSendFile(&m);
  const std::vector<std::string> kept = List("stack/userd/ann/send/");
  ASSERT_EQ(kept.size(), 1u);
  // The first ten characters of the name are left unchecked; the staged index follows them.
  EXPECT_EQ(kept[0].substr(10), "_0000000100.eml");
  EXPECT_EQ(Read("stack/userd/ann/send/" + kept[0]), eml);
}

}  // namespace

namespace {

TEST_F(SendHandover, CleanUpHandsKeptComposedMailsOverAndLeavesOtherSpools) {
  SMTPMAILDATA m = Staged();
  Write("temp/send/0000000200.pre", "1700000000\r\nx@peer.test\r\n\r\n7 0000000000\r\n[SubjRRelayed\r\n\r\n7a@b.test\r\n");
  Write("temp/send/0000000200.eml", "relay body");
  EXPECT_EQ(HandOverKeptMail(200, 1), 0);
  EXPECT_EQ(HandOverKeptMail(300, 1), 0);  // nothing there
  // A result of 1 says that the mail is a composed one; the second argument decides whether it is
  // moved.
  EXPECT_EQ(HandOverKeptMail(100, 0), 1);  // the start keeps it
  EXPECT_TRUE(StagedKept());
  // The number alone is enough: no mail data is passed, so the hand-over has to work from what is
  // staged under it.
  EXPECT_EQ(HandOverKeptMail(100, 1), 1);
  EXPECT_EQ(Read("data/send/000000/0000000100.eml"), eml);
  EXPECT_EQ(List("temp/send/"), (std::vector<std::string>{"0000000200.eml", "0000000200.pre"}));
  (void)m;
}

}  // namespace
