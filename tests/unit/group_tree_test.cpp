// The organisation group tree: moving, packing, cutting and pasting members, deleting and renaming
// groups, and the rules that keep every request value inside ./data/group/.
#include "group_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "config.h"
#include "scratch_dir.h"

namespace {

class GroupTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ScratchDir::Folders("data/group/sales/east/");
    ScratchDir::Folders("data/group/hr/");
    ScratchDir::Folders("temp/");
    // The file under data/user/ makes an id a known account. No group.dat is written, so everyone
    // starts outside the tree.
    for (const char *id : {"kim", "lee", "park"}) {
      ScratchDir::Write(std::string("data/user/") + id, "x");
      ScratchDir::Folders(std::string("data/userd/") + id + "/");
    }
  }
  static std::string P(const char *rel) { return std::string(GROUP_TREE_ROOT) + rel; }
  // Returns the member's group path relative to the root. A root member has an empty group.dat, so
  // tests that need to tell this from a missing file also call Exists.
  static std::string Dat(const char *id) { return ScratchDir::Read(std::string("data/userd/") + id + "/group.dat"); }
  ScratchDir dir_;
};

TEST_F(GroupTree, PathRule) {
  // Accepted values come out with forward slashes and one at the end. The two rows with ".." fall
  // back to the root instead of being denied, and a folder that doesn't exist has its own result,
  // apart from a path outside the tree.
  struct Case {
    const char *value;
    int rule;
    const char *path;
  } cases[] = {
      {nullptr, GROUPPATH_OK, "./data/group/"},
      {"./data/group/sales", GROUPPATH_OK, "./data/group/sales/"},
      {"./data/group\\sales\\east\\", GROUPPATH_OK, "./data/group/sales/east/"},
      {"./data/group/../etc/", GROUPPATH_OK, "./data/group/"},
      {"./data/group/sales/..", GROUPPATH_OK, "./data/group/"},
      {"/etc/", GROUPPATH_DENIED, ""},
      {"./data/group/missing/", GROUPPATH_MISSING, ""},
  };
  for (const Case &c : cases) {
    std::string path;
    EXPECT_EQ(ResolveGroupPath(c.value, &path), c.rule) << (c.value ? c.value : "(null)");
    // The path is compared only for accepted values; the empty strings in the other rows are not
    // checked.
    if (c.rule == GROUPPATH_OK) {
      EXPECT_EQ(path, c.path);
    }
  }
  // The link's own path lies inside the tree, so checking the text alone would accept it; the rule
  // has to look at where the link leads.
  ASSERT_EQ(symlink("/etc", "data/group/out"), 0);
  std::string path;
  EXPECT_EQ(ResolveGroupPath("./data/group/out/", &path), GROUPPATH_DENIED);
}

TEST_F(GroupTree, NamesAndIdsAreOnePlainName) {
  // Outer blanks are trimmed, letters lowered and the inner space turned into an underscore.
  EXPECT_EQ(GroupDirName("  Sales Team "), "sales_team");
  for (const char *bad : {"a/b", "..", ".", ".hidden", "a\\b", "x\x01y", "", "   "}) {
    EXPECT_EQ(GroupDirName(bad), "") << bad;
  }
  EXPECT_EQ(GroupMemberId("KIM"), "kim");
  EXPECT_EQ(GroupMemberId("../../user/bob"), "");
  EXPECT_EQ(GroupMemberId("nobody"), "");  // no such account
}

TEST_F(GroupTree, InsertMovesTheMemberAndPackSetsItsRootGroup) {
  ASSERT_EQ(GroupTreeInsert(P("sales/"), "kim"), 1);
  EXPECT_EQ(Dat("kim"), "sales/");
  // Membership is kept twice, as a file named after the id in the group folder and as the path in
  // group.dat. A second insert must remove the old file and update both.
  ASSERT_EQ(GroupTreeInsert(P("sales/east/"), "kim"), 1);
  EXPECT_FALSE(ScratchDir::Exists("data/group/sales/kim"));
  EXPECT_EQ(ScratchDir::Read("data/group/sales/east/kim"), "");
  EXPECT_EQ(Dat("kim"), "sales/east/");
  ASSERT_EQ(GroupTreePack(P("sales/"), "kim"), 1);
  // Packing leaves the member in sales/east/ and writes the given group into the member's file
  // there.
  EXPECT_EQ(ScratchDir::Read("data/group/sales/east/kim"), "sales/");
  EXPECT_EQ(GroupTreePack(P("sales/"), "lee"), 0);  // no group.dat: nothing changes
  EXPECT_FALSE(ScratchDir::Exists("data/group/sales/lee"));
  ASSERT_EQ(GroupTreeInsert(P(""), "lee"), 1);
  EXPECT_TRUE(ScratchDir::Exists("data/group/lee"));
  EXPECT_EQ(Dat("lee"), "");
  EXPECT_TRUE(ScratchDir::Exists("data/userd/lee/group.dat"));
}

