// The IMAP engine of a connection child: admission, greeting, the session loop and the command
// interpreter (a verb table) of a reduced IMAP4rev1 with the two folders "Inbox" and "Outbox",
// built on the POP3 session record, maildrop and end-of-session work. LOGIN and AUTHENTICATE
// LOGIN and PLAIN share the POP3 login checks; the login gives the maildrop's mails their UIDs
// (imap_uids.h); the POP3 verbs _LIST, _UIDL, RETR, TOP and DELE are kept after a tag with their
// POP3 replies. The folders open read-only: STORE (but adding \Seen) and EXPUNGE are refused with
// NO, CHECK is answered OK. FETCH is in imap_fetch.cpp. Every log line goes to LOGFNo with the
// session's trace number; no password is logged. A handler gives 0 only when the session must end.
#include "imap_server.h"

#include <sys/select.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "access_lists.h"
#include "account_backup.h"
#include "cgi.h"
#include "charset.h"
#include "config.h"
#include "defs.h"
#include "engines.h"
#include "imap_commands.h"
#include "imap_io.h"
#include "imap_uids.h"
#include "log.h"
#include "login_delay.h"
#include "pop3_io.h"
#include "pop3_maildrop.h"
#include "session_object.h"
#include "pop3_verbs.h"
#include "pop3data.h"
#include "process.h"
#include "rootsession.h"
#include "sockets.h"
#include "text_utils.h"
#include "wrappers.h"

const MaildropRules kImapMaildropRules = {"IMAP", 7, 0, 0, 1, 0};

int ImapReply(POP3DATA *pd, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  char small[POP3_REPLY_MAX];
  const int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    return 0;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    return Pop3SendAll(pd->socket, small, static_cast<size_t>(n));
  }
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, again);
  va_end(again);
  return Pop3SendAll(pd->socket, text.data(), static_cast<size_t>(n));
}

