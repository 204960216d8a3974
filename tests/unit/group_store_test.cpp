// The group store's files: record layout, free-slot reuse, deletion of every match, the root that
// never holds members, the cuts at 31 and 15 characters and new group numbers in one second.
#include "group_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

// Reduces a group file to its record types in slot order, which shows how slots are used: 1 is a
// name, 2 a subgroup, 3 a user and 0 a freed slot.
std::vector<int32_t> Types(int32_t gid) {
  std::vector<GROUPSTRUCT> recs;
  EXPECT_EQ(ReadGroupRecords(gid, &recs), 1);
  std::vector<int32_t> t;
  for (const auto &r : recs) {
    t.push_back(r.type);
  }
  return t;
}

class GroupStore : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ScratchDir::Folders("data/");
  }
  ScratchDir dir_;
};

TEST_F(GroupStore, RecordBytesAreLittleEndianWithNamesAtTheirOffsets) {
  EXPECT_EQ(SRAddUser(7, "kim", "Kim Lee"), 1);
  EXPECT_EQ(SRAddGroup(7, 0x01020304), 1);
  const std::string bytes = ScratchDir::Read("data/7.grp");
  // Two records of 36 bytes each: a 4-byte type, 16 bytes at offset 4 and 16 more at offset 20.
  // The second record therefore starts at 36 and its group number at 40.
  ASSERT_EQ(bytes.size(), 72u);
  // The explicit length is needed because a plain literal would end at its first zero byte.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x03\0\0\0", 4));
  EXPECT_EQ(bytes.substr(4, 4), std::string("kim\0", 4));
  EXPECT_EQ(bytes.substr(20, 8), std::string("Kim Lee\0", 8));
  EXPECT_EQ(bytes.substr(36, 8), std::string("\x02\0\0\0\x04\x03\x02\x01", 8));
}

TEST_F(GroupStore, InsertFillsTheFirstFreeSlotElseAppendsAndCreatesAMissingFile) {
  EXPECT_EQ(SRCreateGroup(9, "sales"), 9);
  EXPECT_EQ(SRAddUser(9, "a", "A"), 1);
  EXPECT_EQ(SRAddUser(9, "b", "B"), 1);
  EXPECT_EQ(Types(9), (std::vector<int32_t>{1, 3, 3}));
  EXPECT_EQ(SRDeleteUser(9, "a"), 1);
  EXPECT_EQ(Types(9), (std::vector<int32_t>{1, 0, 3}));
  // The slot freed by a user takes a subgroup, so reuse doesn't depend on the kind of record.
  EXPECT_EQ(SRAddGroup(9, 11), 1);
  EXPECT_EQ(Types(9), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(SRAddUser(9, "c", "C"), 1);
  EXPECT_EQ(Types(9), (std::vector<int32_t>{1, 2, 3, 3}));
  // A trailing fragment is replaced by the next whole record, never left in front of it.
  ScratchDir::Write("data/12.grp", std::string("\x01\0\0\0root", 8));
  EXPECT_EQ(SRAddUser(12, "d", "D"), 1);
  // The 8 bytes are shorter than one record, so their leading type 1 must not show up here.
  EXPECT_EQ(Types(12), (std::vector<int32_t>{3}));
}

TEST_F(GroupStore, DeleteClearsEveryMatchAndMatchesTheIdWithItsTerminator) {
  ASSERT_EQ(SRAddUser(5, "kim", "x"), 1);
  ASSERT_EQ(SRAddUser(5, "kimberly", "y"), 1);
  ASSERT_EQ(SRAddUser(5, "kim", "z"), 1);
  EXPECT_EQ(SRDeleteUser(5, "kim"), 1);
  // Both "kim" slots are cleared in place, while "kimberly" survives because its fourth byte is
  // 'b' and not the terminator.
  EXPECT_EQ(Types(5), (std::vector<int32_t>{0, 3, 0}));
  EXPECT_EQ(SRDeleteUser(5, "kim"), 0);
  EXPECT_EQ(SRDeleteUser(404, "kim"), 0);
  // A delete that finds no file must not create one.
  EXPECT_FALSE(ScratchDir::Exists("data/404.grp"));
}

TEST_F(GroupStore, RootHoldsNoMembersAndMinusOneIsNoGroup) {
  EXPECT_EQ(SRAddUser(0, "kim", "Kim"), 0);
  EXPECT_FALSE(ScratchDir::Exists("data/0.grp"));
  char name[32] = "unchanged";
  // The buffer is filled beforehand so the last check can prove that a failed lookup leaves it
  // alone.
  EXPECT_EQ(SRGetName(-1, name), 0);
  EXPECT_EQ(SRCreateGroup(-1, "x"), -1);
  EXPECT_EQ(SRAddGroup(-1, 3), 0);
  EXPECT_FALSE(ScratchDir::Exists("data/-1.grp"));
  EXPECT_EQ(SRDeleteGroup(-1), 1);
  EXPECT_STREQ(name, "unchanged");
}

TEST_F(GroupStore, NamesAreCutAt31AndIdsAt15AndTheFirstNameRecordIsRenamed) {
  const std::string forty(40, 'n');
  ASSERT_EQ(SRCreateGroup(3, forty.c_str()), 3);
  ASSERT_EQ(SRCreateGroup(3, "second"), 3);
  char name[32];
  ASSERT_EQ(SRGetName(3, name), 1);
  EXPECT_EQ(std::string(name), forty.substr(0, 31));
  EXPECT_EQ(SRRenameGroup(3, "first"), 1);
  // Lookup and rename must settle on the same record, or the old name would still come back here.
  ASSERT_EQ(SRGetName(3, name), 1);
  EXPECT_STREQ(name, "first");
  ASSERT_EQ(SRAddUser(4, "abcdefghijklmnopqrst", "display name too long"), 1);
  std::vector<GROUPSTRUCT> recs;
  ASSERT_EQ(ReadGroupRecords(4, &recs), 1);
  EXPECT_STREQ(recs[0].data.user[0], "abcdefghijklmno");
  EXPECT_STREQ(recs[0].data.user[1], "display name to");
}

TEST_F(GroupStore, TwoGroupsMadeInOneSecondGetTwoFiles) {
  const int32_t a = NewGroupNumber(1700000000);
  // Nothing else runs between the two calls, so the first must itself claim its number; the second
  // then moves on by one.
  const int32_t b = NewGroupNumber(1700000000);
  EXPECT_EQ(a, 1700000000);
  EXPECT_EQ(b, 1700000001);
  EXPECT_TRUE(ScratchDir::Exists("data/1700000001.grp"));
}

}  // namespace
