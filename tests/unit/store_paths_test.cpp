/*
 * Checks how a mail index and its owner become file paths, and how the folders behind those paths
 * are created, redirected, measured, emptied and backed up. MakeRealMailFolder builds the body and
 * head paths; its last argument makes it only build them (0), also create folders and test whether
 * the index is free (1), or test for the body alone (2). The folder functions supply the body's
 * folder, which a storage file in the owner's folder can move elsewhere. The tests work on
 * relative paths within a scratch folder and put changed settings back at the end.
 */
#include "store_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "config.h"
#include "defs.h"
#include "scratch_dir.h"

namespace {

// Replaces each {B} and {N}, starting the search again until none is left, so a replacement must
// not contain its own token. An empty bucket makes {B} vanish, which gives the flat path of a
// negative index.
std::string Fill(std::string pattern, const std::string &bucket, const std::string &name) {
  for (size_t at; (at = pattern.find("{B}")) != std::string::npos;) {
    pattern.replace(at, 3, bucket);
  }
  for (size_t at; (at = pattern.find("{N}")) != std::string::npos;) {
    pattern.replace(at, 3, name);
  }
  return pattern;
}

}  // namespace

TEST(StorePaths, EveryOwnerAndQueueKindMapsEachIndexToItsBodyAndHead) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // The bucket is the index divided by 10000, in six digits: 9999 is still in 000000, 10000 opens
  // 000001 and 2000000000 lands in 200000. A negative index has no bucket and is named by its
  // absolute value.
  const struct {
    long index;
    const char *bucket;
    const char *name;
  } indexes[] = {
      {0, "000000/", "0000000000"},         {9999, "000000/", "0000009999"},
      {10000, "000001/", "0000010000"},     {2000000000, "200000/", "2000000000"},
      {-123, "", "0000000123"},
  };
  // A nonzero cat means a board and outranks the queue kind: the board without names falls back to
  // the unowned store even with QUEUE_SEND. A board's name is used before its id. With cat 0, a
  // queue kind outranks the id, so kim's send entry is not in the mailbox. Mailbox and board
  // bodies have no bucket, but their heads do.
  const struct {
    const char *what;
    const char *id;
    const char *name;
    long cat;
    long type;
    const char *body;
    const char *head;
  } rows[] = {
      {"mailbox", "kim", nullptr, 0, QUEUE_NONE, "./data/userd/kim/eml/{N}.eml", "./data/head/{B}{N}.pre"},
      {"unowned (null id)", nullptr, nullptr, 0, QUEUE_NONE, "./data/mail/{B}{N}.eml", "./data/head/{B}{N}.pre"},
      {"unowned (empty id)", "", "", 0, QUEUE_NONE, "./data/mail/{B}{N}.eml", "./data/head/{B}{N}.pre"},
      {"board by name", "kim", "notice", 1, QUEUE_NONE, "./data/board/notice/eml/{N}.eml", "./data/head/{B}{N}.pre"},
      {"board by id", "free", "", 1, QUEUE_NONE, "./data/board/free/eml/{N}.eml", "./data/head/{B}{N}.pre"},
      {"board without names", "", nullptr, 1, QUEUE_SEND, "./data/mail/{B}{N}.eml", "./data/head/{B}{N}.pre"},
      {"send queue", "kim", nullptr, 0, QUEUE_SEND, "./data/send/{B}{N}.eml", "./data/send/{B}{N}.pre"},
      {"unknown kind is the send queue", nullptr, nullptr, 0, 4, "./data/send/{B}{N}.eml",
       "./data/send/{B}{N}.pre"},
      {"list queue", nullptr, nullptr, 0, QUEUE_LIST, "./data/list/{B}{N}.eml", "./data/list/{B}{N}.pre"},
      {"return queue", nullptr, nullptr, 0, QUEUE_RETURN, "./data/return/{B}{N}.eml", "./data/return/{B}{N}.pre"},
  };
  for (const auto &ix : indexes) {
    for (const auto &row : rows) {
      // Filled with a stray character so that a path left unwritten cannot pass.
      char fn[MAILPATH_SIZE] = "x";
      char head[MAILPATH_SIZE] = "x";
      EXPECT_EQ(MakeRealMailFolder(row.id, row.name, row.cat, 0, ix.index, row.type, fn, head, 0), 1);
      EXPECT_EQ(fn, Fill(row.body, ix.bucket, ix.name)) << row.what << " " << ix.index;
      EXPECT_EQ(head, Fill(row.head, ix.bucket, ix.name)) << row.what << " " << ix.index;
    }
    // The tool queue keeps every non-negative index in one fixed folder.
    char fn[MAILPATH_SIZE];
    char head[MAILPATH_SIZE];
    EXPECT_EQ(MakeRealMailFolder(nullptr, nullptr, 0, 0, ix.index, QUEUE_TOOL, fn, head, 0), 1);
    // Even index 2000000000 stays in 000000 here, where the other stores would use 200000.
    const std::string tool = ix.index < 0 ? "./data/tool/" : "./data/tool/000000/";
    EXPECT_EQ(fn, tool + ix.name + ".eml");
    EXPECT_EQ(head, tool + ix.name + ".pre");
  }
  // Nothing was created in mode 0.
  EXPECT_FALSE(ScratchDir::Exists("./data"));
}

