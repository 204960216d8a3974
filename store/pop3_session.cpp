// The POP3 engine of a connection child: admission, greeting, the session loop and the command
// interpreter (a verb table), with the logins USER/PASS and APOP. The maildrop and the work at
// login and at the end of the session are in pop3_maildrop.cpp, the streaming of RETR and TOP in
// pop3_transfer.cpp. Every log line goes to LOGFNo with the session's trace number; passwords and
// digests are never logged. A handler gives 0 only when the session must end.
#include "pop3_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
#include "log.h"
#include "login_delay.h"
#include "password.h"
#include "path_check.h"
#include "pop3_io.h"
#include "pop3_maildrop.h"
#include "session_object.h"
#include "pop3_verbs.h"
#include "pop3data.h"
#include "process.h"
#include "rootsession.h"
#include "sockets.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// A state number becomes one bit of a mask, so a verb's accepted states can be tested with a
// single AND. The step must lie in 0..31, since a larger shift of a 32-bit value is undefined.
constexpr uint32_t Bit(int32_t step) { return 1u << step; }
// All 32 bits are set, so the state test in RealProcessPop3DataCore cannot fail for such a verb.
// That is why NOOP and QUIT can leave their refuse handler null.
constexpr uint32_t kAnyState = ~0u;
constexpr uint32_t kAuthorization = Bit(POP3_STEP_AUTHORIZATION);
constexpr uint32_t kUserNamed = Bit(POP3_STEP_USER);
constexpr uint32_t kTransaction = Bit(POP3_STEP_TRANSACTION);

// The message number of an argument: 0 when there is none (the caller tells the two apart).
// A message number or line count from the client: 1 to 10 digits within 32 bits, else -1 (no
// wrap: "4294967297" is no number, never message 1).
int32_t NumberOf(const char *arg) {
  // A missing argument gives the same -1 as a malformed one. Callers that answer the two
  // differently test HasToken first.
  if (arg == nullptr || *arg == '\0') {
    return -1;
  }
  int64_t v = 0;
  int digits = 0;
  for (const char *p = arg; *p != '\0'; ++p) {
    // The digit limit is checked before the multiplication, so v never exceeds 9999999999 and
    // cannot overflow 64 bits. Leading zeros count as digits: "0000000001" is 1, while the same
    // number with one more zero is refused. A sign or a blank is refused too.
    if (*p < '0' || *p > '9' || ++digits > 10) {
      return -1;
    }
    v = v * 10 + (*p - '0');
  }
  // Ten digits can still exceed 32 bits: "2147483647" is accepted and "2147483648" gives -1.
  return v > INT32_MAX ? -1 : static_cast<int32_t>(v);
}

// Null and empty count alike as no argument, so the verbs can test the result of NextArg without a
// null check of their own.
bool HasToken(const char *arg) { return arg != nullptr && arg[0] != '\0'; }

// Ends the argument `arg` in place and gives the next one (null when none follows).
char *NextArg(char *arg) { return arg != nullptr ? NextToken(arg) : nullptr; }

// The format must take exactly two strings and then three integers, in this order: address,
// account, transferred, transferring, maildrop size. It is handed on as a variable, so a mismatch
// may pass the compiler unnoticed.
void LogCount3(CGI &c, POP3DATA *pd, const char *format) {
  WriteLog(LOGFNo, c.logtracetag, format, pd->ip, pd->ID, pd->TransferredCount, pd->TransferringCount, pd->MaxFiles);
}

// ---- name resolution and login ----

void RefuseLogin(CGI &c, POP3DATA *pd, const char *reply, int release);

// Resolves the name of USER or APOP into pd->ID (empty for an unknown name); replies and gives 0
// for a missing name.
int ResolveUserName(CGI &c, POP3DATA *pd, char *name) {
  if (!HasToken(name)) {
    Pop3Reply(pd, "-ERR ID is must exist\r\n");
    return 0;
  }
  // The name as typed, including a leading '#', is kept for the log, because name moves past the
  // mark below.
  const char *given = name;
  // A leading '#' asks for a mobile session and is no part of the account name: "#bob" sets
  // isMobile and looks up "bob".
  if (name[0] == '#') {
    name++;
    pd->isMobile = 1;
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): Treat as mobile.\n", pd->ip);
  }
  if (!ResolveMailboxName(c, name, pd->ID, sizeof pd->ID)) {
    // An unknown name goes on like a known one and fails where a wrong password fails.
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): Invalid username error. (ID:%s)\n", pd->ip, given);
    // The empty ID is the mark of an unknown name that PassesGuessingRules tests later. The result
    // is still 1, so the reply to USER does not reveal whether the account exists.
    pd->ID[0] = '\0';
  }
  return 1;
}

// The refusals every login meets before its secret is compared: the address's slow-down and an
// unknown name, both answered as a wrong password. 1 when the login may go on.
int PassesGuessingRules(CGI &c, POP3DATA *pd) {
  // Both refusals here come before LoginChecks, so no user lock is held yet and RefuseLogin is
  // called with release 0.
  if (LoginSlowedDown(pd->ip)) {
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): Login refused in the slow-down of the address. (ID:%s)\n", pd->ip,
             pd->ID);
    RefuseLogin(c, pd, "-ERR invalid password\r\n", 0);
    return 0;
  }
  if (pd->ID[0] == '\0') {
    // An unknown name goes through the same pause as a wrong password, so neither the reply text
    // nor a missing delay tells the two apart.
    PauseAfterFailedLogin(pd->ip);
    RefuseLogin(c, pd, "-ERR invalid password\r\n", 0);
    return 0;
  }
  return 1;
}

