/*
 * Checks the map that records which mail indexes are in use, from the start of a server to its
 * stop. A start fills the map either from the saved data/freemap.dat or, without it, from the
 * names of the .pre files in the queue folders. Allocate then hands out the lowest free index
 * above 0 at or after lastindex, and Free moves that position back and lowers maxindex.
 * SaveFreemap writes one digit per index up to maxindex for the next start to read. Tests that
 * need files work in a TempTree, the others drive a map directly after Create.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "mail_index_map.h"

namespace fs = std::filesystem;

namespace {

// A private folder below /tmp that is removed with the object. Paths given to its methods are
// relative to that folder.
class TempTree {
 public:
  TempTree() {
    // Must be a writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/kelv_map_XXXXXX";
    const char *d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    root_ = d ? d : "";
  }
  ~TempTree() { fs::remove_all(root_); }
  const char *top() const { return root_.c_str(); }
  void Put(const std::string &rel, const std::string &content = "") const {
    const fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // A missing file reads as an empty string; use Exists to tell the two apart.
  std::string Read(const std::string &rel) const {
    std::ifstream in(fs::path(root_) / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string &rel) const { return fs::exists(fs::path(root_) / rel); }

 private:
  std::string root_;
};

}  // namespace

TEST(MailIndexMap, HeadsInTheStoreSurviveAStopAndAreNeverHandedOut) {
  TempTree t;
  t.Put("data/head/000000/0000000005.pre");
  t.Put("data/head/000001/0000012345.pre");
  t.Put("data/head/000001/0000012346.eml");  // bodies do not count
  t.Put("data/head/0000000009.pre");          // not in a bucket folder
  MailIndexMap map;
  FreemapBuildReport r;
  ASSERT_EQ(BuildFreemap(map, t.top(), 20000, 1, &r), 1);
  EXPECT_EQ(r.from_file, 0);
  // Only heads 5 and 12345 count. The .eml body and the head lying outside a bucket folder add
  // nothing.
  EXPECT_EQ(r.marked, 2);
  EXPECT_EQ(map.maxindex, 12345);
  EXPECT_EQ(map.lastindex, 0);

  // Index 0 is never handed out (it is the "no stored copy" of a queue head's trailer).
  for (int32_t expect : {1, 2, 3, 4, 6, 7}) {
    // Index 5 is skipped because its head is in the store.
    EXPECT_EQ(map.Allocate(), expect);
  }
  for (int32_t n = 1; n <= 7; n++) {
    // Gives back the six indexes taken above but keeps 5, so the saved map must equal what the
    // store holds.
    if (n != 5) {
      ASSERT_EQ(map.Free(n), 1);
    }
  }
  ASSERT_EQ(SaveFreemap(map, t.top(), 1), 1);
  const std::string saved = t.Read("data/freemap.dat");
  // The file ends at the highest used index, not at the map size of 20000: maxindex 12345 gives
  // 12346 bytes, counting index 0.
  ASSERT_EQ(saved.size(), 12346u);
  std::string expect(12346, '0');
  expect[5] = '1';
  expect[12345] = '1';
  EXPECT_EQ(saved, expect);

  // Restart: the file is read, not the store, and removed once read.
  t.Put("data/head/000000/0000000006.pre");
  MailIndexMap again;
  ASSERT_EQ(BuildFreemap(again, t.top(), 20000, 1, &r), 1);
  EXPECT_EQ(r.from_file, 1);
  // Head 6 was added after the save, so a scan of the store would have found three. Two shows that
  // the file was used.
  EXPECT_EQ(r.marked, 2);
  EXPECT_EQ(r.taken, 12346);
  // Since reading removes the file, a start that was not preceded by a save goes back to scanning
  // the store.
  EXPECT_FALSE(t.Exists("data/freemap.dat"));
  EXPECT_EQ(again.Get(5), 1);
  EXPECT_EQ(again.Get(12345), 1);
  EXPECT_EQ(again.maxindex, 12345);
}

TEST(MailIndexMap, EveryQueueIsScannedAndOddNamesReadAsNumbers) {
  TempTree t;
  t.Put("data/list/000000/0000000011.pre");
  t.Put("data/return/000000/0000000012.PRE");
  t.Put("data/send/000003/0000030013.pre");
  t.Put("data/tool/000000/0000000014.pre");
  t.Put("data/head/000000/letters.pre");        // reads as 0
  t.Put("data/head/000000/0000000016x.pre");    // reads as 16
  t.Put("data/head/000000/0000099999.pre");     // beyond the map
  t.Put("data/head/000000/-0000000003.pre");    // negative
  MailIndexMap map;
  ASSERT_EQ(map.Create(64), 1);
  // Five marks come from 11, 12, 14, 0 and 16. Head 30013 and 99999 lie beyond a map of 64, and
  // the negative name is ignored instead of being read as 3.
  EXPECT_EQ(ScanQueueHeads(map, t.top()), 5);
  for (int32_t n : {0, 11, 12, 14, 16}) {
    EXPECT_EQ(map.Get(n), 1) << n;
  }
  EXPECT_EQ(map.Get(3), 0);
  EXPECT_EQ(map.maxindex, 16);
  // With 40000 places the head 30013 fits as well, which makes six; 99999 is still too high.
  MailIndexMap big;
  ASSERT_EQ(big.Create(40000), 1);
  EXPECT_EQ(ScanQueueHeads(big, t.top()), 6);
  EXPECT_EQ(big.Get(30013), 1);
}

TEST(MailIndexMap, FileBytesReadAsDigitsUpToTheMapSize) {
  MailIndexMap map;
  ASSERT_EQ(map.Create(16), 1);
  // Bytes 1, 2 and 5 mark an index: any digit but 0 counts, while "x" and the line end do not. The
  // last "1" is byte 29 and falls outside the 16 places.
  const std::string file = "0190x1\n00000000000000000000001";
  int32_t taken = 0;
  EXPECT_EQ(FreemapFromFileBytes(map, reinterpret_cast<const uint8_t *>(file.data()), file.size(), &taken), 3);
  EXPECT_EQ(taken, 16);
  EXPECT_EQ(map.Get(1), 1);
  EXPECT_EQ(map.Get(2), 1);
  EXPECT_EQ(map.Get(5), 1);
  EXPECT_EQ(map.Get(3), 0);
  EXPECT_EQ(map.maxindex, 5);
  // Writing normalises the marks, so the 9 that was read comes back as 1.
  EXPECT_EQ(FreemapFileBytes(map), "011001");

  MailIndexMap empty;
  ASSERT_EQ(empty.Create(16), 1);
  // A map without marks gives no bytes at all, not a single "0".
  EXPECT_EQ(FreemapFileBytes(empty), "");
}

TEST(MailIndexMap, WithoutTheMapFileNothingIsWrittenAndTheStoreIsScanned) {
  TempTree t;
  t.Put("data/head/000000/0000000003.pre");
  t.Put("data/freemap.dat", "11111111");
  MailIndexMap map;
  FreemapBuildReport r;
  // The fourth argument switches the map file off. Its eight ones are not read, but the file is
  // removed all the same so that no later start can take it for current.
  ASSERT_EQ(BuildFreemap(map, t.top(), 64, 0, &r), 1);
  EXPECT_EQ(r.from_file, 0);
  EXPECT_EQ(r.marked, 1);
  EXPECT_EQ(map.Get(0), 0);
  EXPECT_FALSE(t.Exists("data/freemap.dat"));
  EXPECT_EQ(map.Allocate(), 1);
  // Still reports success, although nothing is written.
  ASSERT_EQ(SaveFreemap(map, t.top(), 0), 1);
  EXPECT_FALSE(t.Exists("data/freemap.dat"));
}

TEST(MailIndexMap, FullMapFailsUntilAnIndexIsReleased) {
  MailIndexMap map;
  ASSERT_EQ(map.Create(8), 1);
  // Eight places give seven usable indexes, 1 to 7, because 0 is held back.
  for (int32_t n = 1; n < 8; n++) {
    ASSERT_EQ(map.Allocate(), n);
  }
  EXPECT_EQ(map.Allocate(), -1);
  // The scan position now stands one past the last index, so nothing may use it as an index.
  // Free(3) brings it back into the range.
  EXPECT_EQ(map.lastindex, 8);
  EXPECT_EQ(map.Allocate(), -1);
  ASSERT_EQ(map.Free(3), 1);
  EXPECT_EQ(map.Allocate(), 3);
  EXPECT_EQ(map.Allocate(), -1);
  EXPECT_EQ(map.Free(8), 0);  // beyond the map: nothing changes
  EXPECT_EQ(map.Free(-1), 0);
  // Saving after the map was full still writes one byte per index, no more.
  EXPECT_EQ(FreemapFileBytes(map), "01111111");
}

TEST(MailIndexMap, ReleaseMovesTheScanBackAndLowersTheHighestIndex) {
  MailIndexMap map;
  ASSERT_EQ(map.Create(64), 1);
  map.Set(0);
  map.Set(1);
  map.Set(2);
  // Set by hand to agree with the three marks made directly above.
  map.maxindex = 2;
  EXPECT_EQ(map.Allocate(), 3);
  ASSERT_EQ(map.Free(3), 1);
  // The highest used index has to be searched for downwards after a release: 3 is free again, so
  // it falls to 2.
  EXPECT_EQ(map.maxindex, 2);
  ASSERT_EQ(map.Free(1), 1);
  EXPECT_EQ(map.lastindex, 1);
  EXPECT_EQ(map.Allocate(), 1);
  // The scan goes on from 1, passes 2, which is still in use, and reaches 3.
  EXPECT_EQ(map.Allocate(), 3);
}

TEST(MailIndexMap, IndexZeroIsNeverHandedOut) {
  struct Case {
    const char *label;
    const char *file;   // freemap.dat bytes of the start
    int32_t release;    // released before allocating, -1 none
    int32_t first;      // first allocation
  };
  const Case cases[] = {
      {"fresh map", "", -1, 1},
      {"0 released by a mail an older start stored there", "1", 0, 1},
      {"0 marked free, 1 used", "01", -1, 2},
      {"everything above 0 used", "01111111", -1, -1},
  };
  for (const Case &c : cases) {
    MailIndexMap map;
    ASSERT_EQ(map.Create(8), 1);
    FreemapFromFileBytes(map, reinterpret_cast<const uint8_t *>(c.file), std::strlen(c.file), nullptr);
    if (c.release >= 0) {
      ASSERT_EQ(map.Free(c.release), 1) << c.label;
    }
    EXPECT_EQ(map.Allocate(), c.first) << c.label;
    // Takes everything that is left until the map reports -1, to show that 0 does not turn up even
    // at the end.
    for (int32_t n = map.Allocate(); n >= 0; n = map.Allocate()) {
      EXPECT_NE(n, 0) << c.label;
    }
    // A mark on 0 is expected only if the file set it and no release cleared it, as Allocate
    // itself must not touch it.
    EXPECT_EQ(map.Get(0), c.file[0] == '1' && c.release != 0 ? 1 : 0) << c.label;
  }
}

TEST(MailIndexMap, LargeMapFilesAreReadAndWrittenAcrossPieces) {
  TempTree t;
  std::string file(250000, '0');
  // The marks sit on both sides of byte 65536 and at the very end of the map, where reading in
  // pieces could lose or shift one.
  file[65535] = '1';
  file[65536] = '2';
  file[150000] = '1';
  file[199999] = '1';
  file[200000] = '1';  // beyond the map
  t.Put("data/freemap.dat", file);
  MailIndexMap map;
  FreemapBuildReport r;
  ASSERT_EQ(BuildFreemap(map, t.top(), 200000, 1, &r), 1);
  EXPECT_EQ(r.from_file, 1);
  // The file is longer than the map, so only the first 200000 bytes are taken and the mark at
  // 200000 is dropped.
  EXPECT_EQ(r.taken, 200000);
  EXPECT_EQ(r.marked, 4);
  EXPECT_EQ(map.maxindex, 199999);
  ASSERT_EQ(SaveFreemap(map, t.top(), 1), 1);
  std::string expect(200000, '0');
  expect[65535] = expect[65536] = expect[150000] = expect[199999] = '1';
  EXPECT_EQ(t.Read("data/freemap.dat"), expect);
}
