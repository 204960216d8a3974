// Header renderers of a parsed mail: reply address, date, subject, sender, recipients (with the
// reply-to-all list that leaves out the reader's own addresses), content type, charset and the
// sender host of the first Received line. Every value taken from the mail is HTML-escaped where it
// is printed. A mail that cannot be read prints nothing or the stated fallback; nothing is logged.
#include <strings.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "access_lists.h"
#include "cgi.h"
#include "language_pack.h"
#include "mail_dates.h"
#include "mail_render.h"
#include "mime_text.h"
#include "rootsession.h"
#include "store_paths.h"
#include "text_utils.h"
#include "user_store.h"
#include "wrappers.h"

namespace {

// Number of the language pack text that TotalText fills with the receiver count.
constexpr int32_t kLpsReceiverTotal = 240;

// Limit for RealPrintRecversEmail and RealPrintReferersEmail; the "|" list and the draft fields
// run over the full count.
constexpr int32_t kRecipientsShown = 100;

std::string Esc(const char *text) { return PageText(text); }

// convsafe of a header value into 512 bytes, CR left out.
std::string Safe(const char *text, int mode) {
  char buf[512];
  convsafe(text, mode, buf, sizeof buf);
  // The std::string return type copies the text out of buf before the local buffer goes away.
  return delr(buf);
}

// Clamps the parse's count to the entries the receivers array holds, so loops may index
// ep.receivers up to the result without further checks. A recvnum of 120 with a receiverssize of
// 50 gives 50; a negative count or a null array gives 0.
int32_t RecipientCount(const CGI *c) {
  const int32_t n = c->eps->recvnum;
  const int32_t cap = c->ep.receivers != nullptr ? c->ep.receiverssize : 0;
  return n < 0 ? 0 : (n > cap ? cap : n);
}

// The receiver count after a receiver list, in the pack's words.
std::string TotalText(int32_t n) {
  const long count = n;
  return Esc(FillLpsText(LPS(kLpsReceiverTotal), "", &count, 1).c_str());
}

// Copies a fixed-size field that may fill its array without a terminating NUL; strnlen stops at
// size, so nothing behind the field is read.
std::string Field(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

void PrintDate(CGI *c, int32_t index, int32_t createtime, int withraw) {
  c->RealReadEmail(c->ID, index, createtime);
  if (c->eps == nullptr) {
    return;
  }
  const std::string raw = Field(c->eps->Date, sizeof c->eps->Date);
  if (raw.empty()) {
    c->sock_putstring("none");
    return;
  }
  // A header date that converts to 0 counts as unreadable and gtime is printed instead; with
  // withraw set, the raw text in parentheses still shows what the mail said.
  int32_t t = MakeGMTFromMailTime(raw.c_str());
  if (t == 0) {
    t = c->gtime;
  }
  const time_t tt = t;
  struct tm lt {};
  // Prints in the server's local time zone. tm_year counts from 1900 and tm_mon from 0, so 124 and
  // 0 come out as 2024.01.
  localtime_r(&tt, &lt);
  c->sock_printf("%04d.%02d.%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
                 lt.tm_sec);
  if (withraw) {
    c->sock_putstring((" (" + Esc(raw.c_str()) + ")").c_str());
  }
}

// The reader's own address in one of its three forms.
bool OwnAddress(CGI *c, const char *addr, bool *hostsread) {
  const char *id = c->ID != nullptr ? c->ID : "";
  const char *at = std::strchr(addr, '@');
  // First form: the reader's ID at a domain IsMyDomain accepts. The domain is copied from addr
  // itself, so the comparison really decides on the part before the '@', ignoring case.
  if (at != nullptr && id[0] != '\0' && IsMyDomain(at + 1) &&
      strcasecmp(addr, (std::string(id) + "@" + (at + 1)).c_str()) == 0) {
    return true;
  }
  // The caller keeps hostsread for its whole list. It is set even when the read fails, so the
  // table is tried once and not again for each receiver.
  if (!*hostsread && c->hostsession == nullptr) {
    (void)c->ReadHostData();  // an unreadable table is an empty one; released with the request
  }
  *hostsread = true;
  // Second form: VaddrGet turns addr into another address, which must equal the ID at
  // rootsession.DOMAINNAME. A null result just means this form does not apply.
  const char *local = c->VaddrGet(addr);
  if (local != nullptr && id[0] != '\0') {
    const std::string mine = std::string(id) + "@" + Field(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME);
    if (strcasecmp(local, mine.c_str()) == 0) {
      return true;
    }
  }
  // Third form: the whole of addr is compared with session->Domain, so that field must hold a
  // complete address to match, not a bare domain.
  return c->valideuserdata && c->session != nullptr && c->session->Domain[0] != '\0' &&
         strcasecmp(addr, Field(c->session->Domain, sizeof c->session->Domain).c_str()) == 0;
}

}  // namespace

void CGI::RealRenewal(int32_t index, int32_t createtime) {
  // With eps cleared first, a non-null eps after the call can only come from this read and not
  // from an earlier mail.
  eps = nullptr;
  RealReadEmail(ID, index, createtime);
}

void CGI::RealPrintReplyTo(int32_t index, int32_t createtime) {
  RealReadEmail(ID, index, createtime);
  if (eps == nullptr) {
    return;
  }
  std::string reply = Field(eps->ReplyTo, sizeof eps->ReplyTo);
  // The fallback to the index record needs a loaded table and an index in range, since both
  // SettleMailRecord and the array access use it.
  if (reply.empty() && index >= 0 && userdata.section800 != nullptr && index < userdata.section800head.AtomNum) {
    SettleMailRecord(&userdata, index);
    const SECTION800 &r = userdata.section800[index];
    const std::string sender = Field(r.Sender, sizeof r.Sender);
    // The empty test must come first: strchr also finds the terminating NUL, so an empty sender
    // would otherwise count as a group.
    const bool group = !sender.empty() && std::strchr("[${(/", sender[0]) != nullptr;
    if (sender.find('@') != std::string::npos || !group) {
      char address[kSenderAddressSize];
      AnalyzeSender(sender.c_str(), nullptr, 0, address, sizeof address);
      reply = address;
    } else {
      reply = sender;
    }
  }
  sock_putstring(reply.empty() ? "none" : Esc(reply.c_str()).c_str());
}

void CGI::RealPrintDate(int32_t index, int32_t createtime) { PrintDate(this, index, createtime, 1); }

void CGI::RealPrintDateSimple(int32_t index, int32_t createtime) { PrintDate(this, index, createtime, 0); }

void CGI::RealPrintSubjectAll(int32_t index, int32_t createtime) {
  RealReadEmail(ID, index, createtime);
  if (eps != nullptr) {
    sock_putstring(Safe(Field(eps->Subject, sizeof eps->Subject).c_str(), 2).c_str());
  }
}

void CGI::RealPrintSubjectOrg(int32_t index, int32_t createtime) {
  RealReadEmail(ID, index, createtime);
  if (eps != nullptr) {
    // delr gets a writable copy, so the subject in the shared parse stays unchanged for later
    // renderers. &s[0] is valid even for an empty string.
    std::string s = Field(eps->Subject, sizeof eps->Subject);
    sock_putstring(Esc(delr(&s[0])).c_str());
  }
}

void CGI::RealPrintSenderEmailRFC822(int32_t index, int32_t createtime) {
  RealReadEmail(ID, index, createtime);
  if (eps != nullptr) {
    const std::string from = Field(eps->From, sizeof eps->From);
    // Both calls start from the untouched From field: one drops the resent mark and converts the
    // rest, the other gives the text shown for the mark.
    sock_putstring((Safe(WithoutResentMark(from).c_str(), 1) + ResentByShown(from)).c_str());
  }
}

void CGI::RealPrintRecversEmailList(int32_t index, int32_t createtime) {
  RealReadEmail(ID, index, createtime);
  if (eps == nullptr) {
    return;
  }
  const int32_t n = RecipientCount(this);
  for (int32_t i = 0; i < n; ++i) {
    const RECEIVERS &r = ep.receivers[i];
    sock_putstring((Esc(Field(r.recvmail, sizeof r.recvmail).c_str()) + "(" +
                    Esc(Field(r.recvname, sizeof r.recvname).c_str()) + ")|")
                       .c_str());
  }
}

void CGI::RealPrintRecversEmail(int32_t index, int32_t createtime) {
  RealReadEmail(ID, index, createtime);
  if (eps == nullptr) {
    return;
  }
  const int32_t n = RecipientCount(this);
  std::string out;
  bool gray = false;
  for (int32_t i = 0; i < n && i < kRecipientsShown; ++i) {
    if (i > 0) {
      out += "; ";
    }
    // Receivers from tonum on are the Cc ones and are shown gray. With tonum 2 of 5, entries 0 and
    // 1 stay plain and one font tag spans 2 to 4. When tonum lies beyond the entries shown, no tag
    // is opened, so gray decides whether one is closed.
    if (i == eps->tonum) {
      out += "<font color='gray'>";
      gray = true;
    }
    out += Esc(Field(ep.receivers[i].recvmail, sizeof ep.receivers[i].recvmail).c_str());
  }
  if (gray) {
    out += "</font>";
  }
  // With 120 receivers the page gets 100 addresses, " ..." and then the total of 120, because n is
  // not cut to the display limit.
  if (n > kRecipientsShown) {
    out += " ...";
  }
  if (n > 1) {
    out += " " + TotalText(n);
  }
  sock_putstring(out.c_str());
}

namespace {

// Receivers from..to of the parse (To: 0..tonum, Cc: tonum..count) as a receiver field; the
// delivering side's placeholder of a mail sent one by one names nobody.
void PrintDraftReceivers(CGI *c, int32_t index, int32_t createtime, bool cc) {
  c->RealReadEmail(c->ID, index, createtime);
  if (c->eps == nullptr) {
    return;
  }
  const int32_t n = RecipientCount(c);
  // Keeps the split point within 0..n, so the two fields share the list without gap or overlap.
  // With n 5 and tonum 2, To takes 0 to 1 and Cc 2 to 4; a tonum of 9 puts all five in To.
  const int32_t to = c->eps->tonum < 0 ? 0 : (c->eps->tonum > n ? n : c->eps->tonum);
  std::string out;
  for (int32_t i = cc ? to : 0; i < (cc ? n : to); ++i) {
    const std::string address = Field(c->ep.receivers[i].recvmail, sizeof c->ep.receivers[i].recvmail);
    const std::string name = Field(c->ep.receivers[i].recvname, sizeof c->ep.receivers[i].recvname);
    if (address.find('@') == std::string::npos) {
      continue;
    }
    // The separator depends on out and not on i, because skipped entries must not leave a leading
    // "; ".
    out += out.empty() ? "" : "; ";
    out += name.empty() || name == address ? address : "\"" + name + "\" <" + address + ">";
  }
  // The field is escaped once as a whole, since its quotes and angle brackets are text for the
  // page too.
  c->sock_putstring(Esc(out.c_str()).c_str());
}

// The unfolded value of the Bcc header of a stored mail's head section; "" when it has none.
std::string StoredBccValue(const char *body) {
  FILE *f = simplefopen(body, "rb");
  if (f == nullptr) {
    return "";
  }
  std::string value;
  bool inbcc = false;
  char line[1024];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    // The first empty line ends the head section, so a "Bcc:" inside the message body is never
    // taken.
    if (line[0] == '\0') {
      break;
    }
    // A line that starts with a blank continues the header before it and counts only while that
    // header is Bcc.
    if (line[0] == ' ' || line[0] == '\t') {
      value += inbcc ? std::string(" ") + line : "";
      continue;
    }
    inbcc = strncasecmp(line, "Bcc:", 4) == 0;
    if (inbcc) {
      // Assigns rather than appends, so a later Bcc header replaces an earlier one.
      value = line + 4;
    }
  }
  safefclose(f);
  return value;
}

// "Name" <address>, ... as a receiver field ("Name <address>; ..."), the names decoded.
std::string BccField(const std::string &value) {
  std::string out;
  size_t from = 0;
  while (from < value.size()) {
    const size_t open = value.find('<', from);
    const size_t close = open == std::string::npos ? std::string::npos : value.find('>', open);
    // Each round needs a complete <address>; the loop ends when no such pair is left.
    if (close == std::string::npos) {
      break;
    }
    const std::string address = value.substr(open + 1, close - open - 1);
    std::string n = value.substr(from, open - from);
    const size_t a = n.find_first_not_of(", \t\"");
    n = a == std::string::npos ? std::string() : n.substr(a, n.find_last_not_of(" \t\"") - a + 1);
    char name[256] = {};
    safestrlcpy(name, n.c_str());
    DecodeHeaderText(name, sizeof name);
    // Moved on before the '@' test, because the continue below would otherwise repeat the same
    // entry forever.
    from = close + 1;
    if (address.find('@') == std::string::npos) {
      continue;
    }
    out += out.empty() ? "" : "; ";
    out += name[0] == '\0' || address == name ? address : "\"" + std::string(name) + "\" <" + address + ">";
  }
  return out;
}

}  // namespace

