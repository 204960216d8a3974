// The board index file: threads and replies, delete depth fix-up, pages, modify and counts, the
// loader's bounds, and saves checked byte by byte at literal offsets.
#include "board_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

class BoardList : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    fs::create_directories("data");
  }
  static std::string Read(const std::string &rel) {
    std::ifstream in(rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static int32_t I32(const std::string &b, size_t off) {
    return static_cast<int32_t>(static_cast<uint8_t>(b[off]) | (static_cast<uint8_t>(b[off + 1]) << 8) |
                                (static_cast<uint8_t>(b[off + 2]) << 16) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(b[off + 3])) << 24));
  }
  // Record r of a saved board file: (index1, index2, index3, dbsector).
  static std::vector<int32_t> Rec(const std::string &b, int r) {
    const size_t o = 64 + static_cast<size_t>(r) * 232;
    return {I32(b, o), static_cast<int8_t>(b[o + 4]), static_cast<int8_t>(b[o + 5]), I32(b, o + 8)};
  }
  BOARDLIST bl;

 private:
  ScratchDir scratch_;
};

TEST_F(BoardList, CreateWritesTheHeadAndRefusesAnExistingBoard) {
  ASSERT_EQ(bl.Create("b1", "First board", "alice", 10, 21, 1, 0, 5000, 3), 1);
  const std::string b = Read("data/b1.board");
  ASSERT_EQ(b.size(), 64u);
  EXPECT_EQ(I32(b, 0), 5000);
  EXPECT_EQ(I32(b, 4), 3);
  EXPECT_EQ(I32(b, 8), 0);
  EXPECT_EQ(I32(b, 12), 10);
  EXPECT_EQ(b[16], 21);
  EXPECT_EQ(b[20], 1);
  EXPECT_EQ(std::string(b.c_str() + 24), "First board");
  EXPECT_EQ(std::string(b.c_str() + 48), "alice");
  BOARDLIST again;
  EXPECT_EQ(again.Create("b1", "Other", "bob", 10, 21, 0, 0, 0, 0), 0);
  EXPECT_EQ(Read("data/b1.board"), b);
}

TEST_F(BoardList, RefusedNamesTouchNothing) {
  for (const char *name : {"../x", "a/b", ".x", "x\r", ""}) {
    EXPECT_EQ(bl.Create(name, "t", "a", 10, 11, 0, 0, 0, 0), 0) << name;
    EXPECT_EQ(bl.Load(name), 0) << name;
  }
  EXPECT_EQ(bl.Create(std::string(128, 'a').c_str(), "t", "a", 10, 11, 0, 0, 0, 0), 0);
  EXPECT_TRUE(fs::is_empty("data"));
  EXPECT_FALSE(fs::exists("x.board"));
}

TEST_F(BoardList, ThreadsRepliesAndTheDepthFixUpOfADelete) {
  ASSERT_EQ(bl.Create("b1", "t", "a", 10, 11, 0, 0, 0, 0), 1);
  EXPECT_EQ(bl.Insert("a@x", "", "first", "", 100, -1, 0, 0, 1000), 0);
  EXPECT_EQ(bl.Insert("a@x", "", "second", "", 101, -1, 0, 0, 1001), 1);
  // A reply to 100 goes just before it; a reply to that reply before the reply.
  EXPECT_EQ(bl.Insert("b@x", "", "re", "", 102, 100, 0, 0, 1002), 0);
  EXPECT_EQ(bl.Insert("c@x", "", "re re", "", 103, 102, 0, 0, 1003), 0);
  ASSERT_EQ(bl.Save(), 1);
  std::string b = Read("data/b1.board");
  ASSERT_EQ(b.size(), 64u + 4 * 232);
  EXPECT_EQ(I32(b, 8), 4);
  EXPECT_EQ(Rec(b, 0), (std::vector<int32_t>{1, 2, 2, 103}));
  EXPECT_EQ(Rec(b, 1), (std::vector<int32_t>{1, 1, 1, 102}));
  EXPECT_EQ(Rec(b, 2), (std::vector<int32_t>{1, 0, 0, 100}));
  EXPECT_EQ(Rec(b, 3), (std::vector<int32_t>{2, 0, 0, 101}));
  EXPECT_EQ(I32(b, 64 + 12), 1003);
  EXPECT_EQ(std::string(b.c_str() + 64 + 40), "c@x");
  EXPECT_EQ(std::string(b.c_str() + 64 + 168), "re re");
  // Deleting the first reply raises its own reply (before it) one level.
  EXPECT_EQ(bl.Delete(102, nullptr), 1);
  ASSERT_EQ(bl.Save(), 1);
  b = Read("data/b1.board");
  ASSERT_EQ(b.size(), 64u + 3 * 232);
  EXPECT_EQ(Rec(b, 0), (std::vector<int32_t>{1, 2, 1, 103}));
  EXPECT_EQ(Rec(b, 1), (std::vector<int32_t>{1, 0, 0, 100}));
  // Deleting the only other thread's article leaves the first thread alone.
  EXPECT_EQ(bl.Delete(101, ""), 1);
  EXPECT_EQ(bl.Lines(), 2);
  EXPECT_EQ(bl.boardindex[0].index3, 1);
}