TEST(StorePaths, IndexInUseTestLooksAtStoreAndTemporaryFolders) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Folders("./data/head/");
  ScratchDir::Folders("./data/mail/");
  ScratchDir::Folders("./data/send/");
  ScratchDir::Folders("./data/userd/kim/");
  ScratchDir::Folders("./temp/recv/");
  ScratchDir::Folders("./temp/send/");
  // TEMPDIR is shared by the whole process, so the old pointer is kept and put back on the last
  // line.
  const char *const saved = TEMPDIR;
  TEMPDIR = "./temp/";
  char fn[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];

  // Mode 1 creates the bucket and the mailbox folders, and finds the index free.
  EXPECT_EQ(MakeRealMailFolder("kim", nullptr, 0, 0, 42, QUEUE_NONE, fn, head, 1), 1);
  EXPECT_TRUE(ScratchDir::Exists("./data/head/000000"));
  EXPECT_TRUE(ScratchDir::Exists("./data/userd/kim/eml"));

  // Only the .idx file of the index in the temporary send folder is enough to make it used.
  ScratchDir::Write("./temp/send/0000000042.idx", "");
  EXPECT_EQ(MakeRealMailFolder(nullptr, nullptr, 0, 0, 42, QUEUE_NONE, fn, head, 1), 0);
  // So is any of the others, in the store or in recv/, also for a negative (flat) index.
  ScratchDir::Write("./temp/recv/0000000043.eml", "");
  EXPECT_EQ(MakeRealMailFolder(nullptr, nullptr, 0, 0, -43, QUEUE_SEND, fn, head, 1), 0);
  ScratchDir::Write("./data/head/000000/0000000044.pre", "");
  // In mode 1 a head alone makes index 44 count as used, although no body exists.
  EXPECT_EQ(MakeRealMailFolder("kim", nullptr, 0, 0, 44, QUEUE_NONE, fn, head, 1), 0);
  EXPECT_EQ(MakeRealMailFolder(nullptr, nullptr, 0, 0, 45, QUEUE_NONE, fn, head, 1), 1);

  // Mode 2 only asks whether the body is there.
  ScratchDir::Write("./data/userd/kim/eml/0000000046.eml", "body");
  // The answer 0 means the body is there and 1 means it is not. Index 44 therefore gives 1 here,
  // though mode 1 has just called it used because of its head.
  EXPECT_EQ(MakeRealMailFolder("kim", nullptr, 0, 0, 46, QUEUE_NONE, fn, head, 2), 0);
  EXPECT_EQ(MakeRealMailFolder("kim", nullptr, 0, 0, 44, QUEUE_NONE, fn, head, 2), 1);

  // The send queue gets its bucket; the tool queue never creates a folder.
  EXPECT_EQ(MakeRealMailFolder(nullptr, nullptr, 0, 0, 123456, QUEUE_SEND, fn, head, 1), 1);
  // 123456 / 10000 = 12, hence folder 000012.
  EXPECT_TRUE(ScratchDir::Exists("./data/send/000012"));
  EXPECT_EQ(MakeRealMailFolder(nullptr, nullptr, 0, 0, 7, QUEUE_TOOL, fn, head, 1), 1);
  EXPECT_FALSE(ScratchDir::Exists("./data/tool"));

  // A board's folders go by its lower-case name; a board without its folder gets none made.
  ScratchDir::Folders("./data/board/notice/");
  EXPECT_EQ(MakeRealMailFolder(nullptr, "Notice", 1, 0, 47, QUEUE_NONE, fn, head, 1), 1);
  EXPECT_EQ(std::string(fn), "./data/board/notice/eml/0000000047.eml");
  EXPECT_FALSE(ScratchDir::Exists("./data/board/Notice"));
  // The first two share the lower-case name nosuch, which has no folder; the third would climb out
  // of the board folder and back in.
  for (const char *unknown : {"nosuch", "NoSuch", "../notice"}) {
    EXPECT_EQ(MakeRealMailFolder(nullptr, unknown, 1, 0, 48, QUEUE_NONE, fn, head, 1), 0) << unknown;
  }
  EXPECT_FALSE(ScratchDir::Exists("./data/board/nosuch"));
  EXPECT_FALSE(ScratchDir::Exists("./data/board/NoSuch"));
  TEMPDIR = saved;
}