void CGI::RealPrintDraftBcc(int32_t index, int32_t createtime) {
  if (!valideuserdata || userdata.section800 == nullptr || index < 0 || index >= userdata.section800head.AtomNum) {
    return;
  }
  const SECTION800 &r = userdata.section800[index];
  char body[MAILPATH_SIZE];
  char head[MAILPATH_SIZE];
  // The record's time must equal createtime, so an index that now points at another mail prints
  // nothing. This renderer reads the stored file itself, not the parse, hence its own checks.
  if (r.RecvTime != createtime || r.fnsector < 0 ||
      !MakeRealMailFolder(ID, nullptr, 0, r.RecvTime, r.fnsector, QUEUE_NONE, body, head, 0)) {
    return;
  }
  sock_putstring(Esc(BccField(StoredBccValue(body)).c_str()).c_str());
}

void CGI::RealPrintDraftTo(int32_t index, int32_t createtime) { PrintDraftReceivers(this, index, createtime, false); }

void CGI::RealPrintDraftCc(int32_t index, int32_t createtime) { PrintDraftReceivers(this, index, createtime, true); }

void CGI::RealPrintPrimaryRecversEmail(int32_t index, int32_t createtime) {
  RealReadEmail(ID, index, createtime);
  if (eps != nullptr) {
    sock_putstring(Esc(Field(eps->prirecvmail, sizeof eps->prirecvmail).c_str()).c_str());
  }
}

