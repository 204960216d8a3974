// The sender of an authenticated submission: only its own account's addresses.
//   SmtpMailSenderRule: MAIL FROM after AUTH names one address (else 501) that is the account's
//     (its own address, its ID in one of the server's domains, a virtual address standing for it,
//     or one listed in ./data/authsender.cfg; else 553). The null sender stays null: nothing of an
//     earlier transaction is taken for it.
//   SmtpHeaderFromRule: at the end of the data every address of the From header must be one of
//     the account's too; a mail naming another is refused (550) and nothing of it is kept.
// Error contract: a refusal answers its reply, logs one line to the receive log and returns 0.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "access_lists.h"
#include "cgi.h"
#include "clientdata.h"
#include "config.h"
#include "email_parse.h"
#include "log.h"
#include "registration_addresses.h"
#include "smtp_auth.h"
#include "smtp_session.h"
#include "text_utils.h"

namespace {

std::string Lowered(std::string s) {
  for (char &c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

// "id" or "id@<one of our domains>".
bool NamesAccount(const std::string &address, const std::string &id) {
  const size_t at = address.find('@');
  if (at == std::string::npos) {
    return address == id;
  }
  return address.compare(0, at, id) == 0 && at == id.size() && IsMyDomain(address.c_str() + at + 1);
}

// The characters of a dot-string local part (RFC 5321 atext) besides letters and digits.
bool AtextChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// One address of the form local@domain: a dot-string local part and a domain of the address rule
// (no quoted local part, source route, address literal, blank or second address).
bool OneAddress(const std::string &a) {
  const size_t at = a.find('@');
  if (at == std::string::npos || at == 0 || a.find('@', at + 1) != std::string::npos || a.size() > 127) {
    return false;
  }
  const std::string local = a.substr(0, at);
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos) {
    return false;
  }
  for (char c : local) {
    if (c != '.' && !AtextChar(c)) {
      return false;
    }
  }
  return DomainRuleFault(a.c_str() + at + 1, nullptr) == ADDRESS_OK;
}

// The mailboxes of a From header's value: split at commas outside quotes, comments and angle
// brackets; each the text inside its angle brackets, or the whole of it without comments.
std::vector<std::string> FromAddresses(const std::string &value) {
  std::vector<std::string> out;
  std::string bare;
  std::string angled;
  bool quoted = false;
  bool inangle = false;
  bool hadangle = false;
  int comment = 0;
  auto finish = [&]() {
    std::string a = hadangle ? angled : bare;
    size_t b = a.find_first_not_of(" \t");
    size_t e = a.find_last_not_of(" \t");
    a = b == std::string::npos ? "" : a.substr(b, e - b + 1);
    if (!a.empty() || hadangle) {
      out.push_back(a);
    }
    bare.clear();
    angled.clear();
    hadangle = false;
  };
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      if (c == '\\' && i + 1 < value.size()) {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (comment > 0) {
      comment += c == '(' ? 1 : (c == ')' ? -1 : 0);
      continue;
    }
    if (inangle) {
      if (c == '>') {
        inangle = false;
      } else {
        angled.push_back(c);
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      comment = 1;
    } else if (c == '<') {
      inangle = true;
      hadangle = true;
      angled.clear();
    } else if (c == ',') {
      finish();
    } else {
      bare.push_back(c);
    }
  }
  finish();
  return out;
}

}  // namespace

std::string SmtpLogText(const std::string &text) {
  std::string out = text.substr(0, 127);
  for (auto &c : out) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) {
      c = '?';
    }
  }
  return out;
}

bool CGI::SmtpIsAccountAddress(CLIENTDATA *cd, const std::string &address) {
  if (IsAuthSenderAllowed(address.c_str())) {
    return true;
  }
  const std::string id = Lowered(cd->username);
  const std::string a = Lowered(address);
  if (a == Lowered(SmtpAccountAddress(cd)) || (a.find('@') != std::string::npos && NamesAccount(a, id))) {
    return true;
  }
  const char *real = VaddrGet(address.c_str());
  return real != nullptr && NamesAccount(Lowered(real), id);
}

long CGI::SmtpMailPathRule(CLIENTDATA *cd, const std::string &args) {
  if (cd->authstep != SMTP_AUTH_DONE) {
    return 1;
  }
  // args: the text after MAIL, "FROM:<path>" and its parameters (a path without its angle
  // brackets is taken up to the first blank, as older clients send it).
  std::string text = args;
  while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) {
    text.pop_back();
  }
  const size_t colon = text.find(':');
  const size_t start = colon == std::string::npos ? colon : text.find_first_not_of(" \t", colon + 1);
  std::string path;
  bool framed = start != std::string::npos;
  if (framed && text[start] == '<') {
    const size_t close = text.find('>', start + 1);
    framed = close != std::string::npos && (close + 1 == text.size() || text[close + 1] == ' ');
    path = framed ? text.substr(start + 1, close - start - 1) : "";
  } else if (framed) {
    path = text.substr(start, text.find(' ', start) == std::string::npos ? std::string::npos
                                                                           : text.find(' ', start) - start);
    framed = !path.empty();
  }
  if (framed && (path.empty() || OneAddress(path))) {
    return 1;
  }
  SmtpReply(cd, "501 Error. The sender is not one mail address.\r\n");
  WriteLog(LOGFNr, logtracetag, "R(%s): Sender refused: not one mail address. (username:%s)\n", cd->ip,
           cd->username);
  return 0;
}

long CGI::SmtpMailSenderRule(CLIENTDATA *cd, const char *sender) {
  if (cd->authstep != SMTP_AUTH_DONE || sender == nullptr || sender[0] == '\0' || SmtpIsAccountAddress(cd, sender)) {
    return 1;
  }
  SmtpReply(cd, "553 Error. Sender is not an address of the authenticated account.\r\n");
  WriteLog(LOGFNr, logtracetag, "R(%s): Sender refused: not an address of the authenticated account. "
           "(snd:%s username:%s)\n", cd->ip, SmtpLogText(sender).c_str(), cd->username);
  return 0;
}

long CGI::SmtpHeaderFromRule(CLIENTDATA *cd, const EMAILPARSESTRUCT *eps) {
  if (cd->authstep != SMTP_AUTH_DONE || eps == nullptr) {
    return 1;
  }
  const std::string from(eps->From, strnlen(eps->From, sizeof eps->From));
  for (const std::string &a : FromAddresses(from)) {
    if (!OneAddress(a) || !SmtpIsAccountAddress(cd, a)) {
      SmtpDropTransaction(cd, 0);
      cd->step = SMTP_STEP_READY;
      SmtpReply(cd, "550 Error. The From header names an address that is not the authenticated account's.\r\n");
      WriteLog(LOGFNr, logtracetag, "R(%s): Mail refused: From header is not an address of the authenticated "
               "account. (from:%s username:%s)\n", cd->ip, SmtpLogText(from).c_str(), cd->username);
      return 0;
    }
  }
  return 1;
}
