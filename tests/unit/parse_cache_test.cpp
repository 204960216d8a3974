// The parse cache: kept only for whole mails above 1 MB, restored equal, refused when stale,
// damaged or oversized.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "email_parse.h"
#include "le_bytes.h"
#include "lzw.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a scratch folder with the user, board and plain temp folders already made. The
// tests name their files by relative paths, so they depend on this setup having succeeded.
class ParseCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    fs::create_directories("data/userd/alice/temp");
    fs::create_directories("data/board/notice");
    fs::create_directories("temp");
  }
  // Binary mode keeps CR LF pairs as stored. A file that cannot be opened reads as an empty
  // string, so a missing cache shows up as a failed comparison.
  static std::string Read(const std::string &rel) {
    std::ifstream in(rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
  // the content is on disk before the caller goes on.
  static void Put(const std::string &rel, const std::string &content) {
    std::ofstream(rel, std::ios::binary) << content;
  }

 private:
  ScratchDir scratch_;
};

// A mail with two recipients and one attachment whose body makes it `size` bytes or more.
std::string BigMail(size_t size, bool named = true) {
  // The two blanks in the first display name are deliberate, as a test checks that they survive
  // the cache. The second recipient has no name, which covers the empty case.
  std::string mail =
      "To: \"Bob  Smith\" <bob@example.com>, carol@example.com\r\n"
      "Subject: big\r\n"
      "Content-Type: multipart/mixed; boundary=\"big-b\"\r\n\r\n"
      "--big-b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
      "--big-b\r\nContent-Type: application/zip\r\n";
  mail += named ? "Content-Disposition: attachment; filename=\"data.zip\"\r\n\r\n"
                : "Content-Disposition: attachment\r\n\r\n";
  const std::string line = std::string(76, 'A') + "\r\n";
  // Each pass adds 78 bytes, so the loop overshoots by at most 77, and the closing lines add 14
  // more. BigMail(1048000) therefore ends at 1,048,091 bytes or less, still under 1,048,576.
  while (mail.size() < size) {
    mail += line;
  }
  mail += "--big-b--\r\n.\r\n";
  return mail;
}

// Runs one complete parse in the order the parser expects: Start, then Parse for each block, then
// End. The mail index and create time go in at Start, but the place of the cache and the save
// switch only at End, which is where the cache gets written or removed.
void ParseInto(EMAILPARSE *ep, const std::string &mail, int32_t category, const char *name, int32_t save,
               int32_t mailidx = 42, int32_t ctime = 1700000000) {
  ep->Start(mailidx, ctime, 0);
  // Parse is handed a writable pointer, so it works on a private copy and the caller's mail stays
  // as it was.
  std::string copy = mail;
  for (size_t at = 0; at < copy.size(); at += 4096) {
    // Blocks are 4,096 bytes and the last one carries the rest, so header lines and boundaries may
    // be split between two calls.
    ep->Parse(&copy[at], static_cast<int32_t>(std::min<size_t>(4096, copy.size() - at)), nullptr);
  }
  ep->End(category, name, save);
}

// Turns the struct into its stored byte form, so that two of them can be compared with one ==. The
// buffer starts zeroed, so bytes that PutEmailParseStruct does not set are equal on both sides.
std::vector<uint8_t> Image(const EMAILPARSESTRUCT &e) {
  std::vector<uint8_t> v(EMAILPARSESTRUCT_SIZE);
  PutEmailParseStruct(v.data(), e);
  return v;
}

TEST_F(ParseCache, WrittenAboveOneMegabyteAndLoadedBackEqual) {
  auto ep = std::make_unique<EMAILPARSE>();
  // The name is given as "Alice" but the files are expected under "alice", so this also pins the
  // lower-casing of the folder name.
  ParseInto(ep.get(), BigMail(1100000), 0, "Alice", 1);
  ASSERT_TRUE(fs::exists("data/userd/alice/temp/42.xed"));
  // Each recipient is one line of address, comma and name. Without a name the comma stays and
  // nothing follows it.
  EXPECT_EQ(Read("data/userd/alice/temp/42.rcv"), "bob@example.com,Bob  Smith\r\ncarol@example.com,\r\n");
  // The .xed file opens with the create time as four little-endian bytes; the packed record
  // follows. Load compares this value with the one it is given.
  EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t *>(Read("data/userd/alice/temp/42.xed").data())), 1700000000);
  const std::vector<uint8_t> parsed = Image(ep->eps);
  EXPECT_EQ(ep->addfilenum, 1);

  // A new parser is used so that nothing left over from the parse can make the loaded values look
  // right.
  auto fresh = std::make_unique<EMAILPARSE>();
  const EMAILPARSESTRUCT *e = fresh->Load(0, "alice", 42, 1700000000);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Image(*e), parsed);
  EXPECT_EQ(fresh->sector, 42);
  EXPECT_EQ(fresh->addfilenum, 1);
  ASSERT_EQ(e->recvnum, 2);
  EXPECT_STREQ(fresh->receivers[0].recvmail, "bob@example.com");
  EXPECT_STREQ(fresh->receivers[0].recvname, "Bob  Smith");  // blanks come back as parsed
  EXPECT_STREQ(fresh->receivers[1].recvname, "");
  // -1 on either side accepts any version; another createtime is a stale cache.
  EXPECT_NE(fresh->Load(0, "alice", 42, -1), nullptr);
  EXPECT_EQ(fresh->Load(0, "alice", 42, 1700000001), nullptr);
  // No cache was written for mail 43. The next call names the existing mail 42 but has a negative
  // category, which is refused as well.
  EXPECT_EQ(fresh->Load(0, "alice", 43, 1700000000), nullptr);
  EXPECT_EQ(fresh->Load(-1, "alice", 42, 1700000000), nullptr);
  fresh->ReleaseReceivers();
  ep->ReleaseReceivers();
}

