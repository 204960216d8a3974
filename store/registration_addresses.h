// The one rule for account IDs and the addresses accounts take, wherever they are given
// (registrations, editors, renames, imports, the virtual-address table), and for reading the
// address an account's Domain field stands for.
//   AddressRuleFault / MailNameRuleFault: whether a text is a whole address (local@domain) or a
//     mail name (the local part alone) this server gives out: ASCII letters, digits and . - _ in
//     the name (no '+': no subaddress is delivered), ASCII labels of letters, digits and '-' between dots in the domain, no dot first,
//     last or doubled. The normal form is lower case. AddressFaultText names the cause's text.
//   AccountOwnAddress: the address an account's Domain field stands for; a field that is neither
//     a whole address nor a domain (empty, or a stored "@domain") reads as ID@DOMAINNAME.
//   FollowMailName: the Domain a mid administrator's form gives an account of his.
//   IsReservedAccountName / AccountIdRefusal: the names kept for the system and the administrator,
//     and the role names and their look-alikes kept from visitors and mid administrators.
//   AdministratorIdRefusal: the rule for the administrator's own mailbox name (EMAILID).
//   RegistrationDomainTaken: why an address an account or a virtual address would take is in use.
//   Pairs (virtual addresses) follow their account: PairsOf counts, CarryPairs renames,
//     DropPairsOf removes them.
// Nothing here logs; the pages log their refusals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CGI;

// The longest account ID: lock table, control datagrams and list rows hold 32 bytes.
constexpr size_t REGISTRATION_ID_MAX = 31;
// The longest address an account or a pair stores (the fields hold 64 bytes).
constexpr size_t REGISTRATION_ADDRESS_MAX = 63;

enum AddressFault : int32_t {
  ADDRESS_OK = 0,
  ADDRESS_EMPTY,
  ADDRESS_CHARACTER,   // a byte outside the rule: another script's look-alike, full width, 8-bit
  ADDRESS_AT_IN_NAME,  // a mail name holding '@'
  ADDRESS_ONE_AT,      // a whole address without exactly one '@'
  ADDRESS_DOTS,        // a dot first, last (the trailing-dot form) or doubled
  ADDRESS_DOMAIN,      // a domain without a dot, or a label beginning or ending with '-'
  ADDRESS_TOO_LONG,
  ADDRESS_PLUS,        // a '+' in the name: no subaddress is delivered
};

// The refusal texts of the language pack; each names its cause.
enum AddressText : int32_t {
  LPS_ADDRESS_CHARACTER = 930,
  LPS_ADDRESS_AT_IN_NAME = 931,
  LPS_ADDRESS_ONE_AT = 932,
  LPS_ADDRESS_DOTS = 933,
  LPS_ADDRESS_DOMAIN = 934,
  LPS_ADDRESS_TOO_LONG = 935,
  LPS_ADDRESS_RESERVED = 936,
  LPS_ADDRESS_ACCOUNT = 937,    // another account's own address
  LPS_ADDRESS_ADMIN = 938,      // the administrator's address
  LPS_ADDRESS_PLUS = 926,       // a '+' in a mail name
  LPS_ID_DASH = 928,            // an ID or mail name beginning with '-'
  LPS_ID_DOT = 633,             // an ID or mail name beginning with '.'
  LPS_PAIR_NO_ACCOUNT = 939,    // a pair naming an ID that is no account
  LPS_ID_PAIRED = 924,          // an ID that pairs point to
  LPS_ADDRESS_VIRTUAL = 194,    // already another account's virtual address
  LPS_DELETE_WITH_PAIRS = 925,  // the deletion question of an account that pairs point to
  LPS_ADDRESS_NOT_OURS = 927,   // sign-up: a second address outside the server's domains
  LPS_ID_LOOKALIKE = 534,       // an ID or mail name read as a role name
  LPS_DELETE_CHECKED_PAIRS = 535,  // the bulk deletion question of accounts that pairs point to
};

// address: a whole address; out (may be null) its lower-case form.
[[nodiscard]] AddressFault AddressRuleFault(const char *address, std::string *out);
// The address a typed text names: "Bob <bob@example.org>" gives bob@example.org; a text without
// one closing <...> after a name is given back whole (for the rule to judge).
[[nodiscard]] std::string NamedAddressText(const char *text);
// A domain alone (no '@'), as the console's Domain field may hold.
[[nodiscard]] AddressFault DomainRuleFault(const char *domain, std::string *out);
// name: a mail name (the local part alone).
[[nodiscard]] AddressFault MailNameRuleFault(const char *name, std::string *out);
[[nodiscard]] int32_t AddressFaultText(AddressFault fault);

