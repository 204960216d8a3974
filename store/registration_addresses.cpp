// The addresses accounts take and the names kept from them (registration_addresses.h).
#include "registration_addresses.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>

#include "access_lists.h"
#include "cgi.h"
#include "mailbox_list.h"
#include "path_check.h"
#include "rootsession.h"
#include "text_utils.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

// Kept for every registration, the console's included.
const char *const kReserved[] = {"postmaster", "root", "rootuserlist", "abuse", "mailer-daemon"};
// The mailboxes a mail service keeps for its roles (RFC 2142 and the server's own): no visitor or
// mid administrator takes them or a look-alike; the console gives them to whoever reads them.
const char *const kRoleNames[] = {"postmaster", "abuse",  "hostmaster", "webmaster",     "admin", "administrator",
                                  "root",       "mailer-daemon", "noc", "security",      "info",  "marketing",
                                  "sales",      "support", "usenet",   "news",          "www",   "uucp",
                                  "ftp"};

// No '+': the SMTP side delivers no name+tag subaddress, so such an address would be dead.
bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

bool LabelChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }

std::string Lower(std::string s) {
  for (char &c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

bool DotsFault(const std::string &s) {
  return s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string::npos;
}

AddressFault NameFault(const std::string &name) {
  for (char c : name) {
    if (c == '@') {
      return ADDRESS_AT_IN_NAME;
    }
    if (c == '+') {
      return ADDRESS_PLUS;
    }
    if (!NameChar(c)) {
      return ADDRESS_CHARACTER;
    }
  }
  return DotsFault(name) ? ADDRESS_DOTS : ADDRESS_OK;
}

AddressFault HostFault(const std::string &host) {
  for (char c : host) {
    if (c != '.' && !LabelChar(c)) {
      return ADDRESS_CHARACTER;
    }
  }
  if (DotsFault(host)) {
    return ADDRESS_DOTS;
  }
  if (host.find('.') == std::string::npos) {
    return ADDRESS_DOMAIN;
  }
  size_t start = 0;
  while (start <= host.size()) {
    size_t end = host.find('.', start);
    if (end == std::string::npos) {
      end = host.size();
    }
    if (host[start] == '-' || host[end - 1] == '-') {
      return ADDRESS_DOMAIN;
    }
    start = end + 1;
  }
  return ADDRESS_OK;
}

AddressFault Finish(AddressFault fault, const std::string &text, std::string *out) {
  if (fault == ADDRESS_OK && out != nullptr) {
    *out = Lower(text);
  }
  return fault;
}

std::string FieldText(const char *field) {
  return field != nullptr ? std::string(field, strnlen(field, REGISTRATION_ADDRESS_MAX + 1)) : std::string();
}

std::string RealAddress(const char *id) { return Lower(std::string(id) + "@" + rootsession.DOMAINNAME); }

// The form two IDs share when a reader could take one for the other: digits read as the letters
// they stand for, i and l as one, rn as m, vv as w, and punctuation left out.
std::string LookAlikeForm(const std::string &lower) {
  static const char kFrom[] = "01345789i";
  static const char kTo[] = "oleastbgl";
  std::string form;
  for (char c : lower) {
    if (c == '.' || c == '-' || c == '_' || c == '+') {
      continue;
    }
    const char *digit = std::strchr(kFrom, c);
    form += c != '\0' && digit != nullptr ? kTo[digit - kFrom] : c;
  }
  for (const auto &[from, to] : {std::pair<const char *, const char *>{"rn", "m"}, {"vv", "w"}}) {
    for (size_t at = form.find(from); at != std::string::npos; at = form.find(from, at + 1)) {
      form.replace(at, 2, to);
    }
  }
  return form;
}

// A role name itself (LPS_ADDRESS_RESERVED), a look-alike of one (LPS_ID_LOOKALIKE) or 0; lower:
// the name in lower case. A look-alike serves no one but a sender posing as the role.
int32_t RoleRefusal(const std::string &lower) {
  const std::string form = LookAlikeForm(lower);
  for (const char *role : kRoleNames) {
    if (lower == role) {
      return LPS_ADDRESS_RESERVED;
    }
  }
  for (const char *role : kRoleNames) {
    if (form == LookAlikeForm(role)) {
      return LPS_ID_LOOKALIKE;
    }
  }
  return 0;
}

}  // namespace

AddressFault AddressRuleFault(const char *address, std::string *out) {
  const std::string a = address != nullptr ? address : "";
  if (a.empty()) {
    return ADDRESS_EMPTY;
  }
  if (a.size() > REGISTRATION_ADDRESS_MAX) {
    return ADDRESS_TOO_LONG;
  }
  const size_t at = a.find('@');
  if (at == std::string::npos || at == 0 || at + 1 == a.size() || a.find('@', at + 1) != std::string::npos) {
    // A byte outside ASCII is told as such, whatever else is wrong; ASCII signs besides (a list
    // "x@y.test, z@y.test") are a text that is not one address.
    for (char c : a) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        return ADDRESS_CHARACTER;
      }
    }
    return ADDRESS_ONE_AT;
  }
  const AddressFault name = NameFault(a.substr(0, at));
  if (name != ADDRESS_OK) {
    return name;
  }
  return Finish(HostFault(a.substr(at + 1)), a, out);
}