// A refused login: the lock released when held, the reply, state 1.
void RefuseLogin(CGI &c, POP3DATA *pd, const char *reply, int release) {
  // Pass a nonzero release only while this session holds the lock on pd->ID. Callers that gave the
  // lock back themselves, or never took it, pass 0.
  if (release) {
    c.Pop3ReleaseUserLock(pd->ID);
  }
  // The reply goes through "%s" so that its text is never read as a format.
  Pop3Reply(pd, "%s", reply);
  pd->step = POP3_STEP_AUTHORIZATION;
}

// The checks every login makes before its secret is compared, with the POP3 replies. 1 passed
// (lock held, data loaded); else replied, state 1.
int LoginChecks(CGI &c, POP3DATA *pd) {
  // A null refusal means the user lock is now held and the account data is loaded in c.userdata.
  // From there each failing path has to give the lock back. After a refusal there is nothing to
  // release, because MailboxLoginRefusal has done it where it was needed.
  const char *refusal = MailboxLoginRefusal(c, pd->ID);
  if (refusal != nullptr) {
    Pop3Reply(pd, "-ERR %s\r\n", refusal);
    pd->step = POP3_STEP_AUTHORIZATION;
    return 0;
  }
  return 1;
}

// A login whose secret matched: the login copy, the work after login, the reply.
void CompleteLogin(CGI &c, POP3DATA *pd) {
  // Reached only with the user lock held and the account data loaded, after the secret has
  // matched. The positive reply waits for MaildropAfterLogin, because the message numbers the
  // client may use from then on come from the maildrop it builds.
  MakeTempAcc(pd->ID, ACC_LOGIN_COPY);
  if (!c.MaildropAfterLogin(pd, kPop3MaildropRules)) {
    Pop3Reply(pd, "-ERR unable to read user data\r\n");
    // Without a maildrop the session goes back to the start of the login, and the client may try
    // again on the same connection.
    pd->step = POP3_STEP_AUTHORIZATION;
    return;
  }
  Pop3Reply(pd, "+OK maildrop locked and ready\r\n");
  pd->step = POP3_STEP_TRANSACTION;
}

// ---- the verbs ----

using Act = int (*)(CGI &c, POP3DATA *pd, char *args, fd_set *writefd);
using Refuse = void (*)(CGI &c, POP3DATA *pd);

// Cutting after the first argument makes "USER bob extra" name just "bob". With a missing name the
// state stays as it was; with a name, known or not, the session moves on to await PASS.
int ActUser(CGI &c, POP3DATA *pd, char *args, fd_set *) {
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): USER (method:PLAIN)\n", pd->ip);
  (void)NextArg(args);
  if (ResolveUserName(c, pd, args)) {
    Pop3Reply(pd, "+OK please give me password\r\n");
    pd->step = POP3_STEP_USER;
  }
  return 1;
}

// args is the rest of the line (RFC 1939): a password may hold blanks and any other mark.
int ActPass(CGI &c, POP3DATA *pd, char *args, fd_set *) {
  // An empty password is answered without a state change, so the client may send PASS again
  // without repeating USER. A wrong password, in contrast, returns the session to the state before
  // USER.
  if (!HasToken(args)) {
    Pop3Reply(pd, "-ERR Password is must exist\r\n");
    return 1;
  }
  // The order matters: the guessing rules come first and need no lock, then LoginChecks takes the
  // lock and loads the data, and only then is there a stored password to compare with.
  if (!PassesGuessingRules(c, pd)) {
    return 1;
  }
  LoginAttempt attempt(pd->ip);
  if (!LoginChecks(c, pd)) {
    return 1;
  }
  // The comparison is exact, with case and blanks counting, because args is the untouched rest of
  // the line.
  if (MailboxPassword(c) != args) {
    // The lock is released before the pause, so a failed guess does not keep the account's real
    // owner or a delivery waiting for its length. RefuseLogin therefore gets 0 and does not
    // release a second time.
    c.Pop3ReleaseUserLock(pd->ID);
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): Invalid password error. (ID:%s)\n", pd->ip, pd->ID);
    PauseAfterFailedLogin(pd->ip);
    RefuseLogin(c, pd, "-ERR invalid password\r\n", 0);
    return 1;
  }
  CompleteLogin(c, pd);
  return 1;
}

int ActAuth(CGI &c, POP3DATA *pd, char *args, fd_set *) {
  (void)NextArg(args);
  if (!HasToken(args)) {
    Pop3Reply(pd, "-ERR Auth-Method is must exist\r\n");
    return 1;
  }
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): AUTH (method:%s)\n", pd->ip, args);
  // The method name is matched without regard to case, and CRAM-MD5 is the one method accepted.
  if (strcasecmp(args, "CRAM-MD5") != 0) {
    Pop3Reply(pd, "-ERR not supported\r\n");
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): Unsupported auth error. (method:%s)\n", pd->ip, args);
    return 1;
  }
  char stamp[256];
  // The client receives the session's stamp in base64, while the state stays unchanged. The login
  // itself then comes through APOP, which computes its digest over the same stamp in its plain
  // form.
  if (Text2Base64(pd->cramstamp, static_cast<int32_t>(std::strlen(pd->cramstamp)), stamp, sizeof stamp) != nullptr) {
    Pop3Reply(pd, "+ %s\r\n", stamp);
  }
  return 1;
}