TEST_F(BoardList, Index2WrapsAt128) {
  ASSERT_EQ(bl.Create("b1", "t", "a", 10, 11, 0, 0, 0, 0), 1);
  ASSERT_EQ(bl.Insert("a", "", "s", "", 1, -1, 0, 0, 1), 0);
  for (int i = 0; i < 129; i++) {
    bl.Insert("a", "", "re", "", 10 + i, 1, 0, 0, 2);
  }
  // Each reply goes just before the parent, so the newest lies next to it.
  const int32_t parent = bl.FindIndex(1);
  ASSERT_EQ(parent, 129);
  EXPECT_EQ(bl.boardindex[parent - 129].index2, 1);   // the first reply
  EXPECT_EQ(bl.boardindex[parent - 3].index2, 127);   // the 127th
  EXPECT_EQ(bl.boardindex[parent - 2].index2, -128);  // the 128th wraps
  EXPECT_EQ(bl.boardindex[parent - 1].index2, -128);  // and so does every later one
}

TEST_F(BoardList, PagesNewestFirst) {
  ASSERT_EQ(bl.Create("b1", "t", "a", 10, 11, 0, 0, 0, 0), 1);
  RVLIST *l = bl.IndexList(0, 10);
  EXPECT_EQ(l->maxpage, 1);
  EXPECT_EQ(l->datanum, 0);
  for (int i = 0; i < 25; i++) {
    bl.Insert("a", "", "s", "", 100 + i, -1, 0, 0, 1000 + i);
  }
  struct Case {
    int32_t page, perline, maxpage, datanum, first;
  } cases[] = {
      {0, 10, 3, 10, 124}, {2, 10, 3, 5, 104}, {3, 10, 3, 0, -1},
      {0, 0, 3, 10, 124},   // the head's perline
      {0, 61, 3, 10, 124},  // beyond a page's room: the head's
      {-1, 10, 3, 0, -1},   {1, 25, 1, 0, -1}, {0, 60, 1, 25, 124},
  };
  for (const Case &c : cases) {
    l = bl.IndexList(c.page, c.perline);
    EXPECT_EQ(l->maxpage, c.maxpage) << c.page << "/" << c.perline;
    EXPECT_EQ(l->datanum, c.datanum) << c.page << "/" << c.perline;
    if (c.datanum > 0) {
      EXPECT_EQ(l->data[0].dbsector, c.first);
      EXPECT_EQ(l->data[c.datanum - 1].dbsector, c.first - c.datanum + 1);
    }
  }
  bl.boardhead.perline = 0;  // a damaged head pages by the default
  EXPECT_EQ(bl.IndexList(0, 0)->datanum, BOARD_DEFAULT_PERLINE);
  l = bl.IndexOne(124, 10);
  ASSERT_EQ(l->datanum, 3);
  EXPECT_EQ(l->data[0].dbsector, 124);  // the newest repeats itself above
  EXPECT_EQ(l->data[2].dbsector, 123);
  l = bl.IndexOne(100, 10);
  EXPECT_EQ(l->data[0].dbsector, 101);
  EXPECT_EQ(l->data[2].dbsector, 100);
  EXPECT_EQ(bl.IndexOne(999, 10)->datanum, 0);
}