std::string NamedAddressText(const char *text) {
  const std::string t = text != nullptr ? text : "";
  // One mailbox, read as every From is, whose name holds no address of its own; anything else is
  // read whole, so the rule refuses it.
  const MailboxList list = ReadMailboxList(t);
  if (!list.readable || list.boxes.size() != 1 || list.boxes[0].name.find('@') != std::string::npos) {
    return t;
  }
  return list.boxes[0].address;
}

AddressFault DomainRuleFault(const char *domain, std::string *out) {
  const std::string d = domain != nullptr ? domain : "";
  if (d.empty()) {
    return ADDRESS_EMPTY;
  }
  if (d.size() > REGISTRATION_ADDRESS_MAX) {
    return ADDRESS_TOO_LONG;
  }
  return Finish(HostFault(d), d, out);
}

AddressFault MailNameRuleFault(const char *name, std::string *out) {
  const std::string n = name != nullptr ? name : "";
  if (n.empty()) {
    return ADDRESS_EMPTY;
  }
  if (n.size() > REGISTRATION_ADDRESS_MAX) {
    return ADDRESS_TOO_LONG;
  }
  return Finish(NameFault(n), n, out);
}

int32_t AddressFaultText(AddressFault fault) {
  switch (fault) {
    case ADDRESS_CHARACTER:
      return LPS_ADDRESS_CHARACTER;
    case ADDRESS_AT_IN_NAME:
      return LPS_ADDRESS_AT_IN_NAME;
    case ADDRESS_DOTS:
      return LPS_ADDRESS_DOTS;
    case ADDRESS_DOMAIN:
      return LPS_ADDRESS_DOMAIN;
    case ADDRESS_TOO_LONG:
      return LPS_ADDRESS_TOO_LONG;
    case ADDRESS_PLUS:
      return LPS_ADDRESS_PLUS;
    case ADDRESS_OK:
    case ADDRESS_EMPTY:
    case ADDRESS_ONE_AT:
      break;
  }
  return LPS_ADDRESS_ONE_AT;
}

namespace {

// A stored whole address: one the rule takes, or one with a '+' that new input may no longer have
// but an account kept from before still holds as its own.
bool StoredWholeAddress(const std::string &field) {
  const AddressFault fault = AddressRuleFault(field.c_str(), nullptr);
  return fault == ADDRESS_OK || fault == ADDRESS_PLUS;
}

}  // namespace

std::string AccountOwnAddressOf(const std::string &id, const std::string &domainfield, const std::string &maindomain) {
  const std::string field = domainfield.substr(0, strnlen(domainfield.c_str(), domainfield.size()));
  std::string normal;
  if (field.find('@') != std::string::npos) {
    if (StoredWholeAddress(field)) {
      return field;
    }
  } else if (DomainRuleFault(field.c_str(), &normal) == ADDRESS_OK) {
    return id + "@" + field;
  }
  // Empty, or a record that holds no address ("@domain" left by an older mid registration).
  return id + "@" + maindomain;
}

std::string AccountOwnAddress(const char *id, const char *domainfield, const char *maindomain) {
  return AccountOwnAddressOf(id != nullptr ? id : "", FieldText(domainfield), maindomain != nullptr ? maindomain : "");
}

bool DomainIsWholeAddress(const char *domainfield) {
  const std::string field = FieldText(domainfield);
  return field.find('@') != std::string::npos && StoredWholeAddress(field);
}

