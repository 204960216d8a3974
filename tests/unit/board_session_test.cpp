// The session's board operations: list files kept in step with the index, modify of record 0
// against a wrong password, a delete and a range delete removing bodies, comments and caches and
// giving the indexes back, destroy, and an open that rebuilds a lost index.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "board_list.h"
#include "board_list_files.h"
#include "cgi.h"
#include "defs.h"
#include "fake_control.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

class BoardSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    fs::create_directories("data");
    fs::create_directories("session");  // where a board's queue of new threads is kept
    c = std::make_unique<CGI>();
    c->gtime = 1000;
    ASSERT_EQ(c->BoardCreate("b1", "Title", "owner", 10, 21, 0, 0, 0, 0), 1);
  }
  // As the end of a request does: the open board is released with the session's resources.
  void TearDown() override { (void)c->BoardClose(c->board); }
  // An article stored and inserted as the board's writers do: body, comment and parse cache.
  int32_t Article(int32_t index, int32_t reply = -1) {
    std::ofstream(Path("eml/%010d.eml", index)) << "Subject: s\r\n\r\nbody\r\n";
    fs::create_directories(Path("tail/%010d", index));
    std::ofstream(Path("tail/%010d/0000000001", index)) << "kim\nKim\n\n\n\n\n\n\ntext";
    std::ofstream(Path("temp/%d.xed", index)) << "x";
    c->gtime++;
    return c->NoteInsert(1, "a@b.test", "", "s", "pw", index, reply, 0, 0);
  }
  static std::string Path(const char *format, int32_t n) {
    char sub[64];
    std::snprintf(sub, sizeof sub, format, n);
    return "data/board/b1/" + std::string(sub);
  }
  static bool Gone(int32_t n) {
    return !fs::exists(Path("eml/%010d.eml", n)) && !fs::exists(Path("tail/%010d", n)) &&
           !fs::exists(Path("temp/%d.xed", n)) && !fs::exists(Path("article/%010d.atc", n));
  }
  FakeControl control_;
  std::unique_ptr<CGI> c;

 private:
  ScratchDir scratch_;
};

TEST_F(BoardSession, ModifyAndCountKeepTheListFilesInStep) {
  ASSERT_EQ(Article(100), 0);
  ASSERT_EQ(Article(101), 1);
  EXPECT_TRUE(fs::exists(Path("article/%010d.atc", 100)));
  // Record 0 is changed like any other; a wrong password changes and writes nothing.
  EXPECT_EQ(c->NoteModify(1, "*cat", "new", 100, 100, "pw", 0, -1), 0);
  BOARDHEAD h{};
  std::vector<BOARDINDEX> recs;
  ASSERT_EQ(RebuildBoardRecords("b1", 2000000000, &h, &recs), 2);
  EXPECT_STREQ(recs[0].subject, "new");
  const auto before = fs::last_write_time(Path("article/%010d.atc", 101));
  EXPECT_EQ(c->NoteModify(1, "", "bad", 101, 101, "wrong", 0, -1), -1);
  EXPECT_EQ(fs::last_write_time(Path("article/%010d.atc", 101)), before);
  EXPECT_STREQ(c->bl->boardindex[1].subject, "s");
  EXPECT_EQ(c->NoteAddCount(1, 101, 7), 1);
  EXPECT_EQ(c->NoteAddCount(1, 999, 7), -1);
  ASSERT_EQ(RebuildBoardRecords("b1", 2000000000, &h, &recs), 2);
  EXPECT_EQ(recs[1].count, 1);
  EXPECT_EQ(c->NoteDelete(1, 101, "wrong"), 0);
  EXPECT_EQ(c->NoteDelete(1, 101, "pw"), 1);
  EXPECT_TRUE(Gone(101));
  EXPECT_EQ(c->NoteInsert(0, "a", "", "s", "", 5, -1, 0, 0), -1);  // no board
}

