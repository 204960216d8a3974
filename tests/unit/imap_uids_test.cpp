#include "imap_uids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

SECTION800 Rec(int32_t fnsector, int32_t recvTime) {
  SECTION800 r{};
  r.fnsector = fnsector;
  r.RecvTime = recvTime;
  return r;
}

std::vector<uint32_t> UidsOf(const ImapUidMap &m) {
  std::vector<uint32_t> out;
  for (const ImapUidFileEntry &e : m.entries) {
    out.push_back(e.uid);
  }
  return out;
}

TEST(ImapUids, NewMailsGetHigherUidsAndKeptMailsKeepTheirs) {
  const std::vector<SECTION800> first = {Rec(50, 1000), Rec(20, 1001), Rec(70, 1002)};
  const ImapUidMap a = ImapAssignUids(ImapUidMap{}, first.data(), 3, 1700000000);
  EXPECT_EQ(a.validity, 1700000000u);
  EXPECT_EQ(a.next, 4u);
  EXPECT_EQ(UidsOf(a), (std::vector<uint32_t>{1, 2, 3}));  // mailbox order, oldest first

  // 20 was deleted and its index reused by a newer mail; 50 and 70 stay; two more arrived.
  const std::vector<SECTION800> second = {Rec(50, 1000), Rec(70, 1002), Rec(20, 2000), Rec(10, 2001)};
  const ImapUidMap b = ImapAssignUids(a, second.data(), 4, 1800000000);
  EXPECT_EQ(b.validity, 1700000000u);
  EXPECT_EQ(b.next, 6u);
  EXPECT_EQ(UidsOf(b), (std::vector<uint32_t>{1, 3, 4, 5}));

  // A mailbox emptied keeps its counter: a UID is never given twice.
  const ImapUidMap c = ImapAssignUids(b, nullptr, 0, 1900000000);
  EXPECT_EQ(c.next, 6u);
  EXPECT_TRUE(c.entries.empty());
  const ImapUidMap d = ImapAssignUids(c, first.data(), 1, 1900000000);
  EXPECT_EQ(UidsOf(d), (std::vector<uint32_t>{6}));

  // UIDs about to run out: numbered afresh under a higher UIDVALIDITY, even with a clock behind.
  ImapUidMap full = b;
  full.next = UINT32_MAX - 1;
  const ImapUidMap e = ImapAssignUids(full, second.data(), 4, 5);
  EXPECT_EQ(e.validity, 1700000001u);
  EXPECT_EQ(UidsOf(e), (std::vector<uint32_t>{1, 2, 3, 4}));

  POP3LIST drop[3] = {};
  drop[0].fnsector = 10;
  drop[0].RecvTime = 2001;
  drop[1].fnsector = 20;
  drop[1].RecvTime = 1001;  // the mail that left
  drop[2].fnsector = 50;
  drop[2].RecvTime = 1000;
  EXPECT_EQ(ImapUidsOf(b, drop, 3), (std::vector<uint32_t>{5, 0, 1}));
}

TEST(ImapUids, FileBytesRoundTripAndDamagedFilesAreNotTrusted) {
  const std::vector<SECTION800> recs = {Rec(-3, 7), Rec(9, 8)};
  const ImapUidMap m = ImapAssignUids(ImapUidMap{}, recs.data(), 2, 42);
  const std::string bytes = ImapUidMapToBytes(m);
  ASSERT_EQ(bytes.size(), IMAP_UID_HEAD_SIZE + 2 * IMAP_UID_ENTRY_SIZE);
  EXPECT_EQ(bytes.substr(0, 8), std::string("KIU1\x2a\0\0\0", 8));  // little-endian, field by field
  const ImapUidMap back = ImapUidMapFromBytes(bytes);
  EXPECT_EQ(back.validity, 42u);
  EXPECT_EQ(back.next, 3u);
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[0].fnsector, -3);
  EXPECT_EQ(back.entries[1].recvTime, 8);

  std::string badMagic = bytes;
  badMagic[0] = 'X';
  std::string uidPastNext = bytes;
  uidPastNext[IMAP_UID_HEAD_SIZE + IMAP_UID_ENTRY_SIZE + 8] = 3;
  std::string noValidity = bytes;
  noValidity[4] = 0;
  for (const std::string &bad : {std::string(), bytes.substr(0, 15), bytes.substr(0, bytes.size() - 1),
                                 bytes + std::string(12, '\0'), badMagic, uidPastNext, noValidity}) {
    EXPECT_EQ(ImapUidMapFromBytes(bad).validity, 0u) << bad.size();
  }
}

TEST(ImapUids, TheAccountFileKeepsUidsFromOneLoginToTheNext) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Folders("data/userd/kim/");
  const std::vector<SECTION800> recs = {Rec(5, 100), Rec(3, 101)};
  ImapUidMap m;
  ASSERT_EQ(ImapUpdateUidFile("kim", recs.data(), 2, 1000, &m), 1);
  EXPECT_EQ(UidsOf(m), (std::vector<uint32_t>{1, 2}));
  const std::vector<SECTION800> later = {Rec(3, 101), Rec(5, 300)};
  ASSERT_EQ(ImapUpdateUidFile("kim", later.data(), 2, 2000, &m), 1);
  EXPECT_EQ(m.validity, 1000u);
  EXPECT_EQ(UidsOf(m), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(ScratchDir::Read("data/userd/kim/imapuid.dat"), ImapUidMapToBytes(m));
  // A damaged file: the mails are numbered anew under a new UIDVALIDITY.
  ScratchDir::Write("data/userd/kim/imapuid.dat", "garbage");
  ASSERT_EQ(ImapUpdateUidFile("kim", later.data(), 2, 3000, &m), 1);
  EXPECT_EQ(m.validity, 3000u);
  EXPECT_EQ(UidsOf(m), (std::vector<uint32_t>{1, 2}));
  // An account folder that cannot take the file: the UIDs hold for the session, 0 reported.
  EXPECT_EQ(ImapUpdateUidFile("nobody", later.data(), 2, 3000, &m), 0);
  EXPECT_EQ(UidsOf(m), (std::vector<uint32_t>{1, 2}));
}

}  // namespace