void CGI::RealPrintPrimaryRecversEmailTotal(int32_t index, int32_t createtime) {
  RealReadEmail(ID, index, createtime);
  if (eps == nullptr) {
    return;
  }
  sock_putstring(Esc(Field(eps->prirecvmail, sizeof eps->prirecvmail).c_str()).c_str());
  const int32_t n = RecipientCount(this);
  if (n > 1) {
    sock_putstring((" " + TotalText(n)).c_str());
  }
}

void CGI::RealPrintReferersEmail(int32_t index, int32_t createtime) {
  RealReadEmail(ID, index, createtime);
  if (eps == nullptr) {
    return;
  }
  const int32_t n = RecipientCount(this);
  // Lives across the whole loop, so OwnAddress loads the host table at most once for this list.
  bool hostsread = false;
  // The limit counts receivers looked at, not addresses printed; the reader's own addresses use up
  // places as well.
  for (int32_t i = 0; i < n && i < kRecipientsShown; ++i) {
    const std::string addr = Field(ep.receivers[i].recvmail, sizeof ep.receivers[i].recvmail);
    if (addr.find('@') == std::string::npos || OwnAddress(this, addr.c_str(), &hostsread)) {
      continue;
    }
    sock_putstring((Esc(addr.c_str()) + ";\n").c_str());
  }
}

