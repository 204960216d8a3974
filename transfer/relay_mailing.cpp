// The SMTP session's relay-mailing hand-over: the relayed recipients of an authenticated session's
// mail become a relay mailing of its account. Per recipient the content set is stored (the decoded
// first HTML or plain-text part with its attachments and the subject's addition, or the whole
// mail) and a line "<recipient>_<slot>," joins the list TEMPDIR list/<account address>^<subject>.list,
// through the control service or, in direct mode, written here. Then the relay spool is cleaned
// up and, in relay-check mode, the web role is asked to send the mailing at once.
//
// The client hears 250 only when every recipient's content set was stored and listed; otherwise
// 451 and the relay spool goes, so the client sends the mail again.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "cgi.h"
#include "clientdata.h"
#include "config.h"
#include "control_client.h"
#include "defs.h"
#include "log.h"
#include "relay_mailing.h"
#include "rootsession.h"
#include "smtp_session.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// A receiver line waits out the list lock rather than fail the mail (a 451 after earlier lines
// were listed sends those receivers a second copy when the client tries again). A lock lapses
// once more than RML_LOCK_SECONDS whole seconds have passed since it was taken, so up to one
// second later than that, and the LIST role may take it again at once for its next list: the
// wait (asked again until `wait - 1` seconds have passed) outlasts two of them.
constexpr int32_t kListWait = 2 * (RML_LOCK_SECONDS + 1) + 2;

std::string Lower(std::string s) {
  for (char &c : s) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

int Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? 1 : 0;
}

std::string ReadAll(const char *path) {
  std::string out;
  (void)ReadWholeFile(path, &out);
  return out;
}

// Where the data begin in a relay spool body: after its trace field, the Received line and the
// lines folded onto it (they begin with a blank).
int64_t DataStart(const std::string &body) {
  size_t pos = 0;
  do {
    pos = body.find('\n', pos);
    if (pos == std::string::npos) {
      return 0;
    }
    ++pos;
  } while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t'));
  return static_cast<int64_t>(pos);
}

int IsType(const EMAILDATASTRUCT &part, const char *type) {
  return part.Type == 0 && strncasecmp(part.ContentType, type, std::strlen(type)) == 0 ? 1 : 0;
}

// Why a registration answered r did not list its line, for the log.
std::string ListAnswerWhy(int32_t r) {
  if (r == 2) {
    return "the list lock outlasted the wait";
  }
  return r < 0 ? "the main role gave no answer" : "the line was refused";
}

// One receiver line of a session's mailing. The LIST role may take the list while the session
// still adds to it (its .cont rested RELAYWAIT seconds): the line then starts the next batch,
// which joins the parts already queued, instead of failing a mail whose first receivers are
// already on their way (a client told 451 sends it again, and they would get it twice).
// "" once the line is listed, else why not.
std::string AddListLine(const std::string &list, const std::string &listfile, const std::string &first,
                        const char *line) {
  for (int batch = 0; batch < 3; ++batch) {
    const int32_t r = RegisterMailingReceiver(list.c_str(), line, kListWait);
    if (r == 1) {
      return "";
    }
    if (r != 0 || Exists(listfile)) {
      return ListAnswerWhy(r);
    }
    const int32_t started = RegisterMailingReceiver(list.c_str(), (">" + first).c_str(), kListWait);
    if (started != 1 && !Exists(listfile)) {
      return "next batch not begun: " + ListAnswerWhy(started);
    }
  }
  return "the list was taken three times over";
}

struct Mailing {
  std::string sender;   // the account's address
  std::string subject;  // the list subject
  std::string addition;
  std::string body;     // the relay spool body
  int64_t datastart = 0;
  int64_t now = 0;
};