AddressFault DomainFieldRule(const char *id, const char *posted, const char *maindomain, std::string *out) {
  const std::string v = posted != nullptr ? posted : "";
  out->clear();
  if (v.empty() || strcasecmp(v.c_str(), maindomain) == 0) {
    return ADDRESS_OK;
  }
  std::string normal;
  const size_t at = v.find('@');
  const AddressFault fault =
      at == std::string::npos ? DomainRuleFault(v.c_str(), &normal) : AddressRuleFault(v.c_str(), &normal);
  if (fault != ADDRESS_OK) {
    return fault;
  }
  const size_t nat = normal.find('@');
  if (nat != std::string::npos && normal.compare(0, nat, Lower(id != nullptr ? id : "")) == 0 &&
      nat == std::strlen(id != nullptr ? id : "")) {
    const std::string host = normal.substr(nat + 1);
    if (strcasecmp(host.c_str(), maindomain) == 0) {
      return ADDRESS_OK;
    }
    if (IsMyDomain(host.c_str())) {
      *out = host;
      return ADDRESS_OK;
    }
  }
  *out = strcasecmp(normal.c_str(), maindomain) == 0 ? "" : normal;
  return ADDRESS_OK;
}

std::string FollowMailName(const char *his, const char *posted, AddressFault *fault) {
  *fault = ADDRESS_OK;
  const char *at = his != nullptr ? std::strchr(his, '@') : nullptr;
  if (at == nullptr) {
    return his != nullptr ? his : "";
  }
  const std::string name = posted != nullptr ? posted : "";
  if (name.empty()) {
    return "";
  }
  std::string lower;
  *fault = MailNameRuleFault(name.c_str(), &lower);
  if (*fault != ADDRESS_OK) {
    return "";
  }
  const std::string address = lower + "@" + (at + 1);
  *fault = AddressRuleFault(address.c_str(), &lower);
  return *fault == ADDRESS_OK ? lower : "";
}

bool NamesAnAccount(const std::string &id) {
  return !id.empty() && id.size() <= REGISTRATION_ID_MAX && IsSafePathName(id.c_str(), PATHNAME_ID) &&
         AccountFileExists(id.c_str());
}

bool IsReservedAccountName(const char *id) {
  if (id == nullptr || id[0] == '-' || id[0] == '.') {
    return true;
  }
  const size_t len = std::strlen(id);
  if (len == 0 || id[len - 1] == '.' || std::strstr(id, "..") != nullptr) {
    return true;
  }
  for (const char *r : kReserved) {
    if (strcasecmp(id, r) == 0) {
      return true;
    }
  }
  return false;
}

int32_t AccountIdRefusal(const char *id, bool console) {
  if (id == nullptr) {
    return LPS_ADDRESS_RESERVED;
  }
  if (id[0] == '-') {
    return LPS_ID_DASH;
  }
  const std::string lower = Lower(id);
  const std::string admin = Lower(rootsession.EMAILID);
  if (!admin.empty() && lower == admin) {
    return console ? 0 : LPS_ADDRESS_RESERVED;
  }
  if (IsReservedAccountName(id)) {
    // A dot first, last or doubled is told as such.
    const size_t len = std::strlen(id);
    const bool dots = len > 0 && (id[0] == '.' || id[len - 1] == '.' || std::strstr(id, "..") != nullptr);
    return dots ? LPS_ADDRESS_DOTS : LPS_ADDRESS_RESERVED;
  }
  // The administrator gives a role mailbox to the person who reads it.
  return console ? 0 : RoleRefusal(lower);
}

int32_t AdministratorIdRefusal(const char *id) {
  std::string lower;
  const AddressFault fault = MailNameRuleFault(id, &lower);
  if (fault != ADDRESS_OK) {
    return AddressFaultText(fault);
  }
  if (lower[0] == '-') {
    return LPS_ID_DASH;
  }
  // The shipped administrator is the postmaster; any other reserved name would take its mail.
  if (lower != "postmaster" && IsReservedAccountName(lower.c_str())) {
    return LPS_ADDRESS_RESERVED;
  }
  const int32_t role = RoleRefusal(lower);
  return role == LPS_ID_LOOKALIKE ? role : 0;
}

bool AccountIdRefused(const char *id, bool console) { return AccountIdRefusal(id, console) != 0; }