void CGI::RealPrintContentType(int32_t index, int32_t createtime) {
  RealReadEmail(ID, index, createtime);
  const char *type = "";
  // The null test sits in the loop condition, so an unreadable mail falls through to "_". The
  // first part of Type 0 decides.
  for (int32_t i = 0; eps != nullptr && i < eps->afn && i < MIME_MAX_PARTS; ++i) {
    if (eps->Add[i].Type == 0) {
      type = eps->Add[i].ContentType;
      break;
    }
  }
  sock_putstring(type[0] != '\0' ? Esc(type).c_str() : "_");
}

void CGI::RealPrintCharset(int32_t index, int32_t createtime) {
  RealReadEmail(ID, index, createtime);
  const char *cs = "";
  for (int32_t i = 0; eps != nullptr && i < eps->afn && i < MIME_MAX_PARTS; ++i) {
    // There is no break, so the last part that names a charset wins: "euc-kr", "", "utf-8" prints
    // utf-8.
    if (eps->Add[i].Charset[0] != '\0') {
      cs = eps->Add[i].Charset;
    }
  }
  sock_putstring(cs[0] != '\0' ? Esc(cs).c_str() : "_");
}

void CGI::RealPrintSenderDomain(int32_t index, int32_t createtime) {
  RealReadEmail(ID, index, createtime);
  if (eps == nullptr) {
    // "0" means the mail could not be read, while "_" below means it was read but holds no domain.
    sock_putstring("0");
    return;
  }
  const std::string v = Field(eps->SenderDomain, sizeof eps->SenderDomain);
  sock_putstring(v.empty() ? "_" : Esc(v.c_str()).c_str());
}

void CGI::RealPrintSenderIP(int32_t index, int32_t createtime) {
  RealReadEmail(ID, index, createtime);
  if (eps == nullptr) {
    // Same convention as RealPrintSenderDomain: "0" for an unreadable mail, "_" for an empty
    // field.
    sock_putstring("0");
    return;
  }
  const std::string v = Field(eps->SenderIP, sizeof eps->SenderIP);
  sock_putstring(v.empty() ? "_" : Esc(v.c_str()).c_str());
}