namespace {

// Session states of IMAP on the POP3 record: 1 not authenticated, 2 authenticated, 3 a folder
// selected (the POP3 transaction state, so RETR and TOP end where they began), 4 and 5 streaming.
constexpr int32_t IMAP_STEP_NOT_AUTHENTICATED = POP3_STEP_AUTHORIZATION;
constexpr int32_t IMAP_STEP_AUTHENTICATED = POP3_STEP_USER;
constexpr int32_t IMAP_STEP_SELECTED = POP3_STEP_TRANSACTION;

constexpr uint32_t Bit(int32_t step) { return 1u << step; }
constexpr uint32_t kAnyState = ~0u;
constexpr uint32_t kNotAuthenticated = Bit(IMAP_STEP_NOT_AUTHENTICATED);
constexpr uint32_t kAuthenticated = Bit(IMAP_STEP_AUTHENTICATED);
constexpr uint32_t kSelected = Bit(IMAP_STEP_SELECTED);

// AUTHENTICATE LOGIN: the steps and the two prompts ("Username:", "Password:" in Base64);
// AUTHENTICATE PLAIN: one step after an empty prompt.
constexpr int32_t AUTH_WAIT_NAME = 1;
constexpr int32_t AUTH_WAIT_PASSWORD = 2;
constexpr int32_t AUTH_WAIT_PLAIN = 3;
constexpr char kPlainPrompt[] = "+ \r\n";
constexpr char kNamePrompt[] = "+ VXNlcm5hbWU6\r\n";
constexpr char kPasswordPrompt[] = "+ UGFzc3dvcmQ6\r\n";
constexpr char kLiteralPrompt[] = "+ Ready for literal data\r\n";

// One interpreted command: the session, its tag, the command as written and what follows it.
struct Call {
  CGI &c;
  POP3DATA *pd;
  const char *tag;
  const char *command;
  char *rest;
  fd_set *writefd;
};

void LogCount3(const Call &k, const char *format) {
  WriteLog(LOGFNo, k.c.logtracetag, format, k.pd->ip, k.pd->ID, k.pd->TransferredCount, k.pd->TransferringCount,
           k.pd->MaxFiles);
}

// Count and recent count of one folder view of the maildrop.
void FolderCounts(const CGI &c, const POP3DATA *pd, int32_t folder, int32_t *count, int32_t *recent) {
  const std::vector<int32_t> view = ImapFolderView(c, pd, folder);
  *count = static_cast<int32_t>(view.size());
  *recent = 0;
  for (int32_t n : view) {
    *recent += ImapRecent(pd->pop3list[n - 1].Directory, folder);
  }
}

// The UIDs of the account's mails, read and kept up to date under the user lock the login holds,
// before the maildrop is built from the same mailbox index.
ImapUidMap UpdateUids(CGI &c, POP3DATA *pd) {
  ImapUidMap map;
  if (!ImapUpdateUidFile(pd->ID, c.userdata.section800, c.userdata.section800head.AtomNum,
                         static_cast<uint32_t>(time(nullptr)), &map)) {
    WriteLog(LOGFNo, c.logtracetag, "IMAP(%s): UID file not written. (ID:%s)\n", pd->ip, pd->ID);
  }
  return map;
}

// ---- login ----

// A name and a password from LOGIN or AUTHENTICATE LOGIN: resolution, the POP3 login checks, the
// password, the work after login. Replies; the state is 2 after a login, else 1.
int Login(const Call &k, const char *name, const char *password) {
  CGI &c = k.c;
  POP3DATA *pd = k.pd;
  if (password == nullptr) {
    pd->step = IMAP_STEP_NOT_AUTHENTICATED;
    return ImapReply(pd, "%s BAD Password is must exist\r\n", k.tag);
  }
  // In the address's slow-down, or for an unknown name, the answer is a wrong password's.
  if (LoginSlowedDown(pd->ip)) {
    WriteLog(LOGFNo, c.logtracetag, "IMAP(%s): Login refused in the slow-down of the address.\n", pd->ip);
    pd->step = IMAP_STEP_NOT_AUTHENTICATED;
    return ImapReply(pd, "%s BAD invalid password\r\n", k.tag);
  }
  LoginAttempt attempt(pd->ip);
  if (!ResolveMailboxName(c, name, pd->ID, sizeof pd->ID)) {
    WriteLog(LOGFNo, c.logtracetag, "IMAP(%s): Invalid username error. (ID:%s)\n", pd->ip, name);
    PauseAfterFailedLogin(pd->ip);
    pd->step = IMAP_STEP_NOT_AUTHENTICATED;
    return ImapReply(pd, "%s BAD invalid password\r\n", k.tag);
  }
  const char *refusal = MailboxLoginRefusal(c, pd->ID);
  if (refusal != nullptr) {
    pd->step = IMAP_STEP_NOT_AUTHENTICATED;
    return ImapReply(pd, "%s BAD %s\r\n", k.tag, refusal);
  }
  if (MailboxPassword(c) != password) {
    c.Pop3ReleaseUserLock(pd->ID);
    WriteLog(LOGFNo, c.logtracetag, "IMAP(%s): Invalid password error. (ID:%s)\n", pd->ip, pd->ID);
    PauseAfterFailedLogin(pd->ip);
    pd->step = IMAP_STEP_NOT_AUTHENTICATED;
    return ImapReply(pd, "%s BAD invalid password\r\n", k.tag);
  }
  MakeTempAcc(pd->ID, ACC_LOGIN_COPY);
  pd->Folder = IMAP_FOLDER_NONE;
  const ImapUidMap uids = UpdateUids(c, pd);
  if (!c.MaildropAfterLogin(pd, kImapMaildropRules)) {
    pd->step = IMAP_STEP_NOT_AUTHENTICATED;
    return ImapReply(pd, "%s BAD unable to read user data\r\n", k.tag);
  }
  c.imapuids = ImapUidsOf(uids, pd->pop3list, pd->MaxFiles);
  c.imapuidvalidity = uids.validity;
  c.imapuidnext = uids.next;
  pd->step = IMAP_STEP_AUTHENTICATED;
  return ImapReply(pd, "%s OK LOGIN completed\r\n", k.tag);
}

// The name and the password are astrings: atoms, quoted strings or literals.
int ActLogin(Call &k) {
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): USER (method:PLAIN)\n", k.pd->ip);
  if (k.rest == nullptr || k.rest[0] == '\0') {
    return ImapReply(k.pd, "%s BAD ID is must exist\r\n", k.tag);
  }
  std::string name;
  std::string password;
  if (!ImapNextAString(&k.rest, &name)) {
    return ImapReply(k.pd, "%s BAD sorry, I can not read this name\r\n", k.tag);
  }
  if (k.rest == nullptr) {
    return Login(k, name.c_str(), nullptr);
  }
  if (!ImapNextAString(&k.rest, &password)) {
    return ImapReply(k.pd, "%s BAD sorry, I can not read this password\r\n", k.tag);
  }
  return Login(k, name.c_str(), password.c_str());
}

// Base64 text decoded; its bytes may hold NULs.
std::string DecodedBase64(const char *text) {
  std::string buf(text);
  buf += '\0';
  const int32_t n = convBase64(&buf[0]);
  return buf.substr(0, static_cast<size_t>(n > 0 ? n : 0));
}

