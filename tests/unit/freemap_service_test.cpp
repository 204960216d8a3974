/*
 * Runs the mail index service without its network side: FreemapStart builds the map from the files
 * on disk, FreemapServe and FreemapTake change it, and FreemapEnd saves it for the next start.
 * Marker files such as start.ing and stop.ing steer a run and are removed once handled. The tests
 * watch the answers, the saved file and the log texts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config.h"
#include "freemap_service.h"
#include "mailserver.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// MAXINDEX and FREEMAP are globals shared by the whole test program, so they are saved before a
// test changes them and put back afterwards.
class FreemapService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    fs::create_directories("data/head/000000");
    fs::create_directories("logs");
    saved_max_ = MAXINDEX;
    saved_use_ = FREEMAP;
  }
  void TearDown() override {
    MAXINDEX = saved_max_;
    FREEMAP = saved_use_;
  }
  static void Touch(const char *p) { std::ofstream(p, std::ios::binary); }
  static std::string Logs() {
    std::string all;
    for (const auto &e : fs::directory_iterator("logs")) {
      std::ifstream in(e.path(), std::ios::binary);
      all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }

 private:
  ScratchDir scratch_;
  int32_t saved_max_ = 0;
  int32_t saved_use_ = 0;
};

}  // namespace

TEST_F(FreemapService, StartServeAndStopWithASmallMap) {
  MAXINDEX = 8;
  FREEMAP = 1;
  Touch("data/head/000000/0000000002.pre");
  // The send queue refers to index 2, so the sweep that "sweepzombi.ing" asks for keeps it.
  fs::create_directories("data/send/000000");
  Touch("data/send/000000/0000000002.eml");
  Touch("start.ing");
  Touch("sweepzombi.ing");
  MailIndexMap map;
  ASSERT_EQ(FreemapStart(map), 1);
  for (const char *m : {"start.ing", "sweepzombi.ing", "makefreemap.ing"}) {
    EXPECT_FALSE(fs::exists(m)) << m;
  }
  // Index 0 isn't handed out and 2 is in use, which leaves six of the eight; after that the answer
  // is -1. A negative request asks for an index whatever its size.
  for (int32_t expect : {1, 3, 4, 5, 6, 7, -1, -1}) {
    EXPECT_EQ(FreemapServe(map, -5), expect);
  }
  // A positive request gives that index back and is answered with 0, so the next request receives
  // 4 again.
  EXPECT_EQ(FreemapServe(map, 4), 0);
  EXPECT_EQ(FreemapServe(map, -9), 4);
  EXPECT_EQ(FreemapServe(map, 8), 0);  // beyond the map: logged, nothing changes
  EXPECT_EQ(FreemapServe(map, -1), -1);

  Touch("stop.ing");
  FreemapEnd(map);
  EXPECT_FALSE(fs::exists("stop.ing"));
  std::ifstream in("data/freemap.dat", std::ios::binary);
  // One character for each index from 0 to 7: all but index 0 are in use.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "01111111");

  const std::string logs = Logs();
  for (const char *line : {"Mailserver: Create 1 Bytes freemap for 8 indexes\n", "Mailserver: Found 1 used maps\n",
                           "Mailserver: Freemap is full.\n", "Mailserver: Freemap mail index is over. (8)\n"}) {
    EXPECT_NE(logs.find(line), std::string::npos) << line;
  }

  MailIndexMap again;
  ASSERT_EQ(FreemapStart(again), 1);
  EXPECT_NE(Logs().find("Mailserver: Read 7/8 used maps\n"), std::string::npos);
  // The saved map is removed once it has been read, so a later start can't take up an outdated
  // one.
  EXPECT_FALSE(fs::exists("data/freemap.dat"));
  EXPECT_EQ(FreemapServe(again, -3), -1);
}

TEST_F(FreemapService, ATakenIndexIsNeverHandedOutAndIsSaved) {
  MAXINDEX = 16;
  FREEMAP = 1;
  MailIndexMap map;
  ASSERT_EQ(FreemapStart(map), 1);
  EXPECT_EQ(FreemapServe(map, -1), 1);
  // FreemapTake answers 1 for a newly taken index, 0 for one already in use and -1 for one outside
  // the map.
  EXPECT_EQ(FreemapTake(map, 2), 1);
  EXPECT_EQ(FreemapTake(map, 2), 0);  // already in use
  EXPECT_EQ(FreemapTake(map, 1), 0);
  EXPECT_EQ(FreemapTake(map, 9), 1);  // past the highest index handed out
  EXPECT_EQ(FreemapTake(map, 16), -1);
  EXPECT_EQ(FreemapTake(map, -3), -1);
  EXPECT_EQ(FreemapServe(map, -1), 3);
  Touch("stop.ing");
  FreemapEnd(map);
  std::ifstream in("data/freemap.dat", std::ios::binary);
  // The file ends at the highest index in use: 1, 2, 3 and 9 are taken, so ten characters are
  // written although the map has room for 16.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0111000001");
  EXPECT_NE(Logs().find("Mailserver: Freemap mail index is over. (16)\n"), std::string::npos);
}

TEST_F(FreemapService, WithoutFreemapTheFileIsNeverWritten) {
  MAXINDEX = 64;
  FREEMAP = 0;
  MailIndexMap map;
  ASSERT_EQ(FreemapStart(map), 1);
  EXPECT_EQ(FreemapServe(map, -1), 1);
  FreemapEnd(map);
  EXPECT_FALSE(fs::exists("data/freemap.dat"));
  // A map that was never built leaves an existing file for the next start.
  Touch("data/freemap.dat");
  MailIndexMap unbuilt;
  FreemapEnd(unbuilt);
  EXPECT_TRUE(fs::exists("data/freemap.dat"));
}

// An empty search text is found in every string tried, even an empty one, while a null text to
// search in gives 0.
TEST(FreemapServer, FindstrIgnoresCase) {
  MAILSERVER m;
  EXPECT_EQ(m.findstr("Hello World", "WORLD"), 1);
  EXPECT_EQ(m.findstr("Hello", ""), 1);
  EXPECT_EQ(m.findstr("", ""), 1);
  EXPECT_EQ(m.findstr("Hello", "low"), 0);
  EXPECT_EQ(m.findstr(nullptr, "a"), 0);
}