// A login in one command: the name is resolved as for USER, then the digest is compared with the
// HMAC-MD5 of the session's stamp keyed with the stored password. The password never crosses the
// connection. Any failure leaves the session in the authorization state.
int ActApop(CGI &c, POP3DATA *pd, char *args, fd_set *) {
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): APOP (method:CRAM-MD5)\n", pd->ip);
  // The digest is split off first, which also ends the name in place. The next call ends the
  // digest, so further words on the line are ignored.
  char *digest = NextArg(args);
  (void)NextArg(digest);
  if (!ResolveUserName(c, pd, args)) {
    return 1;
  }
  if (!HasToken(digest)) {
    Pop3Reply(pd, "-ERR Password is must exist\r\n");
    return 1;
  }
  char given[POP3_DIGEST_MAX + 1];
  std::snprintf(given, sizeof given, "%s", digest);
  if (!PassesGuessingRules(c, pd)) {
    return 1;
  }
  LoginAttempt attempt(pd->ip);
  if (!LoginChecks(c, pd)) {
    return 1;
  }
  // The password can be read only now, after LoginChecks has loaded the account data.
  const std::string key = MailboxPassword(c);
  uint8_t mac[HMAC_MD5_DIGEST_SIZE];
  // The message is the whole stamp including its angle brackets, exactly as RealPOP3Connect wrote
  // it. Any change to its form changes the digest expected from clients.
  hmac_md5(reinterpret_cast<const uint8_t *>(pd->cramstamp), static_cast<int32_t>(std::strlen(pd->cramstamp)),
           reinterpret_cast<const uint8_t *>(key.data()), static_cast<int32_t>(key.size()), mac);
  char expected[2 * HMAC_MD5_DIGEST_SIZE + 1];
  for (int i = 0; i < HMAC_MD5_DIGEST_SIZE; i++) {
    // Each byte becomes two lower-case digits with leading zero, so 10 gives "0a". The size 3
    // leaves room for the terminator, which the next round overwrites; the last one ends the 32
    // digits.
    std::snprintf(expected + 2 * i, 3, "%02x", mac[i]);
  }
  // Hex digits have no fixed case, so a client that sends capitals matches too.
  if (strcasecmp(expected, given) != 0) {
    c.Pop3ReleaseUserLock(pd->ID);
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): Invalid password error. (ID:%s)\n", pd->ip, pd->ID);
    PauseAfterFailedLogin(pd->ip);
    RefuseLogin(c, pd, "-ERR invalid password\r\n", 0);
    return 1;
  }
  CompleteLogin(c, pd);
  return 1;
}

int ActStat(CGI &c, POP3DATA *pd, char *, fd_set *) {
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): STAT (ID:%s count:%d)\n", pd->ip, pd->ID, pd->MaxFiles);
  Pop3Reply(pd, "+OK %d %d\r\n", pd->MaxFiles, pd->TotalSize);
  return 1;
}

}  // namespace

// ---- verbs the IMAP engine keeps (pop3_verbs.h) ----

int Pop3ListOrUidl(CGI &c, POP3DATA *pd, char *args, int uidl) {
  // One routine serves both listings, with or without a message number; uidl chooses the content
  // of a line and the verb in the log.
  const char *verb = uidl ? "UIDL" : "LIST";
  char *arg = args;
  (void)NextArg(arg);
  // Formats the line of message n, which the caller must have checked to be in 1..MaxFiles. The
  // line carries its own line end, so it serves the full listing and the single reply alike. For
  // UIDL, message 3 received at 1700000000 with fnsector 57 and FileSize 2048 reads "3
  // 1700000000.57.2048".
  auto line = [&](int32_t n, char *out, size_t size) {
    const POP3LIST &e = pd->pop3list[n - 1];
    if (uidl) {
      // The stored size keeps the identifier what it has always been for this mail.
      std::snprintf(out, size, "%d %d.%d.%d\r\n", n, e.RecvTime, e.fnsector, e.FileSize);
    } else {
      std::snprintf(out, size, "%d %d\r\n", n, e.MailSize);
    }
  };
  char text[96];
  if (!HasToken(arg)) {
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): %s all (ID:%s)\n", pd->ip, verb, pd->ID);
    // The whole listing is gathered in memory and sent in one go, instead of one small send for
    // each message.
    std::string out = "+OK\r\n";
    for (int32_t n = 1; n <= pd->MaxFiles; n++) {
      // A skipped entry is left out of the listing but keeps its place, so the numbers of the
      // messages after it do not shift.
      if (pd->pop3list[n - 1].Skip == 0) {
        line(n, text, sizeof text);
        out += text;
      }
    }
    // A line with a single dot ends a multi-line POP3 reply; it is sent even when no message was
    // listed.
    out += ".\r\n";
    // The result of the send is the handler's result, where 0 ends the session.
    return Pop3SendAll(pd->socket, out.data(), out.size());
  }
  const int32_t n = NumberOf(arg);
  // Zero, a number beyond the maildrop and the -1 of a malformed argument all fail here, which
  // keeps the index n - 1 inside the list.
  if (n < 1 || n > pd->MaxFiles) {
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): %s index (ID:%s number:%d)\n", pd->ip, verb, pd->ID, n);
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): Mail list error by number limit. (ID:%s count:%d number:%d)\n", pd->ip,
             pd->ID, pd->MaxFiles, n);
    Pop3Reply(pd, "-ERR No such message\r\n");
    return 1;
  }
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): %s index (ID:%s number:%d fn:%d)\n", pd->ip, verb, pd->ID, n,
           pd->pop3list[n - 1].fnsector);
  line(n, text, sizeof text);
  Pop3Reply(pd, "+OK %s", text);
  return 1;
}

// Message n must already be checked to be in range. Null means that no path could be built or that
// the file did not open. The latter can happen to a listed mail, since the session holds no lock
// between login and its end. The caller keeps the open file in pd->realfp, from where it is closed
// later.
FILE *Pop3OpenBody(POP3DATA *pd, int32_t n) {
  const POP3LIST &e = pd->pop3list[n - 1];
  char fn[MAILPATH_SIZE];
  if (!MailBodyPathIn(pd->mailfolder, e.fnsector, fn)) {
    return nullptr;
  }
  return simplefopen(fn, "rb");
}