// The answer of AUTHENTICATE PLAIN: "authzid NUL authcid NUL password" in Base64. The password
// is taken whole, blanks and all; the user may only act as itself.
int PlainAnswer(Call &k, const char *answer) {
  k.pd->authstep = 0;
  std::string authz;
  std::string authc;
  std::string password;
  if (!ImapSplitPlain(DecodedBase64(answer), &authz, &authc, &password)) {
    return ImapReply(k.pd, "%s BAD malformed AUTHENTICATE answer\r\n", k.tag);
  }
  if (!ImapPlainIdentityAllowed(authz, authc)) {
    WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): Authorization identity refused. (ID:%.63s as:%.63s)\n", k.pd->ip,
             authc.c_str(), authz.c_str());
    return ImapReply(k.pd, "%s NO not authorized to act as another user\r\n", k.tag);
  }
  return Login(k, authc.c_str(), password.c_str());
}

int ActAuthenticate(Call &k) {
  char *method = ImapNextArg(&k.rest);
  if (method == nullptr) {
    return ImapReply(k.pd, "%s BAD Auth-Method is must exist\r\n", k.tag);
  }
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): AUTHENTICATE (method:%.63s)\n", k.pd->ip, method);
  if (strcasecmp(method, "PLAIN") == 0) {
    // An initial response on the command line (SASL-IR) is taken as the answer to the prompt.
    char *initial = ImapNextArg(&k.rest);
    if (initial != nullptr) {
      return PlainAnswer(k, std::strcmp(initial, "=") == 0 ? "" : initial);
    }
    k.c.imapauthtag = k.tag;
    k.pd->authstep = AUTH_WAIT_PLAIN;
    return Pop3SendAll(k.pd->socket, kPlainPrompt, sizeof kPlainPrompt - 1);
  }
  if (strcasecmp(method, "LOGIN") != 0) {
    WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): Unsupported auth error. (method:%.63s)\n", k.pd->ip, method);
    return ImapReply(k.pd, "%s NO this mechanism is not supported\r\n", k.tag);
  }
  k.c.imapauthtag = k.tag;
  k.c.imapauthname.clear();
  k.pd->authstep = AUTH_WAIT_NAME;
  return Pop3SendAll(k.pd->socket, kNamePrompt, sizeof kNamePrompt - 1);
}

// One answer line of a running AUTHENTICATE LOGIN or PLAIN.
int AuthenticateAnswer(CGI &c, POP3DATA *pd, const char *line, fd_set *writefd) {
  const std::string tag = c.imapauthtag;
  Call k{c, pd, tag.c_str(), "AUTHENTICATE", nullptr, writefd};
  if (std::strcmp(line, "*") == 0) {
    pd->authstep = 0;
    return ImapReply(pd, "%s BAD AUTHENTICATE cancelled\r\n", k.tag);
  }
  if (pd->authstep == AUTH_WAIT_PLAIN) {
    return PlainAnswer(k, line);
  }
  std::string decoded = DecodedBase64(line);
  decoded = decoded.substr(0, std::min(decoded.find('\0'), IMAP_AUTH_TEXT_MAX));
  if (pd->authstep == AUTH_WAIT_NAME) {
    c.imapauthname = decoded;
    pd->authstep = AUTH_WAIT_PASSWORD;
    return Pop3SendAll(pd->socket, kPasswordPrompt, sizeof kPasswordPrompt - 1);
  }
  pd->authstep = 0;
  const std::string name = c.imapauthname;
  c.imapauthname.clear();
  return Login(k, name.c_str(), decoded.c_str());
}

// ---- the IMAP verbs ----

int ActCapability(Call &k) {
  if (k.pd->isMobile == 0) {
    k.pd->isMobile = 1;
    WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): Treat as mobile.\n", k.pd->ip);
  }
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): CAPABILITY (method:%.63s)\n", k.pd->ip, k.command);
  return ImapReply(k.pd, "* CAPABILITY IMAP4rev1 AUTH=LOGIN AUTH=PLAIN\r\n%s OK CAPABILITY completed\r\n", k.tag);
}

int ActList(Call &k) {
  if (ImapNextArg(&k.rest) == nullptr) {
    return ImapReply(k.pd, "%s BAD Foldername is must exist\r\n", k.tag);
  }
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): LIST (ID:%s)\n", k.pd->ip, k.pd->ID);
  int32_t count = 0;
  int32_t unread = 0;
  FolderCounts(k.c, k.pd, IMAP_FOLDER_INBOX, &count, &unread);
  return ImapReply(k.pd, "* LIST (%s) \"/\" Inbox\r\n* LIST () \"/\" Outbox\r\n%s OK LIST completed\r\n",
                   unread > 0 ? "\\Marked" : "", k.tag);
}

int ActLsub(Call &k) {
  if (ImapNextArg(&k.rest) == nullptr) {
    return ImapReply(k.pd, "%s BAD Foldername is must exist\r\n", k.tag);
  }
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): LSUB (ID:%s)\n", k.pd->ip, k.pd->ID);
  return ImapReply(k.pd, "%s OK LSUB completed\r\n", k.tag);
}

