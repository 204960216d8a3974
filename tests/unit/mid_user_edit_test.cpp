// The mid account editor's field rules and its address rule.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "mid_user_edit.h"

namespace {

using Posted = std::map<std::string, std::string>;

const char *Get(void *ctx, const char *name) {
  const Posted *p = static_cast<const Posted *>(ctx);
  auto it = p->find(name);
  return it == p->end() ? nullptr : it->second.c_str();
}

struct Account {
  SECTION100 profile{};
  USERDATA ud{};
  Account() {
    ud.section100 = &profile;
    std::strcpy(profile.Password, "old");
    std::strcpy(profile.Name, "Kim");
    profile.TotalDiskSize = 10240;
    profile.BoardGroup = 5;
    profile.MidAdmin = 0;
    profile.ListMailing = 1;
    profile.SingleSendQty = 77;
    profile.DenyPOP3 = 1;
    profile.MultiIP = 0;
    ud.section800head.MaxAtomNum = 1000;
    ud.section200head.MaxAtomNum = 10;
  }
};

// His Domain is a whole address (as the console's editor sets it): the account's Domain from the
// mail name the form posts and the Domain it holds now.
TEST(MidUserEdit, MailNameUnderAWholeAddressDomain) {
  struct Case {
    const char *current;
    const char *posted;
    const char *stored;
    bool changed;
    int ok;
  };
  const Case cases[] = {
      {"", "", "", false, 1},                                   // saving a capacity only: own address
      {"r9.test", "", "r9.test", false, 1},                     // a domain the console gave stays
      {"@grp.test", "", "", false, 1},                          // an older broken record is repaired
      {"sales@grp.test", "sales", "sales@grp.test", false, 1},  // the name shown, unchanged
      {"sales@other.test", "Sales", "sales@other.test", false, 1},
      {"", "Sales", "sales@grp.test", true, 1},
      {"sales@grp.test", "", "", true, 1},                      // an emptied name drops the pair
      {"", "x@elsewhere.test", "", false, 0},
      {"", "b\xd0\xbess", "", false, 0},
      {"", "\xef\xbd\x82\xef\xbc\x91", "", false, 0},
  };
  for (const Case &c : cases) {
    Account a;
    std::strcpy(a.profile.Domain, c.current);
    Posted p = {{"Domain", c.posted}};
    MidEditResult r;
    MidFieldRefusal why;
    ASSERT_EQ(MidEditFields(Get, &p, 5000, true, "boss@grp.test", a.ud, &r, &why), c.ok) << c.current << c.posted;
    if (c.ok == 0) {
      EXPECT_NE(why.text, 0) << c.posted;
      continue;
    }
    EXPECT_STREQ(r.profile.Domain, c.stored) << c.current << " " << c.posted;
    EXPECT_EQ(r.domain_changed, c.changed) << c.current << " " << c.posted;
  }
}

TEST(MidUserEdit, FieldsKeepWhatTheMidEditorDoesNotHave) {
  Account a;
  Posted p = {{"Name", "Lee"}, {"Password", ""}, {"MaxMail", "0"}, {"MaxDirectory", "500"}, {"State", "2"},
              {"AutoDeleteTrash", "300"}, {"UseRelay", "1"}, {"BoardGroup", "9"}, {"MidAdmin", "1"},
              {"SingleSendQty", "1"}, {"NotiSMS", "1"}};
  MidEditResult r;
  MidFieldRefusal why;
  ASSERT_EQ(MidEditFields(Get, &p, 5000, false, "", a.ud, &r, &why), 1);
  EXPECT_STREQ(r.profile.Name, "Lee");
  EXPECT_STREQ(r.profile.Password, "old");     // empty keeps the password
  EXPECT_EQ(r.max[8], 5000);                   // 0 becomes the top
  EXPECT_EQ(r.max[2], 100);                    // above 100 becomes 100
  EXPECT_EQ(r.profile.State, 2);
  EXPECT_EQ(r.profile.AutoDeleteTrash, 127);   // kept within the byte, never wrapped to 44
  EXPECT_EQ(r.profile.UseRelay, 1);
  EXPECT_EQ(r.profile.MultiIP, 1);             // an inverted box absent: 1
  EXPECT_EQ(r.profile.NotiSMS, 0);             // no SMS gateway: 0
  EXPECT_EQ(r.profile.BoardGroup, 5);
  EXPECT_EQ(r.profile.MidAdmin, 0);
  EXPECT_EQ(r.profile.ListMailing, 1);
  EXPECT_EQ(r.profile.SingleSendQty, 77);
  EXPECT_EQ(r.profile.DenyPOP3, 1);
  EXPECT_EQ(r.profile.TotalDiskSize, 10240);
}

TEST(MidUserEdit, FieldRefusals) {
  struct Case {
    Posted posted;
    const char *field;
    long min;
    long max;
  };
  const Case cases[] = {
      {{{"Name", std::string(16, 'n')}}, "Name", 0, 15},
      {{{"NickName", std::string(40, 'n')}}, "NickName", 0, 39},
      {{{"MaxMail", ""}}, "MaxMail", 1, 15},
      {{{"MaxReject", std::string(16, '1')}}, "MaxReject", 1, 15},
      {{{"Domain", std::string(64, 'd')}}, "Domain", 0, 63},
      {{{"State", std::string(16, '1')}}, "State", 0, 15},
  };
  for (const Case &c : cases) {
    Account a;
    Posted p = c.posted;
    MidEditResult r;
    MidFieldRefusal why;
    EXPECT_EQ(MidEditFields(Get, &p, 5000, true, "", a.ud, &r, &why), 0) << c.field;
    EXPECT_EQ(why.name, c.field);
    EXPECT_EQ(why.min, c.min);
    EXPECT_EQ(why.max, c.max);
  }
}

TEST(MidUserEdit, DomainChangeMovesThePair) {
  Account a;
  Posted p = {{"Domain", "sales"}};
  MidEditResult r;
  MidFieldRefusal why;
  ASSERT_EQ(MidEditFields(Get, &p, 5000, true, "boss@grp.test", a.ud, &r, &why), 1);
  EXPECT_STREQ(r.profile.Domain, "sales@grp.test");
  EXPECT_TRUE(r.domain_changed);
  ASSERT_EQ(MidEditFields(Get, &p, 5000, true, "grp.test", a.ud, &r, &why), 1);
  EXPECT_STREQ(r.profile.Domain, "grp.test");
  EXPECT_FALSE(r.domain_changed);  // a bare domain has no pair
}

}  // namespace
