// SMTP receiving session: the connection wrapper, the read loop, the verb table and the commands
// HELO, EHLO, KELV, RSET, NOOP, KADM and QUIT. MAIL and DATA live in smtp_spool.cpp, RCPT in
// smtp_recipients.cpp.
//
// Every reply is one write of its whole text. Handlers return 1 to keep the session and 0 to end
// it. Log lines go to the receive log (LOGFNr), refusals also to the block log (LOGFNb). Values
// from the peer reach log lines without CR or NUL (command lines lose them before parsing).
#include "smtp_session.h"

#include <strings.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "cgi.h"
#include "clientdata.h"
#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "engines.h"
#include "log.h"
#include "multiadmin.h"
#include "prelogin_bound.h"
#include "prelogin_slots.h"
#include "process.h"
#include "session_object.h"
#include "rootsession.h"
#include "sockets.h"
#include "text_utils.h"
#include "wrappers.h"
#include "access_lists.h"

SmtpEnv smtp_env = {realcreateidx, realremoveidx, 0};

namespace {

// Removes CR and NUL from a command line in place, so nothing the peer sends can start a new
// line in a log or head file.
void CleanCommandLine(CLIENTDATA *cd) {
  int32_t w = 0;
  for (int32_t r = 0; r < cd->linelen; ++r) {
    const char c = cd->s[r];
    if (c != '\r' && c != '\0') {
      cd->s[w++] = c;
    }
  }
  cd->s[w] = '\0';
}

// Idle wait of the read loop in one-second slices, so that a stop of the role is seen at once.
int WaitForClient(int32_t sock, int32_t seconds) {
  for (int32_t waited = 0; waited < seconds; ++waited) {
    if (shv != nullptr && shv->ms_live != LIVE_RUNNING) {
      return 0;
    }
    if (SOCK_WaitReadable(sock, 1000)) {
      return shv == nullptr || shv->ms_live == LIVE_RUNNING;
    }
  }
  return 0;
}

int32_t IdleSeconds() {
  if (PROTOCOL != ROLE_SMTP) {
    return SMTP_RELAY_TIMEOUT;
  }
  const int32_t t = rootsession.SOCKETTIMEOUT;
  return (t < 1 || t > 600) ? 600 : t;
}

// A verb of the table; `states` is a bit mask of the steps in which it is served (bit n: step n),
// `refusal` the answer in any other step.
struct SmtpVerb {
  const char *name;
  uint32_t states;
  const char *refusal;
  long (CGI::*handler)(CLIENTDATA *cd, char *args);
};

constexpr uint32_t kAnyCommandStep = (1u << SMTP_STEP_READY) | (1u << SMTP_STEP_MAIL) | (1u << SMTP_STEP_RCPT);

// Before an AUTH continuation line is recognised.
const SmtpVerb kGreetingVerbs[] = {
    {"HELO", kAnyCommandStep, nullptr, &CGI::SmtpHelo},
    {"EHLO", kAnyCommandStep, nullptr, &CGI::SmtpEhlo},
    {"KELV", kAnyCommandStep, nullptr, &CGI::SmtpKelv},
    {"AUTH", 1u << SMTP_STEP_READY, "503 Error. RSET is required.\r\n", &CGI::SmtpAuthCommand},
};
const SmtpVerb kCommandVerbs[] = {
    {"MAIL", 1u << SMTP_STEP_READY, "503 Error. MAIL is already appeared.\r\n", &CGI::SmtpMail},
    {"RCPT", (1u << SMTP_STEP_MAIL) | (1u << SMTP_STEP_RCPT), "503 Error. MAIL is required.\r\n", &CGI::SmtpRcpt},
    {"DATA", 1u << SMTP_STEP_RCPT, "503 Error. MAIL and/or RCPT is required.\r\n", &CGI::SmtpData},
    {"RSET", kAnyCommandStep, nullptr, &CGI::SmtpRset},
    {"NOOP", kAnyCommandStep, nullptr, &CGI::SmtpNoop},
    {"KADM", kAnyCommandStep, nullptr, &CGI::SmtpKadm},
    {"QUIT", kAnyCommandStep, nullptr, &CGI::SmtpQuit},
};

template <size_t N>
const SmtpVerb *FindVerb(const SmtpVerb (&table)[N], const char *verb) {
  for (const auto &row : table) {
    if (safestricmp(row.name, verb) == 0) {
      return &row;
    }
  }
  return nullptr;
}

void CloseFile(FILE **f) {
  if (*f != nullptr) {
    safefclose(*f);
    *f = nullptr;
  }
}

// Refuses a HELO or EHLO name that the denied-MTA list holds, with its 421; 1 when refused.
int RefusedMtaName(CLIENTDATA *cd, int32_t trace) {
  if (!IsMTADeny(cd->helostr)) {
    return 0;
  }
  WriteLog(LOGFNr, trace, "R(%s): Denied MTA name is refused. (mta:%s)\n", cd->ip, cd->helostr);
  WriteLog(LOGFNb, trace, "R(%s): Denied MTA name is refused. (mta:%s)\n", cd->ip, cd->helostr);
  SmtpReply(cd,
            "421 Error. This mail is denied by MTA name. The MTA name is %s. Request to the server administrator "
            "to release refusing.\r\n",
            cd->helostr);
  return 1;
}

}  // namespace