// The folder argument of STATUS, SELECT and EXAMINE, an astring as LOGIN reads its arguments: its
// number, or 0 after the refusal.
int32_t FolderArgument(Call &k, std::string *name) {
  if (k.rest == nullptr || k.rest[0] == '\0') {
    (void)ImapReply(k.pd, "%s BAD Foldername is must exist\r\n", k.tag);
    return IMAP_FOLDER_NONE;
  }
  const int32_t folder = ImapNextAString(&k.rest, name) ? ImapFolderByName(name->c_str()) : IMAP_FOLDER_NONE;
  if (folder == IMAP_FOLDER_NONE) {
    WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): Invalid foldername error. (ID:%s Folder:%.63s)\n", k.pd->ip,
             k.pd->ID, name->c_str());
    (void)ImapReply(k.pd, "%s BAD sorry, I do not know this folder\r\n", k.tag);
  }
  return folder;
}

int ActStatus(Call &k) {
  std::string name;
  const int32_t folder = FolderArgument(k, &name);
  if (folder == IMAP_FOLDER_NONE) {
    return 1;
  }
  std::vector<int32_t> items;
  if (!ImapParseStatusItems(k.rest, &items)) {
    return ImapReply(k.pd, "%s BAD sorry, I can not process these items\r\n", k.tag);
  }
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): STATUS (ID:%s Folder:%s)\n", k.pd->ip, k.pd->ID, name.c_str());
  int32_t count = 0;
  int32_t recent = 0;
  FolderCounts(k.c, k.pd, folder, &count, &recent);
  // Every mail is \Seen: flags never change here.
  const uint32_t values[] = {static_cast<uint32_t>(count), static_cast<uint32_t>(recent), k.c.imapuidnext,
                             k.c.imapuidvalidity, 0};
  std::string list;
  for (int32_t item : items) {
    list += (list.empty() ? "" : " ") + std::string(kImapStatusNames[item]) + " " + std::to_string(values[item]);
  }
  return ImapReply(k.pd, "* STATUS %s (%s)\r\n%s OK STATUS completed\r\n", name.c_str(), list.c_str(), k.tag);
}

int SelectOrExamine(Call &k, int readOnly) {
  // A SELECT that fails leaves no folder selected, the one before included.
  k.pd->Folder = IMAP_FOLDER_NONE;
  k.pd->step = IMAP_STEP_AUTHENTICATED;
  std::string name;
  const int32_t folder = FolderArgument(k, &name);
  if (folder == IMAP_FOLDER_NONE) {
    return 1;
  }
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): %s (ID:%s Folder:%s)\n", k.pd->ip, readOnly ? "EXAMINE" : "SELECT",
           k.pd->ID, name.c_str());
  int32_t count = 0;
  int32_t recent = 0;
  FolderCounts(k.c, k.pd, folder, &count, &recent);
  k.pd->Folder = folder;
  k.pd->step = IMAP_STEP_SELECTED;
  // Nothing here changes flags or mails: both commands open the folder read-only.
  return ImapReply(k.pd,
                   "* %d EXISTS\r\n* %d RECENT\r\n* OK [UIDVALIDITY %u] UIDs valid\r\n* OK [UIDNEXT %u] Predicted next UID\r\n"
                   "* FLAGS (\\Seen \\Answered \\Flagged \\Deleted)\r\n* OK [PERMANENTFLAGS ()] No permanent flags\r\n"
                   "%s OK [READ-ONLY] %s completed\r\n",
                   count, recent, k.c.imapuidvalidity, k.c.imapuidnext, k.tag, readOnly ? "EXAMINE" : "SELECT");
}
int ActSelect(Call &k) { return SelectOrExamine(k, 0); }
int ActExamine(Call &k) { return SelectOrExamine(k, 1); }

