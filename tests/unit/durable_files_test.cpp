// Syncs of several files at once: every file is synced, and the first one that is missing is named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "durable_files.h"
#include "scratch_dir.h"

TEST(DurableFiles, SyncOfSeveralFilesNamesTheFirstThatFailed) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Write("a", "one");
  ScratchDir::Write("b", "two");
  const struct {
    std::vector<std::string> paths;
    int failed;
  } cases[] = {
      {{"a", "b"}, -1},
      {{}, -1},
      {{"a", "missing", "b", "gone"}, 1},
      {{"missing"}, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.failed, SyncFilePaths(c.paths)) << c.paths.size();
    // Writing out before a rename fails as a whole when any file cannot be written out.
    EXPECT_EQ(c.failed < 0 ? 1 : 0, WriteOutFilePaths(c.paths)) << c.paths.size();
  }
}