TEST_F(ParseCache, NotWrittenAndOldOneRemovedWhenTheRulesSayNo) {
  // Each case breaks just one condition for writing and meets the others, so a failure points at
  // the rule named in `what`.
  struct Case {
    const char *what;
    std::string mail;
    int32_t save;
  } cases[] = {
      {"small mail", BigMail(1000), 1},
      {"exactly 1 MB consumed or less", BigMail(1048000), 1},
      {"range parse (save off)", BigMail(1100000), 0},
      {"attachment without a file name", BigMail(1100000, false), 1},
  };
  for (const auto &c : cases) {
    // Old files are planted first, because End has to remove an outdated cache and not merely skip
    // writing a new one.
    Put("data/userd/alice/temp/42.xed", "old");
    Put("data/userd/alice/temp/42.rcv", "old");
    auto ep = std::make_unique<EMAILPARSE>();
    ParseInto(ep.get(), c.mail, 0, "alice", c.save);
    EXPECT_FALSE(fs::exists("data/userd/alice/temp/42.xed")) << c.what;
    EXPECT_FALSE(fs::exists("data/userd/alice/temp/42.rcv")) << c.what;
    ep->ReleaseReceivers();
  }
  // A negative category touches nothing.
  Put("data/userd/alice/temp/42.xed", "old");
  // This differs from the first case above only in its category: with 0 the same small mail
  // removes the planted file, with -1 the file must stay.
  auto ep = std::make_unique<EMAILPARSE>();
  ParseInto(ep.get(), BigMail(1000), -1, "alice", 1);
  EXPECT_EQ(Read("data/userd/alice/temp/42.xed"), "old");
  ep->ReleaseReceivers();
}

TEST_F(ParseCache, BoardAndReceivingMailPlacesAndUnsafeNames) {
  auto ep = std::make_unique<EMAILPARSE>();
  // Category 1 places the files under the board's folder and category 0 under the user's. With a
  // null name, as in the next parse, they go to the top-level temp folder.
  ParseInto(ep.get(), BigMail(1100000), 1, "notice", 1, 77);
  EXPECT_TRUE(fs::exists("data/board/notice/temp/77.xed"));
  EXPECT_TRUE(fs::exists("data/board/notice/temp/77.rcv"));
  ParseInto(ep.get(), BigMail(1100000), 0, nullptr, 1, 78);
  EXPECT_TRUE(fs::exists("temp/78.xed"));
  ParseInto(ep.get(), BigMail(1100000), 0, "../alice", 1, 79);
  ParseInto(ep.get(), BigMail(1100000), 1, "../../x", 1, 79);
  EXPECT_FALSE(fs::exists("data/userd/alice/79.xed"));
  // Taken literally, data/board/../../x/temp resolves to x/temp, which is the place looked at
  // here.
  EXPECT_FALSE(fs::exists("x/temp/79.xed"));
  EXPECT_EQ(ep->Load(0, "../alice", 79, -1), nullptr);
  ep->ReleaseReceivers();
}