TEST(StorePaths, StorageFilesMoveBodiesAndOverlongPathsAreRefused) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // The file's text replaces the default base, and the owner's name and eml/ are added to it:
  // ./disk2/ becomes ./disk2/kim/eml/.
  ScratchDir::Write("./data/userd/kim/mailstorage.dat", "./disk2/");
  ScratchDir::Write("./data/userd/lee/mailstorage.dat", "./disk2/\r\n");
  ScratchDir::Write("./data/board/notice/boardstorage.dat", "./disk3/");
  ScratchDir::Write("./data/userd/kim/mailstack.dat", "./stack2/");
  // The base is 2 + 120 + 1 = 123 bytes, and park/eml/ adds 9 more before any file name, which is
  // too much for a path buffer.
  ScratchDir::Write("./data/userd/park/mailstorage.dat", "./" + std::string(120, 'd') + "/");
  // An empty storage file counts as none, so the default folder under data/userd is used.
  ScratchDir::Write("./data/userd/empty/mailstorage.dat", "");
  ScratchDir::Folders("./disk2/");
  char folder[MAILPATH_SIZE];

  EXPECT_EQ(GetRealMailFolder("kim", 1, folder), 1);
  EXPECT_STREQ(folder, "./disk2/kim/eml/");
  EXPECT_TRUE(ScratchDir::Exists("./disk2/kim/eml"));
  // The base is used verbatim: a line end stays in the path.
  EXPECT_EQ(GetRealMailFolder("lee", 0, folder), 1);
  EXPECT_STREQ(folder, "./disk2/\r\nlee/eml/");
  EXPECT_EQ(GetRealMailFolder("empty", 0, folder), 1);
  EXPECT_STREQ(folder, "./data/userd/empty/eml/");
  EXPECT_EQ(GetRealBoardFolder("notice", 0, folder), 1);
  EXPECT_STREQ(folder, "./disk3/notice/eml/");
  // Empty names, and names that could leave their folder, give no folder.
  for (const char *bad : {"", "../data", "a/b", ".hidden"}) {
    EXPECT_EQ(GetRealMailFolder(bad, 1, folder), 0) << bad;
    // The buffer still held the last good folder, so this shows that a refusal clears it instead
    // of leaving a path of another owner.
    EXPECT_STREQ(folder, "") << bad;
    EXPECT_EQ(GetRealBoardFolder(bad, 1, folder), 0) << bad;
  }
  char body[MAILPATH_SIZE] = "x";
  char head_of_bad[MAILPATH_SIZE] = "x";
  EXPECT_EQ(MakeRealMailFolder("../kim", nullptr, 0, 0, 5, QUEUE_NONE, body, head_of_bad, 1), 0);
  EXPECT_STREQ(body, "");

  char fn[MAILPATH_SIZE] = "x";
  char head[MAILPATH_SIZE] = "x";
  EXPECT_EQ(MakeRealMailFolder("kim", nullptr, 0, 0, 5, QUEUE_NONE, fn, head, 0), 1);
  EXPECT_STREQ(fn, "./disk2/kim/eml/0000000005.eml");
  // A session that looked the folder up once builds the same body paths from it.
  ASSERT_EQ(GetRealMailFolder("kim", 0, folder), 1);
  // Mailbox bodies have no bucket, so folder and index are enough to build the path; -7 and 0
  // prove that both functions name such files alike.
  for (long index : {5L, 0L, -7L, 1234567890L}) {
    char from_folder[MAILPATH_SIZE] = "x";
    ASSERT_EQ(MakeRealMailFolder("kim", nullptr, 0, 0, index, QUEUE_NONE, fn, head, 0), 1);
    EXPECT_EQ(MailBodyPathIn(folder, index, from_folder), 1);
    EXPECT_STREQ(from_folder, fn) << index;
  }
  char none[MAILPATH_SIZE] = "x";
  EXPECT_EQ(MailBodyPathIn("", 5, none), 0);
  EXPECT_STREQ(none, "");
  // 2 + 118 + 1 = 121 bytes of folder and 14 for 0000000005.eml make 135, more than a path buffer
  // takes.
  EXPECT_EQ(MailBodyPathIn(("./" + std::string(118, 'd') + "/").c_str(), 5, none), 0);
  // A base that makes the body path longer than a path buffer is refused, not cut.
  EXPECT_EQ(GetRealMailFolder("park", 0, folder), 0);
  EXPECT_STREQ(folder, "");
  EXPECT_EQ(MakeRealMailFolder("park", nullptr, 0, 0, 5, QUEUE_NONE, fn, head, 0), 0);
  EXPECT_STREQ(fn, "");
  // The head path is cleared as well, although only the body path was too long, so a caller never
  // holds half a pair.
  EXPECT_STREQ(head, "");

  const int32_t saved = EMLSTACK;
  // With EMLSTACK at 0 there is no stack folder, even though kim has a stack file.
  EMLSTACK = 0;
  EXPECT_EQ(GetRealMailStackFolder("kim", 0, folder), 0);
  EXPECT_STREQ(folder, "");
  EMLSTACK = 1;
  EXPECT_EQ(GetRealMailStackFolder("kim", 0, folder), 1);
  EXPECT_STREQ(folder, "./stack2/kim/");
  // lee has a mail storage file but no stack file; the two are independent, so the default stack
  // base applies. Stack folders end at the owner's name, without eml/.
  EXPECT_EQ(GetRealMailStackFolder("lee", 0, folder), 1);
  EXPECT_STREQ(folder, "./stack/userd/lee/");
  EMLSTACK = saved;
}

