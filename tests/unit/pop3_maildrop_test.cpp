#include "pop3_maildrop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

constexpr int32_t kNow = 1700000000;
constexpr int32_t kDay = 86400;

SECTION800 Rec(int32_t fn, int32_t folder, int32_t readMail, int32_t check, int32_t recv) {
  SECTION800 r{};
  r.fnsector = fn;
  r.Directory = static_cast<int8_t>(folder);
  r.ReadMail = static_cast<int8_t>(readMail);
  r.CheckTime = check;
  r.RecvTime = recv;
  return r;
}

}  // namespace

TEST(Pop3Maildrop, SettingsOfZeroOneTwo) {
  EXPECT_EQ(SettingApplies(0, 1), 0);
  EXPECT_EQ(SettingApplies(1, 0), 1);
  EXPECT_EQ(SettingApplies(2, 0), 0);
  EXPECT_EQ(SettingApplies(2, 1), 1);
  EXPECT_EQ(SettingApplies(3, 1), 0);
}

TEST(Pop3Maildrop, AutomaticDeletionAges) {
  SECTION100 u{};
  u.AutoDeletePOP3 = 2;
  u.AutoDeleteTrash = 1;
  u.AutoDeleteSpam = 30;
  struct Case {
    const char *what;
    SECTION800 r;
    int pass;
    int due;
  };
  const Case cases[] = {
      {"read mail older than its days", Rec(1, 1, 1, kNow - 2 * kDay - 1, 5), 1, 1},
      {"read mail exactly its days old stays", Rec(1, 1, 1, kNow - 2 * kDay, 5), 1, 0},
      {"downloaded mail", Rec(1, 6, 6, kNow - 3 * kDay, 5), 1, 1},
      {"never read stays", Rec(1, 1, 0, 0, 5), 1, 0},
      {"relay-mailing copy by receive time", Rec(1, 2, 5, 0, kNow - 3 * kDay), 1, 1},
      {"sent copy never", Rec(1, 2, 2, kNow - 9 * kDay, kNow - 9 * kDay), 1, 0},
      {"negative index never", Rec(-4, 1, 1, kNow - 9 * kDay, 5), 1, 0},
      {"trash after its day", Rec(1, 3, 0, 0, kNow - kDay - 1), 2, 1},
      {"trash exactly a day old stays", Rec(1, 3, 0, 0, kNow - kDay), 2, 0},
      {"spam after thirty days", Rec(1, 5, 0, 0, kNow - 30 * kDay - 1), 2, 1},
      {"trash without receive time", Rec(1, 3, 0, 0, 0), 2, 0},
      {"inbox is not emptied by pass 2", Rec(1, 1, 1, kNow - 9 * kDay, kNow - 99 * kDay), 2, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AutoDeleteDue(c.r, c.pass, u, kPop3MaildropRules, kNow), c.due) << c.what;
  }
  // A day setting of 0, negative or above the flavour's limit switches the deletion off.
  for (int8_t days : {0, -1, 31}) {
    u.AutoDeletePOP3 = days;
    u.AutoDeleteTrash = days;
    EXPECT_EQ(AutoDeleteDue(Rec(1, 1, 1, 1, 5), 1, u, kPop3MaildropRules, kNow), 0) << int(days);
    EXPECT_EQ(AutoDeleteDue(Rec(1, 3, 0, 0, 1), 2, u, kPop3MaildropRules, kNow), 0) << int(days);
  }
  MaildropRules imap = kPop3MaildropRules;
  imap.autodelete_days_max = 7;
  imap.autodelete_relay_copies = 0;
  u.AutoDeletePOP3 = 8;
  EXPECT_EQ(AutoDeleteDue(Rec(1, 1, 1, 1, 5), 1, u, imap, kNow), 0);
  u.AutoDeletePOP3 = 7;
  EXPECT_EQ(AutoDeleteDue(Rec(1, 1, 1, 1, 5), 1, u, imap, kNow), 1);
  EXPECT_EQ(AutoDeleteDue(Rec(1, 2, 5, 0, 1), 1, u, imap, kNow), 0);
}

