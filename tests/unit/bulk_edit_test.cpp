// The bulk account editor's rules (admin/bulk_edit.h): the clamps of each kind of setting, the
// check boxes (inverted ones included), the mid administrator's limits and the refusals that come
// before any account is touched.
#include "bulk_edit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

using Posted = std::map<std::string, std::string>;

// Runs a bulk edit in its two steps, CheckBulkEdit turning posted fields into a plan and
// ApplyBulkEdit carrying that plan out on a record, and compares the outcome with tables of cases.
// Fields reach the check through this lookup, which gets the posted map as its context, ignores
// the case of names and gives null for a name that was not posted. The pointer it returns belongs
// to the map, so the map must outlive its use. Apply wraps both steps for accepted requests; the
// refusal cases call the check alone.
const char *Get(void *ctx, const char *name) {
  const Posted &p = *static_cast<const Posted *>(ctx);
  for (const auto &kv : p) {
    if (strcasecmp(kv.first.c_str(), name) == 0) {
      return kv.second.c_str();
    }
  }
  return nullptr;
}

// The expected values below rest on these ceilings: MaxMail falls back to 5000 and MaxUser to 300,
// so a change here must be made in those cases too.
AccountFieldLimits Limits() {
  AccountFieldLimits l;
  l.maxaccmail = 5000;
  l.midmaxuser = 300;
  l.midmaxcapa = 2000;
  return l;
}

struct Applied {
  SECTION100 p{};
  SectionMaxima m;
  BulkSideEffects side;
};

Applied Apply(const Posted &posted, int8_t midadmin) {
  std::vector<BulkChoice> plan;
  FieldRefusal why;
  Applied a;
  // Distinct starting values show whether a setting was written: 7 for MultiIP is neither the 0
  // nor the 1 its check box stores.
  a.p.MidAdmin = midadmin;
  a.p.BoardGroup = 4;
  a.p.MultiIP = 7;
  a.p.UseTrash = 1;
  a.p.MaxUser = 11;
  for (int i = 0; i < 10; ++i) {
    a.m.max[i] = 42;
  }
  // ASSERT cannot be used here, because it returns without a value and this function must return
  // one.
  EXPECT_EQ(CheckBulkEdit(Get, const_cast<Posted *>(&posted), Limits(), &plan, &why), 1) << why.name;
  ApplyBulkEdit(plan, &a.p, &a.m, &a.side);
  return a;
}

TEST(BulkEdit, ClampsEachKindOfSetting) {
  struct Case {
    const char *field;
    const char *value;
    int32_t want;
  };
  // Disk sizes are posted in units of 1024: 3000 becomes 3072000. Both -5 and 3000000 end at
  // 2000000 * 1024 = 2048000000, which still fits an int32_t, while 0 stays 0. The send limits
  // differ: a value out of range becomes 0, not the ceiling.
  const Case cases[] = {
      {"TotalDiskSize", "0", 0},           {"TotalDiskSize", "3000", 3072000},
      {"TotalDiskSize", "-5", 2048000000}, {"TotalDiskSize", "3000000", 2048000000},
      {"SingleSendQty", "20000", 0},       {"SingleSendQty", "-1", 0},
      {"SingleSendQty", "10000", 10000},   {"MaxDaySendCapa", "2000001", 0},
      {"BoardGroup", "7", 7},              {"State", "2", 2},
      {"AutoDeleteTrash", "14", 14},       {"BlockJunk", "", 0},
  };
  for (const Case &c : cases) {
    // The Sel key selects a setting by being present; its value is empty.
    const Applied a = Apply({{std::string("Sel") + c.field, ""}, {c.field, c.value}}, 0);
    int32_t got = 0;
    if (std::strcmp(c.field, "TotalDiskSize") == 0) {
      got = a.p.TotalDiskSize;
    } else if (std::strcmp(c.field, "SingleSendQty") == 0) {
      got = a.p.SingleSendQty;
    } else if (std::strcmp(c.field, "MaxDaySendCapa") == 0) {
      got = a.p.MaxDaySendCapa;
    } else if (std::strcmp(c.field, "BoardGroup") == 0) {
      got = a.p.BoardGroup;
    } else if (std::strcmp(c.field, "State") == 0) {
      got = a.p.State;
    } else if (std::strcmp(c.field, "AutoDeleteTrash") == 0) {
      got = a.p.AutoDeleteTrash;
    } else {
      // A new field in the table needs its own branch above, or BlockJunk is compared in its
      // place.
      got = a.p.BlockJunk;
    }
    EXPECT_EQ(got, c.want) << c.field << "=" << c.value;
  }
}