// Starts a retrieval and leaves the streaming to the writer. Nothing in the session changes until
// the number is valid and the body is open, so a refused RETR affects neither the counts nor Last.
// With imap set the reply goes out here; otherwise the first piece of the mail is sent along with
// it before returning.
int Pop3Retr(CGI &c, POP3DATA *pd, char *args, fd_set *writefd, int imap) {
  char *arg = args;
  (void)NextArg(arg);
  if (!HasToken(arg)) {
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): RETR (ID:%s)\n", pd->ip, pd->ID);
    LogCount3(c, pd, "POP3(%s): Mail transfer error by no number. (ID:%s count:%d/%d/%d)\n");
    Pop3Reply(pd, "-ERR number is must exist\r\n");
    return 1;
  }
  const int32_t n = NumberOf(arg);
  if (n < 1 || n > pd->MaxFiles) {
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): RETR (ID:%s number:%d)\n", pd->ip, pd->ID, n);
    WriteLog(LOGFNo, c.logtracetag,
             "POP3(%s): Mail transfer error by number limit. (ID:%s count:%d/%d/%d number:%d)\n", pd->ip, pd->ID,
             pd->TransferredCount, pd->TransferringCount, pd->MaxFiles, n);
    Pop3Reply(pd, "-ERR No such message\r\n");
    return 1;
  }
  const POP3LIST &e = pd->pop3list[n - 1];
  pd->realfp = Pop3OpenBody(pd, n);
  if (pd->realfp == nullptr) {
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): RETR (ID:%s number:%d fn:%d)\n", pd->ip, pd->ID, n, e.fnsector);
    WriteLog(LOGFNo, c.logtracetag,
             "POP3(%s): Mail transfer error by eml file open error. (ID:%s count:%d/%d/%d number:%d fn:%d)\n",
             pd->ip, pd->ID, pd->TransferredCount, pd->TransferringCount, pd->MaxFiles, n, e.fnsector);
    Pop3Reply(pd, "-ERR No such file(%d)\r\n", e.fnsector);
    return 1;
  }
  // Last keeps the highest number opened so far and does not go down: after messages 5 and 2 it is
  // still 5. LAST reports it.
  if (n > pd->Last) {
    pd->Last = n;
  }
  // NOOP uses Current to find the retrieval it may take back.
  pd->Current = n;
  pd->Transfer = 0;
  // This counts started retrievals, while TransferredCount stands for completed ones; the log
  // shows both in front of the maildrop size.
  pd->TransferringCount++;
  if (!imap) {
    pd->bytesize = pd->ts = 0;
    pd->newmail = 1;
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): Mail transferring. (ID:%s count:%d/%d/%d fn:%d)\n", pd->ip, pd->ID,
             pd->TransferredCount, pd->TransferringCount, pd->MaxFiles, e.fnsector);
  }
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): RETR (ID:%s number:%d fn:%d)\n", pd->ip, pd->ID, n, e.fnsector);
  // The socket is watched for writing and the step set before the first piece goes out, because
  // RealPOP3Write chooses its writer by the step.
  FD_SET(pd->socket, writefd);
  pd->step = POP3_STEP_RETR;
  if (!imap) {
    // The reply line travels with the first piece, which goes at once: no turn of the session
    // loop and no separate small send before the mail.
    std::snprintf(pd->retrreply, sizeof pd->retrreply, "+OK %d octets\r\n", e.MailSize);
    // The null is the read set, which RealPOP3Write does not use. Its result is passed on, so a
    // failed first piece ends the session.
    return c.RealPOP3Write(pd, nullptr, writefd);
  }
  if (!Pop3Reply(pd, "+OK %d octets\r\n", e.MailSize)) {
    // The step and the write set already describe a running transfer, so a failed reply has to
    // undo them before the session ends.
    Pop3EndTransfer(pd, writefd);
    return 0;
  }
  return 1;
}

// Starts the sending of a mail's header and first lines. Unlike RETR it does not count as a
// transfer, but it does move Last and Current. After RETR 2 and TOP 3, a NOOP therefore looks at
// message 3 and no longer takes back the retrieval of 2.
int Pop3Top(CGI &c, POP3DATA *pd, char *args, fd_set *writefd, int imap) {
  char *arg = args;
  char *lines = NextArg(arg);
  (void)NextArg(lines);
  if (!HasToken(arg)) {
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): TOP (ID:%s)\n", pd->ip, pd->ID);
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): Mail brief error by no number. (ID:%s count:%d)\n", pd->ip, pd->ID,
             pd->MaxFiles);
    Pop3Reply(pd, "-ERR number is must exist\r\n");
    return 1;
  }
  const int32_t n = NumberOf(arg);
  // A line count of 0 is valid, while a missing or malformed one is refused. When number and count
  // are both wrong, the reply speaks of the number.
  if (n < 1 || n > pd->MaxFiles || !HasToken(lines) || NumberOf(lines) < 0) {
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): TOP (ID:%s number:%d)\n", pd->ip, pd->ID, n);
    if (n < 1 || n > pd->MaxFiles) {
      WriteLog(LOGFNo, c.logtracetag, "POP3(%s): Mail brief error by number limit. (ID:%s count:%d number:%d)\n",
               pd->ip, pd->ID, pd->MaxFiles, n);
      Pop3Reply(pd, "-ERR No such message\r\n");
    } else {
      WriteLog(LOGFNo, c.logtracetag, "POP3(%s): Mail brief error by no line. (ID:%s count:%d number:%d)\n", pd->ip,
               pd->ID, pd->MaxFiles, n);
      Pop3Reply(pd, "-ERR line is must exist\r\n");
    }
    return 1;
  }
  const int32_t k = NumberOf(lines);
  const POP3LIST &e = pd->pop3list[n - 1];
  pd->realfp = Pop3OpenBody(pd, n);
  if (pd->realfp == nullptr) {
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): TOP (ID:%s number:%d fn:%d)\n", pd->ip, pd->ID, n, e.fnsector);
    WriteLog(LOGFNo, c.logtracetag,
             "POP3(%s): Mail brief error by eml file open error. (ID:%s count:%d number:%d fn:%d)\n", pd->ip, pd->ID,
             pd->MaxFiles, n, e.fnsector);
    Pop3Reply(pd, "-ERR No such file(%d)\r\n", e.fnsector);
    return 1;
  }
  if (n > pd->Last) {
    pd->Last = n;
  }
  pd->Current = n;
  pd->line = k;
  // Position and byte count start from zero for each TOP, so nothing is carried over from an
  // earlier transfer on the same connection.
  pd->topcol = 0;
  pd->bytesize = 0;
  if (imap) {
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): TOP (ID:%s number:%d fn:%d)\n", pd->ip, pd->ID, n, e.fnsector);
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): Mail briefed. (ID:%s count:%d number:%d fn:%d)\n", pd->ip, pd->ID,
             pd->MaxFiles, n, e.fnsector);
  } else {
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): TOP (ID:%s number:%d line:%d fn:%d)\n", pd->ip, pd->ID, n, k,
             e.fnsector);
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): Mail briefed. (ID:%s count:%d number:%d line:%d fn:%d)\n", pd->ip,
             pd->ID, pd->MaxFiles, n, k, e.fnsector);
  }
  // The reply line must be out before the socket is watched for writing, since the body pieces
  // follow it from the session loop.
  if (!Pop3Reply(pd, "+OK Top %d lines of message %d\r\n", k, n)) {
    Pop3EndTransfer(pd, writefd);
    return 0;
  }
  FD_SET(pd->socket, writefd);
  pd->step = POP3_STEP_TOP;
  return 1;
}

