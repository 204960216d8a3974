// The sender lists of section 900: adding converts the other kind's entry instead of doubling it,
// a full table refuses only new entries, removal and conversion by marks keep the order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sender_lists.h"
#include "user_store.h"

namespace {

// A USERDATA with just section 900 filled. The table comes from the heap because appends grow it
// and FreeUserSections releases it at the end.
struct List {
  USERDATA ud{};
  List(std::vector<std::string> entries, int32_t limit) {
    // One entry more than needed, so that an empty list also starts with a table and a zeroed
    // entry.
    ud.section900 = static_cast<SECTION900 *>(std::calloc(entries.size() + 1, sizeof(SECTION900)));
    for (size_t i = 0; i < entries.size(); ++i) {
      std::snprintf(ud.section900[i].Email, sizeof ud.section900[i].Email, "%s", entries[i].c_str());
    }
    ud.section900head = SECTIONHEAD{static_cast<int32_t>(entries.size()), limit};
  }
  ~List() { FreeUserSections(&ud); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < ud.section900head.AtomNum; ++i) {
      out.emplace_back(ud.section900[i].Email);
    }
    return out;
  }
};

TEST(SenderLists, AddTable) {
  struct Case {
    const char *name;
    std::vector<std::string> before;
    int32_t limit;
    const char *text;
    int pass;
    SenderListResult result;
    std::vector<std::string> after;
  };
  // Seventy characters, not 64. The '*' counts toward the 63 that are kept, which leaves 62 of
  // them. The string must outlive cases, which holds just its pointer.
  const std::string long64(70, 'a');
  const Case cases[] = {
      {"new pass entry", {}, 0, "bob@one.test", 1, SENDER_ADDED, {"*bob@one.test"}},
      {"new reject entry", {"*x.test"}, 0, "bob@one.test", 0, SENDER_ADDED, {"*x.test", "bob@one.test"}},
      {"reject converted to pass, any case", {"BOB@one.test"}, 1, "bob@ONE.test", 1, SENDER_CONVERTED,
       {"*bob@ONE.test"}},
      {"pass converted to reject", {"a.test", "*one.test"}, 2, "one.test", 0, SENDER_CONVERTED, {"a.test", "one.test"}},
      {"present already", {"*one.test"}, 0, "ONE.test", 1, SENDER_PRESENT, {"*one.test"}},
      {"full", {"a.test", "*b.test"}, 2, "c.test", 1, SENDER_FULL, {"a.test", "*b.test"}},
      {"limit 0 is none", {"a.test", "*b.test"}, 0, "c.test", 0, SENDER_ADDED, {"a.test", "*b.test", "c.test"}},
      {"cut to 63 characters", {}, 0, long64.c_str(), 1, SENDER_ADDED, {"*" + std::string(62, 'a')}},
  };
  for (const Case &c : cases) {
    List l(c.before, c.limit);
    EXPECT_EQ(c.result, AddSenderEntry(&l.ud, c.text, c.pass)) << c.name;
    EXPECT_EQ(c.after, l.Entries()) << c.name;
  }
}

TEST(SenderLists, SeveralAppendsGrowTheTable) {
  List l({}, 0);
  for (int i = 0; i < 50; ++i) {
    // Odd numbers are pass entries, so u0 is stored bare and u49 with a '*'.
    EXPECT_EQ(SENDER_ADDED, AddSenderEntry(&l.ud, ("u" + std::to_string(i) + "@x.test").c_str(), i % 2));
  }
  ASSERT_EQ(50, l.ud.section900head.AtomNum);
  EXPECT_STREQ("u0@x.test", l.ud.section900[0].Email);
  EXPECT_STREQ("*u49@x.test", l.ud.section900[49].Email);
  EXPECT_EQ('\0', l.ud.section900[50].Email[0]);  // room for one more, zeroed
}

TEST(SenderLists, RemoveAndConvertByMarks) {
  List l({"a.test", "*b.test", "c.test", "*d.test"}, 0);
  // Only a and c change and are counted. The marks are shorter than the table, so d has none.
  EXPECT_EQ(2, ConvertSenderEntries(&l.ud, {1, 1, 1}, 1));  // b is a pass entry already
  EXPECT_EQ((std::vector<std::string>{"*a.test", "*b.test", "*c.test", "*d.test"}), l.Entries());
  EXPECT_EQ(2, RemoveSenderEntries(&l.ud, {0, 1, 0, 1, 1}));  // a mark beyond the count is ignored
  EXPECT_EQ((std::vector<std::string>{"*a.test", "*c.test"}), l.Entries());
  // The search ignores case, but the kind must fit: the same address is not found as a reject
  // entry.
  EXPECT_EQ(0, FindSenderEntry(l.ud, "A.TEST", 1));
  EXPECT_EQ(-1, FindSenderEntry(l.ud, "a.test", 0));
}

}  // namespace
