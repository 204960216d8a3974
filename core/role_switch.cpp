// Command-line switches of the roles. Unknown switches select the main role.
#include "defs.h"

#include <strings.h>

namespace {
struct RoleSwitchRow {
  const char *name;
  int32_t role;
};
// "/4http" is the BACK role's second name.
const RoleSwitchRow kRoleSwitches[] = {
    {"/http", ROLE_HTTP},   {"/pop3", ROLE_POP3},   {"/smtp", ROLE_SMTP},   {"/send", ROLE_SEND},
    {"/imap", ROLE_IMAP},   {"/log", ROLE_LOG},     {"/free", ROLE_FREE},   {"/rsend", ROLE_RETURN},
    {"/lsend", ROLE_LIST},  {"/1http", ROLE_HTTP1}, {"/2http", ROLE_HTTP2}, {"/3http", ROLE_HTTP3},
    {"/back", ROLE_BACK},   {"/4http", ROLE_BACK},  {"/rsmtp", ROLE_RELAY}, {"/tsend", ROLE_TOOL},
};
}  // namespace

// The first matching row wins, so ROLE_BACK gives "/back" and not "/4http". Null for a role
// without a row, ROLE_MAIN among them.
const char *RoleSwitch(int32_t role) {
  for (const auto &row : kRoleSwitches) {
    if (row.role == role) {
      return row.name;
    }
  }
  return nullptr;
}

int32_t RoleFromSwitch(const char *arg) {
  if (arg == nullptr) {
    return ROLE_MAIN;
  }
  // The whole word must match, in any case: "/HTTP" gives ROLE_HTTP, while "/sweep" and "-restart"
  // match no row and so start the main role.
  for (const auto &row : kRoleSwitches) {
    if (strcasecmp(row.name, arg) == 0) {
      return row.role;
    }
  }
  return ROLE_MAIN;
}