// Only marks the entry; the mailbox changes in the work at the end of the session. Until then
// RSET, or a NOOP after the retrieval, can take the mark back.
int Pop3Dele(CGI &c, POP3DATA *pd, char *args) {
  char *arg = args;
  (void)NextArg(arg);
  if (!HasToken(arg)) {
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): DELE (ID:%s)\n", pd->ip, pd->ID);
    LogCount3(c, pd, "POP3(%s): Mail delete error by no number. (ID:%s count:%d/%d/%d)\n");
    Pop3Reply(pd, "-ERR number is must exist\r\n");
    return 1;
  }
  const int32_t n = NumberOf(arg);
  const char *refusal = nullptr;
  // The range test has to come first, because the two tests after it index the list with n - 1.
  if (n < 1 || n > pd->MaxFiles) {
    refusal = "POP3(%s): Mail delete error by number limit. (ID:%s count:%d/%d/%d number:%d)\n";
  } else if (pd->pop3list[n - 1].Read == 1) {
    refusal = "POP3(%s): Mail not deleted by force reserve. (ID:%s count:%d/%d/%d number:%d)\n";
  } else if (pd->pop3list[n - 1].Delete == 1) {
    refusal = "POP3(%s): Mail delete error by duplicated number. (ID:%s count:%d/%d/%d number:%d)\n";
  }
  if (refusal != nullptr) {
    WriteLog(LOGFNo, c.logtracetag, "POP3(%s): DELE (ID:%s number:%d)\n", pd->ip, pd->ID, n);
    WriteLog(LOGFNo, c.logtracetag, refusal, pd->ip, pd->ID, pd->TransferredCount, pd->TransferringCount,
             pd->MaxFiles, n);
    if (n < 1 || n > pd->MaxFiles) {
      Pop3Reply(pd, "-ERR No such message\r\n");
    } else if (pd->pop3list[n - 1].Read == 1) {
      // A reserved mail is answered with +OK although it is not marked and stays in the mailbox.
      // The log line records that it was kept.
      Pop3Reply(pd, "+OK message %d is reserved\r\n", n);
    } else {
      Pop3Reply(pd, "-ERR message %d is already deleted\r\n", n);
    }
    return 1;
  }
  pd->pop3list[n - 1].Delete = 1;
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): DELE (ID:%s number:%d fn:%d)\n", pd->ip, pd->ID, n,
           pd->pop3list[n - 1].fnsector);
  Pop3Reply(pd, "+OK message %d deleted\r\n", n);
  return 1;
}

namespace {

int ActList(CGI &c, POP3DATA *pd, char *args, fd_set *) { return Pop3ListOrUidl(c, pd, args, 0); }
int ActUidl(CGI &c, POP3DATA *pd, char *args, fd_set *) { return Pop3ListOrUidl(c, pd, args, 1); }
int ActRetr(CGI &c, POP3DATA *pd, char *args, fd_set *writefd) { return Pop3Retr(c, pd, args, writefd, 0); }
int ActTop(CGI &c, POP3DATA *pd, char *args, fd_set *writefd) { return Pop3Top(c, pd, args, writefd, 0); }
int ActDele(CGI &c, POP3DATA *pd, char *args, fd_set *) { return Pop3Dele(c, pd, args); }

int ActNoop(CGI &c, POP3DATA *pd, char *, fd_set *) {
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): NOOP (ID:%s)\n", pd->ip, pd->ID);
  // NOOP is accepted before the login too, when there is no maildrop. Current is 0 or out of range
  // when no message has been opened, so both are checked before the entry is touched.
  if (pd->pop3list != nullptr && pd->Current >= 1 && pd->Current <= pd->MaxFiles) {
    POP3LIST &e = pd->pop3list[pd->Current - 1];
    if (e.Success == 1) {
      // NOOP right after a retrieval takes it back: not marked downloaded, not deleted.
      e.Success = 0;
      e.Delete = 0;
      pd->TransferredCount--;
      WriteLog(LOGFNo, c.logtracetag, "POP3(%s): RETR end but cancel (ID:%s count:%d/%d/%d number:%d fn:%d)\n",
               pd->ip, pd->ID, pd->TransferredCount, pd->TransferringCount, pd->MaxFiles, pd->Current, e.fnsector);
    }
  }
  Pop3Reply(pd, "+OK\r\n");
  return 1;
}

