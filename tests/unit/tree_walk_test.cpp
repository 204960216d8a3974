/*
 * Runs PruneTree over a small real folder tree and compares which entries reach the visitor and
 * which remain. The visitor decides about each entry: a nonzero result removes it, zero keeps it.
 * The mode decides whether subfolders are entered and whether emptied ones go too; the start
 * folder itself stays.
 */
#include "tree_walk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "scratch_dir.h"

namespace {

// t/a, t/keep, t/sub/b, t/sub/deeper/c and a link t/sub/out to a folder outside the tree.
void MakeTree() {
  for (const char *f : {"t/a", "t/keep", "t/sub/b", "t/sub/deeper/c", "outside/o"}) {
    ScratchDir::Write(f, "x");
  }
  // A relative link target is resolved from the folder of the link, so two steps up from t/sub
  // lead to the scratch folder.
  ASSERT_EQ(symlink("../../outside", "t/sub/out"), 0);
}

}  // namespace

TEST(TreeWalk, SubFolderModesAndRemovalByVisitor) {
  const struct {
    SubFolders sub;
    std::set<std::string> seen;
    std::set<std::string> left;  // what is still there below t/ afterwards
  } cases[] = {
      {SubFolders::kSkip,
       {"t/a", "t/keep"},
       {"t/keep", "t/sub", "t/sub/b", "t/sub/deeper", "t/sub/deeper/c", "t/sub/out"}},
      {SubFolders::kWalk,
       {"t/a", "t/keep", "t/sub/b", "t/sub/deeper/c", "t/sub/out"},
       {"t/keep", "t/sub", "t/sub/deeper"}},
      {SubFolders::kWalkAndRemove, {"t/a", "t/keep", "t/sub/b", "t/sub/deeper/c", "t/sub/out"}, {"t/keep"}},
  };
  for (const auto &c : cases) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    // Removal changes the tree, so every mode starts with a fresh one.
    MakeTree();
    std::set<std::string> seen;
    PruneTree("t/", c.sub, [&](const std::string &path, const char *name, const struct stat &) {
      seen.insert(path);
      return std::string(name) == "keep" ? 0 : 1;
    });
    EXPECT_EQ(seen, c.seen) << static_cast<int>(c.sub);
    for (const char *p : {"t/a", "t/keep", "t/sub", "t/sub/b", "t/sub/deeper", "t/sub/deeper/c", "t/sub/out"}) {
      // Checks both directions: listed paths must exist and the others must be gone.
      EXPECT_EQ(ScratchDir::Exists(p), c.left.count(p) == 1) << static_cast<int>(c.sub) << " " << p;
    }
    // The link is removed as an entry, never walked through.
    EXPECT_TRUE(ScratchDir::Exists("outside/o"));
    EXPECT_TRUE(ScratchDir::Exists("t"));
  }
}

TEST(TreeWalk, MissingFolderVisitsNothing) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  int calls = 0;
  PruneTree("missing/", SubFolders::kWalkAndRemove, [&](const std::string &, const char *, const struct stat &) {
    calls++;
    return 1;
  });
  EXPECT_EQ(calls, 0);
}
