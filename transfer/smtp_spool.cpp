// MAIL, DATA, the data lines and the end of the data: the two spools of a transaction in TEMPDIR,
// the local spool recv/<n>.pre/.eml and the relay spool send/<n>.pre/.eml, and their hand-over.
//
// Bodies keep the message in transmission form: every data line as received with CR LF, leading
// dots kept, the final "." line included. The data end only at a "." line that follows a line
// ended by CR LF and is itself ended by CR LF; any other lone "." line is stored dot-stuffed, so
// no stored body holds an end-of-data line in its middle. Every transaction is bounded by
// LimitSize (or SMTP_DEFAULT_SIZE_CEILING): past it the rest of the data is read and dropped, and
// the end answers 552 and discards the transaction.
// Failures to get an index or create a spool file answer 421 and end the session.
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

#include "acceptance.h"
#include "access_lists.h"
#include "cgi.h"
#include "charset.h"
#include "clientdata.h"
#include "config.h"
#include "defs.h"
#include "log.h"
#include "mail_dates.h"
#include "process.h"
#include "queue_heads.h"
#include "rootsession.h"
#include "durable_files.h"
#include "smtp_session.h"
#include "sockets.h"
#include "store_paths.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// The trace field of a mail taken over SMTP, in the form of RFC 5321 section 4.4: the client's
// HELO name and address, this server, the spool index as the id, and the date with its zone.
std::string ReceivedLines(const CLIENTDATA *cd, int32_t id, time_t now) {
  char date[MAIL_DATE_SIZE];
  MakeMailTimeFromGMT(static_cast<int32_t>(now), GMTSHIFT, date, sizeof date);
  char out[512];
  std::snprintf(out, sizeof out,
                "Received: from %s ([%s])\r\n          by %s (%s SMTP Server) with ESMTP id %010d;\r\n          %s\r\n",
                cd->helostr[0] != '\0' ? cd->helostr : "unknown", cd->ip, rootsession.DOMAINNAME, SZAPPNAME, id, date);
  return out;
}

void WriteText(FILE *f, const std::string &text) {
  if (f != nullptr) {
    (void)simplefwrite(f, text.data(), text.size());
  }
}

FILE *OpenSpool(int relay, int32_t index, const char *ext) {
  char path[MAILPATH_SIZE];
  if (!SmtpSpoolPath(path, sizeof path, relay, index, ext)) {
    return nullptr;
  }
  // The body is written line by line and read by no one before the end of the data, which
  // flushes it: buffered, not one write per line.
  return std::strcmp(ext, "eml") == 0 ? BufferedFopen(path, "wb") : safefopen(path, "wb");
}

void RemoveSpoolFile(int relay, int32_t index, const char *ext) {
  char path[MAILPATH_SIZE];
  if (SmtpSpoolPath(path, sizeof path, relay, index, ext)) {
    (void)RemoveIfPresent(path);
  }
}

// A fresh index for a spool that no file uses yet; -1 when none could be had.
int32_t NewSpoolIndex(int32_t code, int32_t queuekind) {
  for (int tries = 0; tries < 100; ++tries) {
    const int32_t index = smtp_env.create_index(code);
    if (index < 0) {
      return -1;
    }
    char fn[MAILPATH_SIZE];
    char fnhead[MAILPATH_SIZE];
    if (MakeRealMailFolder(nullptr, nullptr, 0, 0, index, queuekind, fn, fnhead, 1) == 1) {
      return index;
    }
  }
  return -1;
}

// Each of `from` in text replaced by `by` (references to characters EUC-KR lacks kept); CR and LF
// removed; cut at a whole character.
std::string CleanHeaderText(const char *text, size_t max, const char *from, char by) {
  return CleanStoredText(text == nullptr ? "" : text, max, from, by);
}

