// The group tree viewer's rules: the visible root from the member file, the marker names of the
// folding tree and the recipient token of an account.
#include "group_tree_viewer.h"

#include <gtest/gtest.h>

#include "scratch_dir.h"

// Two files decide the root: the account's group.dat names its group folder, and the file named
// after the account in that folder holds the path it may see. For "deep" both say "sales/east/",
// so the label is that path without its last slash. An empty member file, one that climbs with
// "../", and an account without files end at the group folder itself, labelled "Root".
TEST(GroupTreeViewer, VisibleRootFromTheMemberFile) {
  ScratchDir dir;
  // ASSERT leaves the test at once, so nothing is written under the relative "./data" paths unless
  // the scratch folder is there.
  ASSERT_TRUE(dir.ok());
  ScratchDir::Folders("./data/group/sales/east/");
  ScratchDir::Write("./data/userd/boss/group.dat", "sales/");
  ScratchDir::Write("./data/group/sales/boss", "sales/");
  ScratchDir::Write("./data/userd/deep/group.dat", "sales/east/");
  ScratchDir::Write("./data/group/sales/east/deep", "sales/east/");
  ScratchDir::Write("./data/userd/empty/group.dat", "sales/east/");
  ScratchDir::Write("./data/group/sales/east/empty", "");
  ScratchDir::Write("./data/userd/climb/group.dat", "sales/");
  ScratchDir::Write("./data/group/sales/climb", "../../");
  const struct {
    const char *id, *path, *label;
  } cases[] = {{"boss", "./data/group/sales/", "sales"},
               {"deep", "./data/group/sales/east/", "sales/east"},
               {"empty", "./data/group/", "Root"},
               {"climb", "./data/group/", "Root"},
               {"nobody", "./data/group/", "Root"}};
  for (const auto &c : cases) {
    const VisibleRoot r = VisibleRootOf(c.id);
    EXPECT_EQ(c.path, r.path) << c.id;
    EXPECT_EQ(c.label, r.label) << c.id;
  }
}

// A marker name is the folder's path below the visible root, with '+' for the inner slashes. The
// root itself and a folder outside it, such as hr under the root sales, give an empty name.
TEST(GroupTreeViewer, MarkerNames) {
  EXPECT_EQ("east+x", GroupMarkerName("./data/group/sales/east/x/", "./data/group/sales/"));
  EXPECT_EQ("east", GroupMarkerName("./data/group/sales/east/", "./data/group/sales/"));
  EXPECT_EQ("sales+east", GroupMarkerName("./data/group/sales/east/", "./data/group/"));
  EXPECT_EQ("", GroupMarkerName("./data/group/sales/", "./data/group/sales/"));
  EXPECT_EQ("", GroupMarkerName("./data/group/hr/", "./data/group/sales/"));
}

// Blanks around the name are trimmed and a tab becomes a blank; an empty name still leaves its
// pair of brackets.
TEST(GroupTreeViewer, AccountTokens) {
  EXPECT_EQ("kim@a.test(Kim Minsu)", AccountToken("kim@a.test", " Kim Minsu "));
  EXPECT_EQ("kim@a.test(A B)", AccountToken("kim@a.test", "A\tB"));
  EXPECT_EQ("kim@a.test()", AccountToken("kim@a.test", ""));
}
