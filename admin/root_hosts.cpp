// The console's virtual-address table (Job RootHost: ./data/hosts.data through the core's table
// of HOSTSESSION pairs) and the board categories (Job RootCategory: ./data/boardcategory.dat, one
// category a CRLF line, at most 100 of at most 15 bytes, kept sorted). Each page lists its entries
// with a removal form each and a form that adds one; changes come by POST with the console's form
// field. A table that exists but cannot be read is never written over; both files are replaced
// whole through a temporary file and rename. Every text printed is escaped. Nothing is logged but
// the core's save errors.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cgi.h"
#include "config.h"
#include "durable_files.h"
#include "language_pack.h"
#include "log.h"
#include "process.h"
#include "registration_addresses.h"
#include "rootsession.h"
#include "template_engine.h"
#include "charset.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr int32_t kLpsVirtual = 892;  // "Virtual email address", "Real email address"
constexpr int32_t kLpsHostHelp = 894;  // two lines
constexpr int32_t kLpsCategory = 896;
constexpr int32_t kLpsCategoryHelp = 897;
constexpr int32_t kLpsAdd = 898;
constexpr int32_t kLpsDelete = 842;
constexpr int32_t kLpsVirtualSaved = 383;
constexpr int32_t kLpsPairIsDomain = 537;     // "%s is the address of the account %s ..." (the refusal)
constexpr int32_t kLpsAskPairIsDomain = 538;  // the removal question of such a pair
constexpr int32_t kMaxCategories = 100;
constexpr size_t kCategoryMax = 15;
constexpr size_t kAddressMax = 63;
constexpr const char *kCategoryFile = "./data/boardcategory.dat";

std::string Html(const char *text) { return HtmlSafe(text != nullptr ? text : ""); }

void Put(CGI *cgi, const std::string &text) { cgi->sock_putstr(text.data(), static_cast<int32_t>(text.size())); }

std::string Token(const CGI *cgi) {
  return "<input type=\"hidden\" name=\"CSRF\" value=\"" + Html(cgi->consoletoken.c_str()) + "\">";
}

// The removal form of row i; ask: the question it asks first (its attributes), or empty.
std::string DeleteForm(const CGI *cgi, const char *job, size_t i, const std::string &ask = std::string()) {
  return std::string("<form class=\"inline\" method=\"post\" action=\"/") + PGNAME + "\"" + ask +
         "><input type=\"hidden\" name=\"Job\" value=\"" + job + "\"><input type=\"hidden\" name=\"Delete\" value=\"" +
         std::to_string(i) + "\">" + Token(cgi) + "<input type=\"submit\" value=\"" +
         Html(LPS(kLpsDelete)) + "\"></form>";
}

std::string AddForm(const CGI *cgi, const char *job, const std::string &inputs) {
  return std::string("<form name=\"Form8\" id=\"Form8\" method=\"post\" action=\"/") + PGNAME +
         "\"><input type=\"hidden\" name=\"Job\" value=\"" + job +
         "\"><input type=\"hidden\" name=\"OK\" value=\"Save\">" + Token(cgi) + inputs +
         " <input type=\"submit\" id=\"add\" value=\"" + Html(LPS(kLpsAdd)) + "\"></form>\r\n";
}

size_t Length(const char *s) { return s != nullptr ? std::strlen(s) : 0; }

// The row a Delete value names: its digits alone, else -1 (no row), so a stray value removes nothing.
long RowNumber(const char *value) {
  const std::string v = value != nullptr ? value : "";
  if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return std::atol(v.c_str());
}

// The account whose Domain is this pair's virtual address (its own address: the pair lives and
// dies with that field), or "".
std::string PairAccount(CGI *cgi, const HOSTSESSION &h) {
  const std::string real(h.realemail, strnlen(h.realemail, sizeof h.realemail));
  const std::string id = real.substr(0, real.find('@'));
  char name[40] = {}, domain[64] = {};
  if (!NamesAnAccount(id) || !cgi->ReadUserDataBrief(id.c_str(), nullptr, name, domain)) {
    return "";
  }
  const std::string virt(h.virtualemail, strnlen(h.virtualemail, sizeof h.virtualemail));
  return strncasecmp(domain, virt.c_str(), sizeof domain) == 0 ? id : "";
}

