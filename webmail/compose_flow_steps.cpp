// The compose flow's steps that read the request and keep the account in step (see
// compose_flow.h): the sender and its own addresses, a relay mailing's list, the web-folder
// clipboards, the stored copy's index record, the answered mark and the send counters.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "access_lists.h"
#include "cgi.h"
#include "charset.h"
#include "compose_flow.h"
#include "config.h"
#include "durable_files.h"
#include "log.h"
#include "name_addresses.h"
#include "path_check.h"
#include "relay_mailing.h"
#include "rootsession.h"
#include "text_utils.h"
#include "wrappers.h"
#include "registration_addresses.h"

namespace {

std::string Field(CGI *cgi, const char *name) {
  const char *v = cgi->search(name);
  return v != nullptr ? std::string(v) : std::string();
}

std::string Fixed(const char *text, size_t size) { return std::string(text, strnlen(text, size)); }

// The first valid address of text, or "" (GetEmail's rules).
std::string FirstAddress(const std::string &text, std::string *cut) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  const char *a = GetEmail(buf.data());
  if (cut != nullptr) {
    *cut = buf.data();  // the field as GetEmail left it: cut after the address
  }
  return a != nullptr ? std::string(a) : std::string();
}

std::string Lower(std::string s) {
  for (char &c : s) {
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return s;
}

std::string TempList(const std::string &id, const char *ext) { return std::string(TEMPDIR) + id + ext; }

// Writes a clipboard value as lines; a value without a line removes the file.
void WriteClipboard(const std::string &path, const char *value) {
  const std::string lines = ClipboardLines(value);
  if (lines.empty() || !WriteNewFileUnsynced(path.c_str(), lines.data(), lines.size())) {
    (void)unlink(path.c_str());
  }
}

// A line of a relay mailing's list, without its line end.
bool ListLine(FILE *f, std::string *out) {
  char line[1024];
  if (GetLineFromCFG(f, line, sizeof line) == nullptr) {
    return false;
  }
  *out = line;
  while (!out->empty() && (out->back() == '\r' || out->back() == '\n')) {
    out->pop_back();
  }
  return true;
}

}  // namespace

std::string AccountAddress(CGI *cgi) {
  const std::string id = cgi->ID != nullptr ? cgi->ID : "";
  const std::string domain = cgi->session != nullptr ? Fixed(cgi->session->Domain, sizeof cgi->session->Domain) : "";
  return AccountOwnAddressOf(id, domain, Fixed(rootsession.DOMAINNAME, sizeof rootsession.DOMAINNAME));
}

int IsOwnAddress(CGI *cgi, const std::string &address) {
  const std::string id = cgi->ID != nullptr ? Lower(cgi->ID) : "";
  const std::string a = Lower(address);
  if (id.empty() || a.empty()) {
    return 0;
  }
  if (a == Lower(AccountAddress(cgi))) {
    return 1;
  }
  const size_t at = a.find('@');
  if (at != std::string::npos && a.substr(0, at) == id && IsMyDomain(a.c_str() + at + 1)) {
    return 1;
  }
  // A virtual address that the table maps to this account.
  if (cgi->ReadHostData() != 1) {
    return 0;
  }
  const char *real = cgi->VaddrGet(address.c_str());
  if (real == nullptr) {
    return 0;
  }
  const std::string r = Lower(real);
  const size_t rat = r.find('@');
  return (rat == std::string::npos && r == id) ||
         (rat != std::string::npos && r.substr(0, rat) == id && IsMyDomain(r.c_str() + rat + 1));
}

namespace {

// The sender name shows only the account's addresses, however a client would show it.
bool NameShowsOnlyOwn(CGI *cgi, const std::string &name) {
  const NameAddresses shown = AddressesShownInName(name);
  if (shown.unreadable) {
    return false;
  }
  for (const std::string &a : shown.addresses) {
    if (!IsOwnAddress(cgi, a) && !IsAuthSenderAllowed(a.c_str())) {
      return false;
    }
  }
  return true;
}

}  // namespace

