// Files replaced all or none: a batch that writes two files of an account leaves no record behind,
// and a record left by a writer that stopped is completed (every file new), dropped when it was
// cut short (every file old), and left alone while its writer still runs.
#include <gtest/gtest.h>

#include <string>

#include "rename_set.h"
#include "scratch_dir.h"
#include "section_batch.h"

namespace {

const std::string kRecord = "./data/userd/kim/sections.commit";

// kim's two files, old, each with a new one beside it unless it was renamed already.
void LayOut(bool first_renamed) {
  ScratchDir::Write("data/userd/kim/100.sec", first_renamed ? "new 100" : "old 100");
  if (!first_renamed) {
    ScratchDir::Write("data/userd/kim/100.sec.new", "new 100");
  }
  ScratchDir::Write("data/userd/kim/800/800.max", "old max");
  ScratchDir::Write("data/userd/kim/800/800.max.new", "new max");
}

}  // namespace

TEST(RenameSet, BatchOfTwoFilesLeavesNoRecord) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  LayOut(false);
  SectionBatch batch{UserStoreEnv{}};
  const int32_t kim = batch.Begin("kim");
  EXPECT_EQ(1, batch.StageFile("./data/userd/kim/100.sec", "newer 100"));
  EXPECT_EQ(1, batch.StageFile("./data/userd/kim/800/800.max", "newer max"));
  const std::vector<char> done = batch.Commit();
  EXPECT_EQ(1, done[kim]);
  EXPECT_EQ("newer 100", ScratchDir::Read("data/userd/kim/100.sec"));
  EXPECT_EQ("newer max", ScratchDir::Read("data/userd/kim/800/800.max"));
  EXPECT_FALSE(ScratchDir::Exists(kRecord));
}

TEST(RenameSet, RecordLeftByAStoppedWriter) {
  struct Case {
    const char *what;
    std::string record;
    bool first_renamed;
    int result;
    const char *first, *second;  // the two files afterwards
    bool record_stays;
  };
  const std::string both = "./data/userd/kim/100.sec\n./data/userd/kim/800/800.max\n";
  const Case cases[] = {
      {"stopped before its first rename", both + "end\n", false, 1, "new 100", "new max", false},
      {"stopped between its renames", both + "end\n", true, 1, "new 100", "new max", false},
      {"cut short: no rename began", both, false, 0, "old 100", "old max", false},
      {"a name above the working folder", "../kim/100.sec\n" + both + "end\n", false, 0, "old 100", "old max", false},
  };
  for (const Case &c : cases) {
    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    LayOut(c.first_renamed);
    ScratchDir::Write(kRecord, c.record);
    EXPECT_EQ(c.result, RollRenameSetForward(kRecord)) << c.what;
    EXPECT_EQ(c.first, ScratchDir::Read("data/userd/kim/100.sec")) << c.what;
    EXPECT_EQ(c.second, ScratchDir::Read("data/userd/kim/800/800.max")) << c.what;
    EXPECT_EQ(c.record_stays, ScratchDir::Exists(kRecord)) << c.what;
  }
}

TEST(RenameSet, LiveWriterIsLeftAlone) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  LayOut(false);
  EXPECT_EQ(0, RollRenameSetForward(kRecord)) << "no record";
  RenameSetRecord record;
  ASSERT_EQ(1, record.Write(kRecord, {"./data/userd/kim/100.sec", "./data/userd/kim/800/800.max"}));
  EXPECT_EQ(0, RollRenameSetForward(kRecord));
  EXPECT_EQ("old 100", ScratchDir::Read("data/userd/kim/100.sec"));
  EXPECT_TRUE(ScratchDir::Exists(kRecord));
  record.Remove();
  EXPECT_FALSE(ScratchDir::Exists(kRecord));
  EXPECT_EQ(0, record.Write(kRecord, {"/etc/passwd"})) << "only names below the working folder";
  EXPECT_FALSE(ScratchDir::Exists(kRecord));
}
