// Board list files: the head copy, .atc files and the rebuild from them, the notice and guide
// lists read from disk, and the search-result reader's bounds.
#include "board_list_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board_list.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Least significant byte first, whatever the host's order: 42 gives 2a 00 00 00. Shifting the
// value as unsigned keeps negatives well defined, so -1 gives four ff bytes.
std::string Le32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) {
    s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
  }
  return s;
}

// A 232-byte record written without the code under test: index1, dbsector, date, fixtop, subject.
std::string RawRecord(int32_t index1, int32_t dbsector, int32_t date, int8_t fixtop, const char *subject) {
  // Zero filling makes a full comparison also cover the fields not set here and the bytes after
  // the subject. Each replace must swap equal lengths to keep the size at 232, so a subject may
  // take at most the 64 bytes from offset 168.
  std::string r(232, '\0');
  r.replace(0, 4, Le32(index1));
  r[7] = static_cast<char>(fixtop);
  r.replace(8, 4, Le32(dbsector));
  r.replace(12, 4, Le32(date));
  r.replace(168, std::strlen(subject), subject);
  return r;
}

class BoardFiles : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so nothing is written under the relative
  // paths when the scratch folder could not be set up.
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    fs::create_directories("data");
  }
  static void Put(const std::string &rel, const std::string &content) {
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the code under test opens the file.
    std::ofstream(rel, std::ios::binary | std::ios::trunc) << content;
  }
  // A file that cannot be opened reads as an empty string, so callers compare size or content to
  // notice it.
  static std::string Read(const std::string &rel) {
    std::ifstream in(rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  ScratchDir scratch_;
};

TEST_F(BoardFiles, HeadAndListFilesAreRawRecords) {
  BOARDHEAD h{};
  h.perline = 15;
  h.permision = 22;
  std::strcpy(h.name, "Title");
  ASSERT_EQ(WriteBoardHeadFile("b1", h), 1);
  // Writing the head is also what creates the board's folders; the test makes nothing below data
  // itself.
  for (const char *sub : {"article", "eml", "tail", "temp"}) {
    EXPECT_TRUE(fs::is_directory(std::string("data/board/b1/") + sub)) << sub;
  }
  const std::string head = Read("data/board/b1/board.head");
  ASSERT_EQ(head.size(), 64u);
  EXPECT_EQ(head.substr(12, 4), Le32(15));
  EXPECT_EQ(head[16], 22);
  BOARDINDEX r{};
  r.dbsector = 42;
  r.date = 7;
  std::strcpy(r.subject, "s");
  ASSERT_EQ(WriteBoardListFile("b1", r), 1);
  // The file name is dbsector padded with zeros to ten digits, and the content is the bare record
  // with no header.
  EXPECT_EQ(Read("data/board/b1/article/0000000042.atc"), RawRecord(0, 42, 7, 0, "s"));
  RemoveBoardListFile("b1", 42);
  EXPECT_FALSE(fs::exists("data/board/b1/article/0000000042.atc"));
  r.dbsector = -1;
  EXPECT_EQ(WriteBoardListFile("b1", r), 0);
  // Joined to data/board, this name would resolve to data/x, which is why that path is checked
  // next.
  EXPECT_EQ(WriteBoardHeadFile("../x", h), 0);
  EXPECT_FALSE(fs::exists("data/x"));
}

TEST_F(BoardFiles, RebuildTakesValidFilesInDateOrder) {
  BOARDHEAD h{};
  h.perline = 10;
  // Wrong on purpose: the rebuild must report the 3 records it took, while perline still comes
  // from the head copy.
  h.lines = 99;
  ASSERT_EQ(WriteBoardHeadFile("b1", h), 1);
  const std::string art = "data/board/b1/article/";
  Put(art + "0000000005.atc", RawRecord(2, 5, 300, 0, "late"));
  Put(art + "0000000003.atc", RawRecord(1, 3, 100, 0, "early"));
  Put(art + "0000000004.ATC", RawRecord(1, 4, 200, 0, "middle"));
  // From here on every entry must be passed over: a name that disagrees with its dbsector, one
  // byte short, one byte long, another extension, a number above the maximum, a folder. The
  // records carry dates of 50 or 60, before the valid ones, so one wrongly taken would also move
  // to the front of the list.
  Put(art + "0000000012.atc", RawRecord(9, 13, 50, 0, "wrong name"));
  Put(art + "0000000014.atc", RawRecord(9, 14, 60, 0, "short").substr(0, 231));
  Put(art + "0000000015.atc", RawRecord(9, 15, 60, 0, "long") + "x");
  Put(art + "0000000016.txt", RawRecord(9, 16, 60, 0, "other"));
  Put(art + "2000000001.atc", RawRecord(9, 2000000001, 60, 0, "past max"));
  fs::create_directories(art + "0000000017.atc");
  BOARDHEAD got{};
  std::vector<BOARDINDEX> recs;
  ASSERT_EQ(RebuildBoardRecords("b1", 2000000000, &got, &recs), 3);
  EXPECT_EQ(got.lines, 3);
  EXPECT_EQ(got.perline, 10);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_STREQ(recs[0].subject, "early");
  EXPECT_STREQ(recs[1].subject, "middle");
  EXPECT_STREQ(recs[2].subject, "late");
  EXPECT_EQ(RebuildBoardRecords("nohead", 2000000000, &got, &recs), -1);
  EXPECT_FALSE(fs::exists("data/board/nohead"));  // a rebuild makes no folder
}

TEST_F(BoardFiles, NoticesAreTheLastTenNewestFirst) {
  std::string file = std::string(64, '\0');
  int32_t lines = 0;
  for (int i = 0; i < 12; i++) {
    // Twelve notices, 100 to 111, with rising dates: a limit of ten must drop 100 and 101 and
    // return 111 down to 102.
    file += RawRecord(i + 1, 100 + i, 1000 + i, 1, "notice");
    file += RawRecord(i + 1, 200 + i, 500 + i, 0, "plain");
    lines += 2;
  }
  for (int i = 0; i < 3; i++) {
    // Dates fall as positions rise, so getting 300 first shows that the order comes from the date
    // and not from the place in the file.
    file += RawRecord(50 + i, 300 + i, 3000 - i, 2, "guide");
    lines++;
  }
  // The count can only be filled in once all records are added; it sits at offset 8 of the 64-byte
  // head.
  file.replace(8, 4, Le32(lines));
  Put("data/b1.board", file);
  std::vector<BOARDINDEX> got;
  ReadFixtopRecords("b1", lines, 1, 10, &got);
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[0].dbsector, 111);
  EXPECT_EQ(got[9].dbsector, 102);
  ReadFixtopRecords("b1", lines, 2, 5, &got);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].dbsector, 300);
  ReadFixtopRecords("b1", lines + 50, 2, 5, &got);  // a count past the file reads what is there
  EXPECT_EQ(got.size(), 3u);
  ReadFixtopRecords("missing", 5, 1, 10, &got);
  EXPECT_TRUE(got.empty());

  // A board larger than one read: notices far apart, the newest ones kept, a count short of the file.
  file = std::string(64, '\0');
  // Notices sit at positions 3, 300 and 599, giving dbsector 1003, 1300 and 1599. The head's own
  // count stays zero here, so the results rest on the count passed in.
  for (int i = 0; i < 600; i++) {
    file += RawRecord(i + 1, 1000 + i, i, i == 3 || i == 300 || i == 599 ? 1 : 0, "s");
  }
  Put("data/b1.board", file);
  ReadFixtopRecords("b1", 600, 1, 2, &got);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].dbsector, 1599);
  EXPECT_EQ(got[1].dbsector, 1300);
  ReadFixtopRecords("b1", 600, 1, 10, &got);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].dbsector, 1003);
  // A count of 599 covers positions 0 to 598, so the notice at 599 falls outside and 1300 becomes
  // the newest.
  ReadFixtopRecords("b1", 599, 1, 10, &got);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].dbsector, 1300);
}

