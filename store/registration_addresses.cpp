// The addresses a new account may not take (registration_addresses.h).
#include "registration_addresses.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "access_lists.h"
#include "cgi.h"
#include "path_check.h"
#include "rootsession.h"
#include "user_store.h"

namespace {

const char *const kReserved[] = {"postmaster", "root", "rootuserlist", "abuse", "mailer-daemon"};

}  // namespace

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

bool AccountIdRefused(const char *id, bool console) {
  if (id == nullptr) {
    return true;
  }
  if (strcasecmp(id, rootsession.EMAILID) == 0) {
    return !console;
  }
  return IsReservedAccountName(id);
}

const char *RegistrationDomainTaken(CGI *cgi, const char *id, const char *domain) {
  const std::string address = domain != nullptr ? domain : "";
  const size_t at = address.find('@');
  if (at == std::string::npos) {
    return nullptr;
  }
  // An entry left pointing at this very ID (from an earlier account of the name) is its own.
  const char *real = cgi->VaddrGet(address.c_str());
  const std::string own = std::string(id) + "@" + rootsession.DOMAINNAME;
  if (real != nullptr && strcasecmp(real, own.c_str()) != 0) {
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
    return "the administrator's address";
  }
  if (IsReservedAccountName(local.c_str())) {
    return "a reserved address";
  }
  // Account IDs are stored in lower case; a local part no ID could have names no account.
  std::string lower = local;
  for (char &ch : lower) {
    ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  }
  if (lower != id && lower.size() <= REGISTRATION_ID_MAX && IsSafePathName(lower.c_str(), PATHNAME_ID) &&
      AccountFileExists(lower.c_str())) {
    return "another account's address";
  }
  return nullptr;
}