bool SpoolWriteFailed(std::initializer_list<FILE *> files) {
  for (FILE *f : files) {
    // The flush hands buffered lines over, so a write that fails shows here, not at the close.
    if (f != nullptr && (std::fflush(f) != 0 || std::ferror(f))) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The relay spool's trailer lines: the first try digit, the authenticated account (whose sending
// limits the queue charges, whatever sender the envelope names) and the subject line.
std::string SmtpRelayTrailer(const CLIENTDATA *cd) {
  std::string lines = HeadNumberLine(SmtpFirstTryDigit());
  if (cd->authstep == SMTP_AUTH_DONE && cd->username[0] != '\0') {
    lines += HeadAccountLine(cd->username);
  }
  return lines + HeadSubjectLine('R', cd->subject);
}

namespace {

int32_t SizeCeiling() { return rootsession.LimitSize > 0 ? rootsession.LimitSize : SMTP_DEFAULT_SIZE_CEILING; }

}  // namespace

long CGI::SmtpMail(CLIENTDATA *cd, char *args) {
  // Each transaction is received when it begins: a connection kept for many mails (the sending
  // roles of another server keep theirs) gives each its own receive time, not the connection's.
  const time_t began = std::time(nullptr);
  gtime = static_cast<int32_t>(began);
  localtime_r(&began, &ltime);
  const std::string raw = args != nullptr ? args : "";
  char *word = args;
  char *rest = word == nullptr ? nullptr : NextToken(word);
  if (word == nullptr || safestricmp(word, "FROM") != 0) {
    SmtpReply(cd, "501 Error. FROM is required.\r\n");
    return 1;
  }
  long result = 1;
  if (!SmtpMailAuthRule(cd, &result)) {
    return result;
  }
  if (!SmtpMailPathRule(cd, raw)) {
    return 1;
  }
  if (rest != nullptr) {
    (void)NextToken(rest);
  }
  const char *found = GetEmail(rest);
  if (!SmtpMailSenderRule(cd, found)) {
    return 1;
  }
  char postmaster[128];
  std::snprintf(postmaster, sizeof postmaster, "POSTMASTER@%s", rootsession.DOMAINNAME);
  char sender[SMTP_ADDRESS_SIZE] = "";
  if (found != nullptr && safestrcmp(found, postmaster) != 0) {
    safestrlcpy(sender, found);
  }
  cd->ReturnMail = (sender[0] == '\0' && cd->authstep != SMTP_AUTH_DONE) ? 1 : 0;
  // Each transaction's sender is its own: a null sender stays null, never an earlier one's.
  safestrlcpy(ServerData.sendmail, sender);
  WriteLog(LOGFNr, logtracetag, "R(%s): MAIL FROM (snd:%s)\n", cd->ip, ServerData.sendmail);
  if (!SmtpCheckMailFrom(cd)) {
    return 0;
  }

  if (cd->localloop && cd->multicount + 1 >= SMTP_SLOTS) {
    // The server's own sending roles keep one connection for many mails: the slots of the
    // finished transactions are settled and serve again.
    SmtpSettleSlots(this, cd);
    cd->multicount = -1;
  }
  cd->multicount += 1;
  if (cd->multicount >= SMTP_SLOTS) {
    WriteLog(LOGFNr, logtracetag, "R(%s): Mail receive but deep multi mail. (snd:%s multicount:%d)\n", cd->ip,
             ServerData.sendmail, cd->multicount + 1);
    WriteLog(LOGFNb, logtracetag, "R(%s): Mail receive but deep multi mail. (snd:%s multicount:%d)\n", cd->ip,
             ServerData.sendmail, cd->multicount + 1);
    SmtpReply(cd, "421 Error. This mail looks like a deep multi.\r\n");
    cd->multicount = SMTP_SLOTS - 1;
    return 0;
  }
  if (cd->multicount >= 1) {
    WriteLog(LOGFNr, logtracetag, "R(%s): Treat multi mail. (step:%d multicount:%d)\n", cd->ip, cd->step,
             cd->multicount + 1);
  }
  const int32_t slot = cd->multicount;
  cd->innum[slot] = 0;
  cd->outnum[slot] = 0;

  auto fail = [&](const char *why) -> long {
    SmtpReply(cd, "421 Filesystem error. Close session.\r\n");
    WriteLog(LOGFNr, logtracetag, "R(%s): %s (snd:%s)\n", cd->ip, why, ServerData.sendmail);
    WriteLog(LOGFNe, logtracetag, "System: %s\n", why);
    return 0;
  };
  const char *kNoIndex = "Can not achieve new index.";
  const char *kNoFile = "Can not create new file.";

  const int32_t local = NewSpoolIndex(CTRL_IDX_LOCAL, QUEUE_NONE);
  if (local < 0) {
    return fail(kNoIndex);
  }
  cd->fnssector[slot] = local;
  cd->fnoutsector[slot] = -1;
  if (cd->realfp_head != nullptr) {
    safefclose(cd->realfp_head);
  }
  if (cd->realfp != nullptr) {
    safefclose(cd->realfp);
  }
  cd->realfp_head = nullptr;
  cd->realfp = nullptr;
  // The local spool's files wait for its first local recipient (SmtpOpenLocalSpool).
  cd->localpending = 1;

  // The relay spool is made at the first relayed recipient (SmtpOpenRelaySpool).
  cd->fnoutsector[slot] = -1;
  if (cd->realfpout_head != nullptr) {
    safefclose(cd->realfpout_head);
    cd->realfpout_head = nullptr;
  }
  if (cd->realfpout != nullptr) {
    safefclose(cd->realfpout);
    cd->realfpout = nullptr;
  }
  RemoveSpoolFile(0, local, "idx");

  cd->localhead = HeadTimeLine(gtime) + HeadSenderLine(sender, nullptr);
  cd->localaccounts = "\n";
  safestrlcpy(cd->sender, sender);
  safestrlcpy(cd->sendmail, sender);
  cd->addfile = 0;
  cd->subject[0] = '\0';
  cd->vn = 0;
  cd->innum[slot] = 0;
  cd->outnum[slot] = 0;
  cd->oversize = 0;

  if (NOTIID[0] != '\0') {
    const std::string noti = std::string(NOTIID) + "@" + rootsession.DOMAINNAME;
    (void)SmtpWriteRecipient(cd, 0, noti.c_str());
  }
  if (!RELAYCHECK && !RELAYMAILING && !cd->localloop) {
    bool self = false;
    if (cd->authstep == SMTP_AUTH_DONE && valideuserdata) {
      self = rootsession.StoreSelfRelay == 1 || (rootsession.StoreSelfRelay == 2 && SmtpAccountStoresSelf(cd));
    } else if (cd->authstep != SMTP_AUTH_DONE) {
      self = FREERELAYSTORE && rootsession.StoreSelfRelay == 1 && IsRelay(cd->ip);
    }
    // An authenticated session's copy goes to its own account, whatever sender it names.
    char owner[128];
    const std::string account = std::string(cd->username) + "@" + rootsession.DOMAINNAME;
    safestrlcpy(owner, cd->authstep == SMTP_AUTH_DONE ? account.c_str() : sender);
    if (self && CheckSelfEmail(cd, owner)) {
      safestrlcpy(cd->recvmail[0], owner);
      cd->recvcategory[0] = 0;
    }
  }
  if (cd->localpending == 2) {
    SmtpDropSpool(cd, 0, 0);  // a recipient of the MAIL step found no spool to go in
    return fail(kNoFile);
  }
  SmtpReply(cd, "250 OK. MAIL response.\r\n");
  cd->step = SMTP_STEP_MAIL;
  std::memset(cd->receiver, 0, sizeof cd->receiver);
  return 1;
}

long CGI::SmtpOpenLocalSpool(CLIENTDATA *cd) {
  const int32_t slot = cd->multicount;
  if (slot < 0 || slot >= SMTP_SLOTS) {
    return 0;
  }
  if (cd->realfp_head != nullptr) {
    return 1;
  }
  if (cd->localpending != 1) {
    return 0;
  }
  const int32_t local = cd->fnssector[slot];
  cd->realfp_head = OpenSpool(0, local, "pre");
  cd->realfp = cd->realfp_head != nullptr ? OpenSpool(0, local, "eml") : nullptr;
  if (cd->realfp == nullptr) {
    if (cd->realfp_head != nullptr) {
      safefclose(cd->realfp_head);
      cd->realfp_head = nullptr;
    }
    RemoveSpoolFile(0, local, "pre");
    cd->localpending = 2;  // the index is still held: the transaction's end gives it back
    WriteLog(LOGFNr, logtracetag, "R(%s): Can not create new file. (snd:%s)\n", cd->ip, ServerData.sendmail);
    return 0;
  }
  cd->localpending = 0;
  WriteText(cd->realfp_head, cd->localhead);
  return 1;
}

long CGI::SmtpOpenRelaySpool(CLIENTDATA *cd) {
  const int32_t slot = cd->multicount;
  if (slot < 0 || slot >= SMTP_SLOTS) {
    return 0;
  }
  if (cd->realfpout_head != nullptr) {
    return 1;
  }
  const int32_t relay = NewSpoolIndex(CTRL_IDX_SPOOL, QUEUE_SEND);
  if (relay < 0) {
    WriteLog(LOGFNr, logtracetag, "R(%s): Can not achieve new index. (snd:%s)\n", cd->ip, ServerData.sendmail);
    return 0;
  }
  cd->fnoutsector[slot] = relay;
  cd->realfpout_head = OpenSpool(1, relay, "pre");
  cd->realfpout = cd->realfpout_head != nullptr ? OpenSpool(1, relay, "eml") : nullptr;
  if (cd->realfpout == nullptr) {
    SmtpDropSpool(cd, 1, 0);
    smtp_env.remove_index(relay);  // nothing or only the head was created
    cd->fnoutsector[slot] = -1;
    WriteLog(LOGFNr, logtracetag, "R(%s): Can not create new file. (snd:%s)\n", cd->ip, ServerData.sendmail);
    return 0;
  }
  WriteText(cd->realfpout_head, HeadTimeLine(gtime) + HeadSenderLine(cd->sender, nullptr));
  return 1;
}

long CGI::SmtpData(CLIENTDATA *cd, char *args) {
  (void)args;
  const int32_t slot = cd->multicount;
  if (cd->innum[slot] <= 0 && cd->outnum[slot] <= 0) {
    SmtpReply(cd, "503 Error. MAIL and/or RCPT is required.\r\n");
    return 1;
  }
  WriteLog(LOGFNr, logtracetag, "R(%s): DATA (snd:%s)\n", cd->ip, cd->sendmail);
  if (cd->innum[slot] <= 0) {
    SmtpDropSpool(cd, 0, 0);
  }
  if (cd->outnum[slot] <= 0) {
    SmtpDropSpool(cd, 1, 0);
  }
  long result = 1;
  if (!SmtpDataAuthRule(cd, &result)) {
    return result;
  }
  if (!StorageRuleAllows()) {
    // No room for the mail: nothing of the transaction stays, the client tries again later.
    SmtpDropTransaction(cd, 0);
    cd->step = SMTP_STEP_READY;
    SmtpReply(cd, "%s", STORAGE_FULL_REPLY);
    return 1;
  }
  const time_t now = std::time(nullptr);
  if (cd->realfp != nullptr) {
    WriteText(cd->realfp_head, "\r\n");
    WriteText(cd->realfp, std::string("Return-Path: <") + cd->sender + ">\r\n" +
                              ReceivedLines(cd, cd->fnssector[slot], now));
  }
  if (cd->realfpout != nullptr) {
    WriteText(cd->realfpout_head, "\r\n");
    WriteText(cd->realfpout, ReceivedLines(cd, cd->fnoutsector[slot], now));
  }
  SmtpReply(cd, "354 OK. DATA response.\r\n");
  cd->step = SMTP_STEP_DATA;
  cd->size = 0;
  cd->oversize = 0;
  cd->linestart = 1;
  cd->continued = 0;
  if (cd->realfp != nullptr) {
    cd->ep.Start(cd->fnssector[slot], gtime, static_cast<int32_t>(safeftell(cd->realfp)));
  } else {
    cd->ep.Start(cd->fnoutsector[slot], gtime, static_cast<int32_t>(safeftell(cd->realfpout)));
  }
  return 1;
}

long CGI::SmtpDataLine(CLIENTDATA *cd, long line_flag) {
  const char *line = cd->s;
  const int32_t n = cd->linelen;
  const bool whole = line_flag == 1 && cd->crlf;
  if (n == 1 && line[0] == '.' && whole && cd->linestart) {
    return SmtpEndOfData(cd);
  }
  const bool continued = cd->continued != 0;
  cd->linestart = whole ? 1 : 0;
  cd->continued = line_flag == 0 ? 1 : 0;
  cd->size += n;
  if (!cd->oversize && cd->size > SizeCeiling()) {
    cd->oversize = 1;
    const int32_t fn = cd->realfpout != nullptr ? cd->fnoutsector[cd->multicount] : cd->fnssector[cd->multicount];
    WriteLog(LOGFNr, logtracetag, "R(%s): Relaymail receive but work limit. (snd:%s rcv:%s fn:%d)\n", cd->ip,
             cd->sendmail, cd->recvmail[0], fn);
    WriteLog(LOGFNb, logtracetag, "R(%s): Relaymail receive but work limit. (snd:%s rcv:%s fn:%d)\n", cd->ip,
             cd->sendmail, cd->recvmail[0], fn);
  }
  if (cd->oversize) {
    return 1;
  }
  // A lone "." that does not end the data is kept as data: stored stuffed, so it cannot end the
  // data when the body is sent on.
  const bool stuff = n == 1 && line[0] == '.' && !continued;
  for (FILE *f : {cd->realfp, cd->realfpout}) {
    if (f == nullptr) {
      continue;
    }
    if (stuff) {
      (void)simplefwrite(f, ".", 1);
    }
    (void)simplefwrite(f, line, static_cast<size_t>(n));
    if (line_flag == 1) {
      (void)simplefwrite(f, "\r\n", 2);
    }
  }
  // The parser reads what is stored: a long line's pieces join, so a header (the From the sender
  // check reads) is read whole, as the pages read it later.
  cd->ep.Parse(line, n, &cd->vn);
  if (line_flag == 1) {
    cd->ep.Parse("\r\n", 2, &cd->vn);
  }
  return 1;
}

long CGI::SmtpEndOfData(CLIENTDATA *cd) {
  const int32_t slot = cd->multicount;
  WriteLog(LOGFNr, logtracetag, "R(%s): DATA Period (snd:%s)\n", cd->ip, cd->sendmail);
  if (cd->oversize) {
    SmtpDropTransaction(cd, 0);
    cd->step = SMTP_STEP_READY;
    SmtpReply(cd, "552 Error. Mail size exceeds the limit.\r\n");
    return 1;
  }
  for (FILE *f : {cd->realfp, cd->realfpout}) {
    if (f != nullptr) {
      (void)simplefwrite(f, ".\r\n", 3);
    }
  }
  if (SpoolWriteFailed({cd->realfp_head, cd->realfp, cd->realfpout_head, cd->realfpout})) {
    // A spool that lost a write is never acknowledged: the client sends the mail again.
    WriteLog(LOGFNe, logtracetag, "R(%s): Spool write error. (snd:%s fn:%d)\n", cd->ip, cd->sendmail,
             cd->fnssector[slot]);
    SmtpDropTransaction(cd, 0);
    cd->step = SMTP_STEP_READY;
    SmtpReply(cd, "%s",
              StorageHasRoom(TEMPDIR, cd->size) ? "451 Error. File handle not assigned. Try again.\r\n"
                                                : STORAGE_FULL_REPLY);
    return 1;
  }
  EMAILPARSESTRUCT *eps = cd->ep.End(0, nullptr, 1);
  if (eps != nullptr) {
    safestrlcpy(cd->sendmail, CleanHeaderText(eps->From, 127, "", ' ').c_str());
    // The From and the subject as written: pages escape them, a log line writes control bytes as
    // \xNN, and a head file line gets no line end (CleanHeaderText drops them).
    safestrlcpy(cd->subject, CleanHeaderText(eps->Subject, 63, "", ' ').c_str());
    cd->addfile = cd->ep.addfilenum;
    cd->messageid_time = 0;
    cd->messageid_random = 0;
    const std::string id = eps->MessageID;
    const size_t dot = id.find('.');
    if (!id.empty() && dot != std::string::npos) {
      cd->messageid_time = ATOI(id.substr(0, dot).c_str());
      const size_t dash = id.find('-', dot + 1);
      if (dash != std::string::npos) {
        cd->messageid_random = ATOI(id.substr(dot + 1, dash - dot - 1).c_str());
      }
    }
  }
  if (!SmtpHeaderFromRule(cd) || !SmtpCheckEndOfData(cd, eps)) {
    return 1;
  }
  if (eps != nullptr && cd->vn == 0) {
    const long grade = std::strtol(eps->Priority, nullptr, 10);
    cd->vn = grade < 0 ? 0 : static_cast<int32_t>(grade);
  }
  char replytext[256] = "";
  const bool authed = cd->authstep == SMTP_AUTH_DONE;
  // A relay mailing acts as an account: only an authenticated session names one (the envelope
  // sender may name anyone).
  const bool relaymailing = (RELAYCHECK || RELAYMAILING) && authed && rootsession.StoreSelfRelay != 0 &&
                            (cd->username[0] == '\0' || rootsession.StoreSelfRelay != 2 || SmtpAccountStoresSelf(cd));
  if (!SmtpLocalHandOver(cd, replytext)) {
    return 1;
  }
  if (relaymailing) {
    if (!SmtpRelayMailingHandOver(cd, eps)) {
      return 1;
    }
  } else {
    if (cd->realfpout_head != nullptr) {
      WriteText(cd->realfpout_head, SmtpRelayTrailer(cd));
      safefclose(cd->realfpout_head);
      cd->realfpout_head = nullptr;
      if (cd->realfpout != nullptr) {
        safefclose(cd->realfpout);
        cd->realfpout = nullptr;
      }
      if (POSTCOPY && cd->outnum[slot] > 0) {
        // The hand-over waits for the end of the connection: the spool must outlive a crash.
        for (const char *ext : {"pre", "eml"}) {
          char path[MAILPATH_SIZE];
          if (SmtpSpoolPath(path, sizeof path, 1, cd->fnoutsector[slot], ext)) {
            (void)SyncFilePath(path);
            (void)SyncParentFolder(path);
          }
        }
      }
      if (!POSTCOPY && cd->outnum[slot] > 0 && !MakeRealRelayFile(cd, 1)) {
        cd->step = SMTP_STEP_READY;
        SmtpReply(cd, "451 Error. File handle not assigned. Try again.\r\n");
        return 1;
      }
      if (orgsendfileindex >= 0 && !TESTRESERVE) {
        RemoveSpoolFile(1, orgsendfileindex, "eml");
      }
      for (int32_t i = 0; i < SMTP_RECEIVERS; ++i) {
        if (cd->receiver[i][0] != '\0' && cd->recvcategory[i] != 0) {
          WriteLog(LOGFNr, logtracetag, "R(%s): Relaymail receive success. (snd:%s rcv:%s subj:%s fn:%d)\n", cd->ip,
                   cd->sender, cd->receiver[i], cd->subject, cd->fnoutsector[slot]);
        }
      }
    }
  }
  cd->step = SMTP_STEP_READY;
  cd->delivered = 1;
  if (replytext[0] != '\0') {
    SmtpReply(cd, "%s", replytext);
  } else if (cd->localloop) {
    SmtpReply(cd, "251 %d\r\n", cd->fnssector[slot]);
  } else {
    SmtpReply(cd, "250 OK. End of data.\r\n");
  }
  return 1;
}

long CGI::SmtpLocalHandOver(CLIENTDATA *cd, char *replytext) {
  const int32_t slot = cd->multicount;
  if (cd->realfp_head == nullptr) {
    return 1;
  }
  safefclose(cd->realfp_head);
  cd->realfp_head = nullptr;
  const long r = RealNotifyMailRecv(cd, replytext);
  if (cd->realfp != nullptr) {
    safefclose(cd->realfp);
    cd->realfp = nullptr;
  }
  if (r == 1) {
    // Nothing to deliver: the spool goes, and the end of the session must not free it again.
    SmtpDropSpool(cd, 0, 0);
  } else if (r == -2) {
    SmtpDropSpool(cd, 1, 0);
    cd->step = SMTP_STEP_READY;
    SmtpReply(cd, "451 Error. File handle not assigned. Try again.\r\n");
    return 0;
  } else if (r == ACCEPT_TRANSIENT || (r >= 0 && !POSTCOPY && cd->innum[slot] > 0 && !MakeRealRecvFile(cd) &&
                                      !localfault.empty())) {
    // A failure of the system took the transaction back out: the client sends it again.
    SmtpDropTransaction(cd, 0);
    cd->step = SMTP_STEP_READY;
    SmtpReply(cd, "%s", localfault.c_str());
    return 0;
  } else if (r >= 0) {
    replytext[0] = '\0';
  }
  return 1;
}