std::string PairText(int32_t lps, const std::string &address, const std::string &id) {
  char text[512];
  std::snprintf(text, sizeof text, LPS(lps), address.c_str(), id.c_str());
  return text;
}

long Refuse(CGI *cgi, int32_t lps, long code, const char *answer) {
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(0, code, answer);
  }
  cgi->ErrorPage(LPS(lps));
  return 0;
}

long LengthRefused(CGI *cgi, const char *value, const char *name, long max) {
  if (cgi->cmd_flag != 0) {
    return cgi->ReturnCMD(0, 1, "Valid parameter requested");
  }
  cgi->ReadVarErr(value, name, 1, max);
  return 0;
}

bool HasControl(const char *s) {
  for (const char *p = s; p != nullptr && *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) {
      return true;
    }
  }
  return false;
}

// Adds one pair to the loaded table (its virtual address in *added); 1 done, else the refusal was
// answered.
long AddHost(CGI *cgi, std::string *added) {
  const char *virt = cgi->search("virtual");
  if (Length(virt) < 1 || Length(virt) > kAddressMax) {
    return LengthRefused(cgi, virt, "virtual", kAddressMax);
  }
  std::string address;
  const AddressFault fault = AddressRuleFault(NamedAddressText(virt).c_str(), &address);
  if (fault != ADDRESS_OK) {
    return Refuse(cgi, AddressFaultText(fault), 1, "Valid parameter requested");
  }
  for (int32_t i = 0; i < cgi->hostsessionnum; ++i) {
    if (strcasecmp(cgi->hostsession[i].virtualemail, address.c_str()) == 0) {
      return Refuse(cgi, 194, 13, "Email is exist");
    }
  }
  // An account's own address (or the administrator's, or a reserved one) is never taken over:
  // that account would silently stop receiving.
  int32_t why = LPS_ADDRESS_VIRTUAL;
  if (const char *taken = RegistrationDomainTaken(cgi, "", address.c_str(), true, &why)) {
    WriteLog(LOGFNw, 0, "R(%s): Virtual address refused. (Email:%s is %s)\n", cgi->ipstr != nullptr ? cgi->ipstr : "",
             address.c_str(), taken);
    return Refuse(cgi, why, 13, "Email is exist");
  }
  const char *real = cgi->search("real");
  if (Length(real) < 1 || Length(real) > kAddressMax) {
    return LengthRefused(cgi, real, "real", kAddressMax);
  }
  // The real side is an account's ID: a name for no account would hand the mail to whoever
  // registers it later.
  std::string id;
  const AddressFault idfault = MailNameRuleFault(real, &id);
  if (idfault != ADDRESS_OK || HasControl(real)) {
    return Refuse(cgi, AddressFaultText(idfault), 1, "Valid parameter requested");
  }
  const std::string full = id + "@" + rootsession.DOMAINNAME;
  // The pair's field holds 63 characters: a longer address would be stored cut, naming another.
  if (full.size() > kAddressMax) {
    return Refuse(cgi, LPS_ADDRESS_TOO_LONG, 1, "Valid parameter requested");
  }
  if (!NamesAnAccount(id)) {
    return Refuse(cgi, LPS_PAIR_NO_ACCOUNT, 1, "Valid parameter requested");
  }
  if (address == full) {
    return Refuse(cgi, LPS_ADDRESS_ACCOUNT, 13, "Email is exist");
  }
  HOSTSESSION &h = cgi->hostsession[cgi->hostsessionnum];
  h = HOSTSESSION{};
  (void)safestrlcpy(h.virtualemail, address.c_str());
  (void)safestrlcpy(h.realemail, full.c_str());
  ++cgi->hostsessionnum;
  *added = address;
  return 1;
}

