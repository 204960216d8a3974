// The client and sender checks of the SMTP session: denied addresses and mail bombs at connect,
// denied senders, the block list (with its automatic download), the outlaw test and the first
// spam test at MAIL, and at the end of the data the refusals decided from the doubt bits, the
// header spam test and the virus mark.
//
// A check either refuses (reply sent; at connect and MAIL the session ends, at the end of the
// data the transaction is discarded and the session stays) or only sets a doubt bit in
// cd->doubtflag, which lives for the session and becomes the junk class of every mailbox copy.
// Log lines begin with the client address and go to the receive log; refusals also to the block
// log. Values from the peer reach log lines without CR or LF.
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>

#include "access_lists.h"
#include "acceptance.h"
#include "cgi.h"
#include "clientdata.h"
#include "config.h"
#include "defs.h"
#include "log.h"
#include "mailbox_list.h"
#include "receive_block_log.h"
#include "rootsession.h"
#include "smtp_session.h"
#include "text_utils.h"
#include "wrappers.h"

namespace {

// A null sender has no '@' after its first character.
bool NullSender(const char *sender) { return findChar(sender, '@') <= 0; }

const char *DomainOf(const char *sender) {
  const int32_t at = findChar(sender, '@');
  return at < 0 ? "" : sender + at + 1;
}

bool HasAsciiLetter(const char *text) {
  for (const char *p = text; p != nullptr && *p != '\0'; ++p) {
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) {
      return true;
    }
  }
  return false;
}

bool AllAscii(const char *text) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p != nullptr && *p != 0; ++p) {
    if (*p < 32 || *p > 127) {
      return false;
    }
  }
  return true;
}

// A file's age against the session clock; -1 when it does not exist.
int64_t AgeOf(const char *path, int32_t now) {
  struct stat st;
  if (stat(path, &st) != 0) {
    return -1;
  }
  return static_cast<int64_t>(now) - static_cast<int64_t>(st.st_mtime);
}

constexpr const char *kUpdateMarker = "rblupdate.ing";
constexpr int32_t kUpdateMarkerAge = 3600;

}  // namespace

long CGI::SmtpAdmitClient(CLIENTDATA *cd) {
  if (IsDeny(cd->ip)) {
    SmtpReply(cd, "421 Error. IP %s is blocked.\r\n", cd->ip);
    LogReceiveAndBlock(logtracetag, "SMTP(%s:%d): Denied IP is refused.\n", cd->ip, SMTPPORT);
    return 0;
  }
  // The server's own sending roles come back many times a second; the bomb wall is for others.
  if (!SmtpFromOwnAddress(cd) && IsBomb(cd->ip) && !(IsReceive(cd->ip) && IsRelay(cd->ip))) {
    SmtpReply(cd, "421 Error. This mail looks like a bomb.\r\n");
    LogReceiveAndBlock(logtracetag, "R(%s): Mail bomb is refused.\n", cd->ip);
    return 0;
  }
  return 1;
}

void CGI::SmtpAutoBlockListUpdate(CLIENTDATA *cd) {
  const int64_t marker = AgeOf(kUpdateMarker, gtime);
  if (marker >= 0 && marker < kUpdateMarkerAge) {
    return;
  }
  if (FILE *f = simplefopen(kUpdateMarker, "wb")) {
    safefclose(f);
  }
  if (UPDATECYCLE >= 1) {
    const int64_t age = AgeOf("./data/kisarbl_1.txt", gtime);
    if ((age < 0 || age >= static_cast<int64_t>(UPDATECYCLE) * 86400) && RealProcessRblRecvCore()) {
      WriteLog(LOGFNr, logtracetag, "R(%s): Update RBL file by auto.\n", cd->ip);
    }
  }
  std::remove(kUpdateMarker);
}

void CGI::SmtpBlockListRefusal(CLIENTDATA *cd) {
  SmtpReply(cd,
            "421 Error. This mail is denied with RBL problem. Sender IP %s is in KISA-RBL. Request to the server "
            "administrator to remove IP from KISA-RBL (%s).\r\n",
            cd->ip, RBLURL);
}

void CGI::SmtpOutlawRefusal(CLIENTDATA *cd) {
  SmtpReply(cd,
            "421 Error. This mail is denied with SPF problem. SPF not found for the sender domain or mismatch with "
            "sender IP %s. Request to the server administrator to set SPF-TXT record in the DNS for the sender "
            "domain.\r\n",
            cd->ip);
}

