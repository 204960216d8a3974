// The form mail (Job FormMail, no login): the '_' fields of any page's form, mailed to the
// administrator only; and the resend of a stored mail as a new mail (RealProcessMailPassCore).
// Nothing proves who typed a form: the mail comes from the server's postmaster address with the
// typed address as Reply-To and in the body, and one client address writes at most
// FORM_MAIL_RATE_MAX of them in FORM_MAIL_RATE_WINDOW seconds.
//
// Error contract: 1 when the mail was written (handed over after the connection), else 0; a bad
// sender address shows LPS(175), any receiver but the administrator gives 0 without a page, and
// so does a form past the address's rate (logged).
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "address_rate.h"
#include "cgi.h"
#include "compose_flow.h"
#include "config.h"
#include "language_pack.h"
#include "log.h"
#include "random_source.h"
#include "rootsession.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr size_t kFormSubjectMax = 240;
constexpr int32_t kFormDefaultKB = 64;
constexpr int32_t kFormCeilingKB = 1024;  // when LimitSize is 0
constexpr int32_t FORM_MAIL_RATE_MAX = 5;
constexpr int64_t FORM_MAIL_RATE_WINDOW = 600;

std::string Field(CGI *cgi, const char *name) {
  const char *v = cgi->search(name);
  return v != nullptr ? std::string(v) : std::string();
}

std::string Cleaned(const std::string &text) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  replaceinvalidchar(buf.data(), 0, '_');
  return buf.data();
}

std::string Fixed(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

// The KB a form mail may have: the form's own figure (64 when absent), never above LimitSize.
int32_t FormMailSize(CGI *cgi) {
  int32_t kb = ATOI(cgi->search("MaxMailSize"));
  if (kb < 1) {
    kb = kFormDefaultKB;
  }
  const int32_t ceiling = rootsession.LimitSize > 0 ? (rootsession.LimitSize / 1024 > 0 ? rootsession.LimitSize / 1024 : 1)
                                                    : kFormCeilingKB;
  return kb < ceiling ? kb : ceiling;
}

}  // namespace

long CGI::WriteFormMail() {
  smd = SMTPMAILDATA{};
  std::string head = "IP : " + std::string(ipstr != nullptr ? ipstr : "") + "\r\n";
  for (int32_t i = 0; i + 1 < sd.maxtable; i += 2) {
    const char *name = searchN(i);
    const char *value = searchN(i + 1);
    if (name != nullptr && name[0] == '_') {
      head += ComposeOneLine(name + 1) + ": " + ComposeOneLine(value) + "\r\n";
    }
  }
  const std::string sender = Field(this, "sendmail");
  const std::string name = Cleaned(ComposeOneLine(Field(this, "sendname").c_str()));
  head += "Sender : " + ComposeOneLine(sender.c_str()) + (name.empty() ? "" : " (" + name + ")") + "\r\n";
  head += "----------------------------------------\r\n\r\n";
  const std::string subjectfield = Field(this, "subject");
  const std::string subject =
      Cleaned("[FormMail] " + (subjectfield.empty() ? std::string("none") : ComposeCutWhole(ComposeOneLine(subjectfield.c_str()), kFormSubjectMax)));
  smd.MaxMailSize = FormMailSize(this);
  smd.IsHTML = SetIsHTML();
  if (sender.empty() || !checkinvalidchar(sender.c_str(), 2)) {
    ErrorPage(LPS(175));
    return 0;
  }
  const std::string to = Field(this, "recvmail");
  const std::string body = Field(this, "body");
  const std::string server = "POSTMASTER@" + Fixed(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME);
  // (the sender holds only letters, digits, ".", "-", "_" and "@": checked above)
  const std::string replyto = sender.find('@') != std::string::npos ? sender : std::string();
  smd.From = server.c_str();
  smd.SenderEmail = server.c_str();
  smd.FromName = "FormMail";
  smd.ReplyTo = replyto.empty() ? nullptr : replyto.c_str();
  smd.To = to.c_str();
  smd.Subject = subject.c_str();
  smd.BodyHead = head.c_str();
  smd.Body = body.c_str();
  smd.BodyTail = "\r\n\r\n----------------------------------------\r\nFormMail\r\n";
  smd.MailType = MAILTYPE_OUTGOING;
  smd.ReadCheckSector = -1;
  smd.UsingID = 0;
  smd.printoption = 7;
  smd.CS = LPS(1);
  smd.rindex = smd.rtime = -1;
  const std::string admin =
      Fixed(rootsession.EMAILID, sizeof rootsession.EMAILID) + "@" + Fixed(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME);
  long result = 0;
  if (strcasecmp(to.c_str(), admin.c_str()) == 0) {
    const char *ip = ipstr != nullptr ? ipstr : "";
    if (TakeAddressRate(ip, "formmail", FORM_MAIL_RATE_MAX, FORM_MAIL_RATE_WINDOW, gtime)) {
      result = RealCreateMail(&smd, 0, gtime, RandomNumber(), nullptr) >= 0 ? 1 : 0;
    } else {
      WriteLog(LOGFNw, 0, "U(%s): FormMail refused: too many from the address.\n", ip);
    }
  }
  smd.From = smd.SenderEmail = smd.FromName = smd.ReplyTo = smd.To = smd.Subject = smd.BodyHead = smd.Body = nullptr;
  smd.BodyTail = smd.CS = nullptr;
  return result;
}

