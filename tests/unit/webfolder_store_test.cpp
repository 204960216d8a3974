// The web folder store: capacity files, the quota rule, placing new files, the clipboard, the
// folder-open markers and the published-file records.
#include "webfolder_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config.h"
#include "rootsession.h"
#include "scratch_dir.h"
#include "share_code.h"
#include "text_utils.h"

namespace {

class WebFolderStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    std::memset(&rootsession, 0, sizeof rootsession);
    ScratchDir::Folders(std::string(WEBDIR) + "bob/");
    ScratchDir::Folders("data/userd/bob/temp/");
  }
  void TearDown() override { std::memset(&rootsession, 0, sizeof rootsession); }
  static std::string Bob(const std::string &rel) { return PersonalRoot("bob") + rel; }
  ScratchDir dir_;
};

}  // namespace

TEST_F(WebFolderStore, CommonCapacityFile) {
  EXPECT_EQ(CommonRoot(3), std::string(WEBDIR) + "common[3]/");
  EXPECT_EQ(GetCommonFVMaxCapa(3), COMMONWFCAPA);
  struct Case {
    const char *bytes;
    long want;
  } cases[] = {{"", 0}, {"# none\n\n", 0}, {"-5", 0}, {"2048", 2048}, {"; c\n 1\n3072\n", 3072}, {"abc", 0}};
  for (const Case &c : cases) {
    ScratchDir::Write(CommonCapacityFile(3), c.bytes);
    EXPECT_EQ(GetCommonFVMaxCapa(3), c.want) << c.bytes;
  }
  ScratchDir::Write(CommonRoot(3) + "a", std::string(2999, 'x'));
  ScratchDir::Write(CommonRoot(3) + "d/b", std::string(1500, 'x'));
  EXPECT_EQ(GetCommonFVCurCapa(3), 3);
  // An empty capacity file refuses every addition to the common tree; no file allows it.
  ScratchDir::Write(CommonCapacityFile(3), "");
  EXPECT_EQ(QuotaRefuses(CommonRule(3)), 1);
  EXPECT_EQ(QuotaRefuses(CommonRule(4)), 0);
}

TEST_F(WebFolderStore, CommonTreeCountsTheGroupsCapacityAndTheAccountsShare) {
  const std::string g = CommonRoot(5);
  ScratchDir::Write(CommonCapacityFile(5), "20");
  ScratchDir::Write(g + "old", std::string(12000, 'o'));
  int32_t use = 0;
  QuotaRule r = CommonRule(5, &use, 6);
  // 7,000 bytes: over the account's 6 units, whatever room the group has.
  ScratchDir::Write(g + "t1", std::string(7000, 'a'));
  EXPECT_EQ(PlaceNewFile(g + "t1", g + "a", &r), 0);
  // 5,000 bytes fit both: charged to the account.
  ScratchDir::Write(g + "t2", std::string(5000, 'a'));
  EXPECT_EQ(PlaceNewFile(g + "t2", g + "a", &r), 1);
  EXPECT_EQ(use, 5);
  EXPECT_EQ(r.dirty, 1);
  // Another account with room: the group's 20 units hold 12 + 5, not 4 more.
  int32_t other = 0;
  QuotaRule o = CommonRule(5, &other, 0);
  ScratchDir::Write(g + "t3", std::string(4000, 'b'));
  EXPECT_EQ(PlaceNewFile(g + "t3", g + "b", &o), 0);
  ScratchDir::Write(g + "t4", std::string(3000, 'b'));
  EXPECT_EQ(PlaceNewFile(g + "t4", g + "b", &o), 1);
  EXPECT_EQ(QuotaRefuses(o), 1);
  // A removal releases the remover's counter.
  EXPECT_EQ(RemoveCounted(g + "a", &r), 1);
  EXPECT_EQ(use, 0);
}

TEST_F(WebFolderStore, PersonalQuotaTable) {
  int32_t use = 990;
  QuotaRule r = PersonalRule(&use, 1000);
  EXPECT_EQ(QuotaRefuses(r), 0);
  // 12,500 bytes grow by 12 units: removed again; 10,999 grow by 10: kept, the limit reached.
  ScratchDir::Write(Bob("t1"), std::string(12500, 'a'));
  EXPECT_EQ(PlaceNewFile(Bob("t1"), Bob("big"), &r), 0);
  EXPECT_FALSE(ScratchDir::Exists(Bob("t1")));
  EXPECT_FALSE(ScratchDir::Exists(Bob("big")));
  EXPECT_EQ(use, 990);
  EXPECT_EQ(r.dirty, 0);
  ScratchDir::Write(Bob("t2"), std::string(10999, 'a'));
  EXPECT_EQ(PlaceNewFile(Bob("t2"), Bob("ok"), &r), 1);
  EXPECT_EQ(use, 1000);
  EXPECT_EQ(r.dirty, 1);
  EXPECT_EQ(QuotaRefuses(r), 1);
  // A refused replacement keeps the earlier file.
  ScratchDir::Write(Bob("t3"), std::string(20000, 'b'));
  EXPECT_EQ(PlaceNewFile(Bob("t3"), Bob("ok"), &r), 0);
  EXPECT_EQ(ScratchDir::Read(Bob("ok")), std::string(10999, 'a'));
  // Replacing 5,000 bytes by 3,999 charges -2 and always fits.
  ScratchDir::Write(Bob("five"), std::string(5000, 'c'));
  ScratchDir::Write(Bob("t4"), std::string(3999, 'c'));
  EXPECT_EQ(PlaceNewFile(Bob("t4"), Bob("five"), &r), 1);
  EXPECT_EQ(use, 998);
  // Release never goes below 0; the limit 0 means no limit.
  int32_t small = 1;
  QuotaRule s = PersonalRule(&small, 0);
  EXPECT_EQ(RemoveCounted(Bob("five"), &s), 1);
  EXPECT_EQ(small, 0);
  EXPECT_EQ(QuotaFits(s, 0, 1u << 30), 1);
  EXPECT_EQ(RemoveCounted(Bob("five"), &s), 0);
  // FREEWFCAPA: nothing counted, nothing refused.
  rootsession.FREEWFCAPA = 1;
  int32_t full = 5000;
  QuotaRule f = PersonalRule(&full, 10);
  EXPECT_EQ(QuotaRefuses(f), 0);
  ScratchDir::Write(Bob("t5"), std::string(30000, 'd'));
  EXPECT_EQ(CopyIntoPlace(Bob("t5"), Bob("copy"), &f), 1);
  EXPECT_EQ(full, 5000);
  EXPECT_EQ(ScratchDir::Read(Bob("copy")), std::string(30000, 'd'));
  EXPECT_EQ(CopyIntoPlace(Bob("missing"), Bob("copy2"), &f), 0);
  EXPECT_EQ(CopyIntoPlace(PersonalRoot("bob"), Bob("copy3"), &f), 0);  // a folder is no source
}

