// AUTH in the SMTP session: the AUTH command with PLAIN, LOGIN and CRAM-MD5, its continuation
// lines (a PLAIN response recognised where a user name was expected, "*" cancelling), the account
// checks, and the relay rule that depends on authentication at DATA (the sender rule after AUTH
// is smtp_auth_sender.cpp).
//
// Refusals answer "535 authorization failed." and close the session unless said otherwise; each
// logs one line to the receive and the block log. No password, digest or PLAIN response reaches a
// log: they appear as "*". User names from the peer reach logs without control bytes and reach
// the account store only after the path validator. Failures count in the slow-down of the client
// address that every login shares (login_delay.h); an unknown name is answered as a wrong password.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "access_lists.h"
#include "cgi.h"
#include "charset.h"
#include "clientdata.h"
#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "log.h"
#include "login_delay.h"
#include "path_check.h"
#include "process.h"
#include "receive_block_log.h"
#include "rootsession.h"
#include "smtp_auth.h"
#include "smtp_session.h"
#include "registration_addresses.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

constexpr const char *kRefused = "535 authorization failed.\r\n";
constexpr int32_t kLockTries = 60;

std::string Printable(const std::string &text) { return SmtpLogText(text); }

// Counts one more failure of the client address in the shared count and waits its delay; the
// answer follows.
long Refuse(CLIENTDATA *cd, int keep) {
  PauseAfterFailedLogin(cd->ip);
  SmtpReply(cd, "%s", kRefused);
  return keep ? 1 : 0;
}

