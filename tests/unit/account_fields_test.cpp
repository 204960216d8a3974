// The account editor's field table: lengths, number rules, check boxes, the Domain rule, the
// storage paths and the side plan; every refusal leaves the profile of the caller untouched.
#include "account_fields.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

using Posted = std::vector<std::pair<std::string, std::string>>;

// Stands in for the posted form that CheckAccountFields reads through a callback. Names match
// without regard to case and the first match wins. A null result means the field was not posted,
// while an empty string means it was posted empty; many rules below depend on that difference. The
// pointer belongs to the string inside the vector, so it holds only as long as that vector lives
// unchanged.
const char *Lookup(void *ctx, const char *name) {
  for (const auto &p : *static_cast<Posted *>(ctx)) {
    if (strcasecmp(p.first.c_str(), name) == 0) {
      return p.second.c_str();
    }
  }
  return nullptr;
}

// The expected values of several tests come from these numbers: a MaxMail of 0 or 5001 is stored
// as 5000, a MaxUser of 0 becomes 300, and a posted MAIN.test is recognised as the main domain.
// Change them together with the tables.
AccountFieldLimits Limits() {
  AccountFieldLimits l;
  l.maxaccmail = 5000;
  l.midmaxuser = 300;
  l.midmaxcapa = 9000;
  l.emlstack = 1;
  l.maindomain = "main.test";
  return l;
}

// The stored profile before a save. Its values differ from those the tests post, so a kept field
// can be told from a written one: MaxUser stays 7 when it is ignored and TotalDiskSize stays 10240
// when it is absent.
SECTION100 Current() {
  SECTION100 p{};
  std::strcpy(p.Password, "old-pw");
  std::strcpy(p.Name, "Ann");
  p.MultiIP = p.MultiCookie = p.MultiAuth = 1;
  p.DenyPOP3 = 1;
  p.MaxUser = 7;
  p.MaxCapa = 8;
  p.BoardGroup = 3;
  p.TotalDiskSize = 10240;
  return p;
}

// Holds the return value and the four outputs of one check. After a refusal the tests read the why
// member; after a success they read the profile, the maxima and the plan.
struct Outcome {
  int ok;
  SECTION100 p;
  SectionMaxima m;
  AccountSidePlan plan;
  FieldRefusal why;
};

// Runs one check on its own copy of the posted fields, whose address becomes the context of
// Lookup. The output profile starts zeroed and apart from cur, so a value such as the kept disk
// size can be there only because the check carried it over.
Outcome Save(Posted posted, const SECTION100 &cur = Current()) {
  Outcome o{};
  SectionMaxima before;
  // 50 is not an expected result in the number table, so a section maximum that the check merely
  // left alone shows up as a failure.
  for (int i = 2; i <= 9; ++i) {
    before.max[i] = 50;
  }
  o.ok = CheckAccountFields(Lookup, &posted, Limits(), cur, before, &o.p, &o.m, &o.plan, &o.why);
  return o;
}

TEST(AccountFields, NumberRulesOfTheTable) {
  // A number outside its range is replaced, not refused: 250 and -3 both give 100 for
  // MaxDirectory. Parsing takes a leading number, so "12abc" gives 12 and " +4" gives 4, while "x"
  // falls back to 1000 for MaxFilter. The 15 digits posted for MaxReject still pass the length
  // rule and then end at 1000.
  struct Case {
    const char *field;
    const char *value;
    int section;      // a section maximum, or 0
    int32_t expect;   // the stored value
  } cases[] = {
      {"MaxMail", "0", 8, 5000},         {"MaxMail", "4999", 8, 4999},    {"MaxMail", "5001", 8, 5000},
      {"MaxDirectory", "250", 2, 100},   {"MaxDirectory", "-3", 2, 100},  {"MaxAddress", "10000", 7, 10000},
      {"MaxGroup", "12abc", 6, 12},      {"MaxPop", " +4", 5, 4},         {"MaxFilter", "x", 3, 1000},
      {"MaxReject", "999999999999999", 9, 1000},
  };
  for (const Case &c : cases) {
    const Outcome o = Save({{c.field, c.value}});
    ASSERT_EQ(o.ok, 1) << c.field << "=" << c.value;
    EXPECT_EQ(o.m.max[c.section], c.expect) << c.field << "=" << c.value;
  }
  // The disk size is posted in units of 1024 of the stored value: 100 becomes 102400. Both 3000000
  // and -1 give 2000000 * 1024 = 2048000000, which still fits int32_t, whereas 3000000 * 1024
  // would not. The send limits fall to 0 when out of range, and BoardGroup keeps even a negative
  // number.
  struct Profile {
    const char *field;
    const char *value;
    // A pointer to member lets one loop check different profile fields; it works only for members
    // of type int32_t.
    int32_t SECTION100::*member;
    int32_t expect;
  } pcases[] = {
      {"TotalDiskSize", "100", &SECTION100::TotalDiskSize, 102400},
      {"TotalDiskSize", "0", &SECTION100::TotalDiskSize, 0},
      {"TotalDiskSize", "3000000", &SECTION100::TotalDiskSize, 2048000000},
      {"TotalDiskSize", "-1", &SECTION100::TotalDiskSize, 2048000000},
      {"SingleSendQty", "20000", &SECTION100::SingleSendQty, 0},
      {"SingleSendQty", "10000", &SECTION100::SingleSendQty, 10000},
      {"SingleSendSize", "2000001", &SECTION100::SingleSendSize, 0},
      {"DaySendQty", "-5", &SECTION100::DaySendQty, 0},
      {"MaxDaySendCapa", "2000000", &SECTION100::MaxDaySendCapa, 2000000},
      {"BoardGroup", "-7", &SECTION100::BoardGroup, -7},
  };
  for (const Profile &c : pcases) {
    const Outcome o = Save({{c.field, c.value}});
    ASSERT_EQ(o.ok, 1) << c.field << "=" << c.value;
    EXPECT_EQ(o.p.*c.member, c.expect) << c.field << "=" << c.value;
  }
}