long CGI::SmtpCheckMailFrom(CLIENTDATA *cd) {
  const char *sender = ServerData.sendmail;
  if (IsMTADeny(sender)) {
    LogReceiveAndBlock(logtracetag, "R(%s): Denied sender is refused. (sender:%s)\n", cd->ip, sender);
    SmtpReply(cd,
              "421 Error. This mail is denied by sender. The sender is %s. Request to the server administrator to "
              "release refusing.\r\n",
              sender);
    return 0;
  }
  const char *domain = NullSender(sender) ? "" : DomainOf(sender);
  if (IsMTADeny(domain)) {
    LogReceiveAndBlock(logtracetag, "R(%s): Denied sender is refused. (sender:%s)\n", cd->ip, domain);
    SmtpReply(cd,
              "421 Error. This mail is denied by sender. The sender is %s. Request to the server administrator to "
              "release refusing.\r\n",
              domain);
    return 0;
  }
  const bool allowed = SmtpAllowedSender(cd) != 0;
  if (!allowed && rootsession.BlockBlack != 0) {
    SmtpAutoBlockListUpdate(cd);
    if (IsBlock(cd->ip, rootsession.BlackLevel)) {
      cd->doubtflag |= DOUBT_BLOCKLIST;
      if (rootsession.PRERBL) {
        LogReceiveAndBlock(logtracetag, "R(%s): Sender is blocked in KISA-RBL. (snd:%s)\n", cd->ip, sender);
        SmtpBlockListRefusal(cd);
        return 0;
      }
    } else {
      WriteLog(LOGFNr, logtracetag, "R(%s): Sender is free in KISA-RBL. (snd:%s)\n", cd->ip, sender);
    }
  }
  // No DNS record vouches for this host's own address: its local clients are not asked about.
  if (!allowed && rootsession.BlockOutlaw != 0 && !NullSender(sender) && !SmtpFromOwnAddress(cd)) {
    if (!SmtpOutlawTest(cd)) {
      cd->doubtflag |= DOUBT_OUTLAW;
      if (rootsession.PRESPF) {
        LogReceiveAndBlock(logtracetag, "R(%s): Sender is outlaw. (snd:%s)\n", cd->ip, sender);
        SmtpOutlawRefusal(cd);
        return 0;
      }
    }
  }
  if ((!allowed || rootsession.BlockJunkForce) && rootsession.BlockSpam != 0) {
    return SmtpSpamAtMail(cd);
  }
  return 1;
}

long CGI::SmtpSpamAtMail(CLIENTDATA *cd) {
  const char *sender = ServerData.sendmail;
  const int32_t level = rootsession.JunkLevel;
  if (!HasAsciiLetter(cd->helostr)) {
    WriteLog(LOGFNr, logtracetag, "R(%s): HELO domain is IP only. (snd:%s helo:%s)\n", cd->ip, sender, cd->helostr);
    if (level >= 1) {
      safestrlcpy(cd->pattern, "(invalid HELO domain)");
      cd->doubtflag |= DOUBT_SPAM;
    }
  }
  if ((cd->doubtflag & DOUBT_SPAM) == 0 && !NullSender(sender)) {
    if (!HasAsciiLetter(DomainOf(sender))) {
      WriteLog(LOGFNr, logtracetag, "R(%s): MAIL FROM domain is IP only. (snd:%s)\n", cd->ip, sender);
      if (level >= 1) {
        safestrlcpy(cd->pattern, "(invalid MAIL FROM domain)");
        cd->doubtflag |= DOUBT_SPAM;
      }
    }
    char found[sizeof cd->pattern] = "";
    if ((cd->doubtflag & DOUBT_SPAM) == 0 && FindSpam(sender, static_cast<int32_t>(std::strlen(sender)), found) &&
        level >= 0) {
      safestrlcpy(cd->pattern, found);
      WriteLog(LOGFNr, logtracetag, "R(%s): MAIL FROM is matched in spam pattern. (snd:%s pattern:%s)\n", cd->ip,
               sender, cd->pattern);
      cd->doubtflag |= DOUBT_SPAM;
    }
  }
  if ((cd->doubtflag & DOUBT_SPAM) != 0 && rootsession.BlockSpam == 1) {
    LogReceiveAndBlock(logtracetag, "R(%s): Mail receive but spam (snd:%s pattern:%s)\n", cd->ip, sender, cd->pattern);
    SmtpReply(cd, "421 Error. This mail looks like a spam.\r\n");
    return 0;
  }
  return 1;
}

