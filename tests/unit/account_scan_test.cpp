// The rules of the console's account lists: search targets, sort codes and directions, paging,
// the tagged address, the search CSV, the administrators' mailing list and the scan of
// ./data/user/ (folders skipped, the ID filter before any account is read, unreadable accounts).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "account_list.h"
#include "scratch_dir.h"

namespace {

// Builds a list row with everything not passed in set to zero, so State is 0 and RegisterTime is
// the epoch. Having no domain of its own, the row gets the address "(R)<id>@a.test".
USERLIST Row(const char *id, const char *name = "", int32_t mails = 0, int32_t maxmails = 0, int32_t used = 0,
             int32_t total = 0) {
  USERLIST r;
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.ID, sizeof r.ID, "%s", id);
  std::snprintf(r.Name, sizeof r.Name, "%s", name);
  r.MailNum = mails;
  r.MaxMailNum = maxmails;
  r.UseDiskSize = used;
  r.TotalDiskSize = total;
  TagAddress(id, "", "a.test", r.Domain);
  return r;
}

// A state outside 0..3 is named "Normal". The array is static, so the returned text stays valid
// after the call.
const char *State(int32_t s) {
  static const char *names[] = {"Normal", "Suspended", "Waiting", "Blocked"};
  return names[s >= 0 && s <= 3 ? s : 0];
}

// Returns the IDs in display order. The stored order is not what the user sees: DisplayRow maps a
// display position to a stored row, and with a remainder of 1 it reads from the end. Pass the
// remainder that goes with the sort code, or the list comes out backwards.
std::vector<std::string> Ids(const std::vector<USERLIST> &rows, int32_t remainder) {
  std::vector<std::string> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    out.emplace_back(rows[DisplayRow(i, rows.size(), remainder)].ID);
  }
  return out;
}

TEST(AccountList, SearchIsOffWithoutTargetOrText) {
  EXPECT_FALSE(MakeAccountSearch(0, "x").active);
  EXPECT_FALSE(MakeAccountSearch(10, "x").active);
  EXPECT_FALSE(MakeAccountSearch(3, "").active);
  EXPECT_FALSE(MakeAccountSearch(3, nullptr).active);
  const AccountSearch s = MakeAccountSearch(5, "100MB");
  EXPECT_TRUE(s.active);
  // The leading number of the text is used, so "100MB" gives 100, and text without digits gives 0.
  EXPECT_EQ(100, s.number);
  EXPECT_EQ(0, MakeAccountSearch(4, "abc").number);
}

TEST(AccountList, SearchTargets) {
  USERLIST r = Row("abc", "Kim <b>", 50, 100, 1000, 102400);
  r.BoardGroup = 4;
  // Text targets look for a part of the value, but target 4 wants the exact maximum: "10" does not
  // match 100. Target 5 compares 102400 KB / 1024 = 100 with the text. Target 9 matches when
  // either mails or disk space reach the percentage: 50 of 100 mails satisfies 50 but not 51.
  struct Case {
    int32_t target;
    const char *text;
    bool match;
  } cases[] = {
      {1, "bc", true},       {1, "Abc", false},  // IDs are compared with their case
      {2, "(R)abc@", true},  {2, "a.test", true}, {2, "(V)", false},
      {3, "<b>", true},      {3, "kim", false},
      {4, "100", true},      {4, "10", false},
      {5, "100", true},      {5, "99", false},    // megabytes against kilobytes
      {6, "2021.03", true},  {6, "2021.04", false},
      {7, "Susp", true},     {7, "Normal", false},
      {8, "4", true},        {8, "40", false},
      {9, "50", true},       {9, "51", false},    // 50 of 100 mails; 1000 of 102400 KB is under 1%
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.match, RowMatches(r, MakeAccountSearch(c.target, c.text), "2021.03.02", "Suspended"))
        << c.target << " " << c.text;
  }
  // An account without a maximum or a quota is at every percentage of both.
  EXPECT_TRUE(RowMatches(Row("z"), MakeAccountSearch(9, "80"), "", ""));
  // Large percentages do not overflow into a match.
  EXPECT_FALSE(RowMatches(Row("z", "", 1, 2000000000, 0, 2000000000), MakeAccountSearch(9, "2000000000"), "", ""));
}

