// A batch of account files written with their syncs gathered: a file whose bytes stay is never
// written, a changed one is on the disk under its name after the commit, and an account one of
// whose files could not be staged keeps every file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "durable_files.h"
#include "scratch_dir.h"
#include "section_batch.h"

namespace {

ino_t InodeOf(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST(SectionBatch, WritesOnlyChangedFilesAndNothingOfAFailedAccount) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(0, mkdir("a", 0700));
  ASSERT_EQ(0, mkdir("b", 0700));
  ScratchDir::Write("a/same", "kept");
  ScratchDir::Write("a/changed", "old");
  ScratchDir::Write("b/first", "old b");
  const ino_t same = InodeOf("a/same");
  SectionBatch batch{UserStoreEnv{}};
  const int32_t a = batch.Begin("a");
  EXPECT_EQ(1, batch.StageFile("a/same", "kept"));
  EXPECT_FALSE(batch.Staged(a)) << "the same bytes are not written";
  EXPECT_EQ(1, batch.StageFile("a/changed", "new"));
  EXPECT_TRUE(batch.Staged(a));
  const int32_t b = batch.Begin("b");
  EXPECT_EQ(1, batch.StageFile("b/first", "new b"));
  EXPECT_EQ(0, batch.StageFile("b/missing/second", "x")) << "its folder does not exist";
  const int32_t c = batch.Begin("c");  // nothing staged
  EXPECT_EQ("old", ScratchDir::Read("a/changed")) << "nothing renamed before the commit";
  const std::vector<char> done = batch.Commit();
  ASSERT_EQ(3u, done.size());
  EXPECT_EQ(1, done[a]);
  EXPECT_EQ(0, done[b]);
  EXPECT_EQ(1, done[c]);
  EXPECT_EQ("new", ScratchDir::Read("a/changed"));
  EXPECT_EQ(same, InodeOf("a/same"));
  EXPECT_EQ("old b", ScratchDir::Read("b/first")) << "an account that failed keeps its files";
  struct stat st {};
  EXPECT_NE(0, ::stat("a/changed.new", &st));
  EXPECT_NE(0, ::stat("b/first.new", &st)) << "no temporary file stays";
  EXPECT_EQ(0u, batch.Accounts());
}

TEST(DurableFiles, SyncOfManyPathsTogetherTellsEachOne) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(0, mkdir("f", 0700));
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {  // more than are opened at a time
    paths.push_back("f/" + std::to_string(i));
    ScratchDir::Write(paths.back(), "x");
  }
  paths.push_back("f");
  paths.insert(paths.begin() + 150, "f/missing");
  std::vector<char> synced;
  EXPECT_EQ(0, SyncPathsTogether(paths, &synced));
  ASSERT_EQ(paths.size(), synced.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(paths[i] == "f/missing" ? 0 : 1, synced[i]) << paths[i];
  }
  paths.erase(paths.begin() + 150);
  EXPECT_EQ(1, SyncPathsTogether(paths, nullptr));
  EXPECT_EQ(1, SyncPathsTogether({}, &synced));
  // A few paths are synced one by one, and tell each one as well.
  EXPECT_EQ(0, SyncPathsTogether({"f/1", "f/missing", "f"}, &synced));
  EXPECT_EQ((std::vector<char>{1, 0, 1}), synced);
}