TEST_F(WebFolderStore, Clipboard) {
  Clipboard c;
  ParseClipboard("CUT\r\n./webdir/bob/docs/\r\na.txt\r\nb c.txt  \r\n\r\nafter\r\n", &c);
  EXPECT_EQ(c.cut, 1);
  EXPECT_EQ(c.source, "./webdir/bob/docs/");
  ASSERT_EQ(c.names.size(), 2u);
  EXPECT_EQ(c.names[1], "b c.txt");
  ParseClipboard("copy\n", &c);
  EXPECT_EQ(c.cut, 0);
  EXPECT_EQ(c.source, "");
  EXPECT_TRUE(c.names.empty());
  ParseClipboard("copy\n/x/\n" + std::string(CLIPBOARD_LINE_MAX + 1, 'n') + "\nlater\n", &c);
  EXPECT_TRUE(c.names.empty());
  Clipboard w;
  w.cut = 0;
  w.source = "./webdir/bob/";
  w.names = {"x.txt", "y.txt"};
  ASSERT_EQ(WriteClipboard("bob", w), 1);
  EXPECT_EQ(ScratchDir::Read("data/userd/bob/temp/paste"), "copy\r\n./webdir/bob/\r\nx.txt\r\ny.txt\r\n");
  Clipboard r;
  ASSERT_EQ(ReadClipboard("bob", &r), 1);
  EXPECT_EQ(r.names, w.names);
  EXPECT_EQ(ReadClipboard("nobody", &r), 0);
}

TEST_F(WebFolderStore, MarkersAndRecords) {
  const std::string root = PersonalRoot("bob");
  EXPECT_EQ(MarkerName(root + "docs/2024/", root), "docs+2024");
  EXPECT_EQ(MarkerName(root + "Docs/", root), "Docs");
  EXPECT_EQ(MarkerName(root, root), "");
  EXPECT_EQ(MarkerName("./webdir/alice/docs/", root), "");
  EXPECT_EQ(MarkerFile("bob", "Docs"), "./data/userd/bob/temp/docs");
  // A record keeps the digest, and the core readers find owner, path and code.
  // A code shorter than six characters writes no record.
  EXPECT_EQ(WriteOpenRecord("bob", "Plan.txt", root + "docs/plan.txt", "pw-1"), 0);
  std::string path;
  std::string code;
  EXPECT_EQ(GetOpenFileInfo("bob", "plan.txt", &path, &code), 0);
  ASSERT_EQ(WriteOpenRecord("bob", "Plan.txt", root + "docs/plan.txt", "pw-123"), 1);
  ASSERT_EQ(GetOpenFileInfo("bob", "plan.txt", &path, &code), 1);
  EXPECT_EQ(path, root + "docs/plan.txt");
  EXPECT_EQ(ShareCodeMatches("pw-123", code.c_str()), 1);
  EXPECT_EQ(IsOpen("bob", "plan.txt", (root + "docs/").c_str()), 1);
  EXPECT_EQ(IsOpen("bob", "plan.txt", root.c_str()), 0);
  // Publishing the same name from another folder replaces the record; no code leaves line 3 empty.
  ASSERT_EQ(WriteOpenRecord("bob", "plan.txt", root + "plan.txt", ""), 1);
  EXPECT_EQ(IsOpen("bob", "plan.txt", (root + "docs/").c_str()), 0);
  EXPECT_EQ(IsOpen("bob", "plan.txt", root.c_str()), 1);
  ASSERT_EQ(GetOpenFileInfo("bob", "plan.txt", &path, &code), 1);
  EXPECT_EQ(code, "");
  // A path as long as a folder and a name may make is read whole, and the code after it stays the
  // code: a path of 255, 256 or 400 bytes is neither cut into another file nor read as the code.
  for (size_t size : {255U, 256U, 400U}) {
    const std::string name(size - root.size(), 'n');
    ASSERT_EQ(WriteOpenRecord("bob", "long.txt", root + name, "pw-123456"), 1) << size;
    ASSERT_EQ(GetOpenFileInfo("bob", "long.txt", &path, &code), 1) << size;
    EXPECT_EQ(path, root + name) << size;
    EXPECT_EQ(ShareCodeMatches("pw-123456", code.c_str()), 1) << size;
  }
}
