// The marker Jobs: allowed and denied client addresses (AllowIP, DenyIP, DeleteAllowIP,
// DeleteDenyIP) and forward addresses (AddForwardEmail, DeleteForwardEmail), each an empty file
// named after the address in ./data/userd/<id>/allow/, deny/ or forward/ (names lower-cased). Only
// names that can be nothing but a file of that folder are used: an IP of digits, '.' and ':' (at
// most 63 characters) or "_", and a forward address that is a mail address the path validator
// accepts. Anything else changes nothing.
//
// Error contract: every Job gives 1 and reports nothing (a missing or refused value, a full forward
// list, a file that cannot be made or removed leave the request successful).
#include <cctype>
#include <cstring>
#include <string>

#include "cgi.h"
#include "mailbox_list.h"
#include "path_check.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// The answers of the lists' changes (language pack).
constexpr int32_t kLpsAddressSaved = 375;
constexpr int32_t kLpsNoWholeAddress = 961;  // "%s" is not one whole address

constexpr size_t kIpMax = 63;
constexpr int32_t kForwardMax = 10;

int UsableIp(const char *ip) {
  if (ip == nullptr || ip[0] == '\0' || std::strlen(ip) > kIpMax) {
    return 0;
  }
  if (std::strcmp(ip, "_") == 0) {
    return 1;
  }
  for (const char *p = ip; *p != '\0'; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '.' && *p != ':') {
      return 0;
    }
  }
  return ip[0] != '.';
}

std::string Lower(const std::string &s) {
  std::string r = s;
  for (char &c : r) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return r;
}

std::string MarkerPath(const char *id, const char *folder, const std::string &name) {
  return std::string("./data/userd/") + id + "/" + folder + "/" + Lower(name);
}

void MakeMarker(const std::string &path) {
  FILE *f = simplefopen(path.c_str(), "ab");
  (void)safefclose(f);
}

}  // namespace

// The forward address the request names (an address, or a name and its address), read whole,
// as its file name; 0 when it is none, and then the answer says why (refuse on).
static int ForwardAddress(CGI *cgi, std::string *out, bool refuse) {
  const char *given = cgi->search("Email");
  if (given == nullptr) {
    return 0;
  }
  const std::string address = ReadAddress(given);
  if (address.empty() || address.size() >= sizeof(SECTION900::Email) ||
      !IsSafePathName(address.c_str(), PATHNAME_ADDRESS)) {
    if (refuse) {
      cgi->SetSaveAnswer(kLpsNoWholeAddress, given);
    }
    return 0;
  }
  *out = address;
  return 1;
}

long CGI::SetAccessMarker(int allow) {
  const char *own = allow ? "allow" : "deny";
  const char *other = allow ? "deny" : "allow";
  MakeFolderIfMissing((std::string("./data/userd/") + ID + "/" + own).c_str(), 0700);
  const char *ip = search("IP");
  if (!UsableIp(ip)) {
    return 1;
  }
  (void)RemoveIfPresent(MarkerPath(ID, other, ip).c_str());
  // "_" only clears the other list; this server's own address is never denied.
  if (std::strcmp(ip, "_") == 0 || (!allow && std::strcmp(ip, "127.0.0.1") == 0)) {
    return 1;
  }
  MakeMarker(MarkerPath(ID, own, ip));
  SetSaveAnswer(kLpsSaved, ip);
  return 1;
}

long CGI::ProcessAllowIP() { return SetAccessMarker(1); }

long CGI::ProcessDenyIP() { return SetAccessMarker(0); }

long CGI::ProcessDeleteAllowIP() {
  const char *ip = search("IP");
  if (UsableIp(ip) && RemoveIfPresent(MarkerPath(ID, "allow", ip).c_str()) == 0) {
    SetSaveAnswer(kLpsDeleted, ip);
  }
  return 1;
}

long CGI::ProcessDeleteDenyIP() {
  const char *ip = search("IP");
  if (UsableIp(ip) && RemoveIfPresent(MarkerPath(ID, "deny", ip).c_str()) == 0) {
    SetSaveAnswer(kLpsDeleted, ip);
  }
  return 1;
}

long CGI::ProcessAddForwardEmail() {
  const std::string folder = std::string("./data/userd/") + ID + "/forward/";
  MakeFolderIfMissing(folder.c_str(), 0700);
  int32_t files = 0;
  FILESEARCH fs;
  if (fs.FindFirst(folder.c_str())) {
    do {
      const char *n = fs.FindFileName();
      if (n != nullptr && std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0 && fs.FindFileType() == 0) {
        ++files;
      }
    } while (fs.FindNext());
  }
  std::string address;
  if (files < kForwardMax && ForwardAddress(this, &address, true)) {
    MakeMarker(MarkerPath(ID, "forward", address));
    SetSaveAnswer(kLpsAddressSaved, address);
  }
  return 1;
}

long CGI::ProcessDeleteForwardEmail() {
  std::string address;
  if (ForwardAddress(this, &address, false) && RemoveIfPresent(MarkerPath(ID, "forward", address).c_str()) == 0) {
    SetSaveAnswer(kLpsDeleted, address);
  }
  return 1;
}