// The categories of the file: the first 100 usable lines, each cut to 15 bytes.
std::vector<std::string> ReadCategories() {
  std::vector<std::string> out;
  FILE *f = OpenLowerCased(kCategoryFile, "rb");
  if (f == nullptr) {
    return out;
  }
  char line[256];
  while (static_cast<int32_t>(out.size()) < kMaxCategories && GetLineFromCFG(f, line, sizeof line) != nullptr) {
    line[CutStoredText(line, kCategoryMax)] = '\0';
    out.emplace_back(line);
  }
  safefclose(f);
  return out;
}

// 1 written; else the file stays as it was.
[[nodiscard]] int WriteCategories(const std::vector<std::string> &list) {
  std::string text;
  for (const std::string &c : list) {
    text += c + "\r\n";
  }
  return WriteDurableFile(kCategoryFile, text.data(), text.size(), 0);
}

// The answer line of a change of the table or the list: what was done, or that the file could not
// be written (the page then shows what is stored); returns written.
int AnswerChange(CGI *cgi, int written, int32_t done, const std::string &what) {
  cgi->SetSaveAnswer(written ? done : kLpsNotSaved, what);
  return written;
}

}  // namespace

long CGI::ProcessRootHost() {
  const bool change = search("Delete") != nullptr || search("OK") != nullptr;
  const int readable = ReadHostData();
  if (change && !readable) {
    // Never write an empty table over one that is there but cannot be read.
    ReleaseHostData();
    return Refuse(this, 899, 1, "Valid parameter requested");
  }
  long ok = 1;
  int written = 1;
  if (const char *del = search("Delete")) {
    const long i = RowNumber(del);
    const std::string owner = i >= 0 && i < hostsessionnum ? PairAccount(this, hostsession[i]) : "";
    if (i < 0 || i >= hostsessionnum) {
      ok = Refuse(this, 129, 1, "Valid parameter requested");
    } else if (!owner.empty()) {
      // Gone from the table, the address would stay the account's sender while a visitor could
      // sign up with it and take its mail: it leaves through the account's editor.
      const std::string address(hostsession[i].virtualemail, strnlen(hostsession[i].virtualemail, 64));
      if (cmd_flag != 0) {
        ok = ReturnCMD(0, 13, "Email is an account's address");
      } else {
        ErrorPage(PairText(kLpsPairIsDomain, Html(address.c_str()), Html(owner.c_str())).c_str());
        ok = 0;
      }
    } else {
      const std::string gone(hostsession[i].virtualemail, strnlen(hostsession[i].virtualemail, sizeof hostsession[i].virtualemail));
      std::memmove(&hostsession[i], &hostsession[i + 1], (hostsessionnum - i - 1) * sizeof(HOSTSESSION));
      --hostsessionnum;
      written = AnswerChange(this, WriteHostData(), kLpsDeleted, gone);
    }
  } else if (search("OK") != nullptr) {
    std::string added;
    ok = AddHost(this, &added);
    if (ok) {
      written = AnswerChange(this, WriteHostData(), kLpsVirtualSaved, added);
    }
  }
  if (!ok) {
    ReleaseHostData();
    return 0;
  }
  if (cmd_flag != 0) {
    ReleaseHostData();
    return written ? ReturnCMD(1, 0, "Success") : ReturnCMD(0, 1, "File write error");
  }
  if (!written) {
    // The page shows the table as stored, not the change that could not be written.
    ReleaseHostData();
    (void)ReadHostData();
  }
  ShowRootVirtualEmail();
  ReleaseHostData();
  return 1;
}