int ReadComposeSender(CGI *cgi, ComposeFlowTexts &t, SMTPMAILDATA &m) {
  t.sender = AccountAddress(cgi);
  std::string cut;
  const std::string given = FirstAddress(Field(cgi, "From"), &cut);
  // Only one of the account's own addresses may stand in From; anything else sends as the account.
  if (!given.empty() && strcasecmp(given.c_str(), t.sender.c_str()) != 0 && IsOwnAddress(cgi, given)) {
    t.from = given;
    t.fromname = ComposeOneLine(cut.substr(0, 63).c_str());
  } else {
    t.from = t.sender;
    const SECTION100 &s = *cgi->session;
    const std::string nick = Fixed(s.NickName, sizeof s.NickName);
    t.fromname = nick.empty() ? Fixed(s.Name, sizeof s.Name) : nick;
  }
  const std::string name = Field(cgi, "FromName");
  if (!name.empty()) {
    t.fromname = ComposeOneLine(name.c_str());
  }
  t.replyto = FirstAddress(Field(cgi, "ReplyTo"), nullptr);
  // The subject leaves and is listed as typed ('&', quotes and brackets too: every page escapes
  // it); only line ends go, and a cut keeps whole characters.
  t.subject = CleanStoredText(ComposeOneLine(Field(cgi, "Subject").c_str()), 1023, "", '_');
  m.From = t.from.c_str();
  m.FromName = t.fromname.c_str();
  m.SenderEmail = t.sender.c_str();
  m.ReplyTo = t.replyto.empty() ? nullptr : t.replyto.c_str();
  m.Subject = t.subject.c_str();
  if (!NameShowsOnlyOwn(cgi, t.fromname)) {
    WriteLog(LOGFNw, 0, "U(%s): Mail refused: the sender name shows another address. (ID:%s name:%.80s)\n",
             cgi->ipstr != nullptr ? cgi->ipstr : "", cgi->ID != nullptr ? cgi->ID : "", t.fromname.c_str());
    return 0;
  }
  return 1;
}

int ReadRelayList(CGI *cgi, ComposeFlowTexts &t, SMTPMAILDATA &m) {
  std::string to = Field(cgi, "To").substr(0, 1023);
  std::string name;
  const size_t star = to.find('*');
  if (!to.empty() && to[0] == '"' && star == 1) {
    to.erase(0, 1);  // the LIST role quotes the token
  }
  if (!to.empty() && to[0] == '*') {
    const size_t end = to.find('*', 1);
    name = to.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  } else {
    name = to;
  }
  name = name.substr(0, 255);
  const size_t caret = name.find('^');
  const char *id = cgi->ID != nullptr ? cgi->ID : "";
  // The list must be this account's: a safe file name that begins with one of its addresses.
  if (caret == std::string::npos || !IsSafePathName(name.c_str(), PATHNAME_ADDRESS) ||
      !IsOwnAddress(cgi, name.substr(0, caret))) {
    WriteLog(LOGFNw, 0, "U(%s): Relay mailing list refused: not the account's. (ID:%s list:%.80s)\n",
             cgi->ipstr != nullptr ? cgi->ipstr : "", id, name.c_str());
    return 0;
  }
  (void)safestrlcpy(m.RM, sizeof m.RM, name.c_str());
  const std::string path = RelayListToSend(name);
  FILE *f = simplefopen(path.c_str(), "r");
  if (f == nullptr) {
    WriteLog(LOGFNw, 0, "U(%s): Relay mailing list cannot be read. (ID:%s list:%.80s)\n",
             cgi->ipstr != nullptr ? cgi->ipstr : "", id, name.c_str());
    return 0;
  }
  std::string l1, l2, l3, l4;
  const bool whole = ListLine(f, &l1) && ListLine(f, &l2) && ListLine(f, &l3) && ListLine(f, &l4);
  safefclose(f);
  if (!whole) {
    WriteLog(LOGFNw, 0, "U(%s): Relay mailing list is short. (ID:%s list:%.80s)\n",
             cgi->ipstr != nullptr ? cgi->ipstr : "", id, name.c_str());
    return 0;
  }
  m.OrgMailTime = ClampedDecimal(l1.c_str());
  m.OrgMailIndex = ClampedDecimal(l2.c_str());
  if (m.OrgMailTime >= 0 && m.OrgMailIndex < 0) {
    m.OrgMailIndex = -m.OrgMailIndex;
    m.ReSend = 1;
  }
  if (m.OrgMailIndex >= 0 && FindMailRecord(cgi, m.OrgMailIndex) < 0) {
    WriteLog(LOGFNw, 0, "U(%s): Relay mailing names a mail the account does not have. (ID:%s fn:%d)\n",
             cgi->ipstr != nullptr ? cgi->ipstr : "", id, m.OrgMailIndex);
    return 0;
  }
  t.subject = ComposeOneLine(l3.substr(0, 127).c_str());
  const size_t comma = l4.find(',');
  t.from = ComposeOneLine(l4.substr(0, comma).c_str());
  t.fromname = comma == std::string::npos ? t.from : ComposeOneLine(l4.substr(comma + 1).c_str());
  t.sender = t.from;
  m.From = t.from.c_str();
  m.FromName = t.fromname.c_str();
  m.SenderEmail = t.sender.c_str();
  m.Subject = t.subject.c_str();
  return 1;
}

std::string ClipboardLines(const char *value) {
  std::string out;
  const std::string v = value != nullptr ? value : "";
  size_t at = 0;
  size_t bar;
  while ((bar = v.find('|', at)) != std::string::npos) {
    const std::string piece = ComposeOneLine(v.substr(at, bar - at).c_str());
    if (!piece.empty()) {
      out += piece + "\r\n";
    }
    at = bar + 1;
  }
  return out;
}