TEST(AccountList, TaggedAddresses) {
  // The field holds 63 characters and the terminating zero. In the last case "(M)kim@" and 63
  // letters would need 70, so seven are cut.
  char out[64];
  TagAddress("kim", "", "main.test", out);
  EXPECT_STREQ("(R)kim@main.test", out);
  TagAddress("kim", "boss@corp.test", "main.test", out);
  EXPECT_STREQ("(V)boss@corp.test", out);
  TagAddress("kim", "other.test", "main.test", out);
  EXPECT_STREQ("(M)kim@other.test", out);
  TagAddress("kim", std::string(63, 'd').c_str(), "main.test", out);
  EXPECT_EQ(63u, std::strlen(out)) << "cut to the field";
}

TEST(AccountList, SortCodesAndDirections) {
  std::vector<USERLIST> base = {Row("bob", "Zed", 5), Row("amy", "Ann", 9), Row("cat", "Bea", 1)};
  // Odd codes sort upwards and even ones downwards. Codes 0, 17 and -3 name no column and fall
  // back to the ID, but still keep the direction of their parity: 17 and -3 go up, 0 goes down.
  struct Case {
    int32_t code;
    int32_t listtype;
    std::vector<std::string> shown;
  } cases[] = {
      {1, 2, {"amy", "bob", "cat"}},  {2, 2, {"cat", "bob", "amy"}},  {0, 2, {"cat", "bob", "amy"}},
      {17, 2, {"amy", "bob", "cat"}}, {-3, 2, {"amy", "bob", "cat"}}, {3, 2, {"amy", "cat", "bob"}},
      {6, 2, {"amy", "bob", "cat"}},  {5, 2, {"cat", "bob", "amy"}},
      {6, 1, {"cat", "bob", "amy"}},  // IDs only: always by ID
  };
  for (const Case &c : cases) {
    // Each case sorts a fresh copy, so one order can't help the next.
    std::vector<USERLIST> rows = base;
    SortAccountRows(&rows, c.code, c.listtype);
    EXPECT_EQ(c.shown, Ids(rows, SortRemainder(c.code))) << c.code << "/" << c.listtype;
  }
  // The address sort skips the tag: (V)a... before (R)b... ascending.
  std::vector<USERLIST> rows = {Row("bbb"), Row("zzz")};
  // With the tag included, "(R)bbb" would come before "(V)aaa"; the expected order below has it
  // the other way round.
  TagAddress("zzz", "aaa@x.test", "a.test", rows[1].Domain);
  SortAccountRows(&rows, 13, 2);
  EXPECT_EQ((std::vector<std::string>{"zzz", "bbb"}), Ids(rows, SortRemainder(13)));
}

TEST(AccountList, PageCount) {
  // An empty list still has one page, so there is a page to show. A last page that is partly
  // filled counts in full: 101 rows by 100 give 2.
  EXPECT_EQ(1, PageCount(0, 100));
  EXPECT_EQ(1, PageCount(-5, 100));
  EXPECT_EQ(1, PageCount(100, 100));
  EXPECT_EQ(2, PageCount(101, 100));
  EXPECT_EQ(7, PageCount(7, 0)) << "a page size below 1 counts as 1";
}

TEST(AccountList, SearchCsvHoldsNoPasswordAndOneLinePerRow) {
  setenv("TZ", "UTC0", 1);
  tzset();
  std::vector<USERLIST> rows = {Row("amy", "Ann\r\nX", 3, 10, 2048, 10240), Row("bob", "=HYPERLINK(1)")};
  rows[0].RegisterTime = 1614675930;  // 2021-03-02 09:05:30 UTC
  rows[0].State = 1;
  // The remainder of 1 reads the rows from the end, which puts bob first although amy is stored
  // first.
  const std::string csv = SearchCsv(rows, 1, true, State);
  // The password column holds a fixed mark. A name starting with "=" gets an apostrophe so that a
  // spreadsheet won't run it as a formula, and a name with a line break is quoted. Sizes are
  // divided by 1024: 2048 becomes 2 and 10240 becomes 10. The address appears without its tag.
  EXPECT_EQ("#ID,Password,Name,Email,State,Date,Mails,MaxMails,Size,MaxSize\r\n"
            "bob,'-,'=HYPERLINK(1),bob@a.test,Normal,1970.01.01,0,0,0,0\r\n"
            "amy,'-,\"Ann\r\nX\",amy@a.test,Suspended,2021.03.02,3,10,2,10\r\n",
            csv);
  EXPECT_EQ(0u, SearchCsv({}, 0, false, State).find("#\xbe\xc6\xc0\xcc\xb5\xf0,"));
}