int AccountFileExists(const std::string &id) {
  struct stat st;
  return stat(("./data/user/" + id).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Lower(std::string s) {
  if (!s.empty()) {
    makelo(&s[0]);
  }
  return s;
}

// A leading '#' marks a mobile client; the name goes on without it.
void DropMobileMark(CGI &c, CLIENTDATA *cd, std::string *name) {
  if (!name->empty() && (*name)[0] == '#') {
    name->erase(0, 1);
    WriteLog(LOGFNr, c.logtracetag, "R(%s): Treat as mobile.\n", cd->ip);
  }
}

// The account address of the loaded account: its Domain when that is a whole address, else the
// user name at its Domain (or at DOMAINNAME when Domain is empty).
std::string AccountAddress(const CGI &c, const CLIENTDATA *cd) {
  return AccountOwnAddress(cd->username, c.session != nullptr ? c.session->Domain : "", rootsession.DOMAINNAME);
}

enum Resolved { kResolvedOk, kResolvedUnknown };

// A name of the dialogue turned into an account ID in cd->username: a virtual address becomes the
// local address it stands for; a name with a domain needs one of ours; the ID must be a safe path
// name and an account file. An unknown name leaves cd->username empty.
Resolved ResolveName(CGI &c, CLIENTDATA *cd, const std::string &given) {
  std::string name = given;
  if (const char *local = c.VaddrGet(given.c_str())) {
    name = local;
  }
  const size_t at = name.find('@');
  const bool withdomain = at != std::string::npos;
  if (withdomain) {
    if (!IsMyDomain(name.c_str() + at + 1)) {
      LogReceiveAndBlock(c.logtracetag, "R(%s): Auth required but invalid user. (username:%s authname:%s)\n", cd->ip,
              Printable(given).c_str(), Printable(name).c_str());
      cd->username[0] = '\0';
      return kResolvedUnknown;
    }
    name.erase(at);
  }
  const std::string id = Lower(name);
  if (id.size() >= sizeof cd->username || !IsSafePathName(id.c_str(), PATHNAME_ID) || !AccountFileExists(id)) {
    LogReceiveAndBlock(c.logtracetag, "R(%s): Auth required but unknown user. (username:%s authname:%s)\n", cd->ip,
            Printable(given).c_str(), Printable(name).c_str());
    cd->username[0] = '\0';
    return kResolvedUnknown;
  }
  safestrlcpy(cd->username, id.c_str());
  return kResolvedOk;
}

// Resolution with its answer: 1 resolved, else refused as a wrong password is (the session ends).
int ResolveOrRefuse(CGI &c, CLIENTDATA *cd, const std::string &name, long *result) {
  if (ResolveName(c, cd, name) == kResolvedOk) {
    return 1;
  }
  *result = Refuse(cd, 0);
  return 0;
}

}  // namespace

long CGI::convauth(char *token, char *username, char *password) {
  PlainResponse r;
  if (!SplitPlainResponse(token, &r)) {
    return 0;
  }
  std::snprintf(username, SMTP_AUTH_SECRET_MAX + 1, "%s", r.user.c_str());
  std::snprintf(password, SMTP_AUTH_SECRET_MAX + 1, "%s", r.password.c_str());
  return 1;
}

long CGI::SmtpAuthCommand(CLIENTDATA *cd, char *args) {
  cd->authmethod = 0;
  if (rootsession.UseRelay == 0) {
    LogReceiveAndBlock(logtracetag, "R(%s): Auth required but not supported.\n", cd->ip);
    SmtpReply(cd, "502 Error. Authrization is not supported.\r\n");
    return 1;
  }
  char *mechanism = args;
  if (mechanism == nullptr || mechanism[0] == '\0') {
    SmtpReply(cd, "501 Error. Auth-Method is required.\r\n");
    return 1;
  }
  char *word = NextToken(mechanism);
  if (word != nullptr) {
    (void)NextToken(word);
  }
  WriteLog(LOGFNr, logtracetag, "R(%s): AUTH (method:%s)\n", cd->ip, Printable(mechanism).c_str());
  const bool plain = safestricmp(mechanism, "PLAIN") == 0;
  const bool login = safestricmp(mechanism, "LOGIN") == 0;
  const bool initial = word != nullptr && word[0] != '\0';
  if (plain) {
    // The response comes with the command or, after an empty challenge, on the next line.
    cd->authmethod = SMTP_AUTH_ONELINE;
    cd->authstep = SMTP_AUTH_SECRET;
    WriteLog(LOGFNr, logtracetag, "R(%s): Auth prepared by Full Base64.\n", cd->ip);
    if (initial) {
      return SmtpAuthContinue(cd, word);
    }
    SmtpReply(cd, "334 \r\n");
    return 1;
  }
  char encoded[256];
  if (login && initial) {
    // An initial response of LOGIN is the user name (or a PLAIN response, recognised as such).
    cd->authmethod = SMTP_AUTH_BASE64;
    cd->authstep = SMTP_AUTH_USER;
    WriteLog(LOGFNr, logtracetag, "R(%s): Auth prepared by Half Base64.\n", cd->ip);
    return SmtpAuthContinue(cd, word);
  }
  if (login) {
    SmtpReply(cd, "334 %s\r\n", Text2Base64("Username:", 9, encoded, sizeof encoded));
    cd->authmethod = SMTP_AUTH_BASE64;
    cd->authstep = SMTP_AUTH_USER;
    WriteLog(LOGFNr, logtracetag, "R(%s): Auth prepared by Half Base64.\n", cd->ip);
    return 1;
  }
  if (safestricmp(mechanism, "CRAM-MD5") == 0) {
    std::snprintf(cd->cramstamp, sizeof cd->cramstamp, "<%010d.%010d@%s>", logtracetag, gtime,
                  rootsession.DOMAINNAME);
    char stamp[512];
    const char *b64 = Text2Base64(cd->cramstamp, static_cast<int32_t>(std::strlen(cd->cramstamp)), stamp, sizeof stamp);
    SmtpReply(cd, "334 %s\r\n", b64 != nullptr ? b64 : "");
    cd->authmethod = SMTP_AUTH_CRAM;
    cd->authstep = SMTP_AUTH_SECRET;
    WriteLog(LOGFNr, logtracetag, "R(%s): Auth by Full MD5.\n", cd->ip);
    return 1;
  }
  SmtpReply(cd, "501 Error. %s is not supported.\r\n", Printable(mechanism).c_str());
  return 1;
}

long CGI::SmtpAuthContinue(CLIENTDATA *cd, char *word) {
  const std::string w = word == nullptr ? "" : std::string(word).substr(0, SMTP_AUTH_WORD_MAX);
  if (w == "*") {
    // The client gave up the exchange; the session stays, not authenticated.
    cd->authmethod = 0;
    cd->authstep = SMTP_AUTH_NONE;
    WriteLog(LOGFNr, logtracetag, "R(%s): Auth cancelled by the client.\n", cd->ip);
    SmtpReply(cd, "501 Error. AUTH is cancelled.\r\n");
    return 1;
  }
  return cd->authstep == SMTP_AUTH_USER ? SmtpAuthUser(cd, w) : SmtpAuthSecret(cd, w);
}

long CGI::SmtpAuthUser(CLIENTDATA *cd, const std::string &w) {
  std::string decoded;
  if (DecodeAuthWord(w.c_str(), &decoded) > 0 && decoded[0] == '\0') {
    cd->authmethod = SMTP_AUTH_ONELINE;
    cd->authstep = SMTP_AUTH_SECRET;
    WriteLog(LOGFNr, logtracetag, "R(%s): Auth method changed to Full Base64.\n", cd->ip);
    return SmtpAuthSecret(cd, w);
  }
  if (w.empty()) {
    LogReceiveAndBlock(logtracetag, "R(%s): Auth required but null user.\n", cd->ip);
    return Refuse(cd, 0);
  }
  if (decoded.empty()) {
    LogReceiveAndBlock(logtracetag, "R(%s): Auth required but cannot convert username. (username:%s)\n", cd->ip,
                       Printable(w).c_str());
    return Refuse(cd, 0);
  }
  std::string name = decoded.substr(0, std::strlen(decoded.c_str()));
  DropMobileMark(*this, cd, &name);
  // An unknown name is asked for its password like a known one and fails where a wrong one fails.
  (void)ResolveName(*this, cd, name);
  char encoded[64];
  SmtpReply(cd, "334 %s\r\n", Text2Base64("Password:", 9, encoded, sizeof encoded));
  cd->authstep = SMTP_AUTH_SECRET;
  return 1;
}

long CGI::SmtpAuthSecret(CLIENTDATA *cd, const std::string &w) {
  const int32_t method = cd->authmethod;
  std::string secret;
  if (method != SMTP_AUTH_ONELINE) {
    if (w.empty()) {
      LogReceiveAndBlock(logtracetag, "R(%s): Auth required but null password.\n", cd->ip);
      return Refuse(cd, 0);
    }
    if (DecodeAuthWord(w.c_str(), &secret) == 0) {
      if (method == SMTP_AUTH_BASE64) {
        LogReceiveAndBlock(logtracetag, "R(%s): Auth required but cannot convert password. (username:%s password:*)\n",
                           cd->ip, cd->username);
      } else {
        LogReceiveAndBlock(logtracetag, "R(%s): Auth required but cannot convert password. (username password:*)\n",
                           cd->ip);
      }
      return Refuse(cd, 0);
    }
    secret.resize(std::strlen(secret.c_str()));
  }
  long result = 1;
  if (method == SMTP_AUTH_CRAM) {
    const size_t blank = secret.find(' ');
    if (blank == std::string::npos) {
      LogReceiveAndBlock(logtracetag, "R(%s): Auth required but null password.\n", cd->ip);
      return Refuse(cd, 0);
    }
    std::string name = secret.substr(0, blank);
    secret = secret.substr(blank + 1);
    DropMobileMark(*this, cd, &name);
    if (!ResolveOrRefuse(*this, cd, name, &result)) {
      return result;
    }
  } else if (method == SMTP_AUTH_ONELINE) {
    PlainResponse r;
    // A response that is no PLAIN message leaves no name, which is refused below.
    (void)SplitPlainResponse(w.c_str(), &r);
    if (!PlainIdentityAccepted(r)) {
      LogReceiveAndBlock(logtracetag, "R(%s): Auth required but other authorization identity. (username:%s authzid:%s)\n",
                         cd->ip, Printable(r.user).c_str(), Printable(r.authzid).c_str());
      return Refuse(cd, 0);
    }
    std::string name = r.user;
    secret = r.password;
    DropMobileMark(*this, cd, &name);
    if (!ResolveOrRefuse(*this, cd, name, &result)) {
      return result;
    }
  }
  secret = secret.substr(0, SMTP_AUTH_SECRET_MAX);
  return SmtpAuthAccount(cd, secret);
}

long CGI::SmtpAuthAccount(CLIENTDATA *cd, const std::string &secret) {
  if (LoginSlowedDown(cd->ip)) {
    // No password is compared while the address is in its slow-down.
    LogReceiveAndBlock(logtracetag, "R(%s): Auth refused in the slow-down of the address.\n", cd->ip);
    SmtpReply(cd, "%s", kRefused);
    return 0;
  }
  LoginAttempt attempt(cd->ip);
  if (cd->username[0] == '\0') {
    return Refuse(cd, 0);  // the unknown name was logged when it was given
  }
  if (LockUser(cd->username, kLockTries) < 1) {
    LogReceiveAndBlock(logtracetag, "R(%s): Auth required but locked user. (username:%s)\n", cd->ip, cd->username);
    return Refuse(cd, 0);
  }
  userlock_flag = 1;
  auto release = [&]() {
    (void)UnlockUser(cd->username);
    userlock_flag = 0;
  };
  char id[64];
  safestrlcpy(id, cd->username);
  if (ReadUserDataHeadOfIndex(id) < 0 || session == nullptr) {
    release();
    FreeUserData();
    LogReceiveAndBlock(logtracetag, "R(%s): Auth required but unknown user. (username:%s)\n", cd->ip, cd->username);
    return Refuse(cd, 0);
  }
  const std::string address = AccountAddress(*this, cd);
  const int32_t state = session->State;
  const char *refusal = nullptr;
  if (state == 1 || state == 2 || state == 3) {
    refusal = "R(%s): Auth required but invalid user. (username:%s %s)\n";
  } else if (rootsession.UseRelay == 2 && session->UseRelay == 0) {
    refusal = "R(%s): Auth required but disallowed user. (username:%s %s)\n";
  } else {
    const std::string password(session->Password, strnlen(session->Password, sizeof session->Password));
    bool match;
    if (cd->authmethod == SMTP_AUTH_CRAM) {
      char expected[33];
      CramDigestHex(cd->cramstamp, password.c_str(), password.size(), expected);
      match = safestricmp(expected, secret.c_str()) == 0;
    } else {
      match = password == secret;
    }
    if (!match) {
      refusal = cd->authmethod == SMTP_AUTH_CRAM
                    ? "R(%s): Auth required but invalid password. (username:%s %s password:* *)\n"
                    : "R(%s): Auth required but invalid password. (username:%s %s password:*)\n";
    }
  }
  release();
  if (refusal != nullptr) {
    FreeUserData();
    LogReceiveAndBlock(logtracetag, refusal, cd->ip, cd->username, Printable(address).c_str());
    return Refuse(cd, 0);
  }
  WriteLog(LOGFNr, logtracetag, "R(%s): Auth is accepted. (username:%s %s)\n", cd->ip, cd->username,
           Printable(address).c_str());
  SmtpReply(cd, "235 OK. AUTH response.\r\n");
  cd->authstep = SMTP_AUTH_DONE;
  return 1;
}

long CGI::SmtpMailAuthRule(CLIENTDATA *cd, long *result) {
  if (cd->authstep != SMTP_AUTH_DONE) {
    if (PROTOCOL != ROLE_SMTP) {
      SmtpReply(cd, "503 Error. AUTH is required.\r\n");
      *result = 0;
      return 0;
    }
    return 1;
  }
  *result = 1;
  if (LockUser(cd->username, kLockTries) < 1) {
    SmtpReply(cd, "450 Error. User account is locked. Try again.\r\n");
    return 0;
  }
  userlock_flag = 1;
  char id[64];
  safestrlcpy(id, cd->username);
  const int32_t r = ReadUserDataHeadOfIndex(id);
  (void)UnlockUser(cd->username);
  userlock_flag = 0;
  if (r < 0 || session == nullptr) {
    SmtpReply(cd, "450 Error. Can not read user account. Try again.\r\n");
    return 0;
  }
  return 1;
}

long CGI::SmtpDataAuthRule(CLIENTDATA *cd, long *result) {
  const int32_t level = rootsession.RelayJunkLevel;
  if (level < 1 || cd->authstep != SMTP_AUTH_DONE) {
    return 1;
  }
  const int32_t fn = cd->fnssector[cd->multicount];
  const char *sender = ServerData.sendmail;
  if (findChar(sender, '@') <= 0) {
    if (level != 1 && level != 3) {
      return 1;
    }
    SmtpReply(cd, "421 Error. Relay is refused by no sender.\r\n");
    WriteLog(LOGFNr, logtracetag, "R(%s): Relay is refused by no sender. (snd:%s fn:%d)\n", cd->ip, sender, fn);
  } else {
    const std::string own = AccountAddress(*this, cd);
    if (safestricmp(sender, own.c_str()) == 0 || (level != 2 && level != 3)) {
      return 1;
    }
    SmtpReply(cd, "421 Error. Relay is refused by invalid sender.\r\n");
    WriteLog(LOGFNr, logtracetag, "R(%s): Relay is refused by invalid sender. (cursnd:%s orgsnd:%s fn:%d)\n", cd->ip,
             sender, Printable(own).c_str(), fn);
  }
  SmtpDropTransaction(cd, 0);
  cd->step = SMTP_STEP_READY;
  *result = 0;
  return 0;
}

long CGI::SmtpAccountStoresSelf(CLIENTDATA *cd) {
  (void)cd;
  return (valideuserdata && session != nullptr && session->StoreSelfRelay != 0) ? 1 : 0;
}

std::string CGI::SmtpAccountAddress(CLIENTDATA *cd) const { return AccountAddress(*this, cd); }