void CGI::ShowRootVirtualEmail() {
  PrintCommonHTMLHead();
  std::string out = "<table class=\"console\" id=\"hosts\">\r\n<tr><th>" + Html(LPS(kLpsVirtual)) + "</th><th>" +
                    Html(LPS(kLpsVirtual + 1)) + "</th><th>" + Html(LPS(kLpsDelete)) + "</th></tr>\r\n";
  for (int32_t i = 0; i < hostsessionnum; ++i) {
    const std::string owner = PairAccount(this, hostsession[i]);
    const std::string ask = owner.empty() ? AskAttributes(kLpsAskRemove, hostsession[i].virtualemail)
                                          : AskQuestion(PairText(kLpsAskPairIsDomain, hostsession[i].virtualemail, owner).c_str());
    out += "<tr><td>" + Html(hostsession[i].virtualemail) + "</td><td>" + Html(hostsession[i].realemail) + "</td><td>" +
           DeleteForm(this, "RootHost", static_cast<size_t>(i), ask) + "</td></tr>\r\n";
  }
  out += "</table>\r\n";
  out += AddForm(this, "RootHost",
                 Html(LPS(kLpsVirtual)) + " <input type=\"text\" name=\"virtual\" id=\"virtual\" maxlength=\"63\"> " +
                     Html(LPS(kLpsVirtual + 1)) +
                     " <input type=\"text\" name=\"real\" id=\"real\" maxlength=\"31\">@" + Html(rootsession.DOMAINNAME));
  out += "<div id=\"help\"><p>" + Html(LPS(kLpsHostHelp)) + "</p><p>" + Html(LPS(kLpsHostHelp + 1)) + "</p></div>\r\n";
  Put(this, out);
  PrintCommonHTMLTail();
}

long CGI::ProcessRootCategory() {
  std::vector<std::string> list = ReadCategories();
  int written = 1;
  if (const char *del = search("Delete")) {
    if (list.empty()) {
      return Refuse(this, 333, 1, "Valid parameter requested");
    }
    // A value naming no row changes nothing and says so, as on the host table.
    const long i = RowNumber(del);
    if (i < 0 || i >= static_cast<long>(list.size())) {
      return Refuse(this, 129, 1, "Valid parameter requested");
    }
    const std::string gone = list[static_cast<size_t>(i)];
    list.erase(list.begin() + i);
    written = AnswerChange(this, WriteCategories(list), kLpsDeleted, gone);
  } else if (search("OK") != nullptr) {
    if (static_cast<int32_t>(list.size()) >= kMaxCategories) {
      return Refuse(this, 331, 1, "Valid parameter requested");
    }
    const char *category = search("category");
    if (Length(category) < 1 || Length(category) > kCategoryMax) {
      return LengthRefused(this, category, "category", kCategoryMax);
    }
    // A line end inside would make two lines of the file.
    if (HasControl(category)) {
      return Refuse(this, 334, 1, "Valid parameter requested");
    }
    if (std::find(list.begin(), list.end(), std::string(category)) != list.end()) {
      return Refuse(this, 332, 1, "Valid parameter requested");
    }
    list.emplace_back(category);
    std::sort(list.begin(), list.end(), [](const std::string &a, const std::string &b) {
      return std::strcmp(a.c_str(), b.c_str()) < 0;
    });
    written = AnswerChange(this, WriteCategories(list), kLpsSaved, category);
  }
  if (cmd_flag != 0) {
    return written ? ReturnCMD(1, 0, "Success") : ReturnCMD(0, 1, "File write error");
  }
  ShowRootCategory();
  return 1;
}

void CGI::ShowRootCategory() {
  PrintCommonHTMLHead();
  const std::vector<std::string> list = ReadCategories();
  std::string out = "<table class=\"console\" id=\"categories\">\r\n<tr><th>" + Html(LPS(kLpsCategory)) +
                    "</th><th>" + Html(LPS(kLpsDelete)) + "</th></tr>\r\n";
  for (size_t i = 0; i < list.size(); ++i) {
    out += "<tr><td>" + PageText(list[i]) + "</td><td>" + DeleteForm(this, "RootCategory", i, AskAttributes(kLpsAskRemove, list[i])) + "</td></tr>\r\n";
  }
  out += "</table>\r\n";
  out += AddForm(this, "RootCategory",
                 Html(LPS(kLpsCategory)) + " <input type=\"text\" name=\"category\" id=\"category\" maxlength=\"15\">");
  out += "<div id=\"help\"><p>" + Html(LPS(kLpsCategoryHelp)) + "</p></div>\r\n";
  Put(this, out);
  PrintCommonHTMLTail();
}
