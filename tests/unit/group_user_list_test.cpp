// The account list of the group tree pages: search targets and sort codes on a small table.
#include "group_user_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a row that counts as read. The strings are copied without a length check, so test values
// must fit the fields of the struct.
GROUPUSERLIST Row(const char *id, const char *name, const char *my, const char *root, int32_t state,
                  int32_t board) {
  GROUPUSERLIST r;
  // Fields that are not set below must be zero, not whatever the stack held.
  std::memset(&r, 0, sizeof r);
  std::strcpy(r.ID, id);
  std::strcpy(r.Name, name);
  std::strcpy(r.MyGroup, my);
  std::strcpy(r.RootGroup, root);
  std::snprintf(r.Domain, sizeof r.Domain, "(R)%s@a.test", id);
  r.State = state;
  r.BoardGroup = board;
  r.HasData = 1;
  return r;
}

// Joins the IDs in row order, with a blank behind each one, so an expected order ends with a blank
// too.
std::string Ids(const std::vector<GROUPUSERLIST> &rows) {
  std::string s;
  for (const auto &r : rows) {
    s += std::string(r.ID) + " ";
  }
  return s;
}

// The target number picks the field that is searched for a part of the text. Names are compared
// with their case ("Lee" matches, "lee" does not), 6 searches the state's wording handed in as the
// last argument, and 7 compares the board number. An unknown target such as 9 filters nothing out.
TEST(GroupUserList, SearchTargets) {
  const GROUPUSERLIST r = Row("kim", "Kim Lee", "sales/east/", "sales/", 1, 7);
  struct Case {
    int32_t target;
    const char *text;
    bool kept;
  } cases[] = {
      {2, "kim@a", true}, {3, "Lee", true},   {3, "lee", false}, {4, "east", true}, {4, "hr", false},
      {5, "sales", true}, {6, "Susp", true},  {7, "7", true},    {7, "8", false},   {9, "zzz", true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(GroupRowMatches(r, MakeGroupSearch(c.target, c.text), "Suspended"), c.kept) << c.target << c.text;
  }
  EXPECT_FALSE(MakeGroupSearch(3, "").active);
  // A row whose data has not been read cannot be judged, so it stays in the list even though
  // "nobody" is not in its name.
  GROUPUSERLIST unread = r;
  unread.HasData = 0;
  EXPECT_TRUE(GroupRowMatches(unread, MakeGroupSearch(3, "nobody"), ""));
}

TEST(GroupUserList, SortCodesPutTheLargestKeyFirst) {
  // The keys differ in every column used here, so no result hangs on how ties are ordered. Each
  // call sorts the order left by the one before.
  std::vector<GROUPUSERLIST> rows = {Row("b", "Zed", "hr/", "/", 0, 3), Row("c", "Amy", "sales/", "/", 2, 1),
                                     Row("a", "Max", "it/", "/", 1, 9)};
  SortGroupRows(&rows, 1, 2);
  EXPECT_EQ(Ids(rows), "c b a ");
  // Names from the largest down are Zed, Max, Amy, hence b a c.
  SortGroupRows(&rows, 4, 2);
  EXPECT_EQ(Ids(rows), "b a c ");
  SortGroupRows(&rows, 5, 2);
  EXPECT_EQ(Ids(rows), "c a b ");
  SortGroupRows(&rows, 10, 2);
  EXPECT_EQ(Ids(rows), "c a b ");
  // Board numbers 9, 3, 1 belong to a, b, c.
  SortGroupRows(&rows, 13, 2);
  EXPECT_EQ(Ids(rows), "a b c ");
  SortGroupRows(&rows, 4, 1);  // list type 1 sorts by ID whatever the code
  EXPECT_EQ(Ids(rows), "c b a ");
}

TEST(GroupUserList, GroupCells) {
  GROUPUSERLIST r = Row("kim", "", "", "", 0, 0);
  // With the cells switched on, an empty group is shown as "/".
  FillGroupCells(&r, 1, "", "", 0);
  EXPECT_STREQ(r.MyGroup, "/");
  EXPECT_STREQ(r.RootGroup, "/");
  FillGroupCells(&r, 1, "sales/", "hr/", 1);
  EXPECT_STREQ(r.MyGroup, "sales/");
  EXPECT_STREQ(r.RootGroup, "hr/");
  // The row still holds "sales/" and "hr/" here: switched off, the call must clear old cells as
  // well as ignore the groups it is given.
  FillGroupCells(&r, 0, "x", "y", 1);
  EXPECT_STREQ(r.MyGroup, "");
  EXPECT_STREQ(r.RootGroup, "");
}

}  // namespace