int ActLast(CGI &c, POP3DATA *pd, char *, fd_set *) {
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): LAST (ID:%s)\n", pd->ip, pd->ID);
  Pop3Reply(pd, "+OK %d\r\n", pd->Last);
  return 1;
}

// Clears the deletion marks and nothing else: completed retrievals keep their Success, and the
// numbering is unchanged.
int ActRset(CGI &c, POP3DATA *pd, char *, fd_set *) {
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): RSET (ID:%s)\n", pd->ip, pd->ID);
  for (int32_t i = 0; i < pd->MaxFiles; i++) {
    pd->pop3list[i].Delete = 0;
  }
  Pop3Reply(pd, "+OK maildrop has %d messages (%d octets)\r\n", pd->MaxFiles, pd->TotalSize);
  return 1;
}

int ActQuit(CGI &c, POP3DATA *pd, char *, fd_set *) {
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): QUIT (ID:%s)\n", pd->ip, pd->ID);
  // Answered after the end-of-session work, once the deletions are in the store.
  (void)safestrlcpy(pd->farewell, "+OK goodbye\r\n");
  // The 0 ends the session loop. The farewell is only stored here, because a positive answer
  // before the end-of-session work would promise deletions that might still fail.
  return 0;
}

// ---- refusals outside a verb's states ----

void RefuseAuth(CGI &, POP3DATA *pd) { Pop3Reply(pd, "-ERR AUTH must use AUTHORIZATION state\r\n"); }
// The refusals only answer and log; they leave the step alone, so a verb sent too early or too
// late does not disturb a login or a maildrop.
void RefuseUser(CGI &, POP3DATA *pd) { Pop3Reply(pd, "-ERR USER must use AUTHORIZATION state\r\n"); }
void RefusePass(CGI &, POP3DATA *pd) { Pop3Reply(pd, "-ERR PASS must use AUTHORIZATION state before USER\r\n"); }
void RefuseApop(CGI &, POP3DATA *pd) { Pop3Reply(pd, "-ERR APOP must use AUTHORIZATION state\r\n"); }
void RefuseStat(CGI &, POP3DATA *pd) { Pop3Reply(pd, "-ERR STAT must use TRANSACTION state\r\n"); }

void RefuseListNamed(CGI &c, POP3DATA *pd, const char *verb) {
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): %s (ID:%s)\n", pd->ip, verb, pd->ID);
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): Mail list error by invalid state. (ID:%s count:%d)\n", pd->ip, pd->ID,
           pd->MaxFiles);
  Pop3Reply(pd, "-ERR LIST must use TRANSACTION state\r\n");
}
void RefuseList(CGI &c, POP3DATA *pd) { RefuseListNamed(c, pd, "LIST"); }
void RefuseUidl(CGI &c, POP3DATA *pd) { RefuseListNamed(c, pd, "UIDL"); }

}  // namespace

void Pop3RefuseRetr(CGI &c, POP3DATA *pd) {
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): RETR (ID:%s)\n", pd->ip, pd->ID);
  LogCount3(c, pd, "POP3(%s): Mail transfer error by invalid state. (ID:%s count:%d/%d/%d)\n");
  Pop3Reply(pd, "-ERR RETR must use TRANSACTION state\r\n");
}
void Pop3RefuseTop(CGI &c, POP3DATA *pd) {
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): TOP (ID:%s)\n", pd->ip, pd->ID);
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): Mail brief error by invalid state. (ID:%s count:%d)\n", pd->ip, pd->ID,
           pd->MaxFiles);
  Pop3Reply(pd, "-ERR TOP must use TRANSACTION state\r\n");
}
void Pop3RefuseDele(CGI &c, POP3DATA *pd) {
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): DELE (ID:%s)\n", pd->ip, pd->ID);
  LogCount3(c, pd, "POP3(%s): Mail delete error by invalid state. (ID:%s count:%d/%d/%d)\n");
  Pop3Reply(pd, "-ERR DELE must use TRANSACTION state\r\n");
}
namespace {

void RefuseLast(CGI &c, POP3DATA *pd) {
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): LAST (ID:%s)\n", pd->ip, pd->ID);
  LogCount3(c, pd, "POP3(%s): Mail last error by invalid state. (ID:%s count:%d/%d/%d)\n");
  Pop3Reply(pd, "-ERR LAST must use TRANSACTION state\r\n");
}
void RefuseRset(CGI &c, POP3DATA *pd) {
  WriteLog(LOGFNo, c.logtracetag, "POP3(%s): RSET (ID:%s)\n", pd->ip, pd->ID);
  LogCount3(c, pd, "POP3(%s): Mail reset error by invalid state. (ID:%s count:%d/%d/%d)\n");
  Pop3Reply(pd, "-ERR RSET must use TRANSACTION state\r\n");
}

// One row of the command table. The rows in kVerbs are filled in by position, so the order of
// these fields must match them, and a new field belongs at the end with a default.
struct Pop3Verb {
  const char *name;
  uint32_t states;  // bits of the states the verb is accepted in
  int32_t isTop;    // isTOP set by the verb in any state: 0, 1, or -1 untouched
  Refuse refuse;
  Act act;
  bool wholeLine = false;  // the argument is the rest of the line after one blank, as written
};

