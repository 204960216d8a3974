// The administrator's mail (Job RootWriteMail): without OK the skin's compose page, filled from
// the request (the account list links here with recvmaillist); with OK one mail from
// EMAILID@DOMAINNAME through the composer, which stages it for the send queue: the hand-over
// moves it there once the connection has closed, as every mail composed on the web.
//
// The account list's mailing list rootuserlist@<DOMAINNAME> is opened here, where the console
// session already proves the administrator: the SMTP side sends to it only for a sender logged in
// over SMTP AUTH, which the send queue's own delivery is not.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cgi.h"
#include "compose_mail.h"
#include "config.h"
#include "language_pack.h"
#include "log.h"
#include "path_check.h"
#include "random_source.h"
#include "receiver_field.h"
#include "rootsession.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

const char *Text(const char *s) { return s != nullptr ? s : ""; }

std::string Fixed(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

std::string Field(CGI *cgi, const char *name) { return Text(cgi->search(name)); }

// The addresses of ./data/rootuserlist@<domain>.list, one per line ending CR LF; "" when the list
// is missing or names nobody.
std::string AccountListReceivers(const std::string &list) {
  if (!IsSafePathName(list.c_str(), PATHNAME_ADDRESS)) {
    return "";
  }
  FILE *f = OpenLowerCased(("./data/" + list + ".list").c_str(), "rb");
  if (f == nullptr) {
    return "";
  }
  std::string out;
  char line[256];
  while (GetLineFromCFG(f, line, sizeof line) != nullptr) {
    if (const char *address = GetEmail(line)) {
      out += std::string(address) + "\r\n";
    }
  }
  safefclose(f);
  return out;
}

// The receiver field, item by item as the composer reads it, without the item
// rootuserlist@<DOMAINNAME>, whose addresses go to *members instead (they receive the mail
// without being shown; the header names the list).
std::string Receivers(const std::string &field, const std::string &list, std::string *members) {
  std::string out;
  for (const std::string &item : SplitReceiverField(field)) {
    if (!list.empty() && strcasecmp(item.c_str(), list.c_str()) == 0) {
      *members += AccountListReceivers(list);
    } else {
      out += item + "\r\n";
    }
  }
  return out;
}

}  // namespace

long CGI::ProcessRootWriteMail() {
  if (search("OK") == nullptr) {
    ShowProcess("khtmls/rootwritemail.html");
    return 1;
  }
  const std::string domain = Fixed(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME);
  const std::string from = Fixed(rootsession.EMAILID, sizeof rootsession.EMAILID) + "@" + domain;
  const std::string name = Fixed(rootsession.NAME, sizeof rootsession.NAME);
  const std::string list = domain.empty() ? std::string() : "rootuserlist@" + domain;
  std::string members;
  const std::string to = Receivers(Field(this, "To"), list, &members);
  const std::string cc = Receivers(Field(this, "Cc"), list, &members);
  const bool listed = !members.empty();
  std::string bcc = Receivers(Field(this, "Bcc"), list, &members);
  bcc += members;
  const std::string subject = Field(this, "Subject");
  const std::string body = Field(this, "Body");
  smd = SMTPMAILDATA{};
  smd.From = from.c_str();
  smd.SenderEmail = from.c_str();
  smd.FromName = name.c_str();
  smd.To = to.c_str();
  smd.ShownTo = listed ? list.c_str() : nullptr;
  smd.Cc = cc.c_str();
  smd.Bcc = bcc.c_str();
  smd.Subject = subject.c_str();
  smd.Body = body.c_str();
  smd.IsHTML = Field(this, "HtmlText")[0] == '1' ? 1 : 0;
  smd.Priority = 1;
  smd.MaxMailSize = 0;
  smd.ReadCheckSector = -1;
  smd.OrgMailIndex = -1;
  smd.MailType = MAILTYPE_OUTGOING;
  smd.printoption = COMPOSE_PRINT_RECEIVERS | COMPOSE_PRINT_DOTS | COMPOSE_PRINT_DONE;
  smd.UsingID = 0;
  smd.CS = LPS(1);
  smd.rindex = smd.rtime = -1;
  char recvname[64] = {};
  const long n = RealCreateMail(&smd, 0, gtime, RandomNumber(), recvname);
  // The texts live in this call only: the hand-over needs the index and the kind alone.
  smd.From = smd.SenderEmail = smd.FromName = smd.To = smd.ShownTo = smd.Cc = smd.Bcc = nullptr;
  smd.Subject = smd.Body = smd.CS = nullptr;
  if (n < 0) {
    return 0;
  }
  WriteLog(LOGFNw, 0, "R(%s): Write mail.\n", Text(ipstr));
  return 1;
}