TEST(Pop3Maildrop, WhichRecordsAreOffered) {
  SECTION200 folders[6]{};
  folders[5].BlockTransfer = 1;  // folder 6
  MaildropView v{&kPop3MaildropRules, 0, 0, 0, 0, folders, 6};
  EXPECT_EQ(MaildropSkipReason(Rec(-1, 1, 0, 0, 5), v), MAILDROP_BAD_INDEX);
  for (int rm : {2, 4, 5}) {
    EXPECT_EQ(MaildropSkipReason(Rec(1, 2, rm, 0, 5), v), MAILDROP_SENT_COPY) << rm;
  }
  EXPECT_EQ(MaildropSkipReason(Rec(1, 1, 0, 0, 5), v), MAILDROP_TAKE);
  EXPECT_EQ(MaildropSkipReason(Rec(1, 6, 0, 0, 5), v), MAILDROP_BLOCKED);
  EXPECT_EQ(MaildropSkipReason(Rec(1, 7, 0, 0, 5), v), MAILDROP_TAKE);  // beyond the folder list

  // Sharing: a mail read elsewhere (CheckTime set) is offered only while sharing applies.
  const SECTION800 readElsewhere = Rec(1, 1, 1, 77, 5);
  struct Share {
    int32_t share, user, expect;
  };
  for (const Share &s : {Share{0, 1, MAILDROP_SHARED}, Share{1, 0, MAILDROP_TAKE}, Share{2, 0, MAILDROP_SHARED},
                         Share{2, 1, MAILDROP_TAKE}}) {
    v.share = s.share;
    v.user_share = s.user;
    EXPECT_EQ(MaildropSkipReason(readElsewhere, v), s.expect) << s.share << "/" << s.user;
  }
  // A mobile session judges by MobileCheckTime alone.
  v.share = 0;
  v.mobile = 1;
  EXPECT_EQ(MaildropSkipReason(readElsewhere, v), MAILDROP_TAKE);
  SECTION800 mobileRead = Rec(1, 1, 1, 0, 5);
  mobileRead.MobileCheckTime = 9;
  EXPECT_EQ(MaildropSkipReason(mobileRead, v), MAILDROP_SHARED);
  v.mobile = 0;
  // SENDNEW offers unread mail only.
  v.sendnew = 1;
  EXPECT_EQ(MaildropSkipReason(Rec(1, 1, 3, 0, 5), v), MAILDROP_NOT_NEW);
  EXPECT_EQ(MaildropSkipReason(Rec(1, 1, 0, 0, 5), v), MAILDROP_TAKE);
  // The IMAP flavour filters by nothing but index and folder.
  MaildropRules imap = kPop3MaildropRules;
  imap.filter_by_state = 0;
  v.rules = &imap;
  EXPECT_EQ(MaildropSkipReason(Rec(1, 2, 2, 7, 5), v), MAILDROP_TAKE);
  EXPECT_EQ(MaildropSkipReason(Rec(1, 6, 0, 0, 5), v), MAILDROP_BLOCKED);
}

TEST(Pop3Maildrop, BodyEndTestAndAnnouncedSize) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // The announced size is what RETR sends before its terminating ".\r\n".
  const struct {
    const char *body;
    int64_t size;
    int32_t period;
    int64_t announced;
  } cases[] = {
      {"Subject: x\r\n\r\nbody\r\n.\r\n", 23, 1, 20},  // the stored end-of-data line is no part of it
      {"Subject: x\r\n\r\nbody\r\n", 20, 0, 20},         // a closed last line: only ".\r\n" follows
      {"Subject: x\r\n\r\nbody", 18, 0, 20},               // an open last line gets its CR LF
      {"Subject: x\r\n\r\n..\r\n.\r\n", 21, 1, 18},     // stuffed lines stay as stored
      {"ab", 2, 0, 4},
  };
  for (const auto &c : cases) {
    ScratchDir::Write("m.eml", c.body);
    // The size the index records is only a hint: none, the right one and wrong ones agree.
    for (int64_t hint : {int64_t{0}, c.size, c.size + 3, c.size - 1, int64_t{5}}) {
      int64_t size = 0;
      int32_t period = -1;
      int64_t announced = 0;
      ASSERT_EQ(ProbeMailBody("m.eml", hint, &size, &period, &announced), 1) << c.body;
      EXPECT_EQ(size, c.size) << c.body << " hint " << hint;
      EXPECT_EQ(period, c.period) << c.body << " hint " << hint;
      EXPECT_EQ(announced, c.announced) << c.body << " hint " << hint;
    }
  }
  int64_t size = 0;
  int32_t period = 0;
  int64_t announced = 0;
  EXPECT_EQ(ProbeMailBody("missing.eml", 0, &size, &period, &announced), 0);
  EXPECT_EQ(ProbeMailBody("missing.eml", 20, &size, &period, &announced), 0);
}

TEST(Pop3Maildrop, EntriesAreFoundByIndexAndTimeNotPosition) {
  // The maildrop as built at login: newest first.
  std::vector<POP3LIST> drop(4);
  const int32_t keys[4][2] = {{40, 400}, {30, 300}, {20, 200}, {10, 100}};
  for (int i = 0; i < 4; i++) {
    drop[i].fnsector = keys[i][0];
    drop[i].RecvTime = keys[i][1];
  }
  // Meanwhile record 20 vanished, two mails arrived, and one record reuses index 30 with another
  // receive time.
  const SECTION800 now[] = {Rec(10, 1, 0, 0, 100), Rec(30, 1, 0, 0, 300), Rec(40, 1, 0, 0, 400),
                            Rec(50, 1, 0, 0, 500), Rec(30, 1, 0, 0, 999)};
  const std::vector<int32_t> found = MatchMaildrop(drop.data(), 4, now, 5);
  EXPECT_EQ(found, (std::vector<int32_t>{2, 1, -1, 0}));
  // Two entries with the same key take two records, never one twice.
  const SECTION800 twins[] = {Rec(7, 1, 0, 0, 70)};
  std::vector<POP3LIST> pair(2);
  pair[0].fnsector = pair[1].fnsector = 7;
  pair[0].RecvTime = pair[1].RecvTime = 70;
  EXPECT_EQ(MatchMaildrop(pair.data(), 2, twins, 1), (std::vector<int32_t>{0, -1}));
  EXPECT_EQ(MatchMaildrop(pair.data(), 2, nullptr, 0), (std::vector<int32_t>{-1, -1}));
}

TEST(Pop3Maildrop, DiskSizeAfterRemoval) {
  EXPECT_EQ(DiskSizeAfterRemoval(100, 2047), 99);
  EXPECT_EQ(DiskSizeAfterRemoval(100, 1023), 100);
  EXPECT_EQ(DiskSizeAfterRemoval(1, 5 * 1024), 0);
}