TEST(BulkEdit, SectionMaxima) {
  const struct {
    const char *field;
    const char *value;
    int section;
    int32_t want;
  } cases[] = {
      {"MaxDirectory", "0", 2, 100}, {"MaxDirectory", "500", 2, 100}, {"MaxDirectory", "50", 2, 50},
      {"MaxMail", "0", 8, 5000},     {"MaxMail", "9999", 8, 5000},    {"MaxAddress", "-3", 7, 10000},
      {"MaxReject", "999", 9, 999},
  };
  for (const auto &c : cases) {
    const Applied a = Apply({{std::string("Sel") + c.field, ""}, {c.field, c.value}}, 0);
    EXPECT_EQ(a.m.max[c.section], c.want) << c.field << "=" << c.value;
    // Looks at one section the case did not address: 3 when the case is about 2, otherwise 2. It
    // must still hold the 42 that Apply stored.
    EXPECT_EQ(a.m.max[c.section == 2 ? 3 : 2], 42) << "other sections stay";
  }
}

TEST(BulkEdit, CheckBoxesOnlyWhenSelected) {
  Applied a = Apply({{"SelUseTrash", ""}, {"SelMultiIP", ""}}, 0);
  EXPECT_EQ(a.p.UseTrash, 0) << "selected, not posted: off";
  EXPECT_EQ(a.p.MultiIP, 1) << "inverted: not posted stores 1";
  a = Apply({{"SelMultiIP", ""}, {"MultiIP", "1"}, {"UseTrash", "1"}}, 0);
  EXPECT_EQ(a.p.MultiIP, 0);
  EXPECT_EQ(a.p.UseTrash, 1) << "not selected: unchanged";
}

TEST(BulkEdit, MidAdministratorLimits) {
  const Posted posted = {{"SelMaxUser", ""}, {"MaxUser", "0"}, {"SelMaxCapa", ""}, {"MaxCapa", "5"},
                         {"SelBoardGroup", ""}, {"BoardGroup", "9"}};
  Applied a = Apply(posted, 0);
  EXPECT_EQ(a.p.MaxUser, 11) << "not a mid administrator: passed over";
  EXPECT_FALSE(a.side.capa_write);
  // MaxUser 0 becomes the ceiling of 300, whereas MaxCapa 5 lies below its 2000 and is kept.
  a = Apply(posted, 1);
  EXPECT_EQ(a.p.MaxUser, 300);
  EXPECT_EQ(a.p.MaxCapa, 5);
  EXPECT_TRUE(a.side.capa_write);
  EXPECT_EQ(a.side.boardgroup, 9) << "the board group set in the same request";
  EXPECT_EQ(a.side.capa_kb, 5 * 1024);
}

TEST(BulkEdit, RefusalsBeforeAnyAccount) {
  const struct {
    Posted posted;
    int32_t kind;
    const char *name;
  } cases[] = {
      {{{"SelBoardGroup", ""}, {"BoardGroup", ""}}, FIELD_LENGTH, "BoardGroup"},
      {{{"SelBoardGroup", ""}}, FIELD_LENGTH, "BoardGroup"},
      {{{"SelMaxMail", ""}, {"MaxMail", "1234567890123456"}}, FIELD_LENGTH, "MaxMail"},
      {{{"SelAutoDeleteTrash", ""}, {"AutoDeleteTrash", "300"}}, FIELD_WRAP, "AutoDeleteTrash"},
      {{{"SelState", ""}, {"state", "0123456789abcdef"}}, FIELD_LENGTH, "State"},
  };
  for (const auto &c : cases) {
    std::vector<BulkChoice> plan;
    FieldRefusal why;
    EXPECT_EQ(CheckBulkEdit(Get, const_cast<Posted *>(&c.posted), Limits(), &plan, &why), 0) << c.name;
    EXPECT_EQ(why.kind, c.kind) << c.name;
    EXPECT_EQ(why.name, c.name);
  }
}

}  // namespace
