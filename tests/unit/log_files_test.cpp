/*
 * Checks that a log file kept open between appends is opened anew once its path no longer leads to
 * it. The seconds are passed in, so no waiting is needed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "log_files.h"
#include "scratch_dir.h"

TEST(LogFiles, KeptFileIsReopenedOnceItsPathChanged) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Folders("logs/");
  const std::string a = "./logs/20260101send.log";
  const std::string b = "./logs/20260101error.log";
  ASSERT_EQ(LogFilesAppend(a, "one\n", 4, 100), 1);
  ASSERT_EQ(LogFilesAppend(b, "err\n", 4, 100), 1);
  ASSERT_EQ(LogFilesAppend(a, "two\n", 4, 100), 1);
  EXPECT_EQ(ScratchDir::Read(a), "one\ntwo\n");
  // Moved away (a rotation): from the next second on the lines go to a new file at the path.
  ASSERT_EQ(std::rename(a.c_str(), "./logs/old.log"), 0);
  // The later second triggers the new look at the path; an open handle alone would follow the
  // renamed file.
  ASSERT_EQ(LogFilesAppend(a, "three\n", 4 + 2, 101), 1);
  EXPECT_EQ(ScratchDir::Read(a), "three\n");
  EXPECT_EQ(ScratchDir::Read("./logs/old.log"), "one\ntwo\n");
  ASSERT_EQ(std::remove(b.c_str()), 0);
  ASSERT_EQ(LogFilesAppend(b, "again\n", 6, 102), 1);
  EXPECT_EQ(ScratchDir::Read(b), "again\n");
  // A missing folder is not created; the append answers 0.
  EXPECT_EQ(LogFilesAppend("./nofolder/x.log", "x\n", 2, 102), 0);
  LogFilesCloseAll();
}