TEST(AccountFields, LengthsAndWrapsRefuseTheWholeSave) {
  // What min and max mean depends on the kind: text lengths for FIELD_LENGTH, the range of the
  // stored value for FIELD_WRAP, and the path length for FIELD_PATH. The row with a good Name and
  // an empty MaxMail shows that one bad field refuses the whole save. An empty MaxCapa is refused
  // because MidAdmin is posted beside it.
  struct Case {
    Posted posted;
    int32_t kind;
    const char *name;
    long min, max;
  } cases[] = {
      {{{"Name", std::string(16, 'n')}}, FIELD_LENGTH, "Name", 0, 15},
      {{{"Name", "ok"}, {"MaxMail", ""}}, FIELD_LENGTH, "MaxMail", 1, 15},
      {{{"NickName", std::string(40, 'n')}}, FIELD_LENGTH, "NickName", 0, 39},
      {{{"AddText", std::string(512, 's')}}, FIELD_LENGTH, "AddText", 0, 511},
      {{{"Domain", std::string(64, 'd')}}, FIELD_LENGTH, "Domain", 0, 63},
      {{{"TotalDiskSize", std::string(16, '1')}}, FIELD_LENGTH, "TotalDiskSize", 1, 15},
      {{{"AutoDeleteTrash", "300"}}, FIELD_WRAP, "AutoDeleteTrash", -128, 127},
      {{{"State", "128"}}, FIELD_WRAP, "State", -128, 127},
      {{{"BlockJunk", "-129"}}, FIELD_WRAP, "BlockJunk", -128, 127},
      {{{"MailStorage", "/srv/../etc"}}, FIELD_PATH, "MailStorage", 0, 128},
      {{{"MailStack", "/srv/x\x01y"}}, FIELD_PATH, "MailStack", 0, 128},
      {{{"MailStorage", std::string(128, 'a')}}, FIELD_PATH, "MailStorage", 0, 128},
      {{{"MidAdmin", "1"}, {"MaxCapa", ""}}, FIELD_LENGTH, "MaxCapa", 1, 15},
      {{{"BoardAllow", std::string(ACCOUNT_BOARD_ALLOW_MAX + 1, 'b')}}, FIELD_LENGTH, "BoardAllow", 0, 8191},
  };
  for (const Case &c : cases) {
    const Outcome o = Save(c.posted);
    EXPECT_EQ(o.ok, 0) << c.name;
    EXPECT_EQ(o.why.kind, c.kind) << c.name;
    EXPECT_EQ(o.why.name, c.name);
    EXPECT_EQ(o.why.min, c.min) << c.name;
    EXPECT_EQ(o.why.max, c.max) << c.name;
  }
  // The limits themselves are accepted.
  const Outcome o = Save({{"Name", std::string(15, 'n')}, {"AutoDeleteTrash", "127"}, {"State", "-128"},
                         {"MailStorage", std::string(127, 'a')}});
  EXPECT_EQ(o.ok, 1);
  EXPECT_EQ(o.p.AutoDeleteTrash, 127);
  // The slash added at the end counts towards the limit: 127 letters and the slash make 128, which
  // is why 128 letters are refused in the table above.
  EXPECT_EQ(o.plan.storage_base, std::string(127, 'a') + "/");
}