int SearchCore(Call &k) {
  const char *pattern = ImapNextArg(&k.rest);
  if (pattern == nullptr) {
    LogCount3(k, "IMAP(%s): Mail search error by invalid pattern. (ID:%s count:%d/%d/%d)\n");
    return ImapReply(k.pd, "%s BAD Pattern is must exist\r\n", k.tag);
  }
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): SEARCH (ID:%s Pattern:%.63s)\n", k.pd->ip, k.pd->ID, pattern);
  return ImapReply(k.pd, "* SEARCH\r\n%s OK SEARCH completed\r\n", k.tag);
}
int ActSearch(Call &k) { return SearchCore(k); }
// STORE of the selected folder (uid 1: by UID). Flags never change, and every mail carries \Seen:
// asking to add \Seen (what fetchmail does after each mail it keeps) changes nothing and is
// answered as done; any other change is refused.
int StoreCore(Call &k, int uid) {
  char *set = ImapNextArg(&k.rest);
  char *item = ImapNextArg(&k.rest);
  const std::string flags = k.rest != nullptr ? k.rest : "";
  const bool silent = item != nullptr && strcasecmp(item, "+FLAGS.SILENT") == 0;
  const bool adds = item != nullptr && (silent || strcasecmp(item, "+FLAGS") == 0);
  if (set == nullptr || !adds || (strcasecmp(flags.c_str(), "(\\Seen)") != 0 && strcasecmp(flags.c_str(), "\\Seen") != 0)) {
    WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): STORE refused. (ID:%s)\n", k.pd->ip, k.pd->ID);
    return ImapReply(k.pd, "%s NO flags never change here\r\n", k.tag);
  }
  const std::vector<int32_t> view = ImapFolderView(k.c, k.pd, k.pd->Folder);
  std::vector<ImapSetRange> ranges;
  const int64_t star = uid ? (view.empty() ? 0 : k.c.imapuids[static_cast<size_t>(view.back() - 1)])
                           : static_cast<int64_t>(view.size());
  if (!ImapParseSequenceSet(set, star, &ranges)) {
    return ImapReply(k.pd, "%s BAD sorry, I can not process this index\r\n", k.tag);
  }
  std::string out;
  for (size_t s = 0; s < view.size() && !silent; s++) {
    const uint32_t u = k.c.imapuids[static_cast<size_t>(view[s] - 1)];
    if (ImapInSet(ranges, uid ? static_cast<int64_t>(u) : static_cast<int64_t>(s + 1))) {
      out += "* " + std::to_string(s + 1) + " FETCH (" + (uid ? "UID " + std::to_string(u) + " " : "") +
             "FLAGS (\\Seen))\r\n";
    }
  }
  return ImapReply(k.pd, "%s%s OK STORE completed, nothing changed\r\n", out.c_str(), k.tag);
}
int ActStore(Call &k) { return StoreCore(k, 0); }
// The folders open read-only and nothing is ever expunged here: a refusal (NO), which clients
// take as the one command's failure and go on.
int ActExpunge(Call &k) {
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): EXPUNGE refused. (ID:%s)\n", k.pd->ip, k.pd->ID);
  return ImapReply(k.pd, "%s NO the folder is read-only, nothing is expunged\r\n", k.tag);
}
// A checkpoint: every change this server makes is in the store before its reply.
int ActCheck(Call &k) {
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): CHECK (ID:%s)\n", k.pd->ip, k.pd->ID);
  return ImapReply(k.pd, "%s OK CHECK completed\r\n", k.tag);
}
int ActFetch(Call &k) { return ImapFetch(k.c, k.pd, k.tag, k.rest, 0); }

int ActClose(Call &k) {
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): CLOSE (ID:%s)\n", k.pd->ip, k.pd->ID);
  k.pd->Folder = IMAP_FOLDER_NONE;
  k.pd->step = IMAP_STEP_AUTHENTICATED;
  return ImapReply(k.pd, "%s OK CLOSE completed\r\n", k.tag);
}

int ActNoop(Call &k) {
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): NOOP (ID:%s)\n", k.pd->ip, k.pd->ID);
  return ImapReply(k.pd, "%s OK NOOP completed\r\n", k.tag);
}

int ActLogout(Call &k) {
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): LOGOUT (ID:%s)\n", k.pd->ip, k.pd->ID);
  // Answered after the end-of-session work, once the deletions are in the store.
  const int n = std::snprintf(k.pd->farewell, sizeof k.pd->farewell,
                              "* BYE IMAP4rev1 Server logging out\r\n%s OK LOGOUT completed\r\n", k.tag);
  if (n < 0 || static_cast<size_t>(n) >= sizeof k.pd->farewell) {
    k.pd->farewell[0] = '\0';
  }
  k.pd->step = POP3_STEP_ENDED;
  return 0;
}

int ActUid(Call &k) {
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): UID (ID:%s)\n", k.pd->ip, k.pd->ID);
  char *sub = k.rest;
  if (sub == nullptr || sub[0] == '\0') {
    return ImapReply(k.pd, "%s BAD Command is must exist\r\n", k.tag);
  }
  k.rest = NextToken(sub);
  k.command = sub;
  if (strcasecmp(sub, "FETCH") == 0) {
    return ImapFetch(k.c, k.pd, k.tag, k.rest, 1);
  }
  if (strcasecmp(sub, "SEARCH") == 0) {
    return SearchCore(k);
  }
  if (strcasecmp(sub, "STORE") == 0) {
    return StoreCore(k, 1);
  }
  if (strcasecmp(sub, "CLOSE") == 0) {
    return ActClose(k);
  }
  if (strcasecmp(sub, "EXPUNGE") == 0) {
    return ActExpunge(k);
  }
  if (strcasecmp(sub, "NOOP") == 0) {
    return ActNoop(k);
  }
  if (strcasecmp(sub, "LOGOUT") == 0) {
    return ActLogout(k);
  }
  return ImapReply(k.pd, "%s BAD not supported\r\n", k.tag);
}

// ---- the POP3 verbs after a tag ----

