// The addresses a new account may not take: names kept for the system and the administrator, and
// a Domain (the account's own whole address) that is already an address in use here.
//   IsReservedAccountName: postmaster, root, rootuserlist, abuse, mailer-daemon (case ignored) and
//     every name beginning with '-' or '.'.
//   RegistrationDomainTaken: why a registration's Domain is refused, or null when it is free.
// Nothing here logs; the registration logs its refusal.
#pragma once

#include <cstddef>

class CGI;

// The longest account ID: lock table, control datagrams and list rows hold 32 bytes.
constexpr size_t REGISTRATION_ID_MAX = 31;

[[nodiscard]] bool IsReservedAccountName(const char *id);
// id: the new account's ID (lower case); domain: its Domain field. Only a whole address
// (local@domain) is looked at. Needs the virtual-address table read (cgi->ReadHostData).
[[nodiscard]] const char *RegistrationDomainTaken(CGI *cgi, const char *id, const char *domain);