// The content set of one recipient; its slot, or -1.
int32_t StoreContent(const Mailing &m, const std::string &recipient, const EMAILPARSESTRUCT *eps) {
  if (!RELAYPARSE || eps == nullptr) {
    return StoreMailEML(m.body, m.sender, recipient, m.subject, m.now);
  }
  const int32_t parts = eps->afn < 0 ? 0 : (eps->afn > MIME_MAX_PARTS ? MIME_MAX_PARTS : eps->afn);
  int32_t chosen = -1;
  int mode = 0;
  for (int32_t i = 0; i < parts && chosen < 0; ++i) {
    if (IsType(eps->Add[i], "text/html")) {
      chosen = i;
      mode = 1;
    }
  }
  for (int32_t i = 0; i < parts && chosen < 0; ++i) {
    if (IsType(eps->Add[i], "text/plain")) {
      chosen = i;
    }
  }
  if (chosen < 0) {
    // No text part to show: the whole mail is kept instead, so nothing of it is lost.
    return StoreMailEML(m.body, m.sender, recipient, m.subject, m.now);
  }
  EMAILDATASTRUCT part = eps->Add[chosen];
  if (chosen == parts - 1) {
    // A mail of one part (or a last part without a closing boundary) ends with a line the parser
    // never took; without it a one-line mail would be sent empty.
    part.TailPoint = PartTailWithLastLine(m.body, m.datastart, part);
  }
  const int32_t k = StoreMailBody(m.body, m.datastart, m.sender, recipient, m.subject, part, mode, m.now);
  if (k < 0) {
    return -1;
  }
  int32_t seq = 0;
  for (int32_t i = 0; i < parts && seq < RELAYATTACH; ++i) {
    if (eps->Add[i].Type == 1) {
      if (StoreMailAttach(m.body, m.datastart, m.sender, recipient, m.subject, seq, k, eps->Add[i]) < 0) {
        return -1;
      }
      ++seq;
    }
  }
  (void)StoreMailAddition(m.sender, recipient, m.subject, k, m.addition);
  return k;
}

}  // namespace