TEST_F(GroupTree, CutAndPasteMoveMembersAndAPlantedClipboardMovesNobody) {
  ASSERT_EQ(GroupTreeInsert(P("sales/"), "kim"), 1);
  ASSERT_EQ(GroupTreeInsert(P("sales/"), "lee"), 1);
  ASSERT_EQ(GroupTreeCut(P("sales/"), {"kim", "lee"}), 1);
  // The clipboard holds the operation, the source group and then one id per line, each line ending
  // in CRLF.
  EXPECT_EQ(ScratchDir::Read("temp/grouppaste"), "cut\r\n./data/group/sales/\r\nkim\r\nlee\r\n");
  EXPECT_EQ(GroupTreePaste(P("hr/")), 1);
  EXPECT_TRUE(ScratchDir::Exists("data/group/hr/kim") && ScratchDir::Exists("data/group/hr/lee"));
  EXPECT_FALSE(ScratchDir::Exists("data/group/sales/kim"));
  EXPECT_EQ(Dat("kim"), "hr/");
  // A paste uses up the clipboard, so the same cut can't be applied twice.
  EXPECT_FALSE(GroupClipboardExists());

  // The source climbs out of the tree, so kim must stay in hr/, where the paste above left the
  // member. The return value is ignored because only the files matter.
  ScratchDir::Write("temp/grouppaste", "cut\r\n./data/group/../../\r\nkim\r\n");
  ScratchDir::Write("victim/kim", "keep");
  (void)GroupTreePaste(P("sales/"));
  EXPECT_TRUE(ScratchDir::Exists("data/group/hr/kim"));
  // Here the source is valid but the id is a path: from data/group/ it leads to victim/kim, whose
  // content must survive.
  ScratchDir::Write("temp/grouppaste", "cut\r\n./data/group/\r\n../../victim/kim\r\n");
  (void)GroupTreePaste(P("sales/"));
  EXPECT_EQ(ScratchDir::Read("victim/kim"), "keep");
}

TEST_F(GroupTree, ReleaseTakesTheMemberOutOfTheTree) {
  ASSERT_EQ(GroupTreeInsert(P("hr/"), "park"), 1);
  GroupTreeRelease(P("hr/"), {"park"});
  EXPECT_FALSE(ScratchDir::Exists("data/group/hr/park"));
  // Release removes group.dat altogether, unlike a move to the root, which keeps it empty.
  EXPECT_FALSE(ScratchDir::Exists("data/userd/park/group.dat"));
}

TEST_F(GroupTree, DeleteMovesEveryMemberBelowToTheRoot) {
  ASSERT_EQ(GroupTreeInsert(P("sales/"), "kim"), 1);
  ASSERT_EQ(GroupTreeInsert(P("sales/east/"), "lee"), 1);
  EXPECT_EQ(GroupTreeDelete(P(""), "sales"), 1);
  EXPECT_FALSE(ScratchDir::Exists("data/group/sales"));
  EXPECT_EQ(ScratchDir::Read("data/group/kim"), "");
  // lee sat one level further down, in sales/east/, so the delete has to collect members from
  // nested groups before the folders go.
  EXPECT_EQ(ScratchDir::Read("data/group/lee"), "");
  EXPECT_EQ(Dat("kim"), "");
  EXPECT_TRUE(ScratchDir::Exists("data/userd/lee/group.dat"));
  // Taken from data/group/, this name would lead to the data folder itself, so the account file
  // checked next would be lost.
  EXPECT_EQ(GroupTreeDelete(P(""), "../../data"), 0);
  EXPECT_TRUE(ScratchDir::Exists("data/user/kim"));
}

TEST_F(GroupTree, RenameMovesTheFolderFirstAndRefusesATakenName) {
  ASSERT_EQ(GroupTreeInsert(P("sales/"), "kim"), 1);
  ASSERT_EQ(GroupTreeInsert(P("sales/east/"), "lee"), 1);
  // Gives lee a root group, so that the last check has something to see cleared.
  ASSERT_EQ(GroupTreePack(P("hr/"), "lee"), 1);
  EXPECT_EQ(GroupTreeRename(P(""), "sales", "hr"), 0);
  // A refused rename must leave group.dat as it was, or it would name a folder that kim isn't in.
  EXPECT_EQ(Dat("kim"), "sales/");
  EXPECT_EQ(GroupTreeRename(P(""), "sales", "Sales Team"), 1);
  EXPECT_TRUE(ScratchDir::Exists("data/group/sales_team/east/lee"));
  EXPECT_EQ(Dat("kim"), "sales_team/");
  // The rename also reaches members of nested groups: only the renamed part of the path changes
  // and "east/" stays.
  EXPECT_EQ(Dat("lee"), "sales_team/east/");
  EXPECT_EQ(ScratchDir::Read("data/group/sales_team/east/lee"), "");
}

TEST_F(GroupTree, MarkersFlushAndCreate) {
  EXPECT_EQ(GroupTreeMarker("./data/group/sales/east/", 1), 1);
  // The marker's name is the path below the root with its slashes turned into plus signs, so a
  // nested group needs no folders in temp/.
  EXPECT_TRUE(ScratchDir::Exists("temp/sales+east"));
  std::string east;
  ASSERT_EQ(ResolveGroupPath("./data/group/sales/east/", &east), GROUPPATH_OK);
  EXPECT_TRUE(GroupTreeOpened(east));
  EXPECT_EQ(GroupTreeMarker("./data/group/sales/east/", 0), 1);
  EXPECT_FALSE(ScratchDir::Exists("temp/sales+east"));
  EXPECT_EQ(GroupTreeMarker("/etc/", 1), 0);

  ASSERT_EQ(GroupTreeInsert(P("sales/"), "kim"), 1);
  // Flushing removes the member files of the group but keeps its subgroups and each member's
  // group.dat, so kim's path can still be read afterwards.
  GroupTreeFlush(P("sales/"));
  EXPECT_FALSE(ScratchDir::Exists("data/group/sales/kim"));
  EXPECT_TRUE(ScratchDir::Exists("data/group/sales/east"));
  EXPECT_EQ(Dat("kim"), "sales/");

  EXPECT_EQ(GroupTreeCreate(P("hr/"), " New  Team"), 1);
  // The leading blank is dropped, while the two inner ones become two underscores and are not
  // merged.
  EXPECT_TRUE(ScratchDir::Exists("data/group/hr/new__team"));
  EXPECT_EQ(GroupTreeCreate(P("hr/"), "a/b"), 0);
}

}  // namespace