void SmtpReply(CLIENTDATA *cd, const char *format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) {
    return;
  }
  if (n >= static_cast<int>(sizeof buf)) {
    n = sizeof buf - 1;
  }
  // The lines of the command go out before its answer, as they would unheld.
  (void)LogFlushHeld();
  TCPSOCK_Write(cd->socket, buf, n);
}

int32_t SmtpFirstTryDigit() {
  const int32_t tries = rootsession.SENDTRYCOUNT;
  return 10 - ((tries < 1 || tries > 10) ? 10 : tries);
}

int SmtpSpoolPath(char *out, int32_t size, int relay, int32_t index, const char *ext) {
  const int n = std::snprintf(out, static_cast<size_t>(size), "%s%s/%010d.%s", TEMPDIR, relay ? "send" : "recv",
                              index < 0 ? -index : index, ext);
  if (n < 0 || n >= size) {
    if (size > 0) {
      out[0] = '\0';
    }
    return 0;
  }
  return 1;
}

int SmtpTakeLine(CLIENTDATA *cd) {
  for (int32_t i = 0; i < cd->s_wp; ++i) {
    if (cd->s[i] == '\n') {
      cd->crlf = (i > 0 && cd->s[i - 1] == '\r') ? 1 : 0;
      cd->linelen = i - cd->crlf;
      cd->nextline = i + 1;
      cd->s[cd->linelen] = '\0';
      return 1;
    }
  }
  if (cd->s_wp >= LINEBUF_SIZE) {
    cd->crlf = 0;
    cd->linelen = LINEBUF_SIZE - 1;
    cd->nextline = LINEBUF_SIZE - 1;
    return 2;
  }
  return 0;
}

void SmtpLineDone(CLIENTDATA *cd) {
  const int32_t rest = cd->s_wp - cd->nextline;
  if (rest > 0) {
    std::memmove(cd->s, cd->s + cd->nextline, static_cast<size_t>(rest));
  }
  cd->s_wp = rest > 0 ? rest : 0;
  cd->s_rp = 0;
  cd->nextline = 0;
}

int SmtpFromOwnAddress(const CLIENTDATA *cd) {
  return safestrcmp(cd->ip, "127.0.0.1") == 0 || safestrcmp(cd->ip, MAINIP) == 0 ? 1 : 0;
}

void SmtpSettleSlots(CGI *cgi, CLIENTDATA *cd) {
  if (POSTCOPY) {
    (void)cgi->MakeRealRecvFile(cd);
    (void)cgi->MakeRealRelayFile(cd, 1);
    for (int32_t slot = 0; slot < SMTP_SLOTS; ++slot) {
      cd->outnum[slot] = 0;
    }
    return;
  }
  for (int32_t slot = 0; slot < SMTP_SLOTS; ++slot) {
    if (cd->innum[slot] <= 0) {
      continue;
    }
    char path[MAILPATH_SIZE];
    if (SmtpSpoolPath(path, sizeof path, 0, cd->fnssector[slot], "idx")) {
      std::remove(path);
    }
    if (SmtpSpoolPath(path, sizeof path, 0, cd->fnssector[slot], "pre")) {
      std::remove(path);
    }
    if (!TESTRESERVE && SmtpSpoolPath(path, sizeof path, 0, cd->fnssector[slot], "eml")) {
      std::remove(path);
    }
    smtp_env.remove_index(cd->fnssector[slot]);
    cd->innum[slot] = 0;
  }
}