TEST_F(BoardList, ModifyTellsAWrongPasswordFromRecordZero) {
  ASSERT_EQ(bl.Create("b1", "t", "a", 10, 11, 0, 0, 0, 0), 1);
  bl.Insert("a", "*news", "old", "Secret", 100, -1, 1, 0, 1);
  bl.Insert("a", "", "other", "", 101, -1, 0, 0, 2);
  // A password compares with its case.
  EXPECT_EQ(bl.Modify("*cat", "x", 100, 555, "secret", 2, -1), BOARD_WRONG_PASSWORD);
  EXPECT_EQ(bl.Modify("*cat", "new", 100, 555, "Secret", 2, -1), 0);  // record 0
  EXPECT_STREQ(bl.boardindex[0].subject, "new");
  EXPECT_EQ(bl.boardindex[0].dbsector, 100);
  EXPECT_EQ(bl.boardindex[0].addfile, 2);
  EXPECT_EQ(bl.Modify("*cat", "bad", 100, 100, "wrong", 0, 1), BOARD_WRONG_PASSWORD);
  EXPECT_STREQ(bl.boardindex[0].subject, "new");
  EXPECT_EQ(bl.Modify("", "x", 999, 999, "", 0, 0), BOARD_NOT_FOUND);
  EXPECT_EQ(bl.Delete(100, "wrong"), 0);
  EXPECT_EQ(bl.Delete(-3, nullptr), BOARD_NOT_FOUND);  // a position past the end
  EXPECT_EQ(bl.Delete(-2, nullptr), 101);
  EXPECT_EQ(bl.Lines(), 1);
}

TEST_F(BoardList, CountsAReaderOnceInARow) {
  ASSERT_EQ(bl.Create("b1", "t", "a", 10, 11, 0, 0, 0, 0), 1);
  bl.Insert("a", "", "s", "", 100, -1, 0, 0, 1);
  EXPECT_EQ(bl.AddCount(100, 0x0100007f), 0);
  EXPECT_EQ(bl.AddCount(100, 0x0100007f), 0);
  EXPECT_EQ(bl.boardindex[0].count, 1);
  bl.AddCount(100, 0x0200007f);
  bl.AddCount(100, 0x0100007f);
  EXPECT_EQ(bl.boardindex[0].count, 3);
  EXPECT_EQ(bl.AddCount(7, 1), BOARD_NOT_FOUND);
}

TEST_F(BoardList, LoaderBoundsAndCleaning) {
  ASSERT_EQ(bl.Create("b1", "t", "a", 10, 11, 0, 0, 0, 0), 1);
  bl.Insert("a", "*keep", "s", "pw", 100, -1, 0, 0, 1);
  bl.Insert("a", "drop", "s", "", 101, -1, 0, 0, 2);
  ASSERT_EQ(bl.Save(), 1);
  std::string b = Read("data/b1.board");
  b[17] = 5;  // a reserved byte
  std::ofstream("data/b1.board", std::ios::binary) << b;
  BOARDLIST l;
  ASSERT_EQ(l.Load("b1"), 1);
  EXPECT_STREQ(l.boardindex[0].category, "*keep");
  EXPECT_STREQ(l.boardindex[1].category, "");  // kept only with its leading '*' 
  EXPECT_EQ(l.boardhead.etc1, 0);
  // Short of one byte, a negative count, a count far past the file: refused with no records.
  for (int32_t lines : {2, -1, 0x7fffffff}) {
    std::string bad = b;
    bad[8] = static_cast<char>(lines & 0xff);
    bad[9] = static_cast<char>((lines >> 8) & 0xff);
    bad[10] = static_cast<char>((lines >> 16) & 0xff);
    bad[11] = static_cast<char>((lines >> 24) & 0xff);
    if (lines == 2) {
      bad.pop_back();
    }
    std::ofstream("data/b1.board", std::ios::binary | std::ios::trunc) << bad;
    EXPECT_EQ(l.Load("b1"), 0) << lines;
    EXPECT_EQ(l.Lines(), 0);
  }
  EXPECT_EQ(l.Load("missing"), 0);
}