TEST(AccountFields, TextsCheckBoxesAndTheMidAdministratorGate) {
  // A remote save with two fields: every check box cleared, the three inverted ones set.
  Outcome o = Save({{"Password", ""}, {"Name", ""}});
  ASSERT_EQ(o.ok, 1);
  // An empty password means "keep the old one", whereas an empty Name is stored as empty.
  EXPECT_STREQ(o.p.Password, "old-pw");
  EXPECT_STREQ(o.p.Name, "");
  // The current profile has 1 here, so the 0 proves that an absent check box is written as off. A
  // browser sends nothing for an unticked box.
  EXPECT_EQ(o.p.DenyPOP3, 0);
  EXPECT_EQ(o.p.MultiIP, 1);
  EXPECT_EQ(o.p.MultiCookie, 1);
  EXPECT_EQ(o.p.MultiAuth, 1);
  EXPECT_EQ(o.p.MidAdmin, 0);
  EXPECT_EQ(o.p.TotalDiskSize, 10240) << "a field not posted stays";
  // Posted check boxes: the inverted ones become 0.
  o = Save({{"Password", "new-pw"}, {"MultiIP", "1"}, {"DenyPOP3", "1"}, {"KeepEML", "1"}, {"KeepEMLPOP3", "1"},
           {"UseSign", "1"}, {"StackEML", "1"}});
  ASSERT_EQ(o.ok, 1);
  EXPECT_STREQ(o.p.Password, "new-pw");
  EXPECT_EQ(o.p.MultiIP, 0);
  EXPECT_EQ(o.p.DenyPOP3, 1);
  EXPECT_EQ(o.p.KEEPEML, 1);
  EXPECT_EQ(o.p.KEEPEMLPOP3, 1);
  EXPECT_EQ(o.p.UseSign, 1);
  EXPECT_EQ(o.p.StackEML, 1);
  // MidAdmin absent: MaxUser and MaxCapa are ignored, even out of bounds, and no capacity file.
  o = Save({{"MaxUser", "999999"}, {"MaxCapa", "5"}});
  ASSERT_EQ(o.ok, 1);
  // 999999 is far above the limit of 300, yet the save succeeds and the old 7 stays: without
  // MidAdmin the posted value is not even checked.
  EXPECT_EQ(o.p.MaxUser, 7);
  EXPECT_EQ(o.p.MaxCapa, 8);
  EXPECT_FALSE(o.plan.capa_write);
  o = Save({{"MidAdmin", "1"}, {"MaxUser", "0"}, {"MaxCapa", "20"}, {"BoardGroup", "12"}});
  ASSERT_EQ(o.ok, 1);
  // A posted 0 is replaced by the midmaxuser limit of 300.
  EXPECT_EQ(o.p.MaxUser, 300);
  EXPECT_EQ(o.p.MaxCapa, 20);
  EXPECT_TRUE(o.plan.capa_write);
  EXPECT_EQ(o.plan.capa_kb, 20 * 1024);
  EXPECT_EQ(o.p.BoardGroup, 12);
}

TEST(AccountFields, DomainAndTheVirtualAddressPlan) {
  SECTION100 withpair = Current();
  std::strcpy(withpair.Domain, "boss@virt.test");
  struct Case {
    const SECTION100 cur;
    const char *posted;
    const char *stored;
    bool changed;
  } cases[] = {
      {Current(), "MAIN.test", "", false},
      {Current(), "other.test", "other.test", false},
      {Current(), "ann@virt.test", "ann@virt.test", true},
      {withpair, "other.test", "other.test", true},
      {withpair, "BOSS@virt.test", "boss@virt.test", false},
      {withpair, "", "", true},
  };
  for (const Case &c : cases) {
    const Outcome o = Save({{"Domain", c.posted}}, c.cur);
    ASSERT_EQ(o.ok, 1) << c.posted;
    EXPECT_STREQ(o.p.Domain, c.stored) << c.posted;
    EXPECT_EQ(o.plan.domain_changed, c.changed) << c.posted;
  }
  EXPECT_TRUE(DomainIsAddress("a@b.org"));
  EXPECT_FALSE(DomainIsAddress("b.org"));
  EXPECT_FALSE(DomainIsAddress(""));
}