void RealSMTPCore() {
  CGI *cgi = NewMailSessionObject();
  CLIENTDATA *cd = new CLIENTDATA;
  cgi->logtracetag = logtracecount;
  cgi->sock = client_sock;
  cd->socket = client_sock;
  char address[64];
  safestrlcpy(address, client_address);
  client_sock = -1;
  safestrlcpy(cd->ip, address);

  if (!cgi->SmtpAdmitClient(cd)) {
    SOCK_Disconnect(&cd->socket);
    cgi->sock = -1;
    delete cd;
    EndMailSessionObject(cgi);
    return;
  }
  cd->step = SMTP_STEP_READY;
  cd->authstep = SMTP_AUTH_NONE;
  cd->multicount = -1;
  cd->checksector = -1;
  WriteLog(LOGFNr, cgi->logtracetag, "R(%s): Connect from foreign client. (category:%s)\n", cd->ip,
           PROTOCOL == ROLE_SMTP ? "Normal" : "Relay");

  fd_set readfd;
  FD_ZERO(&readfd);
  FD_SET(cd->socket, &readfd);
  cgi->RealSMTPClientData(cd, &readfd);

  SOCK_Disconnect(&cd->socket);
  cgi->sock = -1;
  WriteLog(LOGFNr, cgi->logtracetag, "R(%s): Disconnect with foreign client. (multicount:%d)\n", cd->ip,
           cd->multicount + 1);

  SmtpSettleSlots(cgi, cd);
  CloseFile(&cd->realfp);
  CloseFile(&cd->realfpout);
  CloseFile(&cd->realfp_head);
  CloseFile(&cd->realfpout_head);
  cd->ep.ReleaseReceivers();
  cgi->FreeUserData();  // the account an AUTH or MAIL loaded
  if (smtp_env.end_pause_ms > 0) {
    usleep(static_cast<useconds_t>(smtp_env.end_pause_ms) * 1000);
  }
  delete cd;
  EndMailSessionObject(cgi);
}

void CGI::RealSMTPClientData(CLIENTDATA *cd, fd_set *readfd) {
  if (!ReadHostData()) {
    SmtpReply(cd, "451 Error. Virtual email file is locked.\r\n");
    return;
  }
  SmtpReply(cd, "220 %s %s %s ESMTP %s\r\n", rootsession.DOMAINNAME, SZAPPNAME, KELVVERSIONSTR, ADDONSTRING);
  const time_t now = std::time(nullptr);
  gtime = static_cast<int32_t>(now);
  localtime_r(&now, &ltime);
  cd->lasttime = gtime;

  (void)RealProcessClientData(cd, readfd);

  if (cd->step > SMTP_STEP_READY) {
    SmtpDropTransaction(cd, TESTRESERVE ? 1 : 0);
  }
  cd->step = SMTP_STEP_ENDED;
  cd->authstep = SMTP_AUTH_NONE;
  ReleaseHostData();
}