// The address of an account with that ID and Domain field (a char field of up to 64 bytes:
// read up to its terminator or 64 bytes) in the server whose main domain is maindomain.
[[nodiscard]] std::string AccountOwnAddress(const char *id, const char *domainfield, const char *maindomain);
// The same for a field copied out whole.
[[nodiscard]] std::string AccountOwnAddressOf(const std::string &id, const std::string &domainfield,
                                              const std::string &maindomain);
// True when the Domain field names a whole address of the rule, which a pair stands for.
[[nodiscard]] bool DomainIsWholeAddress(const char *domainfield);

// The Domain field a posted value gives the account id (registrations and the console's editor):
// empty or the main domain keeps the own address (""), a domain alone gives id@domain, a whole
// address its lower-case form, and the account's own address in one of the server's domains is
// kept as that domain (no pair). The fault of a value outside the rule.
[[nodiscard]] AddressFault DomainFieldRule(const char *id, const char *posted, const char *maindomain,
                                           std::string *out);

// The Domain an account of a mid administrator gets from the posted mail name: his Domain holding
// '@' gives name@<his domain> (an empty name keeps the account's own address: ""); his Domain
// without '@' is given unchanged. *fault names a refused name (one holding '@', look-alikes).
[[nodiscard]] std::string FollowMailName(const char *his, const char *posted, AddressFault *fault);

// A lower-case ID that names an existing account (its account file).
[[nodiscard]] bool NamesAnAccount(const std::string &id);

[[nodiscard]] bool IsReservedAccountName(const char *id);
// The one rule for a new ID, wherever it is given (registrations, renames, imports, mail names):
// no reserved name and no leading '-'; the administrator's mailbox name (EMAILID) only from the
// console; from visitors and mid administrators (console false) no role name of the mail service
// (RFC 2142's info, sales, support, www, ..., hostmaster, webmaster, admin, noc) and no look-alike
// of one (digits for letters, i for l, rn for m, punctuation added: p0stmaster, r00t, in-fo). The
// refusal's language-pack text, 0 for an ID the rule leaves free.
[[nodiscard]] int32_t AccountIdRefusal(const char *id, bool console);
// The administrator's mailbox name as the settings save it: a mail name of the rule, no leading
// '-', no reserved name but the shipped postmaster, no look-alike of a role name. The text or 0.
[[nodiscard]] int32_t AdministratorIdRefusal(const char *id);
[[nodiscard]] bool AccountIdRefused(const char *id, bool console);
// The language-pack text naming why a new ID outside the name rule is refused: a '+' (926), a
// first dot (LPS_ID_DOT) or '-' (928); fallback for any other fault.
[[nodiscard]] int32_t IdFormatText(const char *id, int32_t fallback);
// id: the account's ID (lower case; "" for a virtual address of the table); domain: its Domain
// field. Only a whole address (local@domain) is looked at: a virtual address standing for another
// account, or in one of the server's domains the administrator's address, a name AccountIdRefusal
// refuses to this giver (console) or another account's own address. Needs the virtual-address
// table read (cgi->ReadHostData). *text (may be null) the language-pack text of the cause.
[[nodiscard]] const char *RegistrationDomainTaken(CGI *cgi, const char *id, const char *domain, bool console,
                                                  int32_t *text = nullptr);

// The pairs of the loaded table whose real address is the account's (id@DOMAINNAME).
[[nodiscard]] int32_t PairsOf(const CGI *cgi, const char *id);
// Every pair of the account's moves to the new ID; the count moved.
int32_t CarryPairs(CGI *cgi, const char *oldid, const char *newid);
// Every pair of the account leaves the loaded table; the count removed.
int32_t DropPairsOf(CGI *cgi, const char *id);
// The pair of a Domain that is a whole address: the old one (virt == old Domain) leaves, the new
// one is appended. The table must have been read; the caller writes it.
void DropPair(CGI *cgi, const char *virt, const char *id);
void AppendPair(CGI *cgi, const char *virt, const char *id);
// The pairs of the table file whose real address is id's; -1 when the table cannot be read.
[[nodiscard]] int32_t PairsInTable(CGI *cgi, const char *id);