TEST_F(BoardFiles, SearchResultPagesAndCounts) {
  // Eight bytes precede the records, and the second four hold the count.
  std::string ser = Le32(12345) + Le32(25);
  for (int i = 0; i < 25; i++) {
    ser += RawRecord(i, 100 + i, i, 0, "hit");
  }
  fs::create_directories("temp");
  Put("temp/b1.s.x.ser", ser);
  int32_t count = 0;
  std::vector<BOARDINDEX> got;
  struct Case {
    int32_t page;
    size_t rows;
    int32_t first;
  } cases[] = {{0, 10, 100}, {2, 5, 120}, {3, 0, -1}, {-1, 0, -1}};
  for (const Case &c : cases) {
    ReadSearchResultPage("temp/b1.s.x.ser", 10, c.page, &count, &got);
    EXPECT_EQ(count, 25);
    ASSERT_EQ(got.size(), c.rows) << c.page;
    if (c.rows > 0) {
      EXPECT_EQ(got[0].dbsector, c.first);
    }
  }
  // A count beyond the records held is cut to them; a missing or headless file has none.
  Put("temp/b1.s.x.ser", Le32(1) + Le32(0x7fffffff) + RawRecord(0, 9, 0, 0, "one") + "abc");
  ReadSearchResultPage("temp/b1.s.x.ser", 10, 0, &count, &got);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(got.size(), 1u);
  // A negative count reads as 0, which stays distinct from the -1 of a file that is missing.
  Put("temp/b1.s.x.ser", Le32(1) + Le32(-5));
  ReadSearchResultPage("temp/b1.s.x.ser", 10, 0, &count, &got);
  EXPECT_EQ(count, 0);
  ReadSearchResultPage("temp/none.ser", 10, 0, &count, &got);
  EXPECT_EQ(count, -1);
  EXPECT_TRUE(got.empty());
}

}  // namespace

namespace {

// A batch of more records than one sync batch holds: every record in range becomes its raw .atc
// file, out-of-range ones are passed over, no temporary file stays behind.
TEST_F(BoardFiles, BatchWritesEveryRecordInRange) {
  std::vector<BOARDINDEX> records;
  for (int32_t i = 0; i < 300; i++) {
    BOARDINDEX r{};
    // Record 7 is below the range and record 8 above the maximum of 1000, which leaves 298 of the
    // 300.
    r.dbsector = i == 7 ? -1 : (i == 8 ? 5000 : 100 + i);
    r.date = 1700000000 + i;
    std::snprintf(r.subject, sizeof r.subject, "article %d", i);
    records.push_back(r);
  }
  std::vector<int32_t> written;
  WriteBoardListFiles("big", records, 1000, &written);
  ASSERT_EQ(298u, written.size());
  size_t files = 0;
  for (const auto &e : fs::directory_iterator("data/board/big/article")) {
    // Checking each extension would expose a leftover temporary file, and the count of files must
    // match the numbers reported as written.
    EXPECT_EQ(".atc", e.path().extension().string()) << e.path();
    files++;
  }
  EXPECT_EQ(298u, files);
  const std::string raw = Read("data/board/big/article/0000000100.atc");
  EXPECT_EQ(RawRecord(0, 100, 1700000000, 0, "article 0"), raw);
  EXPECT_FALSE(fs::exists("data/board/big/article/0000005000.atc"));
  std::vector<int32_t> none;
  WriteBoardListFiles("../x", records, 1000, &none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