long CGI::RealProcessClientData(CLIENTDATA *cd, fd_set *readfd) {
  (void)readfd;  // the session has one socket; the wait is on it alone
  const int32_t idle = IdleSeconds();
  int64_t linestart = 0;  // when the unfinished command line in the buffer began; 0 none
  int64_t datastart = 0;  // when DATA began; 0 outside DATA
  int64_t databytes = 0;
  for (;;) {
    // A slow client gains nothing by sending a byte now and then: a command line has a deadline
    // and the DATA body a least average rate.
    const int64_t now = static_cast<int64_t>(time(nullptr));
    int64_t due = 0;
    if (cd->step == SMTP_STEP_DATA) {
      if (datastart == 0) {
        datastart = now;
        databytes = 0;
      }
      due = datastart + SMTP_DATA_GRACE_SECONDS + databytes / SMTP_DATA_MIN_RATE;
      linestart = 0;
    } else {
      datastart = 0;
      linestart = cd->s_wp > 0 ? (linestart != 0 ? linestart : now) : 0;
      due = linestart != 0 ? linestart + LINE_DEADLINE_SECONDS : 0;
    }
    int32_t wait = idle;
    if (due != 0 && due - now < wait) {
      wait = static_cast<int32_t>(due > now ? due - now : 0);
    }
    // Silence does not stretch the pre-login bound either.
    const bool prelogin = cd->step != SMTP_STEP_DATA && cd->authstep != SMTP_AUTH_DONE && !cd->delivered;
    const int64_t left = prelogin ? PreLoginSecondsLeft(cd->lasttime, now) : idle;
    const bool bounded = left < wait;
    if (bounded) {
      due = now + left;
      wait = static_cast<int32_t>(left);
    }
    // A session that has begun no transaction gives way before one that has; one in DATA or past
    // a login or a delivered mail never does.
    const int32_t stage = !prelogin ? kStageHeld : cd->step >= SMTP_STEP_MAIL ? kStageTransaction : kStageBeforeLogin;
    NoteSessionStage(stage);
    NotePreLoginWait(prelogin ? cd->socket : -1);
    const bool quiet = cd->s_wp < LINEBUF_SIZE && !WaitForClient(cd->socket, wait);
    NotePreLoginWait(-1);
    if (quiet) {
      if (bounded) {
        WriteLog(LOGFNr, logtracetag, "R(%s): Session ended before a login: its time or commands ran out. (step:%d)\n",
                 cd->ip, cd->step);
        SmtpReply(cd, "421 Error. Too long without a login or a mail.\r\n");
      } else if (due != 0 && wait < idle) {
        WriteLog(LOGFNr, logtracetag, "R(%s): Client too slow. (step:%d)\n", cd->ip, cd->step);
        SmtpReply(cd, "421 Error. Timeout.\r\n");
      }
      return 0;
    }
    const int32_t before = cd->s_wp;
    if (!::ReadData(cd->socket, cd->s, &cd->s_wp)) {
      WriteLog(LOGFNr, logtracetag, "R(%s): Connection is cut suddenly. (step:%d)\n", cd->ip, cd->step);
      return 0;
    }
    databytes += cd->s_wp - before;
    // The log lines of the commands in the buffer gather for one write each answer instead of
    // one write a line: twenty sessions appending to one log file wait on each other's writes.
    LogHold(1);
    const long served = SmtpServeBuffer(cd);
    LogHold(0);
    if (!served) {
      return 0;
    }
  }
}

long CGI::SmtpPreLoginHolds(CLIENTDATA *cd) {
  if (cd->step == SMTP_STEP_DATA || cd->authstep == SMTP_AUTH_DONE || cd->delivered) {
    return 1;
  }
  // RCPT does not count: a server's mail names as many receivers as it has.
  if (strncasecmp(cd->s, "RCPT", 4) != 0) {
    ++cd->prelogin_commands;
  }
  if (!PreLoginOver(cd->lasttime, static_cast<int64_t>(time(nullptr)), cd->prelogin_commands)) {
    return 1;
  }
  WriteLog(LOGFNr, logtracetag, "R(%s): Session ended before a login: its time or commands ran out. (step:%d)\n",
           cd->ip, cd->step);
  SmtpReply(cd, "421 Error. Too long without a login or a mail.\r\n");
  return 0;
}

long CGI::SmtpServeBuffer(CLIENTDATA *cd) {
  for (;;) {
    const int got = SmtpTakeLine(cd);
    if (got == 0) {
      return 1;
    }
    if (got == 1 && cd->overlong) {
      // The tail of an over-long command line: dropped with the rest of it.
      cd->overlong = 0;
      SmtpLineDone(cd);
      continue;
    }
    if (got == 1) {
      if (!SmtpPreLoginHolds(cd)) {
        return 0;
      }
      if (!RealProcessClientDataCore(cd, 1)) {
        return 0;
      }
      SmtpLineDone(cd);
      continue;
    }
    if (cd->step != SMTP_STEP_DATA) {
      // A command line over the limit is refused whole: no piece of it ever runs as a command.
      if (!cd->overlong) {
        WriteLog(LOGFNr, logtracetag, "R(%s): line is too long. (step:%d)\n", cd->ip, cd->step);
        SmtpReply(cd, "500 Error. Line is too long.\r\n");
      }
      cd->overlong = 1;
      cd->s_wp = 0;
      cd->s_rp = 0;
      cd->nextline = 0;
      continue;
    }
    WriteLog(LOGFNr, logtracetag, "R(%s): line is too long. (step:%d)\n", cd->ip, cd->step);
    const char last = cd->s[LINEBUF_SIZE - 1];
    cd->s[LINEBUF_SIZE - 1] = '\0';
    if (!RealProcessClientDataCore(cd, 0)) {
      return 0;
    }
    cd->s[0] = last;
    cd->s_wp = 1;
    cd->s_rp = 0;
    cd->nextline = 0;
  }
}

