// UserInfoBrief: one value of the loaded account, answered to a remote command ("0|value"). The
// password is never answered (code 1, as for an unknown field).
//
// Error contract: no user data gives code 11, any other field code 1; outside remote command mode
// nothing is printed and 0 is returned.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "rootsession.h"
#include "text_utils.h"
#include "wrappers.h"
#include "registration_addresses.h"

namespace {

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

std::string Number(long v) { return std::to_string(v); }

// The account's address as the remote programs know it.
std::string EmailOf(const CGI &cgi) {
  return AccountOwnAddress(cgi.ID, cgi.session->Domain, rootsession.DOMAINNAME);
}

std::string DomainOf(const CGI &cgi) {
  const std::string address = EmailOf(cgi);
  return address.substr(address.find('@') + 1);
}

// The value of `field`; false for a field that is not answered.
bool BriefValue(const CGI &cgi, const char *field, std::string *out) {
  const SECTION100 &s = *cgi.session;
  const USERDATA &ud = cgi.userdata;
  const int32_t mails = ud.section800 != nullptr ? ud.section800head.AtomNum : 0;
  if (strcasecmp(field, "Auth") == 0) {
    *out = FieldText(cgi.sessionauth);
  } else if (strcasecmp(field, "Email") == 0) {
    *out = EmailOf(cgi);
  } else if (strcasecmp(field, "Domain") == 0) {
    *out = DomainOf(cgi);
  } else if (strcasecmp(field, "Ip") == 0) {
    *out = FieldText(s.IP);
  } else if (strcasecmp(field, "Name") == 0) {
    *out = FieldText(s.Name);
  } else if (strcasecmp(field, "MaxDiskSize") == 0) {
    *out = Number(s.TotalDiskSize);
  } else if (strcasecmp(field, "UseDiskSize") == 0) {
    *out = Number(s.UseDiskSize);
  } else if (strcasecmp(field, "State") == 0) {
    *out = Number(s.State);
  } else if (strcasecmp(field, "NewMailNum") == 0) {
    long unread = 0;
    for (int32_t i = 0; i < mails; ++i) {
      unread += ud.section800[i].ReadMail == 0 ? 1 : 0;
    }
    *out = Number(unread);
  } else if (strcasecmp(field, "MailNum") == 0) {
    *out = Number(mails);
  } else if (strcasecmp(field, "MaxMail") == 0) {
    *out = Number(ud.section800head.MaxAtomNum);
  } else if (strcasecmp(field, "BoardGroup") == 0) {
    *out = Number(s.BoardGroup);
  } else if (strcasecmp(field, "MidAdmin") == 0) {
    *out = Number(s.MidAdmin);
  } else if (strcasecmp(field, "ListMailing") == 0) {
    *out = Number(s.ListMailing);
  } else {
    return false;
  }
  return true;
}

}  // namespace

long CGI::ProcessUserInfoBrief() {
  if (cmd_flag == 0) {
    return 0;
  }
  if (valideuserdata == 0 || session == nullptr || ID == nullptr) {
    return ReturnCMD(0, 11, "Cannot read user information");
  }
  const char *field = search("field");
  std::string value;
  if (field == nullptr || !BriefValue(*this, field, &value)) {
    return ReturnCMD(0, 1, "Valid parameter requested");
  }
  return ReturnCMD(0, 0, value.c_str());
}
