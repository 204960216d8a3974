// The sender of an authenticated submission: only its own account's addresses.
//   SmtpMailSenderRule: MAIL FROM after AUTH names one address (else 501) that is the account's
//     (its own address, its ID in one of the server's domains, a virtual address standing for it,
//     or one listed in ./data/authsender.cfg; else 553). The null sender stays null: nothing of an
//     earlier transaction is taken for it.
//   SmtpHeaderFromRule: at the end of the data the From header, read whole by the one
//     mailbox-list reader (mailbox_list.h), must come once and be readable; a Sender and every
//     Resent-From present name only the account's addresses, as the From must, addresses its
//     display names show included (name_addresses.h); another's From passes only in a resend
//     (the newest Resent-From standing above the From). Else 550 and nothing of the mail is kept.
// Error contract: a refusal answers its reply, logs one line to the receive log and returns 0.
#include <strings.h>

#include <algorithm>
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
#include "mailbox_list.h"
#include "name_addresses.h"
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

bool CGI::SmtpNamesOnlyAccount(CLIENTDATA *cd, const std::string &value) {
  const MailboxList list = ReadMailboxList(value);
  if (!list.readable) {
    return false;
  }
  for (const Mailbox &m : list.boxes) {
    if (!OneAddress(m.address) || !SmtpIsAccountAddress(cd, m.address)) {
      return false;
    }
    const NameAddresses shown = AddressesShownInName(m.name);
    if (shown.unreadable) {
      return false;
    }
    for (const std::string &named : shown.addresses) {
      if (!SmtpIsAccountAddress(cd, named)) {
        return false;
      }
    }
  }
  return true;
}

namespace {

// Every value of a kept field that holds them one a line.
std::vector<std::string> Lines(const std::string &joined) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl = joined.find('\n'); ; nl = joined.find('\n', start)) {
    out.push_back(joined.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) {
      return out;
    }
    start = nl + 1;
  }
}

}  // namespace

// The reply and log cause of a header that does not pass, null when the originator headers pass.
const char *CGI::SmtpOriginatorFault(CLIENTDATA *cd, const char **cause) {
  const EMAILPARSE &ep = cd->ep;
  const std::string from = ep.Kept(MIME_KEPT_FROM);
  if (ep.KeptCount(MIME_KEPT_FROM) == 0) {
    *cause = "no From header";
    return "550 Error. The mail has no From header.\r\n";
  }
  if (ep.KeptCount(MIME_KEPT_FROM) > 1) {
    *cause = "more than one From header";
    return "550 Error. The mail has more than one From header.\r\n";
  }
  if (!ReadMailboxList(from).readable) {
    *cause = "From header cannot be read as mail addresses";
    return "550 Error. The From header cannot be read as mail addresses.\r\n";
  }
  if (ep.KeptCount(MIME_KEPT_SENDER) > 0 &&
      (ep.KeptCount(MIME_KEPT_SENDER) > 1 || !SmtpNamesOnlyAccount(cd, ep.Kept(MIME_KEPT_SENDER)))) {
    *cause = "Sender header is not an address of the authenticated account";
    return "550 Error. The Sender header names an address that is not the authenticated account's.\r\n";
  }
  if (ep.KeptCount(MIME_KEPT_RESENT_FROM) > 0) {
    for (const std::string &resent : Lines(ep.Kept(MIME_KEPT_RESENT_EVERY))) {
      if (!SmtpNamesOnlyAccount(cd, resent)) {
        *cause = "Resent-From header is not an address of the authenticated account";
        return "550 Error. A Resent-From header names an address that is not the authenticated account's.\r\n";
      }
    }
  }
  // Another's From passes only in a resend: a Resent-From block above it, the account's own.
  if (!SmtpNamesOnlyAccount(cd, from) && ep.ResentAbove().empty()) {
    *cause = "From header is not an address of the authenticated account";
    return "550 Error. The From header names an address that is not the authenticated account's.\r\n";
  }
  return nullptr;
}

long CGI::SmtpHeaderFromRule(CLIENTDATA *cd) {
  if (cd->authstep != SMTP_AUTH_DONE) {
    return 1;
  }
  const char *cause = nullptr;
  const char *reply = SmtpOriginatorFault(cd, &cause);
  if (reply == nullptr) {
    return 1;
  }
  const std::string from = SmtpLogText(cd->ep.Kept(MIME_KEPT_FROM));
  const std::string resent = SmtpLogText(cd->ep.Kept(MIME_KEPT_RESENT_FROM));
  const std::string sender = SmtpLogText(cd->ep.Kept(MIME_KEPT_SENDER));
  SmtpDropTransaction(cd, 0);
  cd->step = SMTP_STEP_READY;
  SmtpReply(cd, "%s", reply);
  WriteLog(LOGFNr, logtracetag, "R(%s): Mail refused: %s. (from:%s resent:%s sender:%s username:%s)\n", cd->ip,
           cause, from.c_str(), resent.c_str(), sender.c_str(), cd->username);
  return 0;
}