std::string KeptLinkLines(CGI *cgi) {
  std::string out;
  for (int32_t i = 0; i < COMPOSE_MAX_LINKS; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "KeepLink%02d", static_cast<int>(i));
    const char *v = cgi->search(name);
    const std::string line = v != nullptr ? ComposeOneLine(v) : std::string();
    if (!line.empty()) {
      out += line + "\r\n";
    }
  }
  return out;
}

void PrepareWebFolderLists(CGI *cgi) {
  const std::string id = cgi->ID != nullptr ? cgi->ID : "";
  if (id.empty()) {
    return;
  }
  const char *obj = cgi->search("ObjWF");
  if (obj != nullptr && obj[0] == '1') {
    WriteClipboard(TempList(id, ".attach"), cgi->search("kxAttachFile"));
    WriteClipboard(TempList(id, ".link"), cgi->search("kxLinkFile"));
  } else {
    if (cgi->search("AttachWF") == nullptr) {
      (void)unlink(TempList(id, ".attach").c_str());
    }
    if (cgi->search("LinkWF") == nullptr) {
      (void)unlink(TempList(id, ".link").c_str());
    }
  }
  // The link files of the draft the mail was opened from go on with it, after the new picks.
  const std::string kept = KeptLinkLines(cgi);
  if (!kept.empty()) {
    const std::string path = TempList(id, ".link");
    std::string lines;
    (void)ReadWholeFile(path.c_str(), &lines);
    lines += kept;
    (void)WriteNewFileUnsynced(path.c_str(), lines.data(), lines.size());
  }
}

void RemoveWebFolderLists(CGI *cgi) {
  if (cgi->ID != nullptr && cgi->ID[0] != '\0') {
    (void)unlink(TempList(cgi->ID, ".attach").c_str());
    (void)unlink(TempList(cgi->ID, ".link").c_str());
  }
}

std::string CopySenderText(const SMTPMAILDATA &m) {
  const std::string from = ComposeOneLine(m.From);
  const std::string name = ComposeOneLine(m.FromName);
  return (name.empty() ? from : "\"" + name + "\" <" + from + ">").substr(0, 115);
}

int32_t FindMailRecord(CGI *cgi, int32_t fnsector) {
  const USERDATA &u = cgi->userdata;
  for (int32_t i = 0; u.section800 != nullptr && i < u.section800head.AtomNum; ++i) {
    if (u.section800[i].fnsector == fnsector) {
      return i;
    }
  }
  return -1;
}

int32_t AppendCopyRecord(CGI *cgi, const SECTION800 &rec) {
  USERDATA &u = cgi->userdata;
  int32_t at = FindMailRecord(cgi, rec.fnsector);
  if (at < 0) {
    // The loaded index has room for one record more than it holds.
    at = u.section800head.AtomNum;
    ++u.section800head.AtomNum;
  }
  u.section800[at] = rec;
  cgi->cud8 = cgi->cud1 = cgi->cud = 1;
  cgi->MakeMailListFile(cgi->ID, &u.section800[at]);
  return at;
}

void MarkAnswered(CGI *cgi) {
  const int32_t index = ATOI(cgi->search("ReplyIndex"));
  if (index <= 0) {
    return;
  }
  const int32_t at = FindMailRecord(cgi, index);
  if (at >= 0 && (cgi->userdata.section800[at].ReadMail == 0 || cgi->userdata.section800[at].ReadMail == 1)) {
    cgi->userdata.section800[at].ReadMail = 3;
    cgi->MailRecordChanged(at);
  }
}

std::string MonthlySentFile(int year, int month) {
  // The month before (year, month): January gives December of the year before.
  if (month <= 1) {
    --year;
    month = 12;
  } else {
    --month;
  }
  char name[40];
  std::snprintf(name, sizeof name, "monthlysent_%04d%02d.txt", year, month);
  return name;
}

void RollSendCounters(CGI *cgi, int64_t now) {
  if (!rootsession.SENDLIMIT || cgi->session == nullptr) {
    return;
  }
  const time_t t = static_cast<time_t>(now);
  struct tm lt {};
  localtime_r(&t, &lt);
  const int year = lt.tm_year + 1900;
  const int month = lt.tm_mon + 1;
  SECTION100 &s = *cgi->session;
  if (s.LastSendDate < year * 10000 + month * 100) {
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%s - %d\r\n", cgi->ID != nullptr ? cgi->ID : "", s.MonthSendQty);
    FILE *f = simplefopen(MonthlySentFile(year, month).c_str(), "ab");
    if (f != nullptr) {
      // One write a line: every web role appends here without a lock.
      (void)safefwrite(line, 1, static_cast<size_t>(n > 0 ? n : 0), f);
      safefclose(f);
    }
    s.MonthSendQty = 0;
    cgi->cud1 = cgi->cud = 1;
  }
  const int32_t today = year * 10000 + month * 100 + lt.tm_mday;
  if (s.LastSendDate < today) {
    s.LastSendDate = today;
    s.DaySendQty = 0;
    s.DaySendCapa = 0;
    cgi->cud1 = cgi->cud = 1;
  }
}
