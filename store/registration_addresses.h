// The addresses a new account may not take: names kept for the system and the administrator, and
// a Domain (the account's own whole address) that is already an address in use here.
//   IsReservedAccountName: postmaster, root, rootuserlist, abuse, mailer-daemon (case ignored),
//     every name beginning with '-' or '.', and every name that is no plain local part of an
//     address (ending with '.' or holding ".."), which would read as one of those.
//   AccountIdRefused: the one rule for a new ID, wherever it is given (registrations, renames,
//     imports): no reserved name, and the administrator's mailbox name (EMAILID) only from the
//     console.
//   RegistrationDomainTaken: the one rule for an address an account or a virtual address takes
//     (registrations, editors, the virtual-address table): why it is refused, or null when free.
// Nothing here logs; the registration logs its refusal.
#pragma once

#include <cstddef>

class CGI;

// The longest account ID: lock table, control datagrams and list rows hold 32 bytes.
constexpr size_t REGISTRATION_ID_MAX = 31;

[[nodiscard]] bool IsReservedAccountName(const char *id);
[[nodiscard]] bool AccountIdRefused(const char *id, bool console);
// id: the account's ID (lower case; "" for a virtual address of the table); domain: its Domain
// field. Only a whole address (local@domain) is looked at: a virtual address standing for another
// account, or in one of the server's domains the administrator's address, a reserved name or
// another account's own address. Needs the virtual-address table read (cgi->ReadHostData).
[[nodiscard]] const char *RegistrationDomainTaken(CGI *cgi, const char *id, const char *domain);