int ActPopList(Call &k) { return Pop3ListOrUidl(k.c, k.pd, k.rest, 0); }
int ActPopUidl(Call &k) { return Pop3ListOrUidl(k.c, k.pd, k.rest, 1); }
int ActPopRetr(Call &k) { return Pop3Retr(k.c, k.pd, k.rest, k.writefd, 1); }
int ActPopTop(Call &k) { return Pop3Top(k.c, k.pd, k.rest, k.writefd, 1); }
int ActPopDele(Call &k) { return Pop3Dele(k.c, k.pd, k.rest); }

// ---- refusals outside a verb's states ----

void RefuseLogin(Call &k) { (void)ImapReply(k.pd, "%s BAD LOGIN must use Nonauthenticated state\r\n", k.tag); }
void RefuseAuthenticate(Call &k) {
  (void)ImapReply(k.pd, "%s BAD AUTHENTICATE must use Nonauthenticated state\r\n", k.tag);
}
void RefuseList(Call &k) {
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): LIST (ID:%s)\n", k.pd->ip, k.pd->ID);
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): Folder list error by invalid state. (ID:%s count:%d)\n", k.pd->ip,
           k.pd->ID, k.pd->MaxFiles);
  (void)ImapReply(k.pd, "%s BAD LIST must use Authenticated state\r\n", k.tag);
}
void RefuseLsub(Call &k) {
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): LSUB (ID:%s)\n", k.pd->ip, k.pd->ID);
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): Folder listsub error by invalid state. (ID:%s count:%d)\n", k.pd->ip,
           k.pd->ID, k.pd->MaxFiles);
  (void)ImapReply(k.pd, "%s BAD LSUB must use Authenticated state\r\n", k.tag);
}
void RefuseStatus(Call &k) { (void)ImapReply(k.pd, "%s BAD STATUS must use Authenticated state\r\n", k.tag); }
void RefuseSelect(Call &k) {
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): SELECT (ID:%s)\n", k.pd->ip, k.pd->ID);
  LogCount3(k, "IMAP(%s): Folder select error by invalid state. (ID:%s count:%d/%d/%d)\n");
  (void)ImapReply(k.pd, "%s BAD SELECT must use Authenticated state\r\n", k.tag);
}
void RefuseExamine(Call &k) {
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): EXAMINE (ID:%s)\n", k.pd->ip, k.pd->ID);
  LogCount3(k, "IMAP(%s): Folder examine error by invalid state. (ID:%s count:%d/%d/%d)\n");
  (void)ImapReply(k.pd, "%s BAD EXAMINE must use Authenticated state\r\n", k.tag);
}
void RefuseUid(Call &k) {
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): UID (ID:%s)\n", k.pd->ip, k.pd->ID);
  LogCount3(k, "IMAP(%s): Mail uid error by invalid state. (ID:%s count:%d/%d/%d)\n");
  (void)ImapReply(k.pd, "%s BAD UID must use Selected state\r\n", k.tag);
}
void RefuseSearch(Call &k) {
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): SEARCH (ID:%s)\n", k.pd->ip, k.pd->ID);
  LogCount3(k, "IMAP(%s): Mail search error by invalid state. (ID:%s count:%d/%d/%d)\n");
  (void)ImapReply(k.pd, "%s BAD SEARCH must use Selected state\r\n", k.tag);
}
void RefuseFetch(Call &k) {
  WriteLog(LOGFNo, k.c.logtracetag, "IMAP(%s): FETCH (ID:%s)\n", k.pd->ip, k.pd->ID);
  LogCount3(k, "IMAP(%s): Mail fetch error by invalid state. (ID:%s count:%d/%d/%d)\n");
  (void)ImapReply(k.pd, "%s BAD FETCH must use Selected state\r\n", k.tag);
}
void RefuseStore(Call &k) { (void)ImapReply(k.pd, "%s BAD STORE must use Selected state\r\n", k.tag); }
void RefuseClose(Call &k) { (void)ImapReply(k.pd, "%s BAD CLOSE must use Selected state\r\n", k.tag); }
void RefuseExpunge(Call &k) { (void)ImapReply(k.pd, "%s BAD EXPUNGE must use Selected state\r\n", k.tag); }
void RefuseCheck(Call &k) { (void)ImapReply(k.pd, "%s BAD CHECK must use Selected state\r\n", k.tag); }
void RefusePopList(Call &k) { (void)Pop3Reply(k.pd, "-ERR LIST must use Authenticated state\r\n"); }
void RefusePopRetr(Call &k) { Pop3RefuseRetr(k.c, k.pd); }
void RefusePopTop(Call &k) { Pop3RefuseTop(k.c, k.pd); }
void RefusePopDele(Call &k) { Pop3RefuseDele(k.c, k.pd); }