long CGI::RealProcessMailPassCore(long source) {
  if (valideuserdata != 1 || session == nullptr || ID == nullptr) {
    return 0;
  }
  smd = SMTPMAILDATA{};
  ComposeFlowTexts t;
  if (!ReadComposeSender(this, t, smd)) {
    ErrorPage(LPS(LPS_NAME_SHOWS_ADDRESS));
    return 0;
  }
  t.subject.clear();
  t.to = Field(this, "To");
  t.cc = Field(this, "Cc");
  t.bcc = Field(this, "Bcc");
  t.body = Field(this, "Body");
  smd.Subject = t.subject.c_str();
  smd.To = t.to.c_str();
  smd.Cc = t.cc.c_str();
  smd.Bcc = t.bcc.c_str();
  smd.Body = t.body.c_str();
  const int32_t total = session->TotalDiskSize > 0 ? session->TotalDiskSize : 0;
  const int32_t limit = rootsession.LimitSize / 1024;
  smd.MaxMailSize = rootsession.LimitSize > 0 && (total == 0 || limit < total) ? (limit > 0 ? limit : 1) : total;
  smd.UsingID = 1;
  smd.MailType = MAILTYPE_OUTGOING;
  smd.ReadCheckSector = -1;
  smd.printoption = 7;
  smd.CS = LPS(1);
  const int32_t at = FindMailRecord(this, static_cast<int32_t>(source));
  char body[MAILPATH_SIZE];
  char headpath[MAILPATH_SIZE];
  if (at < 0 || MakeRealMailFolder(ID, nullptr, 0, 0, static_cast<int32_t>(source), QUEUE_NONE, body, headpath, 0) != 1 ||
      (smd.realrfp = OpenLowerCased(body, "rb")) == nullptr) {
    ErrorPage(LPS(133));
    return 0;
  }
  smd.rindex = at;
  smd.rtime = userdata.section800[at].RecvTime;
  const long r = RealCreateMail(&smd, 0, gtime, RandomNumber(), nullptr);
  safefclose(smd.realrfp);
  smd.realrfp = nullptr;
  smd.From = smd.FromName = smd.SenderEmail = smd.ReplyTo = smd.To = smd.Cc = smd.Bcc = nullptr;
  smd.Subject = smd.Body = smd.CS = nullptr;
  if (r < 0) {
    return 0;
  }
  RollSendCounters(this, std::time(nullptr));
  return 1;
}