long CGI::RealProcessClientDataCore(CLIENTDATA *cd, long line_flag) {
  if (cd->step == SMTP_STEP_DATA) {
    return SmtpDataLine(cd, line_flag);
  }
  CleanCommandLine(cd);
  char *verb = cd->s;
  while (*verb == ' ' || *verb == '\t') {
    ++verb;
  }
  char *args = NextToken(verb);
  const SmtpVerb *row = FindVerb(kGreetingVerbs, verb);
  if (row == nullptr && (cd->authstep == 1 || cd->authstep == 2)) {
    return SmtpAuthContinue(cd, verb);
  }
  if (row == nullptr) {
    row = FindVerb(kCommandVerbs, verb);
  }
  if (row == nullptr) {
    WriteLog(LOGFNr, logtracetag, "R(%s): Unknown message. (msg:%s step:%d)\n", cd->ip, verb, cd->step);
    unknown_count += 1;
    SmtpReply(cd, "500 Error. Unknown query message.\r\n");
    return unknown_count >= 2 ? 0 : 1;
  }
  if ((row->states & (1u << cd->step)) == 0) {
    SmtpReply(cd, "%s", row->refusal);
    return 1;
  }
  return (this->*(row->handler))(cd, args);
}

long CGI::SmtpHelo(CLIENTDATA *cd, char *args) {
  safestrlcpy(cd->helostr, args == nullptr ? "" : args);
  WriteLog(LOGFNr, logtracetag, "R(%s): Normal HELO (mtaname:%s)\n", cd->ip, cd->helostr);
  if (RefusedMtaName(cd, logtracetag)) {
    return 0;
  }
  SmtpReply(cd, "250 OK. HELO response.\r\n");
  return 1;
}

long CGI::SmtpEhlo(CLIENTDATA *cd, char *args) {
  safestrlcpy(cd->helostr, args == nullptr ? "" : args);
  WriteLog(LOGFNr, logtracetag, "R(%s): Ext HELO (mtaname:%s)\n", cd->ip, cd->helostr);
  if (RefusedMtaName(cd, logtracetag)) {
    return 0;
  }
  SmtpReply(cd, "250-%s Hello\r\n%s250 OK. EHLO response.\r\n", cd->ip,
        rootsession.UseRelay != 0 ? "250-AUTH LOGIN PLAIN CRAM-MD5\r\n" : "");
  return 1;
}

long CGI::SmtpKelv(CLIENTDATA *cd, char *args) {
  safestrlcpy(cd->helostr, args == nullptr ? "" : args);
  WriteLog(LOGFNr, logtracetag, "R(%s): Self HELO (mtaname:%s)\n", cd->ip, cd->helostr);
  // Only this server's own sending roles make a local loop: a name alone proves nothing.
  const bool ownname = safestricmp(cd->helostr, rootsession.DOMAINNAME) == 0 ||
                       (MTANAME[0] != '\0' && safestricmp(cd->helostr, MTANAME) == 0);
  if (ownname && SmtpFromOwnAddress(cd)) {
    cd->localloop = 1;
  }
  SmtpReply(cd, "250 OK. HELO response.\r\n");
  return 1;
}

long CGI::SmtpRset(CLIENTDATA *cd, char *args) {
  (void)args;
  WriteLog(LOGFNr, logtracetag, "R(%s): RSET (step:%d)\n", cd->ip, cd->step);
  SmtpReply(cd, "250 OK. RSET response.\r\n");
  if (cd->step >= SMTP_STEP_MAIL) {
    SmtpDropTransaction(cd, 0);
    cd->step = SMTP_STEP_READY;
  }
  std::memset(cd->recvmail, 0, sizeof cd->recvmail);
  std::memset(cd->recvcategory, 0, sizeof cd->recvcategory);
  std::memset(cd->receiver, 0, sizeof cd->receiver);
  return 1;
}

