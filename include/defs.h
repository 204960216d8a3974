// Numbers that two or more files share: role numbers and their switches, listener flags.
// Later units add their constants here (service flags, queue kinds, lock channels, control codes).
#pragma once

#include <cstdint>

// Process roles; the role number also offsets the control port (AUTHPORT + role).
enum RoleNumber : int32_t {
  ROLE_MAIN = 0,
  ROLE_HTTP = 1,
  ROLE_POP3 = 2,
  ROLE_SMTP = 3,
  ROLE_SEND = 4,
  ROLE_IMAP = 5,
  ROLE_LOG = 6,
  ROLE_FREE = 7,
  ROLE_RETURN = 8,
  ROLE_LIST = 9,
  ROLE_HTTP1 = 10,
  ROLE_HTTP2 = 11,
  ROLE_HTTP3 = 12,
  ROLE_BACK = 13,
  ROLE_RELAY = 14,
  ROLE_TOOL = 16,
};

// The switch that selects a role on the command line ("/http"), or null for the main role.
const char *RoleSwitch(int32_t role);
// The role a command-line switch selects; ROLE_MAIN for none or an unknown switch. Case is ignored.
int32_t RoleFromSwitch(const char *arg);