namespace {

// The parts of an end-of-data refusal's log line that every kind shares.
struct EndOfDataView {
  std::string sender;
  std::string from;
  std::string fromaddress;  // empty when the From header holds none
  const char *subject;
  const char *rcv;
  int32_t fn;
};

std::string OneLine(const char *text) {
  std::string out = text == nullptr ? "" : text;
  for (auto &c : out) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  return out;
}

// kind: "KISA-RBL", "outlaw", "spam" or "virus"; extra the pattern or virus part (may be empty).
void LogEndOfDataRefusal(int32_t trace, const char *ip, const EndOfDataView &v, const char *kind, const std::string &extra) {
  const std::string from = v.fromaddress.empty() ? v.from : v.from + " " + v.fromaddress;
  const char *in = std::strcmp(kind, "KISA-RBL") == 0 ? "in " : "";
  LogReceiveAndBlock(trace, "R(%s): Mail receive but %s%s (snd:%s rcv:%s from:%s subj:%s%s fn:%d)\n", ip, in, kind,
          v.sender.c_str(), v.rcv, from.c_str(), v.subject, extra.c_str(), v.fn);
}

}  // namespace

long CGI::SmtpCheckEndOfData(CLIENTDATA *cd, EMAILPARSESTRUCT *eps) {
  EndOfDataView v;
  v.from = OneLine(eps != nullptr ? eps->From : "");
  v.fromaddress = OneLine(FromAddress(v.from).c_str());
  // A null envelope sender is checked as the From header's address.
  if (NullSender(ServerData.sendmail)) {
    safestrlcpy(ServerData.sendmail, v.fromaddress.c_str());
  }
  v.sender = ServerData.sendmail;
  v.subject = cd->subject;
  v.rcv = cd->recvmail[0];
  v.fn = cd->fnssector[cd->multicount];
  const bool allowed = SmtpAllowedSender(cd) != 0;
  auto discard = [&](const char *kind, const std::string &extra) {
    LogEndOfDataRefusal(logtracetag, cd->ip, v, kind, extra);
    SmtpDropTransaction(cd, 0);
    cd->step = SMTP_STEP_READY;
  };
  if ((cd->doubtflag & DOUBT_BLOCKLIST) != 0 && rootsession.BlockBlack == 1) {
    discard("KISA-RBL", "");
    SmtpBlockListRefusal(cd);
    return 0;
  }
  if ((cd->doubtflag & DOUBT_OUTLAW) != 0 && rootsession.BlockOutlaw == 1) {
    discard("outlaw", "");
    SmtpOutlawRefusal(cd);
    return 0;
  }
  const bool judged = !allowed || rootsession.BlockJunkForce;
  if ((cd->doubtflag & DOUBT_SPAM) == 0 && judged && rootsession.BlockSpam != 0) {
    SmtpSpamAtEnd(cd, eps, v.fromaddress);
    if ((cd->doubtflag & DOUBT_SPAM) != 0 && rootsession.BlockSpam == 1) {
      discard("spam", std::string(" pattern:") + cd->pattern);
      SmtpReply(cd, "421 Error. This mail looks like a spam.\r\n");
      return 0;
    }
  }
  if ((cd->doubtflag & DOUBT_VIRUS) == 0 && judged) {
    if (rootsession.BlockVirus != 0 && rootsession.JunkLevel >= 0 && cd->vn >= 1) {
      cd->doubtflag |= DOUBT_VIRUS;
    }
    if ((cd->doubtflag & DOUBT_VIRUS) != 0 && rootsession.BlockVirus == 1) {
      discard("virus", " virus:" + std::to_string(cd->vn));
      SmtpReply(cd, "421 Error. This mail looks like a virus.\r\n");
      return 0;
    }
  }
  return 1;
}

void CGI::SmtpSpamAtEnd(CLIENTDATA *cd, EMAILPARSESTRUCT *eps, const std::string &fromaddress) {
  const int32_t level = rootsession.JunkLevel;
  const char *from = eps != nullptr ? eps->From : "";
  const char *subject = eps != nullptr ? eps->Subject : "";
  char name[kSenderNameSize] = "";
  char address[kSenderAddressSize] = "";
  AnalyzeSender(from, name, address);
  const bool invalid = fromaddress.empty() || !HasAsciiLetter(DomainOf(fromaddress.c_str()));
  const bool ascii = AllAscii(fromaddress.empty() ? from : name) && AllAscii(subject);
  char found[sizeof cd->pattern] = "";
  auto mark = [&](const std::string &pattern) {
    safestrlcpy(cd->pattern, pattern.c_str());
    cd->doubtflag |= DOUBT_SPAM;
  };
  if (invalid) {
    if (level >= 1) {
      mark("(invalid FROM)");
    }
  } else if (FindSpam(subject, static_cast<int32_t>(std::strlen(subject)), found)) {
    if (level >= 0) {
      mark(std::string(found) + "(by SUBJ)");
    }
  } else if (FindSpam(from, static_cast<int32_t>(std::strlen(from)), found)) {
    if (level >= 0) {
      mark(std::string(found) + "(by FROM)");
    }
  } else if (subject[0] == '\0') {
    if (level >= 1) {
      mark("(no SUBJ)");
    }
  } else if (ascii && level >= 2) {
    mark("(english FROM and SUBJ)");
  }
}