TEST_F(BoardList, AViewReadsTheFileItOpenedAndIsNeverChanged) {
  ASSERT_EQ(bl.Create("b1", "t", "a", 10, 11, 0, 0, 0, 0), 1);
  for (int i = 0; i < 600; i++) {
    bl.Insert("a", i % 2 ? "*c" : "x", "s", "", 100 + i, -1, 0, 0, i);
  }
  bl.Insert("a", "", "re", "", 999, 100, 0, 0, 700);
  ASSERT_EQ(bl.Save(), 1);
  BOARDLIST view;
  BOARDLIST full;
  ASSERT_EQ(view.LoadView("b1"), 1);
  ASSERT_EQ(full.Load("b1"), 1);
  EXPECT_EQ(view.Lines(), 601);
  for (int32_t n : {100, 699, 999, 350}) {
    EXPECT_EQ(view.FindIndex(n), bl.FindIndex(n)) << n;
  }
  EXPECT_EQ(view.FindIndex(5), BOARD_NOT_FOUND);
  for (int32_t page : {0, 3, 60}) {
    const RVLIST a = *full.IndexList(page, 10);
    const RVLIST *b = view.IndexList(page, 10);
    ASSERT_EQ(a.datanum, b->datanum);
    for (int32_t i = 0; i < a.datanum; i++) {
      EXPECT_EQ(a.data[i].dbsector, b->data[i].dbsector);
      EXPECT_STREQ(a.data[i].category, b->data[i].category);
    }
  }
  EXPECT_EQ(view.IndexOne(999, 10)->data[1].dbsector, 999);
  EXPECT_EQ(view.Insert("a", "", "s", "", 5, -1, 0, 0, 1), BOARD_NOT_FOUND);
  EXPECT_EQ(view.Delete(-1, nullptr), BOARD_NOT_FOUND);
  EXPECT_EQ(view.Save(), 0);
  // A save replaces the file whole: the view keeps the version it opened.
  ASSERT_EQ(view.FindIndex(100), 1);
  bl.Delete(-1, nullptr);
  ASSERT_EQ(bl.Save(), 1);
  EXPECT_EQ(bl.FindIndex(100), 0);
  EXPECT_EQ(view.FindIndex(100), 1);
  std::string b = Read("data/b1.board");
  b.resize(100);
  std::ofstream("data/b1.board", std::ios::binary | std::ios::trunc) << b;
  BOARDLIST damaged;
  EXPECT_EQ(damaged.LoadView("b1"), 0);
}