const char *RegistrationDomainTaken(CGI *cgi, const char *id, const char *domain, bool console, int32_t *text) {
  int32_t unused = 0;
  int32_t &lps = text != nullptr ? *text : unused;
  const std::string address = domain != nullptr ? domain : "";
  const size_t at = address.find('@');
  if (at == std::string::npos) {
    return nullptr;
  }
  // An entry left pointing at this very ID (from an earlier account of the name) is its own.
  const char *real = cgi->VaddrGet(address.c_str());
  if (real != nullptr && strcasecmp(real, RealAddress(id).c_str()) != 0) {
    lps = LPS_ADDRESS_VIRTUAL;
    return "a virtual address";
  }
  const std::string local = address.substr(0, at);
  const std::string host = address.substr(at + 1);
  if (strcasecmp(host.c_str(), rootsession.DOMAINNAME) != 0 && !IsMyDomain(host.c_str())) {
    return nullptr;
  }
  if (strcasecmp(local.c_str(), id) == 0) {
    return nullptr;  // the account's own address in another of the server's domains
  }
  if (strcasecmp(local.c_str(), rootsession.EMAILID) == 0) {
    lps = LPS_ADDRESS_ADMIN;
    return "the administrator's address";
  }
  if (const int32_t refusal = AccountIdRefusal(local.c_str(), console)) {
    lps = refusal;
    return refusal == LPS_ID_LOOKALIKE ? "a look-alike of a reserved address"
           : refusal == LPS_ID_DASH    ? "a name beginning with '-'"
                                       : "a reserved address";
  }
  // Account IDs are stored in lower case; a local part no ID could have names no account.
  const std::string lower = Lower(local);
  if (lower != id && NamesAnAccount(lower)) {
    lps = LPS_ADDRESS_ACCOUNT;
    return "another account's address";
  }
  return nullptr;
}

int32_t PairsOf(const CGI *cgi, const char *id) {
  const std::string real = RealAddress(id);
  int32_t n = 0;
  for (int32_t i = 0; i < cgi->hostsessionnum; ++i) {
    n += strcasecmp(cgi->hostsession[i].realemail, real.c_str()) == 0 ? 1 : 0;
  }
  return n;
}

int32_t CarryPairs(CGI *cgi, const char *oldid, const char *newid) {
  const std::string from = RealAddress(oldid);
  const std::string to = RealAddress(newid);
  int32_t n = 0;
  for (int32_t i = 0; i < cgi->hostsessionnum; ++i) {
    HOSTSESSION &h = cgi->hostsession[i];
    if (strcasecmp(h.realemail, from.c_str()) == 0) {
      std::memset(h.realemail, 0, sizeof h.realemail);
      (void)safestrlcpy(h.realemail, to.c_str());
      ++n;
    }
  }
  return n;
}

int32_t DropPairsOf(CGI *cgi, const char *id) {
  const std::string real = RealAddress(id);
  int32_t kept = 0;
  for (int32_t i = 0; i < cgi->hostsessionnum; ++i) {
    const HOSTSESSION &h = cgi->hostsession[i];
    if (strcasecmp(h.realemail, real.c_str()) != 0) {
      cgi->hostsession[kept++] = h;
    }
  }
  const int32_t dropped = cgi->hostsessionnum - kept;
  cgi->hostsessionnum = kept;
  return dropped;
}

void DropPair(CGI *cgi, const char *virt, const char *id) {
  const std::string real = RealAddress(id);
  int32_t kept = 0;
  for (int32_t i = 0; i < cgi->hostsessionnum; ++i) {
    const HOSTSESSION &h = cgi->hostsession[i];
    if (!(strcasecmp(h.virtualemail, virt) == 0 && strcasecmp(h.realemail, real.c_str()) == 0)) {
      cgi->hostsession[kept++] = h;
    }
  }
  cgi->hostsessionnum = kept;
}

void AppendPair(CGI *cgi, const char *virt, const char *id) {
  if (cgi->hostsession == nullptr) {
    return;
  }
  // The table is loaded with one free record after its last.
  HOSTSESSION &h = cgi->hostsession[cgi->hostsessionnum];
  std::memset(&h, 0, sizeof h);
  (void)safestrlcpy(h.virtualemail, Lower(virt).c_str());
  (void)safestrlcpy(h.realemail, RealAddress(id).c_str());
  cgi->hostsessionnum += 1;
}

int32_t PairsInTable(CGI *cgi, const char *id) {
  const int read = cgi->ReadHostData();
  const int32_t n = read == 1 ? PairsOf(cgi, id) : -1;
  cgi->ReleaseHostData();
  return n;
}

int32_t IdFormatText(const char *id, int32_t fallback) {
  const std::string s = id != nullptr ? id : "";
  if (s.find('+') != std::string::npos) {
    return LPS_ADDRESS_PLUS;
  }
  if (!s.empty() && s[0] == '.') {
    return LPS_ID_DOT;
  }
  if (!s.empty() && s[0] == '-') {
    return LPS_ID_DASH;
  }
  return fallback;
}
