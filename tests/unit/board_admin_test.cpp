// The mid administrator's board scope: his group, the boards he runs, every board for the
// administrator's mailbox; exact comparisons; the console's scope holds every board.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "board_admin.h"
#include "rootsession.h"

namespace {

// Only the group and the admin are filled in; the rest stays zero.
BOARDHEAD Head(int32_t group, const char *admin) {
  BOARDHEAD h{};
  h.group = group;
  std::snprintf(h.admin, sizeof h.admin, "%s", admin);
  return h;
}

TEST(BoardAdmin, ScopeTable) {
  std::memset(rootsession.EMAILID, 0, sizeof rootsession.EMAILID);
  std::snprintf(rootsession.EMAILID, sizeof rootsession.EMAILID, "boss");
  BoardAdmin mid;
  mid.mid = 1;
  mid.id = "mida";
  mid.group = 3;
  // The copy keeps mid set, and group 9 matches no board in the table. Its one match can therefore
  // come only from the ID being equal to rootsession.EMAILID.
  BoardAdmin boss = mid;
  boss.id = "boss";
  boss.group = 9;
  // Left at its defaults, with no ID or group given, and still expected to see a board of group 5
  // run by zed.
  BoardAdmin console;
  const struct {
    const char *name;
    BOARDHEAD head;
    const BoardAdmin *who;
    int want;
  } cases[] = {
      {"his group", Head(3, "zed"), &mid, 1},
      {"he runs it in another group", Head(5, "mida"), &mid, 1},
      {"another group and admin", Head(5, "zed"), &mid, 0},
      {"admin differs in case", Head(5, "MidA"), &mid, 0},
      {"group 0 is no group of his", Head(0, ""), &mid, 0},
      {"the administrator's mailbox sees all", Head(5, "zed"), &boss, 1},
      {"the console sees all", Head(5, "zed"), &console, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.want, BoardInScope(c.head, *c.who)) << c.name;
  }
  BoardAdmin noid = mid;
  noid.id = "";
  // With the mailbox name cleared too, the ID, the board's admin and the mailbox are all empty,
  // and the groups differ (3 against 5). Equal empty strings must not grant access.
  std::memset(rootsession.EMAILID, 0, sizeof rootsession.EMAILID);
  EXPECT_EQ(0, BoardInScope(Head(5, ""), noid)) << "an empty ID matches no empty admin";
}

}  // namespace