long CGI::SmtpRelayMailingHandOver(CLIENTDATA *cd, const EMAILPARSESTRUCT *eps) {
  const int32_t slot = cd->multicount;
  if (cd->realfpout_head == nullptr) {
    return 1;
  }
  const std::string trailer = SmtpRelayTrailer(cd);
  (void)simplefwrite(cd->realfpout_head, trailer.data(), trailer.size());
  safefclose(cd->realfpout_head);
  cd->realfpout_head = nullptr;
  if (cd->realfpout != nullptr) {
    safefclose(cd->realfpout);
    cd->realfpout = nullptr;
  }
  orgsendfileindex = -1;
  if (!POSTCOPY && cd->outnum[slot] > 0) {
    Mailing m;
    m.sender = SmtpAccountAddress(cd);
    std::string subject = cd->subject;
    const size_t bar = subject.find('|');
    if (bar != std::string::npos) {
      m.addition = subject.substr(bar + 1, 63);
      subject.resize(bar);
    }
    m.subject = RelayListSubject(subject);
    m.now = gtime;
    char spool_body[MAILPATH_SIZE];
    if (SmtpSpoolPath(spool_body, sizeof spool_body, 1, cd->fnoutsector[slot], "eml")) {
      m.body = ReadAll(spool_body);
    }
    m.datastart = DataStart(m.body);
    const std::string list = m.sender + "^" + m.subject;
    const std::string folder = RelayContentFolder(m.sender, m.subject);
    char fromname[64] = "";
    char fromaddr[128] = "";
    AnalyzeSender(eps != nullptr ? eps->From : "", fromname, sizeof fromname, fromaddr, sizeof fromaddr);
    const bool own = strcasecmp(fromaddr, m.sender.c_str()) == 0;
    const std::string first = subject + "\r\n" + (own ? std::string(fromaddr) + "," + fromname : m.sender + ",");
    const std::string listfile = std::string(TEMPDIR) + "list/" + list + ".list";
    const bool direct = RELAYDIRECT && RELAYCHECK && !RELAYMAILING;
    bool failed = folder.empty() || m.body.empty();
    std::string why = failed ? "no content folder or spool body" : "";
    FILE *lf = nullptr;
    if (!failed) {
      (void)mkdir((std::string(TEMPDIR) + "content").c_str(), 0700);
      if (direct) {
        lf = std::fopen(listfile.c_str(), "wb");
        failed = lf == nullptr || std::fprintf(lf, "-1\r\n-1\r\n%s\r\n", first.c_str()) < 0;
        why = failed ? "list file not written" : "";
        (void)mkdir(folder.c_str(), 0700);
      } else if (!Exists(listfile)) {
        const int32_t started = RegisterMailingReceiver(list.c_str(), (">" + first).c_str(), kListWait);
        failed = started != 1;
        why = failed ? "list not begun: " + ListAnswerWhy(started) : "";
      }
      (void)mkdir(folder.c_str(), 0700);
    }
    const int32_t count = cd->innum[slot] + cd->outnum[slot];
    for (int32_t i = 0; !failed && i < count && i < SMTP_RECEIVERS; ++i) {
      const std::string recipient = Lower(cd->receiver[i]);
      if (recipient.empty()) {
        continue;
      }
      const int32_t k = StoreContent(m, recipient, eps);
      if (k < 0) {
        WriteLog(LOGFNr, logtracetag, "R(%s): Relay mailing content not stored. (snd:%s rcv:%s fn:%d)\n", cd->ip,
                 m.sender.c_str(), recipient.c_str(), cd->fnoutsector[slot]);
        failed = true;
        why = "content not stored";
        break;
      }
      char part[8];
      std::snprintf(part, sizeof part, "_%02d,", k);
      const bool named = eps != nullptr && strcasecmp(recipient.c_str(), eps->prirecvmail) == 0;
      const std::string line = recipient + part + (named ? eps->prirecvname : "");
      if (direct) {
        failed = std::fprintf(lf, "%s\r\n", line.c_str()) < 0;
        why = failed ? "list file not written" : "";
      } else {
        why = AddListLine(list, listfile, first, line.c_str());
        failed = !why.empty();
      }
    }
    if (lf != nullptr && std::fclose(lf) != 0) {
      failed = true;
      why = "list file not written";
    }
    if (failed) {
      WriteLog(LOGFNr, logtracetag, "R(%s): Relay mailing not stored: %s. (snd:%s list:%s fn:%d)\n", cd->ip,
               why.c_str(), m.sender.c_str(), list.c_str(), cd->fnoutsector[slot]);
      WriteLog(LOGFNe, logtracetag, "System: Relay mailing not stored. (fn:%d)\n", cd->fnoutsector[slot]);
      SmtpDropSpool(cd, 1, 0);
      cd->step = SMTP_STEP_READY;
      SmtpReply(cd, "451 Error. File handle not assigned. Try again.\r\n");
      return 0;
    }
    (void)MakeRealRelayFile(cd, 0);
    if (RELAYCHECK && !RELAYMAILING) {
      const std::string base = std::string(TEMPDIR) + "list/" + list;
      FILE *c = std::fopen((base + ".cont").c_str(), "wb");
      if (c != nullptr) {
        std::fclose(c);
      }
      if (Exists(base + ".cont") && Exists(listfile)) {
        WriteLog(LOGFNs, 0, "S: Relay check begin. (file:%s)\n", list.c_str());
        (void)StartRelayCheck(list, cd->username, orgsendfileindex);
        (void)std::remove((base + ".cont").c_str());
        (void)std::remove((base + ".cycle").c_str());
        WriteLog(LOGFNs, 0, "S: Relay check end. (file:%s)\n", list.c_str());
      }
    }
  }
  if (orgsendfileindex >= 0 && !TESTRESERVE) {
    char path[MAILPATH_SIZE];
    if (SmtpSpoolPath(path, sizeof path, 1, orgsendfileindex, "eml") && std::remove(path) == 0) {
      smtp_env.remove_index(orgsendfileindex);  // the kept body held the number until now
    }
  }
  for (int32_t i = 0; i < SMTP_RECEIVERS; ++i) {
    if (cd->receiver[i][0] != '\0' && cd->recvcategory[i] != 0) {
      WriteLog(LOGFNr, logtracetag, "R(%s): Relaymail receive success. (snd:%s rcv:%s subj:%s fn:%d)\n", cd->ip,
               cd->sender, cd->receiver[i], cd->subject, cd->fnoutsector[slot]);
    }
  }
  return 1;
}