long CGI::SmtpNoop(CLIENTDATA *cd, char *args) {
  (void)args;
  SmtpReply(cd, "250 OK. NOOP response.\r\n");
  return 1;
}

long CGI::SmtpKadm(CLIENTDATA *cd, char *args) {
  (void)args;
  // Adding an administrator address is an administrator's act: off unless configured, and then
  // only from this host or a remote.cfg host, within a session authenticated as the
  // administrator's own account.
  const char *why = nullptr;
  if (KXMULTIADMIN == 0) {
    why = "KADM is off";
  } else if (std::strcmp(cd->ip, "127.0.0.1") != 0 && !IsRemoteAt(cd->ip, 1)) {
    why = "host not in remote.cfg";
  } else if (cd->authstep != SMTP_AUTH_DONE || rootsession.ID[0] == '\0' ||
             safestricmp(cd->username, rootsession.ID) != 0) {
    why = "not authenticated as the administrator";
  }
  if (why != nullptr) {
    WriteLog(LOGFNr, logtracetag, "R(%s): KADM refused: %s. (acc:%s)\n", cd->ip, why, cd->username);
    WriteLog(LOGFNb, logtracetag, "R(%s): KADM refused: %s. (acc:%s)\n", cd->ip, why, cd->username);
    SmtpReply(cd, "554 Error. %s\r\n", cd->ip);
    return 1;
  }
  int32_t refusal = 0;
  const int added = EditMultiAdmin(cd->ip, -1, &refusal);
  WriteLog(LOGFNr, logtracetag, added ? "R(%s): KADM added the administrator address. (acc:%s)\n"
                                      : "R(%s): KADM did not add the administrator address. (acc:%s)\n",
           cd->ip, cd->username);
  SmtpReply(cd, added ? "250 OK. %s\r\n" : "554 Error. %s\r\n", cd->ip);
  return 1;
}

long CGI::SmtpQuit(CLIENTDATA *cd, char *args) {
  (void)args;
  WriteLog(LOGFNr, logtracetag, "R(%s): QUIT (step:%d)\n", cd->ip, cd->step);
  // The client may open its next connection as soon as it reads the answer.
  NoteConnectionEnded();
  SmtpReply(cd, "221 OK. QUIT response.\r\n");
  return 0;
}

void CGI::SmtpDropSpool(CLIENTDATA *cd, int relay, int keepbody) {
  const int32_t slot = cd->multicount;
  if (slot < 0 || slot >= SMTP_SLOTS) {
    return;
  }
  FILE **head = relay ? &cd->realfpout_head : &cd->realfp_head;
  FILE **body = relay ? &cd->realfpout : &cd->realfp;
  const int32_t index = relay ? cd->fnoutsector[slot] : cd->fnssector[slot];
  CloseFile(head);
  CloseFile(body);
  if (index < 0) {  // never made: a path of index -1 would name another session's spool
    (relay ? cd->outnum : cd->innum)[slot] = 0;
    return;
  }
  if (!relay && cd->localpending != 0) {
    // Its files were never made: only the index goes back.
    cd->localpending = 0;
    smtp_env.remove_index(index);
    cd->innum[slot] = 0;
    return;
  }
  char path[MAILPATH_SIZE];
  bool existed = false;
  if (SmtpSpoolPath(path, sizeof path, relay, index, "pre") && std::remove(path) == 0) {
    existed = true;
  }
  if (SmtpSpoolPath(path, sizeof path, relay, index, "eml")) {
    if (keepbody) {
      existed = existed || access(path, F_OK) == 0;
    } else if (std::remove(path) == 0) {
      existed = true;
    }
  }
  if (existed) {
    smtp_env.remove_index(index);
  }
  (relay ? cd->outnum : cd->innum)[slot] = 0;
}

void CGI::SmtpDropTransaction(CLIENTDATA *cd, int keepbody) {
  SmtpDropSpool(cd, 0, keepbody);
  SmtpDropSpool(cd, 1, keepbody);
}