TEST(AccountFields, StoragePathsAndSideFiles) {
  // Backslashes become slashes before the ".." test, so "a\..\b" is refused like its slash form.
  // Only a whole ".." segment counts, and "a..b" passes. An accepted path gets one final slash,
  // and an existing one is not doubled.
  struct Case {
    const char *posted;
    int ok;
    const char *stored;
  } cases[] = {
      {"D:\\Mail", 1, "d:/mail/"},  {"/srv/mail/", 1, "/srv/mail/"}, {"./a..b/", 1, "./a..b/"},
      {"..", 0, ""},               {"/srv/../x", 0, ""},            {"a\\..\\b", 0, ""},
      {"/x\x7f", 0, ""},
  };
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(NormaliseStorageBase(c.posted, &out), c.ok) << c.posted;
    if (c.ok) {
      EXPECT_EQ(out, c.stored);
    }
  }
  Outcome o = Save({{"BoardAllow", "free\r\nnews"}, {"MailStack", ""}});
  ASSERT_EQ(o.ok, 1);
  EXPECT_TRUE(o.plan.storage_posted) << "absent counts as the default storage";
  EXPECT_EQ(o.plan.storage_base, "");
  EXPECT_TRUE(o.plan.board_allow);
  EXPECT_EQ(o.plan.board_text, "free\r\nnews");
  EXPECT_TRUE(o.plan.stack_set);
  o = Save({});
  // An absent BoardAllow leaves the flag false, unlike one posted empty, which is a request to
  // empty the file.
  EXPECT_FALSE(o.plan.board_allow);
}

// Returns a marker for a file that can't be opened, so the tests can tell a removed file from an
// empty one.
std::string ReadAll(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    return "<missing>";
  }
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// line runs.
void WriteAll(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

TEST(AccountSideFiles, CounterCapacityBoardsAndStack) {
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  for (const char *d : {"data", "data/userd", "data/userd/ann", "webdir", "stack", "stack/userd", "st2"}) {
    ASSERT_EQ(::mkdir(d, 0700), 0) << d;
  }
  WriteAll("data/boardgroup.dat", "7");
  // Board group 12 above the counter 7 raises it; the capacity file of group 12; board.dat as posted.
  Outcome o = Save({{"BoardGroup", "12"}, {"MidAdmin", "1"}, {"MaxCapa", "20"}, {"BoardAllow", "free\r\nnews"},
                    {"MailStack", "./st2"}});
  ASSERT_EQ(o.ok, 1);
  WriteAccountSideFiles("ann", o.p, o.plan, "./webdir/");
  EXPECT_EQ(ReadAll("data/boardgroup.dat"), "12");
  // The 12 in the name is the posted board group, and the content is MaxCapa 20 * 1024.
  EXPECT_EQ(ReadAll("webdir/common[12]_capa.max"), "20480");
  EXPECT_EQ(ReadAll("data/userd/ann/board.dat"), "free\r\nnews");
  // The path was posted without its final slash; the file holds the normalised form.
  EXPECT_EQ(ReadAll("data/userd/ann/mailstack.dat"), "./st2/");
  struct stat st {};
  EXPECT_EQ(::stat("st2/ann", &st), 0);
  // A counter of 20 stays; BoardAllow absent leaves board.dat; an empty stack removes its setting.
  WriteAll("data/boardgroup.dat", "20");
  o = Save({{"BoardGroup", "12"}, {"MailStack", ""}});
  ASSERT_EQ(o.ok, 1);
  WriteAccountSideFiles("ann", o.p, o.plan, "./webdir/");
  // The counter only goes up here: group 12 is below 20, so it is not written.
  EXPECT_EQ(ReadAll("data/boardgroup.dat"), "20");
  EXPECT_EQ(ReadAll("data/userd/ann/board.dat"), "free\r\nnews");
  EXPECT_EQ(ReadAll("data/userd/ann/mailstack.dat"), "<missing>");
  // With the stack setting emptied, the account's folder is made under the default stack instead.
  EXPECT_EQ(::stat("stack/userd/ann", &st), 0);
  // Without a counter file the account's group is written; BoardAllow posted empty empties board.dat.
  ASSERT_EQ(::unlink("data/boardgroup.dat"), 0);
  o = Save({{"BoardGroup", "3"}, {"BoardAllow", ""}});
  ASSERT_EQ(o.ok, 1);
  WriteAccountSideFiles("ann", o.p, o.plan, "./webdir/");
  EXPECT_EQ(ReadAll("data/boardgroup.dat"), "3");
  EXPECT_EQ(ReadAll("data/userd/ann/board.dat"), "");
}

}  // namespace
