/*
 * Checks the mapping between switches and roles in both directions: two switches may share a role,
 * a null or unknown one falls back to ROLE_MAIN, and ROLE_MAIN itself has no switch.
 */
#include <gtest/gtest.h>

#include "defs.h"

TEST(RoleSwitch, SwitchesSelectTheirRolesWithoutRegardToCase) {
  const struct {
    const char *arg;
    int32_t role;
  } cases[] = {
      {"/http", ROLE_HTTP}, {"/HTTP", ROLE_HTTP},  {"/rsmtp", ROLE_RELAY}, {"/4http", ROLE_BACK},
      {"/back", ROLE_BACK}, {"/tsend", ROLE_TOOL}, {"/sweep", ROLE_MAIN},  {"/nothing", ROLE_MAIN},
      {nullptr, ROLE_MAIN},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(RoleFromSwitch(c.arg), c.role) << (c.arg ? c.arg : "(null)");
  }
  EXPECT_STREQ(RoleSwitch(ROLE_BACK), "/back");
  EXPECT_EQ(RoleSwitch(ROLE_MAIN), nullptr);
}