TEST_F(BoardSession, RangeDeleteTakesTheFirstThreeOfFiveWithTheirComments) {
  for (int32_t n = 200; n < 205; n++) {
    Article(n);
  }
  EXPECT_EQ(c->NoteDelFromTo(1, 0, 2), 1);
  ASSERT_EQ(c->bl->Lines(), 2);
  EXPECT_EQ(c->bl->boardindex[0].dbsector, 203);
  for (int32_t n = 200; n < 203; n++) {
    EXPECT_TRUE(Gone(n)) << n;
  }
  EXPECT_FALSE(Gone(203));
  EXPECT_EQ(c->NoteDelFromTo(1, 1, 9), 1);  // past the end: up to the last
  EXPECT_EQ(c->bl->Lines(), 1);
  int freed = 0;
  for (const FakeControl::Request &r : control_.Requests()) {
    freed += r.port_offset == 7 ? 1 : 0;
  }
  EXPECT_EQ(freed, 4);
}

TEST_F(BoardSession, OpenRebuildsALostIndexAndDestroyRemovesAll) {
  Article(300);
  Article(301, 300);
  ASSERT_EQ(c->BoardSave(1), 1);
  ASSERT_EQ(c->BoardClose(1), 1);
  fs::remove("data/b1.board");
  BOARDHEAD head{};
  ASSERT_EQ(c->BoardOpen("b1", &head), 1);
  EXPECT_EQ(head.lines, 2);
  EXPECT_STREQ(head.name, "Title");
  EXPECT_TRUE(fs::exists("data/b1.board"));
  // Rebuilt in date order: the reply now after its article.
  EXPECT_EQ(c->bl->boardindex[1].dbsector, 301);
  EXPECT_EQ(c->MakeBoardList(1, 0), -1);  // board.head exists
  // A board with neither index nor head copy is no board, and opening it makes nothing.
  EXPECT_EQ(c->BoardOpen("nosuch", &head), 0);
  EXPECT_FALSE(fs::exists("data/board/nosuch"));
  ASSERT_EQ(c->BoardOpen("b1", &head), 1);
  EXPECT_EQ(c->BoardDestroy(1), 1);
  EXPECT_FALSE(fs::exists("data/b1.board"));
  EXPECT_FALSE(fs::exists("data/board/b1"));
  EXPECT_EQ(c->bl, nullptr);
  EXPECT_EQ(c->BoardDestroy(1), -1);
}

TEST_F(BoardSession, AnArticleAddedOnAViewLocksOnlyForItsRecord) {
  Article(400);
  ASSERT_EQ(c->BoardSave(1), 1);
  ASSERT_EQ(c->bl->LoadView("b1"), 1);
  const size_t before = control_.Requests().size();
  c->gtime = 2000;
  // A new thread: appended in place, its list file written, the view opened again on the file.
  ASSERT_EQ(c->NoteAppend(1, "w@b.test", "", "new", "", 401, 0, 0, 0), 1);
  ASSERT_TRUE(c->bl->View());
  EXPECT_EQ(c->bl->Lines(), 2);
  EXPECT_EQ(c->boardlock_flag, 0);
  BOARDHEAD h{};
  std::vector<BOARDINDEX> recs;
  ASSERT_EQ(RebuildBoardRecords("b1", 2000000000, &h, &recs), 2);
  EXPECT_EQ(recs[1].dbsector, 401);
  EXPECT_EQ(recs[1].index1, 2);
  EXPECT_EQ(recs[1].date, 2000);
  EXPECT_TRUE(fs::exists("session/b1.add"));  // it went through the board's queue
  // A reply: inserted before its article in the index loaded whole.
  ASSERT_EQ(c->NoteAppend(1, "w@b.test", "", "re", "", 402, 400, 0, 0), 0);
  ASSERT_TRUE(c->bl->View());
  BOARDINDEX first{};
  ASSERT_EQ(c->bl->Record(0, &first), 1);
  EXPECT_EQ(first.dbsector, 402);
  EXPECT_EQ(c->bl->Lines(), 3);
  int locks = 0;
  const std::vector<FakeControl::Request> asked = control_.Requests();
  for (size_t i = before; i < asked.size(); i++) {
    locks += asked[i].port_offset == 0 && asked[i].index == CTRL_BOARD_LOCK_WAIT && asked[i].id == "b1" ? 1 : 0;
  }
  EXPECT_EQ(locks, 2);  // each of the two took the board's lock (and gave it back: the flag is clear)
}

}  // namespace