TEST(AccountList, AdministratorsListOnceAndInSortedOrder) {
  std::vector<USERLIST> rows = {Row("zed"), Row("Postmaster"), Row("amy")};
  // The given administrator comes first, and a row with the same ID in other letter case is not
  // repeated. The other rows keep the order they were passed in: zed before amy.
  EXPECT_EQ("POSTMASTER@a.test\nzed@a.test\namy@a.test\n", RootUserListText(rows, "POSTMASTER", "a.test"));
}

class AccountScanFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    // afolder sits among the account files to check that the scan takes files and not folders.
    for (const char *d : {"data", "data/user", "data/user/afolder"}) {
      ASSERT_EQ(0, mkdir(d, 0700));
    }
    for (const char *f : {"data/user/kim", "data/user/lee", "data/user/park", "data/user/broken"}) {
      std::ofstream(f) << "x";
    }
  }
  // Stands in for reading an account. It notes each ID it is asked for, which lets the test prove
  // which accounts were read. "broken" returns 0 as an unreadable account, lee has the highest
  // board group, and park has a state outside the valid range.
  static int Load(void *ctx, const char *id, USERLIST *row) {
    static_cast<std::vector<std::string> *>(ctx)->emplace_back(id);
    if (std::strcmp(id, "broken") == 0) {
      return 0;
    }
    row->BoardGroup = std::strcmp(id, "lee") == 0 ? 9 : 1;
    row->State = std::strcmp(id, "park") == 0 ? 7 : 1;
    return 1;
  }
  ScratchDir scratch_;
};

TEST_F(AccountScanFiles, FoldersSkippedIdFilterFirstUnreadableKept) {
  std::vector<std::string> loaded;
  std::vector<USERLIST> rows;
  int32_t maxgroup = 3;
  AccountScan(2, AccountSearch(), Load, &loaded, State, &rows, &maxgroup);
  EXPECT_EQ(4u, rows.size());
  // The maximum starts at 3 and is raised by the group 9 of lee; the other readable accounts have
  // group 1.
  EXPECT_EQ(9, maxgroup);
  for (const USERLIST &r : rows) {
    EXPECT_STRNE("afolder", r.ID);
    if (std::strcmp(r.ID, "park") == 0) {
      EXPECT_EQ(0, r.State) << "a state outside 0..3 is put in as 0";
    }
    if (std::strcmp(r.ID, "broken") == 0) {
      EXPECT_EQ(0, r.HasData);
    }
  }
  // The ID search skips accounts before they are read; other targets keep unreadable rows.
  loaded.clear();
  rows.clear();
  AccountScan(2, MakeAccountSearch(1, "le"), Load, &loaded, State, &rows, &maxgroup);
  EXPECT_EQ((std::vector<std::string>{"lee"}), Ids(rows, 0));
  // Only lee was read, so the ID filter works on the file name before the costly load.
  EXPECT_EQ((std::vector<std::string>{"lee"}), loaded);
  rows.clear();
  // kim and lee match by state 1. park drops out because its state became 0, which is "Normal".
  // broken stays although its state is unknown, so an administrator can still find the account.
  AccountScan(2, MakeAccountSearch(7, "Suspended"), Load, &loaded, State, &rows, &maxgroup);
  // A directory scan promises no order, so the rows are sorted before they are compared.
  SortAccountRows(&rows, 1, 2);
  EXPECT_EQ((std::vector<std::string>{"broken", "kim", "lee"}), Ids(rows, 1));
  // IDs only: nothing is read.
  loaded.clear();
  rows.clear();
  AccountScan(1, MakeAccountSearch(7, "Suspended"), Load, &loaded, State, &rows, &maxgroup);
  // With list type 1 no state is known, so the search by state can't drop anything and all four
  // IDs remain.
  EXPECT_EQ(4u, rows.size());
  EXPECT_TRUE(loaded.empty());
}

}  // namespace