TEST_F(BoardList, NewThreadsAreAppendedInPlaceAndOtherChangesReplaceTheFile) {
  ASSERT_EQ(bl.Create("b1", "t", "a", 10, 11, 0, 0, 0, 0), 1);
  for (int i = 0; i < 5; i++) {
    bl.Insert("a", "", "s", "", 100 + i, -1, 0, 0, i);
  }
  ASSERT_EQ(bl.Save(), 1);
  struct stat before {};
  ASSERT_EQ(stat("data/b1.board", &before), 0);
  BOARDLIST view;
  ASSERT_EQ(view.LoadView("b1"), 1);

  // Two saves of new threads: the same file grows, a view opened before still reads its five.
  bl.Insert("a", "", "s", "", 200, -1, 0, 0, 10);
  ASSERT_EQ(bl.Save(), 1);
  bl.Insert("a", "", "s", "", 201, -1, 0, 0, 11);
  ASSERT_EQ(bl.Save(), 1);
  struct stat after {};
  ASSERT_EQ(stat("data/b1.board", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  std::string b = Read("data/b1.board");
  ASSERT_EQ(b.size(), 64u + 7 * 232);
  EXPECT_EQ(I32(b, 8), 7);
  EXPECT_EQ(Rec(b, 6), (std::vector<int32_t>{7, 0, 0, 201}));
  EXPECT_EQ(view.Lines(), 5);
  BOARDLIST reread;
  ASSERT_EQ(reread.Load("b1"), 1);
  EXPECT_EQ(reread.Lines(), 7);

  // An append a crash cut short (records past the count) is dropped by the next one.
  std::ofstream("data/b1.board", std::ios::binary | std::ios::app) << std::string(100, 'x');
  BOARDLIST next;
  ASSERT_EQ(next.Load("b1"), 1);
  next.Insert("a", "", "s", "", 202, -1, 0, 0, 12);
  ASSERT_EQ(next.Save(), 1);
  b = Read("data/b1.board");
  ASSERT_EQ(b.size(), 64u + 8 * 232);
  EXPECT_EQ(Rec(b, 7), (std::vector<int32_t>{8, 0, 0, 202}));

  // A reply lands inside the file: replaced whole, the old view keeps its version.
  next.Insert("a", "", "re", "", 300, 100, 0, 0, 13);
  ASSERT_EQ(next.Save(), 1);
  ASSERT_EQ(stat("data/b1.board", &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  b = Read("data/b1.board");
  ASSERT_EQ(b.size(), 64u + 9 * 232);
  EXPECT_EQ(Rec(b, 0)[3], 300);
  EXPECT_EQ(view.FindIndex(100), 0);
  EXPECT_EQ(view.Lines(), 5);
}

TEST_F(BoardList, ThreadsAppendedWithoutLoadingFollowTheLastAndKeepEveryByteBefore) {
  BOARDINDEX r[2] = {NewBoardRecord("a", "*c", "one", "pw", 500, 1, -1, 20),
                     NewBoardRecord("b", "", "two", "", 501, 0, 2, 21)};
  EXPECT_EQ(AppendBoardThreads("b1", r, 2), BOARD_NOT_FOUND);  // no index
  ASSERT_EQ(bl.Create("b1", "t", "a", 10, 11, 0, 0, 0, 0), 1);
  ASSERT_EQ(AppendBoardThreads("b1", r, 1), 0);  // an empty board: the first thread
  EXPECT_EQ(r[0].index1, 1);
  ASSERT_EQ(bl.Load("b1"), 1);
  bl.Insert("a", "", "re", "", 502, 500, 0, 0, 22);  // a reply, so the last record is no thread head
  ASSERT_EQ(bl.Save(), 1);
  BOARDLIST view;
  ASSERT_EQ(view.LoadView("b1"), 1);
  const std::string was = Read("data/b1.board");
  // What a crash left past the count goes; the records follow the last thread number.
  std::ofstream("data/b1.board", std::ios::binary | std::ios::app) << std::string(100, 'x');
  r[0] = NewBoardRecord("a", "*c", "one", "pw", 503, 1, -1, 23);
  ASSERT_EQ(AppendBoardThreads("b1", r, 2), 2);
  const std::string b = Read("data/b1.board");
  ASSERT_EQ(b.size(), 64u + 4 * 232);
  EXPECT_EQ(I32(b, 8), 4);
  EXPECT_EQ(b.substr(0, 8), was.substr(0, 8));
  EXPECT_EQ(b.substr(12, was.size() - 12), was.substr(12));
  EXPECT_EQ(Rec(b, 2), (std::vector<int32_t>{2, 0, 0, 503}));
  EXPECT_EQ(Rec(b, 3), (std::vector<int32_t>{3, 0, 0, 501}));
  BOARDLIST reread;
  ASSERT_EQ(reread.Load("b1"), 1);
  EXPECT_STREQ(reread.boardindex[2].category, "*c");
  EXPECT_EQ(reread.boardindex[2].date, 23);
  EXPECT_EQ(reread.boardindex[2].fixtop, 0);  // a negative pin is none
  EXPECT_EQ(reread.boardindex[3].fixtop, 2);
  EXPECT_EQ(view.Lines(), 2);  // a view keeps the count it read

  // A head that counts records the file lacks is refused and left as it was.
  std::string shortfile = b.substr(0, b.size() - 232);
  std::ofstream("data/b1.board", std::ios::binary | std::ios::trunc) << shortfile;
  EXPECT_EQ(AppendBoardThreads("b1", r, 1), BOARD_NOT_FOUND);
  EXPECT_EQ(Read("data/b1.board"), shortfile);
}

}  // namespace
