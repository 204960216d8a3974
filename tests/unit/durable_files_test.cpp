// Syncs of several files at once: every file is synced, and the first one that is missing is named;
// the folder sync that writers of several processes share.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "durable_files.h"
#include "scratch_dir.h"
#include "wire.h"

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
    // Files and their folder synced together: every file must be there (and one at least).
    EXPECT_EQ(c.failed < 0 && !c.paths.empty() ? 1 : 0, SyncFilesAndFolder(c.paths, "meet")) << c.paths.size();
  }
}

// Writers of several processes rename into one folder and sync it through the meeting file at
// once: every sync reports the folder synced, every arrival is counted in the folder's place, and
// the last writer, alone, syncs again itself (nothing later covers it).
TEST(DurableFiles, WritersOfSeveralProcessesShareTheFolderSync) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(0, mkdir("q", 0700));
  ScratchDir::Write("q/first", "x");
  // The parent opens the meeting (and its asynchronous syncs) before it forks: each child must
  // meet under a lock of its own and make its own requests.
  ASSERT_EQ(1, SyncFilesAndFolder({"q/first"}, "meet"));
  constexpr int kChildren = 8;
  constexpr int kEach = 40;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "q/" + std::to_string(c) + "_" + std::to_string(i);
        ScratchDir::Write(name + ".tmp", "mail");
        failed += rename((name + ".tmp").c_str(), name.c_str()) != 0;
        failed += (i % 2 == 0 ? SyncParentFolderShared(name.c_str(), "meet")
                              : SyncFilesAndFolder({name, "q/first"}, "meet")) != 1;
      }
      _exit(failed == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(1, SyncParentFolderShared("q/first", "meet"));
  std::ifstream in("meet", std::ios::binary);
  std::vector<uint64_t> words(FMS_SLOTS * 4);
  in.read(reinterpret_cast<char *>(words.data()), static_cast<std::streamsize>(words.size() * 8));
  ASSERT_TRUE(in.good());
  int places = 0;
  for (size_t s = 0; s < FMS_SLOTS; ++s) {
    if (words[s * 4] != 0) {
      ++places;
      EXPECT_EQ(static_cast<uint64_t>(kChildren * kEach + 2), words[s * 4 + 2]);  // arrived
      EXPECT_EQ(words[s * 4 + 2], words[s * 4 + 3]);                           // synced
    }
  }
  EXPECT_EQ(1, places);
  // A folder that is not there is not synced; a meeting file that cannot be had leaves each
  // writer to sync on its own.
  EXPECT_EQ(0, SyncParentFolderShared("missing/file", "meet"));
  EXPECT_EQ(1, SyncParentFolderShared("q/first", "no/such/meet"));
}
