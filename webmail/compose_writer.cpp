// CGI::RealCreateMail, the one writer of every mail composed on the web: expands the receivers,
// takes a mail index, writes the MIME body into a temporary file beside its final name, checks
// the sizes and only then renames the body and writes the head whole. An outgoing mail is staged
// as TEMPDIR send/<index>.pre and .eml for the hand-over to the send queue; a stored copy or board
// article lands in its final folder.
//
// Error contract: see compose_run.h and cgi.h. Every failure removes what this call wrote, gives
// the mail index back and leaves recvname empty; the page shows the failure when printoption asks
// for pages. A short write or a failed sync or rename is -1 (LPS(156), logged).
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "charset.h"
#include "compose_run.h"
#include "config.h"
#include "durable_files.h"
#include "language_pack.h"
#include "log.h"
#include "queue_heads.h"
#include "rootsession.h"
#include "store_paths.h"
#include "wrappers.h"

namespace {

// A text typed with characters EUC-KR lacks holds them as references; such a mail's text goes
// out in UTF-8, as the characters themselves. A foreign body keeps its own charset.
bool HoldsLackingCharacters(const SMTPMAILDATA &m) {
  if (m.IsForeign) {
    return false;
  }
  for (const char *text : {m.BodyHead, m.Body, m.BodyTail}) {
    if (text != nullptr && HoldsTextBeyondEucKr(text)) {
      return true;
    }
  }
  return false;
}

// Whether the text carries a receiver's name (^n) that holds characters EUC-KR lacks: the text
// then leaves in UTF-8 as well, whoever fills the name in.
bool NamesLackingCharacters(const ComposeRun &run) {
  const SMTPMAILDATA &m = *run.smd;
  bool named = false;
  for (const char *text : {m.BodyHead, m.Body, m.BodyTail}) {
    named = named || (text != nullptr && std::strstr(text, "^n") != nullptr);
  }
  for (long i = 0; named && !m.IsForeign && i < run.total; ++i) {
    if (HoldsTextBeyondEucKr(run.rm[static_cast<size_t>(i)].RecvName)) {
      return true;
    }
  }
  return false;
}

// The subject of a head line: one line, cut at a whole character so the line stays whole.
constexpr size_t kHeadSubjectMax = HEAD_LINE_SIZE - 24;

std::string Lower(std::string s) {
  for (char &c : s) {
    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return s;
}

void Defaults(SMTPMAILDATA &m) {
  for (const char **text : {&m.From, &m.FromName, &m.Subject, &m.BodyHead, &m.Body, &m.BodyTail}) {
    if (*text == nullptr) {
      *text = "";
    }
  }
  if (m.SenderEmail == nullptr) {
    m.SenderEmail = m.From;
  }
}

// The try digit of an outgoing mail's receivers: 10 less the tries allowed, kept within 0..9.
int32_t FirstTryDigit(const SMTPMAILDATA &m) {
  int32_t tries = m.ListCheck ? rootsession.SENDTRYCOUNTLIST : rootsession.SENDTRYCOUNT;
  if (m.RelayMailing && m.ListCheck) {
    const std::string cycle = std::string(TEMPDIR) + "list/" + m.RM + ".cycle";
    std::string bytes;
    if (ReadWholeFile(cycle.c_str(), &bytes) && !bytes.empty() && bytes[0] >= '0' && bytes[0] <= '9' &&
        (bytes.size() == 1 || bytes[1] < '0' || bytes[1] > '9')) {
      tries = bytes[0] - '0';
    }
    if (m.MailType == MAILTYPE_OUTGOING) {
      (void)unlink(cycle.c_str());
    }
  }
  const int32_t digit = 10 - tries;
  return digit < 0 ? 0 : (digit > 9 ? 9 : digit);
}

std::string HeadSubject(const SMTPMAILDATA &m) { return ComposeCutWhole(ComposeOneLine(m.Subject), kHeadSubjectMax); }

std::string OutgoingHead(const ComposeRun &run) {
  const SMTPMAILDATA &m = *run.smd;
  QueueHead h;
  h.layout = HEAD_TRAILER_FIRST;
  h.queuetime = run.mailtime;
  h.sender = ComposeOneLine(m.SenderEmail);
  h.pass = FirstTryDigit(m);
  h.kind = m.RelayMailing ? 'M' : 'W';
  h.subject = HeadSubject(m);
  h.checksector = m.CheckSector;
  for (long i = 0; i < run.total; ++i) {
    HeadRecipient r;
    r.trydigit = static_cast<char>('0' + h.pass);
    r.address = run.rm[static_cast<size_t>(i)].RecvMail;
    r.name = run.rm[static_cast<size_t>(i)].RecvName;
    h.recipients.push_back(r);
  }
  if (NOTIID[0] != '\0') {
    HeadRecipient r;
    r.trydigit = static_cast<char>('0' + h.pass);
    r.address = ComposeOneLine(NOTIID) + "@" + rootsession.DOMAINNAME;
    h.recipients.push_back(r);
  }
  return QueueHeadBytes(h);
}

// The status-line head of a stored copy or board article.
std::string StoredHead(const ComposeRun &run) {
  const SMTPMAILDATA &m = *run.smd;
  std::string out = HeadTimeLine(run.mailtime) + HeadSenderLine(m.SenderEmail, nullptr) + "\r\n" +
                    HeadSubjectLine(m.RelayMailing ? 'M' : 'W', HeadSubject(m).c_str());
  for (long i = 0; i < run.total; ++i) {
    const RECVMAIL &r = run.rm[static_cast<size_t>(i)];
    out += std::string("?") + r.RecvMail + "(" + ComposeOneLine(r.RecvName) + ") 0000000000\r\n";
  }
  return out;
}

// A new mail index and its paths. 1, or 0 (LPS(156) shown).
int TakeIndex(CGI *cgi, ComposeRun &run) {
  const SMTPMAILDATA &m = *run.smd;
  const std::string id = ComposeUserId(cgi);
  for (int32_t tries = 0; tries < COMPOSE_INDEX_TRIES; ++tries) {
    const int32_t index = compose_env.create_index(m.MailType == MAILTYPE_OUTGOING ? -3 : -1);
    if (index < 0) {
      break;
    }
    char body[MAILPATH_SIZE];
    char head[MAILPATH_SIZE];
    const long free = m.MailType == MAILTYPE_OUTGOING
                          ? MakeRealMailFolder(nullptr, nullptr, 0, run.mailtime, index, QUEUE_SEND, body, head, 1)
                          : MakeRealMailFolder(id.empty() ? nullptr : id.c_str(), cgi->boardname, run.cat,
                                               run.mailtime, index, QUEUE_NONE, body, head, 1);
    if (free != 1) {
      continue;  // in use by another mail: not ours to give back
    }
    run.index = index;
    if (m.MailType == MAILTYPE_OUTGOING) {
      char name[32];
      std::snprintf(name, sizeof name, "send/%010d", index);
      MakeFolderIfMissing((std::string(TEMPDIR) + "send").c_str(), 0755);
      run.bodypath = Lower(std::string(TEMPDIR) + name + ".eml");
      run.headpath = Lower(std::string(TEMPDIR) + name + ".pre");
    } else {
      run.bodypath = Lower(body);
      run.headpath = Lower(head);
    }
    return 1;
  }
  WriteLog(LOGFNe, 0, "System: No mail index for a composed mail.\n");
  ComposeErrorPage(cgi, run, LPS(156));
  return 0;
}

// Undoes the mail: this call's link files, the temporary body, the index.
void Undo(CGI *cgi, ComposeRun &run, bool quota) {
  if (quota) {
    cgi->cud = cgi->cud1 = 0;
  }
  RemoveMadeLinks(run);
  if (run.bf != nullptr) {
    AbandonDurableStream(run.bf, run.bodypath.c_str());
    run.bf = nullptr;
  }
  cgi->multicheck_flag = 0;
  if (cgi->emfp != nullptr) {
    safefclose(cgi->emfp);
    cgi->emfp = nullptr;
  }
  if (run.index >= 0) {
    (void)compose_env.remove_index(run.index);
    run.index = -1;
  }
}

// Renames the body into place and writes the head whole. 1, or 0 (nothing left).
int Commit(ComposeRun &run, const std::string &head) {
  FILE *f = run.bf;
  run.bf = nullptr;
  if (!CommitDurableStream(f, run.bodypath.c_str(), 0)) {
    return 0;
  }
  (void)unlink(run.headpath.c_str());
  if (!WriteDurableFile(run.headpath.c_str(), head.data(), head.size(), 1)) {
    (void)unlink(run.bodypath.c_str());
    return 0;
  }
  return 1;
}

void LogMail(CGI *cgi, const ComposeRun &run) {
  const SMTPMAILDATA &m = *run.smd;
  const char *ip = cgi->ipstr != nullptr ? cgi->ipstr : "";
  const std::string id = ComposeUserId(cgi);
  const std::string subject = ComposeOneLine(m.Subject);
  if (m.MailType == MAILTYPE_ARTICLE) {
    WriteLog(LOGFNw, 0, "U(%s): New board article is created. (ID:%s board:%s snd:%s rcv:%s subj:%s fn:%d)\n", ip,
             id.c_str(), cgi->boardname != nullptr ? cgi->boardname : "", m.SenderEmail, cgi->RecvMail,
             subject.c_str(), run.index);
  } else {
    WriteLog(LOGFNw, 0, "U(%s): New %s mail is created. (ID:%s snd:%s rcv:%s subj:%s fn:%d)\n", ip,
             m.MailType == MAILTYPE_COPY ? "storing" : "sending", id.c_str(), m.SenderEmail, cgi->RecvMail,
             subject.c_str(), run.index);
  }
}

// Writes the body into its temporary file and checks it. 0, or the failing result.
int32_t WriteBody(CGI *cgi, ComposeRun &run) {
  SMTPMAILDATA &m = *run.smd;
  run.bf = OpenDurableStream(run.bodypath.c_str());
  if (run.bf == nullptr) {
    WriteLog(LOGFNe, 0, "System: Composed mail file could not be created. (%s)\n", run.bodypath.c_str());
    ComposeErrorPage(cgi, run, LPS(156));
    return -1;
  }
  if (ComposeProgress(run, COMPOSE_PRINT_RECEIVERS)) {
    cgi->sock_putstring("make");
    cgi->sock_writeflush();
  }
  char b[96];
  std::snprintf(b, sizeof b, "----=_B1_051_5180943.%lld.%d", static_cast<long long>(run.mailtime), run.index);
  run.boundary1 = b;
  std::snprintf(b, sizeof b, "----=_B2_051_5180943.%lld.%d", static_cast<long long>(run.mailtime), run.index);
  run.boundary2 = b;
  StageForwardedMails(cgi, run);
  if (PrepareAttachments(cgi, run) != 0) {
    return -4;
  }
  (void)WriteComposedParts(cgi, run);
  if (std::fflush(run.bf) != 0 || std::ferror(run.bf) != 0) {
    WriteLog(LOGFNe, 0, "System: Composed mail could not be written whole. (%s)\n", run.bodypath.c_str());
    ComposeErrorPage(cgi, run, LPS(156));
    return -1;
  }
  m.FileSize = safeftell(run.bf);
  const int64_t kb = m.FileSize / 1024;
  if ((m.MaxMailSize > 0 && m.MaxMailSize < kb) || (rootsession.LimitSize > 0 && rootsession.LimitSize < m.FileSize)) {
    ComposeErrorPage(cgi, run, ComposeNumberText(158, (m.FileSize + 1023) / 1024).c_str());
    return -4;
  }
  return 0;
}

}  // namespace

long CGI::RealCreateMail(SMTPMAILDATA *mail, long cat, long mailtime, long tag, char *recvname) {
  if (recvname != nullptr) {
    recvname[0] = '\0';
  }
  if (mail == nullptr) {
    return -1;
  }
  SMTPMAILDATA &m = *mail;
  Defaults(m);
  ComposeRun run;
  run.smd = mail;
  run.cat = cat;
  run.mailtime = mailtime;
  run.tag = tag;
  run.utf8 = (m.CS != nullptr && strcasecmp(m.CS, "UTF-8") == 0) || HoldsLackingCharacters(m);
  composerun = &run;
  multicheck_flag = 0;
  int32_t r = ExpandReceivers(this, run);
  run.utf8 = run.utf8 || NamesLackingCharacters(run);
  if (r == 0 && !TakeIndex(this, run)) {
    r = -1;
  }
  if (r == 0) {
    r = WriteBody(this, run);
  }
  const std::string head = r == 0 ? (m.MailType == MAILTYPE_OUTGOING ? OutgoingHead(run) : StoredHead(run)) : "";
  if (r == 0 && !Commit(run, head)) {
    WriteLog(LOGFNe, 0, "System: Composed mail could not be stored. (%s)\n", run.headpath.c_str());
    ComposeErrorPage(this, run, LPS(156));
    r = -1;
  }
  if (r != 0) {
    Undo(this, run, r == -4);
    composerun = nullptr;
    return r;
  }
  m.FnSector = run.index;
  if (recvname != nullptr && run.total > 0) {
    const std::string first = run.rm[0].RecvName;
    (void)safestrlcpy(recvname, 16, first.substr(0, CutStoredText(first, 15)).c_str());
  }
  if (m.MailType == MAILTYPE_COPY || m.MailType == MAILTYPE_OUTGOING) {
    mailwriting = 1;
  } else if (m.MailType == MAILTYPE_ARTICLE && cat != 0) {
    if (ComposeProgress(run, COMPOSE_PRINT_DONE)) {
      sock_putstring("make cache");
    }
    eps = nullptr;
    RealReadEmail(ID, -1 - run.index, static_cast<int32_t>(mailtime));
  }
  if (ComposeProgress(run, COMPOSE_PRINT_DONE)) {
    sock_putstring("OK<br>\r\n");
  }
  if (!m.RelayMailing) {
    LogMail(this, run);
  }
  composerun = nullptr;
  return run.index;
}