struct ImapVerb {
  const char *name;
  uint32_t states;  // bits of the states the verb is accepted in
  void (*refuse)(Call &k);
  int (*act)(Call &k);
};

const ImapVerb kVerbs[] = {
    {"CAPABILITY", kAnyState, nullptr, ActCapability},
    {"LOGIN", kNotAuthenticated, RefuseLogin, ActLogin},
    {"AUTHENTICATE", kNotAuthenticated, RefuseAuthenticate, ActAuthenticate},
    {"LIST", kAuthenticated | kSelected, RefuseList, ActList},
    {"LSUB", kAuthenticated | kSelected, RefuseLsub, ActLsub},
    {"STATUS", kAuthenticated | kSelected, RefuseStatus, ActStatus},
    {"SELECT", kAuthenticated | kSelected, RefuseSelect, ActSelect},
    {"EXAMINE", kAuthenticated | kSelected, RefuseExamine, ActExamine},
    {"UID", kSelected, RefuseUid, ActUid},
    {"SEARCH", kSelected, RefuseSearch, ActSearch},
    {"FETCH", kSelected, RefuseFetch, ActFetch},
    {"STORE", kSelected, RefuseStore, ActStore},
    {"CLOSE", kSelected, RefuseClose, ActClose},
    {"EXPUNGE", kSelected, RefuseExpunge, ActExpunge},
    {"CHECK", kSelected, RefuseCheck, ActCheck},
    {"NOOP", kAnyState, nullptr, ActNoop},
    {"LOGOUT", kAnyState, nullptr, ActLogout},
    {"_LIST", kAuthenticated, RefusePopList, ActPopList},
    {"_UIDL", kAuthenticated, RefusePopList, ActPopUidl},
    {"RETR", kSelected, RefusePopRetr, ActPopRetr},
    {"TOP", kSelected, RefusePopTop, ActPopTop},
    {"DELE", kSelected, RefusePopDele, ActPopDele},
};

}  // namespace

// ---- reading commands (imap_io.h) ----

int ImapGatherLine(CGI &c, POP3DATA *pd, int *whole) {
  *whole = 0;
  if (pd->authstep != 0) {
    // An answer to AUTHENTICATE is one line of Base64, never a command.
    c.imapcommand = pd->s;
    *whole = 1;
    return 1;
  }
  int32_t literal = 0;
  switch (ImapAddLine(&c.imapcommand, pd->s, &literal)) {
    case IMAP_COMMAND_WHOLE:
      *whole = 1;
      return 1;
    case IMAP_COMMAND_LITERAL:
      pd->literal = literal;
      return Pop3SendAll(pd->socket, kLiteralPrompt, sizeof kLiteralPrompt - 1);
    default: {
      // The client sends no literal it was not asked for: the command ends here.
      const std::string tag = ImapTagOf(c.imapcommand.data(), c.imapcommand.size());
      c.imapcommand.clear();
      WriteLog(LOGFNo, c.logtracetag, "IMAP(%s): Command too long.\n", pd->ip);
      return ImapReply(pd, "%s BAD command is too long\r\n", tag.c_str());
    }
  }
}

void ImapTakeLiteral(CGI &c, POP3DATA *pd) {
  const int32_t take = std::min(pd->literal, pd->s_wp - pd->s_rp);
  if (take > 0) {
    c.imapcommand.append(pd->s + pd->s_rp, static_cast<size_t>(take));
    pd->s_rp += take;
    pd->literal -= take;
  }
  if (pd->s_rp >= pd->s_wp) {
    pd->s_rp = pd->s_wp = 0;
  }
}

int ImapRefuseLongLine(CGI &c, POP3DATA *pd) {
  std::string tag;
  if (pd->authstep != 0) {
    tag = c.imapauthtag;
    pd->authstep = 0;
  } else if (!c.imapcommand.empty()) {
    tag = ImapTagOf(c.imapcommand.data(), c.imapcommand.size());
  } else {
    tag = ImapTagOf(pd->s, static_cast<size_t>(std::max(pd->s_wp, 0)));
  }
  c.imapcommand.clear();
  return ImapReply(pd, "%s BAD line is too long\r\n", tag.c_str());
}

// ---- connection, session loop, input ----