TEST_F(ParseCache, DamagedCachesAreRefused) {
  auto ep = std::make_unique<EMAILPARSE>();
  ParseInto(ep.get(), BigMail(1100000), 0, "alice", 1);
  const std::string good = Read("data/userd/alice/temp/42.xed");
  const std::string rcv = Read("data/userd/alice/temp/42.rcv");

  // A record image of another length compressed with the real codec.
  std::vector<uint8_t> area(MIME_CACHE_AREA);
  // zip packs the first 9,000 bytes of the area and leaves the result directly behind them, so the
  // packed data is later picked up at offset 9000. It returns the packed length.
  const int32_t shortlen = zip(area.data(), 9000, MIME_CACHE_AREA);
  ASSERT_GT(shortlen, 0);
  std::string wronglen(4, '\0');
  // The create time is the right one, so the record length is the only reason left for a refusal.
  PutLe32(reinterpret_cast<uint8_t *>(&wronglen[0]), 1700000000);
  wronglen.append(reinterpret_cast<const char *>(area.data()) + 9000, static_cast<size_t>(shortlen));

  // An image whose part count is out of range.
  EMAILPARSESTRUCT bad = ep->eps;
  bad.afn = 40;
  PutEmailParseStruct(area.data(), bad);
  // The count is also written straight into the image at byte 1104, so it is 40 there whatever
  // PutEmailParseStruct makes of the field.
  PutLe32(area.data() + 1104, 40);
  const int32_t badlen = zip(area.data(), static_cast<int32_t>(EMAILPARSESTRUCT_SIZE), MIME_CACHE_AREA);
  ASSERT_GT(badlen, 0);
  std::string badcount = good.substr(0, 4);
  badcount.append(reinterpret_cast<const char *>(area.data()) + EMAILPARSESTRUCT_SIZE, static_cast<size_t>(badlen));

  // All cases but the empty one keep the valid four-byte create time. They get past the stale
  // check, and the refusal has to come from the packed data.
  const struct {
    const char *what;
    std::string xed;
  } cases[] = {
      {"empty", ""},
      {"createtime only", good.substr(0, 4)},
      {"truncated stream", good.substr(0, good.size() / 2)},
      {"oversized stream", good.substr(0, 4) + std::string(70000, '\x01')},
      {"garbage stream", good.substr(0, 4) + std::string(300, '\xff')},
      {"wrong record length", wronglen},
      {"part count out of range", badcount},
  };
  for (const auto &c : cases) {
    Put("data/userd/alice/temp/42.xed", c.xed);
    EXPECT_EQ(ep->Load(0, "alice", 42, 1700000000), nullptr) << c.what;
  }
  // Loading the good file again with the same parser shows that the refusals did no lasting harm.
  // It also proves that the next null comes from the missing .rcv alone.
  Put("data/userd/alice/temp/42.xed", good);
  ASSERT_NE(ep->Load(0, "alice", 42, 1700000000), nullptr);
  fs::remove("data/userd/alice/temp/42.rcv");
  EXPECT_EQ(ep->Load(0, "alice", 42, 1700000000), nullptr) << "missing .rcv";
  ep->ReleaseReceivers();
}

TEST_F(ParseCache, RecipientLinesWithoutAddressAreSkipped) {
  auto ep = std::make_unique<EMAILPARSE>();
  ParseInto(ep.get(), BigMail(1100000), 0, "alice", 1);
  std::string lines;
  for (int i = 0; i < 150; ++i) {
    // The blanks around each name are there to be trimmed: " n 149 " has to come back as "n 149".
    lines += "u" + std::to_string(i) + "@example.com, n " + std::to_string(i) + " \r\n";
  }
  lines += "not an address,name\r\n";
  Put("data/userd/alice/temp/42.rcv", lines);
  auto fresh = std::make_unique<EMAILPARSE>();
  const EMAILPARSESTRUCT *e = fresh->Load(0, "alice", 42, 1700000000);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->recvnum, 150);
  // receiverssize is the room in the list, not the number in use: 150 recipients sit in room for
  // 200.
  EXPECT_EQ(fresh->receiverssize, 200);
  EXPECT_STREQ(fresh->receivers[149].recvmail, "u149@example.com");
  EXPECT_STREQ(fresh->receivers[149].recvname, "n 149");  // trimmed, the inner blank kept
  fresh->ReleaseReceivers();
  ep->ReleaseReceivers();
}

}  // namespace
