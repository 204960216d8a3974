// RCPT and the recipient classification of the SMTP session: alias files ./data/<address>.rep,
// mailing-list files ./data/<address>.list, the normal classification (virtual addresses, relay
// permission, the recipient cap, the GHOSTID catch-all) and the sender's own copy.
//
// Local spool heads get the address in lower case, relay spool heads the first try digit and the
// address as given. Addresses reach file names only after the address reader and the path
// validator.
// Refusals keep the session and the transaction.
#include <sys/stat.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "access_lists.h"
#include "cgi.h"
#include "clientdata.h"
#include "config.h"
#include "log.h"
#include "mailbox_list.h"
#include "path_check.h"
#include "queue_heads.h"
#include "rootsession.h"
#include "smtp_session.h"
#include "sockets.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

std::string Lower(const char *s) {
  std::string out = s == nullptr ? "" : s;
  for (auto &c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// 1 when the address holds an '@' after its first character.
int HasDomain(const char *address) { return address != nullptr && findChar(address, '@') > 0; }

// 1 when ./data/user/<account> exists; an account name that is not safe as a path part has none.
int AccountExists(const std::string &account) {
  if (!IsSafePathName(account.c_str(), PATHNAME_ID)) {
    return 0;
  }
  struct stat st;
  return stat(("./data/user/" + account).c_str(), &st) == 0 ? 1 : 0;
}

// Opens ./data/<address><ext> for reading when the address is safe as a file name.
FILE *OpenAddressList(const char *address, const char *ext) {
  if (!CheckPathName(address, PATHNAME_ADDRESS)) {
    return nullptr;
  }
  const std::string path = "./data/" + std::string(address) + ext;
  return OpenLowerCased(path.c_str(), "rb");
}

// 1 when address is rootuserlist@<DOMAINNAME>, the list the console's account list writes.
bool IsRootUserList(const char *address) {
  const std::string list = std::string("rootuserlist@") + rootsession.DOMAINNAME;
  return rootsession.DOMAINNAME[0] != '\0' && safestricmp(address, list.c_str()) == 0;
}

}  // namespace

long CGI::SmtpWriteRecipient(CLIENTDATA *cd, int relay, const char *address) {
  const int32_t slot = cd->multicount;
  if (slot < 0 || slot >= SMTP_SLOTS) {
    return 0;
  }
  const std::string text = address;
  const std::string key = "\n" + Lower(text.substr(0, text.find('@')).c_str()) + "\n";
  if (!relay && cd->localaccounts.find(key) != std::string::npos) {
    return 1;  // the account has its copy already
  }
  if (relay ? !SmtpOpenRelaySpool(cd) : !SmtpOpenLocalSpool(cd)) {
    return 0;
  }
  if (!relay) {
    cd->localaccounts += key.substr(cd->localaccounts.empty() ? 0 : 1);
  }
  std::string line;
  if (relay) {
    line = HeadRecipientLine(static_cast<char>('0' + SmtpFirstTryDigit()), address, nullptr);
  } else {
    line = HeadRecipientLine(0, Lower(address).c_str(), nullptr);
  }
  FILE *head = relay ? cd->realfpout_head : cd->realfp_head;
  if (head != nullptr) {
    (void)simplefwrite(head, line.data(), line.size());
  }
  (relay ? cd->outnum : cd->innum)[slot] += 1;
  return 1;
}

long CGI::SmtpAllowedSender(CLIENTDATA *cd) {
  // The server's own sending roles hand over mail it already took in or made itself.
  if (cd->authstep == SMTP_AUTH_DONE || cd->localloop) {
    return 1;
  }
  if (ServerData.sendmail[0] != '\0' && IsSafePathName(ServerData.sendmail, PATHNAME_ADDRESS) &&
      IsAllowDomain(ServerData.sendmail)) {
    return 1;
  }
  return (IsReceive(cd->ip) || IsRelay(cd->ip)) ? 1 : 0;
}

namespace {

// Writes the address of one alias or list line; 1 when a line was written.
int WriteExpanded(CGI *cgi, CLIENTDATA *cd, char *line) {
  char *address = GetEmail(line);
  if (address == nullptr) {
    return 0;
  }
  std::string mapped = address;
  if (const char *local = cgi->VaddrGet(address)) {
    mapped = local;
  }
  const int32_t at = findChar(mapped.c_str(), '@');
  if (at <= 0) {
    return 0;
  }
  if (IsMyDomain(mapped.c_str() + at + 1)) {
    if (!AccountExists(Lower(mapped.substr(0, static_cast<size_t>(at)).c_str()))) {
      return 0;
    }
    if (!cgi->SmtpWriteRecipient(cd, 0, mapped.c_str())) {
      return 0;
    }
  } else if (!cgi->SmtpWriteRecipient(cd, 1, mapped.c_str())) {
    return 0;
  }
  return 1;
}

}  // namespace

long CGI::CheckRepMail(CLIENTDATA *cd, char *addstr, char *token) {
  (void)token;
  if (cd->ReturnMail) {
    return 0;
  }
  FILE *f = OpenAddressList(addstr, ".rep");
  if (f == nullptr) {
    return 0;
  }
  int32_t written = 0;
  char line[256];
  while (GetLineFromCFG(f, line, sizeof line) != nullptr) {
    written += WriteExpanded(this, cd, line);
  }
  safefclose(f);
  return written > 0 ? 1 : 0;
}

long CGI::CheckMailList(CLIENTDATA *cd, char *addstr, char *token) {
  (void)token;
  if (cd->ReturnMail || safestrcmp(cd->ip, "127.0.0.1") != 0) {
    return 0;
  }
  // The administrators' list of every account: a named envelope sender is not enough, the
  // session must have authenticated as the administrator's own account.
  if (IsRootUserList(addstr) &&
      (cd->authstep != SMTP_AUTH_DONE || safestricmp(cd->username, rootsession.EMAILID) != 0)) {
    WriteLog(LOGFNr, logtracetag, "R(%s): Administrators' list needs the administrator's login. (snd:%s rcv:%s)\n",
             cd->ip, cd->sendmail, addstr);
    return 0;
  }
  FILE *f = OpenAddressList(addstr, ".list");
  if (f == nullptr) {
    return 0;
  }
  int32_t written = 0;
  bool first = true;
  char line[256];
  while (GetLineFromCFG(f, line, sizeof line) != nullptr) {
    if (first) {
      first = false;
      // The first line names the owner: only the owner's own mail is sent to the list.
      char owner[256];
      safestrlcpy(owner, line);
      const char *address = GetEmail(owner);
      if (address != nullptr && safestricmp(address, cd->sendmail) != 0) {
        safefclose(f);
        return 0;
      }
    }
    written += WriteExpanded(this, cd, line);
  }
  safefclose(f);
  return written > 0 ? 1 : 0;
}

long CGI::CheckNormalEmail(CLIENTDATA *cd, char *addstr, char *token) {
  (void)token;
  int32_t cap = rootsession.MAXRECEIVERSMTP;
  if (rootsession.RECEIVECONDITION && !SmtpAllowedSender(cd) && cap > 100) {
    cap = 100;
  }
  if (maxreceiver >= cap && !cd->localloop) {
    // Past the cap the client is told, instead of an accepted address that receives nothing.
    SmtpReply(cd, "452 Too many recipients\r\n");
    WriteLog(LOGFNr, logtracetag, "R(%s): Too many recipients. (snd:%s rcv:%s fn:%d)\n", cd->ip, cd->sendmail,
             addstr, cd->fnssector[cd->multicount]);
    return -1;
  }
  if (!HasDomain(addstr)) {
    return 0;
  }
  std::string address = addstr;
  bool isvirtual = false;
  if (const char *local = VaddrGet(addstr)) {
    address = local;
    isvirtual = true;
  }
  const int32_t at = findChar(address.c_str(), '@');
  const bool mine = at > 0 && IsMyDomain(address.c_str() + at + 1);
  const int32_t fn = cd->fnssector[cd->multicount];
  if (!mine || ((RELAYCHECK || RELAYMAILING) && cd->authstep == SMTP_AUTH_DONE)) {
    if (cd->localloop && !isvirtual) {
      SmtpReply(cd, "551 Error. Mail loops back to me by MX problem.\r\n");
      WriteLog(LOGFNr, logtracetag, "R(%s): Mail loops back to me. (snd:%s rcv:%s fn:%d)\n", cd->ip, cd->sendmail,
               addstr, fn);
      return -1;
    }
    if (cd->authstep != SMTP_AUTH_DONE && !IsRelay(cd->ip)) {
      SmtpReply(cd, "551 Error. Relay is refused by no auth.\r\n");
      WriteLog(LOGFNr, logtracetag, "R(%s): Relay is refused by no auth. (snd:%s rcv:%s fn:%d)\n", cd->ip,
               cd->sendmail, addstr, fn);
      return -1;
    }
    if (!SmtpWriteRecipient(cd, 1, address.c_str())) {
      SmtpReply(cd, "451 Error. File handle not assigned. Try again.\r\n");
      return -1;
    }
    cd->RelayMail = 1;
    maxreceiver += 1;
    return 1;
  }
  std::string account = Lower(address.substr(0, static_cast<size_t>(at)).c_str());
  if (selfid[0] != '\0' && safestricmp(account.c_str(), selfid) == 0) {
    return 1;
  }
  // Every local domain's postmaster and abuse desk is the administrator's account, whatever
  // account of those names a former EMAILID left behind (its password was given to no one).
  if (account == "postmaster" || account == "abuse") {
    const std::string admin = Lower(rootsession.EMAILID);
    address = admin + address.substr(static_cast<size_t>(at));
    account = admin;
  }
  if (!AccountExists(account) && GHOSTID[0] != '\0') {
    account = Lower(GHOSTID);
    address = std::string(GHOSTID) + "@" + rootsession.DOMAINNAME;
  }
  if (!AccountExists(account)) {
    SmtpReply(cd, "550 Error. User not found.\r\n");
    WriteLog(LOGFNr, logtracetag, "R(%s): User not found. (snd:%s rcv:%s fn:%d)\n", cd->ip, cd->sendmail, addstr,
             fn);
    return -1;
  }
  if (!SmtpWriteRecipient(cd, 0, address.c_str())) {
    SmtpReply(cd, "451 Error. File handle not assigned. Try again.\r\n");
    return -1;
  }
  maxreceiver += 1;
  return 1;
}

long CGI::CheckSelfEmail(CLIENTDATA *cd, char *token) {
  if (token == nullptr || token[0] == '\0') {
    return 0;
  }
  std::string address = token;
  if (const char *local = VaddrGet(token)) {
    address = local;
  }
  if (!HasDomain(address.c_str())) {
    address += std::string("@") + rootsession.DOMAINNAME;
  }
  const int32_t at = findChar(address.c_str(), '@');
  if (!IsMyDomain(address.c_str() + at + 1)) {
    return 0;
  }
  const std::string account = Lower(address.substr(0, static_cast<size_t>(at)).c_str());
  if (!AccountExists(account)) {
    return 0;
  }
  if (!SmtpWriteRecipient(cd, 0, address.c_str())) {
    return 0;
  }
  safestrlcpy(selfid, account.c_str());
  return 1;
}

long CGI::SmtpRcpt(CLIENTDATA *cd, char *args) {
  char *word = args;
  char *rest = word == nullptr ? nullptr : NextToken(word);
  if (word == nullptr || safestricmp(word, "TO") != 0) {
    SmtpReply(cd, "501 Error. TO is required.\r\n");
    return 1;
  }
  const int32_t fn = cd->fnssector[cd->multicount];
  if (rest == nullptr || rest[0] == '\0') {
    SmtpReply(cd, "501 Error. Email is required.\r\n");
    WriteLog(LOGFNr, logtracetag, "R(%s): RCPT TO (snd:%s rcv: fn:%d)\n", cd->ip, cd->sendmail, fn);
    WriteLog(LOGFNr, logtracetag, "R(%s): Email address empty. (snd:%s rcv: fn:%d)\n", cd->ip, cd->sendmail, fn);
    return 1;
  }
  (void)NextToken(rest);
  WriteLog(LOGFNr, logtracetag, "R(%s): RCPT TO (snd:%s rcv:%s fn:%d)\n", cd->ip, cd->sendmail, rest, fn);
  // The path is read whole: an address that is not one as written is refused, never cut into
  // another one (alice+bob@ is not bob@).
  const std::string read = ReadAddress(rest);
  // The session's receiver lists keep it whole too.
  static_assert(SMTP_ADDRESS_SIZE > static_cast<int32_t>(kMailAddressMax), "a receiver entry holds any address");
  char address[kMailAddressMax + 1];
  safestrlcpy(address, read.c_str());
  if (read.empty()) {
    SmtpReply(cd, "553 Error. Invalid Email address format.\r\n");
    WriteLog(LOGFNr, logtracetag, "R(%s): Invalid Email address. (snd:%s rcv: fn:%d)\n", cd->ip, cd->sendmail, fn);
    return 1;
  }
  cd->RelayMail = 0;
  char label[256] = {};
  long r = CheckRepMail(cd, address, label);
  if (r == 0) {
    r = CheckMailList(cd, address, label);
  }
  if (r == 0) {
    r = CheckNormalEmail(cd, address, label);
  }
  if (r < 0) {
    return 1;
  }
  if (r == 0) {
    SmtpReply(cd, "550 Error. User not found.\r\n");
    WriteLog(LOGFNr, logtracetag, "R(%s): Receiver not defined. (snd:%s rcv:%s fn:%d)\n", cd->ip, cd->sendmail,
             address, fn);
    return 1;
  }
  for (auto &entry : cd->receiver) {
    if (entry[0] == '\0') {
      safestrlcpy(entry, address);
      break;
    }
  }
  bool known = false;
  for (const auto &entry : cd->recvmail) {
    if (entry[0] != '\0' && safestricmp(entry, address) == 0) {
      known = true;
      break;
    }
  }
  if (!known) {
    for (int32_t i = 0; i < SMTP_RECEIVERS; ++i) {
      if (cd->recvmail[i][0] == '\0') {
        safestrlcpy(cd->recvmail[i], address);
        cd->recvcategory[i] = static_cast<char>(cd->RelayMail);
        break;
      }
    }
  }
  SmtpReply(cd, "250 OK. RCPT response.\r\n");
  cd->step = SMTP_STEP_RCPT;
  return 1;
}