void RealIMAPCore() {
  CGI *c = NewMailSessionObject();
  c->logtracetag = logtracecount;
  POP3DATA *pd = new POP3DATA();
  c->sock = client_sock;
  pd->socket = client_sock;
  (void)safestrlcpy(pd->ip, client_address);  // a dotted IPv4 address always fits
  client_sock = -1;
  if (IsDeny(pd->ip)) {
    (void)ImapReply(pd, "BAD IP %s is blocked\r\n", pd->ip);
    SOCK_Disconnect(&c->sock);
    WriteLog(LOGFNo, c->logtracetag, "IMAP(%s:%d): Denied IP is refused.\n", pd->ip, IMAPPORT);
    delete pd;
    EndMailSessionObject(c);
    return;
  }
  pd->step = IMAP_STEP_NOT_AUTHENTICATED;
  pd->isImap = 1;
  pd->lasttime = static_cast<int32_t>(time(nullptr));
  pd->Folder = IMAP_FOLDER_NONE;
  WriteLog(LOGFNo, c->logtracetag, "IMAP(%s): Connect from foreign client.\n", pd->ip);
  fd_set readfd;
  fd_set writefd;
  FD_ZERO(&readfd);
  FD_ZERO(&writefd);
  FD_SET(pd->socket, &readfd);
  c->RealIMAPConnect(pd, &readfd, &writefd);
  FD_ZERO(&readfd);
  FD_ZERO(&writefd);
  SOCK_Disconnect(&c->sock);
  WriteLog(LOGFNo, c->logtracetag, "IMAP(%s): Disconnect with foreign client.\n", pd->ip);
  if (pd->realfp != nullptr) {
    safefclose(pd->realfp);
    pd->realfp = nullptr;
  }
  delete pd;
  EndMailSessionObject(c);
}

void CGI::RealIMAPConnect(POP3DATA *pd, fd_set *readfd, fd_set *writefd) {
  if (ReadHostData() != 1) {
    (void)ImapReply(pd, "BAD Virtual email file is locked\r\n");
    return;
  }
  gtime = static_cast<int32_t>(time(nullptr));
  (void)ImapReply(pd, "* OK Hello. %s %s %s IMAP4rev1 %s\r\n", rootsession.DOMAINNAME, SZAPPNAME, KELVVERSIONSTR,
                  ADDONSTRING);
  RunMaildropSession(pd, readfd, writefd, &CGI::RealIMAPData, &CGI::RealIMAPWrite, &CGI::IMAPPostWork);
}

long CGI::RealIMAPData(POP3DATA *pd, fd_set *readfd, fd_set *writefd) {
  (void)readfd;
  return RealProcessImapData(pd, writefd);
}

long CGI::RealProcessImapData(POP3DATA *pd, fd_set *writefd) {
  return ReadMaildropLines(pd, writefd, &CGI::RealProcessImapDataCore);
}

long CGI::RealProcessImapDataCore(POP3DATA *pd, fd_set *writefd) {
  if (pd->step == POP3_STEP_RETR) {
    // A command line breaks a running RETR off: no terminator, the mail does not count as sent.
    Pop3EndTransfer(pd, writefd);
  }
  // The gathered command, lines and literals; the next one starts empty.
  std::string command;
  command.swap(imapcommand);
  if (pd->authstep != 0) {
    return AuthenticateAnswer(*this, pd, command.c_str(), writefd);
  }
  ImapCommandLine line{};
  ImapSplitLine(&command[0], &line);
  Call k{*this, pd, line.tag, line.command, line.rest, writefd};
  if (line.command[0] == '\0') {
    return ImapReply(pd, "%s BAD not supported\r\n", line.tag);
  }
  for (const ImapVerb &v : kVerbs) {
    if (strcasecmp(line.command, v.name) != 0) {
      continue;
    }
    if ((v.states & Bit(pd->step)) == 0) {
      v.refuse(k);
      return 1;
    }
    return v.act(k);
  }
  WriteLog(LOGFNo, logtracetag, "IMAP(%s): Unsupported command error. (cmd:%.63s)\n", pd->ip, line.command);
  return ImapReply(pd, "%s BAD not supported\r\n", line.tag);
}

long CGI::RealIMAPWrite(POP3DATA *pd, fd_set *readfd, fd_set *writefd) {
  (void)readfd;
  const int32_t step = pd->step;
  long ok = 0;
  if (step == POP3_STEP_RETR) {
    ok = RealWriteIMAPDataByFETCH(pd, writefd);
  } else if (step == POP3_STEP_TOP) {
    ok = RealWritePOP3DataByTOP(pd, writefd);
  }
  if (ok) {
    return 1;
  }
  if (pd->realfp != nullptr) {
    safefclose(pd->realfp);
    pd->realfp = nullptr;
  }
  if (step == POP3_STEP_RETR) {
    WriteLog(LOGFNo, logtracetag, "IMAP(%s): FETCH processing error. (ID:%s)\n", pd->ip, pd->ID);
  } else if (step == POP3_STEP_TOP) {
    WriteLog(LOGFNo, logtracetag, "POP3(%s): TOP processing error. (ID:%s)\n", pd->ip, pd->ID);
  } else {
    WriteLog(LOGFNo, logtracetag, "IMAP(%s): Invalid step. (ID:%s step:%d)\n", pd->ip, pd->ID, step);
  }
  pd->step = POP3_STEP_ENDED;
  return 0;
}

long CGI::IMAPPostWork(POP3DATA *pd) { return MaildropPostWork(pd, kImapMaildropRules); }