TEST(StorePaths, TreeSizeAndDeleteCountWholeThousandsPerFile) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  for (const char *f : {"small/a", "small/b", "small/c"}) {
    ScratchDir::Write(f, std::string(999, 'x'));
  }
  // Each file is divided by 1000 and rounded down before adding: three times 999 gives 0, where
  // the sum of 2997 bytes would give 2.
  EXPECT_EQ(calcdeepsize("small/"), 0UL);
  EXPECT_EQ(deldeeppath("small/"), 0);
  EXPECT_FALSE(ScratchDir::Exists("small/a"));
  EXPECT_TRUE(ScratchDir::Exists("small"));

  ScratchDir::Write("tree/a", std::string(1500, 'x'));
  ScratchDir::Write("tree/sub/b", std::string(2999, 'x'));
  ScratchDir::Write("tree/sub/deeper/c", std::string(1000, 'x'));
  ScratchDir::Write("outside/keep", std::string(5000, 'x'));
  // A link's target is resolved from the folder that holds it, so two steps up from tree/sub lead
  // to outside.
  ASSERT_EQ(symlink("../../outside", "tree/sub/link"), 0);
  // 1500, 2999 and 1000 bytes count as 1 + 2 + 1 = 4. Rounding the total of 5499 would give 5, and
  // following the link would add another 5.
  EXPECT_EQ(calcdeepsize("tree/"), 4UL);
  EXPECT_EQ(deldeeppath("tree/"), 4);
  // The folder named in the call stays, while the folders below it are removed with their files.
  EXPECT_TRUE(ScratchDir::Exists("tree"));
  EXPECT_FALSE(ScratchDir::Exists("tree/sub"));
  // A link inside the tree is removed, never followed.
  EXPECT_EQ(ScratchDir::Read("outside/keep").size(), 5000U);
  EXPECT_EQ(calcdeepsize("missing/"), 0UL);
}

TEST(StorePaths, DeleteByAgeRemovesOnlyFilesStrictlyOlderAndKeepsFolders) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const struct {
    const char *path;
    long mtime;
    bool stays;
  } files[] = {
      {"t/old", 1000, false},     {"t/edge", 2000, true},        {"t/new", 3000, true},
      {"t/a/old", 1999, false},   {"t/a/b/old", 10, false},      {"t/a/b/new", 2001, true},
  };
  for (const auto &f : files) {
    ScratchDir::Write(f.path, "x");
  }
  // The times are set after the writing, since a write would set a file's time to the present.
  for (const auto &f : files) {
    ScratchDir::SetMtime(f.path, f.mtime);
  }
  // The limit itself is kept: 1999 is deleted, 2000 stays. The limit applies at every depth, as
  // t/a/b/old shows.
  deldeeppathbyfiletime("t/", 2000);
  for (const auto &f : files) {
    EXPECT_EQ(ScratchDir::Exists(f.path), f.stays) << f.path;
  }
  EXPECT_TRUE(ScratchDir::Exists("t/a/b"));
}

TEST(StorePaths, BoardIndexBackupCopiesWhenTheBoardExists) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ScratchDir::Folders("./backup/");
  // The length is given because the text starts with a zero byte, at which a plain C string would
  // end. It makes the copy prove that binary content survives.
  ScratchDir::Write("./data/notice.board", std::string("\0\1board", 7));
  EXPECT_EQ(MakeTempBoard("notice"), 0);
  EXPECT_EQ(ScratchDir::Read("./backup/notice.board"), std::string("\0\1board", 7));
  // A missing board also returns 0, so the result does not tell whether a copy was made; only the
  // file in backup does.
  EXPECT_EQ(MakeTempBoard("missing"), 0);
  EXPECT_FALSE(ScratchDir::Exists("./backup/missing.board"));
}