// The names are compared in full and the first match wins. USER is accepted only before a name is
// given and PASS only after one, so a second USER directly after the first is refused. A verb with
// fewer than all states needs a refuse handler.
const Pop3Verb kVerbs[] = {
    {"AUTH", kAuthorization, -1, RefuseAuth, ActAuth},
    {"USER", kAuthorization, -1, RefuseUser, ActUser},
    {"PASS", kUserNamed, -1, RefusePass, ActPass, true},
    {"APOP", kAuthorization, -1, RefuseApop, ActApop},
    {"STAT", kTransaction, -1, RefuseStat, ActStat},
    {"LIST", kTransaction, -1, RefuseList, ActList},
    {"UIDL", kTransaction, -1, RefuseUidl, ActUidl},
    {"RETR", kTransaction, 0, Pop3RefuseRetr, ActRetr},
    {"TOP", kTransaction, 1, Pop3RefuseTop, ActTop},
    {"DELE", kTransaction, -1, Pop3RefuseDele, ActDele},
    {"NOOP", kAnyState, -1, nullptr, ActNoop},
    {"LAST", kTransaction, -1, RefuseLast, ActLast},
    {"RSET", kTransaction, 0, RefuseRset, ActRset},
    {"QUIT", kAnyState, -1, nullptr, ActQuit},
};

}  // namespace

// ---- login pieces the IMAP engine shares (pop3_verbs.h) ----

int ResolveMailboxName(CGI &c, const char *given, char *id, size_t idsize) {
  // Works on a bounded copy, so a null or overlong name is harmless and the caller's text is not
  // changed.
  char name[POP3_REPLY_MAX];
  std::snprintf(name, sizeof name, "%s", given != nullptr ? given : "");
  std::snprintf(id, idsize, "%.31s", name);
  if (GetDomain(static_cast<const char *>(name)) != nullptr) {
    const char *local = c.VaddrGet(name);
    if (local == nullptr) {
      local = name;
    }
    const size_t span = strnlen(local, 16);
    const char *at = static_cast<const char *>(std::memchr(local, '@', span));
    if (at == nullptr) {
      std::snprintf(id, idsize, "%.15s", local);
    } else if (IsMyDomain(at + 1)) {
      std::snprintf(id, idsize, "%.*s", static_cast<int>(at - local), local);
    } else {
      id[0] = '\0';  // a foreign domain names no account here
    }
  }
  // Only a name that is safe as a path part is looked up (no "../", '/', blanks or control bytes).
  makelo(id);
  char path[64];
  struct stat st;
  // The account exists only if its user file is a regular file. This also refuses the empty id
  // left by a foreign domain, whose path would be the directory itself.
  if (!IsSafePathName(id, PATHNAME_ID) || std::snprintf(path, sizeof path, "./data/user/%s", id) <= 0 ||
      stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Callers may rely on the id being empty whenever the result is 0.
    id[0] = '\0';
    return 0;
  }
  return 1;
}

// Takes the user lock, loads the account and checks whether it may log in. Null means go on, with
// the lock held; any text is the reason for the client, with the lock not held. The secret is not
// looked at here.
const char *MailboxLoginRefusal(CGI &c, const char *id) {
  // The lock comes before the read, so the data cannot be changed by another holder between
  // loading and use. When it is not granted there is nothing to release.
  if (g_pop3_hooks.lock_user(id, POP3_LOCK_TRIES) < 1) {
    return "The user is locked";
  }
  c.userlock_flag = 1;
  char name[sizeof(POP3DATA::ID)];
  std::snprintf(name, sizeof name, "%s", id);
  const char *refusal = nullptr;
  if (c.ReadUserData(name, 0, 0) < 0 || c.userdata.section100 == nullptr) {
    refusal = "unable to read user data";
  } else if (SettingApplies(rootsession.DenyPOP3, c.userdata.section100->DenyPOP3)) {
    refusal = "The user is denied";
  } else if (c.userdata.section100->State == 1 || c.userdata.section100->State == 2 ||
             c.userdata.section100->State == 3) {
    refusal = "The user is invalid";
  }
  if (refusal != nullptr) {
    c.Pop3ReleaseUserLock(id);
  }
  return refusal;
}

// Requires loaded account data, as it is after MailboxLoginRefusal gave null. The length is
// bounded by the field, so a password that fills it without a terminator is still read correctly.
std::string MailboxPassword(const CGI &c) {
  const char *pw = c.userdata.section100->Password;
  return std::string(pw, strnlen(pw, sizeof c.userdata.section100->Password));
}

// ---- connection, session loop, input ----

void RealPOP3Core() {
  CGI *c = NewMailSessionObject();
  c->logtracetag = logtracecount;
  POP3DATA *pd = new POP3DATA();
  c->sock = client_sock;
  pd->socket = client_sock;
  (void)safestrlcpy(pd->ip, client_address);  // a dotted IPv4 address always fits
  // The descriptor now belongs to the session object. Clearing the global keeps other code from
  // using or closing it a second time.
  client_sock = -1;
  // A denied address is turned away before the greeting and the session loop, so this path does
  // its own closing and freeing.
  if (IsDeny(pd->ip)) {
    Pop3Reply(pd, "-ERR IP %s is blocked\r\n", pd->ip);
    SOCK_Disconnect(&c->sock);
    WriteLog(LOGFNo, c->logtracetag, "POP3(%s:%d): Denied IP is refused.\n", pd->ip, POP3PORT);
    delete pd;
    EndMailSessionObject(c);
    return;
  }
  // Replies and the pieces of a RETR are small separate sends: without this each of them would
  // wait for the peer's delayed acknowledgement of the one before.
  const int on = 1;
  (void)setsockopt(pd->socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  pd->step = POP3_STEP_AUTHORIZATION;
  pd->lasttime = static_cast<int32_t>(time(nullptr));
  WriteLog(LOGFNo, c->logtracetag, "POP3(%s): Connect from foreign client.\n", pd->ip);
  fd_set readfd;
  fd_set writefd;
  FD_ZERO(&readfd);
  FD_ZERO(&writefd);
  FD_SET(pd->socket, &readfd);
  // Returns when the session is over, for whatever reason; everything below is cleanup common to
  // all endings.
  c->RealPOP3Connect(pd, &readfd, &writefd);
  FD_ZERO(&readfd);
  FD_ZERO(&writefd);
  // c->sock and pd->socket are the same descriptor, so it is closed once, through c->sock.
  SOCK_Disconnect(&c->sock);
  WriteLog(LOGFNo, c->logtracetag, "POP3(%s): Disconnect with foreign client.\n", pd->ip);
  // A session that ends in the middle of RETR or TOP can leave the mail body open.
  if (pd->realfp != nullptr) {
    safefclose(pd->realfp);
    pd->realfp = nullptr;
  }
  delete pd;
  EndMailSessionObject(c);
}

void CGI::RealPOP3Connect(POP3DATA *pd, fd_set *readfd, fd_set *writefd) {
  // Without the host data there is no session: the client gets the error instead of a greeting,
  // and RealPOP3Core closes the connection.
  if (ReadHostData() != 1) {
    Pop3Reply(pd, "-ERR Virtual email file is locked\r\n");
    return;
  }
  gtime = static_cast<int32_t>(time(nullptr));
  std::snprintf(pd->cramstamp, sizeof pd->cramstamp, "<%010d.%010d@%s>", logtracetag, gtime, rootsession.DOMAINNAME);
  Pop3Reply(pd, "+OK Hello. %s %s %s POP3 %s\r\n", rootsession.DOMAINNAME, SZAPPNAME, KELVVERSIONSTR, ADDONSTRING);
  // The session loop is shared; these three methods give it the POP3 behaviour for input, for
  // output and for the work at the end.
  RunMaildropSession(pd, readfd, writefd, &CGI::RealPOP3Data, &CGI::RealPOP3Write, &CGI::POP3PostWork);
}

long CGI::RealPOP3Data(POP3DATA *pd, fd_set *readfd, fd_set *writefd) {
  (void)readfd;
  return RealProcessPop3Data(pd, writefd);
}

long CGI::RealProcessPop3Data(POP3DATA *pd, fd_set *writefd) {
  // The shared line reader is given the POP3 interpreter as its handler for a command line.
  return ReadMaildropLines(pd, writefd, &CGI::RealProcessPop3DataCore);
}

// Runs the one command line held in pd->s, which is cut up in place. The verb is looked up in
// kVerbs, its state is checked, and then either its refusal or its action runs. A refused or
// unknown command keeps the session going; an action that gives 0 ends it.
long CGI::RealProcessPop3DataCore(POP3DATA *pd, fd_set *writefd) {
  if (pd->step == POP3_STEP_RETR) {
    // A command line breaks a running RETR off: no terminator, the mail does not count as sent.
    Pop3EndTransfer(pd, writefd);
  }
  // A running RETR has to be ended before this point, because the state test below reads pd->step.
  char *cmd = pd->s;
  // The rest of the line after the verb and one blank or tab, kept before the tokens cut it up.
  const size_t verbEnd = std::strcspn(cmd, " \t");
  // Exactly one separator is dropped: "PASS my word" keeps "my word", and a second blank after
  // PASS becomes part of the password. Without an argument the string is empty, which ActPass
  // refuses.
  std::string whole(cmd[verbEnd] != '\0' ? cmd + verbEnd + 1 : "");
  char *args = NextToken(cmd);  // the first argument; cmd now ends after the verb
  for (const Pop3Verb &v : kVerbs) {
    if (strcasecmp(cmd, v.name) != 0) {
      continue;
    }
    // This happens before the state test, so even a refused RETR, TOP or RSET sets isTOP.
    if (v.isTop >= 0) {
      pd->isTOP = v.isTop;
    }
    if ((v.states & Bit(pd->step)) == 0) {
      v.refuse(*this, pd);
      return 1;
    }
    // The copy lives until this function returns, so an action that takes the whole line must not
    // keep a pointer to it.
    return v.act(*this, pd, v.wholeLine ? &whole[0] : args, writefd);
  }
  // The client's text is cut to 63 characters so that a long line does not flood the log.
  WriteLog(LOGFNo, logtracetag, "POP3(%s): Unsupported command error. (cmd:%.63s)\n", pd->ip, cmd);
  Pop3Reply(pd, "-ERR not supported\r\n");
  return 1;
}

long CGI::RealPOP3Write(POP3DATA *pd, fd_set *readfd, fd_set *writefd) {
  (void)readfd;
  // The step is saved because the writers may change it, and the log below should name the
  // transfer that failed.
  const int32_t step = pd->step;
  long ok = 0;
  if (step == POP3_STEP_RETR) {
    ok = RealWritePOP3DataByRETR(pd, writefd);
  } else if (step == POP3_STEP_TOP) {
    ok = RealWritePOP3DataByTOP(pd, writefd);
  }
  if (ok) {
    return 1;
  }
  // Common end for a failed writer and for a step that has nothing to send. The body is closed and
  // its pointer cleared, so the cleanup in RealPOP3Core does not close it again.
  if (pd->realfp != nullptr) {
    safefclose(pd->realfp);
    pd->realfp = nullptr;
  }
  if (step == POP3_STEP_RETR) {
    WriteLog(LOGFNo, logtracetag, "POP3(%s): RETR processing error. (ID:%s)\n", pd->ip, pd->ID);
  } else if (step == POP3_STEP_TOP) {
    WriteLog(LOGFNo, logtracetag, "POP3(%s): TOP processing error. (ID:%s)\n", pd->ip, pd->ID);
  } else {
    WriteLog(LOGFNo, logtracetag, "POP3(%s): Invalid step. (ID:%s step:%d)\n", pd->ip, pd->ID, step);
  }
  pd->step = POP3_STEP_ENDED;
  return 0;
}

// Uses the same rules as MaildropAfterLogin in CompleteLogin, so the end of the session treats the
// maildrop as the login built it.
long CGI::POP3PostWork(POP3DATA *pd) { return MaildropPostWork(pd, kPop3MaildropRules); }
